/*
 * Changes a raw image in one call: open it, require a Ready card, then make the change. An import
 * may first create the image; a deletion does not.
 */
#include "card/raw_card_import.h"

#include <filesystem>
#include <system_error>

#include "card/card_file.h"
#include "card/card_raw_file.h"

namespace virezu::card {

bool ImportGciIntoRawCard(const char* imagePath, const uint8_t* bytes, uint64_t count, bool replace)
{
    if (imagePath == nullptr)
        return false;
    const std::filesystem::path path = FileUtf8ToPath(imagePath);
    CardRawFile card;
    if (!card.OpenCard(path)) {
        // Only a missing image is made anew: an unreadable one is left alone.
        std::error_code ec;
        // exists also returns false when the lookup itself fails, for example below a folder it
        // may not enter; the clear error code tells a missing file from that.
        const bool missing = !std::filesystem::exists(path, ec) && !ec;
        if (!missing || card.Format(0, 128, 0) != Ready)
            return false;
        card.CloseCard();
        if (!card.OpenCard(path))
            return false;
    }
    if (card.GetResult() != Ready)
        return false;
    return card.ImportGci(bytes, count, replace);
}

bool DeleteRawCardFile(const char* imagePath, const char* gameCode, const char* makerCode,
                       const char* fileName)
{
    if (imagePath == nullptr || gameCode == nullptr || makerCode == nullptr || fileName == nullptr)
        return false;
    CardRawFile card;
    card.Init(gameCode, makerCode);
    // The chain stops at the first failure, so Commit runs only after a deletion that worked.
    return card.OpenCard(FileUtf8ToPath(imagePath)) && card.GetResult() == Ready &&
           card.DeleteFile(fileName) == Ready && card.Commit() == Ready;
}

} // namespace virezu::card
