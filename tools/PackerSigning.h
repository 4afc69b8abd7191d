#pragma once

// Signing a packed executable: with a certificate through osslsigncode (PEM files or a PKCS#12
// file), or through the vendor's own signing command (a hardware token's tool). Programs are
// started with their arguments as a list, never through a shell, and a password never appears
// on a command line: it comes from a file or an environment variable and reaches osslsigncode
// through a file only this user can read.

#include "tools/PackerCleanup.h"

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <thread>
#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace PackerSigning
{
struct Options
{
    juce::File certificate, key, pkcs12, passwordFile;
    juce::String passwordVariable, timestampUrl, command;
    int timestampTimeout = 120; // seconds

    bool wanted() const { return command.isNotEmpty() || certificate != juce::File() || pkcs12 != juce::File(); }

    /** Takes one option with its value; false when it is not a signing option. */
    bool parse (const juce::String& option, const std::function<juce::String()>& value)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (option == "--sign-certificate")
            certificate = cwd.getChildFile (value());
        else if (option == "--sign-key")
            key = cwd.getChildFile (value());
        else if (option == "--sign-pkcs12")
            pkcs12 = cwd.getChildFile (value());
        else if (option == "--sign-password-file")
            passwordFile = cwd.getChildFile (value());
        else if (option == "--sign-password-env")
            passwordVariable = value();
        else if (option == "--timestamp")
            timestampUrl = value();
        else if (option == "--timestamp-timeout")
        {
            const auto seconds = value();
            timestampTimeout = seconds.containsOnly ("0123456789") && seconds.length() < 6 ? seconds.getIntValue() : 0;
        }
        else if (option == "--sign-command")
            command = value();
        else
            return false;
        return true;
    }

    /** Why these options cannot sign; empty when they can (or ask for no signing). */
    juce::String problem() const
    {
        const int ways = (command.isNotEmpty() ? 1 : 0) + (pkcs12 != juce::File() ? 1 : 0) + (certificate != juce::File() || key != juce::File() ? 1 : 0);
        if (ways > 1)
            return "give one way of signing: --sign-certificate with --sign-key, --sign-pkcs12, or --sign-command";
        if ((certificate != juce::File()) != (key != juce::File()))
            return "--sign-certificate and --sign-key go together";
        if (passwordFile != juce::File() && passwordVariable.isNotEmpty())
            return "give the password either in a file or in an environment variable";
        if (command.isNotEmpty() && (passwordFile != juce::File() || passwordVariable.isNotEmpty() || timestampUrl.isNotEmpty()))
            return "--sign-command runs the vendor's tool as it is: give its password and time-stamp options in the command";
        if (timestampUrl.isNotEmpty() && ! timestampUrl.startsWithIgnoreCase ("http://") && ! timestampUrl.startsWithIgnoreCase ("https://"))
            return "--timestamp takes the time-stamp server's http:// or https:// address";
        if (timestampTimeout <= 0)
            return "--timestamp-timeout takes a number of seconds greater than 0";
        if (! wanted() && (passwordFile != juce::File() || passwordVariable.isNotEmpty() || timestampUrl.isNotEmpty()))
            return "a password or time stamp without a certificate to sign with";
        for (const auto& file : {certificate, key, pkcs12, passwordFile})
            if (file != juce::File() && ! file.existsAsFile())
                return file.getFullPathName() + " does not exist";
        if (passwordVariable.isNotEmpty() && ! juce::SystemStats::getEnvironmentVariable (passwordVariable, {}).isNotEmpty())
            return "the environment variable " + passwordVariable + " is not set";
        if (command.isNotEmpty() && tokens (command).isEmpty())
            return "--sign-command is empty";
        return {};
    }

    /** The command's words: separated by blanks, double quotes keep blanks in a word. */
    static juce::StringArray tokens (const juce::String& commandLine)
    {
        auto words = juce::StringArray::fromTokens (commandLine, " \t", "\"");
        words.removeEmptyStrings();
        for (auto& word : words)
            word = word.unquoted();
        return words;
    }
};

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct TimedOut : Failure
{
    using Failure::Failure;
};

