/*
 * Redraws a picture to fit the label whenever the label is resized or shown. Both events lead to
 * Rescale, which first loads a file that is still waiting.
 */
#include "tabs/scaled_image_label.h"

namespace HalvaneLauncher {

ScaledImageLabel::ScaledImageLabel(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    // An explicit minimum lets the label shrink again; otherwise the current pixmap's size would
    // act as the lower limit.
    setMinimumSize(240, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ScaledImageLabel::~ScaledImageLabel() = default;

void ScaledImageLabel::SetImage(const QPixmap& pixmap)
{
    sourcePixmap = pixmap;
    Rescale();
}

void ScaledImageLabel::SetImageFile(const QString& path)
{
    sourcePixmap = QPixmap();
    pendingFile_ = path;
    if (isVisible())
        Rescale();
}

void ScaledImageLabel::Rescale()
{
    if (!pendingFile_.isEmpty()) {
        sourcePixmap = QPixmap(pendingFile_);
        pendingFile_.clear();
    }
    if (sourcePixmap.isNull())
        return;
    // Scales from the untouched source each time, so repeated resizing does not add up blur.
    setPixmap(sourcePixmap.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ScaledImageLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Rescale(); // a hidden label gets its resize only when it is shown
}

void ScaledImageLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    Rescale();
}

} // namespace HalvaneLauncher
