/*
 * Runs the real controller layout dialog under a scripted desktop and checks both what it shows
 * and what it leaves in the settings store. Each test seeds the store first, then calls Open,
 * whose callback edits widgets found by object name and usually presses Apply. After Open returns,
 * the test reads the store, the recorded prompts and the notification count. Seeding must come
 * before Open, because the dialog takes its starting values from the store, and a run that ends
 * without Apply has to leave the store as it was.
 */
#include "tabs/controller_layout_dialog.h"
#include "tabs/controller_layout_model.h"
#include "tabs/disabled_look.h"
#include "tabs/tests/tab_fixture.h"
#include "tests/support/env.h"
#include "tests/support/focus_mark_check.h"
#include "tests/support/launcher_look.h"
#include "tests/support/screen_fit_check.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QSlider>
#include <QStandardItemModel>
#include <QTabWidget>

#include <cstdlib>

namespace HalvaneLauncher::testing {
namespace {

// Drives one run of the dialog through the scripted desktop: `drive`
// inspects and edits the dialog, then the dialog's result is returned.
class LayoutDialogTest : public TabFixture
{
protected:
    // The hook runs the callback while the dialog exists and then hands back whatever result the
    // dialog holds, so the test's clicks decide between accepted and rejected. An ASSERT that
    // fails inside a callback leaves only that callback; the rest of the test body still runs.
    void Open(const std::function<void(QDialog&)>& drive)
    {
        desktop.onDialog = [this, drive](QDialog& dialog) {
            current = &dialog;
            drive(dialog);
            current = nullptr;
            return dialog.result();
        };
        ShowControllerLayout(context);
    }