namespace detail
{
// Runs a tool and gives its output; a tool still running after timeoutMs (when not -1) is
// stopped. The output is read on its own thread, since reading waits for the tool.
inline juce::String run (const juce::StringArray& arguments, int timeoutMs = -1)
{
    juce::ChildProcess child;
    const PackerCleanup::StoppedOnInterrupt stopped (child);
    if (! child.start (arguments))
        throw Failure ("cannot start " + arguments[0].toStdString());

    juce::String output;
    std::thread reader ([&] { output = child.readAllProcessOutput(); });
    const auto finished = child.waitForProcessToFinish (timeoutMs);
    if (! finished)
        child.kill();
    reader.join();

    if (! finished)
        throw TimedOut (arguments[0].toStdString() + " was stopped after " + std::to_string (timeoutMs / 1000) + " seconds");
    if (child.getExitCode() != 0)
        throw Failure (arguments[0].toStdString() + " failed (exit code " + std::to_string (child.getExitCode()) + "):\n" + output.trimEnd().toStdString());
    return output;
}

inline juce::String osslsigncode()
{
    const auto name = juce::String ("osslsigncode") + (juce::File::getSeparatorChar() == '\\' ? ".exe" : "");
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), juce::File::getSeparatorChar() == '\\' ? ";" : ":", ""))
        if (juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile (name).existsAsFile())
            return juce::File (folder).getChildFile (name).getFullPathName();
#if JUCE_WINDOWS
    throw Failure ("osslsigncode.exe was not found on PATH: put its folder on PATH, or sign with --sign-command (signtool, for example)");
#else
    throw Failure ("osslsigncode was not found on PATH (Debian and Ubuntu: apt-get install osslsigncode); or sign with --sign-command");
#endif
}

// A file holding only the password, readable by this user alone, removed when this ends.
struct PasswordFile
{
    explicit PasswordFile (const juce::String& password)
    {
        folder.createDirectory();
#if ! JUCE_WINDOWS
        chmod (folder.getFullPathName().toRawUTF8(), 0700);
#endif
        file.replaceWithText (password, false, false, nullptr);
    }

    ~PasswordFile() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kiv-pack-sign", "");
    PackerCleanup::RemovedOnInterrupt removed{folder};
    juce::File file = folder.getChildFile ("password");
};
} // namespace detail

/** Signs the file in place; throws Failure with the signing tool's output when it fails. */
inline void sign (const Options& options, const juce::File& file, const juce::String& description)
{
    if (options.command.isNotEmpty())
    {
        auto arguments = Options::tokens (options.command);
        arguments.add (file.getFullPathName());
        detail::run (arguments);
        return;
    }

    juce::StringArray arguments{detail::osslsigncode(), "sign"};
    if (options.pkcs12 != juce::File())
        arguments.addArray ({"-pkcs12", options.pkcs12.getFullPathName()});
    else
        arguments.addArray ({"-certs", options.certificate.getFullPathName(), "-key", options.key.getFullPathName()});

    std::unique_ptr<detail::PasswordFile> password;
    if (options.passwordVariable.isNotEmpty())
        password = std::make_unique<detail::PasswordFile> (juce::SystemStats::getEnvironmentVariable (options.passwordVariable, {}));
    if (password != nullptr || options.passwordFile != juce::File())
        arguments.addArray ({"-readpass", password != nullptr ? password->file.getFullPathName() : options.passwordFile.getFullPathName()});
    if (options.timestampUrl.isNotEmpty())
        arguments.addArray ({"-ts", options.timestampUrl});

    const auto signedFile = file.getSiblingFile (file.getFileName() + ".signed");
    arguments.addArray ({"-n", description, "-h", "sha256", "-in", file.getFullPathName(), "-out", signedFile.getFullPathName()});
    signedFile.deleteFile();
    try
    {
        if (options.timestampUrl.isEmpty())
            detail::run (arguments);
        else
            try
            {
                detail::run (arguments, options.timestampTimeout * 1000);
            }
            catch (const TimedOut&)
            {
                throw Failure ("signing did not finish within " + std::to_string (options.timestampTimeout) + " seconds: the time-stamp server "
                               + options.timestampUrl.toStdString() + " did not answer in time (--timestamp-timeout sets the limit)");
            }
    }
    catch (...)
    {
        signedFile.deleteFile();
        throw;
    }
    if (! signedFile.moveFileTo (file))
        throw Failure ("cannot replace " + file.getFullPathName().toStdString() + " by its signed copy");
}
} // namespace PackerSigning
