#pragma once
// Changing the saves of a raw card image in one call each.
#include <cstdint>

namespace virezu::card {

// Adds a GCI file (entry + data) to the image; a missing image is formatted
// first (128 Mbit). With `replace`, a file of the same game, maker and name
// gives way. True when the image on disk holds the new file.
bool ImportGciIntoRawCard(const char* imagePath, const uint8_t* bytes, uint64_t count, bool replace);

// Removes one file of that game and maker from the image.
bool DeleteRawCardFile(const char* imagePath, const char* gameCode, const char* makerCode,
                       const char* fileName);

} // namespace virezu::card
