// How long the event loop waits at the most during the long commands on 1 GiB of lines (Select All + Delete, its
// undo and redo, leaving the page and showing it again): the window answers nothing while it waits, so each wait
// is held to the half second after which a window seems frozen. Measured by a timer that ticks every 10 ms.
#include "bench/InProcess.h"
#include "bench/TBenchHooks.h"
#include "pages/PageTable.h"
#include "platform/TMemo.h"
#include "platform/TTabSet.h"
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace {

// The longest the loop waited while Action ran and the window was painted after it, in seconds: between two
// ticks of the timer, and from the start to the first tick and from the last one to the end.
double LongestWait(const std::function<void()>& Action)
{
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const qint64 Now = Clock.nsecsElapsed();
        Longest = std::max(Longest, Now - Last);
        Last = Now;
    });
    Ticker.start(10);
    Clock.start();
    Action();
    PaintNow(MainForm->Handle());
    Longest = std::max(Longest, Clock.nsecsElapsed() - Last);
    return double(Longest) / 1e9;
}

void Key(int Key, Qt::KeyboardModifiers Modifiers = {})
{
    QTest::keyClick(Memo().Handle(), Qt::Key(Key), Modifiers);
}

} // namespace

void BenchStalls(TContext& Context)
{
    const QString Path = Context.Data.Text(1024, false);
    if (MainForm->TabSet1->Tabs().Count() < 2)
        MainForm->FileNewClick(nullptr);
    if (CurrentPage() != 0)
        TBenchHooks::PressTab(*MainForm, 0);
    LoadPage(Path);
    const qsizetype Length = Memo().Text().size();

    struct TCommand {
        QString Name;
        std::function<void()> Act;
        std::function<bool()> Done;
    };
    const std::vector<TCommand> Commands = {
        {QStringLiteral("Select All + Delete"), [] { Key(Qt::Key_A, Qt::ControlModifier); Key(Qt::Key_Delete); },
         [] { return Memo().Text().isEmpty(); }},
        {QStringLiteral("undo of the delete"), [] { Key(Qt::Key_Z, Qt::ControlModifier); },
         [Length] { return Memo().Text().size() == Length; }},
        {QStringLiteral("redo of the delete"), [] { Key(Qt::Key_Y, Qt::ControlModifier); },
         [] { return Memo().Text().isEmpty(); }},
        {QStringLiteral("undo again"), [] { Key(Qt::Key_Z, Qt::ControlModifier); },
         [Length] { return Memo().Text().size() == Length; }},
        {QStringLiteral("page left"), [] { TBenchHooks::PressTab(*MainForm, 1); },
         [] { return CurrentPage() == 1 && Memo().Text().isEmpty(); }},
        {QStringLiteral("page shown again"), [] { TBenchHooks::PressTab(*MainForm, 0); },
         [Length] { return CurrentPage() == 0 && Memo().Text().size() == Length; }},
    };
    std::vector<std::vector<double>> Waits(Commands.size());
    const int Rounds = Context.Quick ? 1 : 3;
    for (int Round = 0; Round < Rounds; ++Round)
        for (size_t I = 0; I < Commands.size(); ++I) {
            Waits[I].push_back(LongestWait(Commands[I].Act));
            Check(Commands[I].Done(), "the command did what it does");
        }
    for (size_t I = 0; I < Commands.size(); ++I) {
        TRow Row;
        Row.Name = QStringLiteral("longest wait of the loop, 1 GiB LF: ") + Commands[I].Name;
        Row.Unit = QStringLiteral("ms");
        Row.Ours = *std::max_element(Waits[I].begin(), Waits[I].end()) * 1000;
        Row.Repeats = int(Waits[I].size());
        Row.Target = QStringLiteral("< 500 ms");
        Row.Met = Row.Ours < 500;
        Row.Note = QStringLiteral("the longest of the rounds, through the repaint after it; a 10 ms timer's ticks");
        Context.Report.Add(Row);
    }
    EmptyPage();
}
