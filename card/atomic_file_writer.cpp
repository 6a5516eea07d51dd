/*
 * Replaces a file by filling a temporary neighbour and renaming it over the destination. Begin
 * clears leftovers, creates the neighbour under a unique name and may copy the old content in; the
 * caller writes to the stream, and Commit flushes, closes, syncs and renames in that order. A
 * writer dropped without a successful Commit removes its temporary file. Names of open temporaries
 * are kept in a process-wide set under a mutex, so that clearing leftovers for one writer spares
 * those of another.
 */
#include "card/atomic_file_writer.h"

#include <SDL3/SDL.h>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/file_sync.h"

namespace virezu::card {

namespace {

std::atomic<uint64_t> g_tempCounter{0};

constexpr int kTempNameAttempts = 32;
constexpr const char* kTempMarker = ".tmp-";

// Temporary files of writers still open in this process: never stale.
std::mutex g_liveMutex;
std::set<std::string> g_liveTemps;

// Entries are compared as plain text, so a path must be spelled just as Begin built it:
// destination text, marker, number.
void MarkLive(const std::string& temp, bool live)
{
    const std::lock_guard<std::mutex> lock(g_liveMutex);
    if (live)
        g_liveTemps.insert(temp);
    else
        g_liveTemps.erase(temp);
}

bool IsLive(const std::string& temp)
{
    const std::lock_guard<std::mutex> lock(g_liveMutex);
    return g_liveTemps.count(temp) != 0;
}

// A write that was killed leaves a whole copy of the image behind under a
// name of its own: the next write of the same destination clears them.
void RemoveStaleTemps(const std::string& dest)
{
    const std::filesystem::path destPath = FileUtf8ToPath(dest);
    const std::string prefix = FilePathToUtf8(destPath.filename()) + kTempMarker;
    const std::string parent = FileParentText(dest);
    // A bare file name has no parent text, so the current folder is searched.
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : FileUtf8ToPath(parent);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = FilePathToUtf8(it->path().filename());
        // At least one character must follow the prefix, because the digit test below would accept
        // an empty rest.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Begin ends its names with a decimal number, so "card.raw.tmp-old" is not taken for a
        // leftover.
        const bool digits = std::all_of(name.begin() + long(prefix.size()), name.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            continue;
        // Rebuilds the spelling used in the live set instead of using the iterator's path. For
        // "a/card.raw" and the entry "card.raw.tmp-17", the cut is at 13 - 5 = 8, giving
        // "a/card.raw.tmp-17".
        const std::string temp = dest + name.substr(prefix.size() - std::string(kTempMarker).size());
        std::error_code removeError;
        if (!IsLive(temp) && it->is_regular_file(removeError))
            std::filesystem::remove(it->path(), removeError);
    }
}

bool DefaultReplace(const std::string& temp, const std::string& dest, std::string& error)
{
    return HalvaneLauncher::platform::ReplaceFileDurably(FileUtf8ToPath(temp), FileUtf8ToPath(dest), error);
}

std::atomic<FileReplaceFunction> g_replace{&DefaultReplace};

} // namespace

void SetFileReplaceFunctionForTesting(FileReplaceFunction replace)
{
    // Passing null brings the default back.
    g_replace = replace != nullptr ? replace : &DefaultReplace;
}

// A moved-from string may keep its text, and the other writer's destructor would then delete the
// temporary file now owned here. Clearing both paths prevents that.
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
        // Drops this writer's own unfinished file before its path is overwritten; the
        // self-assignment test keeps that from destroying the data being moved.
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

        RemoveStaleTemps(dest);

        std::string temp;
        bool created = false;
        std::string error;
        for (int attempt = 0; attempt < kTempNameAttempts && !created; ++attempt) {
            // The random half separates processes, and the counter in the low half separates calls
            // within this one.
            const uint64_t n = (uint64_t(SDL_rand_bits()) << 32) ^ g_tempCounter.fetch_add(1);
            temp = dest + kTempMarker + std::to_string(n);
            // Never reuse a name that exists already (SDL's "x" is ignored on Windows).
            bool exists = false;
            created = HalvaneLauncher::platform::CreateNewFile(FileUtf8ToPath(temp), exists, error);
            // Only a name already taken is worth another try; a different failure, such as a
            // folder without write access, would just repeat.
            if (!created && !exists)
                break;
        }
        if (!created) {
            SDL_SetError("Failed to create temporary file: %s", error.c_str());
            return {};
        }
        // This mode opens the file just created without creating or truncating anything.
        SdlStream stream(SDL_IOFromFile(temp.c_str(), "r+b"));
        if (!stream) {
            // The text is copied first because the removal may replace SDL's error string.
            const std::string openError = SDL_GetError();
            SDL_RemovePath(temp.c_str());
            FileReportError(openError);
            return {};
        }

        if (mode != Mode::Empty) {
            std::error_code ec;
            const auto status = std::filesystem::status(destination, ec);
            bool copy = true;
            // A missing file may also set ec, so this case must be tested before the general
            // error.
            if (status.type() == std::filesystem::file_type::not_found) {
                copy = false;
            } else if (ec) {
                const std::string reason = ec.message();
                stream.reset();
                SDL_RemovePath(temp.c_str());
                SDL_SetError("Failed to inspect destination: %s", reason.c_str());
                return {};
            }
            // Copying is forced even when the destination is missing, so that opening the source
            // fails and Begin reports it.
            if (mode == Mode::CopyExisting)
                copy = true;
            if (copy) {
                SdlStream source(SDL_IOFromFile(dest.c_str(), "rb"));
                // The seek puts the caller back at offset 0, so its writes go over the copy
                // instead of after it.
                const bool ok = source && FileCopyStream(source.get(), stream.get()) &&
                                SDL_SeekIO(stream.get(), 0, SDL_IO_SEEK_SET) == 0;
                if (!ok) {
                    const std::string error = SDL_GetError();
                    // The stream is closed first, since Windows may refuse to remove an open file.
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
        // From here until Commit or Discard, a later Begin for the same destination leaves this
        // file alone. Moving the writer keeps the path, so the mark stays valid.
        MarkLive(temp, true);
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
    // The stream is closed even after a failed flush, and released first so that its owner does
    // not close it again. A close error is recorded only when the flush succeeded, so the first
    // cause is the one reported.
    const bool closed = SDL_CloseIO(stream_.release());
    if (ok && !closed) {
        ok = false;
        error = SDL_GetError();
    }
    // The data must be on the disk before the rename makes it the file.
    if (ok && !FileSyncToDisk(tempPath_, error))
        ok = false;
    // The folder is synced too, so that the rename survives a power cut.
    if (ok && g_replace.load()(tempPath_, destPath_, error)) {
        MarkLive(tempPath_, false);
        // The temporary name no longer belongs to this writer after the rename; left set, it would
        // make the destructor try to remove it.
        tempPath_.clear();
        destPath_.clear();
        return true;
    }
    // Discarding comes before reporting, because its SDL calls could overwrite the error text.
    Discard();
    FileReportError(error);
    return false;
}

// Does nothing on an empty writer, so repeated calls and the destructor after Commit are harmless.
// It also works when Commit has already released the stream and only the paths remain.
void AtomicFileWriter::Discard()
{
    if (stream_)
        SDL_CloseIO(stream_.release());
    if (!tempPath_.empty()) {
        SDL_RemovePath(tempPath_.c_str());
        MarkLive(tempPath_, false);
    }
    tempPath_.clear();
    destPath_.clear();
}

} // namespace virezu::card
