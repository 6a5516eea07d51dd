/*
 * Finds an old memory card by rating folders on names and layout. A search fills a CandidateList
 * with places where a card may lie; each existing folder then yields at most one candidate, a raw
 * image or a "Card A" folder, and the highest score wins. Comparisons are strict, so on a tie the
 * earlier entry stays, which makes the newest-first sorting and the order of the list part of the
 * result. The search near the install also leaves out whatever the file system identifies as the
 * install's own cards, while a search in a chosen folder does not.
 */
#include "transfer/card_search.h"

#include "platform/file_probe.h"
#include "platform/path_text.h"
#include "settings/settings_schema.h"
#include "transfer/path_checks.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kRegionWords = {"usa", "eur", "jap"};

std::string LowerText(const fs::path& path)
{
    return ToLowerString(platform::PathToUtf8(path));
}

// An unreadable time sorts last.
fs::file_time_type WriteTimeOrOldest(const fs::path& path)
{
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    return ec ? fs::file_time_type::min() : time;
}

// Entries of one folder, no recursion; an error ends the listing with what was found.
template <typename Visit> void ForEachEntry(const fs::path& folder, Visit visit)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    // A folder that cannot be opened sets ec and is treated as empty; a visitor returning false
    // ends the walk early.
    while (!ec && it != end) {
        if (!visit(it->path()))
            return;
        it.increment(ec);
    }
}

using TimedPaths = std::vector<std::pair<fs::path, fs::file_time_type>>;

