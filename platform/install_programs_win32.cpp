#ifdef _WIN32
#include "platform/install_programs.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A file's identity: the same file answers the same however its path is written or linked.
struct FileId
{
    DWORD volume;
    DWORD high;
    DWORD low;
};

// The identity of a file (`folder` false) or a folder (`folder` true) at `path`.
bool Identify(const std::wstring& path, bool folder, FileId& id)
{
    HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const BOOL known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!known || ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
        return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool IdentifyFile(const std::wstring& path, FileId& id)
{
    return Identify(path, false, id);
}

bool SameFile(const FileId& a, const FileId& b)
{
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The launcher and game files of the install, by identity.
std::vector<FileId> InstallPrograms(const std::wstring& folder, InstallProgram which)
{
    std::vector<FileId> ids;
    WIN32_FIND_DATAW found = {};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return ids;
    do {
        FileId id;
        if (IsWatchedName(found.cFileName, which) && IdentifyFile(folder + L"\\" + found.cFileName, id))
            ids.push_back(id);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return ids;
}

std::string Utf8(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string SystemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : Utf8(text) + " (error " + std::to_string(code) + ")";
}

std::string CannotCheck(DWORD pid, const wchar_t* name, DWORD code)
{
    return "Cannot check whether program " + std::to_string(pid) + " (" + Utf8(name) +
           ") runs from this installation: " + SystemMessage(code) + ".";
}

} // namespace

bool FindInstallProgram(const std::filesystem::path& installFolder, bool& running, std::string& error,
                        InstallProgram which, std::string* cause)
{
    running = false;
    const auto fail = [&](const std::string& why, const char* advice) {
        if (cause)
            *cause = why;
        error = why + advice;
        return false;
    };
    const std::wstring target = FullFolder(installFolder.wstring());
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return fail("Cannot list the running programs: " + SystemMessage(::GetLastError()) + ".",
                    " Check for updates again.");
    }
    struct Closer
    {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closeSnapshot{snapshot};

    const std::vector<FileId> ids = InstallPrograms(target, which);
    FileId targetId{};
    const bool haveTargetId = Identify(target, true, targetId);
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == self || pid == 0)
            continue;
        // Any name: a link or copy of another name still runs the install's file.
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_INVALID_PARAMETER) // ended since the snapshot
                continue;
            // Protected and other users' processes cannot be looked into, and are no concern
            // unless they go by the name of one of ours.
            if (!IsWatchedName(entry.szExeFile, which))
                continue;
            return fail(CannotCheck(pid, entry.szExeFile, code), " Close it, then check for updates again.");
        }
        Closer closeProcess{process};
        DWORD exitCode = 0;
        if (::GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE)
            continue; // ended, and holds no file open
        std::wstring image(32768, L'\0');
        DWORD length = DWORD(image.size());
        if (!::QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
            const DWORD code = ::GetLastError();
            if (!IsWatchedName(entry.szExeFile, which))
                continue;
            return fail(CannotCheck(pid, entry.szExeFile, code), " Close it, then check for updates again.");
        }
        image.resize(length);
        // Only a program run from the install folder itself is this install's: the same file
        // elsewhere (a hard link in an update's backup, another install) is not. There, any
        // name of the install's programs counts (a file moved away or replaced since it started
        // still tells where it ran from by its path), and any name linking to one of them.
        const size_t slash = image.find_last_of(L"\\/");
        if (slash == std::wstring::npos)
            continue;
        const std::wstring folder = FullFolder(image.substr(0, slash + 1));
        FileId folderId{};
        const bool inFolder = ::CompareStringOrdinal(folder.c_str(), int(folder.size()), target.c_str(),
                                                     int(target.size()), TRUE) == CSTR_EQUAL ||
                              (haveTargetId && Identify(folder, true, folderId) && SameFile(folderId, targetId));
        if (!inFolder)
            continue;
        FileId id;
        if (IsWatchedName(image.substr(slash + 1), which) ||
            (IdentifyFile(image, id) &&
             std::any_of(ids.begin(), ids.end(), [&](const FileId& program) { return SameFile(program, id); }))) {
            running = true;
            return true;
        }
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
