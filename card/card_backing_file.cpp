/*
 * Reads a card file through one lazily opened stream and changes it by writing a full copy that
 * then takes the file's place. ReadAt and Size fill a cached stream and size even on a const
 * object; WriteAt and Remove drop both through Release before the file on disk changes. There is
 * no locking, so threads sharing an object must take turns.
 */
#include "card/card_backing_file.h"

#include <SDL3/SDL.h>

#include "card/atomic_file_writer.h"
#include "card/card_file.h"
#include "platform/file_probe.h"

namespace virezu::card {

CardBackingFile::CardBackingFile(const std::filesystem::path& path, bool create) : path_(path)
{
    if (path_.empty())
        return;
    if (!create) {
        // Not probed by opening for writing: Windows refuses that while any
        // reader, such as another card over the same image, holds the file.
        open_ = HalvaneLauncher::platform::IsWritableFile(path_);
        return;
    }
    // "w+b" empties an existing file. The stream is closed at once, so open_ records that both
    // creation and close worked, not that a handle is held.
    SdlStream stream = FileOpenStream(path_, "w+b");
    open_ = stream != nullptr && FileCloseStream(stream);
}

CardBackingFile::CardBackingFile(CardBackingFile&& other) noexcept
    : path_(std::move(other.path_)), open_(other.open_), stream_(std::move(other.stream_)), size_(other.size_)
{
    // Moving merely copies these plain values, so the source is reset by hand to an object that is
    // not open.
    other.size_ = -1;
    other.path_.clear();
    other.open_ = false;
}

CardBackingFile& CardBackingFile::operator=(CardBackingFile&& other) noexcept
{
    if (this != &other) {
        path_ = std::move(other.path_);
        open_ = other.open_;
        stream_ = std::move(other.stream_);
        size_ = other.size_;
        other.size_ = -1;
        other.path_.clear();
        other.open_ = false;
    }
    return *this;
}

bool CardBackingFile::ReadAt(void* dst, size_t count, int32_t offset) const
{
    if (offset < 0 || !IsOpen())
        return false;
    // Read-only, so that other readers (the atomic writer's copy) may open it too.
    if (!stream_)
        stream_ = FileOpenStream(path_, "rb");
    if (!stream_)
        return false;
    return FileReadAt(stream_.get(), offset, dst, count);
}

bool CardBackingFile::WriteAt(const void* src, size_t count, int32_t offset)
{
    if (offset < 0 || !IsOpen())
        return false;
    AtomicFileWriter writer = AtomicFileWriter::Begin(path_, AtomicFileWriter::Mode::CopyExisting);
    if (!writer.IsOpen())
        return false;
    if (!FileWriteAt(writer.Stream(), offset, src, count)) {
        const std::string error = SDL_GetError();
        writer.Discard();
        FileReportError(error);
        return false;
    }
    // The failure path above skips this: there the file is unchanged, so the cached stream and
    // size still hold.
    Release();
    return writer.Commit();
}

uint64_t CardBackingFile::Size() const
{
    if (size_ >= 0)
        return uint64_t(size_);
    // A failed query leaves size_ at -1, so the next call asks again.
    SDL_PathInfo info{};
    if (path_.empty() || !SDL_GetPathInfo(FilePathToUtf8(path_).c_str(), &info))
        return 0;
    size_ = int64_t(info.size);
    return info.size;
}

bool CardBackingFile::Remove()
{
    Release();
    if (!SDL_RemovePath(FilePathToUtf8(path_).c_str()))
        return false;
    open_ = false;
    path_.clear();
    return true;
}

} // namespace virezu::card
