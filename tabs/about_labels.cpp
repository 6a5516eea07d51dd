/*
 * Turns plain strings into the labels, bullet markup and credit blocks of a page. Every label is
 * an InfoLabel, which sends both the copy key and its own context menu through one function that
 * strips the wrapping marks from the selection. MakeInfoLabel takes finished markup, so escaping
 * happens before it: in the two helpers for what they are given, and in the caller otherwise.
 */
#include "tabs/about_labels.h"

#include "tabs/wrappable_text.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTextDocument>
#include <QVBoxLayout>

namespace HalvaneLauncher {

namespace {

// A label whose copies leave out the marks that let a long path wrap: a path pasted into a file
// manager must be the path.
class InfoLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
            CopySelection();
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        QAction* copy = menu.addAction(tr("&Copy"), this, [this] { CopySelection(); });
        copy->setEnabled(hasSelectedText());
        menu.addAction(tr("Select All"), this, [this] {
            // setSelection counts visible characters, not markup, so the text is laid out once to
            // measure it. The count includes the closing paragraph mark: for a bold word of two
            // letters it is 3, and 2 are selected.
            QTextDocument shown;
            shown.setHtml(text());
            setSelection(0, shown.characterCount() - 1);
        });
        menu.exec(event->globalPos());
    }

private:
    void CopySelection() { QGuiApplication::clipboard()->setText(TextWithoutBreaks(selectedText())); }
};

} // namespace

QLabel* MakeInfoLabel(const QString& text, bool muted)
{
    auto* label = new InfoLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (muted) {
        label->setObjectName(QStringLiteral("HalvaneMuted"));
    }
    return label;
}

QString MakeBulletList(const QStringList& items)
{
    QString html = QStringLiteral("<ul style=\"margin: 0; padding-left: 22px;\">");
    for (const QString& item : items) {
        html += QStringLiteral("<li style=\"margin-bottom: 6px;\">") + item.toHtmlEscaped() +
                QStringLiteral("</li>");
    }
    html += QStringLiteral("</ul>");
    return html;
}

void AddCreditEntry(QVBoxLayout* page, const QString& role, const QString& names)
{
    QString html = QStringLiteral("<b>%1</b><br>%2").arg(role.toHtmlEscaped(), names.toHtmlEscaped());
    // Line ends are replaced after escaping; done earlier, the inserted break tags would be
    // escaped and shown as text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    page->addWidget(MakeInfoLabel(html, false));
    page->addSpacing(6);
}

} // namespace HalvaneLauncher
