#include "saves/bit_stream.h"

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
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        const uint64_t p = position_ + uint64_t(i);
        const uint32_t bit = (data_[p / 8] >> (7 - (p % 8))) & 1u;
        value = (value << 1) | bit;
    }
    position_ += uint64_t(bits);
    return value;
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
