#pragma once
// One file slot packed as a fixed-length bit stream, walked in the order the
// layout's world tables give.
#include "saves/bit_stream.h"
#include "saves/drop_report.h"
#include "saves/save_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

inline constexpr size_t kUsaStreamLength = 940;
inline constexpr size_t kPalStreamLength = 2687;
inline constexpr size_t kTrilogyStreamLength = 2000;
inline constexpr uint64_t kReservedStreamBits = 1024;

inline constexpr uint32_t kApx4Tag = 0x41505834;
inline constexpr uint32_t kPksnTag = 0x504B534E;
inline constexpr uint32_t kRmmkTag = 0x524D4D4B;

struct SlotFormat
{
    SaveLayout layout = SaveLayout::Usa;
    bool trilogy = false;
    int flagCount = 0;
};

struct RmmkList
{
    uint32_t count = 0;
    std::vector<uint16_t> values; // at most 64
};

// Fills the fields the stream holds; the rest keep their values. Does not set `used`.
void ReadSlotState(const uint8_t* data, size_t length, const SlotFormat& format, SaveSlot& slot,
                   CinematicSet* extraCinematics);

// out becomes the length-byte stream (its memory is reused); usedBytes gets the bytes the slot needed (may
// exceed length).
void WriteSlotState(const SaveSlot& slot, SaveLayout layout, int flagCount, size_t length,
                    std::vector<uint8_t>& out, DropReport& drops, const CinematicSet* cinematics,
                    size_t* usedBytes);

RmmkList ReadRmmkList(BitReader& reader);
void WriteRmmkList(const std::vector<uint16_t>& values, uint32_t count, BitWriter& writer);

} // namespace HalvaneLauncher
