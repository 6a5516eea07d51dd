#include "tabs/row_labels.h"

#include <QLabel>
#include <QWidget>

namespace HalvaneLauncher {

void WrapLongRowLabels(QWidget* page)
{
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Fixed-width labels only; a short text still takes one line.
        const int width = label->maximumWidth();
        if (width == label->minimumWidth() && width > 0 && width < QWIDGETSIZE_MAX) {
            label->setWordWrap(true);
        }
    }
}

} // namespace HalvaneLauncher
