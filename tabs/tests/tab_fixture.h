// A settings tab built offscreen against a real store, with a scripted desktop
// and a counter of change notifications.
#pragma once

#include "settings/launcher_env.h"
#include "settings/settings_store.h"
#include "tabs/float_row.h"
#include "tabs/scripted_desktop.h"
#include "tabs/tab_context.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace HalvaneLauncher::testing {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "tabs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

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
