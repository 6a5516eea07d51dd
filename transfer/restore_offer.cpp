/*
 * Finds saves of the same game in the card folders of the other listed game ids and imports a
 * chosen folder into the current card. Each candidate carries the state the card had during the
 * search, and the restore compares it again under the card lock before it writes. Candidates are
 * offered only while the card holds no save of its own and no marker file stands in the card
 * folder. Neither the search nor the restore sets that marker, so the offer comes back until the
 * host calls MarkRestoreOffered.
 */
#include "transfer/restore_offer.h"

#include "platform/file_sync.h"
#include "platform/file_time.h"
#include "saves/save_parser.h"
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/card_sharing.h"
#include "transfer/card_state.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

struct RestoreSource
{
    const char* gameId;
    const char* label;
};

// The order counts: the stable sort in FindRestoreCandidates keeps it between folders with equal
// times.
constexpr RestoreSource kSources[] = {
    {"GM8E", "Metroid Prime (USA GameCube)"},
    {"GM8P", "Metroid Prime (PAL GameCube)"},
    {"R3ME", "Metroid Prime Trilogy (USA)"},
    {"R3MP", "Metroid Prime Trilogy (PAL)"},
};

// A trial parse: the result and the error text are dropped, so one damaged file cannot turn a
// folder into a candidate.
bool IsParsableSave(const std::vector<uint8_t>& bytes)
{
    SaveKind kind = SaveKind::None;
    ParsedSave parsed;
    std::string error;
    return ParseSave(bytes.data(), bytes.size(), &kind, parsed, nullptr, error, nullptr);
}

} // namespace

std::vector<RestoreCandidate> FindRestoreCandidates()
{
    std::vector<RestoreCandidate> found;
    fs::path card = GameCardFolder();
    if (card.empty())
        return found;
    // A trailing separator gives an empty filename: "USA/Card A/" becomes "USA/Card A", so the
    // name and the parents below come out right.
    while (card.has_parent_path() && card.filename().empty())
        card = card.parent_path();
    std::string cardState;
    std::string stateError;
    CardSavesState(card, cardState, stateError);
    // The layout is base/region/name. With the card at "GC/USA/Card A", base is "GC", and the
    // source R3MP is looked for in "GC/EUR/Card A", since its fourth character is P.
    const fs::path name = card.filename();
    const fs::path base = card.parent_path().parent_path();
    for (const RestoreSource& source : kSources) {
        if (std::strncmp(source.gameId, GameId(), 4) == 0)
            continue;
        const fs::path folder = base / (source.gameId[3] == 'P' ? "EUR" : "USA") / name;
        bool usable = false;
        int64_t newest = std::numeric_limits<int64_t>::min();
        for (const fs::path& file : ListGciOfGame(folder, source.gameId)) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!ReadFileBytes(file, bytes, error) || !IsParsableSave(bytes))
                continue;
            // One parsable file is enough. If its time cannot be read the folder still counts, but
            // keeps the minimum and sorts last.
            usable = true;
            std::error_code ec;
            const fs::file_time_type t = fs::last_write_time(file, ec);
            if (!ec)
                newest = std::max(newest, platform::FileTimeToUnixNs(t));
        }
        if (usable)
            found.push_back({folder, source.gameId, source.label, newest, cardState});
    }
    std::stable_sort(found.begin(), found.end(), [](const RestoreCandidate& a, const RestoreCandidate& b) {
        return a.newestTime > b.newestTime;
    });
    return found;
}

fs::path RestoreOfferedMarkerPath(const fs::path& cardFolder)
{
    return cardFolder / (std::string(".restore-offered-") + GameId());
}

std::vector<RestoreCandidate> RestoreCandidatesToOffer()
{
    const fs::path card = GameCardFolder();
    if (card.empty() || !ListOwnGameGci(card).empty())
        return {};
    std::error_code ec;
    // A status error does not count as a marker, so the offer is still made.
    if (fs::exists(fs::status(RestoreOfferedMarkerPath(card), ec)) && !ec)
        return {};
    return FindRestoreCandidates();
}

void MarkRestoreOffered()
{
    const fs::path card = GameCardFolder();
    if (card.empty())
        return;
    const fs::path marker = RestoreOfferedMarkerPath(card);
    // The card folder may be shared: what stands at the marker's name is never written through.
    // A link or a second name of another file goes by its name alone; a folder there marks it.
    std::error_code ec;
    // Looks at the name itself, not at a link's target, so a link is removed below rather than
    // followed.
    const fs::file_type there = fs::symlink_status(marker, ec).type();
    if (there == fs::file_type::directory)
        return;
    if (there != fs::file_type::not_found && there != fs::file_type::none)
        fs::remove(marker, ec);
    static const char kAsked[] = "asked\n";
    std::string error;
    // The length leaves out the terminating zero: 6 bytes are written.
    platform::WriteNewFile(marker, reinterpret_cast<const uint8_t*>(kAsked), sizeof kAsked - 1, error);
}

ImportResult RestoreFromFolder(const RestoreCandidate& candidate)
{
    const fs::path card = GameCardFolder();
    if (card.empty()) {
        ImportResult result;
        result.AddNote("the memory card is not a GCI folder");
        return result;
    }
    // Checked again now, and held from the check to the last write: progress
    // saved since the offer is never overwritten without the player being asked again.
    std::string error;
    CardLock lock;
    if (!lock.Acquire(card, error)) {
        ImportResult refused;
        refused.AddNote(CardLockNote(card, error) + "; nothing was restored");
        return refused;
    }
    std::string now;
    // An empty error text here is reported as a changed card, any other text as the reason itself.
    if (!CardSavesState(card, now, error) || now != candidate.cardState) {
        ImportResult refused;
        refused.AddNote(error.empty() ? "the game's card has changed since the restore was offered; nothing was "
                                        "restored"
                                      : error + "; nothing was restored");
        return refused;
    }
    // The folder is listed afresh, so the import gets the files there now, including ones the
    // search found unparsable.
    ImportResult result =
        ImportGciFiles(candidate.folder, ListGciOfGame(candidate.folder, candidate.gameId), card, GameId());
    if (result.imported > 0)
        RaiseCardChanged();
    return result;
}

} // namespace HalvaneLauncher
