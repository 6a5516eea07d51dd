/*
 * Asks SDL, or the shell for Documents on Windows, where the folders are, and returns copies that
 * the caller owns. A failed lookup gives nullopt for the two SDL string functions and an empty
 * path for Documents. The POSIX choice of Documents depends only on its two arguments, so it can
 * be exercised without SDL or the environment.
 */
#include "platform/app_folders.h"

#include "platform/environment.h"
#include "platform/path_text.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>
#endif

namespace HalvaneLauncher::platform {

std::optional<std::string> ExecutableBaseFolder()
{
    const char* base = SDL_GetBasePath(); // owned by SDL
    if (!base)
        return std::nullopt;
    return std::string(base);
}

std::optional<std::string> PerUserFolder(const char* appName)
{
    char* pref = SDL_GetPrefPath(nullptr, appName);
    if (!pref)
        return std::nullopt;
    // Unlike the base path, this string is the caller's to free, so it is copied first.
    std::string text(pref);
    SDL_free(pref);
    return text;
}

std::filesystem::path DocumentsFolder()
{
#ifdef _WIN32
    PWSTR folder = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &folder)) && folder)
        result = std::filesystem::path(std::wstring(folder));
    ::CoTaskMemFree(folder);
    return result;
#else
    return DocumentsFolderFrom(SDL_GetUserFolder(SDL_FOLDER_DOCUMENTS),
                               EnvironmentText("HOME")); // owned by SDL
#endif
}

std::filesystem::path DocumentsFolderFrom(const char* xdgFolder, const std::string& home)
{
    if (xdgFolder && *xdgFolder)
        return PathFromUtf8(xdgFolder);
    // Without an XDG entry for it, the conventional folder in the home folder.
    return home.empty() ? std::filesystem::path() : PathFromUtf8(home) / "Documents";
}

} // namespace HalvaneLauncher::platform
