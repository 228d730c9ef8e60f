// The bare Qt program the start-up and memory benchmarks compare against: one window with a menu bar, a QScintilla
// editor and a tab bar. Given a file, it reads it and puts its bytes into the editor before showing the window.
#include "bench/Probe.h"
#include "bench/TFloorWindow.h"
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    TFloorWindow Window;
    if (argc > 1) {
        ProbeMark("loading");
        Window.Fill(ReadWhole(QString::fromLocal8Bit(argv[1])));
    }
    Window.show();
    return App.exec();
}
