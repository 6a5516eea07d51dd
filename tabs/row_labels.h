// Row labels have a fixed width so the value widgets line up; a label too
// long for it (a long setting name, a translation) wraps instead of being cut.
#pragma once

class QWidget;

namespace HalvaneLauncher {

void WrapLongRowLabels(QWidget* page);

} // namespace HalvaneLauncher
