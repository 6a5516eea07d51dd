/*
 * Fills the About tab from top to bottom: product and version facts, hints, links, credits and
 * notes on the port. Each block is a heading from AddSection followed by its content, and the
 * order of the calls is the order on the page. The texts are fixed when the tab is built; the link
 * buttons act later and reach back to the TabContext for it. That context must therefore live as
 * long as the tab.
 */
#include "tabs/about_labels.h"
#include "tabs/desktop.h"
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"
#include "tabs/wrappable_text.h"
#include "theme/theme.h"

#include "settings/launcher_env.h"

#include <QDir>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#ifndef HALVANE_BUILD_REVISION
// Stands in when the build passes no revision. A value passed by the build has to be a string
// literal too, because QStringLiteral takes nothing else.
#define HALVANE_BUILD_REVISION "000000000000"
#endif

namespace HalvaneLauncher {
namespace {

// A link as plain constant data. The label holds the source text, marked for extraction only; the
// translation is looked up when the button is made.
struct AboutLink
{
    const char* label;
    const char* address;
};

// The project's own pages. The addresses are placeholders on a reserved
// domain until the project publishes its real ones.
constexpr AboutLink kLinks[] = {
    {QT_TRANSLATE_NOOP("QObject", "Project repository"), "https://halvane.example/source"},
    {QT_TRANSLATE_NOOP("QObject", "Earlier edition"), "https://halvane.example/classic"},
    {QT_TRANSLATE_NOOP("QObject", "Community chat"), "https://halvane.example/chat"},
    {QT_TRANSLATE_NOOP("QObject", "Modding community chat"), "https://halvane.example/modding-chat"},
};

// Headings too can be selected, like every other text of the page.
void AddSection(TabContext& context, QVBoxLayout* page, const QString& title)
{
    QLabel* label = context.SectionLabel(title);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(label);
}

} // namespace

void BuildAboutTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page = context.AddPage(tabs, QObject::tr("About"));

    AddSection(context, page, QObject::tr("Halvane"));
    page->addWidget(
        MakeInfoLabel(QObject::tr("Halvane sets up and starts a native PC port of Metroid Prime that "
                                  "plays as a native VR game through OpenXR."),
                      false));
    page->addWidget(MakeInfoLabel(QObject::tr("Version: %1").arg(LauncherVersion()), true));
    page->addWidget(
        MakeInfoLabel(QObject::tr("Build: revision %1").arg(QStringLiteral(HALVANE_BUILD_REVISION)), true));
    page->addWidget(
        MakeInfoLabel(QObject::tr("Supported game: Metroid Prime USA 1.00/1.01/1.02 (GM8E01) or PAL "
                                  "(GM8P01, experimental), PAL revision 0"),
                      true));
    // Without an environment the path is empty and the line shows only its caption. The wrapping
    // marks go in before escaping, so they are placed by the path's real characters and not by
    // entities: the & of a folder A&B is still a single character at that point.
    const QString userDir = context.env ? QDir::toNativeSeparators(context.env->userDir) : QString();
    // A folder name without blanks wraps at its separators rather than widening the page.
    page->addWidget(
        MakeInfoLabel(QObject::tr("User folder: %1").arg(WrappablePath(userDir).toHtmlEscaped()), true));
    page->addWidget(
        MakeInfoLabel(QObject::tr("Halvane is free software; the licence that comes with its source "
                                  "gives the terms."),
                      true));
    page->addSpacing(8);

    AddSection(context, page, QObject::tr("Useful Information"));
    // MakeBulletList escapes each item, so these texts are written plain; the greater-than sign in
    // the third one appears as typed.
    page->addWidget(
        MakeInfoLabel(MakeBulletList({
                          QObject::tr("Leave the game from its own menu, by closing its window, or "
                                      "with Stop on the Setup tab. The game saves its settings and "
                                      "shader caches as it exits."),
                          QObject::tr("The first start after an update compiles shaders in the "
                                      "background; later starts are faster."),
                          QObject::tr("Your memory card is in USA/Card A (EUR/Card A for a PAL disc): "
                                      "Game Options > Open Memory Card Folder shows it. The settings "
                                      "are in port_settings.ini in the user folder shown above."),
                      }),
                      false));
    page->addSpacing(8);

    AddSection(context, page, QObject::tr("Links"));
    // Made without a parent; addLayout below hands it and its buttons to the page.
    auto* links = new QVBoxLayout();
    TabContext* ctx = &context;
    for (const AboutLink& link : kLinks) {
        // The lookup uses the QObject context, the same one the table's entries are marked with;
        // under a different context their translations would not be found.
        auto* button = new QPushButton(QObject::tr(link.label));
        const QUrl url(QString::fromLatin1(link.address));
        // The handler holds copies of the pointer and the address, since both locals are gone by
        // the time of a click. With the button as the receiver, the connection ends when the
        // button does.
        QObject::connect(button, &QPushButton::clicked, button, [ctx, url] { ctx->Prompts().OpenUrl(url); });
        links->addWidget(button, 0, Qt::AlignLeft);
    }
    page->addLayout(links);
    page->addWidget(
        MakeInfoLabel(QObject::tr("Join the two community chats to talk about VR modding and to get "
                                  "help with the game."),
                      true));
    page->addSpacing(8);

    AddSection(context, page, QObject::tr("Credits"));
    const QString contributors = QObject::tr("The project's contributors");
    AddCreditEntry(page, QObject::tr("Launcher"), contributors);
    AddCreditEntry(page, QObject::tr("VR rendering and head tracking"), contributors);
    AddCreditEntry(page, QObject::tr("Controls and custom layouts"), contributors);
    AddCreditEntry(page, QObject::tr("Memory card transfer and save conversion"), contributors);
    AddCreditEntry(page, QObject::tr("Arm cannon textures"), contributors);
    AddCreditEntry(page, QObject::tr("Updates and packaging"), contributors);
    AddCreditEntry(page, QObject::tr("Testing and feedback"),
                   QObject::tr("Everyone who played the test builds and reported problems"));
    page->addSpacing(8);

    AddSection(context, page, QObject::tr("Native Port"));
    page->addWidget(
        MakeInfoLabel(MakeBulletList({
                          QObject::tr("The game, brennock.exe, is a native PC build of Metroid Prime "
                                      "that runs without an emulator."),
                          QObject::tr("Its stereo rendering, head tracking and motion controls build "
                                      "on earlier OpenXR work for the game."),
                      }),
                      false));
    // Takes up the spare height so that the blocks stay together at the top.
    page->addStretch();
}

} // namespace HalvaneLauncher
