#include "saves/bit_stream.h"

namespace HalvaneLauncher {

BitReader::BitReader(const uint8_t* data, size_t length, uint64_t position)
    : data_(data), total_(data ? uint64_t(length) * 8 : 0), position_(position)
{
}

void BitReader::Skip(uint64_t bits)
{
    if (latched_ || position_ > total_ || bits > total_ - position_) {
        latched_ = true;
        position_ = total_;
        return;
    }
    position_ += bits;
}

uint64_t BitReader::ReadFlagBytes(uint64_t count, uint8_t* out)
{
    const uint64_t fits = latched_ || position_ > total_ ? 0 : std::min(count, total_ - position_);
    for (uint64_t k = 0; k < fits; ++k) {
        const uint64_t at = position_ + k;
        out[k] = uint8_t((data_[at / 8] >> (7 - at % 8)) & 1u);
    }
    position_ += fits;
    if (fits < count) {
        latched_ = true;
        position_ = total_;
    }
    return fits;
}

BitWriter::BitWriter(size_t length, uint64_t position)
    : buffer_(length, 0), total_(uint64_t(length) * 8), position_(position)
{
}

} // namespace HalvaneLauncher
