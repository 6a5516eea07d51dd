/*
 * Carries out card calls made by channel number, 0 or 1, on two ICard objects held in one
 * process-wide state. The host first picks a mode and a base folder or paths; CARDInit then
 * creates the card objects, fills in paths still empty and opens what is on disk. File calls reach
 * their card through PresentCard, which turns a bad channel or an absent card into a result code,
 * and changes to files end with Commit once they succeed. The Async forms do their work before
 * returning and run the callback on the caller's thread. The state has no lock, so calls from
 * several threads must not overlap.
 */
#include "card/card_api.h"

#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <system_error>

#include "card/card_gci_folder.h"
#include "card/card_log.h"
#include "card/card_raw_file.h"
#include "card/icard.h"
#include "platform/app_folders.h"
#include "platform/emulator_registry.h"
#include "platform/path_text.h"

namespace virezu::card {

namespace fs = std::filesystem;
using HalvaneLauncher::platform::PathFromUtf8;
using HalvaneLauncher::platform::PathToUtf8;

namespace {

const LogModule kLog("virezu::card");

// The game whose cards the path functions name when they are given none.
constexpr const char* kFixedGameId = "GM8E";
// Size given to Format both for a card made at startup and for CARDFormat; 128 Mbit is 16 MiB.
constexpr int kFormatSizeMbit = 128;

// What the API remembers between calls; the index into `cards` and `paths` is the channel. A path
// can be set before its card object exists, and a card object can exist while nothing is at its
// path, so IsCardPresent tests both.
struct CardApiState
{
    std::unique_ptr<ICard> cards[2];
    fs::path paths[2];
    bool initialised = false;
    // 1 makes CardGciFolder cards and 0 makes CardRawFile cards; with another value CARDInit
    // leaves both channels without a card object.
    int mode = 1;
    // Empty while the host has not named one: no default card is used then.
    fs::path baseFolder;
    bool storedFlag = false;

    ~CardApiState() { Reset(); }

