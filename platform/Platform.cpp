#include "platform/Platform.h"

#include <utility>

// The parts of the platform layer that do not depend on the operating system.
namespace KivAudio::Platform
{
RegistryKey::~RegistryKey()
{
    close();
}

RegistryKey::RegistryKey (RegistryKey&& other) noexcept
    : native (std::exchange (other.native, nullptr))
{
}

RegistryKey& RegistryKey::operator= (RegistryKey&& other) noexcept
{
    close();
    native = std::exchange (other.native, nullptr);
    return *this;
}
} // namespace KivAudio::Platform
