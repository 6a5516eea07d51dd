#include "platform/app_folders.h"

#include "platform/path_text.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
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
    const char* folder = SDL_GetUserFolder(SDL_FOLDER_DOCUMENTS); // owned by SDL
    return folder ? PathFromUtf8(folder) : std::filesystem::path();
#endif
}

} // namespace HalvaneLauncher::platform
