#pragma once

// One row that edits one number: label, slider, spin box and "-"/"+" buttons.

#include <QWidget>

#include <functional>

class QDoubleSpinBox;
class QSlider;

namespace HalvaneLauncher {

class FloatRow : public QWidget
{
public:
    FloatRow(const QString& label, double minimum, double maximum, double step,
             std::function<void(float)> onChange, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    ~FloatRow() override;

    // Shows a value without reporting it.
    void SetValue(double value);

    QSlider* slider = nullptr;
    QDoubleSpinBox* spinBox = nullptr;
    double step = 1.0;
};

} // namespace HalvaneLauncher
