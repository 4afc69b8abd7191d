#pragma once

#include "engine/manifest/ManifestSource.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** Reading and checking a manifest file. The installer reads its manifest with these functions,
    and the packaging step runs the same ones on the build machine (tools/kiv_manifest_check.cpp),
    so a manifest that the installer would not read fails the build instead. */
namespace KivAudio::ManifestCheck
{
/** The manifest's bytes as text: they must be valid UTF-8; a byte-order mark is skipped.
    JUCE's XML parser reads invalid UTF-8 past the end of its buffer, so it never sees any. */
juce::Result decode (const void* data, size_t numBytes, juce::String& text);

/** Parses manifest text into an element tree; nullptr and the parser's message on failure,
    with the line where the mistake lies when it can be found. A <!DOCTYPE> is refused. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error);

/** Decodes and parses; nullptr and the reason on failure. */
std::unique_ptr<juce::XmlElement> read (const void* data, size_t numBytes, juce::String& error);

/** What the packaging step refuses in a manifest that parsed: a root that is not Manifest,
    attribute names outside the manifest's vocabulary (letter case matters), and objects whose
    objectPath is not a file in payloadFolder with exactly that letter case. Folder-only
    objects (createDirectoryOnly) have no payload entry. Without a payload folder (an installer
    that carries no payload) object paths are not checked; nor are those listed in knownAbsent
    (objects left out of the payload on purpose). Each problem names its object.
    checkArchive, when given, is asked about every object file in the payload folder whose path
    ends in ".zip" (a bundle archive) and returns what is wrong with it, or the empty text.
    With the manifest's source (bound to this tree), each problem starts with "<line>: ". */
using ArchiveCheck = std::function<juce::String (const juce::File& archive)>;
juce::StringArray problems (const juce::XmlElement& manifest, const juce::File& payloadFolder, const juce::StringArray& knownAbsent = {},
                            const ArchiveCheck& checkArchive = {}, const ManifestSource* source = nullptr);

/** A boolean attribute as the installer reads it (true, yes, a number other than 0). */
bool isSet (const juce::XmlElement& element, const juce::String& attribute);

/** Whether an object may carry an attribute of this name (letter case matters). */
bool isObjectAttribute (const juce::String& name);

/** An uninstallOrder value that the packer accepts, as a number: a whole number, or empty
    (which counts as 0); nothing for anything else ("last", "5th"), which the installer would
    read by its leading digits. */
std::optional<int> uninstallOrderOf (const juce::String& value);
} // namespace KivAudio::ManifestCheck
