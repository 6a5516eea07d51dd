#include "tabs/about_labels.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

QLabel* MakeInfoLabel(const QString& text, bool muted)
{
    auto* label = new QLabel(text);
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
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    page->addWidget(MakeInfoLabel(html, false));
    page->addSpacing(6);
}

} // namespace HalvaneLauncher
