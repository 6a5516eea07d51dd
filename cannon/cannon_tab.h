#pragma once
// The Cannon Textures tab: pick one of six slots, see its three textures,
// import Custom textures, apply a slot into the game's texture pack, and
// remove or restore a slot's shine.
#include <QString>

#include <array>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;
class QTabWidget;

namespace HalvaneLauncher {

class SettingsStore;
class TabContext;

// Shared by every handler of the tab and its reload hook; Qt owns the widgets.
struct CannonWidgets
{
    QButtonGroup* slotGroup = nullptr;
    QLabel* status = nullptr;
    std::array<QLabel*, 3> paths{};
    std::array<QLabel*, 3> previews{};
    std::array<QPushButton*, 3> importButtons{};
};

void BuildCannonTab(TabContext& context, QTabWidget* tabs);
// BuildCannonTab, handing back the widgets (for tests).
std::shared_ptr<CannonWidgets> BuildCannonTabWidgets(TabContext& context, QTabWidget* tabs);

// Applies the slot, then stores and saves its number at once; a failure is shown in a box.
bool ApplyCannonSlotAndSave(TabContext& context, int slot);
void RefreshCannonFiles(TabContext& context, CannonWidgets& widgets);
void UpdateCannonStatus(const SettingsStore& store, CannonWidgets& widgets);
void SetLabelTextAndTip(QLabel* label, const QString& text);
void SetPreviewImage(QLabel* label, const QString& path);
QString CannonSlotDisplayName(int slot);

} // namespace HalvaneLauncher