    // Puts each field back to its starting value, so CARDInit can run again. Pointers handed out
    // by CardForChannel dangle after this.
    void Reset()
    {
        // Card B goes first, as the channels were made in the other order.
        cards[1].reset();
        cards[0].reset();
        paths[0].clear();
        paths[1].clear();
        initialised = false;
        mode = 1;
        baseFolder.clear();
        storedFlag = false;
    }
};

CardApiState& State()
{
    // A function-local static is built on first use, so calls made from other static initialisers
    // still find a constructed state.
    static CardApiState state;
    return state;
}

bool ValidChannel(int32_t channel)
{
    return channel == 0 || channel == 1;
}

// Whether the path is there; a path that cannot be inspected counts as absent.
bool PathExists(const fs::path& path)
{
    std::error_code error;
    // The empty path is ruled out before the disk is asked, and the error_code overload reports
    // trouble without throwing.
    return !path.empty() && fs::exists(path, error) && !error;
}

// Not found, as opposed to there or unknown.
bool PathIsMissing(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // This is stricter than !PathExists: a path that cannot be read, for lack of permission for
    // instance, is neither present nor missing. Card creation relies on that, as it would
    // otherwise format over a card that merely could not be inspected.
    return status.type() == fs::file_type::not_found;
}

// The channel's card when the channel is valid and its card present.
CardResult PresentCard(int32_t channel, ICard*& card)
{
    // Cleared first, so the caller holds null on each failing return. On Ready the pointer is
    // non-null, because IsCardPresent has tested the card object; ownership stays with the state.
    card = nullptr;
    if (!ValidChannel(channel))
        return BadArgument;
    if (!IsCardPresent(channel))
        return NoCard;
    card = State().cards[channel].get();
    return Ready;
}

// Runs the callback at once, inside the API call, so it may come before the caller has seen the
// return value. A null callback is skipped.
void Notify(CARDCallback callback, int32_t channel, CardResult result)
{
    if (callback)
        callback(channel, result);
}

// Makes a new empty card at the channel's path: an image or a folder.
void CreateCard(ICard& card, const fs::path& path)
{
    // The first OpenCard ties the object to the path before Format writes there, and its result is
    // ignored because nothing exists yet. Closing and opening again then loads the new card the
    // way an existing one is loaded. Both callers first make sure the path is missing, and both
    // pass channel 0's card, hence the 0 given to Format.
    card.OpenCard(path);
    card.Format(0, kFormatSizeMbit, 0);
    card.CloseCard();
    card.OpenCard(path);
}

// Answers Ready for a valid channel without doing the work. Callers that take an output pointer do
// not pass it on, so the pointed-to value stays as it was.
CardResult Stub(int32_t channel, const char* name)
{
    if (!ValidChannel(channel))
        return BadArgument;
    kLog.Report(kLogNotice, "{} is stubbed.", name);
    return Ready;
}

} // namespace

// The caller's CardFileInfo is the sole record of an open file on this side: no handle is kept,
// and later calls rebuild one from these fields with MakeFileHandle.
void FillFileInfo(int32_t channel, const CardFileHandle& handle, CardFileInfo& info)
{
    info.channel = channel;
    info.fileNo = handle.fileNo;
    info.offset = handle.offset;
}

CardFileHandle MakeFileHandle(int32_t fileNo, int32_t offset)
{
    return {fileNo, offset};
}

// Picks the region from the fourth character of the game id: "GM8E" ends in E and falls to the
// default, "USA". An id shorter than four characters also gives "USA", while null gives null.
// strnlen looks at no more than four characters, so the id needs no terminator after them.
const char* RegionNameOf(const char* gameId)
{
    if (gameId == nullptr)
        return nullptr;
    if (strnlen(gameId, 4) < 4)
        return "USA";
    switch (gameId[3]) {
    case 'J':
        return "JAP";
    case 'P':
        return "EUR";
    default:
        return "USA";
    }
}

// For base "/cards", game "GM8E" and channel 0 this gives "/cards/USA/Card A" for a GCI folder and
// "/cards/MemoryCardA.USA.raw" for an image. An empty base gives an empty path, which callers read
// as no card; going on would yield a path relative to the working directory.
fs::path DefaultCardPath(const fs::path& base, const char* gameId, int kind, int32_t channel)
{
    if (base.empty() || gameId == nullptr)
        return {};
    const char* region = RegionNameOf(gameId);
    const char letter = channel == 0 ? 'A' : 'B';
    if (kind == kCardKindGciFolder)
        return base / region / fmt::format("Card {}", letter);
    return base / fmt::format("MemoryCard{}.{}.raw", letter, region);
}

// Returns the bytes needed including the terminator, whether or not the text fitted, so a call
// with a null buffer asks for the size. "/cards/MemoryCardA.USA.raw" has 26 characters and needs
// 27 bytes; with less room the buffer holds an empty string, never a cut path. 0 means there is no
// path.
size_t CopyPathToBuffer(const fs::path& path, char* buffer, size_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (path.empty())
        return 0;
    const std::string text = PathToUtf8(path);
    const size_t needed = text.size() + 1;
    if (buffer && size >= needed)
        std::memcpy(buffer, text.c_str(), needed);
    return needed;
}

int CurrentCardKind()
{
    return State().mode == 1 ? kCardKindGciFolder : kCardKindRaw;
}

// Needs CARDInit and a path, but does not ask whether anything exists at that path.
int GetCardKind(int32_t channel)
{
    const CardApiState& s = State();
    if (!ValidChannel(channel) || !s.initialised || s.paths[channel].empty())
        return kCardKindNone;
    return CurrentCardKind();
}

size_t GetCardPath(const char* gameId, int kind, int32_t channel, char* buffer, size_t size)
{
    // Emptied before the checks, so a rejected call also leaves a valid empty string behind.
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (!ValidChannel(channel) || (kind != kCardKindGciFolder && kind != kCardKindRaw))
        return 0;
    // For the kind in use the answer is the channel's actual path, which CARDSetBasePath,
    // CARDDetectDolphin or MoveCardBase may have set, and `gameId` plays no part. For the other
    // kind it is the default path that the base folder and game would give.
    if (kind == GetCardKind(channel))
        return CopyPathToBuffer(State().paths[channel], buffer, size);
    return CopyPathToBuffer(DefaultCardPath(State().baseFolder, gameId, kind, channel), buffer, size);
}

bool IsCardPresent(int32_t channel)
{
    const CardApiState& s = State();
    // The channel test comes first because it guards the array index. The last test asks the disk
    // on each call, so a card whose file is removed while the program runs counts as absent from
    // then on.
    return ValidChannel(channel) && s.initialised && s.cards[channel] && PathExists(s.paths[channel]);
}

// Belongs before CARDInit, which creates the card objects from this value. CurrentCardKind reads
// it live, so default paths built later follow it too.
void SetCardMode(int mode)
{
    State().mode = mode;
}

// Only remembers the folder; null forgets it. CARDInit uses it for channels that have no path yet,
// and GetCardPath for default paths. Cards already open stay where they are, as moving them is the
// work of MoveCardBase.
void CARDSetBaseFolder(const char* utf8Folder)
{
    State().baseFolder = utf8Folder ? PathFromUtf8(utf8Folder) : fs::path();
}

void CARDSetBasePath(const char* utf8Path, int32_t channel)
{
    CardApiState& s = State();
    // CARDInit opens the cards from these paths, so changing them afterwards would leave the open
    // cards and their recorded paths apart.
    if (s.initialised)
        ReportFatalAndAbort(kLog, "CARDSetBasePath() called after CARDInit()!");
    if (utf8Path == nullptr)
        return;
    std::string text = utf8Path;
    fs::path base = PathFromUtf8(text);
    // Text without a trailing separator may name a file, so it is looked up. "/saves/old.raw" is
    // cut to "/saves", and a last part that does not exist is cut in the same way, so a folder
    // still to be created must be given with a trailing separator.
    if (!text.empty() && text.back() != '/' && text.back() != '\\') {
        std::error_code error;
        const fs::file_status status = fs::status(base, error);
        // A missing path can come back with an error set too, so it is let through here and
        // handled as not being a directory.
        if (error && status.type() != fs::file_type::not_found) {
            kLog.Report(kLogWarning, "Failed to inspect GC Card path '{}': {}", text, error.message());
            return;
        }
        if (!fs::is_directory(status)) {
            const size_t cut = text.find_last_of("\\/");
            // With no separator the text becomes empty, and so do the paths built from it below;
            // CARDInit then falls back to the base folder.
            text = cut == std::string::npos ? std::string() : text.substr(0, cut);
            base = PathFromUtf8(text);
            kLog.Report(kLogWarning, "Path supplied a filename, discarding. New Path: {}", text);
        }
    }
    for (int32_t c = 0; c < 2; ++c) {
        // A channel above 1 sets both paths, and a negative one sets neither. The fixed game id
        // supplies the region, since no game code has been given before CARDInit.
        if (channel == c || channel > 1)
            s.paths[c] = DefaultCardPath(base, kFixedGameId, CurrentCardKind(), c);
    }
}

fs::path FindDolphinCardPath(int32_t channel, const char* region, bool gciFolder)
{
    if (region == nullptr)
        return {};
    // The emulator's configured user folder wins; the documents folder is tried when none is
    // known.
    fs::path user = HalvaneLauncher::platform::EmulatorUserConfigPath();
    if (user.empty()) {
        const fs::path documents = HalvaneLauncher::platform::DocumentsFolder();
        if (documents.empty()) {
            kLog.Report(kLogError, "Unable to find Dolphin Emulator user directory!");
            return {};
        }
        user = documents / "Dolphin Emulator";
    }
    const char letter = channel == 0 ? 'A' : 'B';
    const fs::path path = gciFolder ? user / "GC" / PathFromUtf8(region) / fmt::format("Card {}", letter)
                                    : user / "GC" / fmt::format("MemoryCard{}.{}.raw", letter, region);
    // Only an existing card is returned, so an empty result means not found. For region "USA" and
    // channel 0 the search looks for "GC/USA/Card A" or "GC/MemoryCardA.USA.raw" under the user
    // folder.
    if (PathExists(path))
        return path;
    kLog.Report(kLogError, "Unable to find Dolphin Card file! Search Path: {}", PathToUtf8(path));
    return {};
}

void CARDDetectDolphin(int32_t channel)
{
    CardApiState& s = State();
    if (s.initialised)
        ReportFatalAndAbort(kLog, "CARDDetectDolphin() called after CARDInit()!");
    const bool gci = s.mode == 1;
    const char* region = RegionNameOf(kFixedGameId);
    // Above 1 means both channels, as in CARDSetBasePath, and finding either one counts as
    // success. A search that fails empties the channel's path, replacing any set before, and
    // CARDInit then fills in the default.
    if (channel > 1) {
        s.paths[0] = FindDolphinCardPath(0, region, gci);
        s.paths[1] = FindDolphinCardPath(1, region, gci);
        if (s.paths[0].empty() && s.paths[1].empty())
            kLog.Report(kLogError, "Failed to detect Dolphin Card!");
        else
            kLog.Report(kLogInfo, "Detected Dolphin Card at: {} and {}", PathToUtf8(s.paths[0]),
                        PathToUtf8(s.paths[1]));
        return;
    }
    if (!ValidChannel(channel))
        return;
    s.paths[channel] = FindDolphinCardPath(channel, region, gci);
    if (s.paths[channel].empty())
        kLog.Report(kLogError, "Failed to detect Dolphin Card!");
    else
        kLog.Report(kLogInfo, "Detected Dolphin Card at: {}", PathToUtf8(s.paths[channel]));
}

void CARDInit(const char* gameCode, const char* makerCode)
{
    CardApiState& s = State();
    // A second call changes nothing, even with other codes; CARDSetGameAndMaker changes those
    // later.
    if (s.initialised)
        return;
    s.initialised = true;
    kLog.Report(kLogInfo, "CARD API Initialized BUILT <{} {}>", __DATE__, __TIME__);

    for (int c = 0; c < 2; ++c) {
        if (s.mode == 1)
            s.cards[c] = std::make_unique<CardGciFolder>();
        else if (s.mode == 0)
            s.cards[c] = std::make_unique<CardRawFile>();
        else
            s.cards[c].reset();
        if (s.cards[c])
            s.cards[c]->Init(gameCode, makerCode);
    }

    bool loaded = false;
    for (int c = 0; c < 2; ++c) {
        // A path chosen beforehand wins over the default. The default here takes its region from
        // the caller's game code, not from the fixed id.
        if (s.paths[c].empty())
            s.paths[c] = DefaultCardPath(s.baseFolder, gameCode, CurrentCardKind(), c);
        if (s.paths[c].empty()) {
            kLog.Report(kLogError, "No card path for channel {}: no card base folder is set", c);
            continue;
        }
        if (!s.cards[c])
            continue;
        std::error_code error;
        const fs::file_status status = fs::status(s.paths[c], error);
        // Tested before `error`, because a missing path can set that as well. Nothing is logged
        // for it: having no card there is normal on a first start.
        if (status.type() == fs::file_type::not_found)
            continue;
        if (error) {
            kLog.Report(kLogWarning, "Failed to inspect GC Card path '{}': {}", PathToUtf8(s.paths[c]),
                        error.message());
            continue;
        }
        if (s.cards[c]->OpenCard(s.paths[c])) {
            kLog.Report(kLogInfo, "Loaded GC Card Image: {}", PathToUtf8(s.paths[c]));
            loaded = true;
        } else if (PathExists(s.paths[c])) {
            kLog.Report(kLogWarning, "Failed to load GC Card Image: {}", PathToUtf8(s.paths[c]));
        }
    }

    // A new card is made only for channel 0, only when neither channel loaded, and only when its
    // path is truly missing. A file that exists but failed to open is therefore left alone, and a
    // card loaded in channel 1 alone is enough to prevent creation.
    if (!loaded && s.cards[0] && !s.paths[0].empty() && PathIsMissing(s.paths[0]))
        CreateCard(*s.cards[0], s.paths[0]);
}

bool ReloadCard(int32_t channel)
{
    CardApiState& s = State();
    if (!ValidChannel(channel) || !s.initialised || !s.cards[channel] || s.paths[channel].empty())
        return false;
    // Closing first makes the card read its path afresh, which picks up changes made on disk by
    // others. If the open fails, the card stays closed and the result is false.
    s.cards[channel]->CloseCard();
    return s.cards[channel]->OpenCard(s.paths[channel]);
}

// Points both channels at a new folder and opens what is there; files at the old location are
// neither moved nor copied. The region comes from the fixed game id, not from the code given to
// CARDInit.
bool MoveCardBase(const char* utf8Path)
{
    CardApiState& s = State();
    if (utf8Path == nullptr || *utf8Path == '\0' || !s.initialised)
        return false;
    const fs::path base = PathFromUtf8(utf8Path);
    bool opened = false;
    for (int c = 0; c < 2; ++c) {
        if (!s.cards[c])
            continue;
        // Closed while `paths` still names the old location, so the object lets go of the old card
        // before it is given the new one.
        s.cards[c]->CloseCard();
        s.paths[c] = DefaultCardPath(base, kFixedGameId, CurrentCardKind(), c);
        if (PathExists(s.paths[c]) && s.cards[c]->OpenCard(s.paths[c]))
            opened = true;
    }
    // Same rule as in CARDInit: create a card for channel 0 only if nothing opened and its path is
    // missing.
    if (s.cards[0] && !opened && !s.paths[0].empty() && PathIsMissing(s.paths[0]))
        CreateCard(*s.cards[0], s.paths[0]);
    kLog.Report(kLogInfo, "Card base moved to: {}", PathToUtf8(base));
    // The answer concerns channel 0 alone; a card opened in channel 1 does not make it true.
    return IsCardPresent(0);
}

// Needs the card object but not a card on disk, so the codes can be set while the channel counts
// as empty.
void CARDSetGameAndMaker(int32_t channel, const char* gameCode, const char* makerCode)
{
    if (!ValidChannel(channel) || !State().cards[channel])
        return;
    State().cards[channel]->SetCurrentGame(gameCode);
    State().cards[channel]->SetCurrentMaker(makerCode);
}

bool CARDGetStoredFlag()
{
    return State().storedFlag;
}

// Returns the value it replaces, so a caller can change the flag and put it back later.
bool CARDSetStoredFlag(int value)
{
    const bool previous = State().storedFlag;
    State().storedFlag = value != 0;
    return previous;
}

CardResult CARDCheck(int32_t channel)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    return r != Ready ? r : card->GetResult();
}

