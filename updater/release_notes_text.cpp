#include "updater/release_notes_text.h"

#include <QCoreApplication>

namespace HalvaneLauncher {

QString ShownReleaseNotes(const QString& notes)
{
    if (notes.size() <= kShownNotesLength)
        return notes;
    qsizetype end = kShownNotesLength;
    // Never split a surrogate pair: half a character would show as a stray box.
    if (notes.at(end - 1).isHighSurrogate())
        --end;
    return notes.left(end) + QChar(0x2026) + QStringLiteral("\n\n") +
           QCoreApplication::translate("HalvaneLauncher::UpdateDialog",
                                       "The notes go on past this point. Open GitHub releases to read them "
                                       "whole on the release page.");
}

} // namespace HalvaneLauncher
