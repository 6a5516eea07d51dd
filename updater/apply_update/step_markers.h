#pragma once
// Files the last step of an update keeps in its work folder while it runs, so
// that a launcher started later can tell a step that was stopped part way (a
// kill, a power cut, the end of the session) from one that ended, and the names
// of the temporaries it writes beside the files of the installation. The Windows
// script uses the same names. Header only: the launcher reads them too.

#include <cstddef>
#include <string>
#include <string_view>

namespace HalvaneLauncher::update_step {

// Written by the step as its very first act; its first line is the installation.
inline constexpr const char* kHelperStartedMarker = "helper-started";
// Written just before the first write into the installation; its first line is the installation.
// Removed last when the step ends, so a marker left alone always tells that much.
inline constexpr const char* kInstallStartedMarker = "install-started";
// Locked by the step (byte 0, exclusively) for as long as it runs.
inline constexpr const char* kStepLock = "step.lock";
// The first line of the log while the step copies; a log that still starts so was never finished.
inline constexpr const char* kStartedLogStart = "Update started:";
// The start of a log the step writes when it cannot run at all (before its start is marked),
// followed by why; the launcher shows that to the player.
inline constexpr const char* kHelperNoteStart = "Update helper: ";

// A file being written lands first beside its destination as "<name>.halvane-update-<tag>.tmp":
// the tag is the step's own, from its work folder's name, so no two steps share a temporary.
// Older steps wrote "<name>.halvane-update.tmp".
inline constexpr std::string_view kTemporaryStart = ".halvane-update";
inline constexpr std::string_view kTemporaryEnd = ".tmp";
inline constexpr std::string_view kAsideMark = "-old";
inline constexpr std::size_t kTemporaryTagLength = 8;

inline bool IsTemporaryTagCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tag of the step whose work folder is named `workFolderName` ("Halvane-update-" and a
// UUID from the launcher): the first letters and digits after the prefix.
inline std::string TemporaryTag(std::string_view workFolderName)
{
    constexpr std::string_view prefix = "Halvane-update-";
    if (workFolderName.substr(0, prefix.size()) == prefix)
        workFolderName.remove_prefix(prefix.size());
    std::string tag;
    for (const char c : workFolderName) {
        if (tag.size() == kTemporaryTagLength)
            break;
        if (IsTemporaryTagCharacter(c))
            tag += c;
    }
    return tag;
}

// The suffix of the temporaries of the step with `tag`.
inline std::string TemporarySuffix(const std::string& tag)
{
    return std::string(kTemporaryStart) + (tag.empty() ? "" : "-" + tag) + std::string(kTemporaryEnd);
}

// True when `name` is a temporary of some update step: a name, then the suffix of a tag of
// letters and digits (or none). Nothing else, so no file of the player's matches by chance
// of a similar ending.
inline bool IsStepTemporaryName(std::string_view name)
{
    // Something must come before the suffix: it is the name of the file being written.
    const auto endsWithStart = [](std::string_view rest) {
        return rest.size() > kTemporaryStart.size() &&
               rest.substr(rest.size() - kTemporaryStart.size()) == kTemporaryStart;
    };
    if (name.size() <= kTemporaryEnd.size() || name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd)
        return false;
    name.remove_suffix(kTemporaryEnd.size());
    // The Windows step moves a file aside under its temporary's name with "-old" added
    // where the volume cannot replace; a stopped run may leave that too.
    if (name.size() > kAsideMark.size() && name.substr(name.size() - kAsideMark.size()) == kAsideMark)
        name.remove_suffix(kAsideMark.size());
    if (endsWithStart(name))
        return true;
    std::size_t tag = 0;
    while (tag < name.size() && tag <= kTemporaryTagLength && IsTemporaryTagCharacter(name[name.size() - 1 - tag]))
        ++tag;
    if (tag == 0 || tag > kTemporaryTagLength || tag >= name.size() || name[name.size() - 1 - tag] != '-')
        return false;
    return endsWithStart(name.substr(0, name.size() - 1 - tag));
}

} // namespace HalvaneLauncher::update_step
