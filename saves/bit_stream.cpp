#include "saves/bit_stream.h"

#include <algorithm>

namespace HalvaneLauncher {

BitReader::BitReader(const uint8_t* data, size_t length, uint64_t position)
    : data_(data), total_(data ? uint64_t(length) * 8 : 0), position_(position)
{
}

uint32_t BitReader::Read(int bits)
{
    if (latched_ || position_ > total_ || uint64_t(bits) > total_ - position_) {
        latched_ = true;
        position_ = total_;
        return 0;
    }
    if (bits == 1) { // most fields are single bits
        const uint32_t bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
        ++position_;
        return bit;
    }
    // A byte's worth of bits at a time, most significant first.
    uint64_t value = 0;
    int left = bits;
    while (left > 0) {
        const int offset = int(position_ % 8);
        const int take = std::min(8 - offset, left);
        const uint32_t byte = data_[position_ / 8];
        value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
        position_ += uint64_t(take);
        left -= take;
    }
    return uint32_t(value);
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

void BitWriter::Write(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (position_ < total_) {
            if ((value >> i) & 1u)
                buffer_[position_ / 8] |= uint8_t(0x80u >> (position_ % 8));
        } else {
            overflow_ = true;
        }
        ++position_;
    }
}

} // namespace HalvaneLauncher
