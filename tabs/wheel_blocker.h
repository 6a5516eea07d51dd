#pragma once

// Keeps the mouse wheel from changing sliders, spin boxes and combo boxes; the page scrolls instead.

#include <QObject>

namespace HalvaneLauncher {

class WheelBlocker : public QObject
{
public:
    WheelBlocker() = default;
    ~WheelBlocker() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The one instance every value widget uses; made on first use, never deleted.
WheelBlocker* SharedWheelBlocker();

} // namespace HalvaneLauncher
