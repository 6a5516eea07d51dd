/*
 * Shows a picture in two stages: the constructor works out the final size from the file, and the
 * first paint or an explicit Decode loads the pixels. A non-empty pendingFile_ marks the wait
 * between them, during which the size hints come from scaledSize_.
 */
#include "tabs/picture_label.h"

#include <QImageReader>
#include <QPixmap>

namespace HalvaneLauncher {

PictureLabel::PictureLabel(const QString& path, QSize box, QWidget* parent) : QLabel(parent)
{
    const QSize full = QImageReader(path).size();
    if (full.isEmpty())
        return;
    // A 1600x900 picture in a 400x400 box becomes 400x225.
    scaledSize_ = full.scaled(box, Qt::KeepAspectRatio);
    pendingFile_ = path;
    setFixedHeight(scaledSize_.height());
}

PictureLabel::~PictureLabel() = default;

void PictureLabel::Decode()
{
    if (pendingFile_.isEmpty())
        return;
    const QPixmap source(pendingFile_);
    pendingFile_.clear();
    if (source.isNull()) {
        // The header was readable but the pixels are not: nothing to show, and no space kept.
        scaledSize_ = QSize();
        // Undoes the fixed height set by the constructor.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        updateGeometry();
        return;
    }
    // scaledSize_ already has the right proportions, so this hits it exactly.
    setPixmap(source.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QSize PictureLabel::sizeHint() const
{
    if (IsDecoded())
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    return scaledSize_.grownBy(margins);
}

QSize PictureLabel::minimumSizeHint() const
{
    return IsDecoded() ? QLabel::minimumSizeHint() : sizeHint();
}

void PictureLabel::paintEvent(QPaintEvent* event)
{
    Decode();
    QLabel::paintEvent(event);
}

} // namespace HalvaneLauncher
