#pragma once

// A label that shows a picture file scaled down to fit a box. The picture's size is read from the
// file's header at once, so the layout is final before anything is drawn; its pixels are decoded
// when the label is first painted, which keeps the decoding out of the way of the window's first map.

#include <QLabel>
#include <QSize>
#include <QString>

namespace HalvaneLauncher {

class PictureLabel : public QLabel
{
public:
    // A file that cannot be read leaves an empty label with no fixed height.
    PictureLabel(const QString& path, QSize box, QWidget* parent = nullptr);
    ~PictureLabel() override;

    // The size the picture is drawn at (empty when the file cannot be read).
    QSize PictureSize() const { return scaledSize_; }
    bool IsDecoded() const { return pendingFile_.isEmpty(); }
    // Decodes the picture now if it was not yet drawn.
    void Decode();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString pendingFile_;
    QSize scaledSize_;
};

} // namespace HalvaneLauncher
