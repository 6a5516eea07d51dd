/*
 * Lists and exports one game's saves from a raw image through a CardRawFile that stays open
 * between calls. Open must succeed before List or Export does anything, as both look at usable_
 * first. The two free functions check their arguments, then open a reader of their own for that
 * one call.
 */
#include "card/raw_card_export.h"

#include <cstring>

#include "card/card_file.h"

namespace virezu::card {

bool RawCardReader::Open(const char* imagePath, const char* gameCode, const char* makerCode)
{
    // Cleared before the first return, so a reopen that fails leaves List and Export refusing
    // instead of serving the previous image.
    usable_ = false;
    if (imagePath == nullptr)
        return false;
    card_.Init(gameCode, makerCode);
    card_.KeepImageOpen(true);
    usable_ = card_.OpenCard(FileUtf8ToPath(imagePath)) && card_.GetResult() == Ready;
    return usable_;
}

bool RawCardReader::List(RawCardFileCallback callback, void* user)
{
    if (!usable_ || callback == nullptr)
        return false;
    for (CardFileHandle h = card_.FirstFile(); h.fileNo != -1; h = card_.NextFile(h)) {
        // One byte longer than the name field and zeroed, so a name that fills the field still
        // ends in a null.
        char name[kFileNameSize + 1] = {};
        if (const uint8_t* bytes = card_.FileNameOf(h))
            std::memcpy(name, bytes, kFileNameSize);
        callback(name, user);
    }
    return true;
}

uint64_t RawCardReader::Export(const char* fileName, uint8_t* buffer, uint64_t bufferSize)
{
    if (!usable_)
        return 0;
    return card_.ExportGci(fileName, buffer, bufferSize);
}

bool ListRawCardFiles(const char* imagePath, const char* gameCode, const char* makerCode,
                      RawCardFileCallback callback, void* user)
{
    if (imagePath == nullptr || gameCode == nullptr || std::strlen(gameCode) != 4 || makerCode == nullptr ||
        std::strlen(makerCode) != 2 || callback == nullptr)
        return false;
    RawCardReader reader;
    return reader.Open(imagePath, gameCode, makerCode) && reader.List(callback, user);
}

uint64_t ExportRawCardFile(const char* imagePath, const char* gameCode, const char* makerCode,
                           const char* fileName, uint8_t* buffer, uint64_t bufferSize)
{
    if (imagePath == nullptr || gameCode == nullptr || makerCode == nullptr || fileName == nullptr)
        return 0;
    RawCardReader reader;
    if (!reader.Open(imagePath, gameCode, makerCode))
        return 0;
    return reader.Export(fileName, buffer, bufferSize);
}

} // namespace virezu::card
