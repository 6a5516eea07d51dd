#pragma once
// The one QApplication of a widget test process, made on first use and kept
// for the life of the process (widgets outlive single test cases).
#include <QApplication>

namespace HalvaneLauncher::testing {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "halvane_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace HalvaneLauncher::testing
