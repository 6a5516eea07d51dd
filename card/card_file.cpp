/*
 * Wraps SDL streams in calls that either move the full byte count or fail, and builds whole-file
 * reads, direct writes and atomic writes on top of them. Paths pass through UTF-8 on their way to
 * SDL. Errors travel in SDL's error string, so code that must clean up after a failure saves the
 * text first and puts it back with FileReportError. The module flag and the sync function are
 * process-wide atomics.
 */
#include "card/card_file.h"

#include <SDL3/SDL.h>
#include <atomic>
#include <exception>

#include "card/atomic_file_writer.h"
#include "platform/file_sync.h"
#include "platform/path_text.h"

namespace virezu::card {

namespace {

std::atomic<bool> g_moduleFlag{false};

bool DefaultSync(const std::string& utf8Path, std::string& error)
{
    return HalvaneLauncher::platform::FlushFileToDisk(FileUtf8ToPath(utf8Path), error);
}

// Never null: the setter swaps null for DefaultSync, so FileSyncToDisk can call it unchecked.
std::atomic<FileSyncFunction> g_sync{&DefaultSync};

} // namespace

void SdlStreamCloser::operator()(SDL_IOStream* stream) const
{
    if (stream != nullptr)
        SDL_CloseIO(stream);
}

// Through the platform's conversions, which never throw on text a path cannot hold.
std::string FilePathToUtf8(const std::filesystem::path& path)
{
    return HalvaneLauncher::platform::PathToUtf8(path);
}

std::filesystem::path FileUtf8ToPath(const std::string& utf8)
{
    return HalvaneLauncher::platform::PathFromUtf8(utf8);
}

SdlStream FileOpenStream(const std::filesystem::path& path, const char* mode)
{
    return SdlStream(SDL_IOFromFile(FilePathToUtf8(path).c_str(), mode));
}

bool FileCloseStream(SdlStream& stream)
{
    // release() comes first so that the deleter cannot close the stream a second time. The result
    // matters after writes, since buffered data may fail only when the close flushes it.
    return SDL_CloseIO(stream.release());
}

bool FileReadExact(SDL_IOStream* stream, void* dst, size_t count)
{
    // SDL_SetError returns false, so one statement records the reason and fails the call. The
    // stream is checked before the count: a zero count succeeds with a null dst, but not with a
    // null stream.
    if (stream == nullptr)
        return SDL_SetError("Parameter '%s' is invalid", "stream");
    if (count == 0)
        return true;
    if (dst == nullptr)
        return SDL_SetError("Parameter '%s' is invalid", "dst");
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    // One SDL read may deliver fewer bytes than asked for, so the loop goes on from where the last
    // one stopped.
    while (done < count) {
        const size_t n = SDL_ReadIO(stream, out + done, count - done);
        if (n == 0) {
            // SDL leaves no text when the file simply ended.
            if (SDL_GetIOStatus(stream) == SDL_IO_STATUS_EOF)
                SDL_SetError("Unexpected end of file");
            return false;
        }
        done += n;
    }
    return true;
}

bool FileWriteExact(SDL_IOStream* stream, const void* src, size_t count)
{
    if (stream == nullptr)
        return SDL_SetError("Parameter '%s' is invalid", "stream");
    if (count == 0)
        return true;
    if (src == nullptr)
        return SDL_SetError("Parameter '%s' is invalid", "src");
    const auto* in = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < count) {
        const size_t n = SDL_WriteIO(stream, in + done, count - done);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

bool FileReadAt(SDL_IOStream* stream, int64_t offset, void* dst, size_t count)
{
    if (offset < 0)
        return SDL_SetError("Read offset is too large");
    // Moves the stream's own position, so callers sharing a stream cannot rely on where it stood
    // before.
    if (SDL_SeekIO(stream, offset, SDL_IO_SEEK_SET) != offset)
        return false;
    return FileReadExact(stream, dst, count);
}

bool FileWriteAt(SDL_IOStream* stream, int64_t offset, const void* src, size_t count)
{
    if (offset < 0)
        return SDL_SetError("Write offset is too large");
    if (SDL_SeekIO(stream, offset, SDL_IO_SEEK_SET) != offset)
        return false;
    return FileWriteExact(stream, src, count);
}

bool FileCreateDirectories(const std::filesystem::path& path)
{
    if (path.empty())
        return true;
    try {
        return SDL_CreateDirectory(FilePathToUtf8(path).c_str());
    } catch (const std::exception& e) {
        return SDL_SetError("Failed to encode directory path: %s", e.what());
    }
}

std::pair<std::vector<uint8_t>, bool> FileReadAll(const std::filesystem::path& path)
{
    std::pair<std::vector<uint8_t>, bool> result{{}, false};
    try {
        SdlStream stream = FileOpenStream(path, "rb");
        if (!stream)
            return result;
        // A negative size means that SDL cannot tell the length. An empty file gives 0 and
        // succeeds with an empty vector; only the bool tells it from a failure.
        const Sint64 size = SDL_GetIOSize(stream.get());
        if (size < 0)
            return result;
        result.first.resize(size_t(size));
        result.second = FileReadExact(stream.get(), result.first.data(), result.first.size());
        if (!result.second)
            result.first.clear();
    } catch (const std::exception& e) {
        SDL_SetError("Failed to read file: %s", e.what());
        result = {{}, false};
    }
    return result;
}

bool FileWriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    try {
        const std::string utf8 = FilePathToUtf8(path);
        // "saves/a.gci" makes "saves" first; a bare file name has an empty parent, which counts as
        // success.
        if (!FileCreateDirectories(FileUtf8ToPath(FileParentText(utf8))))
            return false;
        SdlStream stream = FileOpenStream(path, "wb");
        if (!stream)
            return false;
        if (!FileWriteExact(stream.get(), bytes.data(), bytes.size())) {
            // Saved before the close, which may replace the error text with its own.
            const std::string error = SDL_GetError();
            FileCloseStream(stream);
            FileReportError(error);
            return false;
        }
        return FileCloseStream(stream);
    } catch (const std::exception& e) {
        return SDL_SetError("Failed to write file: %s", e.what());
    }
}

bool FileWriteAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // The bytes go to the writer's stream, and the destination is replaced only by Commit, so a
    // failed write leaves the old file in place.
    AtomicFileWriter writer = AtomicFileWriter::Begin(path, AtomicFileWriter::Mode::Empty);
    if (!writer.IsOpen())
        return false;
    if (!FileWriteExact(writer.Stream(), bytes.data(), bytes.size())) {
        const std::string error = SDL_GetError();
        writer.Discard();
        FileReportError(error);
        return false;
    }
    return writer.Commit();
}

