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
    // Names the picture to show; it is read when the label is first shown, not before.
    void SetImageFile(const QString& path);
    void Rescale();

    QPixmap sourcePixmap;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString pendingFile_;
};

} // namespace HalvaneLauncher
