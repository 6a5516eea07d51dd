/*
 * Checks the value widgets on their own, with no settings store behind them. FloatRow keeps a
 * slider, a spin box and a callback in step; its slider counts steps, so a value of 0.37 at step
 * 0.01 is position 37. The wheel test sends events to a row inside a scroll area and to a lone
 * combo box. The picture tests trigger resizing and painting by direct calls instead of running an
 * event loop.
 */
#include "tabs/float_row.h"
#include "tabs/picture_label.h"
#include "tabs/scaled_image_label.h"
#include "tabs/wheel_blocker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace HalvaneLauncher {
namespace {

class ValueWidgets : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these are
        // static and outlast this function.
        static int argc = 1;
        static char name[] = "value_widgets_test";
        static char* argv[] = {name, nullptr};
        // A process may hold just one application object, so an existing one is reused.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};

// Matches the whole text and returns null if no button has it; the callers click the result
// directly, so the text must exist in the row.
QPushButton* ButtonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

TEST_F(ValueWidgets, FloatRowMapsSliderAndSpinBoxAndReportsEveryChange)
{
    std::vector<float> reported;
    FloatRow row("Scale", -1.0, 1.0, 0.01, [&](float v) { reported.push_back(v); });
    EXPECT_EQ(row.slider->minimum(), -100);
    EXPECT_EQ(row.slider->maximum(), 100);
    EXPECT_EQ(row.spinBox->decimals(), 3);
    EXPECT_EQ(row.spinBox->buttonSymbols(), QAbstractSpinBox::NoButtons);

    // The slider moves the spin box as well, yet one edit must give one report, not a second from
    // the widget that follows.
    row.slider->setValue(37);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FLOAT_EQ(reported[0], 0.37f);
    EXPECT_DOUBLE_EQ(row.spinBox->value(), 0.37);

    row.spinBox->setValue(-0.5);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_FLOAT_EQ(reported[1], -0.5f);
    EXPECT_EQ(row.slider->value(), -50);

    // A button moves one slider position, here from -50 to -51, which is the value -0.51.
    ButtonWithText(&row, "-")->click();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(row.slider->value(), -51);

    // SetValue does not report, so the count of 3 below covers both this call and the click.
    row.SetValue(1.0);
    ButtonWithText(&row, "+")->click(); // at the maximum: nothing changes, nothing is reported
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(row.slider->value(), 100);
}

TEST_F(ValueWidgets, FloatRowDecimalsFollowTheStep)
{
    const struct
    {
        double step;
        int decimals;
    } cases[] = {{0.05, 3}, {0.001, 3}, {0.1, 2}, {0.5, 2}, {1.0, 2}};
    // Steps of 0.1 and above show 2 decimals, the smaller ones 3.
    for (const auto& c : cases) {
        FloatRow row("x", 0, 10, c.step, {});
        EXPECT_EQ(row.spinBox->decimals(), c.decimals) << c.step;
        EXPECT_DOUBLE_EQ(row.spinBox->singleStep(), c.step);
    }
    // Range ends are rounded to the nearest position, halves away from zero.
    FloatRow row("x", -0.25, 0.25, 0.1, {});
    // 0.25 / 0.1 is 2.5 steps, which becomes 3 on either side of zero.
    EXPECT_EQ(row.slider->minimum(), -3);
    EXPECT_EQ(row.slider->maximum(), 3);
}

TEST_F(ValueWidgets, SetValueClampsWithoutReporting)
{
    int calls = 0;
    auto* tag = new QLabel("tag"); // owned by the row
    FloatRow row(
        "Frustum", 70, 175, 1, [&](float) { ++calls; }, tag);
    // 500 is cut to the maximum of 175; at step 1 the slider position equals the value.
    row.SetValue(500);
    EXPECT_EQ(calls, 0);
    EXPECT_DOUBLE_EQ(row.spinBox->value(), 175);
    EXPECT_EQ(row.slider->value(), 175);
    row.SetValue(-3);
    EXPECT_DOUBLE_EQ(row.spinBox->value(), 70);
    EXPECT_EQ(row.slider->value(), 70);
    EXPECT_EQ(calls, 0);
    // As a child of the row, the tag is deleted with it, so the test must not delete it.
    EXPECT_EQ(tag->parentWidget(), &row);
}

TEST_F(ValueWidgets, WheelOverValueWidgetScrollsThePageInstead)
{
    QScrollArea area;
    area.resize(300, 200);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    auto* row = new FloatRow("x", 0, 100, 1, {});
    layout->addWidget(row);
    // Makes the page far taller than the 200 pixel view, so the scroll bar has room to move.
    layout->addSpacing(2000);
    area.setWidget(inner);
    area.show();
    // Mid-range, so a wheel step that reached the slider could move it either way and would show.
    row->SetValue(50);

    const QPoint local = row->slider->rect().center();
    QWheelEvent wheel(local, row->slider->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(row->slider, &wheel);
    EXPECT_EQ(row->slider->value(), 50);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);

    // No scrolling ancestor: the wheel is swallowed.
    QComboBox lone;
    lone.addItems({"a", "b", "c"});
    lone.installEventFilter(SharedWheelBlocker());
    QWheelEvent wheel2(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(&lone, &wheel2);
    // An unfiltered combo box would normally step to the next entry on this downward notch.
    EXPECT_EQ(lone.currentIndex(), 0);
    EXPECT_EQ(SharedWheelBlocker(), SharedWheelBlocker());
}

TEST_F(ValueWidgets, ScaledImageLabelKeepsAspect)
{
    QPixmap picture(300, 200);
    picture.fill(Qt::red);
    ScaledImageLabel label;
    label.SetImage(picture);
    label.resize(480, 160);
    // A hidden widget gets no resize event straight away, so the test calls Rescale here and sends
    // the event itself below.
    label.Rescale();
    // Height is the limit: 160 / 200 is 0.8, and 300 * 0.8 gives 240.
    EXPECT_EQ(label.pixmap().size(), QSize(240, 160));
    label.resize(300, 400);
    QResizeEvent event(QSize(300, 400), QSize(480, 160));
    QApplication::sendEvent(&label, &event);
    // Now width is the limit, and the picture is back at its full 300 by 200.
    EXPECT_EQ(label.pixmap().size(), QSize(300, 200));

    ScaledImageLabel empty;
    empty.Rescale();
    EXPECT_TRUE(empty.pixmap().isNull());
    EXPECT_EQ(empty.minimumSize(), QSize(240, 160));
}

// The layout takes the picture's size from the file's header; the pixels are decoded when drawn.
TEST_F(ValueWidgets, PictureLabelDecodesWhenFirstDrawn)
{
    QTemporaryDir dir;
    const QString wide = dir.filePath("wide.png");
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(wide));
    QFile whole(wide);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString torn = dir.filePath("torn.png");
    QFile cut(torn);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // indexOf points at the four letters of the chunk name, so 12 bytes keep the name and 8 bytes
    // after it. The size comes earlier in the file and stays readable, but decoding fails.
    cut.write(bytes.left(bytes.indexOf("IDAT") + 12)); // the header, a few bytes of the pixels
    cut.close();

    const struct
    {
        QString path;
        QSize laidOut;   // before drawing
        QSize drawn;     // the pixmap after the first paint (empty: none)
        int heightAfter; // fixed height after drawing (0: none)
    } cases[] = {
        {wide, QSize(208, 104), QSize(208, 104), 104},
        {torn, QSize(208, 104), QSize(), 0},
        {dir.filePath("missing.png"), QSize(), QSize(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QWidget page;
        page.resize(400, 300);
        auto* column = new QVBoxLayout(&page);
        column->addStretch();
        // The picture is fitted into 208 by 126: 208 / 400 is 0.52, so 200 becomes 104 and the
        // height limit is not reached.
        auto* label = new PictureLabel(c.path, QSize(208, 126));
        column->addWidget(label, 0, Qt::AlignLeft | Qt::AlignBottom);
        EXPECT_EQ(label->PictureSize(), c.laidOut);
        EXPECT_TRUE(label->pixmap().isNull());
        page.show();
        if (!c.laidOut.isEmpty()) {
            EXPECT_EQ(label->size(), c.laidOut) << "laid out at its final size before it is drawn";
        }
        // A missing file has nothing left to decode, so it counts as decoded from the start. This
        // has to be checked before grab, which paints the page and so triggers the decoding.
        EXPECT_EQ(label->IsDecoded(), c.laidOut.isEmpty());

        page.grab();
        EXPECT_TRUE(label->IsDecoded());
        // A null pixmap reports 0 by 0, while a default QSize is -1 by -1, hence the conversion.
        EXPECT_EQ(label->pixmap().size(), c.drawn.isEmpty() ? QSize(0, 0) : c.drawn);
        if (c.heightAfter > 0) {
            EXPECT_EQ(label->minimumHeight(), c.heightAfter);
            EXPECT_EQ(label->maximumHeight(), c.heightAfter);
            EXPECT_EQ(label->pixmap().toImage().pixelColor(10, 10), QColor(Qt::blue));
        } else {
            // Without a decoded picture no fixed height may remain, even for the torn file that
            // was laid out at 104.
            EXPECT_EQ(label->minimumHeight(), 0);
            EXPECT_EQ(label->maximumHeight(), QWIDGETSIZE_MAX);
        }
    }
}

} // namespace
} // namespace HalvaneLauncher
