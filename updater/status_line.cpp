#include "updater/status_line.h"

#include <QLabel>
#include <QSizePolicy>

namespace HalvaneLauncher {

QString ElidedInTheMiddle(const QString& text, qsizetype most)
{
    if (text.size() <= most || most < 3)
        return text.size() <= most ? text : text.left(most);
    qsizetype head = (most - 1) / 2;
    qsizetype tail = most - 1 - head;
    // Half a character would show as a stray box.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

void MakeStatusLine(QLabel* label)
{
    label->setWordWrap(true);
    // What it shows comes from outside (a step's log, curl, a path): never taken for markup.
    label->setTextFormat(Qt::PlainText);
    // The layout gives the width; the text's longest word never asks for more.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

} // namespace HalvaneLauncher
