#pragma once

// Texts from outside (a path, a version, curl's message with a URL) can hold an unbroken run of
// any length: shown as it is, it widens its window past the screen instead of wrapping. These
// add invisible break opportunities (U+200B); whatever lets the player copy such a text must
// leave them out (TextWithoutBreaks).

#include <QString>

namespace HalvaneLauncher {

inline constexpr QChar kBreakOpportunity(0x200B);

// `text` with a break opportunity inside every run of more than `run` characters that has no
// place to wrap.
QString WrappableText(const QString& text, qsizetype run = 40);

// A path that wraps after each folder separator, and inside any longer run as above.
QString WrappablePath(const QString& path, qsizetype run = 40);

// `text` without the break opportunities that the two above put in.
QString TextWithoutBreaks(QString text);

} // namespace HalvaneLauncher