    // Matches object name and widget type together, so the right name on another type also counts
    // as missing. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a
    // value; a failed lookup is reported by name and null is returned to the caller.
    template <typename T> T* Named(const char* name)
    {
        T* widget = current->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Reads the input id kept as item data, not the row. With no row selected the empty data
    // converts to 0, the same number as "Not assigned", so tests for a missing selection look at
    // currentIndex() being -1 instead.
    int Selected(const char* key) { return Named<QComboBox>(key)->currentData().toInt(); }

    // Picks by stored id. An id that is not in the list makes findData return -1, which clears the
    // selection rather than leaving the old one.
    void Select(const char* key, int value)
    {
        QComboBox* combo = Named<QComboBox>(key);
        combo->setCurrentIndex(combo->findData(value));
    }

    // The click is handled before this returns, so prompts and dialog state can be checked on the
    // next line. A refused Apply does not end the callback, which can correct the input and press
    // Apply again.
    void Apply() { current->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click(); }

    // Starts from a fresh store each time, so cases of one table do not leak.
    void EnableLayoutInStore(int family)
    {
        store = SettingsStore();
        // Without this flag the dialog opens on the family's defaults and the bindings a test has
        // stored would not show up.
        store.SetBool("vr_custom_layout_enabled", true);
        store.SetInt("vr_custom_label_profile", family);
    }

    // Set only while a callback runs and null otherwise, so Named, Selected, Select and Apply may
    // be used only inside Open.
    QDialog* current = nullptr;
};

TEST_F(LayoutDialogTest, IsModalSizedAndHiddenUnderTheTestVariable)
{
    // Must be set before Open, since the dialog has its attributes by the time the callback sees
    // it. The second run below, with the variable removed, shows that the hiding depends on it.
    SetEnv("HALVANE_LAYOUT_TEST", "1");
    Open([this](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Customize controller layout");
        // 820 x 680 where the screen has room for it with a frame around it.
        const QSize room = dialog.screen()->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
        // boundedTo takes the smaller value for each dimension on its own: room of 1000 x 600
        // would give 820 x 600.
        EXPECT_EQ(dialog.size(), QSize(820, 680).boundedTo(room));
        EXPECT_EQ(dialog.parentWidget(), &window);
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_DontShowOnScreen));
        auto* pages = dialog.findChild<QTabWidget*>();
        ASSERT_NE(pages, nullptr);
        QStringList titles;
        for (int i = 0; i < pages->count(); ++i)
            titles << pages->tabText(i);
        EXPECT_EQ(titles,
                  QStringList({"On foot", "Morph Ball", "Menus", "System", "Visors", "Input sensitivity"}));
        QComboBox* shoot = Named<QComboBox>("vr_custom_shoot");
        EXPECT_TRUE(shoot->isEditable());
        // One row for each id from 0, "Not assigned", up to 36.
        EXPECT_EQ(shoot->count(), 37);
        EXPECT_EQ(shoot->completer()->filterMode(), Qt::MatchContains);
        EXPECT_EQ(Named<QComboBox>("vr_custom_visor_mode")->count(), 3);
    });
    UnsetEnv("HALVANE_LAYOUT_TEST");
    Open([](QDialog& dialog) { EXPECT_FALSE(dialog.testAttribute(Qt::WA_DontShowOnScreen)); });
}

// On a small or scaled screen the whole dialog stays above the taskbar, Apply and Cancel included.
TEST_F(LayoutDialogTest, FitsTheScreenWithItsButtonsInReach)
{
    // The buttons are passed along with the dialog because a dialog that fits could still leave
    // one of them out of reach.
    Open([](QDialog& dialog) {
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        ExpectFitsTheScreen(dialog, {buttons->button(QDialogButtonBox::Apply),
                                     buttons->button(QDialogButtonBox::Cancel),
                                     dialog.findChild<QPushButton*>("loadControllerDefaults"),
                                     dialog.findChild<QComboBox*>("controllerFamily")});
        dialog.hide();
    });
}

// On every page, the sliders, the hold time's - and + and every other control show where the
// keyboard is.
TEST_F(LayoutDialogTest, EveryControlShowsWhereTheKeyboardIs)
{
    LauncherLook look;
    // Needed for the next line to count: with the layout off, the stored long press is ignored and
    // the hold time row opens disabled, out of the keyboard's path.
    store.SetBool("vr_custom_layout_enabled", true);
    store.SetBool("vr_custom_menu_long_press", true); // the hold time row takes the keyboard
    Open([](QDialog& dialog) {
        dialog.show();
        auto* pages = dialog.findChild<QTabWidget*>();
        ASSERT_NE(pages, nullptr);
        for (int page = 0; page < pages->count(); ++page) {
            SCOPED_TRACE(pages->tabText(page).toStdString());
            pages->setCurrentIndex(page);
            // Lets the page switch take effect before the focus marks are examined; only the
            // current page's controls can take the keyboard.
            QApplication::processEvents();
            ExpectEveryTabStopMarked(dialog);
        }
        dialog.hide();
    });
}

// With the layout switched off, the stored family still counts but the stored bindings, thresholds
// and long press do not. Shoot is stored as 7 yet opens as 19, the default for family 2, and Apply
// then overwrites the old values with what was on show.
TEST_F(LayoutDialogTest, DisabledLayoutOpensOnTheFamilyDefaultsAndApplyEnablesIt)
{
    store.SetInt("vr_custom_label_profile", 2);
    store.SetInt("vr_custom_shoot", 7);
    store.SetFloat("vr_custom_grip_threshold", 0.8f);
    store.SetBool("vr_custom_menu_long_press", true);
    store.SetFloat("vr_custom_menu_hold_seconds", 3.0f);
    Open([this](QDialog&) {
        // Ticked although the store says off, so that pressing Apply at once turns the layout on.
        EXPECT_TRUE(Named<QCheckBox>("customLayoutEnabled")->isChecked());
        EXPECT_EQ(Named<QComboBox>("controllerFamily")->currentIndex(), 2);
        EXPECT_EQ(Selected("vr_custom_shoot"), 19);
        EXPECT_EQ(Selected("vr_custom_morph"), 21);
        // Sliders work in whole percent while the store holds a fraction: 55 here is saved as 0.55
        // below.
        EXPECT_EQ(Named<QSlider>("vr_custom_grip_threshold")->value(), 55);
        EXPECT_FALSE(Named<QCheckBox>("vr_custom_menu_long_press")->isChecked());
        auto* hold = Named<QWidget>("vr_custom_menu_hold_seconds");
        EXPECT_FALSE(hold->isEnabled());
        EXPECT_DOUBLE_EQ(dynamic_cast<FloatRow*>(hold)->spinBox->value(), 1.0);
        Apply();
    });
    EXPECT_EQ(Value("vr_custom_layout_enabled"), "1");
    EXPECT_EQ(Value("vr_custom_shoot"), "19");
    EXPECT_EQ(Value("vr_custom_morph"), "21");
    EXPECT_EQ(Value("vr_custom_grip_threshold"), "0.55");
    EXPECT_EQ(Value("vr_custom_menu_long_press"), "0");
    // The default hold time replaces the stored 3 seconds even though its row was disabled during
    // the whole run.
    EXPECT_EQ(Value("vr_custom_menu_hold_seconds"), "1");
    EXPECT_EQ(Value("vr_custom_label_profile"), "2");
    // One Apply gives one notification, however many keys it writes.
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(desktop.prompts.empty());
}

TEST_F(LayoutDialogTest, EnabledLayoutOpensOnTheStoredValues)
{
    EnableLayoutInStore(0);
    store.SetInt("vr_custom_shoot", 7);
    store.SetInt("vr_custom_visor_mode", 2);
    store.SetFloat("vr_custom_trigger_threshold", 0.55f);
    // Lies above the slider's range on purpose: 0.999 rounds to 100 percent and the slider stops
    // at 95.
    store.SetFloat("vr_custom_stick_threshold", 0.999f);
    store.SetBool("vr_custom_menu_long_press", true);
    store.SetFloat("vr_custom_menu_hold_seconds", 2.5f);
    Open([this](QDialog&) {
        EXPECT_EQ(Selected("vr_custom_shoot"), 7);
        // Input 7 is not available on family 0, but a stored choice is still shown and not
        // dropped.
        EXPECT_EQ(Named<QComboBox>("vr_custom_shoot")->currentText(), "Left - Touchpad press");
        EXPECT_EQ(Selected("vr_custom_visor_mode"), 2);
        EXPECT_EQ(Named<QSlider>("vr_custom_trigger_threshold")->value(), 55);
        EXPECT_EQ(Named<QSlider>("vr_custom_stick_threshold")->value(), 95);
        QLabel* percent = nullptr;
        // Keeps the last label found in the slider's row, which is the one with the percentage;
        // the row's name label comes earlier.
        for (QLabel* l : Named<QSlider>("vr_custom_stick_threshold")->parentWidget()->findChildren<QLabel*>())
            percent = l;
        ASSERT_NE(percent, nullptr);
        EXPECT_EQ(percent->text(), "95%");
        EXPECT_TRUE(Named<QWidget>("vr_custom_menu_hold_seconds")->isEnabled());
    });
    EXPECT_EQ(notifications, 0); // cancelled: nothing stored
    // The slider showed 95, but without Apply that clamped value must not reach the store.
    EXPECT_EQ(Value("vr_custom_stick_threshold"), "0.999");
}

// The typed text must equal a list entry, including case. A partial or empty text is refused with
// a prompt and nothing is stored, even though the completer finds entries by any part of their
// text.
TEST_F(LayoutDialogTest, TypedInputTextIsMatchedExactly)
{
    struct TypedCase
    {
        const char* typed;
        bool accepted;
    };
    const TypedCase cases[] = {
        {"Right - Trigger", true},
        {"right - trigger", false},
        {"Right - Trig", false},
        {"", false},
        // Greyed out for Quest controllers, still accepted when typed exactly.
        {"Left - Touchpad press", true},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.typed);
        EnableLayoutInStore(0);
        store.SetInt("vr_custom_missile", 0);
        // Clears the dirty mark left by the seeding, so that IsDirty() below reports only what
        // Apply did.
        store.MarkSaved();
        // Prompts pile up over runs, and the counts below are per case.
        desktop.prompts.clear();
        Open([&](QDialog&) {
            Named<QComboBox>("vr_custom_missile")->setEditText(QString::fromLatin1(c.typed));
            Apply();
        });
        if (c.accepted) {
            EXPECT_TRUE(desktop.prompts.empty());
            // The first letter is enough to tell the two accepted texts apart: "Right - Trigger"
            // is id 19 and "Left - Touchpad press" is id 7. Both differ from the 0 stored at the
            // start.
            EXPECT_EQ(store.GetInt("vr_custom_missile"), c.typed[0] == 'R' ? 19 : 7);
        } else {
            ASSERT_EQ(desktop.prompts.size(), 1u);
            EXPECT_EQ(desktop.prompts[0].title, "Choose an input");
            EXPECT_EQ(desktop.prompts[0].text, "Select an input from the list, or choose Not assigned.");
            EXPECT_FALSE(store.IsDirty());
        }
    }
}

