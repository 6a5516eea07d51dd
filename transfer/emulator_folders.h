#pragma once
// The emulator's user folders and, in them, its memory card and its Trilogy save.
#include "platform/emulator_registry.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {

struct EmulatorCard
{
    std::filesystem::path gciFolder; // the region's "Card A" folder; empty when it is not there
    std::filesystem::path rawImage;  // the region's raw card image; empty when it is not there
};

// The emulator user folders that the system knows of: its own ones, then the Documents
// folder's "Dolphin Emulator". Nothing is tested for existence.
std::vector<std::filesystem::path> EmulatorUserDirCandidates();
std::vector<std::filesystem::path> EmulatorUserDirCandidatesFrom(const platform::EmulatorFolderFacts& facts);
// The stored choice when one is set, else the candidates.
std::vector<std::filesystem::path> EmulatorUserDirs();
// The first user folder with a card of the region ("USA" or "EUR") decides.
EmulatorCard FindEmulatorCard(std::string_view region);
// The same for the current game's region.
EmulatorCard FindEmulatorCard();

// The stored folder choice (UTF-8); empty: none, the folders are looked up.
// The transfer module's one lock: it guards the stored emulator folder and the
// card-sharing switch, each only for one read or write.
std::mutex& TransferMutex();

void SetEmulatorFolder(const std::string& text);
std::string EmulatorFolder();
// A folder picked inside the emulator's layout ("GC", a region, a "Card A") as its user folder.
std::filesystem::path EmulatorUserDirFromChoice(std::filesystem::path picked);
void DropTrailingComponents(std::filesystem::path& path, int count);
// The candidates that have a "GC" folder.
std::vector<std::filesystem::path> EmulatorDirsWithGc();
// The first save.bin of the given title ids, folders before ids; empty when none.
std::filesystem::path FindEmulatorTrilogySave(const std::vector<std::string>& titleIds);
std::filesystem::path FindAnyEmulatorTrilogySave();

// Tests: the facts the candidates come from, for the life of the object.
class ScopedEmulatorFolderFacts
{
public:
    explicit ScopedEmulatorFolderFacts(platform::EmulatorFolderFacts facts);
    ~ScopedEmulatorFolderFacts();
    ScopedEmulatorFolderFacts(const ScopedEmulatorFolderFacts&) = delete;
    ScopedEmulatorFolderFacts& operator=(const ScopedEmulatorFolderFacts&) = delete;

private:
    std::optional<platform::EmulatorFolderFacts> previous;
};

} // namespace HalvaneLauncher
