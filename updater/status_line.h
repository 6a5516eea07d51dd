#pragma once

// The dialog's status line carries texts from outside (a version, curl's message with a URL):
// an unbroken run of any length must wrap inside the dialog, never widen it past the screen.

#include <QString>

class QLabel;

namespace HalvaneLauncher {

// `text` with an invisible break opportunity (U+200B) inside every run of more than
// `run` characters that has no place to wrap.
QString WrappableText(const QString& text, qsizetype run = 40);

// Makes `label` a word-wrapped line whose width follows its layout, not its text.
void MakeStatusLine(QLabel* label);

} // namespace HalvaneLauncher
