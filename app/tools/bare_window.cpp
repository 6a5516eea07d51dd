// The start-up baseline of scripts/bench.sh: the least a Qt Widgets program of this kind shows,
// a Fusion-styled tab window with one label.
#include <QApplication>
#include <QLabel>
#include <QTabWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QTabWidget window;
    window.setDocumentMode(true);
    window.addTab(new QLabel(QStringLiteral("Baseline")), QStringLiteral("Setup"));
    window.resize(700, 720);
    window.show();
    return app.exec();
}
