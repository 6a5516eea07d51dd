#ifdef _WIN32
#include "platform/install_programs.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>

namespace HalvaneLauncher::platform {

namespace {

bool SameText(const std::wstring& a, const wchar_t* b)
{
    return ::CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool IsWatchedName(const std::wstring& name, InstallProgram which)
{
    const bool launcher = SameText(name, L"Halvane") || SameText(name, L"Halvane.exe");
    return (launcher && which == InstallProgram::LauncherOrGame) || SameText(name, L"brennock") ||
           SameText(name, L"brennock.exe");
}

// The full path of a folder without a trailing separator, as the update script compares them.
std::wstring FullFolder(const std::wstring& folder)
{
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(folder.c_str(), DWORD(full.size()), full.data(), nullptr);
    full.resize(length > 0 && length < full.size() ? length : 0);
    if (full.empty())
        full = folder;
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full;
}

std::string Failure(const char* what, DWORD pid, DWORD code)
{
    return std::string(what) + " of process " + std::to_string(pid) + " (error " + std::to_string(code) + ")";
}

} // namespace

bool FindInstallProgram(const std::filesystem::path& installFolder, bool& running, std::string& error,
                        InstallProgram which)
{
    running = false;
    const std::wstring target = FullFolder(installFolder.wstring());
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        error = "cannot list the running programs (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    struct Closer
    {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closeSnapshot{snapshot};

    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self || !IsWatchedName(entry.szExeFile, which))
            continue;
        const DWORD pid = entry.th32ProcessID;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_INVALID_PARAMETER) // ended since the snapshot
                continue;
            error = Failure("cannot open", pid, code);
            return false;
        }
        Closer closeProcess{process};
        DWORD exitCode = 0;
        if (::GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE)
            continue; // ended, and holds no file open
        std::wstring image(32768, L'\0');
        DWORD length = DWORD(image.size());
        if (!::QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
            error = Failure("cannot read the executable", pid, ::GetLastError());
            return false;
        }
        image.resize(length);
        const size_t slash = image.find_last_of(L"\\/");
        if (slash == std::wstring::npos)
            continue;
        const std::wstring folder = FullFolder(image.substr(0, slash + 1));
        if (::CompareStringOrdinal(folder.c_str(), int(folder.size()), target.c_str(), int(target.size()),
                                   TRUE) == CSTR_EQUAL) {
            running = true;
            return true;
        }
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
