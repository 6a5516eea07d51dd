#include "card/atomic_file_writer.h"

#include <SDL3/SDL.h>
#include <atomic>
#include <exception>
#include <system_error>

namespace virezu::card {

namespace {

std::atomic<uint64_t> g_tempCounter{0};

constexpr int kTempNameAttempts = 32;

} // namespace

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : stream_(std::move(other.stream_)), tempPath_(std::move(other.tempPath_)),
      destPath_(std::move(other.destPath_))
{
    other.tempPath_.clear();
    other.destPath_.clear();
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept
{
    if (this != &other) {
        Discard();
        stream_ = std::move(other.stream_);
        tempPath_ = std::move(other.tempPath_);
        destPath_ = std::move(other.destPath_);
        other.tempPath_.clear();
        other.destPath_.clear();
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter()
{
    Discard();
}

AtomicFileWriter AtomicFileWriter::Begin(const std::filesystem::path& destination, Mode mode)
{
    AtomicFileWriter writer;
    try {
        const std::string dest = FilePathToUtf8(destination);
        if (!FileCreateDirectories(FileUtf8ToPath(FileParentText(dest))))
            return {};

        SdlStream stream;
        std::string temp;
        for (int attempt = 0; attempt < kTempNameAttempts && !stream; ++attempt) {
            const uint64_t n = (uint64_t(SDL_rand_bits()) << 32) ^ g_tempCounter.fetch_add(1);
            temp = dest + ".tmp-" + std::to_string(n);
            // "x": never reuse a name that exists already.
            stream.reset(SDL_IOFromFile(temp.c_str(), "wb+x"));
        }
        if (!stream)
            return {};

        if (mode != Mode::Empty) {
            std::error_code ec;
            const auto status = std::filesystem::status(destination, ec);
            bool copy = true;
            if (status.type() == std::filesystem::file_type::not_found) {
                copy = false;
            } else if (ec) {
                const std::string reason = ec.message();
                stream.reset();
                SDL_RemovePath(temp.c_str());
                SDL_SetError("Failed to inspect destination: %s", reason.c_str());
                return {};
            }
            if (mode == Mode::CopyExisting)
                copy = true;
            if (copy) {
                SdlStream source(SDL_IOFromFile(dest.c_str(), "rb"));
                const bool ok = source && FileCopyStream(source.get(), stream.get()) &&
                                SDL_SeekIO(stream.get(), 0, SDL_IO_SEEK_SET) == 0;
                if (!ok) {
                    const std::string error = SDL_GetError();
                    stream.reset();
                    SDL_RemovePath(temp.c_str());
                    FileReportError(error);
                    return {};
                }
            }
        }

        writer.stream_ = std::move(stream);
        writer.tempPath_ = temp;
        writer.destPath_ = dest;
        return writer;
    } catch (const std::exception& e) {
        writer.Discard();
        SDL_SetError("Failed to open atomic file: %s", e.what());
        return {};
    }
}

bool AtomicFileWriter::Commit()
{
    if (!stream_)
        return SDL_SetError("Atomic file writer is not open");

    std::string error;
    bool ok = SDL_FlushIO(stream_.get());
    if (!ok)
        error = SDL_GetError();
    const bool closed = SDL_CloseIO(stream_.release());
    if (ok && !closed) {
        ok = false;
        error = SDL_GetError();
    }
    // The data must be on the disk before the rename makes it the file.
    if (ok && !FileSyncToDisk(tempPath_, error))
        ok = false;
    if (ok) {
        if (SDL_RenamePath(tempPath_.c_str(), destPath_.c_str())) {
            tempPath_.clear();
            destPath_.clear();
            return true;
        }
        error = SDL_GetError();
    }
    Discard();
    FileReportError(error);
    return false;
}

void AtomicFileWriter::Discard()
{
    if (stream_)
        SDL_CloseIO(stream_.release());
    if (!tempPath_.empty())
        SDL_RemovePath(tempPath_.c_str());
    tempPath_.clear();
    destPath_.clear();
}

} // namespace virezu::card
