#pragma once
// The transfer's view of GCI files (a 64-byte directory entry, then the
// file's 8192-byte blocks) and of GCI-folder cards (one .gci file per save).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <system_error>
#include <vector>

namespace HalvaneLauncher {
namespace platform {
class FolderHandle;
}

inline constexpr size_t kGciHeaderSize = 64;
inline constexpr size_t kGciBlockSize = 8192;
inline constexpr uint16_t kMaxGciBlocks = 2043;
// The largest source an import reads: a full 128-Mbit raw card image. Every
// GCI file (64 + 2043 * 8192 bytes) is smaller.
inline constexpr uint64_t kMaxImportBytes = 0x1000000;

struct GciInfo
{
    std::string gameCode; // at most 4 bytes
    std::string maker;    // at most 2 bytes
    std::string fileName; // at most 32 bytes
    uint16_t blocks = 0;
};

std::string PathToUtf8Text(const std::filesystem::path& path);
std::filesystem::path Utf8TextToPath(const std::string& text);

// The bytes up to the first NUL or up to `width`, whichever comes first.
std::string FixedFieldToString(const uint8_t* bytes, size_t width);

// True when the bytes are a well-formed GCI file. `info` is filled from the
// header whenever there are 64 bytes, also when a later check fails.
bool ParseGciHeader(const uint8_t* bytes, size_t size, GciInfo& info, std::string& error);

// "01-GM8E-MetroidPrime A.gci": maker, game code and file name joined by "-",
// with bytes a file name cannot hold (and invalid UTF-8) replaced by '_'.
std::string GciFileName(const GciInfo& info);

// Reads only the header; true when it is sound and the size on disk matches it.
// The file is opened once, never through a link and never waiting on a FIFO.
bool ReadGciInfoFromFile(const std::filesystem::path& file, GciInfo& info);

// One entry of a folder whose name ends in ".gci" (any letter case), as one
// look at its header saw it.
struct GciFolderEntry
{
    std::filesystem::path path;
    bool link = false;   // a link or junction: never opened
    bool file = false;   // a regular file: its header was read
    bool other = false;  // a FIFO, a device, a socket: never read (`error` says which)
    bool header = false; // it held 64 bytes: `info` holds them
    bool sound = false;  // a sound header, and the size on disk matches it
    GciInfo info;
    std::string error; // why it is not sound
};

// The folder's entries named like GCI files, sorted by path, each opened once
// (not recursive). A missing or unreadable folder gives none; `listError`,
// when given, receives why the listing stopped early.
std::vector<GciFolderEntry> ScanGciFolder(const std::filesystem::path& folder,
                                          std::error_code* listError = nullptr);

// The same for a folder held open: listed and read only through that opening.
std::vector<GciFolderEntry> ScanGciFolder(const platform::FolderHandle& folder, std::string* listError);

// The first of the current id, "GM8E", "GM8P", "R3ME", "R3MP" that a sound
// file with maker "01" carries, or empty.
std::string ChooseGameCode(const std::vector<GciFolderEntry>& entries);

// The valid GCI files of that game code with maker "01" in the folder (not
// recursive, links left out), sorted by path. A missing or unreadable folder
// gives none.
std::vector<std::filesystem::path> ListGciOfGame(const std::filesystem::path& folder,
                                                 const std::string& gameCode);
std::vector<std::filesystem::path> ListOwnGameGci(const std::filesystem::path& folder);

// The header's game code is the current id and its maker code "01".
bool IsOwnGameSave(const GciInfo& info);

// The first non-empty listing of: the current id, "GM8E", "GM8P", "R3ME", "R3MP".
// A folder to import from is someone else's: its links are never followed, so
// only real files are listed here.
std::vector<std::filesystem::path> FindGciInFolder(const std::filesystem::path& folder);

// The entries of the folder named like GCI files that are links (or junctions),
// sorted by path: what FindGciInFolder leaves out, for the report.
std::vector<std::filesystem::path> GciLinksInFolder(const std::filesystem::path& folder);

// True when the whole file was read. The name is opened once, never through a
// link and never waiting on a FIFO; what is open must be a regular file, and
// one larger than maxBytes is refused before any of it is read. Errors:
// "cannot open " + path (nothing there), "cannot open " + path + ": it is a
// folder" (a FIFO, a link...), "cannot read " + path + ": " + why. `tooLarge`, when given, receives the
// size of a file refused for its size (else 0).
bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes, std::string& error,
                   uint64_t maxBytes = kMaxImportBytes, uint64_t* tooLarge = nullptr);

// The same for an entry of a folder held open, read through that opening;
// `modified`, when given, receives its last write time (only for comparing).
bool ReadFileBytes(const platform::FolderHandle& folder, const std::filesystem::path& name,
                   std::vector<uint8_t>& bytes, std::string& error, uint64_t maxBytes = kMaxImportBytes,
                   uint64_t* tooLarge = nullptr, int64_t* modified = nullptr);

// The rest of the stream (at most maxBytes + 1 bytes, so a caller can tell an
// oversized stream); a stream already failed gives nothing.
std::vector<uint8_t> ReadStreamBytes(std::istream& in, uint64_t maxBytes = kMaxImportBytes);

// Test seam: called with each file's path just before ReadFileBytes opens it,
// so a test can swap the file as someone else could after it was listed.
// Reset with {}.
void SetBeforeReadHookForTest(std::function<void(const std::filesystem::path&)> hook);

} // namespace HalvaneLauncher
