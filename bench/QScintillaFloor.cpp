// The bare QScintilla program, the reference column of start-up and memory: the empty window with a QScintilla
// editor. Given a file, it reads it and puts its bytes into the editor before showing the window.
#include "bench/Floors.h"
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
