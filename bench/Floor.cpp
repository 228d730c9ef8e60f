// The floor program of start-up and memory: the empty window alone. Given a file, it reads it whole and counts
// its lines before showing the window, keeping the bytes: the least a program that shows a file does.
#include "bench/Floors.h"
#include "bench/Probe.h"
#include "bench/TEmptyWindow.h"
#include <QApplication>

namespace {
volatile qsizetype Lines;   // kept, so that the count is made
} // namespace

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    TEmptyWindow Window;
    QByteArray Text;
    if (argc > 1) {
        ProbeMark("loading");
        Text = ReadWhole(QString::fromLocal8Bit(argv[1]));
        if (Text.isEmpty())
            return 1;
        Lines = CountLines(Text);
    }
    Window.show();
    return App.exec();
}
