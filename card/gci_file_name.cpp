#include "card/gci_file_name.h"

#include <cstdint>
#include <cstring>

namespace virezu::card {

namespace {

// Length of the valid UTF-8 sequence at s[i] (a byte of 0x80 or above), or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = b(i);
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            lo = 0xA0; // overlong
        if (lead == 0xED)
            hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    }
    return len;
}

} // namespace

std::string GciFileNameBase(std::string_view maker, std::string_view game, std::string_view name)
{
    std::string joined;
    joined.reserve(maker.size() + game.size() + name.size() + 2);
    joined.append(maker).append("-").append(game).append("-").append(name);

    std::string out;
    out.reserve(joined.size());
    for (size_t i = 0; i < joined.size();) {
        const auto c = static_cast<uint8_t>(joined[i]);
        if (c >= 0x80) {
            // A byte that is not UTF-8 would become U+FFFD on Windows and stay raw elsewhere.
            const size_t len = Utf8SequenceLength(joined, i);
            if (len == 0) {
                out += '_';
                ++i;
            } else {
                out.append(joined, i, len);
                i += len;
            }
            continue;
        }
        out += (c < 0x20 || std::strchr("<>:\"/\\|?*", char(c)) != nullptr) ? '_' : char(c);
        ++i;
    }
    return out;
}

} // namespace virezu::card
