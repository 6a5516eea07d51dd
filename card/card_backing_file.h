#pragma once
// A card file named by path. Reads share one stream, opened on the first
// read; every write rewrites the whole file through an atomic copy.
#include <cstdint>
#include <filesystem>

#include "card/card_file.h"

namespace virezu::card {

class CardBackingFile
{
public:
    CardBackingFile() = default;
    // create: make or truncate the file; otherwise it must exist and be writable.
    CardBackingFile(const std::filesystem::path& path, bool create);
    CardBackingFile(CardBackingFile&& other) noexcept;
    CardBackingFile& operator=(CardBackingFile&& other) noexcept;
    CardBackingFile(const CardBackingFile&) = delete;
    CardBackingFile& operator=(const CardBackingFile&) = delete;

    bool IsOpen() const { return !path_.empty() && open_; }
    const std::filesystem::path& Path() const { return path_; }

    bool ReadAt(void* dst, size_t count, int32_t offset) const;
    bool WriteAt(const void* src, size_t count, int32_t offset);
    // 0 when the size cannot be read. Kept until the file is released.
    uint64_t Size() const;
    bool Remove();
    // Closes the held read stream; the next read opens the file again. Needed
    // before the file is replaced: the stream would still show the old file.
    void Release() const
    {
        stream_.reset();
        size_ = -1;
    }

private:
    std::filesystem::path path_;
    bool open_ = false;
    mutable SdlStream stream_;
    mutable int64_t size_ = -1;
};

} // namespace virezu::card
