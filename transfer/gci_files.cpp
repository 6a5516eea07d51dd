/*
 * Reads GCI files and the folders that hold them, as outside input. A scan lists the names ending
 * in .gci, takes the first 64 bytes and the size of each one that is not a link from a single
 * open, and has JudgeGci turn them into a GciFolderEntry; the choosing and listing functions then
 * work on those entries and reopen nothing. ParseGciHeader serves whole files and bare headers
 * alike, marking the second with its "truncated" error. Whole files are read by the ReadFileBytes
 * overloads, which share their error texts and a test hook kept in a module-level variable.
 */
#include "transfer/gci_files.h"

#include "card/big_endian.h"
#include "card/gci_file_name.h"
#include "platform/file_sync.h"
#include "platform/folder_handle.h"
#include "platform/path_text.h"
#include "platform/regular_file.h"
#include "transfer/game_id.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

// Empty unless a test sets it. Both ReadFileBytes overloads call it; the header scans do not.
std::function<void(const fs::path&)> g_beforeRead;

bool HasGciExtension(const fs::path& path)
{
    std::string ext = PathToUtf8Text(path.extension());
    for (char& c : ext) {
        // Lowers ASCII letters only, so ".GCI" matches whatever the locale.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return ext == ".gci";
}

} // namespace

std::string PathToUtf8Text(const fs::path& path)
{
    return platform::PathToUtf8(path);
}

fs::path Utf8TextToPath(const std::string& text)
{
    return platform::PathFromUtf8(text);
}

std::string FixedFieldToString(const uint8_t* bytes, size_t width)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, width));
    // A field that fills its width has no NUL, and memchr then gives null: the whole width is the
    // text.
    return std::string(reinterpret_cast<const char*>(bytes), end ? size_t(end - bytes) : width);
}

bool ParseGciHeader(const uint8_t* bytes, size_t size, GciInfo& info, std::string& error)
{
    if (!bytes || size < kGciHeaderSize) {
        error = "not a .gci file (too short)";
        return false;
    }
    info.gameCode = FixedFieldToString(bytes, 4);
    info.maker = FixedFieldToString(bytes + 4, 2);
    info.fileName = FixedFieldToString(bytes + 8, 32);
    info.blocks = virezu::card::ReadBe16(bytes + 0x38);
    if (info.gameCode.size() != 4 || info.maker.size() != 2 || info.fileName.empty()) {
        error = "not a .gci file (bad header)";
        return false;
    }
    if (info.blocks == 0 || info.blocks > kMaxGciBlocks) {
        error = "not a .gci file (bad block count)";
        return false;
    }
    // This check must stay after the header checks and before the size check: JudgeGci passes 64
    // bytes alone and takes "truncated" to mean that everything before it passed.
    if (size == kGciHeaderSize) {
        error = "truncated";
        return false;
    }
    // The sum is done in 64 bits. A header with 3 blocks needs 3 * 8192 + 64 = 24640 bytes; one
    // byte more or less is refused.
    if (size != uint64_t(info.blocks) * kGciBlockSize + kGciHeaderSize) {
        error = "not a .gci file (size does not match its header)";
        return false;
    }
    return true;
}

std::string GciFileName(const GciInfo& info)
{
    return virezu::card::GciFileNameBase(info.maker, info.gameCode, info.fileName) + ".gci";
}

namespace {

// One look at a file named like a GCI file: one open of the name, never
// through a link and never waiting on a FIFO, its header and size read from
// that handle.
// What one open of the entry showed: its header and size, or why not.
GciFolderEntry JudgeGci(const fs::path& path, bool opened, const std::vector<uint8_t>& head, uint64_t size,
                        const platform::RegularFileFailure& failure)
{
    GciFolderEntry entry;
    entry.path = path;
    entry.file = opened;
    if (!entry.file) {
        // The link and folder cases are told apart by the text of the reason, so these words must
        // match the ones the platform code gives.
        entry.link = failure.reason == "a link"; // made a link since the look above
        entry.other = failure.kind == platform::RegularFileFailure::Kind::NotRegular && !entry.link &&
                      failure.reason != "a folder";
        entry.error = failure.reason;
        return entry;
    }
    entry.header = head.size() == kGciHeaderSize;
    // A header that passes every check but the size ends with "truncated".
    if (ParseGciHeader(head.data(), head.size(), entry.info, entry.error) || entry.error != "truncated")
        return entry;
    // The size check that ParseGciHeader could not make on a bare header, done here with the size
    // of the opened file.
    if (size != uint64_t(entry.info.blocks) * kGciBlockSize + kGciHeaderSize) {
        entry.error = "not a .gci file (size does not match its header)";
        return entry;
    }
    // Drops the "truncated" marker, so a sound entry carries no error.
    entry.error.clear();
    entry.sound = true;
    return entry;
}

GciFolderEntry LookAtGci(const fs::path& path)
{
    if (platform::IsLinkOrJunction(path)) {
        GciFolderEntry entry;
        entry.path = path;
        entry.link = true;
        return entry;
    }
    std::vector<uint8_t> head;
    uint64_t size = 0;
    platform::RegularFileFailure failure;
    const bool opened = platform::ReadRegularFileHead(path, kGciHeaderSize, head, size, failure);
    return JudgeGci(path, opened, head, size, failure);
}

} // namespace

