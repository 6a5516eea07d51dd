/*
 * Drives the port settings page and compares its widgets with the store, the schema's choices and
 * the recorded desktop. The fixture builds the page before each test, so a test that writes to the
 * store directly has to reload before it looks at the widgets. One setting, the render scale, is
 * shared by a check box and a number row: zero or less means automatic and disables the row. The
 * folder and help buttons write no settings; their effect is read from the URLs and prompts the
 * scripted desktop collected.
 */
#include "tabs/disabled_look.h"
#include "tabs/tab_builders.h"
#include "tabs/tests/tab_fixture.h"
#include "theme/theme.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QSlider>

namespace HalvaneLauncher::testing {
namespace {

class PortConfigTab : public TabFixture
{
protected:
    void SetUp() override
    {
        TabFixture::SetUp();
        Build(BuildPortConfigTab);
    }

    // The check box and the row below are two views of the one key render_scale, which is why
    // several tests use them as a pair.
    QCheckBox* Auto() { return Find<QCheckBox>("Auto render scale (native)"); }
    FloatRow* Efb() { return Row("EFB scale"); }
};

TEST_F(PortConfigTab, EachWidgetWritesItsKeyInCanonicalForm)
{
    // Slider positions are again counted in steps: world scale 40 is stored as 2, a step of 0.05,
    // and EFB scale 7 as 1.75, a step of 0.25. A combo box is changed by index and stores the
    // value behind the entry, so index 2 of the anisotropy list writes 4, not 2. MSAA is left to a
    // test of its own.
    const Edit edits[] = {
        {"quick resume", [this] { Find<QCheckBox>("Quick resume")->click(); }, "quick_resume_prompt_enabled",
         "0"},
        {"vr", [this] { Find<QCheckBox>("Enable VR")->click(); }, "vr_enabled", "0"},
        {"scheme", [this] { ComboWithValue("gamepad")->setCurrentIndex(1); }, "vr_controller_mode",
         "gamepad"},
        {"mirror", [this] { ComboWithValue("both")->setCurrentIndex(3); }, "vr_mirror_view", "right"},
        {"headset scale", [this] { Row("Headset render scale")->spinBox->setValue(1.25); }, "vr_render_scale",
         "1.25"},
        {"world scale", [this] { Row("World scale")->slider->setValue(40); }, "vr_world_scale", "2"},
        {"per eye", [this] { Find<QCheckBox>("Draw the world per eye")->click(); }, "vr_immersive_replay",
         "0"},
        {"room scale", [this] { Find<QCheckBox>("Room Scale")->click(); }, "vr_room_scale", "0"},
        {"foveation", [this] { ComboWithValue("medium")->setCurrentIndex(2); }, "vr_foveation", "medium"},
        {"bars", [this] { Find<QCheckBox>("Remove cinematic bars")->click(); }, "vr_remove_cinematic_bars",
         "0"},
        {"sky", [this] { Find<QCheckBox>("Sky at infinity")->click(); }, "vr_sky_at_infinity", "0"},
        {"warp", [this] { Find<QCheckBox>("Space warp")->click(); }, "vr_space_warp", "0"},
        {"scan zoom", [this] { Find<QCheckBox>("Scan window zoom")->click(); }, "vr_scan_zoom", "0"},
        {"screen distance", [this] { Row("Virtual screen distance")->spinBox->setValue(2.5); },
         "vr_screen_distance_meters", "2.5"},
        {"screen width", [this] { Row("Virtual screen width")->spinBox->setValue(3); },
         "vr_screen_width_meters", "3"},
        {"lean back", [this] { Row("Lean back")->spinBox->setValue(-20); }, "vr_lean_back_degrees", "-20"},
        // Rounds to a negative zero in the spin box; stored as a plain zero.
        {"lean back to zero", [this] { Row("Lean back")->spinBox->setValue(-0.001); }, "vr_lean_back_degrees",
         "0"},
        {"backend", [this] { ComboWithValue("vulkan")->setCurrentIndex(2); }, "graphics_backend", "vulkan"},
        {"fullscreen", [this] { Find<QCheckBox>("Fullscreen")->click(); }, "fullscreen", "1"},
        {"vsync", [this] { Find<QCheckBox>("VSync")->click(); }, "vsync", "1"},
        {"anisotropy", [this] { ComboWithValue("16")->setCurrentIndex(2); }, "anisotropy", "4"},
        {"efb", [this] { Efb()->slider->setValue(7); }, "render_scale", "1.75"},
    };
    ExpectEdits(edits);
}

TEST_F(PortConfigTab, RowsComeInOrder)
{
    // The order is part of the check, and so is what shares a line: the mirror view has a tag
    // after its combo box, and the two texture pack buttons sit side by side.
    const QStringList expected = {
        "# Port Config",
        "The native port's own settings. In game, F1 opens the full port overlay.",
        "<Open Full Port Options (F1)...>",
        "[ ] Quick resume",
        "# VR Headset",
        "[ ] Enable VR",
        "Control scheme | v Halvane",
        "Mirror view | v Normal | tag",
        "~ Headset render scale",
        "~ World scale",
        "[ ] Draw the world per eye",
        "[ ] Room Scale",
        "Foveated rendering (Quest) | v Off",
        "[ ] Remove cinematic bars",
        "[ ] Sky at infinity",
        "[ ] Space warp",
        "[ ] Scan window zoom",
        "~ Virtual screen distance",
        "~ Virtual screen width",
        "~ Lean back",
        "---",
        "# Display",
        "Graphics API | v Auto (Direct3D 12)",
        "[ ] Fullscreen",
        "[ ] VSync",
        "MSAA | v Off",
        "Anisotropic filtering | v 1x",
        "[ ] Auto render scale (native)",
        "~ EFB scale",
        "---",
        "# Folders",
        "<Open User Folder>",
        "<Open Settings File>",
        "<Open Last Run Log>",
        "<Open Texture Pack Folder> | <Texture Pack Help>",
        "<Open Crash Dumps>",
    };
    EXPECT_EQ(PageRows(), expected);
    EXPECT_EQ(tabs->tabText(0), "Port Config");
}

TEST_F(PortConfigTab, Tooltips)
{
    // The base class pointer lets buttons, check boxes, combo boxes and whole number rows stand in
    // one table. An empty tip means that the widget must have none.
    struct TipCase
    {
        QWidget* widget;
        const char* tip;
    };
    const TipCase cases[] = {
        {Find<QPushButton>("Open Full Port Options (F1)..."),
         "Open the full F1 settings panel, with or without a running game."},
        {Find<QCheckBox>("Quick resume"),
         "Save your place when quitting and ask at the next launch. On by default; waits for your choice and "
         "never loads automatically. Save states are experimental."},
        {Find<QCheckBox>("Enable VR"),
         "Off starts the game on the desktop only. Takes effect at the next start."},
        {ComboWithValue("gamepad"), ""},
        {ComboWithValue("both"), ""},
        {Row("Headset render scale"), "Of the eye size the VR runtime recommends."},
        {Row("World scale"), "Game units per metre; a larger value makes the world look smaller."},
        {Find<QCheckBox>("Draw the world per eye"), "Off shows the flat game image on the virtual screen."},
        {Find<QCheckBox>("Room Scale"),
         "Physical walking moves Samus with collision checks in first person. On by default; morph ball and "
         "cinematics retain their camera movement."},
        {ComboWithValue("medium"), "Shades the edges of each eye in 2x2 (Low) or 4x4 (Medium, High) pixel "
                                   "blocks. From Off to a level takes a restart."},
        {Find<QCheckBox>("Remove cinematic bars"),
         "Keeps the morph ball and visor transitions full size in the headset."},
        {Find<QCheckBox>("Sky at infinity"),
         "Draws the sky with the head's rotation only, so planets and stars look far away."},
        {Find<QCheckBox>("Space warp"),
         "The distortion around charged shots (also Flickerbats, Chozo Ghosts and Metroid Prime)."},
        {Find<QCheckBox>("Scan window zoom"),
         "Off, the scan visor's window shows the view behind it unmagnified, keeping its frame."},
        {Row("Virtual screen distance"),
         "Metres; menus, cutscenes and the morph ball's HUD hang on this screen."},
        {Row("Virtual screen width"), "Metres."},
        {Row("Lean back"), "Degrees, for playing seated or lying back."},
        {ComboWithValue("vulkan"),
         "The renderer the game starts on; takes effect at the next start. VR runs on Direct3D 12 (Auto "
         "picks it) or Vulkan; Direct3D 11 and OpenGL start the game on the desktop only. The first start "
         "after a change compiles its shaders again."},
        {Find<QCheckBox>("Fullscreen"), ""},
        {Find<QCheckBox>("VSync"), "Holds frames to the display's refresh rate. Off while the headset runs: "
                                   "the window only mirrors it."},
        {Auto(), ""},
        {Efb(), "Scales the internal EFB; higher values use more GPU memory."},
        {Find<QPushButton>("Open Crash Dumps"),
         "The game writes crash_*.dmp next to itself when it crashes."},
        {Find<QPushButton>("Open User Folder"), ""},
    };
    for (const TipCase& c : cases) {
        // The lookups ran while the table was filled, so a renamed widget shows up here, before
        // its pointer is used.
        ASSERT_NE(c.widget, nullptr);
        EXPECT_EQ(c.widget->toolTip(), c.tip);
    }
    QLabel* info = Find<QLabel>("The native port's own settings. In game, F1 opens the full port overlay.");
    EXPECT_EQ(info->objectName(), "HalvaneMuted");
    EXPECT_TRUE(info->wordWrap());
}

TEST_F(PortConfigTab, SwitchedOffScaleRowLooksSwitchedOff)
{
    // The application style sheet colours all text alike; the row greys itself while disabled.
    window.setStyleSheet(AppStyleSheet);
    // Style sheets are applied to widgets when they are polished, which happens at the latest when
    // they are first shown; colours read before that could be the plain ones.
    window.show();
    // An empty name matches any label, and the search stops at direct children, so the row's own
    // name label is found and nothing nested deeper.
    QLabel* name = Efb()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Zero is the automatic scale, which disables the row.
    store.SetString("render_scale", "0");
    context.Reload();
    // Lets queued events run, so that colour changes made in response to them are in place before
    // the palettes are read.
    QApplication::processEvents();
    EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(kDisabledTextColour));
    EXPECT_EQ(Efb()->spinBox->palette().color(QPalette::Text), QColor(kDisabledTextColour));
    // Leaves the automatic scale and so enables the row again; the grey has to go with it.
    Auto()->click();
    QApplication::processEvents();
    EXPECT_NE(name->palette().color(QPalette::WindowText), QColor(kDisabledTextColour));
}

TEST_F(PortConfigTab, CombosListTheSchemaChoicesAndMirrorViewIsTagged)
{
    struct ComboCase
    {
        // Any value from the list identifies the combo box; it does not have to be the current
        // one. It does have to be unlike the values of the other lists on the page.
        const char* anyValue;
        QStringList values;
    };
    const ComboCase cases[] = {
        {"gamepad", {"halvane", "gamepad", "none"}},
        {"both", {"normal", "both", "left", "right", "none"}},
        {"medium", {"off", "low", "medium", "high"}},
        {"vulkan", {"auto", "d3d12", "vulkan", "d3d11", "opengl"}},
        {"16", {"1", "2", "4", "8", "16"}},
    };
    for (const ComboCase& c : cases) {
        QComboBox* box = ComboWithValue(c.anyValue);
        QStringList values;
        // The item data is the text that goes into the store, while the item text is only the
        // label. The order matters as well, since other tests pick entries by index.
        for (int i = 0; i < box->count(); ++i)
            values << box->itemData(i).toString();
        EXPECT_EQ(values, c.values);
    }
    EXPECT_EQ(ComboWithValue("halvane")->itemText(0), "Halvane");
    // The mirror row's tag sits beside its combo box.
    QComboBox* mirror = ComboWithValue("both");
    bool tagged = false;
    // The layouts are searched from the parent widget because a combo box does not know which
    // layout holds it. indexOf is negative for a layout that does not contain it directly.
    for (QHBoxLayout* row : mirror->parentWidget()->findChildren<QHBoxLayout*>()) {
        if (row->indexOf(mirror) < 0)
            continue;
        // An item can be a spacer or a nested layout, for which widget() is null, so that is
        // tested before the object name is read.
        for (int i = 0; i < row->count(); ++i)
            tagged = tagged ||
                     (row->itemAt(i)->widget() && row->itemAt(i)->widget()->objectName() == "HalvaneTag");
    }
    EXPECT_TRUE(tagged);
    EXPECT_TRUE(ComboWithValue("vulkan")->toolTip().startsWith("The renderer the game starts on"));
    // The longest row label wraps in its fixed width rather than being cut off.
    EXPECT_TRUE(Find<QLabel>("Foveated rendering (Quest)")->wordWrap());
    EXPECT_EQ(Row("World scale")->toolTip(),
              "Game units per metre; a larger value makes the world look smaller.");
}

TEST_F(PortConfigTab, ReloadShowsTheStoreWithoutWritingOrNotifying)
{
    store.SetBool("vr_enabled", false);
    store.SetString("graphics_backend", "opengl");
    store.SetFloat("vr_lean_back_degrees", -30.0f);
    store.SetString("anisotropy", "8");
    // Taken once the direct writes are done, so it holds exactly what the reload has to leave
    // untouched.
    const auto before = store.CurrentValues();
    context.Reload();
    EXPECT_FALSE(Find<QCheckBox>("Enable VR")->isChecked());
    // The label differs from the stored word "opengl", so this also shows that the entry is
    // matched by its value.
    EXPECT_EQ(ComboWithValue("vulkan")->currentText(), "OpenGL (no VR)");
    EXPECT_DOUBLE_EQ(Row("Lean back")->spinBox->value(), -30.0);
    EXPECT_EQ(ComboWithValue("16")->currentText(), "8x");
    EXPECT_EQ(store.CurrentValues(), before);
    EXPECT_EQ(notifications, 0);
}

TEST_F(PortConfigTab, MsaaValueNotInTheListShowsTheFirstEntryUntilPicked)
{
    // The store accepts 2 although the list offers only off and 4.
    store.SetString("msaa", "2");
    context.Reload();
    QComboBox* msaa = nullptr;
    for (QComboBox* box : window.findChildren<QComboBox*>()) {
        // The value 4 alone would not do, since the anisotropy list has it too; the length of two
        // entries tells them apart.
        if (box->count() == 2 && box->itemData(1).toString() == "4")
            msaa = box;
    }
    ASSERT_NE(msaa, nullptr);
    // The box falls back to its first entry, but that is display only: the stored 2 must survive
    // until the user picks something.
    EXPECT_EQ(msaa->currentText(), "Off");
    EXPECT_EQ(Value("msaa"), "2");
    // A change of index is what writes, and from then on the box and the store agree.
    msaa->setCurrentIndex(1);
    EXPECT_EQ(Value("msaa"), "4");
}

TEST_F(PortConfigTab, RenderScalePairFollowsTheStoredValue)
{
    struct ScaleCase
    {
        const char* stored;
        bool automatic;
        const char* shown;
        int position;
    };
    // The slider position is the shown scale divided by 0.25, so 1.50 stands at 6 and 2.00 at 8.
    // Both 0 and -1 count as automatic; the row then shows 1.00 at position 4, a placeholder that
    // is not written to the store.
    const ScaleCase cases[] = {
        {"0", true, "1.00", 4},
        {"-1", true, "1.00", 4},
        {"1.5", false, "1.50", 6},
        {"2", false, "2.00", 8},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.stored);
        store.SetString("render_scale", c.stored);
        context.Reload();
        EXPECT_EQ(Auto()->isChecked(), c.automatic);
        // The row can be used exactly when the check box is off.
        EXPECT_EQ(Efb()->isEnabled(), !c.automatic);
        EXPECT_EQ(Efb()->spinBox->text(), c.shown);
        EXPECT_EQ(Efb()->slider->value(), c.position);
    }
    // None of the reloads in the loop may count as an edit.
    EXPECT_EQ(notifications, 0);
}

