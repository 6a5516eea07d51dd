#pragma once

// The dialog's status line carries texts from outside (a version, curl's message with a URL):
// an unbroken run of any length must wrap inside the dialog, never widen it past the screen.

#include "tabs/wrappable_text.h"

#include <QString>

class QLabel;

namespace HalvaneLauncher {

// `text` whole when it has at most `most` characters, else its start and its end with an
// ellipsis between them, `most` characters in all. A version or a file name from the release
// service is shortened so, so that the words after it stay on the status line.
QString ElidedInTheMiddle(const QString& text, qsizetype most);

// Makes `label` a word-wrapped line of plain text whose width follows its layout, not its text.
void MakeStatusLine(QLabel* label);

} // namespace HalvaneLauncher
