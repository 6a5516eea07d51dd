#pragma once
// What an import or export of saves did, rendered as one report for the player.
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

// What became of one save handed to an install.
enum class SaveOutcome {
    Installed, // on the card
    Named,     // not installed; a note names it and says why
    Unnamed,   // not installed, and no note names it
};

struct ImportResult
{
    int32_t imported = 0; // save files written into the target card
    int32_t replaced = 0; // earlier files moved into _replaced
    int32_t skipped = 0;  // notes added through AddNote
    std::vector<std::string> notes;
    std::string detail; // end of the report's first line; empty for nothing

    void AddNote(std::string note);

    // "Transferred 1 save file; 1 earlier file kept in _replaced." then one
    // line per note.
    std::string Summary(const char* verb) const;
};

} // namespace HalvaneLauncher
