// Arbitrary text as the SD-card key: accepted only as 32 hex digits with
// blanks around them, and then the key must spell those digits.
#include "saves/sd_card_key.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Aes128Key key{};
    std::string error;
    const bool ok = HalvaneLauncher::ParseSdCardKey(text, key, error);
    if (ok != error.empty())
        std::abort();
    if (!ok)
        return 0;
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 32)
        std::abort();
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
        if (digits[2 * i] != kHex[key[i] >> 4] || digits[2 * i + 1] != kHex[key[i] & 15])
            std::abort();
    }
    return 0;
}