TEST_F(PortConfigTab, AutoRenderScaleToggleStoresZeroOrOne)
{
    // Starts from the automatic scale, so the first click switches it off.
    store.SetString("render_scale", "0");
    context.Reload();
    Auto()->click();
    // Switching off stores 1, the same scale the disabled row was showing, so the number in the
    // row does not jump.
    EXPECT_EQ(Value("render_scale"), "1");
    EXPECT_TRUE(Efb()->isEnabled());
    EXPECT_EQ(Efb()->spinBox->text(), "1.00");
    EXPECT_EQ(notifications, 1);

    Efb()->spinBox->setValue(1.25);
    EXPECT_EQ(Value("render_scale"), "1.25");
    // Switching back on overwrites the 1.25 with 0. The row returns to 1.00, and the earlier scale
    // is not kept.
    Auto()->click();
    EXPECT_EQ(Value("render_scale"), "0");
    EXPECT_FALSE(Efb()->isEnabled());
    EXPECT_EQ(Efb()->spinBox->text(), "1.00");
    // One for each of the two clicks and one for the new scale; the updates of the row that follow
    // a click add none.
    EXPECT_EQ(notifications, 3);
}

TEST_F(PortConfigTab, PortOptionsButtonCallsTheWindowOnlyWhenSet)
{
    QPushButton* button = Find<QPushButton>("Open Full Port Options (F1)...");
    // The callback is still empty, and calling an empty std::function would throw, so the button
    // has to test it first.
    button->click(); // no callback yet: nothing happens
    int calls = 0;
    // Set after the page was built: the button has to look the callback up in the context at each
    // click and not keep a copy from the build.
    context.openPortOptions = [&calls] { ++calls; };
    button->click();
    EXPECT_EQ(calls, 1);
}

