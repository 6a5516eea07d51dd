#include "card/raw_card_export.h"

#include <cstring>

#include "card/card_file.h"
#include "card/card_raw_file.h"

namespace virezu::card {

bool ListRawCardFiles(const char* imagePath, const char* gameCode, const char* makerCode,
                      RawCardFileCallback callback, void* user)
{
    if (imagePath == nullptr || gameCode == nullptr || std::strlen(gameCode) != 4 || makerCode == nullptr ||
        std::strlen(makerCode) != 2 || callback == nullptr)
        return false;
    CardRawFile card;
    card.Init(gameCode, makerCode);
    if (!card.OpenCard(FileUtf8ToPath(imagePath)))
        return false;
    if (card.GetResult() != Ready)
        return false;
    for (CardFileHandle h = card.FirstFile(); h.fileNo != -1; h = card.NextFile(h)) {
        char name[kFileNameSize + 1] = {};
        if (const uint8_t* bytes = card.FileNameOf(h))
            std::memcpy(name, bytes, kFileNameSize);
        callback(name, user);
    }
    return true;
}

uint64_t ExportRawCardFile(const char* imagePath, const char* gameCode, const char* makerCode,
                           const char* fileName, uint8_t* buffer, uint64_t bufferSize)
{
    if (imagePath == nullptr || gameCode == nullptr || makerCode == nullptr || fileName == nullptr)
        return 0;
    CardRawFile card;
    card.Init(gameCode, makerCode);
    if (!card.OpenCard(FileUtf8ToPath(imagePath)))
        return 0;
    if (card.GetResult() != Ready)
        return 0;
    return card.ExportGci(fileName, buffer, bufferSize);
}

} // namespace virezu::card
