/*
 * Shortens the text afresh at each paint from the current font and contents width, then lets the
 * style draw it, so no shortened copy is stored.
 */
#include "cannon/elided_path_label.h"

#include <QPainter>
#include <QStyle>

namespace HalvaneLauncher {

QString ElidedPathLabel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidedPathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

} // namespace HalvaneLauncher
