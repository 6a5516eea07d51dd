#pragma once
// What a card's saves and a save file hold, by content: a sync or a restore
// tells from it what changed since it last looked, whatever the file times
// say (a clock set back, a time-zone change).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher {

// FNV-1a, 64 bits, as 16 lower-case hex digits.
std::string ContentDigest(const std::vector<uint8_t>& bytes);

// One line per save of the current game in the card folder ("<name> <size>
// <digest>"), sorted by name; empty when the card holds none. False (and the
// reason in `error`) when a save could not be read.
bool CardSavesState(const std::filesystem::path& cardFolder, std::string& state, std::string& error);

} // namespace HalvaneLauncher
