// What the updates dialog makes of texts from the release service before it shows them: a
// version cut in its middle, notes cut at their cap with a way to the rest; and what it makes
// of curl's exit code 1, which only sometimes names a protocol.
#include "updater/curl_failure_text.h"
#include "updater/release_notes_text.h"
#include "updater/status_line.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

// Feeds fixed strings to three pure text functions and compares the results with exact expected
// texts; no dialog, process or network is involved. ElidedInTheMiddle and ShownReleaseNotes are
// checked for where they cut and what they leave alone, and DescribeCurlFailure for how an exit
// code, curl's message and the requested address together choose a sentence and the unreachable
// flag. Most tests walk a local table of cases, so a new rule usually means a new row. The tests
// share no changing state and can run in any order.
const QChar kEllipsis(0x2026);

// Reports a broken UTF-16 surrogate pair: a high half must be followed at once by a low one, and a
// low half preceded by a high one. The elision test uses it to prove that a cut never splits a
// character.
bool HasHalfCharacter(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool high = text.at(i).isHighSurrogate();
        const bool low = text.at(i).isLowSurrogate();
        // The end checks come before the neighbour is read, so at() is never called with index -1
        // or size(). A high half in last place or a low half in first place therefore counts as
        // broken.
        if ((high && (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())) ||
            (low && (i == 0 || !text.at(i - 1).isHighSurrogate())))
            return true;
    }
    return false;
}

TEST(StatusText, ALongTextIsCutInItsMiddle)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two code units
    const struct
    {
        const char* name;
        QString text;
        // Limit in UTF-16 code units, not characters, with the ellipsis counted as one of them.
        // For 32, 31 units remain: 15 for the head and 16 for the tail, so the odd unit goes to
        // the tail.
        qsizetype most;
        QString shown;
    } cases[] = {
        {"short", "2.1.0", 32, "2.1.0"},
        {"exactly the length", QString(32, u'7'), 32, QString(32, u'7')},
        {"one over", "2.1.0-beta." + QString(22, u'7'), 32,
         "2.1.0-beta.7777" + QString(kEllipsis) + QString(16, u'7')},
        {"ten thousand characters", "2.1.0-beta." + QString(9989, u'7') + "1", 9,
         "2.1." + QString(kEllipsis) + "7771"},
        // A pair at either edge of the cut goes whole or not at all.
        {"pair at the head", "abc" + emoji + QString(10, u'x'), 10, "abc" + QString(kEllipsis) + "xxxxx"},
        {"pair at the tail", QString(10, u'x') + emoji + "abc", 9, "xxxx" + QString(kEllipsis) + "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = ElidedInTheMiddle(c.text, c.most);
        EXPECT_EQ(shown.toStdString(), c.shown.toStdString());
        // At most, not exactly: dropping half a pair shortens the result. In "pair at the head", a
        // limit of 10 leaves 4 units for the head, but the fourth would be the emoji's first half,
        // so the head is "abc" and the result has 9 units.
        EXPECT_LE(shown.size(), c.most);
        EXPECT_FALSE(HasHalfCharacter(shown));
    }
}

TEST(StatusText, CappedNotesEndWithAWayToTheReleasePage)
{
    EXPECT_EQ(ShownReleaseNotes("Fixed things."), "Fixed things.");
    // Notes of exactly the cap must come back unchanged; the cut and the pointer start with the
    // first unit beyond it.
    const QString whole(kShownNotesLength, u'n');
    EXPECT_EQ(ShownReleaseNotes(whole), whole);

    const QString shown = ShownReleaseNotes(whole + "more");
    EXPECT_TRUE(shown.startsWith(whole + kEllipsis + "\n\n"));
    // Skips the ellipsis and the two line feeds, 3 units, leaving only the pointer sentence.
    const QString pointer = shown.mid(whole.size() + 3);
    EXPECT_TRUE(pointer.contains("release page")) << pointer.toStdString();
    EXPECT_TRUE(pointer.contains("Open GitHub releases")) << pointer.toStdString();
    // The text past the cap must be dropped, not moved behind the pointer. This also means the
    // pointer's own wording cannot use the word "more".
    EXPECT_FALSE(pointer.contains("more"));
}

