#pragma once
// What a conversion between layouts could not carry over.
#include "saves/save_kind.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr size_t kMaxDropNotes = 200;

struct DropReport
{
    int32_t relays = 0;
    int32_t doors = 0;
    int32_t cinematics = 0;
    int32_t scans = 0;
    int32_t worlds = 0;
    int32_t areas = 0;
    int32_t slotsCutShort = 0;
    std::vector<std::string> notes; // "relay 0x000003A1", at most kMaxDropNotes
};

// What the converting writers hand back.
struct ConversionResult
{
    SaveKind sourceKind = SaveKind::None;
    DropReport drops;
    std::vector<uint8_t> output;
    uint32_t newestStamp = 0;
};

// Counters keep counting once the notes are full.
void AddDropNote(DropReport& drops, const char* word, uint32_t id);

// "nothing dropped" or e.g. "dropped 2 relays 1 areas (a slot was cut short)".
std::string DropReportText(const DropReport& drops);

} // namespace HalvaneLauncher
