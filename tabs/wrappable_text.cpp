/*
 * Limits how long text can run without a place to wrap; paths are first marked at their
 * separators, then go through the same pass, which restarts its count at those marks.
 */
#include "tabs/wrappable_text.h"

namespace HalvaneLauncher {

// `run` must not be zero, as the reserve divides by it.
QString WrappableText(const QString& text, qsizetype run)
{
    QString wrappable;
    wrappable.reserve(text.size() + text.size() / run + 1);
    qsizetype unbroken = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == kBreakOpportunity) {
            // Counts code units: after 39 letters an emoji's high half makes 40, its low half may
            // not be split off, so the break comes after 41.
            unbroken = 0;
        } else if (unbroken >= run && !c.isLowSurrogate()) {
            wrappable += kBreakOpportunity;
            unbroken = 0;
        }
        wrappable += c;
        if (!c.isSpace() && c != kBreakOpportunity)
            ++unbroken;
    }
    return wrappable;
}

QString WrappablePath(const QString& path, qsizetype run)
{
    QString marked;
    marked.reserve(path.size() * 2);
    for (qsizetype i = 0; i < path.size(); ++i) {
        marked += path.at(i);
        // Not after a separator that ends the path, nor inside a "//" or "\\" pair.
        const bool separator = path.at(i) == u'/' || path.at(i) == u'\\';
        // In "\\server" the first backslash gets no break, the second does.
        if (separator && i + 1 < path.size() && path.at(i + 1) != u'/' && path.at(i + 1) != u'\\')
            marked += kBreakOpportunity;
    }
    return WrappableText(marked, run);
}

QString TextWithoutBreaks(QString text)
{
    return text.remove(kBreakOpportunity);
}

} // namespace HalvaneLauncher
