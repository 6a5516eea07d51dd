#include "app/theme.h"
#include "tabs/about_labels.h"
#include "tabs/desktop.h"
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"

#include "settings/launcher_env.h"

#include <QDir>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#ifndef HALVANE_BUILD_REVISION
#define HALVANE_BUILD_REVISION "000000000000"
#endif

namespace HalvaneLauncher {
namespace {

QString Tr(const char* text)
{
    return QObject::tr(text);
}

struct AboutLink
{
    const char* label;
    const char* address;
};

// The project's own pages. The addresses are placeholders on a reserved
// domain until the project publishes its real ones.
constexpr AboutLink kLinks[] = {
    {"Project repository", "https://halvane.example/source"},
    {"Earlier edition", "https://halvane.example/classic"},
    {"Community chat", "https://halvane.example/chat"},
    {"Modding community chat", "https://halvane.example/modding-chat"},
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
    QVBoxLayout* page = context.AddPage(tabs, Tr("About"));

    AddSection(context, page, Tr("Halvane"));
    page->addWidget(MakeInfoLabel(Tr("Halvane sets up and starts a native PC port of Metroid Prime that "
                                     "plays as a native VR game through OpenXR."),
                                  false));
    page->addWidget(MakeInfoLabel(Tr("Version: %1").arg(LauncherVersion()), true));
    page->addWidget(
        MakeInfoLabel(Tr("Build: revision %1").arg(QStringLiteral(HALVANE_BUILD_REVISION)), true));
    page->addWidget(MakeInfoLabel(Tr("Supported game: Metroid Prime USA 1.00/1.01/1.02 (GM8E01) or PAL "
                                     "(GM8P01, experimental), PAL revision 0"),
                                  true));
    const QString userDir = context.env ? QDir::toNativeSeparators(context.env->userDir) : QString();
    page->addWidget(MakeInfoLabel(Tr("User folder: %1").arg(userDir.toHtmlEscaped()), true));
    page->addWidget(MakeInfoLabel(Tr("Halvane is free software; the licence that comes with its source "
                                     "gives the terms."),
                                  true));
    page->addSpacing(8);

    AddSection(context, page, Tr("Useful Information"));
    page->addWidget(MakeInfoLabel(MakeBulletList({
                                      Tr("Leave the game from its own menu, by closing its window, or "
                                         "with Stop on the Setup tab. The game saves its settings and "
                                         "shader caches as it exits."),
                                      Tr("The first start after an update compiles shaders in the "
                                         "background; later starts are faster."),
                                      Tr("Your memory card is in USA/Card A (EUR/Card A for a PAL disc): "
                                         "Game Options > Open Memory Card Folder shows it. The settings "
                                         "are in port_settings.ini in the user folder shown above."),
                                  }),
                                  false));
    page->addSpacing(8);

    AddSection(context, page, Tr("Links"));
    auto* links = new QVBoxLayout();
    TabContext* ctx = &context;
    for (const AboutLink& link : kLinks) {
        auto* button = new QPushButton(Tr(link.label));
        const QUrl url(QString::fromLatin1(link.address));
        QObject::connect(button, &QPushButton::clicked, button, [ctx, url] { ctx->Prompts().OpenUrl(url); });
        links->addWidget(button, 0, Qt::AlignLeft);
    }
    page->addLayout(links);
    page->addWidget(MakeInfoLabel(Tr("Join the two community chats to talk about VR modding and to get "
                                     "help with the game."),
                                  true));
    page->addSpacing(8);

    AddSection(context, page, Tr("Credits"));
    const QString contributors = Tr("The project's contributors");
    AddCreditEntry(page, Tr("Launcher"), contributors);
    AddCreditEntry(page, Tr("VR rendering and head tracking"), contributors);
    AddCreditEntry(page, Tr("Controls and custom layouts"), contributors);
    AddCreditEntry(page, Tr("Memory card transfer and save conversion"), contributors);
    AddCreditEntry(page, Tr("Arm cannon textures"), contributors);
    AddCreditEntry(page, Tr("Updates and packaging"), contributors);
    AddCreditEntry(page, Tr("Testing and feedback"),
                   Tr("Everyone who played the test builds and reported problems"));
    page->addSpacing(8);

    AddSection(context, page, Tr("Native Port"));
    page->addWidget(MakeInfoLabel(MakeBulletList({
                                      Tr("The game, brennock.exe, is a native PC build of Metroid Prime "
                                         "that runs without an emulator."),
                                      Tr("Its stereo rendering, head tracking and motion controls build "
                                         "on earlier OpenXR work for the game."),
                                  }),
                                  false));
    page->addStretch();
}

} // namespace HalvaneLauncher
