#include "shell/AppDataFolder.h"

namespace BA
{
juce::File roamingAppDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace BA
