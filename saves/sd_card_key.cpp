/*
 * Gets the SD-card key from the environment as text and turns it into 16 bytes.
 * SdCardKeyFromEnvironment asks the installed lookup, or getenv when there is none, and passes the
 * text to ParseSdCardKey. ScopedEnvironmentLookup swaps that lookup for its lifetime.
 */
#include "saves/sd_card_key.h"

#include <cstdlib>

namespace HalvaneLauncher {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::function<const char*(const char*)>& Lookup()
{
    static std::function<const char*(const char*)> lookup;
    return lookup;
}

} // namespace

bool ParseSdCardKey(const std::string& text, Aes128Key& key, std::string& error)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    const std::string digits =
        first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (digits.size() != 32) {
        error = "the Wii SD-card key in HALVANE_SD_KEY is not 32 hex digits";
        return false;
    }
    // Filled aside so that key keeps its old value when a later digit is bad.
    Aes128Key parsed{};
    for (size_t i = 0; i < 16; ++i) {
        const int high = HexValue(digits[2 * i]);
        const int low = HexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            error = "the Wii SD-card key in HALVANE_SD_KEY is not 32 hex digits";
            return false;
        }
        // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
        parsed[i] = uint8_t(high * 16 + low);
    }
    key = parsed;
    return true;
}

bool SdCardKeyFromEnvironment(Aes128Key& key, std::string& error)
{
    const char* value = Lookup() ? Lookup()(kSdKeyVariable) : std::getenv(kSdKeyVariable);
    // Unset and empty both count as not set; blanks alone go on and fail as malformed.
    if (!value || !*value) {
        error = "the Wii SD-card key is not set: put its 32 hex digits in HALVANE_SD_KEY";
        return false;
    }
    return ParseSdCardKey(value, key, error);
}

} // namespace HalvaneLauncher

namespace HalvaneLauncher {

ScopedEnvironmentLookup::ScopedEnvironmentLookup(std::function<const char*(const char*)> lookup)
    : previous_(Lookup())
{
    Lookup() = std::move(lookup);
}

// Nested scopes must end in reverse order, as each puts back the lookup it replaced.
ScopedEnvironmentLookup::~ScopedEnvironmentLookup()
{
    Lookup() = std::move(previous_);
}

} // namespace HalvaneLauncher
