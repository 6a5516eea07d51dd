// Rich-text labels of the About page. Every text that comes from outside
// (a path, a list item, a credit) is escaped before it becomes markup.
#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QVBoxLayout;

namespace HalvaneLauncher {

// A word-wrapped, mouse-selectable rich-text label; muted labels are grey. A copy of its text
// leaves out the break opportunities of a wrappable path (tabs/wrappable_text.h).
QLabel* MakeInfoLabel(const QString& text, bool muted);

// An HTML bullet list of the items, each escaped.
QString MakeBulletList(const QStringList& items);

// A bold role heading over its names (one per line), both escaped; then a
// little spacing.
void AddCreditEntry(QVBoxLayout* page, const QString& role, const QString& names);

} // namespace HalvaneLauncher
