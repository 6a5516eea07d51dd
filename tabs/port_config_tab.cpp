/*
 * Builds the settings page for the port: rows bound to keys in the settings store, then buttons
 * that open folders, files and help. Rows come from the TabContext, and the order of the calls is
 * the order on screen. Render scale is the special case, with a check box and a number row sharing
 * one key, so its handlers keep the two in step. Button handlers hold a pointer to the context and
 * read its paths when clicked, so the context must outlive the page.
 */
#include "tabs/desktop.h"
#include "tabs/disabled_look.h"
#include "tabs/float_row.h"
#include "tabs/folder_functions.h"
#include "tabs/plain_zero_float.h"
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"

#include "settings/launcher_env.h"
#include "settings/settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace HalvaneLauncher {
namespace {

using Entries = std::vector<std::pair<QString, QString>>;

// The button starts without a parent; the page's layout takes it in, and the page's widget then
// owns it. The caller gets the pointer only to connect it.
QPushButton* AddButton(QVBoxLayout* page, const QString& text, const QString& tooltip = {})
{
    auto* button = new QPushButton(text);
    if (!tooltip.isEmpty()) {
        button->setToolTip(tooltip);
    }
    page->addWidget(button);
    return button;
}

void ShowTexturePackHelp(TabContext& context)
{
    // Without an environment the help still opens, with the folder left blank. Native separators
    // make the path match what the file manager shows, with backslashes on Windows.
    const QString folder = context.env ? QDir::toNativeSeparators(context.env->userTextures) : QString();
    context.Prompts().Inform(context.window, QObject::tr("Installing HD Texture Packs"),
                             QObject::tr("1. Extract your Metroid Prime texture pack ZIP/7z first. Use "
                                         "its PNG/DDS files, keeping their original texture filenames "
                                         "(usually tex1_...). No ISO patch is needed.\n\n2. Click Open "
                                         "Texture Pack Folder and copy the extracted textures there. A "
                                         "subfolder such as My HD Pack is fine; subfolders are scanned "
                                         "automatically.\n\nYour texture folder:\n%1\n\n3. Restart the "
                                         "game, or use F1 > Mods > Texture pack > Reload texture pack "
                                         "while playing.\n\nUse one pack/version at a time to avoid "
                                         "conflicting replacements. Larger packs use more memory; choose "
                                         "a lower-resolution version if needed.")
                                 .arg(folder));
}

// "render_scale" of 0 or below means the game picks its native scale; the
// check box stands for that, the row for an explicit scale of 1 to 2.
void AddRenderScale(TabContext& context, QVBoxLayout* page)
{
    SettingsStore* store = context.store;
    auto* automatic = new QCheckBox(QObject::tr("Auto render scale (native)"));
    page->addWidget(automatic);
    // The range and step are given here because the stored 0 for automatic lies outside the 1 to 2
    // that the row offers. The getter lifts it: a stored 0 shows as 1.0, while 1.5 shows as 1.5.
    // FloatRow turns this range and step into slider positions 4 to 8.
    FloatRow* scale = context.FloatWith(
        page, QObject::tr("EFB scale"), 1.0, 2.0, 0.25,
        [store] { return std::max(1.0f, store->GetFloat("render_scale")); },
        [store](float value) { store->SetFloat("render_scale", value); }, "render_scale");
    scale->setToolTip(QObject::tr("Scales the internal EFB; higher values use more GPU memory."));
    // The style sheet goes on the row and reaches its child label, spin box and slider, so
    // disabling the row greys them together.
    DimWhenDisabled(scale);

    // The lambdas copy this pointer rather than refer to the function's parameter, which is gone
    // by the time they run.
    TabContext* ctx = &context;
    QObject::connect(automatic, &QCheckBox::toggled, automatic, [ctx, store, scale](bool on) {
        // Switching automatic off starts from 1.0 and does not bring back the earlier scale: 1.75,
        // then automatic on and off, ends at 1.0.
        store->SetFloat("render_scale", on ? 0.0f : 1.0f);
        // SetValue is silent, which matters here: a reported change from 1.75 to 1.0 would store
        // 1.0 over the 0 just written and so cancel automatic.
        scale->SetValue(1.0);
        scale->setEnabled(!on);
        // This handler writes to the store itself, so it also tells the context that something
        // changed.
        ctx->NotifyChanged();
    });
    context.AddReloadHook([store, automatic, scale] {
        const float value = store->GetFloat("render_scale");
        {
            // A reload must only show the stored value. Without the blocker, unchecking the box
            // for a stored 1.5 would run the toggled handler and overwrite it with 1.0.
            const QSignalBlocker blocker(automatic);
            automatic->setChecked(value <= 0.0f);
        }
        // Set directly because the blocked signal no longer does it. The test is the opposite of
        // the one for the check box, so the row is usable exactly when automatic is off.
        scale->setEnabled(value > 0.0f);
    });
}

} // namespace

void BuildPortConfigTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page = context.AddPage(tabs, QObject::tr("Port Config"));
    TabContext* ctx = &context;
    const QString none;

    page->addWidget(context.SectionLabel(QObject::tr("Port Config")));
    auto* info = new QLabel(QObject::tr("The native port's own settings. In game, F1 opens the full port "
                                        "overlay."));
    info->setObjectName(QStringLiteral("HalvaneMuted"));
    info->setWordWrap(true);
    page->addWidget(info);
    page->addSpacing(8);
    QPushButton* options =
        AddButton(page, QObject::tr("Open Full Port Options (F1)..."),
                  QObject::tr("Open the full F1 settings panel, with or without a running game."));
    // The callback is looked up at click time, so it may be assigned after the page is built;
    // while it is empty, a click does nothing.
    QObject::connect(options, &QPushButton::clicked, options, [ctx] {
        if (ctx->openPortOptions) {
            ctx->openPortOptions();
        }
    });
    context.Check(page, QObject::tr("Quick resume"), "quick_resume_prompt_enabled",
                  QObject::tr("Save your place when quitting and ask at the next launch. On by default; "
                              "waits for your choice and never loads automatically. Save states are "
                              "experimental."),
                  none);

    page->addWidget(context.SectionLabel(QObject::tr("VR Headset")));
    // Nothing here ties the rows below to this box, so they can be edited while VR is off.
    context.Check(page, QObject::tr("Enable VR"), "vr_enabled",
                  QObject::tr("Off starts the game on the desktop only. Takes effect at the next start."),
                  none);
    // In each pair the first text is translated for display and the second is a fixed identifier,
    // which must not go through tr().
    context.Combo(page, QObject::tr("Control scheme"), "vr_controller_mode",
                  Entries{{QObject::tr("Halvane"), QStringLiteral("halvane")},
                          {QObject::tr("Gamepad"), QStringLiteral("gamepad")},
                          {QObject::tr("None"), QStringLiteral("none")}});
    context.Combo(page, QObject::tr("Mirror view"), "vr_mirror_view",
                  Entries{{QObject::tr("Normal"), QStringLiteral("normal")},
                          {QObject::tr("Both eyes"), QStringLiteral("both")},
                          {QObject::tr("Left eye"), QStringLiteral("left")},
                          {QObject::tr("Right eye"), QStringLiteral("right")},
                          {QObject::tr("None"), QStringLiteral("none")}});
    // Float takes its range and step from the settings schema, so a limit is changed there and not
    // on this page.
    context.Float(page, QObject::tr("Headset render scale"), "vr_render_scale")
        ->setToolTip(QObject::tr("Of the eye size the VR runtime recommends."));
    context.Float(page, QObject::tr("World scale"), "vr_world_scale")
        ->setToolTip(QObject::tr("Game units per metre; a larger value makes the world look smaller."));
    // The key and the label use different words. Rewording the label is harmless, but changing the
    // key would point the box at another setting.
    context.Check(page, QObject::tr("Draw the world per eye"), "vr_immersive_replay",
                  QObject::tr("Off shows the flat game image on the virtual screen."), none);
    context.Check(page, QObject::tr("Room Scale"), "vr_room_scale",
                  QObject::tr("Physical walking moves Samus with collision checks in first person. On by "
                              "default; morph ball and cinematics retain their camera movement."),
                  none);
    context
        .Combo(page, QObject::tr("Foveated rendering (Quest)"), "vr_foveation",
               Entries{{QObject::tr("Off"), QStringLiteral("off")},
                       {QObject::tr("Low"), QStringLiteral("low")},
                       {QObject::tr("Medium"), QStringLiteral("medium")},
                       {QObject::tr("High"), QStringLiteral("high")}})
        ->setToolTip(QObject::tr("Shades the edges of each eye in 2x2 (Low) or 4x4 (Medium, High) pixel "
                                 "blocks. From Off to a level takes a restart."));
    context.Check(page, QObject::tr("Remove cinematic bars"), "vr_remove_cinematic_bars",
                  QObject::tr("Keeps the morph ball and visor transitions full size in the headset."), none);
    context.Check(page, QObject::tr("Sky at infinity"), "vr_sky_at_infinity",
                  QObject::tr("Draws the sky with the head's rotation only, so planets and stars look far "
                              "away."),
                  none);
    context.Check(page, QObject::tr("Space warp"), "vr_space_warp",
                  QObject::tr("The distortion around charged shots (also Flickerbats, Chozo Ghosts and "
                              "Metroid Prime)."),
                  none);
    context.Check(page, QObject::tr("Scan window zoom"), "vr_scan_zoom",
                  QObject::tr("Off, the scan visor's window shows the view behind it unmagnified, keeping "
                              "its frame."),
                  none);
    context.Float(page, QObject::tr("Virtual screen distance"), "vr_screen_distance_meters")
        ->setToolTip(QObject::tr("Metres; menus, cutscenes and the morph ball's HUD hang on this screen."));
    context.Float(page, QObject::tr("Virtual screen width"), "vr_screen_width_meters")
        ->setToolTip(QObject::tr("Metres."));
    // Uses PlainZeroFloat because a small negative angle can round to negative zero, as -0.004
    // does at two decimals; the store then gets a plain 0.
    PlainZeroFloat(context, page, QObject::tr("Lean back"), "vr_lean_back_degrees")
        ->setToolTip(QObject::tr("Degrees, for playing seated or lying back."));

    context.AddSeparator(page);
    page->addWidget(context.SectionLabel(QObject::tr("Display")));
    // Auto and Direct3D 12 are separate values although the first label names the same renderer,
    // so an explicit choice stays distinct from the automatic one.
    context
        .Combo(page, QObject::tr("Graphics API"), "graphics_backend",
               Entries{{QObject::tr("Auto (Direct3D 12)"), QStringLiteral("auto")},
                       {QObject::tr("Direct3D 12"), QStringLiteral("d3d12")},
                       {QObject::tr("Vulkan"), QStringLiteral("vulkan")},
                       {QObject::tr("Direct3D 11 (no VR)"), QStringLiteral("d3d11")},
                       {QObject::tr("OpenGL (no VR)"), QStringLiteral("opengl")}})
        ->setToolTip(QObject::tr("The renderer the game starts on; takes effect at the next start. VR "
                                 "runs on Direct3D 12 (Auto picks it) or Vulkan; Direct3D 11 and OpenGL "
                                 "start the game on the desktop only. The first start after a change "
                                 "compiles its shaders again."));
    context.Check(page, QObject::tr("Fullscreen"), "fullscreen", none, none);
    context.Check(page, QObject::tr("VSync"), "vsync",
                  QObject::tr("Holds frames to the display's refresh rate. Off while the headset runs: "
                              "the window only mirrors it."),
                  none);
    // The identifiers are numbers written as text, with 1 standing for off.
    context.Combo(
        page, QObject::tr("MSAA"), "msaa",
        Entries{{QObject::tr("Off"), QStringLiteral("1")}, {QObject::tr("4x"), QStringLiteral("4")}});
    context.Combo(page, QObject::tr("Anisotropic filtering"), "anisotropy",
                  Entries{{QObject::tr("1x"), QStringLiteral("1")},
                          {QObject::tr("2x"), QStringLiteral("2")},
                          {QObject::tr("4x"), QStringLiteral("4")},
                          {QObject::tr("8x"), QStringLiteral("8")},
                          {QObject::tr("16x"), QStringLiteral("16")}});
    // Has its own function because two controls edit this one key and need handlers of their own.
    AddRenderScale(context, page);

    context.AddSeparator(page);
    page->addWidget(context.SectionLabel(QObject::tr("Folders")));
    // OpenFolder creates a missing folder first, so this button does not depend on an earlier run
    // having made it.
    QPushButton* userFolder = AddButton(page, QObject::tr("Open User Folder"));
    QObject::connect(userFolder, &QPushButton::clicked, userFolder,
                     [ctx] { OpenFolder(ctx->env->userDir, ctx->Prompts()); });
    // If the settings file does not exist yet, the folder meant to hold it opens instead.
    QPushButton* settingsFile = AddButton(page, QObject::tr("Open Settings File"));
    QObject::connect(settingsFile, &QPushButton::clicked, settingsFile,
                     [ctx] { OpenFileOrFolder(ctx->env->portSettingsIni, ctx->Prompts()); });
    // The log is chosen on each click, not when the page is built, so a run that ended in between
    // is taken into account.
    QPushButton* runLog = AddButton(page, QObject::tr("Open Last Run Log"));
    QObject::connect(runLog, &QPushButton::clicked, runLog,
                     [ctx] { OpenFileOrFolder(ChooseRunLog(*ctx->env), ctx->Prompts()); });

    auto* texturePack = new QHBoxLayout();
    auto* textureFolder = new QPushButton(QObject::tr("Open Texture Pack Folder"));
    auto* textureHelp = new QPushButton(QObject::tr("Texture Pack Help"));
    // The stretch gives the folder button the spare width, while the help button keeps its natural
    // size.
    texturePack->addWidget(textureFolder, 1);
    texturePack->addWidget(textureHelp);
    page->addLayout(texturePack);
    QObject::connect(textureFolder, &QPushButton::clicked, textureFolder,
                     [ctx] { OpenFolder(ctx->env->userTextures, ctx->Prompts()); });
    QObject::connect(textureHelp, &QPushButton::clicked, textureHelp, [ctx] { ShowTexturePackHelp(*ctx); });

    // Opens the application's own folder, since the dumps have no folder to themselves.
    QPushButton* crashDumps =
        AddButton(page, QObject::tr("Open Crash Dumps"),
                  QObject::tr("The game writes crash_*.dmp next to itself when it crashes."));
    QObject::connect(crashDumps, &QPushButton::clicked, crashDumps,
                     [ctx] { OpenFolder(ctx->env->appDir, ctx->Prompts()); });

    // Takes up the spare height at the end, so the rows stay together at the top of a tall page.
    page->addStretch();
}

} // namespace HalvaneLauncher
