#include "tabs/disabled_look.h"

#include <QString>
#include <QWidget>

namespace HalvaneLauncher {

void DimWhenDisabled(QWidget* widget)
{
    widget->setStyleSheet(
        QStringLiteral("QLabel:disabled, QAbstractSpinBox:disabled, QComboBox:disabled { color: %1; }\n"
                       "QSlider::handle:horizontal:disabled { background: #4a4f57; }\n")
            .arg(QLatin1String(kDisabledTextColour)));
}

} // namespace HalvaneLauncher
