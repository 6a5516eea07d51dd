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

BitWriter::BitWriter(size_t length, uint64_t position)
    : buffer_(length, 0), total_(uint64_t(length) * 8), position_(position)
{
}

} // namespace HalvaneLauncher
