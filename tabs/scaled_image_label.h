#pragma once

// A label that shows a picture scaled to its own size, keeping the aspect ratio.

#include <QLabel>
#include <QPixmap>

namespace HalvaneLauncher {

class ScaledImageLabel : public QLabel
{
public:
    explicit ScaledImageLabel(QWidget* parent = nullptr);
    ~ScaledImageLabel() override;

    void SetImage(const QPixmap& pixmap);
    void Rescale();

    QPixmap sourcePixmap;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace HalvaneLauncher