CardResult CARDCheckEx(int32_t channel, int32_t*)
{
    return CARDCheck(channel);
}

CardResult CARDGetResultCode(int32_t channel)
{
    return CARDCheck(channel);
}

// A bad channel or an absent card is reported by the return value alone; the callback runs only
// once a card was found.
CardResult CARDCheckAsync(int32_t channel, CARDCallback callback)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    const CardResult result = card->GetResult();
    Notify(callback, channel, result);
    return result;
}

CardResult CARDCheckExAsync(int32_t channel, int32_t*, CARDCallback callback)
{
    return CARDCheckAsync(channel, callback);
}

// The cards were already opened by CARDInit, so this merely tells whether one is present; the
// state of its contents is what CARDCheck reports.
CardResult CARDMount(int32_t channel)
{
    ICard* card = nullptr;
    return PresentCard(channel, card);
}

// The pointer and the first callback are unused. The second runs with each result, including
// BadArgument for an invalid channel, unlike in CARDCheckAsync.
CardResult CARDMountAsync(int32_t channel, void*, CARDCallback, CARDCallback callback)
{
    const CardResult result = CARDMount(channel);
    Notify(callback, channel, result);
    return result;
}

// Commits pending changes but does not close the card, so later calls on the channel go on
// working.
CardResult CARDUnmount(int32_t channel)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    return r != Ready ? r : card->Commit();
}

