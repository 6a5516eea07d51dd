/*
 * Finds the emulator's user folders and, below them, its memory card and Trilogy save. A stored
 * choice replaces the whole candidate list; without one, the candidates come from the system's
 * facts or a test's override. The card and save lookups walk that list in order and stop at the
 * first hit. The lock is held only while the stored choice is copied or replaced, so no folder is
 * probed under it.
 */
#include "transfer/emulator_folders.h"

#include "platform/app_folders.h"
#include "platform/path_text.h"
#include "transfer/game_id.h"
#include "transfer/path_checks.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

std::string storedChoice;

// Set by tests only, on the one thread that uses the module.
std::optional<platform::EmulatorFolderFacts> factsOverride;

std::string LastComponent(const fs::path& path)
{
    return platform::PathToUtf8(path.filename());
}

} // namespace

std::mutex& TransferMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<fs::path> EmulatorUserDirCandidatesFrom(const platform::EmulatorFolderFacts& facts)
{
    std::vector<fs::path> dirs = platform::EmulatorOwnUserFolders(facts);
    if (!facts.documents.empty())
        dirs.push_back(facts.documents / "Dolphin Emulator");
    return dirs;
}

std::vector<fs::path> EmulatorUserDirCandidates()
{
    return EmulatorUserDirCandidatesFrom(factsOverride ? *factsOverride
                                                       : platform::SystemEmulatorFolderFacts());
}

std::vector<fs::path> EmulatorUserDirs()
{
    std::string choice;
    {
        // The inner scope releases the lock before the candidates are gathered.
        std::lock_guard lock(TransferMutex());
        choice = storedChoice;
    }
    if (choice.empty())
        return EmulatorUserDirCandidates();
    return {platform::PathFromUtf8(choice)};
}

EmulatorCard FindEmulatorCard(std::string_view region)
{
    const fs::path regionFolder = platform::PathFromUtf8(region);
    const fs::path rawName = platform::PathFromUtf8("MemoryCardA." + std::string(region) + ".raw");
    for (const fs::path& dir : EmulatorUserDirs()) {
        const fs::path gci = dir / "GC" / regionFolder / "Card A";
        const fs::path raw = dir / "GC" / rawName;
        const bool hasGci = IsFolder(gci);
        const bool hasRaw = IsRegularFile(raw);
        // Either form is enough to settle on this folder, and both paths come from it: a GCI
        // folder here is never paired with a raw image from a later folder.
        if (hasGci || hasRaw)
            return {hasGci ? gci : fs::path(), hasRaw ? raw : fs::path()};
    }
    return {};
}

EmulatorCard FindEmulatorCard()
{
    return FindEmulatorCard(CurrentRegionName());
}

void SetEmulatorFolder(const std::string& text)
{
    std::string folder;
    // Empty text skips the conversion and clears the choice, which brings the candidates back.
    if (!text.empty())
        folder = platform::PathToUtf8(EmulatorUserDirFromChoice(platform::PathFromUtf8(text)));
    std::lock_guard lock(TransferMutex());
    storedChoice = std::move(folder);
}

std::string EmulatorFolder()
{
    std::lock_guard lock(TransferMutex());
    return storedChoice;
}

void DropTrailingComponents(fs::path& path, int count)
{
    for (int i = 0; i < count; ++i)
        path = path.parent_path();
}

fs::path EmulatorUserDirFromChoice(fs::path picked)
{
    // A trailing separator leaves an empty file name, so "User/GC/" becomes "User/GC" before the
    // name is compared. The relative-path test ends the loop at a root, whose parent is itself.
    while (!picked.has_filename() && picked.has_relative_path())
        picked = picked.parent_path();
    const std::string name = LastComponent(picked);
    if (name == "Card A") {
        // "User/GC/USA/Card A" loses three components and gives "User"; a "Card A" without "GC"
        // two levels up is returned as picked.
        if (LastComponent(picked.parent_path().parent_path()) == "GC")
            DropTrailingComponents(picked, 3);
    } else if (name == "USA" || name == "EUR" || name == "JAP") {
        if (LastComponent(picked.parent_path()) == "GC")
            DropTrailingComponents(picked, 2);
    } else if (name == "GC") {
        DropTrailingComponents(picked, 1);
    }
    return picked;
}

std::vector<fs::path> EmulatorDirsWithGc()
{
    std::vector<fs::path> dirs;
    for (fs::path& dir : EmulatorUserDirCandidates())
        if (IsFolder(dir / "GC"))
            dirs.push_back(std::move(dir));
    return dirs;
}

fs::path FindEmulatorTrilogySave(const std::vector<std::string>& titleIds)
{
    // With folders outermost, a save of the second id in the first folder wins over one of the
    // first id in the second folder.
    for (const fs::path& dir : EmulatorUserDirs())
        for (const std::string& id : titleIds) {
            const fs::path save = dir / "Wii/title/00010000" / platform::PathFromUtf8(id) / "data/save.bin";
            if (IsRegularFile(save))
                return save;
        }
    return {};
}

fs::path FindAnyEmulatorTrilogySave()
{
    return FindEmulatorTrilogySave({"52334d45", "52334d50"});
}

ScopedEmulatorFolderFacts::ScopedEmulatorFolderFacts(platform::EmulatorFolderFacts facts)
    : previous(std::exchange(factsOverride, std::move(facts)))
{
}

ScopedEmulatorFolderFacts::~ScopedEmulatorFolderFacts()
{
    // Putting back the earlier value, not an empty one, lets these objects nest.
    factsOverride = std::move(previous);
}

} // namespace HalvaneLauncher
