/*
 * Picks the per-user folder and moves loose files into it. ResolveUserDirFrom takes MP_USER_PATH
 * first, then a writable launcher folder outside a bundle, then prefPath; the old APPDATA folder
 * is considered only within the second step. The migration runs in that step before the settings
 * files are compared, so settings it has just moved count as portable. The plain functions pass in
 * the facts of this process and share one LegacyFileMigration.
 */
#include "settings/user_folder.h"

#include "platform/app_folders.h"
#include "platform/dir_probe.h"
#include "platform/environment.h"
#include "platform/path_text.h"

#include <array>
#include <system_error>
#include <vector>

namespace HalvaneLauncher {

namespace {

constexpr std::string_view kProbeName = ".port_write_test";
constexpr const char* kPrefAppName = "Metroid Prime";

// Entries may be files or folders, as the move renames whatever has the name. Keep the count in
// step: a shorter list would compile and leave empty names at the end.
constexpr std::array<std::string_view, 27> kLooseNames = {
    "port_settings.ini",
    "brennock.log",
    "brennock.dmp",
    "imgui.ini",
    "imgui.log",
    "controller_ports.dat",
    "keyboard_bindings.dat",
    "randomizer_seed.json",
    "randomizer_locations.log",
    "randomizer_placements.log",
    "randomizer_checks.log",
    "archipelago.json",
    "archipelago_games",
    "mods",
    "savestates",
    "importers",
    "user_textures",
    "texture_dumps",
    "USA",
    "EUR",
    "JAP",
    "MemoryCardA.USA.raw",
    "MemoryCardB.USA.raw",
    "MemoryCardA.EUR.raw",
    "MemoryCardB.EUR.raw",
    "MemoryCardA.JAP.raw",
    "MemoryCardB.JAP.raw",
};
constexpr std::array<std::string_view, 2> kDatabaseNames = {"pipeline_cache.db", "dawn_cache.db"};
// The empty suffix stands for the main database file itself.
constexpr std::array<std::string_view, 4> kDatabaseSuffixes = {"", "-wal", "-shm", "-journal"};

bool EndsWithSeparator(std::string_view text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Something is there: its status can be read and shows an entry.
bool PathExists(const std::filesystem::path& path)
{
    // Follows links, so a dangling link counts as absent, and so does a path whose status cannot
    // be read. MoveLegacyFileIntoUser judges its target the other way round.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// Collects the names before anything is moved, so the folder does not change while it is being
// read. An error while listing ends the search with the names found so far.
std::vector<std::string> ControllerFileNames(const std::filesystem::path& basePath)
{
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(basePath, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Kept apart from `ec`, so that one unreadable entry is skipped instead of ending the
        // loop.
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError)
            continue;
        const std::filesystem::path name = it->path().filename();
        // The comparison is exact in case. A file called just ".controller" has no extension in
        // std::filesystem terms and is not matched.
        if (name.extension() == ".controller")
            names.push_back(platform::PathToUtf8(name));
    }
    return names;
}

} // namespace

// Needs the slash after Contents, which the resolver guarantees by passing a base that ends with a
// separator.
bool IsAppBundleFolder(std::string_view folder)
{
    return folder.find(".app/Contents/") != std::string_view::npos;
}

std::string WithTrailingSeparator(std::string text)
{
    if (!text.empty() && !EndsWithSeparator(text))
        text += '/';
    return text;
}

// The environment is read here at once, the folders later through the lambdas. Those capture
// nothing, so the facts can be copied and outlive this call.
UserFolderFacts UserFolderFacts::FromProcess()
{
    UserFolderFacts facts;
    facts.mpUserPath = platform::EnvironmentText("MP_USER_PATH");
    facts.appImage = platform::EnvironmentText("APPIMAGE");
    facts.appData = platform::EnvironmentText("APPDATA");
    facts.basePath = [] { return platform::ExecutableBaseFolder(); };
    facts.prefPath = [] { return platform::PerUserFolder(kPrefAppName); };
    facts.isDirWritable = [](const std::string& folder) { return IsDirWritable(folder); };
    return facts;
}

void LegacyFileMigration::Run(std::string_view base, bool appImageSet)
{
    if (done)
        return;
    done = true; // only the very first call may move anything
    if (base.empty() || appImageSet)
        return;

    const std::filesystem::path basePath = platform::PathFromUtf8(base);
    const std::filesystem::path userPath = basePath / "user";

    std::vector<std::string> names(kLooseNames.begin(), kLooseNames.end());
    for (std::string& name : ControllerFileNames(basePath))
        names.push_back(std::move(name));
    for (const std::string& name : names)
        MoveLegacyFileIntoUser(basePath, userPath, name);

    // A database is its main file plus journals: move all or none.
    for (std::string_view db : kDatabaseNames) {
        // Asked once before the group: inside the inner loop, the main file just moved would stop
        // its own journals.
        if (PathExists(userPath / platform::PathFromUtf8(db)))
            continue;
        for (std::string_view suffix : kDatabaseSuffixes)
            MoveLegacyFileIntoUser(basePath, userPath, std::string(db) + std::string(suffix));
    }
}

void MoveLegacyFileIntoUser(const std::filesystem::path& basePath, const std::filesystem::path& userPath,
                            std::string_view name)
{
    const std::filesystem::path relative = platform::PathFromUtf8(name);
    const std::filesystem::path from = basePath / relative;
    const std::filesystem::path to = userPath / relative;
    std::error_code ec;
    // symlink_status looks at the link and not at its goal, so a dangling link is moved too, and
    // one at the target counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec)))
        return;
    // Never overwrite: a target whose status cannot be read counts as present.
    const std::filesystem::file_status toStatus = std::filesystem::symlink_status(to, ec);
    if (toStatus.type() != std::filesystem::file_type::not_found)
        return;
    // Comes after both checks so that no empty user folder appears when there is nothing to move.
    std::filesystem::create_directories(userPath, ec);
    std::filesystem::rename(from, to, ec);
}

std::string AppBaseDirFrom(const UserFolderFacts& facts)
{
    if (!facts.appImage.empty()) {
        std::string folder = platform::PathToUtf8(platform::PathFromUtf8(facts.appImage).parent_path());
        // A bare file name has no folder part and falls through to basePath.
        if (!folder.empty())
            return WithTrailingSeparator(std::move(folder));
    }
    // Calling an empty std::function throws, so facts without this function are treated as having
    // no base.
    if (facts.basePath) {
        if (const std::optional<std::string> base = facts.basePath())
            return WithTrailingSeparator(*base);
    }
    return {};
}

std::string PortableUserDirFrom(const UserFolderFacts& facts)
{
    const std::string base = AppBaseDirFrom(facts);
    // Without this, an unknown base would give "user/", relative to the working directory.
    if (base.empty())
        return {};
    if (!facts.appImage.empty())
        return base; // an AppImage keeps its user files beside itself
    return base + "user/";
}

std::string LegacyAppDataDirFrom(const UserFolderFacts& facts)
{
    if (facts.appData.empty())
        return {};
    return facts.appData + "\\Metroid Prime\\";
}

std::string ResolveUserDirFrom(const UserFolderFacts& facts, LegacyFileMigration& migration)
{
    // Returned as given apart from the separator: the folder is neither probed nor created, and no
    // files are moved.
    if (!facts.mpUserPath.empty())
        return WithTrailingSeparator(facts.mpUserPath);

    const std::string base = AppBaseDirFrom(facts);
    // The probe comes last because it touches the disk; an empty base or a bundle never reaches
    // it.
    if (!base.empty() && !IsAppBundleFolder(base) && facts.isDirWritable && facts.isDirWritable(base)) {
        migration.Run(base, !facts.appImage.empty());
        const std::string portable = PortableUserDirFrom(facts);
        const std::string legacy = LegacyAppDataDirFrom(facts);
        // The old folder wins only if it has settings and the portable folder has none. That
        // return skips creating the portable folder.
        if (!legacy.empty() && !PathExists(platform::PathFromUtf8(portable + "port_settings.ini")) &&
            PathExists(platform::PathFromUtf8(legacy + "port_settings.ini")))
            return legacy;
        std::error_code ignored;
        // A failure here does not change the answer: the portable path is returned all the same.
        std::filesystem::create_directories(platform::PathFromUtf8(portable), ignored);
        return portable;
    }

    if (facts.prefPath) {
        if (const std::optional<std::string> pref = facts.prefPath())
            return WithTrailingSeparator(*pref);
    }
    return {};
}

// One object for the whole process, so whichever of ResolveUserDir and MigrateLegacyUserFiles
// comes first uses up the only move.
LegacyFileMigration& ProcessLegacyFileMigration()
{
    static LegacyFileMigration migration;
    return migration;
}

std::string ResolveUserDir()
{
    // Resolved once, on the first call; later changes to the environment or the disk do not alter
    // the answer.
    static const std::string folder =
        ResolveUserDirFrom(UserFolderFacts::FromProcess(), ProcessLegacyFileMigration());
    return folder;
}

// Reads the facts anew on each call, unlike ResolveUserDir.
std::string AppBaseDir()
{
    return AppBaseDirFrom(UserFolderFacts::FromProcess());
}

std::string PortableUserDir()
{
    return PortableUserDirFrom(UserFolderFacts::FromProcess());
}

std::string LegacyAppDataDir()
{
    return LegacyAppDataDirFrom(UserFolderFacts::FromProcess());
}

// Even a call with an empty base spends the move, so the base must be known before this is called.
void MigrateLegacyUserFiles(std::string_view base)
{
    ProcessLegacyFileMigration().Run(base, !platform::EnvironmentText("APPIMAGE").empty());
}

bool IsDirWritable(std::string_view folder)
{
    return platform::CanCreateFileIn(platform::PathFromUtf8(folder), kProbeName);
}

} // namespace HalvaneLauncher
