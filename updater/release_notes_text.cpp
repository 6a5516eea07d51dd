#include "updater/release_notes_text.h"

namespace HalvaneLauncher {

QString ShownReleaseNotes(const QString& notes)
{
    if (notes.size() <= kShownNotesLength)
        return notes;
    qsizetype end = kShownNotesLength;
    // Never split a surrogate pair: half a character would show as a stray box.
    if (notes.at(end - 1).isHighSurrogate())
        --end;
    return notes.left(end) + QChar(0x2026);
}

} // namespace HalvaneLauncher
