#pragma once
// When the game's card holds no save of the game, saves of the same game may
// lie in the card folders of the other game ids: a host offers them once per
// game id and restores the chosen folder, converted to the current layout.
#include "transfer/import_result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher {

struct RestoreCandidate
{
    std::filesystem::path folder;
    std::string gameId; // whose saves the folder holds
    std::string label;
    int64_t newestTime = 0; // newest file time of its usable saves (ns since the Unix epoch); INT64_MIN when
                            // none could be read
    // The game's card when the candidate was found (CardSavesState; empty: no
    // save of the game). A restore into a card that has changed since is refused.
    std::string cardState;
};

// Newest first; equal times keep the order GM8E, GM8P, R3ME, R3MP.
std::vector<RestoreCandidate> FindRestoreCandidates();
// Empty when the card already holds a save of the game or the offer was made.
std::vector<RestoreCandidate> RestoreCandidatesToOffer();
std::filesystem::path RestoreOfferedMarkerPath(const std::filesystem::path& cardFolder);
void MarkRestoreOffered();
// Refused, with a note, when the game's card is no longer as it was when the
// candidate was found (the player saved meanwhile).
ImportResult RestoreFromFolder(const RestoreCandidate& candidate);

} // namespace HalvaneLauncher
