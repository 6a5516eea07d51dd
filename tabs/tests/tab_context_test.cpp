/*
 * Runs the TabContext builders against a real SettingsStore and checks what they put in the
 * layout, what reaches the store and how often onChanged fires. Data is followed both ways: an
 * edit on a widget has to land in the store and raise the counter, while a write made straight to
 * the store shows on the widget after Reload and leaves the counter as it was. Tests that look at
 * a default value call Reload before reading the widget. The store, the context and the counter
 * belong to the fixture, so they start fresh for each test.
 */
#include "settings/settings_store.h"
#include "tabs/float_row.h"
#include "tabs/tab_context.h"
#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace HalvaneLauncher {
namespace {

using ::HalvaneLauncher::testing::App;

// A context on its own store with one page, counting change notifications.
class TabContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.store = &store;
        context.window = &tabs;
        // The counter is not reset during a test, so expected numbers add up from the start: 1
        // after the first edit, 2 after the second.
        context.onChanged = [this] { ++changes; };
        page = context.AddPage(&tabs, "Page");
    }

    QApplication& app = App(); // before any widget member
    SettingsStore store;
    TabContext context;
    // Destroyed before context and store, which are declared above it, so the widgets on the page
    // go while both still exist.
    QTabWidget tabs;
    QVBoxLayout* page = nullptr;
    int changes = 0;
};

TEST_F(TabContextTest, AddPageWrapsAScrollingColumn)
{
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.tabText(0), "Page");
    QWidget* pageWidget = tabs.widget(0);
    EXPECT_EQ(pageWidget->layout()->contentsMargins(), QMargins(10, 8, 10, 8));
    auto* scroll = pageWidget->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->widgetResizable());
    // AddPage hands back the layout inside the scroll area, not the page widget's own. That is why
    // two sets of margins are checked: 10 and 8 around the scroll area, 12 and 10 inside it.
    EXPECT_EQ(scroll->widget()->layout(), page);
    EXPECT_EQ(page->contentsMargins(), QMargins(12, 10, 12, 10));
    EXPECT_EQ(page->spacing(), 8);
    EXPECT_EQ(context.SectionLabel("Head")->objectName(), "HalvaneSection");
}

TEST_F(TabContextTest, CheckWritesAtOnceAndReloadsWithoutNotifying)
{
    QCheckBox* box = context.Check(page, "Fullscreen", std::string("fullscreen"), "tip");
    EXPECT_EQ(box->toolTip(), "tip");
    EXPECT_EQ(page->indexOf(box), 0); // no tag, no note: added directly
    EXPECT_FALSE(store.IsDirty());    // building writes nothing

    box->setChecked(true);
    EXPECT_TRUE(store.GetBool("fullscreen"));
    EXPECT_EQ(changes, 1);

    // A direct store write does not move the box; Reload has to carry it over.
    store.SetBool("fullscreen", false);
    context.Reload();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(changes, 1);
    // A box left blocked after Reload would no longer pass the player's clicks on to the store.
    EXPECT_FALSE(box->signalsBlocked());
}

TEST_F(TabContextTest, CheckRowsCarryNoteAndNotActiveTag)
{
    // Not used by the game, no note: box, tag, stretch on one row.
    QCheckBox* tagged = context.Check(page, "Height prompt", "vr_height_prompt_enabled");
    // A row with extras is a nested layout, so layout() is non-null here, while a bare box sits in
    // the page as a widget item.
    auto* row = qobject_cast<QHBoxLayout*>(page->itemAt(0)->layout());
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->count(), 3);
    EXPECT_EQ(row->itemAt(0)->widget(), tagged);
    auto* tag = qobject_cast<QLabel*>(row->itemAt(1)->widget());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->text(), "not active yet");
    EXPECT_EQ(tag->objectName(), "HalvaneTag");
    EXPECT_EQ(tag->toolTip(), "The game saves this setting but does not use it yet.");
    EXPECT_NE(row->itemAt(2)->spacerItem(), nullptr);

    // Used by the game, with a note: box and stretching note, no trailing stretch.
    context.Check(page, "Vsync", "vsync", {}, "Limits the frame rate");
    auto* noted = qobject_cast<QHBoxLayout*>(page->itemAt(1)->layout());
    ASSERT_NE(noted, nullptr);
    ASSERT_EQ(noted->count(), 2);
    auto* note = qobject_cast<QLabel*>(noted->itemAt(1)->widget());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->objectName(), "HalvaneMuted");
    EXPECT_TRUE(note->wordWrap());
    EXPECT_EQ(noted->stretch(1), 1);

    // A key the game uses and a key that does not exist both give null, so a null result does not
    // prove that the key is known.
    EXPECT_EQ(TabContext::NotActiveTag("vsync"), nullptr);
    EXPECT_EQ(TabContext::NotActiveTag("no_such_key"), nullptr);
}

