#pragma once
// Imports the save files dropped into <base>/halvane/pending_import once, for a
// host that runs the game's card, and leaves import_report.txt beside it.
#include <filesystem>
#include <functional>
#include <string>

namespace HalvaneLauncher {

inline constexpr const char* kModuleFolderName = "halvane";
inline constexpr const char* kPendingImportName = "pending_import";
inline constexpr const char* kImportReportName = "import_report.txt";
inline constexpr const char* kClaimedName = "pending_import.claimed";
// A retired drop; "-<n>" is added while an earlier one could not be removed.
inline constexpr const char* kRetiredName = "pending_import.done";
// Held by the one process that handles the drop.
inline constexpr const char* kPendingLockName = "pending_import.lock";
// Written once a claimed folder's saves are on the card: which folder it was
// (by its identity on the disk), what is left to keep, and the import's report.
// A claimed folder it names is only ever retired, never imported again.
inline constexpr const char* kImportedRecordName = "pending_import.imported";
// Files of a drop that were not imported are kept under this name plus a time.
inline constexpr const char* kKeptFolderPrefix = "pending_import.kept-";

// True when saves of a drop went onto the card and the report tells of them
// for the first time (a drop imported by a call that was killed before its
// report is told of by the next call, from its record). A claimed folder
// left by an interrupted call is imported before a new drop. Nothing that
// was not imported is deleted: it is moved to a "pending_import.kept-<time>"
// folder that the report names, with each such file and why; a file that
// failed for a reason that may pass (a full disk, a card busy with another
// import) goes back into the drop folder and is tried again at the next
// start. The report is always written when a drop was handled; when it
// cannot be (a full disk), the earlier report is removed, since it no longer
// holds, and the text goes to `unwrittenReport` for the host to show. Links are never followed: one in the
// drop is kept aside and named, and a link at the drop's own name (or its
// claimed or done name) is left alone and named in the report. The claimed
// folder is opened once and listed, read and emptied only through that
// opening, so a link put at its name meanwhile is never followed. All the
// saves of a drop (its GCI files and its card images) go into one install.
// One process at a time handles a drop: a call that finds the lock held
// returns false.
bool ProcessPendingImport(const std::filesystem::path& base, const std::filesystem::path& cardFolder);
// unwrittenReport, when given: emptied, and set to the report's text (and why
// it could not be written) when the report could not be written.
bool ProcessPendingImport(const std::filesystem::path& base, const std::filesystem::path& cardFolder,
                          std::string* unwrittenReport);

// Test seam: a hook that returns true makes that rename (or the removal of a
// retired folder, or of the record) fail. Reset with {}.
struct PendingImportFaults
{
    std::function<bool(const std::filesystem::path& from)> retire;
    std::function<bool(const std::filesystem::path& from)> keep;
    std::function<bool(const std::filesystem::path& folder)> remove;
    std::function<bool(const std::filesystem::path& record)> record;
};
void SetPendingImportFaultsForTest(PendingImportFaults faults);

} // namespace HalvaneLauncher
