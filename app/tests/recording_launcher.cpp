// The launcher, started as the update step starts it, with the first box it shows written
// to the file HALVANE_TEST_PROMPTS names instead of shown; it quits after that box, and
// after 20 seconds without one. The file holds, one per line: the working folder, whether
// HALVANE_UPDATE_FAILED was still set when the box showed ("set" or "unset"), the box's
// title, then its text (for a dialog, the text of its text area).

#include "app/launcher_start.h"
#include "tabs/scripted_desktop.h"
#include "updater/failed_update.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>

namespace {

class RecordingDesktop : public HalvaneLauncher::ScriptedDesktop
{
public:
    HalvaneLauncher::PromptAnswer Ask(QWidget* parent, const HalvaneLauncher::Prompt& prompt) override
    {
        const HalvaneLauncher::PromptAnswer answer = ScriptedDesktop::Ask(parent, prompt);
        Record(prompt.title, prompt.text);
        return answer;
    }

    int RunDialog(QDialog& dialog) override
    {
        const int result = ScriptedDesktop::RunDialog(dialog);
        const auto* area = dialog.findChild<QPlainTextEdit*>();
        Record(dialog.windowTitle(), area ? area->toPlainText() : QString());
        return result;
    }

private:
    void Record(const QString& title, const QString& text)
    {
        if (recorded)
            return;
        recorded = true;
        QSaveFile file(qEnvironmentVariable("HALVANE_TEST_PROMPTS"));
        if (file.open(QIODevice::WriteOnly)) {
            const bool set = qEnvironmentVariableIsSet(HalvaneLauncher::kFailedUpdateVariable);
            const QStringList lines = {QDir::currentPath(),
                                       set ? QStringLiteral("set") : QStringLiteral("unset"), title, text};
            file.write(lines.join(u'\n').toUtf8());
            file.commit();
        }
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    bool recorded = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RecordingDesktop desktop;
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return HalvaneLauncher::RunLauncher(app, &desktop);
}