// A layout that would leave the player stuck is refused with a warning, but only while it is
// enabled. The selector is required in visor mode 1 alone: mode 1 with hold 0 warns, whereas mode
// 0 with hold 0 passes.
TEST_F(LayoutDialogTest, LayoutChecksOnlyWhenEnabled)
{
    struct CheckCase
    {
        const char* name;
        std::vector<std::pair<const char*, int>> choices;
        bool enabled;
        bool warns;
    };
    // Each case changes only the keys it names. Look hand 0 is enough for the first two, since it
    // then equals the default movement hand, 0.
    const CheckCase cases[] = {
        {"same movement and look stick", {{"vr_custom_look_hand", 0}}, true, true},
        {"same sticks, layout off", {{"vr_custom_look_hand", 0}}, false, false},
        {"no VR menu", {{"vr_custom_menu", 0}}, true, true},
        {"no confirm", {{"vr_custom_confirm", 0}}, true, true},
        {"no back", {{"vr_custom_back", 0}}, true, true},
        {"hold mode without selector",
         {{"vr_custom_visor_mode", 1}, {"vr_custom_visor_hold", 0}},
         true,
         true},
        {"hold mode with selector", {{"vr_custom_visor_mode", 1}, {"vr_custom_visor_hold", 22}}, true, false},
        {"near-head mode without selector",
         {{"vr_custom_visor_mode", 0}, {"vr_custom_visor_hold", 0}},
         true,
         false},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnableLayoutInStore(0);
        store.MarkSaved();
        desktop.prompts.clear();
        Open([&](QDialog& dialog) {
            for (const auto& [key, value] : c.choices)
                Select(key, value);
            Named<QCheckBox>("customLayoutEnabled")->setChecked(c.enabled);
            Apply();
            // Rejected is also a QDialog's result before anything is decided, so a refused Apply
            // simply leaves it there.
            EXPECT_EQ(dialog.result(), c.warns ? QDialog::Rejected : QDialog::Accepted);
        });
        if (c.warns) {
            ASSERT_EQ(desktop.prompts.size(), 1u);
            EXPECT_EQ(desktop.prompts[0].title, "Check layout");
            EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
            EXPECT_FALSE(store.IsDirty());
        } else {
            EXPECT_TRUE(desktop.prompts.empty());
            // Choices are saved with the layout off as well, so the clash in the second case does
            // reach the store.
            for (const auto& [key, value] : c.choices)
                EXPECT_EQ(store.GetInt(key), value) << key;
            EXPECT_EQ(store.GetBool("vr_custom_layout_enabled"), c.enabled);
        }
    }
}

