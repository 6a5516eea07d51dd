#pragma once

// The builder every tab receives: the settings store, the paths, the window, the window's
// callbacks, the reload hooks, the setting binders and the page builders.
//
// A binder makes one widget row for one settings key, writes the key into the store the moment
// the widget changes (then NotifyChanged), and registers a reload hook that shows the store's
// value in the widget with the widget's signals blocked. Binders never read the store while
// building; widgets show values after the first Reload.

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace HalvaneLauncher {

class Desktop;
class FloatRow;
class LauncherEnv;
class SettingsStore;

class TabContext
{
public:
    SettingsStore* store = nullptr;
    const LauncherEnv* env = nullptr;
    QWidget* window = nullptr;
    std::function<void()> onChanged;
    std::function<void()> openPortOptions;
    // Given the widget the player asked from, so a refusal opens over it.
    std::function<bool(QWidget*)> prepareForUpdate;
    std::function<void(std::string_view)> saveSettingNow;
    std::vector<std::function<void()>> reloadHooks;
    // Boxes, file dialogs and opened URLs of the tabs go here; the window sets it, tests script it.
    // Null means the active desktop (see Prompts()).
    Desktop* desktop = nullptr;

    // The desktop to ask: the one set above, else ActiveDesktop().
    Desktop& Prompts() const;

    // Page builders.
    QVBoxLayout* AddPage(QTabWidget* tabs, const QString& title);
    QLabel* SectionLabel(const QString& title);
    void AddSeparator(QVBoxLayout* page);
    static QLabel* NotActiveTag(std::string_view key);

    // Binders.
    QCheckBox* Check(QVBoxLayout* page, const QString& label, std::string_view key,
                     const QString& tooltip = {}, const QString& note = {});
    FloatRow* Float(QVBoxLayout* page, const QString& label, std::string_view key);
    FloatRow* FloatWith(QVBoxLayout* page, const QString& label, double minimum, double maximum, double step,
                        std::function<float()> getter, std::function<void(float)> setter,
                        std::string_view key);
    void RadioPair(QVBoxLayout* page, const QString& firstLabel, const QString& secondLabel,
                   std::string_view key, bool firstValue);
    QComboBox* Combo(QVBoxLayout* page, const QString& label, std::string_view key,
                     const std::vector<std::pair<QString, QString>>& entries);

    // Hooks and notification.
    void AddReloadHook(std::function<void()> hook);
    void Reload();
    void NotifyChanged();
};

} // namespace HalvaneLauncher