// Works on a card that is already present; the first card at an empty path comes from CreateCard
// instead.
CardResult CARDFormat(int32_t channel)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    return r != Ready ? r : card->Format(channel, kFormatSizeMbit, 0);
}

bool CARDProbe(int32_t channel)
{
    const CardApiState& s = State();
    if (!ValidChannel(channel) || !s.initialised || !s.cards[channel])
        return false;
    // A card that is there but has some other problem still counts, as NoCard is the one result
    // that gives false.
    return s.cards[channel]->Probe(s.paths[channel]).result != NoCard;
}

CardResult CARDProbeEx(int32_t channel, int32_t* sizeMbit, int32_t* sectorSize)
{
    const CardApiState& s = State();
    if (!ValidChannel(channel))
        return BadArgument;
    if (!s.initialised || !s.cards[channel])
        return NoCard;
    const CardProbeResult probe = s.cards[channel]->Probe(s.paths[channel]);
    // Once the card was probed, both outputs are written whatever the result says; on the early
    // returns above they are untouched.
    if (sizeMbit)
        *sizeMbit = probe.sizeMbit;
    if (sectorSize)
        *sectorSize = probe.sectorSize;
    return CardResult(probe.result);
}

CardResult CARDFreeBlocks(int32_t channel, int32_t* freeBytes, int32_t* freeEntries)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    // Locals take the card's answer because it fills references, while either of the caller's
    // pointers may be null.
    int32_t bytes = 0;
    int32_t entries = 0;
    card->GetFreeBlocks(bytes, entries);
    if (freeBytes)
        *freeBytes = bytes;
    if (freeEntries)
        *freeEntries = entries;
    return Ready;
}

