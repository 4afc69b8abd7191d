#include "ui/Fonts.h"
#include "resources/ResourceSet.h"

namespace
{
juce::Font fontFrom (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size)).withExtraKerningFactor (0.01f);
}
} // namespace

juce::Font getBoldFont()
{
    static const auto font = fontFrom (BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize);
    return font;
}

juce::Font getLightFont()
{
    static const auto font = fontFrom (BinaryData::RobotoLight_ttf, BinaryData::RobotoLight_ttfSize);
    return font;
}

juce::Font getMediumFont()
{
    static const auto font = fontFrom (BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize);
    return font;
}

juce::Font getRegularFont()
{
    static const auto font = fontFrom (BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize);
    return font;
}

const juce::Image& getHeaderLogo()
{
    static const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::Installer_Icon_1024_png,
                                                               (size_t) BinaryData::Installer_Icon_1024_pngSize);
    return logo;
}

// In the order the first paint needs them.
PageResourceLoader::PageResourceLoader()
#if JUCE_WINDOWS
    : thread ([]
              {
                  getHeaderLogo();
                  getBoldFont();
                  getLightFont();
                  getMediumFont();
                  getRegularFont();
              })
#endif
{
    // Elsewhere the faces come from FreeType, whose list of faces is made without a lock:
    // they are built on first use, on the message thread.
}

PageResourceLoader::~PageResourceLoader()
{
    if (thread.joinable())
        thread.join();
}
