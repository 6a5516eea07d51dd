/*
 * Yields a "Halvane" folder under the user's local application data, reporting it only after a
 * look finds a real folder at that name. Each pass of the loop looks once, then makes the folder,
 * removes a link or moves a file aside, and starts over, so no pass trusts its own change.
 * `folder` is written on success alone; every failure puts its reason in `error`.
 */
#ifdef _WIN32
#include "platform/runtime_folder.h"

#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/win32_error_text.h"

#include <QString>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace HalvaneLauncher::platform {

namespace {

namespace fs = std::filesystem;

// Only name surrogates (symbolic links, junctions, mount points) lead elsewhere; a cloud
// file's or a deduplicated file's reparse point is an ordinary folder.
bool IsLink(const fs::path& path, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return true; // the tag cannot be told: taken for a link
    ::FindClose(search);
    // The find data carries the reparse tag in dwReserved0 only for an entry with the reparse
    // attribute, hence the early return above.
    return IsReparseTagNameSurrogate(found.dwReserved0);
}

} // namespace

bool RuntimeFolder(fs::path& folder, std::string& error)
{
    PWSTR known = nullptr;
    fs::path local;
    // The text is copied into `local` before the shell's buffer is freed; the free also runs after
    // a failed call, since it accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known)) && known)
        local = fs::path(std::wstring(known));
    ::CoTaskMemFree(known);
    if (local.empty()) {
        error = "the folder for this user's local application data is unknown";
        return false;
    }
    const fs::path own = local / L"Halvane";
    // A file in the way takes three passes: moved aside in the first, folder made in the second,
    // found and returned in the third.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // For a link this gives the attributes of the link itself, so one whose target is gone
        // still counts as present.
        const DWORD attributes = ::GetFileAttributesW(own.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            QString made;
            // Made by another launcher meanwhile: looked at again.
            if (MakePrivateFolder(QString::fromStdWString(own.wstring()), made) ||
                ::GetFileAttributesW(own.c_str()) != INVALID_FILE_ATTRIBUTES)
                continue;
            error = made.toStdString();
            return false;
        }
        // Must come before the folder test: a link to a folder has the directory attribute too and
        // would be accepted below.
        if (IsLink(own, attributes)) {
            // The link alone goes, never what it names.
            const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(own.c_str())
                                                                         : ::DeleteFileW(own.c_str());
            if (!removed) {
                error = "cannot use " + PathToUtf8(own) +
                        ": it is a link that cannot be removed: " + Win32ErrorText(::GetLastError());
                return false;
            }
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Process id and pass number keep the names of several launchers and passes apart, as
            // in "Halvane.not-a-folder-1234-0". The move has no replace flag, so it fails rather
            // than overwrite an earlier file.
            const fs::path aside = own.wstring() + L".not-a-folder-" +
                                   std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
            if (!::MoveFileExW(own.c_str(), aside.c_str(), 0)) {
                error = "cannot use " + PathToUtf8(own) +
                        ": it is not a folder and cannot be moved aside: " + Win32ErrorText(::GetLastError());
                return false;
            }
            continue;
        }
        folder = own;
        return true;
    }
    error = "cannot use " + PathToUtf8(own) + ": something else keeps taking its place";
    return false;
}

} // namespace HalvaneLauncher::platform
#endif
