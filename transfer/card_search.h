#pragma once
// Finding an old memory card near this install or in a chosen folder. Cards are rated by their
// names and folder layout only: nothing here opens a card file (the import checks it).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Folders to rate, in the order of rating; none twice, however its letters are cased.
class CandidateList
{
public:
    // Appends the path's lexically normal form unless an entry has the same ASCII-lowered text.
    void Add(const std::filesystem::path& path);

    const std::vector<std::filesystem::path>& Paths() const { return paths_; }
    std::size_t size() const { return paths_.size(); }
    const std::filesystem::path& operator[](std::size_t i) const { return paths_[i]; }
    const std::filesystem::path& back() const { return paths_.back(); }
    auto begin() const { return paths_.begin(); }
    auto end() const { return paths_.end(); }

private:
    std::vector<std::filesystem::path> paths_;
    std::unordered_set<std::string> lowered_; // one lookup per insertion keeps the search linear
};

// Looks at the install's siblings, then (when they hold no card) at its parent's siblings.
// `gameData` is the folder that holds this install's own cards (the launcher's game data folder,
// which may lie outside the install): neighbours' folders and files that are really this
// install's cards, reached through links, are never a find.
CardCandidate FindOldCardNear(const std::filesystem::path& install, const std::filesystem::path& gameData,
                              std::string_view region);
// Rates the nine card locations of one chosen folder.
CardCandidate FindOldCardIn(const std::filesystem::path& folder, std::string_view region);

// The old install's folder for a card found in a folder that the player chose: a raw image lying
// directly in that folder takes its settings from the folder itself (unless the folder is a
// "GC" folder, whose parent is the install); every other find as UserFolder says.
std::filesystem::path ChosenCardUserFolder(const CardCandidate& candidate,
                                           const std::filesystem::path& chosenFolder);

std::vector<std::filesystem::path> ListSubfoldersNewestFirst(const std::filesystem::path& folder);
bool IsSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
void AddCardFolderCandidates(CandidateList& list, const std::filesystem::path& root);
void AddCandidateOnce(CandidateList& list, const std::filesystem::path& path);
CardCandidate PickBestCardCandidate(const CandidateList& list, std::string_view region);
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