TEST_F(LayoutDialogTest, FamilyChangeTranslatesUntouchedBindingsAndGreysOutMissingInputs)
{
    EnableLayoutInStore(0);
    // Puts every binding on its family 0 default, which is what makes it count as untouched when
    // the family changes.
    for (const auto& [key, id] : DefaultControllerLayout(0, true))
        store.SetInt(key, id);
    Open([this](QDialog&) {
        Select("vr_custom_missile", 27); // the player's own choice
        // Morph goes from 1 to 21 and height from 21 to 0, the defaults of the new family. Missile
        // was moved off its default of 20 and therefore stays at 27.
        Named<QComboBox>("controllerFamily")->setCurrentIndex(2);
        EXPECT_EQ(Selected("vr_custom_morph"), 21);
        EXPECT_EQ(Selected("vr_custom_missile"), 27);
        EXPECT_EQ(Selected("vr_custom_height"), 0);
        // Enabled state and colour belong to the single items, so they are read from the list's
        // model. Rows can be addressed by id because each row number equals its id, which the loop
        // below confirms.
        auto* model = qobject_cast<QStandardItemModel*>(Named<QComboBox>("vr_custom_jump")->model());
        ASSERT_NE(model, nullptr);
        for (int id : {1, 2, 17, 18}) {
            EXPECT_FALSE(model->item(id)->isEnabled()) << id;
            EXPECT_TRUE(model->item(id)->data(Qt::ForegroundRole).isValid()) << id; // drawn grey
        }
        EXPECT_FALSE(model->item(19)->data(Qt::ForegroundRole).isValid());
        EXPECT_TRUE(model->item(0)->isEnabled());
        EXPECT_TRUE(model->item(19)->isEnabled());
        // Every one of the 26 lists follows the wands' names and inputs.
        for (const LayoutAction& action : CustomBindingActions()) {
            auto* list =
                qobject_cast<QStandardItemModel*>(Named<QComboBox>(std::string(action.key).c_str())->model());
            ASSERT_EQ(list->rowCount(), 37) << action.key;
            for (int id = 0; id < 37; ++id) {
                EXPECT_EQ(list->item(id)->isEnabled(), IsCustomInputAvailable(2, id))
                    << action.key << " " << id;
                EXPECT_EQ(list->item(id)->text().toStdString(), CustomInputText(2, id));
                EXPECT_EQ(list->item(id)->data(Qt::UserRole).toInt(), id);
            }
        }

        // Back to Quest: the translated values return; names follow the family.
        Named<QComboBox>("controllerFamily")->setCurrentIndex(3);
        // Morph stood on family 2's default of 21 and so is translated again, to 1. Id 1 has its
        // own name in family 3.
        EXPECT_EQ(Selected("vr_custom_morph"), 1);
        EXPECT_EQ(Named<QComboBox>("vr_custom_morph")->currentText(), "Left - Square");
        Apply();
    });
    EXPECT_EQ(store.GetInt("vr_custom_label_profile"), 3);
    EXPECT_EQ(store.GetInt("vr_custom_missile"), 27);
}