void SortNewestFirst(TimedPaths& entries)
{
    // Stable, so entries with equal times keep the order in which the folder listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

fs::path WithoutTrailingSeparators(fs::path path)
{
    // Turns "a/b/" into "a/b", whose parent_path is "a"; with the separator left on, the parent
    // would be "a/b" itself. A bare root has no relative part and stays as it is.
    while (!path.empty() && !path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// Where the install keeps cards of its own: its nine locations, its "user" folder (the game data
// folder of a portable install) and the game data folder it really uses, with the region's
// "Card A" below each, and the files lying in them. A neighbour's folder or card image may be a
// link (or a hard link) to any of them; only the file system can tell. Their identities are taken
// once, so each neighbour's folder or file costs one more look.
class OwnCards
{
public:
    OwnCards(const fs::path& install, const fs::path& gameData, std::string_view region)
    {
        CandidateList all;
        AddCardFolderCandidates(all, install);
        AddCandidateOnce(all, install / "user");
        if (!gameData.empty())
            AddCandidateOnce(all, gameData);
        const fs::path cardA = fs::path(platform::PathFromUtf8(region)) / "Card A";
        for (const fs::path& folder : all) {
            // A location without an identity, such as one that does not exist, is not listed. One
            // reached twice by different paths is harmless, as the sets keep each identity once.
            if (AddId(folders_, folder))
                ForEachEntry(folder, [&](const fs::path& entry) {
                    if (IsRegularFile(entry))
                        AddId(files_, entry);
                    return true;
                });
            AddId(gciCards_, folder / cardA);
        }
    }

    bool IsOwnFolder(const fs::path& folder) const { return Has(folders_, folder); }
    bool IsOwnGciCard(const fs::path& cardA) const { return Has(gciCards_, cardA); }
    bool IsOwnFile(const fs::path& file) const { return Has(files_, file); }

private:
    using Ids = std::set<platform::FileId>;

    static bool AddId(Ids& ids, const fs::path& path)
    {
        platform::FileId id;
        if (!platform::GetFileId(path, id))
            return false;
        ids.insert(id);
        return true;
    }
    static bool Has(const Ids& ids, const fs::path& path)
    {
        platform::FileId id;
        // A path whose identity cannot be read counts as not the install's own. The test for an
        // empty set comes first to spare the disk access.
        return !ids.empty() && platform::GetFileId(path, id) && ids.count(id) != 0;
    }

    Ids folders_;
    Ids gciCards_;
    Ids files_;
};

// IsSameFolder against one folder, whose identity is taken once.
class SameFolderAs
{
public:
    explicit SameFolderAs(const fs::path& folder)
        : lowered_(LowerText(folder.lexically_normal())), known_(platform::GetFileId(folder, id_))
    {
    }

    bool operator()(const fs::path& other) const
    {
        // Equal text settles it without touching the disk, and still works when neither path has
        // an identity.
        if (LowerText(other.lexically_normal()) == lowered_)
            return true;
        platform::FileId id;
        return known_ && platform::GetFileId(other, id) && id == id_;
    }

private:
    std::string lowered_;
    // Must stay declared before known_: members are initialised in this order, and known_'s
    // initialiser fills id_.
    platform::FileId id_;
    bool known_;
};

// ScoreCardFolder, passing over the install's own folders, "Card A" folders and files when `own` is given.
CardCandidate ScoreFolderOutside(const fs::path& folder, std::string_view region, const OwnCards* own)
{
    // Starts at score -1, so even an image rated 0 is better than nothing.
    CardCandidate result;
    if (!IsFolder(folder))
        return result;
    TimedPaths files;
    ForEachEntry(folder, [&](const fs::path& entry) {
        if (IsRegularFile(entry) && IsCardImageName(entry, region) && !(own && own->IsOwnFile(entry)))
            files.emplace_back(entry, WriteTimeOrOldest(entry));
        return true;
    });
    SortNewestFirst(files);
    for (const auto& [file, time] : files) {
        const std::int32_t score = ScoreCardImageName(file, region);
        // Files come newest first, so of two images with the same score the more recently written
        // one is kept.
        if (score > result.score)
            result = {file, false, score};
    }
    // A "GC" folder's GCI card beats only weakly named images beside it.
    if (LowerFileName(folder) == "gc" && result.score <= 39) {
        // The GCI folder's 40 falls between the image scores 35 and 50. "memorycarda.raw" (25 +
        // 10) loses to it, while any image named with the region's token has at least 50 and wins.
        const fs::path cardA = folder / fs::path(platform::PathFromUtf8(region)) / "Card A";
        if (HasGameGci(cardA, region) && !(own && own->IsOwnGciCard(cardA)))
            result = {cardA, true, 40};
    }
    // A folder's identity can cost an open of it; most neighbours' folders hold no card.
    if (own && !result.path.empty() && own->IsOwnFolder(folder))
        return CardCandidate();
    return result;
}

CardCandidate PickBestOutside(const CandidateList& list, std::string_view region, const OwnCards* own)
{
    CardCandidate best;
    for (const fs::path& folder : list) {
        CardCandidate found = ScoreFolderOutside(folder, region, own);
        // Only a strictly better score replaces the find, so among equals the folder listed first
        // is kept.
        if (!found.path.empty() && found.score > best.score)
            best = std::move(found);
    }
    return best;
}

} // namespace

std::string LowerFileName(const fs::path& path)
{
    return LowerText(path.filename());
}

std::string RegionToken(std::string_view region)
{
    // The dots make the region a whole part of the name: "sausage.raw" contains "usa" but not
    // ".usa.".
    return "." + ToLowerString(region) + ".";
}

std::string LowercaseExtension(const fs::path& path)
{
    return LowerText(path.extension());
}

// Climbs from the card to the folder above "GC": two levels from User/GC/MemoryCardA.USA.raw,
// three from User/GC/USA/Card A. Both give User.
fs::path CardCandidate::UserFolder() const
{
    if (isGciFolder)
        return path.parent_path().parent_path().parent_path();
    return path.parent_path().parent_path();
}

fs::path ChosenCardUserFolder(const CardCandidate& candidate, const fs::path& chosenFolder)
{
    // A trailing separator would leave the file name empty, and the "gc" test below would miss
    // such a folder.
    const fs::path chosen = WithoutTrailingSeparators(chosenFolder.lexically_normal());
    // For old/card.raw with "old" chosen, UserFolder would climb to the parent of "old", so the
    // chosen folder is returned instead.
    if (!candidate.isGciFolder && !candidate.path.empty() && LowerFileName(chosen) != "gc" &&
        IsSameFolder(candidate.path.parent_path(), chosen))
        return chosen;
    return candidate.UserFolder();
}

std::vector<fs::path> ListSubfoldersNewestFirst(const fs::path& folder)
{
    TimedPaths folders;
    ForEachEntry(folder, [&](const fs::path& entry) {
        if (IsFolder(entry))
            folders.emplace_back(entry, WriteTimeOrOldest(entry));
        return true;
    });
    SortNewestFirst(folders);
    std::vector<fs::path> result;
    result.reserve(folders.size());
    for (auto& [path, time] : folders)
        result.push_back(std::move(path));
    return result;
}

bool IsSameFolder(const fs::path& a, const fs::path& b)
{
    if (platform::IsSameFile(a, b))
        return true;
    // Reached when the file system does not report one and the same folder, for instance because a
    // path does not exist; the normalised text then decides, ignoring ASCII case.
    return LowerText(a.lexically_normal()) == LowerText(b.lexically_normal());
}

void CandidateList::Add(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (lowered_.insert(LowerText(normal)).second)
        paths_.push_back(std::move(normal));
}

void AddCandidateOnce(CandidateList& list, const fs::path& path)
{
    list.Add(path);
}

// Adds places without checking that they exist, since rating skips what is not a folder. The root
// comes first, for images lying loose in it, and the order decides between equal scores.
void AddCardFolderCandidates(CandidateList& list, const fs::path& root)
{
    const fs::path userGc = fs::path("User") / "GC";
    AddCandidateOnce(list, root);
    AddCandidateOnce(list, root / "GC");
    AddCandidateOnce(list, root / userGc);
    AddCandidateOnce(list, root / "x64" / userGc);
    AddCandidateOnce(list, root / "Binary" / userGc);
    AddCandidateOnce(list, root / "Binary" / "x64" / userGc);
    AddCandidateOnce(list, root / "build" / "bin" / userGc);
    AddCandidateOnce(list, root / "build" / "bin" / "x64" / userGc);
    AddCandidateOnce(list, root / "core" / userGc);
}

bool IsCardImageName(const fs::path& file, std::string_view region)
{
    const std::string name = LowerFileName(file);
    // Backup copies keep the card's name and would otherwise be rated like the card itself.
    if (name.find(".backup-") != std::string::npos)
        return false;
    const std::string own = ToLowerString(region);
    // Only a foreign region's token rules a file out. For "usa", "MemoryCardA.EUR.raw" is refused,
    // but "MemoryCardA.raw" passes and merely scores lower.
    for (std::string_view word : kRegionWords)
        if (word != own && name.find(RegionToken(word)) != std::string::npos)
            return false;
    const std::string extension = LowercaseExtension(file);
    return extension == ".raw" || extension == ".gcp";
}

std::int32_t ScoreCardImageName(const fs::path& file, std::string_view region)
{
    const std::string name = LowerFileName(file);
    const std::string token = RegionToken(region);
    // The parts add up: for "usa", "online.usa.raw" gets 100 + 50 + 25 + 10 = 185,
    // "memorycarda.usa.raw" 175, "memorycarda.usa.gcp" 75 and "old.gcp" 0.
    std::int32_t score = 0;
    if (name == "online" + token + "raw")
        score += 100;
    if (name == "memorycarda" + token + "raw")
        score += 90;
    if (name.find(token) != std::string::npos)
        score += 50;
    if (name.find("memorycarda") != std::string::npos || name.find("online") != std::string::npos)
        score += 25;
    if (LowercaseExtension(file) == ".raw")
        score += 10;
    return score;
}

bool HasGameGci(const fs::path& folder, std::string_view region)
{
    // Every region other than "eur" is looked up under "gm8e".
    const std::string_view code = ToLowerString(region) == "eur" ? "gm8p" : "gm8e";
    bool found = false;
    ForEachEntry(folder, [&](const fs::path& entry) {
        const std::string name = LowerFileName(entry);
        // Plain assignment is enough because the walk stops at the first match; a later entry
        // cannot reset it. The code may stand anywhere in the name.
        found = name.find(code) != std::string::npos && name.ends_with(".gci");
        return !found;
    });
    return found;
}

CardCandidate ScoreCardFolder(const fs::path& folder, std::string_view region)
{
    return ScoreFolderOutside(folder, region, nullptr);
}

CardCandidate PickBestCardCandidate(const CandidateList& list, std::string_view region)
{
    return PickBestOutside(list, region, nullptr);
}

CardCandidate FindOldCardNear(const fs::path& install, const fs::path& gameData, std::string_view region)
{
    // The separator must go before parent_path is taken, or the install would be searched as its
    // own parent.
    const fs::path self = WithoutTrailingSeparators(install.lexically_normal());
    const fs::path parent = self.parent_path();
    // A neighbour's folder or file linked into this install's cards is still this install's.
    const OwnCards own(self, gameData, region);

    const SameFolderAs isSelf(self);

    CandidateList list;
    // For an install at Games/Launcher this lists the other folders in Games, nine places each,
    // the most recently changed folder first.
    for (const fs::path& sibling : ListSubfoldersNewestFirst(parent))
        if (!isSelf(sibling))
            AddCardFolderCandidates(list, sibling);
    CardCandidate best = PickBestOutside(list, region, &own);
    // A find among the siblings ends the search, however low its score; the wider circle is not
    // compared with it.
    if (!best.path.empty())
        return best;

    const fs::path grandparent = parent.parent_path();
    list = CandidateList();
    // The grandparent's own card places are added by hand and come before those of its subfolders,
    // so they win ties.
    AddCandidateOnce(list, grandparent / "GC");
    AddCandidateOnce(list, grandparent / "User" / "GC");
    AddCandidateOnce(list, grandparent / "core" / "User" / "GC");
    // At a drive root the parent is the grandparent: skip the install there too.
    const SameFolderAs isParent(parent);
    for (const fs::path& folder : ListSubfoldersNewestFirst(grandparent))
        if (!isParent(folder) && !isSelf(folder))
            AddCardFolderCandidates(list, folder);
    // With nothing found here either, the result has an empty path and score -1.
    return PickBestOutside(list, region, &own);
}

// No folder is passed over as the install's own here, so choosing this install's folder can return
// its current card.
CardCandidate FindOldCardIn(const fs::path& folder, std::string_view region)
{
    CandidateList list;
    AddCardFolderCandidates(list, folder);
    return PickBestCardCandidate(list, region);
}

} // namespace HalvaneLauncher
