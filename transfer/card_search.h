#pragma once
// Finding an old memory card near this install or in a chosen folder. Cards are rated by their
// names and folder layout only: nothing here opens a card file (the import checks it).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {

struct CardCandidate
{
    std::filesystem::path path; // a raw card image, or a "Card A" folder; empty: nothing found
    bool isGciFolder = false;
    std::int32_t score = -1;

    // The old install's folder that holds its "GC" folder (where its settings live).
    std::filesystem::path UserFolder() const;
};

// Looks at the install's siblings, then (when they hold no card) at its parent's siblings.
CardCandidate FindOldCardNear(const std::filesystem::path& install, std::string_view region);
// Rates the nine card locations of one chosen folder.
CardCandidate FindOldCardIn(const std::filesystem::path& folder, std::string_view region);

// The old install's folder for a card found in a folder that the player chose: a raw image lying
// directly in that folder takes its settings from the folder itself (unless the folder is a
// "GC" folder, whose parent is the install); every other find as UserFolder says.
std::filesystem::path ChosenCardUserFolder(const CardCandidate& candidate,
                                           const std::filesystem::path& chosenFolder);

std::vector<std::filesystem::path> ListSubfoldersNewestFirst(const std::filesystem::path& folder);
bool IsSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
void AddCardFolderCandidates(std::vector<std::filesystem::path>& list, const std::filesystem::path& root);
void AddCandidateOnce(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
CardCandidate PickBestCardCandidate(const std::vector<std::filesystem::path>& list, std::string_view region);
CardCandidate ScoreCardFolder(const std::filesystem::path& folder, std::string_view region);
bool IsCardImageName(const std::filesystem::path& file, std::string_view region);
std::int32_t ScoreCardImageName(const std::filesystem::path& file, std::string_view region);
// Whether the folder has an entry named like a GCI file of the region's game.
bool HasGameGci(const std::filesystem::path& folder, std::string_view region);

// The file name, UTF-8, ASCII-lowered; empty when the path ends in a separator.
std::string LowerFileName(const std::filesystem::path& path);
// "." + lowered region + ".".
std::string RegionToken(std::string_view region);
// The extension with its dot, UTF-8, ASCII-lowered; empty when there is none.
std::string LowercaseExtension(const std::filesystem::path& path);

} // namespace HalvaneLauncher
