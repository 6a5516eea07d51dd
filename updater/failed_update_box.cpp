#include "updater/failed_update_box.h"

#include "tabs/desktop.h"
#include "tabs/wrappable_text.h"
#include "theme/theme.h"
#include "updater/failed_update.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace HalvaneLauncher {

namespace {

// The box, knowing whether the player ended it. Quitting the launcher (as at the end of the
// session) closes every window too, but not as the player's own close does.
class ReportBox : public QDialog
{
public:
    using QDialog::QDialog;
    bool closedByQuit = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!event->spontaneous())
            closedByQuit = true;
        QDialog::closeEvent(event);
    }
};

// Room left on the screen for the window frame the system draws around the box.
constexpr int kFrameAllowance = 64;

// The log as it can be seen: every line end a line feed, tabs kept, and every other control
// character shown by its picture (U+2400 block), since fonts draw NUL and its kind as nothing
// or not at all, and a log of them would look empty.
QString VisibleLog(const QString& report)
{
    QString text = report;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if (code == u'\r')
            c = u'\n';
        else if (code < 0x20 && code != u'\t' && code != u'\n')
            c = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

// The work folder the report names ("Update log and backup: " and the folder), or empty.
QString NamedWorkFolder(const QString& report)
{
    const QString lead = QStringLiteral("Update log and backup: ");
    const qsizetype at = report.lastIndexOf(lead);
    if (at < 0)
        return {};
    return report.mid(at + lead.size()).section(u'\n', 0, 0).trimmed();
}

QString Summary(const QString& report)
{
    const QString said = QCoreApplication::translate(
        "HalvaneLauncher::FailedUpdate",
        "The last update could not finish. Below is what the update step wrote about it, ending with "
        "what happened to your installation.");
    const QString folder = NamedWorkFolder(report);
    if (folder.isEmpty())
        return said;
    return said + u'\n' +
           QCoreApplication::translate("HalvaneLauncher::FailedUpdate",
                                       "Its log and the backup of the files it replaced are in: %1")
               .arg(folder);
}

} // namespace

bool ShowFailedUpdateBox(QWidget* parent, Desktop& desktop, const QString& report)
{
    ReportBox box(parent);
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
    auto* text = new QVBoxLayout;
    // In the box's own words, never read as markup: the folder comes from the log.
    // A folder's name of any length wraps, never runs past the box's edge.
    auto* summary = new QLabel(WrappableText(Summary(report)));
    summary->setObjectName(QStringLiteral("failedUpdateSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long folder name wraps instead of widening the box.
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(summary);
    // Plain text whatever the log holds: markup shows as the characters it is made of.
    auto* log = new QPlainTextEdit;
    log->setObjectName(QStringLiteral("failedUpdateLog"));
    log->setReadOnly(true);
    log->setPlainText(VisibleLog(report));
    // The outcome and the next step stand at the log's end: that is where it opens, once the
    // box has its size.
    log->moveCursor(QTextCursor::End);
    QTimer::singleShot(0, log, [log] { log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum()); });
    text->addWidget(log, 1);
    row->addLayout(text, 1);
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
    // A quit ends the box's loop either by closing it or leaving it up.
    return !box.closedByQuit && !box.isVisible();
}

} // namespace HalvaneLauncher
