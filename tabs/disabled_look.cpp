#include "tabs/disabled_look.h"

#include <QCheckBox>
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

void DimCheckBoxWhenDisabled(QCheckBox* box)
{
    // A checked box keeps its amber mark, dimmed, so that a tick only switched off still
    // reads as a tick; an unchecked one stays a dark empty box.
    box->setStyleSheet(QStringLiteral("QCheckBox:disabled { color: %1; }\n"
                                      "QCheckBox::indicator:disabled { background: #1f2126; }\n"
                                      "QCheckBox::indicator:checked:disabled { background: #7a5a2e; }\n")
                           .arg(QLatin1String(kDisabledTextColour)));
}

} // namespace HalvaneLauncher