TEST_F(TabContextTest, FloatTakesTheSchemaRangeAndWritesEveryPosition)
{
    FloatRow* culling = context.Float(page, "Culling", "vr_frustum_culling_degrees");
    // The call passes no range or step: 70, 175 and 1 are found through the key.
    EXPECT_DOUBLE_EQ(culling->spinBox->minimum(), 70);
    EXPECT_DOUBLE_EQ(culling->spinBox->maximum(), 175);
    EXPECT_DOUBLE_EQ(culling->step, 1);
    EXPECT_EQ(culling->spinBox->decimals(), 2);
    EXPECT_TRUE(culling->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size() == 1); // no tag

    FloatRow* offset = context.Float(page, "Up", "vr_metroid_hud_offset_up");
    bool tagged = false;
    for (QLabel* label : offset->findChildren<QLabel*>())
        tagged = tagged || label->objectName() == "HalvaneTag";
    EXPECT_TRUE(tagged);

    context.Reload();
    EXPECT_EQ(culling->slider->value(), 115);
    EXPECT_EQ(changes, 0);

    // Two moves in a row: 116 and 117 each count as a change, and the whole number is stored
    // without decimals.
    culling->slider->setValue(116);
    culling->slider->setValue(117);
    EXPECT_EQ(store.GetString("vr_frustum_culling_degrees"), "117");
    EXPECT_EQ(changes, 2);
}

TEST_F(TabContextTest, FloatWithUsesGetterAndSetter)
{
    float held = 0.25f;
    int sets = 0;
    FloatRow* row = context.FloatWith(
        page, "Custom", 0, 1, 0.05, [&] { return held; },
        [&](float v) {
            held = v;
            ++sets;
        },
        "vr_mirror_view");
    context.Reload();
    // 0.25 has an exact float form, so passing through the float getter loses nothing and the
    // comparison as double holds.
    EXPECT_DOUBLE_EQ(row->spinBox->value(), 0.25);
    EXPECT_EQ(sets, 0);
    row->spinBox->setValue(0.5);
    EXPECT_FLOAT_EQ(held, 0.5f);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store.IsDirty()); // the key only chose the tag
}

TEST_F(TabContextTest, RadioPairWritesOnlyTheButtonTurningOn)
{
    // The last argument is the value the first button stands for, so Windowed means false and
    // Fullscreen means true.
    context.RadioPair(page, "Windowed", "Fullscreen", "fullscreen", false);
    auto radios = tabs.widget(0)->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    // Told apart by text, so the test does not depend on the order findChildren returns.
    QRadioButton* first = radios[0]->text() == "Windowed" ? radios[0] : radios[1];
    QRadioButton* second = first == radios[0] ? radios[1] : radios[0];

    context.Reload();
    EXPECT_TRUE(first->isChecked()); // false == first value
    EXPECT_FALSE(second->isChecked());
    EXPECT_EQ(changes, 0);

    second->click();
    EXPECT_TRUE(store.GetBool("fullscreen"));
    EXPECT_EQ(changes, 1); // the first button turning off wrote nothing

    store.SetBool("fullscreen", false);
    context.Reload();
    EXPECT_TRUE(first->isChecked());
    EXPECT_EQ(changes, 1);
}

