/*
 * Reduces a card folder's saves to one text by hashing the bytes of each file, so two looks at a
 * card can be compared as strings. The list's order carries into the text.
 */
#include "transfer/card_state.h"

#include "transfer/gci_files.h"

#include <cstdio>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

std::string ContentDigest(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

bool CardSavesState(const fs::path& cardFolder, std::string& state, std::string& error)
{
    state.clear();
    // ListOwnGameGci sorts by path, so one card state always gives one text.
    for (const fs::path& file : ListOwnGameGci(cardFolder)) {
        std::vector<uint8_t> bytes;
        // Lines of the files already read stay in state on failure, so it is usable only after
        // true.
        if (!ReadFileBytes(file, bytes, error))
            return false;
        state += PathToUtf8Text(file.filename()) + " " + std::to_string(bytes.size()) + " " +
                 ContentDigest(bytes) + "\n";
    }
    return true;
}

} // namespace HalvaneLauncher
