/*
 * Builds and runs the dialog that edits the custom controller layout. The constructor creates one
 * list per binding or choice and one slider per threshold from the model's tables, then fills them
 * from the settings store and connects the buttons. From then on the widgets hold the working
 * state: loading defaults or changing the controller type alters only them. Apply checks the
 * layout before its first write, so a cancelled or refused dialog leaves the stored settings as
 * they were. The setting names tie it together, as the keys by which values are loaded, translated
 * and saved.
 */
#include "tabs/controller_layout_dialog.h"

#include "tabs/controller_layout_model.h"
#include "tabs/desktop.h"
#include "tabs/disabled_look.h"
#include "tabs/float_row.h"
#include "tabs/screen_fit.h"
#include "tabs/tab_context.h"
#include "tabs/wheel_blocker.h"

#include "settings/settings_store.h"
#include "theme/theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {
namespace {

const char kOrange[] = "color: #f0a12a;";
// Given to each threshold slider when the defaults are loaded; it must lie within the sliders'
// range of 5 to 95.
constexpr int kDefaultThresholdPercent = 55;

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* MakeOrangeLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(kOrange));
    return label;
}

// A list with no selection reads as 0, the value the checks in Apply treat as unassigned.
int CurrentData(const QComboBox* combo)
{
    return combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

// A value that no item carries makes findData return -1, which leaves the list without a
// selection.
void SelectData(QComboBox* combo, int value)
{
    combo->setCurrentIndex(combo->findData(value));
}

// Holds the dialog window for one showing. The raw widget pointers own nothing: Qt's parent chain
// destroys the widgets with the dialog member, and the maps only find them again by key.
class LayoutDialog
{
public:
    explicit LayoutDialog(TabContext& context);
    void Run();

private:
    QFormLayout* GroupPage(const QString& group);
    QComboBox* AddBindingCombo(std::string_view key, std::string_view label, std::string_view group);
    void AddThresholdSlider(std::string_view key, std::string_view label);
    void RefreshInputLists();
    void SelectStoredValues();
    void OnLoadControllerDefaultsClicked();
    void OnControllerFamilyChanged(int index);
    void OnApplyControllerLayout();
    ControllerLayout Defaults(int family) const;

    TabContext& context;
    SettingsStore& store;
    QDialog dialog;
    QCheckBox* enableBox = nullptr;
    QComboBox* familyCombo = nullptr;
    QTabWidget* pages = nullptr;
    QPushButton* defaultsButton = nullptr;
    std::map<std::string, QComboBox*> combos; // bindings, hands and visor mode, walked in key order
    std::vector<QComboBox*> bindingCombos;    // the 26 input lists, in row order
    std::map<QString, QFormLayout*> groupPages;
    std::map<std::string, QSlider*> thresholdSliders;
    QCheckBox* longPressBox = nullptr;
    FloatRow* holdRow = nullptr;
    // The hold time as last reported by holdRow's setter or set with the defaults; Apply saves
    // this and does not ask the row.
    float holdSeconds = 1.0f;
    // The family the current selections belong to. The change signal brings only the new index,
    // and translation needs the old one too; -1 means none is chosen.
    int rememberedFamily = -1;
};

// The order matters: widgets first, then the family, then the input lists that depend on it, then
// the stored values, which can be selected only once the items exist. The family signal is
// connected after that, so that filling the dialog does not set off a translation.
LayoutDialog::LayoutDialog(TabContext& ctx) : context(ctx), store(*ctx.store), dialog(ctx.window)
{
    dialog.setWindowTitle(QObject::tr("Customize controller layout"));
    // Smaller where the screen is: Apply and Cancel must stay above the taskbar.
    ResizeToFitScreen(dialog, QSize(820, 680));
    dialog.setStyleSheet(AppStyleSheet);
    // The variable counts as set whatever its value. The dialog then runs as usual but does not
    // appear on screen.
    if (qEnvironmentVariableIsSet("HALVANE_LAYOUT_TEST")) {
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
    }

    auto* column = new QVBoxLayout(&dialog);
    enableBox = new QCheckBox(QObject::tr("Use custom controller layout"));
    enableBox->setObjectName(QStringLiteral("customLayoutEnabled"));
    // Starts checked whatever is stored, so pressing Apply on a layout that was off turns it on.
    enableBox->setChecked(true);
    column->addWidget(enableBox);
    column->addWidget(MakeOrangeLabel(QObject::tr(
        "This layout takes priority over Halvane's standard bindings and other input remaps. Movement "
        "speed, turning, handedness and rumble settings still apply. Choose only controls your "
        "controllers have. Changing controller type translates standard bindings and keeps custom "
        "assignments. Headset system buttons may be reserved by the runtime.")));
    column->addWidget(new QLabel(QObject::tr("Controller type / button labels")));
    familyCombo = new QComboBox();
    familyCombo->setObjectName(QStringLiteral("controllerFamily"));
    familyCombo->installEventFilter(SharedWheelBlocker());
    // Items are added in family order, so the list's index is the family number and is used as
    // such below.
    for (int family = 0; family < kControllerFamilyCount; ++family) {
        familyCombo->addItem(FromUtf8(ControllerFamilyName(family)));
    }
    column->addWidget(familyCombo);
    pages = new QTabWidget();
    column->addWidget(pages, 1);

    // Only these lists go into bindingCombos. The choice lists further down share the builder but
    // keep their own items when the inputs are refilled.
    for (const LayoutAction& action : CustomBindingActions()) {
        bindingCombos.push_back(AddBindingCombo(action.key, action.label, action.group));
    }

    QFormLayout* system = GroupPage(QStringLiteral("System"));
    longPressBox = new QCheckBox(QObject::tr("Long press to open VR menu"));
    longPressBox->setObjectName(QStringLiteral("vr_custom_menu_long_press"));
    longPressBox->setChecked(store.GetBool("vr_custom_menu_long_press"));
    system->addRow(longPressBox);
    holdSeconds = store.GetFloat("vr_custom_menu_hold_seconds");
    auto HoldSecondsSetter = [this](float value) { holdSeconds = value; };
    holdRow = new FloatRow(QObject::tr("Hold time (seconds)"), 0.01, 5.0, 0.01, HoldSecondsSetter, nullptr,
                           nullptr);
    holdRow->setObjectName(QStringLiteral("vr_custom_menu_hold_seconds"));
    holdRow->SetValue(holdSeconds);
    DimWhenDisabled(holdRow);
    // The toggled signal comes only on a change, and the box already has its stored state, so the
    // row's first state is set by hand.
    holdRow->setEnabled(longPressBox->isChecked());
    QObject::connect(longPressBox, &QCheckBox::toggled, holdRow, &QWidget::setEnabled);
    system->addRow(holdRow);
    auto* holdHint =
        new QLabel(QObject::tr("Hold your assigned VR settings button to open the menu. Adjust in "
                               "0.01-second steps (100 centiseconds = 1 second). Closing always takes a "
                               "single press."));
    holdHint->setWordWrap(true);
    system->addRow(holdHint);

    for (const LayoutChoiceKey& choice : CustomChoiceKeys()) {
        QComboBox* combo = AddBindingCombo(choice.key, choice.label, choice.group);
        for (const LayoutChoiceItem& item : choice.items) {
            combo->addItem(FromUtf8(item.text), item.value);
        }
    }
    GroupPage(QStringLiteral("Visors"))
        ->addRow(MakeOrangeLabel(QObject::tr("Direct visor bindings below work in every mode. With Hold "
                                             "selected, moving the visor stick changes visors only while "
                                             "its selector button is held. Its movement, turn and jump "
                                             "inputs are suppressed meanwhile.")));
    GroupPage(QStringLiteral("On foot"))
        ->addRow(MakeOrangeLabel(
            QObject::tr("Hold Beam select and swing the weapon controller to choose a beam.")));
    for (const LayoutThreshold& threshold : CustomThresholds()) {
        AddThresholdSlider(threshold.key, threshold.label);
    }
    GroupPage(FromUtf8(kThresholdGroup))
        ->addRow(MakeOrangeLabel(QObject::tr(
            "Lower values activate sooner; higher values require more travel or pressure. The stick "
            "threshold controls stick-up jump and other assigned stick directions, without changing "
            "movement or turning. Controllers that expose only a digital click use that click instead of "
            "an adjustable pressure threshold.")));

    defaultsButton = new QPushButton(QObject::tr("Load default layout for these controllers"));
    defaultsButton->setObjectName(QStringLiteral("loadControllerDefaults"));
    column->addWidget(defaultsButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    column->addWidget(buttons);

    const int family = store.GetInt("vr_custom_label_profile");
    // A stored number outside the known families, such as -1, selects nothing. Apply stores -1 in
    // turn when no type is chosen.
    familyCombo->setCurrentIndex(family >= 0 && family < kControllerFamilyCount ? family : -1);
    RefreshInputLists();
    SelectStoredValues();

    QObject::connect(defaultsButton, &QPushButton::clicked, &dialog,
                     [this] { OnLoadControllerDefaultsClicked(); });
    rememberedFamily = familyCombo->currentIndex();
    QObject::connect(familyCombo, &QComboBox::currentIndexChanged, &dialog,
                     [this](int index) { OnControllerFamilyChanged(index); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Apply has a role of its own in QDialogButtonBox and does not raise accepted, so its click is
    // connected directly.
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &dialog,
                     [this] { OnApplyControllerLayout(); });

    // A layout that is off opens on the family's defaults rather than on
    // whatever bindings were stored from before.
    if (!store.GetBool("vr_custom_layout_enabled")) {
        // The click runs the handler connected above, so this has to stay after the connections.
        defaultsButton->click();
    }
}

void LayoutDialog::Run()
{
    context.Prompts().RunDialog(dialog);
}

// Returns the form of the tab with this title and makes the tab on first use. Rows added at
// different times can so share a tab, and the tabs stand in the order in which they are first
// asked for.
QFormLayout* LayoutDialog::GroupPage(const QString& group)
{
    auto it = groupPages.find(group);
    if (it != groupPages.end()) {
        return it->second;
    }
    auto* page = new QWidget();
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    pages->addTab(scroll, group);
    groupPages.emplace(group, form);
    return form;
}

QComboBox* LayoutDialog::AddBindingCombo(std::string_view key, std::string_view label, std::string_view group)
{
    auto* combo = new QComboBox();
    combo->installEventFilter(SharedWheelBlocker());
    // Editable only for searching: NoInsert keeps typed text from becoming an item, and Apply
    // later rejects text that matches none.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Typing filters the inputs by any part of their name.
    combo->completer()->setFilterMode(Qt::MatchContains);
    combo->completer()->setCompletionMode(QCompleter::PopupCompletion);
    // The suggestion list is a window of its own and would not inherit the dialog's look.
    combo->completer()->popup()->setStyleSheet(AppStyleSheet);
    combo->setObjectName(FromUtf8(key));
    combo->setMinimumWidth(280);
    combos.emplace(std::string(key), combo);
    GroupPage(FromUtf8(group))->addRow(FromUtf8(label), combo);
    return combo;
}

void LayoutDialog::AddThresholdSlider(std::string_view key, std::string_view label)
{
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(5, 95);
    slider->setSingleStep(1);
    slider->setObjectName(FromUtf8(key));
    slider->installEventFilter(SharedWheelBlocker());
    auto* value = new QLabel();
    value->setMinimumWidth(42);
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    auto OnThresholdSliderChanged = [value](int percent) { value->setText(QString::number(percent) + "%"); };
    QObject::connect(slider, &QSlider::valueChanged, value, OnThresholdSliderChanged);
    // The slider clamps to the range above, so a stored threshold of 3 percent shows as 5.
    slider->setValue(ThresholdToPercent(store.GetFloat(key)));
    // Called by hand because valueChanged stays silent when the value does not move: the range has
    // already put the slider at 5, so a stored 5 percent would leave the label empty.
    OnThresholdSliderChanged(slider->value());
    thresholdSliders.emplace(std::string(key), slider);
    GroupPage(FromUtf8(kThresholdGroup))->addRow(FromUtf8(label), row);
}

// Refills the input lists with the names for the current family. Item ids run through the same
// numbers for each family, so a selection is carried over by its id, read before the list is
// cleared.
void LayoutDialog::RefreshInputLists()
{
    const int family = familyCombo->currentIndex();
    for (QComboBox* combo : bindingCombos) {
        const int keep = CurrentData(combo);
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (int id = 0; id < kCustomInputItemCount; ++id) {
            combo->addItem(QString::fromStdString(CustomInputText(family, id)), id);
        }
        if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
            // Inputs the controllers lack stay listed but greyed out.
            for (int row = 1; row < model->rowCount(); ++row) {
                const bool available = IsCustomInputAvailable(family, row);
                QStandardItem* item = model->item(row);
                item->setEnabled(available);
                // The dark palette draws disabled text like enabled text, so grey it here.
                if (available)
                    item->setData(QVariant(), Qt::ForegroundRole);
                else
                    item->setForeground(QColor(QLatin1String(kDisabledTextColour)));
            }
        }
        // A greyed item can still be selected from code, so an assignment the new controllers lack
        // is kept, not dropped.
        SelectData(combo, keep);
    }
}

void LayoutDialog::SelectStoredValues()
{
    for (const auto& [key, combo] : combos) {
        SelectData(combo, store.GetInt(key));
    }
}

ControllerLayout LayoutDialog::Defaults(int family) const
{
    return DefaultControllerLayout(store, family);
}

void LayoutDialog::OnLoadControllerDefaultsClicked()
{
    const ControllerLayout defaults = Defaults(familyCombo->currentIndex());
    for (const auto& [key, combo] : combos) {
        const auto it = defaults.find(key);
        // Keys without a default keep their present selection.
        if (it != defaults.end()) {
            SelectData(combo, it->second);
        }
    }
    for (const auto& [key, slider] : thresholdSliders) {
        slider->setValue(kDefaultThresholdPercent);
    }
    longPressBox->setChecked(false);
    holdSeconds = 1.0f;
    holdRow->SetValue(1.0);
}

// Carries the selections over using the defaults of the old and the new family. They are read
// before RefreshInputLists and selected again after it, because the refill rebuilds the input
// lists. The remembered family changes last, as the translation still needs the old one.
void LayoutDialog::OnControllerFamilyChanged(int index)
{
    ControllerLayout current;
    for (const auto& [key, combo] : combos) {
        current.emplace(key, CurrentData(combo));
    }
    const ControllerLayout translated =
        TranslateLayoutForFamily(current, Defaults(rememberedFamily), Defaults(index));
    RefreshInputLists();
    for (const auto& [key, combo] : combos) {
        // A missing key makes at() throw, so the translation has to return every key it was given.
        SelectData(combo, translated.at(key));
    }
    rememberedFamily = index;
}

// Works in three steps: settle typed text, check the layout, write it. A failure in either of the
// first two warns and returns with the dialog open and nothing stored.
void LayoutDialog::OnApplyControllerLayout()
{
    for (const auto& [key, combo] : combos) {
        // Typing by itself changes the text but not the current index, so the text decides;
        // otherwise a half-typed name would silently save the earlier choice.
        const int index = combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            context.Prompts().Warn(&dialog, QStringLiteral("Choose an input"),
                                   QStringLiteral("Select an input from the list, or choose Not assigned."));
            return;
        }
        // A typed text equal to an item counts as choosing it.
        combo->setCurrentIndex(index);
    }

    // A layout that is switched off is saved without these checks and may be incomplete.
    if (enableBox->isChecked()) {
        auto value = [this](const char* key) { return CurrentData(combos.at(key)); };
        // Value 1 of the visor mode is Hold, which needs a selector: mode 1 with selector 0 is
        // refused, while another mode passes with it unassigned.
        const bool ok = value("vr_custom_move_hand") != value("vr_custom_look_hand") &&
                        value("vr_custom_menu") != 0 && value("vr_custom_confirm") != 0 &&
                        value("vr_custom_back") != 0 &&
                        (value("vr_custom_visor_mode") != 1 || value("vr_custom_visor_hold") != 0);
        if (!ok) {
            context.Prompts().Warn(
                &dialog, QStringLiteral("Check layout"),
                QStringLiteral("Use different movement and look sticks, assign VR settings, Confirm and "
                               "Back, and assign a visor selector button when using Hold mode."));
            return;
        }
    }

    for (const auto& [key, combo] : combos) {
        store.SetInt(key, CurrentData(combo));
    }
    for (const auto& [key, slider] : thresholdSliders) {
        store.SetFloat(key, PercentToThreshold(slider->value()));
    }
    store.SetBool("vr_custom_menu_long_press", longPressBox->isChecked());
    store.SetFloat("vr_custom_menu_hold_seconds", holdSeconds);
    store.SetInt("vr_custom_label_profile", familyCombo->currentIndex());
    store.SetBool("vr_custom_layout_enabled", enableBox->isChecked());
    // Comes after the last write, so that whoever is notified finds the complete layout.
    context.Reload();
    context.NotifyChanged();
    dialog.accept();
}

} // namespace

// The dialog object lives only for this call and its handlers point into it, so RunDialog must not
// return before the dialog is finished.
void ShowControllerLayout(TabContext& context)
{
    LayoutDialog dialog(context);
    dialog.Run();
}

} // namespace HalvaneLauncher
