#pragma once

#include "engine/LogCallback.h"

#include <juce_core/juce_core.h>

namespace KivAudio
{
/** Whether removing item as a whole would take a drive root or a folder that Windows, the
    user or other products rely on with it: Program Files and Common Files, the shared VST3
    and AAX folders, the Windows folder, ProgramData, the Start menu, the users' folders, the
    user's profile, Documents and AppData folders. A folder that contains one of them counts
    too, since removing it removes them. */
bool isProtectedFromRemoval (const juce::File& item);

/** The line logged when a removal is refused. */
juce::String removalRefusedMessage (const juce::File& item);

/** The one place where the installer removes things recursively: a file, or a folder with
    everything in it. Read-only attributes are cleared first, as Windows refuses to delete
    read-only files and folders. Symbolic links and junctions are removed, never followed.
    An item for which isProtectedFromRemoval () holds is left alone and log receives
    removalRefusedMessage (). Returns true when the item no longer exists. */
bool deleteRecursivelySafely (const juce::File& item, const LogCallback& log);
} // namespace KivAudio
