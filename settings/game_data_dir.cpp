/*
 * Weighs the executable's folder through facts passed in, so the choice can be made without the
 * real process; GameDataDir supplies the process's own.
 */
#include "settings/game_data_dir.h"

#include "platform/path_text.h"

#include <system_error>

namespace HalvaneLauncher {

std::string GameDataDirFrom(const UserFolderFacts& facts, LegacyFileMigration& migration,
                            const std::string& userDir)
{
    const std::optional<std::string> base = facts.basePath ? facts.basePath() : std::nullopt;
    // An unset isDirWritable callback counts as not writable.
    if (!base || IsAppBundleFolder(*base) || !facts.isDirWritable || !facts.isDirWritable(*base))
        return userDir;

    const std::string folder = WithTrailingSeparator(*base);
    migration.Run(folder, !facts.appImage.empty());
    const std::string data = folder + "user/";
    // A failed creation is ignored, so the returned folder may not exist.
    std::error_code ignored;
    std::filesystem::create_directories(platform::PathFromUtf8(data), ignored);
    return data;
}

std::string GameDataDir()
{
    // ResolveUserDir finishes as an argument, before the migration inside runs.
    return GameDataDirFrom(UserFolderFacts::FromProcess(), ProcessLegacyFileMigration(), ResolveUserDir());
}

} // namespace HalvaneLauncher