CardResult CARDGetEncoding(int32_t channel, uint16_t* encoding)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    uint16_t value = 0;
    card->GetEncoding(value);
    if (encoding)
        *encoding = value;
    return Ready;
}

CardResult CARDGetSerialNo(int32_t channel, uint64_t* serial)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    uint64_t value = 0;
    card->GetSerial(value);
    if (serial)
        *serial = value;
    return Ready;
}

CardResult CARDGetSectorSize(int32_t channel, uint32_t* size)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    // The size is the same constant for each card, yet a card must be present for the call to
    // succeed.
    if (size)
        *size = uint32_t(kBlockSize);
    return Ready;
}

CardResult CARDCreate(int32_t channel, const char* name, uint32_t size, CardFileInfo* info)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    // Checked after presence, so a null name on an empty channel gives NoCard rather than
    // BadArgument.
    if (name == nullptr || info == nullptr)
        return BadArgument;
    CardFileHandle handle;
    const CardResult result = card->CreateFile(name, size, handle);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to create file: {}", name);
        return result;
    }
    // Filled before the commit, so `info` names the new file even when Commit fails and its result
    // is returned.
    FillFileInfo(channel, handle, *info);
    return card->Commit();
}

CardResult CARDOpen(int32_t channel, const char* name, CardFileInfo* info)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (name == nullptr || info == nullptr)
        return BadArgument;
    CardFileHandle handle;
    const CardResult result = card->OpenFile(name, handle);
    // No save yet is an ordinary answer for a game that looks for one, so it is logged as a notice
    // and kept apart from real failures.
    if (result == NoFile) {
        kLog.Report(kLogNotice, "No file to open: {}", name);
        return result;
    }
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to open file: {}", name);
        return result;
    }
    FillFileInfo(channel, handle, *info);
    return Ready;
}

