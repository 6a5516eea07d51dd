/*
 * Builds the launcher page where a cannon texture slot is chosen, filled and applied, and keeps
 * its rows in step with the files on disk. The button handlers take the checked radio button as
 * the slot, leave the file work to the slot store, then redraw the rows and write the status line.
 * Choosing a slot only changes the view; the active slot is the number saved under kSlotKey,
 * written after its files were copied. The reload hook runs the other way, from saved number to
 * checked button. Handlers share one CannonWidgets but hold the TabContext by plain pointer, so
 * the context must outlive them.
 */
#include "cannon/cannon_tab.h"

#include "cannon/cannon_slot_store.h"
#include "cannon/elided_path_label.h"
#include "cannon/preview_image.h"
#include "cannon/texture_file.h"
#include "platform/file_target.h"
#include "settings/launcher_env.h"
#include "settings/path_convert.h"
#include "settings/settings_store.h"
#include "tabs/desktop.h"
#include "tabs/folder_functions.h"
#include "tabs/tab_context.h"

#include <QButtonGroup>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string>

namespace HalvaneLauncher {
namespace {

constexpr const char* kSlotKey = "vr_cannon_texture_slot";

QString Tr(const char* text)
{
    // Texts are looked up in the "QObject" translation context, since these are free functions
    // without a class of their own.
    return QObject::tr(text);
}

QString Utf8(const std::string& text)
{
    // The store writes paths into its error texts as UTF-8, so they must be read back as UTF-8 for
    // names outside ASCII to survive.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const CannonTextureStore& Store(const TabContext& context)
{
    return context.env->cannon;
}

QLabel* MutedLabel(const QString& text = {})
{
    auto* label = new QLabel(text);
    label->setObjectName("HalvaneMuted");
    label->setWordWrap(true);
    return label;
}

// Long paths and texts may not widen the window.
void LetShrink(QLabel* label)
{
    // Ignored drops the width the text would ask for, so the layout alone decides it; the minimum
    // keeps the label from shrinking to nothing.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(220);
}

int CheckedSlot(const CannonWidgets& widgets)
{
    // Gives -1 while no button is checked. Callers test for "below 1" or "at most Default" rather
    // than for 0, so that case is handled like Default.
    return widgets.slotGroup->checkedId();
}

void ShowStoreError(TabContext& context, const std::string& error, bool critical)
{
    if (critical)
        context.Prompts().Critical(context.window, Tr("Cannon Textures"), Utf8(error));
    else
        context.Prompts().Warn(context.window, Tr("Cannon Textures"), Utf8(error));
}

void Inform(TabContext& context, const QString& text)
{
    context.Prompts().Inform(context.window, Tr("Cannon Textures"), text);
}

void OnSlotChosen(TabContext& context, CannonWidgets& widgets, int id)
{
    RefreshCannonFiles(context, widgets);
    widgets.status->setText(id < 1
                                ? Tr("Default selected. Click Apply to use it.")
                                : Tr("%1 selected. Click Apply to use it.").arg(CannonSlotDisplayName(id)));
}

void OnImport(TabContext& context, CannonWidgets& widgets, int index)
{
    // RefreshCannonFiles hides the import buttons for other slots; this holds the rule should a
    // click arrive anyway. The import below names the Custom slot itself.
    if (CheckedSlot(widgets) != kCannonCustomSlot) {
        Inform(context, Tr("Choose Custom before importing a texture."));
        return;
    }
    const CannonTextureStore& store = Store(context);
    // Only the place where the dialog starts. The imported copy goes to the slot's own folder,
    // slot_5.
    const QString folder = ToQString(store.userRoot / "custom");
    QDir().mkpath(folder);
    const QString chosen =
        context.Prompts().GetOpenFileName(context.window, Tr("Select Cannon Texture"), folder,
                                          Tr("Texture Images (*.png *.dds);;All Files (*)"));
    // An empty name means the dialog was cancelled, so nothing is reported.
    if (chosen.isEmpty())
        return;
    // Said now, not after Apply: the game would show nothing for it. Other
    // kinds of file and oversized ones get the store's own message. The
    // player's own link is followed: the file at its end is what is copied.
    const std::string extension = LowerCaseExtension(ToPath(chosen));
    // Only the size and content checks use the resolved file. The extension comes from the chosen
    // name, as it does in the store, so a link named a.png counts as PNG whatever its target is
    // called.
    std::filesystem::path file;
    std::string linkError;
    if (!platform::ResolveLinkTarget(ToPath(chosen), file, linkError))
        file = ToPath(chosen);
    std::error_code ec;
    // If the size cannot be read, the check below is skipped and the store's copy decides the
    // outcome.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if ((extension == ".png" || extension == ".dds") && !ec && size <= kMaxCannonTextureBytes &&
        !IsShowableTexture(ToQString(file))) {
        context.Prompts().Warn(context.window, Tr("Cannon Textures"),
                               Tr("This file is not a texture the game can show."));
        return;
    }
    std::string error;
    if (ImportCannonTexture(store.userRoot, kCannonCustomSlot, index, ToPath(chosen), error).empty()) {
        ShowStoreError(context, error, false);
        return;
    }
    RefreshCannonFiles(context, widgets);
    widgets.status->setText(
        Tr("Imported texture for %1. Click Apply to use it.").arg(CannonSlotDisplayName(kCannonCustomSlot)));
}

void OnApply(TabContext& context, CannonWidgets& widgets)
{
    const int slot = CheckedSlot(widgets);
    // The failed call has already shown its own message, and the status line keeps its earlier
    // text.
    if (!ApplyCannonSlotAndSave(context, slot))
        return;
    RefreshCannonFiles(context, widgets);
    widgets.status->setText(
        slot < 1 ? Tr("Default applied. Installed HD texture packs can supply the cannon.")
                 : Tr("Applied %1. A running game shows it at once.").arg(CannonSlotDisplayName(slot)));
}

using ShineChange = std::filesystem::path (*)(const CannonTextureStore&, int, std::string&);

// Remove Shine and Restore Shine: change the checked slot's shine, then apply
// that slot so the change is seen (and the slot becomes the active one).
void OnShineChange(TabContext& context, CannonWidgets& widgets, ShineChange change,
                   const QString& chooseFirst, const QString& done)
{
    // Read once, so the slot that is changed, applied and named in the status is the same one.
    const int slot = CheckedSlot(widgets);
    if (slot < 1) {
        Inform(context, chooseFirst);
        return;
    }
    std::string error;
    // Both store functions return the path they wrote; an empty path means failure, with the
    // reason in `error`.
    if (change(Store(context), slot, error).empty()) {
        ShowStoreError(context, error, true);
        return;
    }
    // The slot's own files are already changed here, and a failed apply does not roll them back.
    if (!ApplyCannonSlotAndSave(context, slot))
        return;
    RefreshCannonFiles(context, widgets);
    widgets.status->setText(done.arg(CannonSlotDisplayName(slot)));
}

} // namespace

QString CannonSlotDisplayName(int slot)
{
    return Utf8(CannonSlotLabel(slot));
}

void SetLabelTextAndTip(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
}

// Fits the picture into 64 x 64 with its shape kept, so 32 x 16 is drawn as 64 x 32. When no image
// can be loaded, words take its place.
void SetPreviewImage(QLabel* label, const QString& path)
{
    // Set before loading, so the path can be read even when there is no preview; an empty path
    // clears the old tip.
    label->setToolTip(path);
    const QImage image = LoadPreviewImage(path, QSize(64, 64));
    if (image.isNull()) {
        label->clear();
        // A texture the game shows but of a kind drawn nowhere here (plain pixels, other block
        // formats) is not a broken file, and must not look like one.
        label->setText(!path.isEmpty() && IsTextureWithoutPreview(path) ? Tr("This format has no preview")
                                                                        : Tr("No preview"));
        return;
    }
    label->setText(QString());
    // At most 64 x 64 by now; smaller pictures are still drawn at full size.
    label->setPixmap(QPixmap::fromImage(image).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Looks the files up again for the checked slot, which need not be the active one. The status line
// is left to the caller.
void RefreshCannonFiles(TabContext& context, CannonWidgets& widgets)
{
    const CannonTextureStore& store = Store(context);
    const int shown = CheckedSlot(widgets);
    for (int i = 0; i < kCannonTextureCount; ++i) {
        widgets.importButtons[i]->setVisible(shown == kCannonCustomSlot);
        if (shown <= kCannonDefaultSlot) {
            SetLabelTextAndTip(widgets.paths[i], Tr("Default: no Halvane override"));
            // This picture is for show only: applying Default copies no texture, it just removes
            // the override.
            const std::filesystem::path preview = FindDefaultCannonTexture(store, i);
            SetPreviewImage(widgets.previews[i], preview.empty() ? QString() : ToQString(preview));
            continue;
        }
        // Empty when neither the user folder nor the shipped one has a .dds or .png for this row.
        const std::filesystem::path path = FindCannonSlotTexture(store, shown, i);
        const QString text = path.empty() ? QString() : ToQString(path);
        SetLabelTextAndTip(widgets.paths[i],
                           path.empty() ? Tr("No texture imported") : QDir::toNativeSeparators(text));
        SetPreviewImage(widgets.previews[i], text);
    }
}

void UpdateCannonStatus(const SettingsStore& store, CannonWidgets& widgets)
{
    // Reads the saved slot, not the checked button, so a choice not yet applied does not show up
    // as active.
    const int active = store.GetInt(kSlotKey);
    widgets.status->setText(active <= kCannonDefaultSlot
                                ? Tr("Default is active. Halvane cannon overrides are clear.")
                                : Tr("%1 is active.").arg(CannonSlotDisplayName(active)));
}

// Checks the files, copies them, then saves the slot number. The check comes first because
// ApplyCannonSlot clears the old override before it copies: a bad file found here leaves the pack
// as it was.
bool ApplyCannonSlotAndSave(TabContext& context, int slot)
{
    // A slot file the game cannot show is not reported as applied.
    for (int i = 0; slot > kCannonDefaultSlot && i < kCannonTextureCount; ++i) {
        // A slot may lack some textures; an empty path passes here, and the store skips that
        // texture too.
        const std::filesystem::path found = FindCannonSlotTexture(Store(context), slot, i);
        if (!found.empty() && !IsShowableTexture(ToQString(found))) {
            context.Prompts().Critical(context.window, Tr("Cannon Textures"),
                                       Tr("This file is not a texture the game can show:\n%1")
                                           .arg(QDir::toNativeSeparators(ToQString(found))));
            return false;
        }
    }
    std::string error;
    if (!ApplyCannonSlot(Store(context), slot, error)) {
        ShowStoreError(context, error, true);
        return false;
    }
    // Saved only once the files are in place, so a failed copy leaves the earlier number standing.
    context.store->SetInt(kSlotKey, slot);
    // Straight to port_settings.ini, so a running game reloads the cannon now.
    if (context.saveSettingNow)
        context.saveSettingNow(kSlotKey);
    return true;
}

std::shared_ptr<CannonWidgets> BuildCannonTabWidgets(TabContext& context, QTabWidget* tabs)
{
    // Done before the page is built, so the rows find shipped files already in the user folder.
    // Files the user has there are kept.
    CopyMissingCannonFiles(Store(context));

    auto widgets = std::make_shared<CannonWidgets>();
    QVBoxLayout* page = context.AddPage(tabs, Tr("Cannon Textures"));
    page->addWidget(context.SectionLabel(Tr("Custom Cannon Textures")));
    page->addWidget(MutedLabel(
        Tr("Halvane keeps its cannon texture slots in its own folder and applies one by copying it into the "
           "game's user texture pack. Default removes the Halvane override so any installed HD texture pack "
           "can supply the cannon textures.")));
    context.AddSeparator(page);

    auto* slotRow = new QHBoxLayout;
    slotRow->setSpacing(8);
    widgets->slotGroup = new QButtonGroup(tabs);
    widgets->slotGroup->setExclusive(true);
    for (int slot = kCannonDefaultSlot; slot <= kCannonCustomSlot; ++slot) {
        auto* button = new QRadioButton(CannonSlotDisplayName(slot));
        // The slot number doubles as button id, which lets checkedId() and idClicked be used as
        // slots. Without it Qt would hand out negative ids.
        widgets->slotGroup->addButton(button, slot);
        slotRow->addWidget(button);
    }
    slotRow->addStretch();
    page->addLayout(slotRow);

    widgets->status = MutedLabel();
    LetShrink(widgets->status);
    page->addWidget(widgets->status);

    auto* files = new QGroupBox(Tr("Selected Slot Files"));
    auto* grid = new QGridLayout(files);
    // The path column takes the spare width; the others keep to their content.
    grid->setColumnStretch(2, 1);
    for (int i = 0; i < kCannonTextureCount; ++i) {
        grid->addWidget(new QLabel(Tr(CannonTextureCaption(i))), i, 0);

        auto* preview = new QLabel;
        // Leaves 4 pixels on each side of a 64 x 64 picture for the frame, and keeps rows the same
        // height with or without one.
        preview->setFixedSize(72, 72);
        preview->setAlignment(Qt::AlignCenter);
        preview->setFrameShape(QFrame::StyledPanel);
        preview->setObjectName("HalvaneMuted");
        // "No preview" may not fit on one line with larger fonts.
        preview->setWordWrap(true);
        grid->addWidget(preview, i, 1);
        widgets->previews[i] = preview;

        // One line, cut in the middle when too long; the tooltip has the whole path.
        auto* path = new ElidedPathLabel;
        path->setObjectName("HalvaneMuted");
        LetShrink(path);
        grid->addWidget(path, i, 2);
        widgets->paths[i] = path;

        auto* import = new QPushButton(Tr("Import..."));
        grid->addWidget(import, i, 3);
        widgets->importButtons[i] = import;
    }
    page->addWidget(files);

    auto* actions = new QHBoxLayout;
    auto* apply = new QPushButton(Tr("Apply"));
    auto* removeShine = new QPushButton(Tr("Remove Shine"));
    auto* restoreShine = new QPushButton(Tr("Restore Shine"));
    auto* openSlots = new QPushButton(Tr("Open Slot Folder"));
    auto* openPack = new QPushButton(Tr("Open Active Pack"));
    for (QPushButton* button : {apply, removeShine, restoreShine, openSlots, openPack})
        actions->addWidget(button);
    actions->addStretch();
    page->addLayout(actions);
    page->addStretch();

    TabContext* ctx = &context;
    // idClicked comes from user clicks, not from setChecked, so the reload hook can check a button
    // without OnSlotChosen replacing the status text.
    QObject::connect(widgets->slotGroup, &QButtonGroup::idClicked, widgets->slotGroup,
                     [ctx, widgets](int id) { OnSlotChosen(*ctx, *widgets, id); });
    for (int i = 0; i < kCannonTextureCount; ++i) {
        QObject::connect(widgets->importButtons[i], &QPushButton::clicked, widgets->importButtons[i],
                         [ctx, widgets, i] { OnImport(*ctx, *widgets, i); });
    }
    QObject::connect(apply, &QPushButton::clicked, apply, [ctx, widgets] { OnApply(*ctx, *widgets); });
    QObject::connect(removeShine, &QPushButton::clicked, removeShine, [ctx, widgets] {
        OnShineChange(*ctx, *widgets, RemoveSlotShine,
                      Tr("Choose Slot 1-4 or Custom before applying Remove Shine."),
                      Tr("Applied %1 with Remove Shine."));
    });
    QObject::connect(restoreShine, &QPushButton::clicked, restoreShine, [ctx, widgets] {
        OnShineChange(*ctx, *widgets, RestoreSlotShine,
                      Tr("Choose Slot 1-4 or Custom before restoring shine."),
                      Tr("Restored shine for %1. Cannon base textures are unchanged."));
    });
    // Opens the root that holds the slot folders, whichever slot is checked.
    QObject::connect(openSlots, &QPushButton::clicked, openSlots,
                     [ctx] { OpenFolder(ToQString(Store(*ctx).userRoot), ctx->Prompts()); });
    QObject::connect(openPack, &QPushButton::clicked, openPack,
                     [ctx] { OpenFolder(ctx->env->userTextures, ctx->Prompts()); });

    context.AddReloadHook([ctx, widgets] {
        // A saved number outside 0 to 5 has no button, so the current choice then stays.
        if (QAbstractButton* button = widgets->slotGroup->button(ctx->store->GetInt(kSlotKey)))
            button->setChecked(true);
        // Must follow setChecked, because the rows are filled for the checked button.
        RefreshCannonFiles(*ctx, *widgets);
        UpdateCannonStatus(*ctx->store, *widgets);
    });
    return widgets;
}

void BuildCannonTab(TabContext& context, QTabWidget* tabs)
{
    // The returned pointer can be dropped: the connected handlers and the reload hook hold their
    // own shares of the widgets.
    BuildCannonTabWidgets(context, tabs);
}

} // namespace HalvaneLauncher
