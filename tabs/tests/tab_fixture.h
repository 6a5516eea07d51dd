// A settings tab built offscreen against a real store, with a scripted desktop
// and a counter of change notifications.
#pragma once

#include "settings/launcher_env.h"
#include "settings/settings_store.h"
#include "tabs/float_row.h"
#include "tabs/scripted_desktop.h"
#include "tabs/tab_context.h"
#include "tests/support/qt_test_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace HalvaneLauncher::testing {

// Launcher paths inside a scratch folder: the app in "app", the user folder in "user".
inline LauncherEnvInputs PathsIn(const QString& root)
{
    LauncherEnvInputs inputs;
    inputs.appDir = root + "/app";
    inputs.userDir = (root + "/user").toStdString();
    inputs.gameDataDir = (root + "/user").toStdString();
    return inputs;
}

class TabFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        context.store = &store;
        context.env = &env;
        context.window = &window;
        context.desktop = &desktop;
        context.onChanged = [this] { ++notifications; };
        tabs = new QTabWidget(&window);
    }

    // Builds with a builder, then shows the store as the window would after loading.
    template <typename Builder> void Build(Builder builder)
    {
        builder(context, tabs);
        context.Reload();
        notifications = 0;
    }

    template <typename T> T* Find(const QString& text)
    {
        for (T* widget : window.findChildren<T*>()) {
            if (widget->text() == text)
                return widget;
        }
        ADD_FAILURE() << "no widget with text " << text.toStdString();
        return nullptr;
    }

    FloatRow* Row(const QString& label)
    {
        // FloatRow has no meta-object of its own, so qobject_cast would take any widget for one.
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            auto* row = dynamic_cast<FloatRow*>(widget);
            if (!row)
                continue;
            for (QLabel* l : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
                if (l->text() == label)
                    return row;
            }
        }
        ADD_FAILURE() << "no row " << label.toStdString();
        return nullptr;
    }

    // The combo box that holds an entry with this stored value.
    QComboBox* ComboWithValue(const QString& value)
    {
        for (QComboBox* box : window.findChildren<QComboBox*>()) {
            if (box->findData(value) >= 0)
                return box;
        }
        ADD_FAILURE() << "no combo with value " << value.toStdString();
        return nullptr;
    }

    static bool HasTag(QWidget* row)
    {
        for (QLabel* l : row->findChildren<QLabel*>()) {
            if (l->objectName() == "HalvaneTag")
                return true;
        }
        return false;
    }

    std::string Value(const char* key) const { return store.GetString(key); }

    // One player edit and the text it must leave in the store.
    struct Edit
    {
        const char* what;
        std::function<void()> act;
        const char* key;
        const char* stored;
    };

    // Each edit writes its key at once, in canonical form, with one change notification.
    template <size_t N> void ExpectEdits(const Edit (&edits)[N])
    {
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.what);
            notifications = 0;
            e.act();
            EXPECT_EQ(Value(e.key), e.stored);
            EXPECT_EQ(notifications, 1);
        }
    }

    // The rows of the tab's page, top to bottom, one line each: "# title" for a section, "---" for a
    // separator, "[ ] text" for a check box, "( ) text" for a radio button, "~ label" for a float row,
    // "label: first entry" for a combo row, "<text>" for a button ("<icon>" without text), "tag" for
    // the not-active tag and the plain text of any other label. Rows laid out side by side are
    // joined with " | ".
    QStringList PageRows(int tab = 0)
    {
        auto* scroll = tabs->widget(tab)->findChild<QScrollArea*>();
        QWidget* inner = scroll ? scroll->widget() : tabs->widget(tab);
        QStringList rows;
        QLayout* layout = inner->layout();
        for (int i = 0; i < layout->count(); ++i) {
            const QString row = Describe(layout->itemAt(i));
            if (!row.isEmpty())
                rows << row;
        }
        return rows;
    }

    static QString Describe(QLayoutItem* item)
    {
        if (QLayout* nested = item->layout()) {
            QStringList parts;
            for (int i = 0; i < nested->count(); ++i) {
                const QString part = Describe(nested->itemAt(i));
                if (!part.isEmpty())
                    parts << part;
            }
            return parts.join(" | ");
        }
        QWidget* w = item->widget();
        if (!w)
            return {}; // spacing and stretch
        if (auto* row = dynamic_cast<FloatRow*>(w))
            return "~ " + row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->text();
        if (auto* box = qobject_cast<QCheckBox*>(w))
            return "[ ] " + box->text();
        if (auto* radio = qobject_cast<QRadioButton*>(w))
            return "( ) " + radio->text();
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return "v " + combo->itemText(0);
        if (auto* button = qobject_cast<QPushButton*>(w))
            return "<" + (button->text().isEmpty() ? QStringLiteral("icon") : button->text()) + ">";
        if (auto* frame = qobject_cast<QFrame*>(w); frame && frame->frameShape() == QFrame::HLine)
            return "---";
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->objectName() == "HalvaneSection")
                return "# " + label->text();
            if (label->objectName() == "HalvaneTag")
                return "tag";
            return label->text();
        }
        return w->metaObject()->className();
    }

    QApplication& app = App(); // before the members that need an application object
    SettingsStore store;
    QTemporaryDir temp;
    LauncherEnv env{PathsIn(temp.path())};
    QWidget window;
    ScriptedDesktop desktop;
    TabContext context;
    QTabWidget* tabs = nullptr;
    int notifications = 0;
};

} // namespace HalvaneLauncher::testing
