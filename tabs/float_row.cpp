/*
 * Keeps a slider and a spin box showing one number, and reports user edits through a callback. The
 * slider holds whole step counts while the spin box holds the real value, so each handler converts
 * and moves the other control with its signals blocked, which keeps one edit to one report. The
 * buttons act on the spin box and share its path; SetValue moves both controls silently.
 */
#include "tabs/float_row.h"

#include "tabs/wheel_blocker.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace HalvaneLauncher {

namespace {

int Position(double value, double step)
{
    // Rounds because a quotient can land just under a whole number, and a plain cast would then
    // lose a step. With a step of 0.25, 1.0 gives 4 and 2.0 gives 8.
    return static_cast<int>(std::lround(value / step));
}

} // namespace

FloatRow::FloatRow(const QString& label, double minimum, double maximum, double stepSize,
                   std::function<void(float)> onChange, QWidget* trailing, QWidget* parent)
    : QWidget(parent), step(stepSize)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* name = new QLabel(label);
    name->setMinimumWidth(170);
    name->setMaximumWidth(170);
    name->setWordWrap(true); // a long name takes two lines instead of being cut off

    slider = new QSlider(Qt::Horizontal);
    spinBox = new QDoubleSpinBox;
    spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    slider->installEventFilter(SharedWheelBlocker());
    spinBox->installEventFilter(SharedWheelBlocker());

    spinBox->setRange(minimum, maximum);
    spinBox->setSingleStep(step);
    spinBox->setDecimals(step < 0.1 ? 3 : 2);
    spinBox->setMinimumWidth(76);
    spinBox->setMaximumWidth(76);
    slider->setRange(Position(minimum, step), Position(maximum, step));

    auto* minus = new QPushButton(QStringLiteral("-"));
    auto* plus = new QPushButton(QStringLiteral("+"));
    minus->setFixedWidth(28);
    plus->setFixedWidth(28);

    layout->addWidget(name);
    layout->addWidget(slider, 1);
    layout->addWidget(spinBox);
    layout->addWidget(minus);
    layout->addWidget(plus);
    if (trailing)
        layout->addWidget(trailing);

    QSlider* s = slider;
    QDoubleSpinBox* box = spinBox;
    const double st = step;
    connect(slider, &QSlider::valueChanged, this, [box, st, onChange](int p) {
        const double wanted = p * st;
        const double current = box->value();
        if (current != wanted || std::isnan(current) || std::isnan(wanted)) {
            // Without the block, the box's own handler would run as well and report the same move
            // twice.
            const bool was = box->blockSignals(true);
            box->setValue(wanted);
            box->blockSignals(was);
        }
        // Reports what the box holds after its rounding and range limit, not the raw product.
        if (onChange)
            onChange(static_cast<float>(box->value()));
    });
    connect(spinBox, &QDoubleSpinBox::valueChanged, this, [s, st, onChange](double x) {
        // A typed value may fall between steps: with a step of 0.25, 1.1 puts the slider at 4, yet
        // 1.1 itself is reported.
        const int p = Position(x, st);
        if (p != s->value()) {
            const bool was = s->blockSignals(true);
            s->setValue(p);
            s->blockSignals(was);
        }
        if (onChange)
            onChange(static_cast<float>(x));
    });
    connect(minus, &QPushButton::clicked, this, [box, st] { box->setValue(box->value() - st); });
    connect(plus, &QPushButton::clicked, this, [box, st] { box->setValue(box->value() + st); });
}

FloatRow::~FloatRow() = default;

void FloatRow::SetValue(double value)
{
    // Both are blocked before either changes, or showing a stored value would report it as an
    // edit.
    const bool boxWas = spinBox->blockSignals(true);
    const bool sliderWas = slider->blockSignals(true);
    spinBox->setValue(value);
    slider->setValue(Position(value, step));
    spinBox->blockSignals(boxWas);
    slider->blockSignals(sliderWas);
}

} // namespace HalvaneLauncher