CardResult CARDFastOpen(int32_t channel, int32_t fileNo, CardFileInfo* info)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (info == nullptr)
        return BadArgument;
    CardFileHandle handle;
    const CardResult result = card->FastOpenFile(fileNo, handle);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to open file at idx: {}", fileNo);
        return result;
    }
    FillFileInfo(channel, handle, *info);
    return Ready;
}

CardResult CARDClose(CardFileInfo* info)
{
    if (info == nullptr)
        return BadArgument;
    ICard* card = nullptr;
    const CardResult r = PresentCard(info->channel, card);
    if (r != Ready)
        return r;
    // The card works on a temporary handle; the caller's `info` is not cleared by closing.
    CardFileHandle handle = MakeFileHandle(info->fileNo, info->offset);
    const CardResult result = card->CloseFile(handle);
    if (result != Ready)
        kLog.Report(kLogError, "Failed to close file at idx: {}", info->fileNo);
    return result;
}

namespace {

// Checks shared by reads and writes; on Ready `card` and `handle` are set,
// the handle at `offset`.
CardResult PrepareTransfer(const CardFileInfo* info, const void* buffer, int32_t length, int32_t offset,
                           ICard*& card, CardFileHandle& handle)
{
    // A null `info` must be caught before its channel is read. Bad arguments win over an absent
    // card here, so a negative length on an empty channel gives BadArgument. A length of 0 passes,
    // but still needs a buffer.
    if (info == nullptr || !ValidChannel(info->channel) || length < 0 || offset < 0 || buffer == nullptr)
        return BadArgument;
    const CardResult r = PresentCard(info->channel, card);
    if (r != Ready)
        return r;
    handle = MakeFileHandle(info->fileNo, info->offset);
    // Moves from the position held in `info` to the one asked for. `info` itself is not updated by
    // a transfer, so each call states its own offset.
    card->SeekFile(handle, offset, 0);
    return Ready;
}

} // namespace