bool ReadGciInfoFromFile(const fs::path& file, GciInfo& info)
{
    GciFolderEntry entry = LookAtGci(file);
    // An unsound file with a full header still fills info; with fewer than 64 bytes info stays as
    // the caller had it.
    if (entry.header)
        info = std::move(entry.info);
    return entry.sound;
}

std::vector<GciFolderEntry> ScanGciFolder(const fs::path& folder, std::error_code* listError)
{
    std::vector<GciFolderEntry> entries;
    std::error_code ec;
    // The error_code forms keep a failing folder from throwing. A failure midway ends the loop,
    // and the entries seen so far are still sorted and returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (HasGciExtension(it->path()))
            entries.push_back(LookAtGci(it->path()));
    }
    if (listError)
        *listError = ec;
    std::sort(entries.begin(), entries.end(),
              [](const GciFolderEntry& a, const GciFolderEntry& b) { return a.path < b.path; });
    return entries;
}

std::vector<GciFolderEntry> ScanGciFolder(const platform::FolderHandle& folder, std::string* listError)
{
    std::vector<GciFolderEntry> entries;
    std::vector<platform::FolderHandle::Entry> listed;
    std::string error;
    // A failed listing does not return early: whatever List put in the vector is still looked at.
    // Unlike the overload above, listError is written only on failure.
    if (!folder.List(listed, error) && listError)
        *listError = error;
    for (const platform::FolderHandle::Entry& item : listed) {
        const fs::path path = folder.Path() / item.name;
        if (!HasGciExtension(path))
            continue;
        if (item.kind == platform::FolderHandle::Entry::Kind::Link) {
            GciFolderEntry entry;
            entry.path = path;
            entry.link = true;
            entries.push_back(std::move(entry));
            continue;
        }
        std::vector<uint8_t> head;
        uint64_t size = 0;
        int64_t modified = 0;
        platform::RegularFileFailure failure;
        const bool opened = folder.Read(item.name, kGciHeaderSize, true, head, size, modified, failure);
        entries.push_back(JudgeGci(path, opened, head, size, failure));
    }
    std::sort(entries.begin(), entries.end(),
              [](const GciFolderEntry& a, const GciFolderEntry& b) { return a.path < b.path; });
    return entries;
}

std::string ChooseGameCode(const std::vector<GciFolderEntry>& entries)
{
    // The current id comes first, so with GM8P set a folder holding both GM8E and GM8P saves gives
    // GM8P. The current id may appear twice in this list, which only repeats a search that found
    // nothing.
    for (const char* code : {GameId(), "GM8E", "GM8P", "R3ME", "R3MP"}) {
        for (const GciFolderEntry& entry : entries) {
            if (entry.sound && entry.info.gameCode == code && entry.info.maker == kGameMakerCode)
                return code;
        }
    }
    return {};
}

namespace {

std::vector<fs::path> SavesOfGame(const std::vector<GciFolderEntry>& entries, const std::string& gameCode)
{
    std::vector<fs::path> found;
    for (const GciFolderEntry& entry : entries) {
        if (entry.sound && entry.info.gameCode == gameCode && entry.info.maker == kGameMakerCode)
            found.push_back(entry.path);
    }
    return found;
}

} // namespace

std::vector<fs::path> ListGciOfGame(const fs::path& folder, const std::string& gameCode)
{
    return SavesOfGame(ScanGciFolder(folder), gameCode);
}

std::vector<fs::path> ListOwnGameGci(const fs::path& folder)
{
    return ListGciOfGame(folder, GameId());
}

bool IsOwnGameSave(const GciInfo& info)
{
    return info.gameCode == GameId() && info.maker == kGameMakerCode;
}

