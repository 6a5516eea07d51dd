#include "updater/failed_update_box.h"

#include "tabs/desktop.h"
#include "theme/theme.h"
#include "updater/failed_update.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace HalvaneLauncher {

namespace {

// Room left on the screen for the window frame the system draws around the box.
constexpr int kFrameAllowance = 64;

} // namespace

void ShowFailedUpdateBox(QWidget* parent, Desktop& desktop, const QString& report)
{
    QDialog box(parent);
    box.setWindowTitle(FailedUpdateTitle());
    // A window of its own: the main window's sheet sits on its central widget and does not reach
    // here, and without it the box would not use the launcher's font.
    box.setStyleSheet(AppStyleSheet);

    auto* column = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &box).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    // Plain text whatever the log holds: markup shows as the characters it is made of.
    auto* log = new QPlainTextEdit;
    log->setObjectName(QStringLiteral("failedUpdateLog"));
    log->setReadOnly(true);
    log->setPlainText(report);
    row->addWidget(log, 1);
    column->addLayout(row, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    column->addWidget(buttons);

    // A long log scrolls inside the area; the box itself never outgrows the screen.
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    QSize room(640, 360);
    if (screen) {
        const QSize available = screen->availableGeometry().size() - QSize(kFrameAllowance, kFrameAllowance);
        room = room.boundedTo(available);
        box.setMaximumSize(available.expandedTo(box.minimumSizeHint()));
    }
    box.resize(room.expandedTo(box.minimumSizeHint()));
    log->setFocus();
    desktop.RunDialog(box);
}

} // namespace HalvaneLauncher
