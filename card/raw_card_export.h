#pragma once
// Reading the saves of one game off a raw card image, for the save transfer.
// Neither function changes the saves; opening may complete a legacy image.
#include <cstdint>

#include "card/card_raw_file.h"

namespace virezu::card {

using RawCardFileCallback = void (*)(const char* fileName, void* user);

// True when the image opened and is usable; the callback then gets every file
// of that game (4 characters) and maker (2 characters) in directory order.
bool ListRawCardFiles(const char* imagePath, const char* gameCode, const char* makerCode,
                      RawCardFileCallback callback, void* user);

// The GCI size (64 + blocks * 8192) when the file was written into `buffer`;
// the same size with nothing written when the buffer is null or smaller; 0 on failure.
uint64_t ExportRawCardFile(const char* imagePath, const char* gameCode, const char* makerCode,
                           const char* fileName, uint8_t* buffer, uint64_t bufferSize);

// One image opened once for a listing and any number of exports: the plain
// functions above open and check the image again on every call. The image
// stays open until the reader is destroyed.
class RawCardReader
{
public:
    // True when the image opened and is usable. Codes as for ExportRawCardFile.
    bool Open(const char* imagePath, const char* gameCode, const char* makerCode);
    // As ListRawCardFiles on the open image; false when it is not usable.
    bool List(RawCardFileCallback callback, void* user);
    // As ExportRawCardFile on the open image.
    uint64_t Export(const char* fileName, uint8_t* buffer, uint64_t bufferSize);

private:
    CardRawFile card_;
    bool usable_ = false;
};

} // namespace virezu::card
