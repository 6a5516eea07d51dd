#pragma once
// The one name rule for a GCI file in a folder card, shared by the folder
// card and the save transfer so that both give a save the same file name.
#include <string>
#include <string_view>

namespace virezu::card {

// "01-GM8E-MetroidPrime A": maker, game code and file name joined by "-".
// Control bytes, the nine characters Windows refuses in names, and every byte
// that is not part of valid UTF-8 become '_', so the name is valid UTF-8 and
// names the same file on every system. No extension.
std::string GciFileNameBase(std::string_view maker, std::string_view game, std::string_view name);

} // namespace virezu::card