CardResult CARDRead(CardFileInfo* info, void* buffer, int32_t length, int32_t offset)
{
    ICard* card = nullptr;
    CardFileHandle handle;
    const CardResult r = PrepareTransfer(info, buffer, length, offset, card, handle);
    if (r != Ready)
        return r;
    const CardResult result = card->ReadFile(handle, buffer, length);
    if (result != Ready)
        kLog.Report(kLogError, "Failed to read {} bytes from card", length);
    return result;
}

CardResult CARDWrite(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset)
{
    ICard* card = nullptr;
    CardFileHandle handle;
    const CardResult r = PrepareTransfer(info, buffer, length, offset, card, handle);
    if (r != Ready)
        return r;
    const CardResult result = card->WriteFile(handle, buffer, length);
    // A failed write returns without committing, so Commit runs only for writes the card accepted
    // in full.
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to write {} bytes to card", length);
        return result;
    }
    return card->Commit();
}

CardResult CARDDelete(int32_t channel, const char* name)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (name == nullptr)
        return BadArgument;
    const CardResult result = card->DeleteFile(name);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to delete file: {}", name);
        return result;
    }
    return card->Commit();
}

CardResult CARDFastDelete(int32_t channel, int32_t fileNo)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    const CardResult result = card->FastDeleteFile(fileNo);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to delete file at idx: {}", fileNo);
        return result;
    }
    return card->Commit();
}

CardResult CARDRename(int32_t channel, const char* oldName, const char* newName)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (oldName == nullptr || newName == nullptr)
        return BadArgument;
    const CardResult result = card->RenameFile(oldName, newName);
    return result != Ready ? result : card->Commit();
}

void CopyStatusOut(const CardFileStatus& card, CardFileStatus& caller)
{
    caller = card;
}

void CopyStatusIn(const CardFileStatus& caller, CardFileStatus& card)
{
    card = caller;
}

CardResult CARDGetStatus(int32_t channel, int32_t fileNo, CardFileStatus* status)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (status == nullptr)
        return BadArgument;
    // Read into a local, so the caller's status keeps its old content when the card reports a
    // failure.
    CardFileStatus local;
    const CardResult result = card->GetStatus(fileNo, local);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to get status of file at idx: {}", fileNo);
        return result;
    }
    CopyStatusOut(local, *status);
    return Ready;
}

CardResult CARDSetStatus(int32_t channel, int32_t fileNo, const CardFileStatus* status)
{
    ICard* card = nullptr;
    const CardResult r = PresentCard(channel, card);
    if (r != Ready)
        return r;
    if (status == nullptr)
        return BadArgument;
    CardFileStatus local;
    // The whole structure is copied, so a caller changing one field should start from what
    // CARDGetStatus returned, or the other fields are overwritten too.
    CopyStatusIn(*status, local);
    const CardResult result = card->SetStatus(fileNo, local);
    if (result != Ready) {
        kLog.Report(kLogError, "Failed to set status of file at idx: {}", fileNo);
        return result;
    }
    return card->Commit();
}

