#pragma once

#include <juce_events/juce_events.h>

#include "engine/app/AppInstaller.h"
#include "engine/runs/Installation.h"
#include "engine/runs/RunPacing.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"
#include "tests/engine/app/AppInstallerRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce
{
// Lets GoogleTest show line lists readably.
inline void PrintTo (const StringArray& lines, std::ostream* out)
{
    *out << "\n    [" << lines.joinIntoString ("]\n    [") << "]";
}
} // namespace juce

// Runs an Installation or Deinstallation inside the test process, on the real application
// object, with the pauses removed through the pacing seam. Natively the run works on a fresh
// simulated machine; on Windows (under Wine: in the prefix) on the real one.
namespace RunHarness
{
// A zip archive built in memory. Entry names are stored as given (the payload uses "\\").
struct Archive
{
    Archive& add (const juce::String& name, const juce::MemoryBlock& content)
    {
        entries.add ({name, content});
        return *this;
    }

    Archive& add (const juce::String& name, const juce::String& text)
    {
        return add (name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    juce::MemoryBlock build() const
    {
        juce::ZipFile::Builder builder;

        for (const auto& entry : entries)
            builder.addEntry (new juce::MemoryInputStream (entry.content, true), 9, entry.name, juce::Time (2024, 0, 1, 0, 0));

        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        return block;
    }

    std::unique_ptr<juce::MemoryBlock> release() const { return std::make_unique<juce::MemoryBlock> (build()); }

    struct Entry
    {
        juce::String name;
        juce::MemoryBlock content;
    };

    juce::Array<Entry> entries;
};

// A value of a product's uninstall entry, or "<missing>".
inline juce::String registryValue (const juce::String& appUuid, const juce::String& valueName)
{
    juce::HeapBlock<char> buffer (1 << 16, true);
    juce::uint32 size = 1 << 16;

    if (KivAudio::Platform::getRegistryString (KivAudio::uninstallKeyPath (appUuid), valueName, buffer.get(), size) != 0)
        return "<missing>";

    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (buffer.get())));
}

// Every run of a Deinstallation starts the self-deletion script. Under Wine its wait loop never
// ends (tasklist and findstr are stubs), so the tests end it, with the pipe's two programs, which
// outlive their cmd and would pile up over a whole run of the tests.
inline void endSelfDeletionScripts()
{
#if JUCE_WINDOWS
    juce::ChildProcess taskkill;

    if (taskkill.start ("taskkill /F /IM cmd.exe /IM tasklist.exe /IM findstr.exe"))
        taskkill.waitForProcessToFinish (10000);
#endif
}

// The program the fixtures run: it appends "<its file name>: <arguments joined by |>" to the
// file named by KIV_RECORDER_LOG, which this sets for the process and the programs it starts.
inline juce::File startMenuFolder (const juce::String& company)
{
    return KivAudio::Platform::fileFromWindowsPath ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs").getChildFile (company);
}

// Removes what the runs leave behind (natively the simulated machine goes with its folder).
struct Leftovers
{
    ~Leftovers()
    {
        endSelfDeletionScripts();

        for (const auto& item : items)
            KivAudio::deleteRecursivelySafely (item, {});

        for (const auto& appUuid : entries)
            KivAudio::deleteUninstallEntry (appUuid);
    }

    juce::Array<juce::File> items;
    juce::StringArray entries;
};

struct ArgumentRecorder
{
    ArgumentRecorder()
    {
#if JUCE_WINDOWS
        _putenv_s ("KIV_RECORDER_LOG", log.getFullPathName().toRawUTF8());
#else
        setenv ("KIV_RECORDER_LOG", log.getFullPathName().toRawUTF8(), 1);
#endif
    }

    ~ArgumentRecorder()
    {
#if JUCE_WINDOWS
        _putenv_s ("KIV_RECORDER_LOG", "");
#else
        unsetenv ("KIV_RECORDER_LOG");
#endif
        log.deleteFile();
    }

    static juce::File program()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (KIV_ARGUMENT_RECORDER_NAME);
    }

    static juce::MemoryBlock programBytes()
    {
        juce::MemoryBlock bytes;
        program().loadFileAsData (bytes);
        return bytes;
    }

