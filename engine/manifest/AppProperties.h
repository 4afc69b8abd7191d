#pragma once

#include "engine/manifest/Identifiers.h"
#include "shell/ValueTreeWrapper.h"

#include <functional>

/** The installer's persistent state: the next page, the operation mode and, as children,
    the working manifest and the main window's persistent properties. */
class AppProperties : public ValueTreeWrapper
{
public:
    /** Stored as its integer value. */
    enum PageType : int
    {
        welcomePage = 0,
        modifyPage = 1,
        installPage = 2,
        resultPage = 3
    };

    AppProperties();

    PageType getNextPageToShow() const;
    void setNextPageToShow (PageType page);

    /** 0 install (also repair), 1 modify, 2 uninstall. */
    int getOperationMode() const;
    void setOperationMode (int mode);

    std::function<void (PageType)> onNextPageToShowChanged;
    std::function<void (int)> onOperationModeChanged;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;

protected:
    void initialiseDefaults() override;
};

namespace KivAudio
{
/** The value of OperationMode. Repair is an installation run again. */
namespace OperationMode
{
enum : int
{
    install = 0,
    modify = 1,
    uninstall = 2
};

/** "install", "modify" or "uninstall". */
juce::String getName (int mode);
} // namespace OperationMode
} // namespace KivAudio
