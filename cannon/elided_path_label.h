#pragma once
// A one-line label for a file path: a path wider than the label is drawn with
// its middle left out ("…"), so both the start and the file name stay in
// sight. text() and the tooltip keep the whole path.
#include <QLabel>

namespace HalvaneLauncher {

class ElidedPathLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // What is drawn at the label's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace HalvaneLauncher