// Family 9 is outside the known range of 0 to 6. No family is selected, no input is greyed out,
// and Apply writes -1 in place of the 9.
TEST_F(LayoutDialogTest, UnknownFamilyOpensWithoutSelectionAndStoresMinusOne)
{
    EnableLayoutInStore(9);
    Open([this](QDialog&) {
        EXPECT_EQ(Named<QComboBox>("controllerFamily")->currentIndex(), -1);
        auto* model = qobject_cast<QStandardItemModel*>(Named<QComboBox>("vr_custom_shoot")->model());
        for (int id = 0; id < 37; ++id)
            EXPECT_TRUE(model->item(id)->isEnabled()) << id;
        Apply();
    });
    EXPECT_EQ(Value("vr_custom_label_profile"), "-1");
}

TEST_F(LayoutDialogTest, LoadDefaultsResetsBindingsThresholdsAndLongPress)
{
    EnableLayoutInStore(4);
    // The defaults depend on the stored hand, so this decides what the button loads: shoot becomes
    // 3 instead of 19.
    store.SetBool("vr_use_right_hand", false);
    store.SetInt("vr_custom_map", 9);
    store.SetFloat("vr_custom_touchpad_threshold", 0.3f);
    store.SetBool("vr_custom_menu_long_press", true);
    store.SetFloat("vr_custom_menu_hold_seconds", 2.0f);
    Open([this](QDialog&) {
        EXPECT_EQ(Selected("vr_custom_map"), 9);
        Named<QPushButton>("loadControllerDefaults")->click();
        // Map 16 and visor mode 2 belong to family 4; family 0 would give a left-handed player 20
        // and 0.
        EXPECT_EQ(Selected("vr_custom_map"), 16);
        EXPECT_EQ(Selected("vr_custom_shoot"), 3); // mirrored for the left hand
        EXPECT_EQ(Selected("vr_custom_visor_mode"), 2);
        EXPECT_EQ(Named<QSlider>("vr_custom_touchpad_threshold")->value(), 55);
        EXPECT_FALSE(Named<QCheckBox>("vr_custom_menu_long_press")->isChecked());
        EXPECT_FALSE(Named<QWidget>("vr_custom_menu_hold_seconds")->isEnabled());
        Apply();
    });
    EXPECT_EQ(Value("vr_custom_map"), "16");
    EXPECT_EQ(Value("vr_custom_touchpad_threshold"), "0.55");
    EXPECT_EQ(Value("vr_custom_menu_hold_seconds"), "1");
    EXPECT_EQ(Value("vr_custom_label_profile"), "4");
}

