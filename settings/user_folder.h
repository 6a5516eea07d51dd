#pragma once
// Which folder holds the per-user data (port_settings.ini, logs, caches), and
// the one-time move of files that older versions left loose beside the launcher.
//
// The decisions are made by the *From functions over explicit facts so that
// they can be exercised on any folder; the plain functions read the facts of
// this process and cache the user folder for its lifetime.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace HalvaneLauncher {

// What the resolution reads from the outside world.
struct UserFolderFacts
{
    std::string mpUserPath; // MP_USER_PATH; empty = unset
    std::string appImage;   // APPIMAGE
    std::string appData;    // APPDATA
    // SDL_GetBasePath and SDL_GetPrefPath(nullptr, "Metroid Prime"); asked
    // only when needed (the latter creates its folder).
    std::function<std::optional<std::string>()> basePath;
    std::function<std::optional<std::string>()> prefPath;
    std::function<bool(const std::string& folder)> isDirWritable;

    static UserFolderFacts FromProcess();
};

// The "moves only once" flag of the loose-file migration.
class LegacyFileMigration
{
public:
    // Moves the loose files of `base` into base + "user" on the first call
    // only; with an AppImage nothing is ever moved.
    void Run(std::string_view base, bool appImageSet);
    bool HasRun() const { return done; }

private:
    bool done = false;
};

std::string ResolveUserDirFrom(const UserFolderFacts& facts, LegacyFileMigration& migration);
std::string AppBaseDirFrom(const UserFolderFacts& facts);
std::string PortableUserDirFrom(const UserFolderFacts& facts);
std::string LegacyAppDataDirFrom(const UserFolderFacts& facts);

// This process: the user folder (UTF-8, ending with a separator, or empty when
// nothing could be resolved), computed on the first call.
std::string ResolveUserDir();
std::string AppBaseDir();
std::string PortableUserDir();
std::string LegacyAppDataDir();
LegacyFileMigration& ProcessLegacyFileMigration();
void MigrateLegacyUserFiles(std::string_view base);

bool IsDirWritable(std::string_view folder);
// Moves basePath/name to userPath/name unless the source is missing or the
// target exists; failures are silent.
void MoveLegacyFileIntoUser(const std::filesystem::path& basePath, const std::filesystem::path& userPath,
                            std::string_view name);

// Inside an application bundle: never a portable install.
bool IsAppBundleFolder(std::string_view folder);

// Appends "/" unless the text is empty or already ends with "/" or "\".
std::string WithTrailingSeparator(std::string text);

} // namespace HalvaneLauncher