std::vector<fs::path> FindGciInFolder(const fs::path& folder)
{
    // One scan feeds both the choice of code and the list, so the two cannot disagree if the
    // folder changes meanwhile.
    const std::vector<GciFolderEntry> entries = ScanGciFolder(folder);
    const std::string code = ChooseGameCode(entries);
    return code.empty() ? std::vector<fs::path>{} : SavesOfGame(entries, code);
}

std::vector<fs::path> GciLinksInFolder(const fs::path& folder)
{
    std::vector<fs::path> links;
    for (const GciFolderEntry& entry : ScanGciFolder(folder)) {
        if (entry.link)
            links.push_back(entry.path);
    }
    return links;
}

std::vector<uint8_t> ReadStreamBytes(std::istream& in, uint64_t maxBytes)
{
    std::vector<uint8_t> bytes;
    if (!in)
        return bytes;
    // The size is found by seeking to the end, so a seekable stream is read from its beginning,
    // wherever it stood before.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (in && end > 0) {
        const uint64_t size = std::min<uint64_t>(uint64_t(end), maxBytes + 1);
        bytes.resize(size_t(size));
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        // A read that came up short leaves zero bytes at the end of the buffer; gcount cuts them
        // off.
        bytes.resize(size_t(in.gcount()));
        return bytes;
    }
    // Reached when the stream cannot seek or is empty. The failed seek left an error flag, which
    // is cleared before the bytes are taken one by one from the stream buffer.
    in.clear();
    std::streambuf* buf = in.rdbuf();
    // The bound is tested before each push, so the loop can stop with maxBytes + 1 bytes but no
    // more.
    for (int c = buf->sgetc(); c != std::char_traits<char>::eof() && bytes.size() <= maxBytes;
         c = buf->snextc())
        bytes.push_back(uint8_t(c));
    return bytes;
}

namespace {

// Turns a platform failure into the message for the player. The size goes to tooLarge for the
// TooLarge kind alone, so the callers set it to 0 beforehand.
std::string ReadFailureText(const std::string& name, const platform::RegularFileFailure& failure,
                            uint64_t* tooLarge)
{
    using Kind = platform::RegularFileFailure::Kind;
    switch (failure.kind) {
    case Kind::Missing:
        return "cannot open " + name;
    case Kind::NotRegular:
        return "cannot open " + name + ": it is " + failure.reason;
    case Kind::TooLarge:
        if (tooLarge)
            *tooLarge = failure.size;
        return "cannot read " + name + ": it is larger than any memory card image (" +
               std::to_string(failure.size) + " bytes)";
    case Kind::Unreadable:
        break;
    }
    return "cannot read " + name + ": " + failure.reason;
}

} // namespace

bool ReadFileBytes(const fs::path& file, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxBytes,
                   uint64_t* tooLarge)
{
    if (tooLarge)
        *tooLarge = 0;
    if (g_beforeRead)
        g_beforeRead(file);
    platform::RegularFileFailure failure;
    // Outside input: one open that follows no link and waits on no FIFO; its
    // size decides before a byte of it is read, and the bytes come from the
    // handle that was checked.
    if (platform::ReadRegularFile(file, maxBytes, bytes, failure))
        return true;
    error = ReadFailureText(PathToUtf8Text(file), failure, tooLarge);
    return false;
}

bool ReadFileBytes(const platform::FolderHandle& folder, const fs::path& name, std::vector<uint8_t>& bytes,
                   std::string& error, uint64_t maxBytes, uint64_t* tooLarge, int64_t* modified)
{
    if (tooLarge)
        *tooLarge = 0;
    // Only the last component of name counts, so a full path from ScanGciFolder serves as well as
    // a bare name, and the file is looked up in the open folder either way.
    const fs::path file = folder.Path() / name.filename();
    if (g_beforeRead)
        g_beforeRead(file);
    platform::RegularFileFailure failure;
    uint64_t size = 0;
    int64_t time = 0;
    if (folder.Read(name.filename(), maxBytes, false, bytes, size, time, failure)) {
        // Written on success only; after a failure the caller's value is unchanged.
        if (modified)
            *modified = time;
        return true;
    }
    error = ReadFailureText(PathToUtf8Text(file), failure, tooLarge);
    return false;
}

void SetBeforeReadHookForTest(std::function<void(const fs::path&)> hook)
{
    g_beforeRead = std::move(hook);
}

} // namespace HalvaneLauncher