TEST_F(PortConfigTab, FolderButtonsOpenTheirPlaces)
{
    struct OpenCase
    {
        const char* button;
        QString expected;
    };
    // The settings and log buttons fall back to a folder as long as their files are missing, which
    // is why three of the cases expect the user folder.
    const OpenCase cases[] = {
        {"Open User Folder", env.userDir},
        // No settings file and no logs yet: their folder is created and opened.
        {"Open Settings File", env.userDir},
        {"Open Last Run Log", env.userDir},
        {"Open Texture Pack Folder", env.userTextures},
        {"Open Crash Dumps", env.appDir},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.button);
        // The recorded URLs pile up, so they are cleared to let the size check count this click
        // alone.
        desktop.openedUrls.clear();
        Find<QPushButton>(c.button)->click();
        ASSERT_EQ(desktop.openedUrls.size(), 1u);
        // cleanPath removes redundant separators and dots, so that two spellings of one folder
        // compare equal.
        EXPECT_EQ(QDir::cleanPath(desktop.openedUrls[0].toLocalFile()), c.expected);
        EXPECT_TRUE(QDir(c.expected).exists());
    }

    // Opening a file for writing creates the file but not its folder. The loop above has already
    // made sure that the user folder exists.
    QFile file(env.portSettingsIni);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    desktop.openedUrls.clear();
    Find<QPushButton>("Open Settings File")->click();
    ASSERT_EQ(desktop.openedUrls.size(), 1u);
    // With the file in place, the same button now opens the file itself and no longer its folder.
    EXPECT_EQ(desktop.openedUrls[0].toLocalFile(), env.portSettingsIni);
}

TEST_F(PortConfigTab, TexturePackHelpNamesTheTextureFolder)
{
    Find<QPushButton>("Texture Pack Help")->click();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Installing HD Texture Packs");
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Information);
    // The folder appears in the notation of the platform, with backslashes on Windows, so the
    // expected text has to be converted in the same way. The surrounding words pin its place just
    // before the third step.
    EXPECT_TRUE(desktop.prompts[0].text.contains(
        "Your texture folder:\n" + QDir::toNativeSeparators(env.userTextures) + "\n\n3. Restart"));
}

} // namespace
} // namespace HalvaneLauncher::testing
