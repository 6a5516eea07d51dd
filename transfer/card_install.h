#pragma once
// Puts save files into a GCI-folder card without losing what was there: every
// replaced file goes to "_replaced" under a dated name, every new file is
// staged as "<name>.tmp", flushed, then moved over its name; a failure undoes
// the whole install.
#include "card/card_format.h"
#include "transfer/gci_files.h"
#include "transfer/import_result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr const char* kReplacedFolderName = "_replaced";

// The most one folder import reads and installs: every data block of the
// largest card plus a directory entry for each file its directory can hold.
// No set of saves that fits on a real card is larger.
inline constexpr uint64_t kMaxFolderImportBytes =
    uint64_t(kMaxGciBlocks) * kGciBlockSize + virezu::card::kDirEntryCount * kGciHeaderSize;

// The files one install moved aside, undone last first.
struct MoveJournal
{
    struct Entry
    {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    std::vector<Entry> entries;
    // Moves whose undo failed: the file is still at `to`. Reported to the player.
    std::vector<Entry> stranded;

    // Moves every entry back, last first; a failure is recorded in `stranded`
    // and the undo goes on. The entries stay in the list.
    void UndoAll();
};

std::filesystem::path StagedPath(const std::filesystem::path& path);
// The staged file is always created new: a leftover file or a link at its name
// is removed first (never what a link points to). Errors end with the system's
// reason: "cannot write <path>: No space left on device".
bool StageFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error);
bool FlushFileToDisk(const std::filesystem::path& path);
bool CommitStagedFile(const std::filesystem::path& path, std::string& error);
bool StageAndCommitFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                        std::string& error);

// Local time "%Y%m%d-%H%M%S".
std::string BackupTimestamp();

// Moves the file into "_replaced" beside it as "<stem>-<time>.gci" (or
// "-<time>-<n>.gci"), never over a file that is already there.
bool MoveAsideToReplaced(const std::filesystem::path& file, std::string& error, MoveJournal* journal);

// Installs one GCI image under its GciFileName; earlier files of that name
// (letter case aside) or of the same game code, maker and file name are moved
// aside first. On failure the folder is as it was.
bool InstallGciIntoFolder(const std::filesystem::path& folder, const std::vector<uint8_t>& image,
                          std::string& error, MoveJournal& journal, std::filesystem::path* written);

// Undoes one InstallGciIntoFolder: removes the staged file and moves back the
// journal's entries from `start` on.
void RollBackInstall(const std::filesystem::path& target, MoveJournal& journal, size_t start);

// What a card folder can still take once the game's earlier saves have left
// it (an install moves every one of them aside): one card's directory entries
// and data blocks, less what the files that stay use. Files are counted as the
// card store counts them: every regular file named "*.gci" at the top level.
struct CardRoom
{
    int entries = 0;    // 127 less the files that stay
    int64_t blocks = 0; // 2043 less the blocks of the files that stay
    int staying = 0;    // the files that stay
};
CardRoom RoomForGame(const std::filesystem::path& cardFolder, const std::string& gameId);

// The note for a save refused because the card has no room left for it.
std::string NoRoomNote(const std::string& label, const CardRoom& room);

// Installs the images, in order, up to the first that the card has no room
// for (that one and every later one gets a note naming it by its label); of
// those, all or none. A game id of four characters is written over each
// image's game code. Every earlier save of that game is moved aside.
void InstallGciList(ImportResult& result, const std::filesystem::path& cardFolder,
                    std::vector<std::vector<uint8_t>> images, const std::string& gameId);
// The same with a label per image for its notes (null: the name it would have
// in the card); gives what became of each image.
std::vector<SaveOutcome> InstallGciList(ImportResult& result, const std::filesystem::path& cardFolder,
                                        std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                        const std::vector<std::string>* labels);
// Two images that would take one place on the card (one name, letter case
// aside): the newer by its save time (big-endian at 0x28), then by its file's
// time (fileTimes, one per image, when given), goes on; on a full tie the
// later one. The other is named in a note and not installed, so _replaced
// holds only what was on the card before.
std::vector<SaveOutcome> InstallGciList(ImportResult& result, const std::filesystem::path& cardFolder,
                                        std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                        const std::vector<std::string>* labels,
                                        const std::vector<int64_t>* fileTimes);

// everySaveInstalled, when given: set when every save the file holds is now on
// the card (saves of another layout, or older conversions, may be passed over
// without a note).
ImportResult ImportSaveFile(const std::filesystem::path& file, const std::filesystem::path& cardFolder,
                            const std::filesystem::path& scratchFolder, bool* everySaveInstalled = nullptr);
// What a folder import did with the folder's files, for a caller that keeps
// what was not installed.
struct FolderImportFiles
{
    // A drop: notes name files by their own names, every file that is not
    // installed is named (other games' too), and links are left to the caller.
    bool forDrop = false;
    // When given: the folder held open, listed and read only through it.
    const platform::FolderHandle* folder = nullptr;
    // Saves from the drop's other sources (card images), installed in the one
    // install with the folder's own, so two saves of one name never push each
    // other aside: one label and one file time each.
    std::vector<std::vector<uint8_t>> extraImages;
    std::vector<std::string> extraLabels;
    std::vector<int64_t> extraTimes;
    std::vector<SaveOutcome> extraOutcomes;        // out: one per extra image
    std::vector<std::filesystem::path> installed; // out: now on the card
    // out, for a drop: not installed only because the import stopped at a
    // failure (of the install, of another file's read, of the card's lock)
    // without a word of its own; such a file may go in at another try.
    std::vector<std::filesystem::path> failed;
    // out: a file of the folder could not be read, so nothing was installed.
    bool readFailed = false;
};

// Links in the old folder are not followed: each one named like a GCI file is
// named in a note instead, and so is every save of the game not installed.
ImportResult ImportFromFolder(const std::filesystem::path& oldFolder,
                              const std::filesystem::path& cardFolder);
ImportResult ImportFromFolder(const std::filesystem::path& oldFolder, const std::filesystem::path& cardFolder,
                              FolderImportFiles* files);
// Reads the files one at a time, in order, each once, while the card has room
// for them (RoomForGame); each file after that gets a note and stays unread.
ImportResult ImportGciFiles(const std::filesystem::path& oldFolder,
                            const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& cardFolder, const std::string& gameId);

// Test seam: each hook, when set, is asked before the step on that path and
// makes it fail by returning true. Reset with an empty InstallFaults.
struct InstallFaults
{
    std::function<bool(const std::filesystem::path& staged)> flush;
    std::function<bool(const std::filesystem::path& target)> commit;
    std::function<bool(const std::filesystem::path& from)> moveAside;
    std::function<bool(const std::filesystem::path& from)> moveBack;
    // Returns an errno value (ENOSPC, say) that the staged write fails with; 0 lets it run.
    std::function<int(const std::filesystem::path& staged)> stageError;
    // Called by a list's install after its one look at the card, before it moves or writes anything.
    std::function<void(const std::filesystem::path& cardFolder)> afterLook;
};
void SetInstallFaultsForTest(InstallFaults faults);

} // namespace HalvaneLauncher