void FileReportError(const std::string& text)
{
    // Empty text leaves the current error standing. The "%s" keeps percent signs in the text from
    // being read as format codes.
    if (!text.empty())
        SDL_SetError("%s", text.c_str());
}

bool FileCopyStream(SDL_IOStream* src, SDL_IOStream* dst)
{
    std::vector<uint8_t> chunk(65536);
    for (;;) {
        const size_t n = SDL_ReadIO(src, chunk.data(), chunk.size());
        if (n == 0)
            break;
        if (!FileWriteExact(dst, chunk.data(), n))
            return false;
    }
    // A zero-byte read ends the loop both at the end and on an error; the stream's status tells
    // them apart.
    return SDL_GetIOStatus(src) == SDL_IO_STATUS_EOF;
}

bool SetFileModuleFlag()
{
    g_moduleFlag = true;
    return true;
}

bool FileModuleFlag()
{
    return g_moduleFlag;
}

std::string FileParentText(const std::string& utf8Path)
{
    const size_t last = utf8Path.find_last_of("\\/");
    if (last == std::string::npos)
        return {};
    // Steps back over a run of separators: "a//b.gci" finds the last one at index 2, ends at 1 and
    // gives "a". "/x" ends at 0 and gives "/"; "C:\x" ends at 2 and gives "C:\".
    size_t end = last;
    while (end > 0 && (utf8Path[end - 1] == '\\' || utf8Path[end - 1] == '/'))
        --end;
    if (end == 0)
        return utf8Path.substr(0, 1); // the root itself
    // A drive root ("C:\") keeps its separator.
    if (end == 2 && utf8Path[1] == ':')
        return utf8Path.substr(0, 3);
    return utf8Path.substr(0, end);
}

void SetFileSyncFunctionForTesting(FileSyncFunction sync)
{
    g_sync = sync != nullptr ? sync : &DefaultSync;
}

bool FileSyncToDisk(const std::string& utf8Path, std::string& error)
{
    return g_sync.load()(utf8Path, error);
}

} // namespace virezu::card
