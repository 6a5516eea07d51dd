// A dialog's work folder in a process of its own, as another launcher (of this or another
// installation) keeps one, for the sweep's tests.
//
//   halvane_work_folder_dialog hold <temp folder>
//     makes a work folder with a download in it, prints its path and "ready", and keeps
//     it until a line comes on its input ("close": the dialog closes and removes its
//     files) or the input ends (it ends as a killed dialog would, leaving the folder).
//   halvane_work_folder_dialog open <temp folder> <count>
//     opens <count> dialogs one after another, each writing its release list and
//     reading it back before it closes, and prints "lost <n>": how many found their
//     folder or their file gone under them.
#include "updater/work_folder_sweep.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    using HalvaneLauncher::DialogWorkFolder;
    if (arguments.size() == 2 && arguments[0] == QLatin1String("hold")) {
        DialogWorkFolder work;
        QString error;
        if (!work.Make(arguments[1], error)) {
            std::printf("failed %s\n", qUtf8Printable(error));
            return 3;
        }
        if (!Write(work.Path() + QStringLiteral("/update.zip"), "a verified download") ||
            !Write(work.Path() + QStringLiteral("/releases.json"), "[]"))
            return 4;
        std::printf("%s\nready\n", qUtf8Printable(work.Path()));
        std::fflush(stdout);
        std::string line;
        if (std::getline(std::cin, line) && line == "close")
            work.RemoveOwnFiles();
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == QLatin1String("open")) {
        const int count = arguments[2].toInt();
        std::printf("ready\n");
        std::fflush(stdout);
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            DialogWorkFolder work;
            QString error;
            if (!work.Make(arguments[1], error)) {
                ++lost;
                continue;
            }
            const QString list = work.Path() + QStringLiteral("/releases.json");
            const QByteArray text = "[" + QByteArray::number(i) + "]";
            if (!Write(list, text) || Read(list) != text)
                ++lost;
            work.RemoveOwnFiles();
        }
        std::printf("lost %d\n", lost);
        return 0;
    }
    return 2;
}
