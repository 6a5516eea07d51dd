/*
 * Turns what a conversion lost into text: a short note per lost id, and a one-line summary built
 * from the counters alone, without the notes.
 */
#include "saves/drop_report.h"

#include <fmt/format.h>

namespace HalvaneLauncher {

void AddDropNote(DropReport& drops, const char* word, uint32_t id)
{
    if (drops.notes.size() >= kMaxDropNotes)
        return;
    drops.notes.push_back(fmt::format("{} 0x{:08X}", word, id));
}

std::string DropReportText(const DropReport& drops)
{
    // Widening the first term makes the whole chain add in 64 bits, so large counters cannot
    // overflow the sum.
    const int64_t sum = int64_t(drops.relays) + drops.doors + drops.cinematics + drops.scans + drops.worlds +
                        drops.areas + drops.slotsCutShort;
    if (sum < 1)
        return "nothing dropped";
    std::string text = "dropped";
    const std::pair<int32_t, const char*> counts[] = {
        {drops.relays, "relays"}, {drops.doors, "doors"},   {drops.cinematics, "cinematics"},
        {drops.scans, "scans"},   {drops.worlds, "worlds"}, {drops.areas, "areas"},
    };
    for (const auto& [count, word] : counts) {
        if (count > 0)
            text += fmt::format(" {} {}", count, word);
    }
    // If this is the only counter set, the text reads "dropped (a slot was cut short)".
    if (drops.slotsCutShort > 0)
        text += " (a slot was cut short)";
    return text;
}

} // namespace HalvaneLauncher