    juce::StringArray recorded() const
    {
        juce::StringArray lines;
        log.readLines (lines);
        lines.removeEmptyStrings();
        return lines;
    }

    juce::File log{juce::File::createTempFile ("recorded-arguments")};
};

// Writes a text file, creating its folders.
inline bool writeFile (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

inline juce::StringArray linesOf (std::initializer_list<juce::String> lines)
{
    juce::StringArray result;

    for (const auto& line : lines)
        result.add (line);

    return result;
}

struct Run
{
    AppInstallerRun::Machine machine{true};
    KivAudio::AppInstaller installer;
    RuntimeProperties runtime;
    AppProperties app;
    juce::StringArray lines;
    std::unique_ptr<KivAudio::InstallerProcess> process;
    juce::Array<juce::File> cleanUp;
    juce::StringArray entriesToDelete;

    Run()
    {
        KivAudio::RunPacing::setFactorForTesting (0);
        KivAudio::InstallerProcess::setEndPausesForTesting ({0, 0, 0});

        const auto trees = installer.getStateTrees();
        app.setTree (trees[0]);
        runtime.setTree (trees[1]);
        runtime.onLastLogMessageChanged = [this] (juce::String line)
        {
            if (line.isNotEmpty())
                lines.add (line);
        };
        runtime.startListening();
    }

    ~Run()
    {
        process.reset();

        // Natively the simulated machine goes with its folder; on Windows the tests clean up,
        // the shortcuts too, as the Start menu is shared by every test of the program.
        if (const auto company = workingManifest()[IDs::CompanyName].toString(); company.isNotEmpty())
            cleanUp.add (startMenuFolder (company));

        for (const auto& item : cleanUp)
            KivAudio::deleteRecursivelySafely (item, {});

        for (const auto& appUuid : entriesToDelete)
            KivAudio::deleteUninstallEntry (appUuid);

        KivAudio::RunPacing::setFactorForTesting (1);
        KivAudio::InstallerProcess::setEndPausesForTesting ({});
    }

    juce::ValueTree workingManifest()
    {
        return app.getTree().getOrCreateChildWithName (IDs::Manifest, nullptr);
    }

    // Replaces the working manifest; the process reads it when it is created.
    void useManifest (const juce::String& xml)
    {
        auto parsed = ManifestProperties::parseManifest (xml);
        ASSERT_TRUE (parsed.isValid()) << xml;
        const juce::ScopedLock lock (ManifestProperties::getLock());
        workingManifest().copyPropertiesAndChildrenFrom (parsed, nullptr);
    }

    void install (std::unique_ptr<juce::MemoryBlock> archive)
    {
        app.setOperationMode (KivAudio::OperationMode::install);
        const auto bytes = archive != nullptr ? KivAudio::PayloadBytes::holding (std::move (*archive)) : KivAudio::PayloadBytes();
        start<KivAudio::Installation> ([bytes]
                                       { return bytes; });
    }

    void installEmbeddedPayload()
    {
        app.setOperationMode (KivAudio::OperationMode::install);
        start<KivAudio::Installation>();
    }

    template <typename ProcessType, typename... Args>
    void start (Args&&... args)
    {
        lines.clear();
        process = KivAudio::InstallerProcess::start<ProcessType> (installer, std::forward<Args> (args)...);
    }

    // Pumps the message loop until the summary line of the run has arrived.
    bool waitForEnd (int timeoutMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! hasSummary())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    bool hasSummary() const
    {
        for (const auto& line : lines)
            if (line.endsWith (" finished successfully.") || line.endsWith (" finished with errors."))
                return true;

        return false;
    }

    juce::String installationErrors() const { return runtime.getTree()[IDs::InstallationErrors].toString(); }

    // The lines of the run itself, without the summary and the error list that follow it.
    juce::StringArray runLines() const
    {
        juce::StringArray result;

        for (const auto& line : lines)
        {
            if (line.endsWith (" finished successfully.") || line.endsWith (" finished with errors."))
                break;

            result.add (line);
        }

        return result;
    }
};
} // namespace RunHarness