// Exit 1 blames a protocol only when curl named one; ended from outside (End task on Windows
// gives 1 and no words), it says only what is true.
TEST(CurlFailureText, ExitOneNamesOnlyAProtocolCurlNamed)
{
    const QString url = QStringLiteral("https://example.org/update.zip");
    const struct
    {
        const char* name;
        // What curl wrote, or a null string when it ended without a word. The protocol in quotes
        // selects the sentence; exit code 1 alone gives the general one.
        QString message;
        QString expected;
    } cases[] = {
        {"ended from outside, no words", QString(),
         "The download client ended before the download was complete. Try again."},
        {"other words", QStringLiteral("curl: (1) something else went wrong\n"),
         "The download client ended before the download was complete. Try again."},
        {"a redirect to plain HTTP", QStringLiteral("curl: (1) Protocol \"http\" not supported or disabled in libcurl"),
         "The server redirected the download to plain HTTP, which is refused."},
        {"a redirect to FTP", QStringLiteral("curl: (1) Protocol \"ftp\" disabled"),
         "The server redirected the download to FTP, which is refused."},
        {"a curl without HTTPS", QStringLiteral("curl: (1) Protocol \"https\" not supported or disabled in libcurl"),
         "The system download client cannot use HTTPS. Use \"Open GitHub releases\" to download the update in "
         "your web browser."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlFailureCause cause = DescribeCurlFailure(1, c.message, url);
        EXPECT_EQ(cause.text.toStdString(), c.expected.toStdString());
        // A refused protocol or an ended client says nothing about the connection, so no exit 1
        // row may count as unreachable.
        EXPECT_FALSE(cause.unreachable);
    }
    // With an address that is itself http, the same complaint from curl is about the address and
    // not about a redirect. This is why DescribeCurlFailure needs the URL as well as the message.
    EXPECT_EQ(DescribeCurlFailure(1, QStringLiteral("curl: (1) Protocol \"http\" not supported"),
                                  QStringLiteral("http://example.org/a.zip"))
                  .text.toStdString(),
              "The download address uses plain HTTP, which is refused: only HTTPS is used.");
}

// curl's common exit codes, each with the words curl really writes for it: the cause in plain
// words, never "unknown", and "offline" or "reset" only when that is what happened.
TEST(CurlFailureText, CommonExitCodesSayWhatHappened)
{
    const QString url = QStringLiteral("https://example.org/update.zip");
    // In this table the advice to check the connection goes with unreachable being true; rows with
    // false blame the server's answer, the protocol or the client and leave it out.
    const QString connection = QStringLiteral(" Check your connection and try again.");
    // Several codes appear more than once because the message decides between causes: 28 is a
    // stall when curl says "too slow" and a timeout otherwise, and 56 can be a reset, another
    // broken connection or an unreadable answer. The code still matters: 35 also mentions a reset,
    // yet is told as a failed secure connection.
    const struct
    {
        int code;
        // Curl's whole line, prefix included. Where a sentence quotes it, the "curl: (56) " part
        // is stripped; with an empty message, as for 99, the sentence ends after the number.
        const char* message;
        QString text;
        bool unreachable;
    } cases[] = {
        {6, "curl: (6) Could not resolve host: example.org",
         "The name of the server could not be looked up: this computer seems to be offline." + connection, true},
        {7, "curl: (7) Failed to connect to example.org port 443 after 3 ms: Couldn't connect to server",
         "No connection to the server could be made." + connection, true},
        {18, "curl: (18) transfer closed with 45 bytes remaining to read",
         "The transfer ended before the whole file had arrived." + connection, true},
        {22, "curl: (22) The requested URL returned error: 404",
         "The server answered that the file is not there (error 404). Check for updates to see the current "
         "release.",
         false},
        {22, "curl: (22) The requested URL returned error: 429", "The server answered with error 429. Try again later.",
         false},
        {28, "curl: (28) Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds",
         "The download stalled: almost nothing arrived for a long time." + connection, true},
        {28, "curl: (28) Operation timed out after 45001 milliseconds with 0 bytes received",
         "The connection timed out." + connection, true},
        {35, "curl: (35) OpenSSL SSL_connect: Connection reset by peer in connection to 127.0.0.1:443",
         "A secure connection to the server could not be made." + connection, true},
        {56, "curl: (56) OpenSSL SSL_read: Connection reset by peer, errno 104",
         "The connection was reset." + connection, true},
        {56, "curl: (56) Recv failure: Connection reset by peer", "The connection was reset." + connection, true},
        {56, "curl: (56) Recv failure: Connection was aborted",
         "The connection broke off (Recv failure: Connection was aborted)." + connection, true},
        {56, "curl: (56) Too large response headers: 307957 > 307200",
         "The server's answer could not be read: Too large response headers: 307957 > 307200. Try again later.",
         false},
        {56, "curl: (56) Illegal or missing hexadecimal sequence in chunked-encoding",
         "The server's answer could not be read: Illegal or missing hexadecimal sequence in chunked-encoding. "
         "Try again later.",
         false},
        {1, "curl: (1) Protocol \"http\" not supported or disabled in libcurl",
         "The server redirected the download to plain HTTP, which is refused.", false},
        {23, "curl: (23) Failure writing output to destination",
         "The download client stopped with error 23: Failure writing output to destination", false},
        {99, "", "The download client stopped with error 99.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CurlFailureCause cause = DescribeCurlFailure(c.code, QString::fromUtf8(c.message), url);
        EXPECT_EQ(cause.text.toStdString(), c.text.toStdString());
        EXPECT_EQ(cause.unreachable, c.unreachable);
        // Leaving out the first letter catches both "Unknown" and "unknown" in a case-sensitive
        // search.
        EXPECT_FALSE(cause.text.contains(QStringLiteral("nknown")));
    }
}

} // namespace
} // namespace HalvaneLauncher
