#pragma once
// The AES key of the console's SD-card save export. None is built in: the player
// supplies it as 32 hex digits in the environment variable HALVANE_SD_KEY.
#include "saves/aes128.h"

#include <functional>
#include <string>

namespace HalvaneLauncher {

inline constexpr const char* kSdKeyVariable = "HALVANE_SD_KEY";

// Parses 32 hex digits (surrounding blanks allowed); false with an error otherwise.
bool ParseSdCardKey(const std::string& text, Aes128Key& key, std::string& error);

// Reads HALVANE_SD_KEY; false with an error when it is unset or malformed.
bool SdCardKeyFromEnvironment(Aes128Key& key, std::string& error);

// Test seam: answers the environment look-ups of SdCardKeyFromEnvironment for its lifetime.
class ScopedEnvironmentLookup
{
public:
    explicit ScopedEnvironmentLookup(std::function<const char*(const char*)> lookup);
    ~ScopedEnvironmentLookup();
    ScopedEnvironmentLookup(const ScopedEnvironmentLookup&) = delete;
    ScopedEnvironmentLookup& operator=(const ScopedEnvironmentLookup&) = delete;

private:
    std::function<const char*(const char*)> previous_;
};

} // namespace HalvaneLauncher
