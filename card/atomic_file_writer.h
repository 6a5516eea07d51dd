#pragma once
// Writes a file through a fresh temporary file next to it, which a rename then
// moves over the destination: readers see the old or the new file, never half.
#include <cstdint>
#include <filesystem>
#include <string>

#include "card/card_file.h"

namespace virezu::card {

class AtomicFileWriter
{
public:
    enum class Mode : int {
        Empty = 0,        // the temporary file starts empty
        CopyIfExists = 1, // starts as a copy of the destination when there is one
        CopyExisting = 2, // starts as a copy of the destination, which must exist
    };

    AtomicFileWriter() = default;
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // An open writer, or an empty one with the reason in SDL's error string.
    static AtomicFileWriter Begin(const std::filesystem::path& destination, Mode mode);

    // Flushes, syncs to disk and renames over the destination.
    bool Commit();
    // Drops the temporary file; the destination stays as it was.
    void Discard();

    bool IsOpen() const { return stream_ != nullptr; }
    SDL_IOStream* Stream() const { return stream_.get(); }
    const std::string& TempPath() const { return tempPath_; }
    const std::string& DestinationPath() const { return destPath_; }

private:
    SdlStream stream_;
    std::string tempPath_;
    std::string destPath_;
};

} // namespace virezu::card
