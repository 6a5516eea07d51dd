/*
 * Gathers what an import did and renders it as text: one line of counts and detail, then the notes
 * in the order they were added.
 */
#include "transfer/import_result.h"

#include <cstdio>

namespace HalvaneLauncher {

void ImportResult::AddNote(std::string note)
{
    ++skipped;
    notes.push_back(std::move(note));
}

std::string ImportResult::Summary(const char* verb) const
{
    // Each piece is bounded like the rest of the report's formatting.
    char piece[160];
    std::string text;
    // snprintf cuts a piece that outgrows the buffer, such as one with a very long verb; detail
    // and notes are appended whole.
    std::snprintf(piece, sizeof piece, "%s %d save file%s", verb ? verb : "", int(imported),
                  imported == 1 ? "" : "s");
    text += piece;
    if (replaced > 0) {
        std::snprintf(piece, sizeof piece, "; %d earlier file%s kept in _replaced", int(replaced),
                      replaced == 1 ? "" : "s");
        text += piece;
    }
    if (skipped > 0) {
        std::snprintf(piece, sizeof piece, "; %d skipped", int(skipped));
        text += piece;
    }
    if (!detail.empty())
        text += "; " + detail;
    text += ".";
    for (const std::string& note : notes)
        text += "\n" + note;
    return text;
}

} // namespace HalvaneLauncher