TEST_F(TabContextTest, ComboSelectsByStoredValueAndStoresChoices)
{
    QComboBox* box = context.Combo(page, "Hand", "vr_rumble_hand",
                                   {{"Both", "both"}, {"Left", "left"}, {"Split", "split"}});
    EXPECT_FALSE(store.IsDirty()); // filling selected entry 0 without writing
    context.Reload();
    EXPECT_EQ(box->currentIndex(), 2); // default "split"
    EXPECT_EQ(changes, 0);

    // setCurrentIndex sends currentIndexChanged but not activated, so this covers the write that
    // follows a change of index.
    box->setCurrentIndex(1);
    EXPECT_EQ(store.GetString("vr_rumble_hand"), "left");
    EXPECT_EQ(changes, 1);

    store.SetString("vr_rumble_hand", "both");
    context.Reload();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(changes, 1);
}

// Qt sends currentIndexChanged only when the index moves, so a pick of the entry already shown is
// visible through activated alone. The test emits that signal by hand to play the pick.
TEST_F(TabContextTest, ComboLetsThePlayerStoreEntryZeroWhenTheStoredValueIsMissing)
{
    // "left" (the default) is not among the entries: the box shows entry 0 and the store stays.
    QComboBox* box =
        context.Combo(page, "Mirror", "vr_mirror_view", {{"Normal", "normal"}, {"Both", "both"}});
    context.Reload();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(store.GetString("vr_mirror_view"), "left");

    // Choosing the entry already shown still stores it.
    emit box->activated(0);
    EXPECT_EQ(store.GetString("vr_mirror_view"), "normal");
    EXPECT_EQ(changes, 1);

    // Once stored, choosing it again is no new edit.
    emit box->activated(0);
    EXPECT_EQ(changes, 1);

    // A change of index stores once, not twice.
    box->setCurrentIndex(1);
    // A player's pick of another entry sends both signals, as these two calls do. The second finds
    // "both" already stored, so the counter goes from 1 to 2 and not to 3.
    emit box->activated(1);
    EXPECT_EQ(store.GetString("vr_mirror_view"), "both");
    EXPECT_EQ(changes, 2);
}

TEST_F(TabContextTest, ReloadLeavesBlockedWidgetsBlocked)
{
    // Someone else holding a widget's signals keeps them held after a reload.
    QCheckBox* box = context.Check(page, "Vsync", "vsync");
    context.RadioPair(page, "Windowed", "Fullscreen", "fullscreen", false);
    QComboBox* combo = context.Combo(page, "Hand", "vr_rumble_hand", {{"Both", "both"}, {"Left", "left"}});
    FloatRow* row = context.Float(page, "Culling", "vr_frustum_culling_degrees");
    std::vector<QObject*> widgets = {box, combo, row->slider, row->spinBox};
    for (QRadioButton* radio : tabs.widget(0)->findChildren<QRadioButton*>())
        widgets.push_back(radio);
    // Blocked before Reload, so a Reload that ended by simply unblocking the widgets would fail
    // here; it has to put back the state it found.
    for (QObject* widget : widgets)
        widget->blockSignals(true);

    store.SetBool("vsync", true);
    store.SetString("vr_rumble_hand", "left");
    store.SetString("vr_frustum_culling_degrees", "120");
    context.Reload();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentIndex(), 1);
    // The spin box is blocked too, so its signal cannot be what moves the slider to 120.
    EXPECT_EQ(row->slider->value(), 120);
    for (QObject* widget : widgets)
        EXPECT_TRUE(widget->signalsBlocked()) << widget->metaObject()->className();
    EXPECT_EQ(changes, 0);
}

TEST_F(TabContextTest, HooksRunInOrderAndNotifyNeedsNoCallback)
{
    // The hooks hold a reference to this local while context outlives the test body, so Reload
    // must not run after the body ends.
    std::vector<int> order;
    context.AddReloadHook([&] { order.push_back(1); });
    context.AddReloadHook([&] { order.push_back(2); });
    context.Reload();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // With no callback set, NotifyChanged has to return quietly; setting one again makes the next
    // call count.
    context.onChanged = nullptr;
    context.NotifyChanged(); // nothing to call, nothing breaks
    context.onChanged = [this] { ++changes; };
    context.NotifyChanged();
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace HalvaneLauncher
