#pragma once
// Moves a parsed save from its own layout's world tables to another layout's,
// carrying every id that has a counterpart and reporting what has none.
#include "saves/drop_report.h"
#include "saves/save_model.h"
#include "saves/world_tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

void ConvertSlots(ParsedSave& parsed, SaveLayout target, DropReport& drops);

// Index of each source id's counterpart in the target list, or -1.
std::vector<int32_t> MatchObjectIds(const uint32_t* source, size_t sourceCount, const uint32_t* target,
                                    size_t targetCount);

IdSet MapIdSet(const IdSet& ids, const std::vector<uint32_t>& source, const std::vector<uint32_t>& target,
               int32_t& counter, DropReport& drops, const char* word);

IdSet FilterAreaIds(const WorldTableEntry& target, DropReport& drops, const IdSet& ids);

} // namespace HalvaneLauncher