// Answers NoCard for a valid channel without looking at the state, even when a card is present.
CardResult CARDNoCardForChannel(int32_t channel)
{
    return ValidChannel(channel) ? NoCard : BadArgument;
}

CardResult CARDNoCard()
{
    return NoCard;
}

// An invalid channel returns without a callback, since there is no channel to report. Otherwise
// the callback gets the result, failures such as NoCard included, before this function returns.
// The delete, format, rename and status forms below follow the same rule.
CardResult CARDCreateAsync(int32_t channel, const char* name, uint32_t size, CardFileInfo* info,
                           CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDCreate(channel, name, size, info);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDDeleteAsync(int32_t channel, const char* name, CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDDelete(channel, name);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDFastDeleteAsync(int32_t channel, int32_t fileNo, CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDFastDelete(channel, fileNo);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDFormatAsync(int32_t channel, CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDFormat(channel);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDRenameAsync(int32_t channel, const char* oldName, const char* newName, CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDRename(channel, oldName, newName);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDSetStatusAsync(int32_t channel, int32_t fileNo, const CardFileStatus* status,
                              CARDCallback callback)
{
    if (!ValidChannel(channel))
        return BadArgument;
    const CardResult result = CARDSetStatus(channel, fileNo, status);
    Notify(callback, channel, result);
    return result;
}

CardResult CARDReadAsync(CardFileInfo* info, void* buffer, int32_t length, int32_t offset,
                         CARDCallback callback)
{
    // The callback's channel comes from `info`, so a null one ends here without a callback. Other
    // bad arguments, such as a negative length, are found by CARDRead and do reach the callback.
    if (info == nullptr || !ValidChannel(info->channel))
        return BadArgument;
    const CardResult result = CARDRead(info, buffer, length, offset);
    Notify(callback, info->channel, result);
    return result;
}

CardResult CARDWriteAsync(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset,
                          CARDCallback callback)
{
    if (info == nullptr || !ValidChannel(info->channel))
        return BadArgument;
    const CardResult result = CARDWrite(info, buffer, length, offset);
    Notify(callback, info->channel, result);
    return result;
}

CardResult CARDGetAttributes(int32_t channel, int32_t, uint8_t*)
{
    return Stub(channel, "CARDGetAttributes");
}

CardResult CARDGetMemSize(int32_t channel, uint16_t*)
{
    return Stub(channel, "CARDGetMemSize");
}

CardResult __CARDGetStatusEx(int32_t channel, int32_t, CardDirEntry*)
{
    return Stub(channel, "__CARDGetStatusEx");
}

CardResult CARDSetAttributes(int32_t channel, int32_t, uint8_t)
{
    return Stub(channel, "CARDSetAttributes");
}

CardResult CARDSetAttributesAsync(int32_t channel, int32_t, uint8_t, CARDCallback)
{
    return Stub(channel, "CARDSetAttributesAsync");
}

CardResult __CARDSetStatusEx(int32_t channel, int32_t, CardDirEntry*)
{
    return Stub(channel, "__CARDSetStatusEx");
}

CardResult CARDGetXferredBytes(int32_t channel)
{
    // Unlike the other stubs, this one reports an absent card; an invalid channel passes on to
    // Stub, which returns BadArgument.
    if (ValidChannel(channel) && !IsCardPresent(channel))
        return NoCard;
    return Stub(channel, "CARDGetXferredBytes");
}

// Gives the card object without asking whether a card is on disk. The state keeps ownership, and
// the result is null before CARDInit.
ICard* CardForChannel(int32_t channel)
{
    return ValidChannel(channel) ? State().cards[channel].get() : nullptr;
}

void CardApiResetForTesting()
{
    State().Reset();
}

} // namespace virezu::card
