/*
 * Joins the three parts with hyphens and then copies the result once from left to right, so a bad
 * character in the maker, game or name is caught by the same pass.
 */
#include "card/gci_file_name.h"

#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace virezu::card {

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
            const size_t len = HalvaneLauncher::platform::Utf8SequenceLength(joined, i);
            // Just the offending byte is replaced and the scan resumes at the next one, so the
            // byte C3 followed by "A" becomes "_A" and the letter survives.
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
