#ifdef _WIN32
#include "platform/file_sync.h"
#include "platform/path_text.h"
#include "platform/reparse_point.h"
#include "platform/win32_error_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

// The same form as the POSIX side: what failed, the file, and the system's reason.
std::string LastErrorText(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + PathToUtf8(path) + ": " + Win32ErrorText(::GetLastError());
}

} // namespace

bool FlushFileToDisk(const std::filesystem::path& file, std::string& error)
{
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot open", file);
        return false;
    }
    const bool ok = ::FlushFileBuffers(h) != 0;
    if (!ok)
        error = LastErrorText("cannot sync", file);
    ::CloseHandle(h);
    return ok;
}

bool WriteFileFlushed(const std::filesystem::path& file, std::string_view data, std::string& error)
{
    // The name itself is opened, never what a link names, and emptied only once it is known to
    // be a file with no other name: truncating a hard link would empty the other name's file too.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot write", file);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info)) {
        error = LastErrorText("cannot write", file);
        ::CloseHandle(h);
        return false;
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder || detail::IsLinkHandle(h, info) || info.nNumberOfLinks > 1) {
        error = "cannot write " + PathToUtf8(file) + ": " +
                (folder || detail::IsLinkHandle(h, info) ? "it is not a regular file"
                                                         : "it has another name (a hard link)");
        ::CloseHandle(h);
        return false;
    }
    if (!::SetEndOfFile(h)) { // the handle stands at the start
        error = LastErrorText("cannot write", file);
        ::CloseHandle(h);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        const DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD wrote = 0;
        const BOOL written = ::WriteFile(h, data.data() + done, chunk, &wrote, nullptr);
        if (!written || wrote == 0) {
            if (written)
                ::SetLastError(ERROR_WRITE_FAULT); // no progress without a reason of its own
            ok = false;
            error = LastErrorText("cannot write", file);
        }
        done += wrote;
    }
    if (ok && !::FlushFileBuffers(h)) {
        ok = false;
        error = LastErrorText("cannot write", file);
    }
    ::CloseHandle(h);
    return ok;
}

std::string ReplaceFailureText(unsigned long code, const std::filesystem::path& target)
{
    // A file that another program holds open without sharing it (an editor, a sync tool, a
    // virus scanner) refuses to be replaced; the player can end that. Only these two codes
    // say so: a read-only file or a folder refuses with others, for reasons of their own.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return "another program has the file open; close it and save again";
    return "cannot rename onto " + PathToUtf8(target) + ": " + Win32ErrorText(code);
}

namespace {

// ReplaceFileW cannot do the work: no file to replace yet, or a volume
// (some network shares, some file systems) without the support for it. In
// each case both files are still under their own names, or the replaced one
// is gone, so a plain move finishes the job.
bool ReplaceFileCannotHere(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
           code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

} // namespace

bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    // ReplaceFileW swaps the new file in even while a reader that allows deletion holds the old
    // one open, where a rename over it is refused. It is for a file only: some implementations
    // would put the file in a folder's place, which the move refuses.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool file = attributes != INVALID_FILE_ATTRIBUTES &&
                      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    bool replacedGone = false;
    if (file) {
        if (::ReplaceFileW(target.c_str(), staged.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr))
            return true;
        const DWORD code = ::GetLastError();
        if (!ReplaceFileCannotHere(code)) {
            error = ReplaceFailureText(code, target);
            return false;
        }
        // These two leave the old file gone from its name and the new one under its own.
        replacedGone = code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    }
    if (!::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        // The staged file is now the only copy, and callers remove it on failure: a copy of it at
        // the file's name (where nothing is left to tear) keeps the data.
        std::string ignored;
        if (replacedGone && ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::CopyFileW(staged.c_str(), target.c_str(), TRUE) && FlushFileToDisk(target, ignored))
            return true;
        error = ReplaceFailureText(code, target);
        return false;
    }
    return true;
}

bool ReplaceFileInBatch(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    // Windows has no folder sync to leave the move to: it is written through now.
    return ReplaceFileDurably(staged, target, error);
}

bool SyncFolder(const std::filesystem::path&, std::string&)
{
    return true;
}

MoveOutcome MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string& error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name,
    // also one that differs only in letter case.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::Moved;
    const DWORD code = ::GetLastError();
    error = Win32ErrorText(code);
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? MoveOutcome::TargetExists
                                                                     : MoveOutcome::Failed;
}

bool CreatePrivateFolder(const std::filesystem::path& parent, std::filesystem::path& created,
                         std::string& error)
{
    // The folder inherits the per-user ACL of its parent (the user's own temp folder).
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "import-%08x%08x", unsigned(rd()), unsigned(rd()));
        const std::filesystem::path candidate = parent / name;
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            created = candidate;
            return true;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            error = "cannot create a folder in " + PathToUtf8(parent) + ": " + Win32ErrorText(code);
            return false;
        }
    }
    error = "cannot create a folder in " + PathToUtf8(parent);
    return false;
}

bool WriteNewFile(const std::filesystem::path& file, const uint8_t* bytes, size_t size, std::string& error)
{
    HANDLE h =
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + PathToUtf8(file) + ": " + Win32ErrorText(::GetLastError());
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        const DWORD chunk = DWORD(std::min<size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        ok = ::WriteFile(h, bytes + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    if (!ok) {
        error = "cannot write " + PathToUtf8(file) + ": " + Win32ErrorText(::GetLastError());
    } else if (!::FlushFileBuffers(h)) {
        // Named as the POSIX side names it, so a caller can tell the flush apart.
        ok = false;
        error = "cannot sync " + PathToUtf8(file) + ": " + Win32ErrorText(::GetLastError());
    }
    ::CloseHandle(h);
    if (!ok)
        ::DeleteFileW(file.c_str());
    return ok;
}

bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error)
{
    exists = false;
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = "cannot create file (error " + std::to_string(code) + ")";
        return false;
    }
    ::CloseHandle(h);
    return true;
}

bool IsLinkOrJunction(const std::filesystem::path& path)
{
    return detail::IsLinkName(path);
}

} // namespace HalvaneLauncher::platform

#endif
