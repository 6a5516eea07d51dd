/*
 * Keeps a memory card as a host folder in which each save is one .gci file: a directory entry
 * followed by the save's data. OpenCard reads every header into entries_, and a file number is an
 * index into that list, so deleted entries stay as marked slots instead of being erased. Data
 * transfers go straight to the file, while status changes and the new header name of a rename wait
 * in memory, marked dirty, until Commit writes them. result_ gates nearly everything: unless it is
 * Ready, lookups find nothing and changes are refused. Name lookups see only saves of the current
 * game and maker.
 */
#include "card/card_gci_folder.h"

#include <SDL3/SDL.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>

#include "card/card_backing_file.h"
#include "card/card_file.h"
#include "card/card_format.h"
#include "card/card_log.h"
#include "card/gci_file_name.h"
#include "platform/path_text.h"

namespace virezu::card {

namespace fs = std::filesystem;
using HalvaneLauncher::platform::PathFromUtf8;
using HalvaneLauncher::platform::PathToUtf8;

namespace {

const LogModule kLog("virezu::card");

// No folder ever has this many files; it only stops a runaway search.
constexpr int kMaxNameTries = 100000;

bool HasLength(const char* text, size_t length)
{
    return text != nullptr && std::strlen(text) == length;
}

// A name of exactly kFileNameSize bytes is allowed; it then fills the header field with no NUL
// after it, which is why comparisons elsewhere are bounded by that size.
bool IsNameTooLong(const char* name)
{
    return std::strlen(name) > kFileNameSize;
}

// The fields passed here may fill their whole width without a NUL, so the scan must stop at `max`.
std::string UpToNul(const char* text, size_t max)
{
    return std::string(text, strnlen(text, max));
}

// Looks at the path itself without following links, so even a dangling link counts as taken. False
// together with a set error means the answer is unknown, and callers must test the error first.
bool ExistsOrError(const fs::path& path, std::error_code& error)
{
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing path may set the error code too, but here it is a normal answer, not a failure.
    if (status.type() == fs::file_type::not_found)
        error.clear();
    return !error && fs::exists(status);
}

// `base` + ".gci", else `base` + "-n.gci" with the lowest n that is free.
std::string FreeName(const fs::path& folder, const std::string& base, std::error_code& error)
{
    std::string candidate = base + ".gci";
    // With a.gci and a-1.gci present, the first two passes find their candidates taken and the
    // third returns a-2.gci. The name is only found, not reserved; the caller still has to create
    // the file.
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const bool taken = ExistsOrError(folder / PathFromUtf8(candidate), error);
        if (error)
            return {};
        if (!taken)
            return candidate;
        candidate = fmt::format("{}-{}.gci", base, n);
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

} // namespace

CardGciFolder::CardGciFolder(CardGciFolder&& other) noexcept
    : entries_(std::move(other.entries_)), folder_(other.folder_), result_(other.result_),
      encoding_(other.encoding_)
{
    std::memcpy(gameCode_, other.gameCode_, sizeof gameCode_);
    std::memcpy(makerCode_, other.makerCode_, sizeof makerCode_);
}

CardGciFolder& CardGciFolder::operator=(CardGciFolder&& other) noexcept
{
    if (this != &other) {
        entries_ = std::move(other.entries_);
        folder_ = other.folder_;
        result_ = other.result_;
        encoding_ = other.encoding_;
        std::memcpy(gameCode_, other.gameCode_, sizeof gameCode_);
        std::memcpy(makerCode_, other.makerCode_, sizeof makerCode_);
    }
    return *this;
}

void CardGciFolder::Init(const char* gameCode, const char* makerCode)
{
    SetCurrentGame(gameCode);
    SetCurrentMaker(makerCode);
}

// A null or wrongly sized code is ignored and the previous one stays. The fifth byte copied is the
// NUL that GetCurrentGame measures by.
void CardGciFolder::SetCurrentGame(const char* gameCode)
{
    if (HasLength(gameCode, 4))
        std::memcpy(gameCode_, gameCode, 5);
}

const char* CardGciFolder::GetCurrentGame() const
{
    return std::strlen(gameCode_) == 4 ? gameCode_ : nullptr;
}

void CardGciFolder::SetCurrentMaker(const char* makerCode)
{
    if (HasLength(makerCode, 2))
        std::memcpy(makerCode_, makerCode, 3);
}

const char* CardGciFolder::GetCurrentMaker() const
{
    return std::strlen(makerCode_) == 2 ? makerCode_ : nullptr;
}

// Shares PeekEntry's checks. Casting const away is sound because this method runs on a non-const
// object that owns the entries.
GciEntry* CardGciFolder::FindEntry(int32_t fileNo)
{
    return const_cast<GciEntry*>(PeekEntry(fileNo));
}

// Every access by file number passes through here, so a card that is not Ready, a number out of
// range and a deleted slot all look the same: null. The negative test must come before the cast to
// size_t.
const GciEntry* CardGciFolder::PeekEntry(int32_t fileNo) const
{
    if (result_ != Ready || fileNo < 0 || size_t(fileNo) >= entries_.size() ||
        entries_[size_t(fileNo)].deleted)
        return nullptr;
    return &entries_[size_t(fileNo)];
}

// The open flag belongs to the file, not to the handle: handles with the same file number share
// it, and each carries just its own offset.
GciEntry* CardGciFolder::OpenEntry(const CardFileHandle& handle)
{
    GciEntry* entry = FindEntry(handle.fileNo);
    return entry && entry->open ? entry : nullptr;
}

// Identity is game code, maker code and name together. The codes in the header have no NUL, hence
// memcmp with fixed lengths; strncmp lets a name that fills the field match without one. The
// result is an index into entries_, or -1.
int32_t CardGciFolder::IndexOf(const char* name) const
{
    if (name == nullptr || IsNameTooLong(name))
        return -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const CardDirEntry& h = entries_[i].header;
        if (entries_[i].deleted || std::memcmp(h.gameCode.data(), gameCode_, 4) != 0 ||
            std::memcmp(h.makerCode.data(), makerCode_, 2) != 0)
            continue;
        if (std::strncmp(reinterpret_cast<const char*>(h.fileName.data()), name, kFileNameSize) == 0)
            return int32_t(i);
    }
    return -1;
}

// Builds the host file name from the current codes and the save's name, then takes the first free
// variant in the folder. Two saves whose names reduce to the same base therefore still get
// separate files.
std::string CardGciFolder::MakeFileName(const char* name, std::error_code& error) const
{
    error.clear();
    // Names come from the game: nothing in them may form a path, a reserved character or bad UTF-8.
    const std::string base =
        GciFileNameBase(UpToNul(makerCode_, 2), UpToNul(gameCode_, 4), UpToNul(name, kFileNameSize));
    return FreeName(folder_, base, error);
}

// Works by number alone, so unlike OpenFile it also opens saves of other games. Opening a file
// that is already open succeeds and gives the handle offset 0.
CardResult CardGciFolder::FastOpenFile(int32_t fileNo, CardFileHandle& handle)
{
    if (result_ != Ready)
        return result_;
    GciEntry* entry = FindEntry(fileNo);
    if (!entry)
        return NoFile;
    handle = {fileNo, 0};
    entry->open = true;
    return Ready;
}

CardResult CardGciFolder::OpenFile(const char* name, CardFileHandle& handle)
{
    if (result_ != Ready)
        return result_;
    const int32_t index = IndexOf(name);
    if (index < 0)
        return NoFile;
    return FastOpenFile(index, handle);
}

// All arguments and limits are checked before anything touches the disk, and the file is written
// before the entry is added, so a failure leaves the list as it was. On success the handle stands
// at offset 0.
CardResult CardGciFolder::CreateFile(const char* name, uint64_t size, CardFileHandle& handle)
{
    if (result_ != Ready)
        return result_;
    if (name == nullptr)
        return BadArgument;
    if (IsNameTooLong(name))
        return NameTooLong;
    // Saves are whole blocks: with 8192-byte blocks, 8192 and 16384 pass, while 0 and 8000 are
    // refused.
    if (size == 0 || size % kBlockSize != 0)
        return BadArgument;
    if (IndexOf(name) >= 0)
        return Exists;
    int32_t freeBytes = 0;
    int32_t freeEntries = 0;
    GetFreeBlocks(freeBytes, freeEntries);
    if (freeEntries < 1)
        return NoEntry;
    // GetFreeBlocks never hands out negative freeBytes, so the cast cannot turn an overfull folder
    // into a huge allowance. Passing this test also bounds the buffer allocated below.
    if (size > uint64_t(freeBytes))
        return InsufficientSpace;

    std::error_code error;
    const std::string fileName = MakeFileName(name, error);
    if (error)
        return IoError;

    CardDirEntry header;
    header.SetFileName(name);
    std::memcpy(header.gameCode.data(), gameCode_, 4);
    std::memcpy(header.makerCode.data(), makerCode_, 2);
    header.modTime = uint32_t(CardTimeNow());
    header.blockCount = uint16_t(size / kBlockSize);
    // Each new file gets the same first block, because a folder has no block map and nothing here
    // follows a chain.
    header.firstBlock = kFirstDataBlock;
    header.permissions = 0x04;
    header.imageOffset = kNoOffset;
    header.commentOffset = kNoOffset;
    header.iconSpeeds = 1;

    // The new file is complete from the start: header first, then `size` zero bytes. One 8192-byte
    // block thus makes a file of 8256 bytes.
    std::vector<uint8_t> bytes(kDirEntrySize + size, 0);
    header.ToBytes(bytes.data());
    if (!FileWriteAtomically(folder_ / PathFromUtf8(fileName), bytes))
        return IoError;

    // The stored file size includes the header; DataRangeFits and SeekFile take it off again.
    GciEntry entry{header, size + kDirEntrySize, fileName, true, false, false};
    // A deleted slot is reused before the list grows. Live files keep their numbers, but the
    // number of a deleted file can later mean a new one.
    auto reuse = std::find_if(entries_.begin(), entries_.end(), [](const GciEntry& e) { return e.deleted; });
    size_t index = entries_.size();
    if (reuse != entries_.end()) {
        index = size_t(reuse - entries_.begin());
        *reuse = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
    handle = {int32_t(index), 0};
    return Ready;
}

CardResult CardGciFolder::CloseFile(CardFileHandle& handle)
{
    GciEntry* entry = OpenEntry(handle);
    if (!entry)
        return NoFile;
    entry->open = false;
    return Ready;
}

// Moves the save into the deleted folder instead of erasing it. The entry is marked only after the
// rename succeeded, so on failure the save stays live under its number.
CardResult CardGciFolder::FastDeleteFile(int32_t fileNo)
{
    if (result_ != Ready)
        return result_;
    GciEntry* entry = FindEntry(fileNo);
    if (!entry)
        return NoFile;
    const fs::path deletedFolder = folder_ / kGciDeletedFolder;
    if (!FileCreateDirectories(deletedFolder))
        return IoError;
    // An earlier save of the same name stays: the newcomer gets the next free name.
    const fs::path source = folder_ / PathFromUtf8(entry->fileName);
    // FreeName adds the extension itself, so it must get the bare stem. Deleting save.gci when the
    // deleted folder already holds one stores it as save-1.gci.
    const std::string stem = PathToUtf8(PathFromUtf8(entry->fileName).stem());
    std::error_code error;
    const std::string target = FreeName(deletedFolder, stem, error);
    if (error)
        return IoError;
    if (!SDL_RenamePath(PathToUtf8(source).c_str(), PathToUtf8(deletedFolder / PathFromUtf8(target)).c_str()))
        return IoError;
    entry->open = false;
    entry->deleted = true;
    entry->dirty = false;
    return Ready;
}

CardResult CardGciFolder::DeleteFile(const char* name)
{
    if (result_ != Ready)
        return result_;
    const int32_t index = IndexOf(name);
    if (index < 0)
        return NoFile;
    return FastDeleteFile(index);
}

CardResult CardGciFolder::DeleteOpenFile(CardFileHandle& handle)
{
    return FastDeleteFile(handle.fileNo);
}

// The host file is renamed at once, but the name inside its header changes on disk only at Commit.
// Open handles keep working, since each transfer looks up the entry's current file name.
CardResult CardGciFolder::RenameFile(const char* oldName, const char* newName)
{
    if (result_ != Ready)
        return result_;
    if (oldName == nullptr || newName == nullptr)
        return BadArgument;
    if (IsNameTooLong(newName))
        return NameTooLong;
    const int32_t index = IndexOf(oldName);
    if (index < 0)
        return NoFile;
    // Renaming a save to its own name ends here too, as the lookup finds the save itself.
    if (IndexOf(newName) >= 0)
        return Exists;
    GciEntry& entry = entries_[size_t(index)];
    std::error_code error;
    const std::string fileName = MakeFileName(newName, error);
    // The header keeps its name unless the file's name follows it.
    if (error)
        return IoError;
    if (!SDL_RenamePath(PathToUtf8(folder_ / PathFromUtf8(entry.fileName)).c_str(),
                        PathToUtf8(folder_ / PathFromUtf8(fileName)).c_str()))
        return IoError;
    entry.fileName = fileName;
    entry.header.SetFileName(newName);
    entry.dirty = true;
    return Ready;
}

namespace {

// The byte range [offset + 64, offset + 64 + length) of a file of `fileSize`
// bytes when it lies in the file's data and a 32-bit file offset reaches it.
bool DataRangeFits(uint64_t fileSize, int32_t offset, int64_t length)
{
    // A file shorter than its header has no data, and the subtraction below would wrap around.
    if (offset < 0 || length < 0 || fileSize < kDirEntrySize)
        return false;
    const uint64_t data = fileSize - kDirEntrySize;
    // Comparing with what is left after the offset avoids an overflowing sum. For a file of 8256
    // bytes the data is 8192: offset 8000 with length 192 fits, length 193 does not.
    if (uint64_t(offset) > data || uint64_t(length) > data - uint64_t(offset))
        return false;
    return int64_t(offset) + int64_t(kDirEntrySize) <= INT32_MAX;
}

} // namespace

// Writes straight into the file without waiting for Commit, and can never make it longer. The
// handle's offset is not advanced, so the caller must seek between transfers. A handle whose file
// is not open gives NoCard.
CardResult CardGciFolder::WriteFile(CardFileHandle& handle, const void* src, int64_t length)
{
    GciEntry* entry = OpenEntry(handle);
    if (!entry)
        return NoCard;
    if (!DataRangeFits(entry->fileSize, handle.offset, length))
        return Limit;
    if (src == nullptr && length > 0)
        return BadArgument;
    CardBackingFile backing(folder_ / PathFromUtf8(entry->fileName), false);
    if (!backing.IsOpen())
        return NoFile;
    return backing.WriteAt(src, size_t(length), handle.offset + int32_t(kDirEntrySize)) ? Ready : IoError;
}

// Mirrors WriteFile: same range check, same shift past the header, and the offset stays where it
// was.
CardResult CardGciFolder::ReadFile(CardFileHandle& handle, void* dst, int64_t length)
{
    GciEntry* entry = OpenEntry(handle);
    if (!entry)
        return NoCard;
    if (!DataRangeFits(entry->fileSize, handle.offset, length))
        return Limit;
    if (dst == nullptr && length > 0)
        return BadArgument;
    CardBackingFile backing(folder_ / PathFromUtf8(entry->fileName), false);
    if (!backing.IsOpen())
        return NoFile;
    return backing.ReadAt(dst, size_t(length), handle.offset + int32_t(kDirEntrySize)) ? Ready : IoError;
}

void CardGciFolder::SeekFile(CardFileHandle& handle, int32_t offset, int origin)
{
    const GciEntry* entry = OpenEntry(handle);
    if (!entry)
        return;
    // Wrapping 32-bit arithmetic: an offset out of range is refused by the next transfer.
    switch (origin) {
    case 0:
        handle.offset = offset;
        break;
    case 1:
        handle.offset = int32_t(uint32_t(handle.offset) + uint32_t(offset));
        break;
    case 2:
        // From the end, the offset counts backwards: in a file of 8256 bytes, 0 leads to data
        // offset 8192 and 100 to 8092.
        handle.offset = int32_t(uint32_t(entry->fileSize) - uint32_t(offset) - uint32_t(kDirEntrySize));
        break;
    default:
        break;
    }
}

CardResult CardGciFolder::GetStatus(int32_t fileNo, CardFileStatus& status)
{
    const GciEntry* entry = PeekEntry(fileNo);
    if (!entry)
        return NoFile;
    status = StatusOfEntry(entry->header);
    return Ready;
}

CardResult CardGciFolder::GetOpenFileStatus(const CardFileHandle& handle, CardFileStatus& status)
{
    return GetStatus(handle.fileNo, status);
}

// Takes over just these five fields; anything else in `status` is ignored. The change is visible
// to GetStatus at once and reaches the file at Commit.
CardResult CardGciFolder::SetStatus(int32_t fileNo, const CardFileStatus& status)
{
    GciEntry* entry = FindEntry(fileNo);
    if (!entry)
        return NoFile;
    entry->header.bannerFormat = status.bannerFormat;
    entry->header.imageOffset = status.imageOffset;
    entry->header.iconFormats = status.iconFormats;
    entry->header.iconSpeeds = status.iconSpeeds;
    entry->header.commentOffset = status.commentOffset;
    entry->dirty = true;
    return Ready;
}

CardResult CardGciFolder::SetOpenFileStatus(const CardFileHandle& handle, const CardFileStatus& status)
{
    return SetStatus(handle.fileNo, status);
}

// A 64-bit FNV-1a hash of the path's text, so the serial is stable while the folder is named the
// same way and changes when it moves. Both slash styles give the same value.
uint64_t GciFolderSerial(const fs::path& folder)
{
    std::string text = PathToUtf8(folder);
    std::replace(text.begin(), text.end(), '\\', '/');
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    // Zero is mapped to 1, so a folder's serial is never 0.
    return h == 0 ? 1 : h;
}

void CardGciFolder::GetSerial(uint64_t& serial)
{
    serial = GciFolderSerial(folder_);
}

void CardGciFolder::GetChecksum(uint16_t& checksumA, uint16_t& checksumB)
{
    checksumA = 0;
    checksumB = 0;
}

// Usage is counted from the headers' block counts, not from file sizes. When the headers claim one
// 8192-byte block more than the capacity, freeBytes is 0 but the return value is -8192, so a
// caller can tell overfull from exactly full.
int32_t CardGciFolder::GetFreeBlocks(int32_t& freeBytes, int32_t& freeEntries)
{
    // Block counts come from the files' headers: sum them wide.
    int64_t free = kGciFolderCapacity;
    int32_t live = 0;
    for (const GciEntry& e : entries_) {
        if (e.deleted)
            continue;
        free -= int64_t(e.header.blockCount) * int64_t(kBlockSize);
        ++live;
    }
    freeBytes = free > 0 ? int32_t(free) : 0;
    freeEntries = kGciFolderMaxFiles - live;
    return int32_t(std::max<int64_t>(free, INT32_MIN));
}

uint16_t CardGciFolder::GetEncoding(uint16_t& encoding)
{
    encoding = encoding_;
    return encoding;
}

// The two int arguments are ignored. OpenCard must have set the folder first, but need not have
// succeeded: after it found no folder there, this creates one and makes the card Ready.
CardResult CardGciFolder::Format(int, int, uint16_t encoding)
{
    encoding_ = encoding;
    if (folder_.empty() || !FileCreateDirectories(folder_))
        return IoError;
    result_ = Ready;
    return Ready;
}

// Writes only the header bytes at the start of each dirty file. It stops at the first failure;
// dirty entries after that one keep their flag for the next call.
CardResult CardGciFolder::Commit()
{
    if (result_ != Ready)
        return result_;
    for (GciEntry& e : entries_) {
        if (e.deleted || !e.dirty)
            continue;
        CardBackingFile backing(folder_ / PathFromUtf8(e.fileName), false);
        const std::array<uint8_t, kDirEntrySize> bytes = e.header.ToBytes();
        if (backing.IsOpen() && backing.WriteAt(bytes.data(), bytes.size(), 0)) {
            e.dirty = false;
            continue;
        }
        // Memory follows the file again, so the card still tells the truth.
        std::array<uint8_t, kDirEntrySize> onDisk{};
        // The unsaved change is dropped in favour of what the file holds, and the card stays
        // usable although this call returns IoError. If the header cannot be read back either, the
        // whole card leaves Ready.
        if (backing.IsOpen() && backing.ReadAt(onDisk.data(), onDisk.size(), 0)) {
            e.header = CardDirEntry::FromBytes(onDisk.data());
            e.dirty = false;
        } else {
            result_ = IoError;
        }
        return IoError;
    }
    return Ready;
}

// Drops whatever was loaded and returns false, so OpenCard can fail in a single statement.
bool CardGciFolder::OpenFailed(CardResult result)
{
    entries_.clear();
    result_ = result;
    return false;
}

// Leaves NoCard when the path is missing, is not a directory or cannot be inspected, IoError when
// reading it fails, and Broken when its saves contradict the card's rules. The path is kept in
// each case, for Format. A link to a directory is not accepted.
bool CardGciFolder::OpenCard(const fs::path& path)
{
    entries_.clear();
    result_ = NoCard;
    folder_ = path;

    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before the error, which may be set for a missing path as well; an absent folder is
    // ordinary and is not logged.
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error) {
        kLog.Report(kLogWarning, "Failed to inspect GCI folder '{}': {}", PathToUtf8(path), error.message());
        return false;
    }
    if (!fs::is_directory(status))
        return false;

    result_ = IoError;
    fs::directory_iterator it(path, error);
    if (error) {
        kLog.Report(kLogWarning, "Failed to enumerate GCI folder '{}': {}", PathToUtf8(path),
                    error.message());
        return OpenFailed(IoError);
    }
    std::vector<fs::path> items;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        items.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply ends; only
    // this check tells that from a complete listing.
    if (error) {
        kLog.Report(kLogWarning, "Failed to continue enumerating GCI folder '{}': {}", PathToUtf8(path),
                    error.message());
        return OpenFailed(IoError);
    }
    // File numbers follow the names, not whatever order the file system lists.
    std::sort(items.begin(), items.end());

    std::vector<GciEntry> collected;
    // One unreadable save fails the whole card instead of vanishing from it. The extension must
    // match exactly, so A.GCI is passed over.
    for (const fs::path& item : items) {
        const fs::file_status itemStatus = fs::symlink_status(item, error);
        if (error) {
            kLog.Report(kLogWarning, "Failed to inspect GCI folder entry '{}': {}", PathToUtf8(item),
                        error.message());
            return OpenFailed(IoError);
        }
        // Links are skipped: a save must not lead out of its folder.
        if (!fs::is_regular_file(itemStatus) || item.extension() != ".gci")
            continue;
        CardBackingFile backing(item, false);
        if (!backing.IsOpen()) {
            kLog.Report(kLogWarning, "Failed to open GCI file '{}'", PathToUtf8(item));
            return OpenFailed(IoError);
        }
        std::array<uint8_t, kDirEntrySize> bytes{};
        if (!backing.ReadAt(bytes.data(), bytes.size(), 0)) {
            kLog.Report(kLogWarning, "Failed to read GCI file '{}'", PathToUtf8(item));
            return OpenFailed(IoError);
        }
        const CardDirEntry header = CardDirEntry::FromBytes(bytes.data());
        // IndexOf returns the first match, so the second of two saves with one identity could
        // never be reached by name. The folder is refused instead.
        for (const GciEntry& other : collected) {
            if (other.header.gameCode == header.gameCode && other.header.makerCode == header.makerCode &&
                std::strncmp(reinterpret_cast<const char*>(other.header.fileName.data()),
                             reinterpret_cast<const char*>(header.fileName.data()), kFileNameSize) == 0) {
                kLog.Report(kLogWarning, "Duplicate CARD identity in GCI folder: '{}' and '{}'",
                            other.fileName, PathToUtf8(item));
                return OpenFailed(Broken);
            }
        }
        // Tested before adding, so exactly kGciFolderMaxFiles saves are accepted, and the free
        // entry count cannot start below zero.
        if (collected.size() >= size_t(kGciFolderMaxFiles))
            return OpenFailed(Broken);
        collected.push_back({header, backing.Size(), PathToUtf8(item.filename()), false, false, false});
    }
    // The list is taken over only after every file has passed, so no partly loaded card is ever
    // Ready.
    entries_ = std::move(collected);
    result_ = Ready;
    return true;
}

// Header changes still marked dirty are dropped here; Commit has to come first to keep them.
void CardGciFolder::CloseCard()
{
    entries_.clear();
    folder_.clear();
    result_ = NoCard;
}

const fs::path& CardGciFolder::GetPath() const
{
    static const fs::path empty;
    return empty;
}

// Needs no open card. Every folder gets the same figures whatever it holds, and a link to a folder
// counts as no card, as in OpenCard.
CardProbeResult CardGciFolder::Probe(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error && fs::is_directory(status))
        return {Ready, 128, 8192};
    return {NoCard, 0, 0};
}

} // namespace virezu::card