TEST_F(LayoutDialogTest, HoldTimeIsStoredEvenWithLongPressOff)
{
    EnableLayoutInStore(0);
    store.SetBool("vr_custom_menu_long_press", true);
    Open([this](QDialog&) {
        auto* hold = dynamic_cast<FloatRow*>(Named<QWidget>("vr_custom_menu_hold_seconds"));
        ASSERT_NE(hold, nullptr);
        EXPECT_EQ(hold->spinBox->decimals(), 3);
        // Set while the row is still enabled; the click after it turns long press off and disables
        // the row, which must not lose the value.
        hold->spinBox->setValue(1.75);
        Named<QCheckBox>("vr_custom_menu_long_press")->click();
        EXPECT_FALSE(hold->isEnabled());
        Named<QSlider>("vr_custom_trigger_threshold")->setValue(70);
        Apply();
    });
    EXPECT_EQ(Value("vr_custom_menu_long_press"), "0");
    EXPECT_EQ(Value("vr_custom_menu_hold_seconds"), "1.75");
    EXPECT_EQ(Value("vr_custom_trigger_threshold"), "0.7");
}

// Starts with long press off, so the row is disabled when the dialog opens, and one click on the
// check box enables it.
TEST_F(LayoutDialogTest, SwitchedOffHoldTimeLooksSwitchedOff)
{
    // The dialog's style sheet colours all text alike; the row greys itself while disabled.
    EnableLayoutInStore(0);
    Open([this](QDialog& dialog) {
        dialog.show();
        auto* hold = Named<QWidget>("vr_custom_menu_hold_seconds");
        // The empty name matches any label, and looking at direct children only keeps labels
        // nested deeper in the row out of the search.
        QLabel* name = hold->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        // Pending show and style events have to be handled before the palette holds the final
        // colours; the same goes for the click further down.
        QApplication::processEvents();
        EXPECT_FALSE(hold->isEnabled());
        EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(kDisabledTextColour));
        Named<QCheckBox>("vr_custom_menu_long_press")->click();
        QApplication::processEvents();
        EXPECT_TRUE(hold->isEnabled());
        EXPECT_NE(name->palette().color(QPalette::WindowText), QColor(kDisabledTextColour));
        dialog.hide();
    });
}

// Id 40 lies past the last input, 36, so the list opens with nothing selected. The first Apply is
// refused and the dialog stays usable; after a valid choice the second one stores it.
TEST_F(LayoutDialogTest, StoredBindingOutsideTheListMustBeCorrected)
{
    EnableLayoutInStore(0);
    store.SetInt("vr_custom_jump", 40);
    store.MarkSaved();
    Open([this](QDialog&) {
        EXPECT_EQ(Named<QComboBox>("vr_custom_jump")->currentIndex(), -1);
        Apply();
        ASSERT_EQ(desktop.prompts.size(), 1u);
        EXPECT_EQ(desktop.prompts[0].title, "Choose an input");
        Select("vr_custom_jump", 24);
        Apply();
    });
    // Still one prompt, so the second Apply went through without complaint.
    EXPECT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(Value("vr_custom_jump"), "24");
}

} // namespace
} // namespace HalvaneLauncher::testing
