// The benchmarks that need processes of their own: start-up, and resident memory, which is a process's own.
#include "bench/Benchmarks.h"
#include "bench/Probe.h"
#include "bench/Stats.h"
#include "bench/TBenchHooks.h"
#include "bench/TChild.h"
#include "platform/Exception.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/About.h"
#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr double MB = double(TDataSet::MB);

TChildRun RunOrDie(const QString& Program, const QStringList& Args, const TContext& Context)
{
    TChildRun Run = RunProbed(Program, Args, Context.Log);
    if (!Run.Error.isEmpty())
        qFatal("%s (see %s)", qPrintable(Run.Error), qPrintable(Context.Log));
    return Run;
}

QString Self()
{
    return QCoreApplication::applicationFilePath();
}

struct TOpened {
    std::vector<double> Times;   // from the start of reading the file to the window painted with its text
    std::vector<double> Peaks;   // peak resident bytes then
    std::vector<double> Present; // resident bytes then
};

// Runs the program and the floor program, each opening File before its window is first shown, Repeats times.
std::pair<TOpened, TOpened> OpenInProcesses(const QString& File, int Repeats, const TContext& Context)
{
    TOpened Ours, Floor;
    const auto Record = [](TOpened& Into, const TChildRun& Run) {
        const TMark* Loading = Run.Find("loading");
        const TMark* Painted = Run.Find("painted");
        if (!Loading)
            qFatal("the program did not mark the start of loading");
        Into.Times.push_back(Painted->Time - Loading->Time);
        Into.Peaks.push_back(Painted->Peak);
        Into.Present.push_back(Painted->Resident);
    };
    for (int I = 0; I < Repeats; ++I) {
        Record(Ours, RunOrDie(Self(), {QStringLiteral("--child-open"), File}, Context));
        Record(Floor, RunOrDie(QStringLiteral(LISTAR_FLOOR), {File}, Context));
    }
    return {Ours, Floor};
}

} // namespace

void BenchStartup(TContext& Context)
{
    std::vector<double> OursPeak, FloorPeak;
    const auto Start = [&](const QString& Program, std::vector<double>& Peaks) {
        const TChildRun Run = RunOrDie(Program, {}, Context);
        const TMark* Painted = Run.Find("painted");
        Peaks.push_back(Painted->Peak);
        return Painted->Time - Run.Started;
    };
    const TPair Pair = Alternate(Context.Quick ? 5 : 21,
                                 [&] { return Start(QStringLiteral(LISTAR_PROGRAM), OursPeak); },
                                 [&] { return Start(QStringLiteral(LISTAR_FLOOR), FloorPeak); });
    TRow Row;
    Row.Name = QStringLiteral("start-up to the window painted");
    Row.Unit = QStringLiteral("ms");
    Row.Ours = Median(Pair.Ours) * 1000;
    Row.Floor = Median(Pair.Floor) * 1000;
    Row.P95 = Percentile(Pair.Ours, 95) * 1000;
    Row.Repeats = int(Pair.Ours.size());
    Row.Target = QStringLiteral("≤ 1.15×");
    Row.Met = *Row.Ratio() <= 1.15;
    Row.Note = QStringLiteral("build/bin/listar vs the bare Qt program, process start to first paint");
    Context.Report.Add(Row);

    TRow Memory;
    Memory.Name = QStringLiteral("memory at start-up (peak)");
    Memory.Unit = QStringLiteral("MB");
    Memory.Ours = Median(OursPeak) / MB;
    Memory.Floor = Median(FloorPeak) / MB;
    Memory.Repeats = int(OursPeak.size());
    Context.Report.Add(Memory);
}

void BenchMemory(TContext& Context)
{
    struct TCase {
        QString Name;
        QString Path;
        int Size;
    };
    std::vector<TCase> Cases;
    for (const int Size : Context.Sizes())
        Cases.push_back({QStringLiteral("memory after load %1 MB LF (peak)").arg(Size), Context.Data.Text(Size, false),
                         Size});
    Cases.push_back({QStringLiteral("memory after load 1 MB single line (peak)"), Context.Data.Line(), 1});

    for (const TCase& Case : Cases) {
        const double Size = double(QFileInfo(Case.Path).size());
        const auto [Ours, Floor] = OpenInProcesses(Case.Path, Context.Quick ? 1 : 3, Context);
        TRow Row;
        Row.Name = Case.Name;
        Row.Unit = QStringLiteral("MB");
        Row.Ours = Median(Ours.Peaks) / MB;
        Row.Floor = Median(Floor.Peaks) / MB;
        Row.Repeats = int(Ours.Peaks.size());
        Row.Note = QStringLiteral("%1× the text (floor %2×); resident after %3 MB (floor %4 MB)")
                       .arg(Median(Ours.Peaks) / Size, 0, 'f', 2)
                       .arg(Median(Floor.Peaks) / Size, 0, 'f', 2)
                       .arg(Median(Ours.Present) / MB, 0, 'f', 0)
                       .arg(Median(Floor.Present) / MB, 0, 'f', 0);
        if (Case.Size == 50 && Case.Path.endsWith(QStringLiteral("lf.txt"))) {
            Row.Target = QStringLiteral("≤ 3× the text");
            Row.Met = Median(Ours.Peaks) / Size <= 3;
        }
        Context.Report.Add(Row);
    }
}

void BenchCapacity(TContext& Context)
{
    constexpr qsizetype Largest = qsizetype(256) << 20;   // the largest text the editor once took
    const QString Path = Context.Data.TextUpTo(Largest);
    const double Size = double(QFileInfo(Path).size());
    const auto [Ours, Floor] = OpenInProcesses(Path, Context.Quick ? 1 : 3, Context);
    const QString Name = QStringLiteral("capacity %1 MB CR LF").arg(Largest / TDataSet::MB);

    TRow Time;
    Time.Name = Name + QStringLiteral(": load to first paint");
    Time.Unit = QStringLiteral("ms");
    Time.Ours = Median(Ours.Times) * 1000;
    Time.Floor = Median(Floor.Times) * 1000;
    Time.Repeats = int(Ours.Times.size());
    Time.Note = QStringLiteral("in a fresh process, the window shown after the file is opened");
    Context.Report.Add(Time);

    TRow Memory;
    Memory.Name = Name + QStringLiteral(": memory (peak)");
    Memory.Unit = QStringLiteral("MB");
    Memory.Ours = Median(Ours.Peaks) / MB;
    Memory.Floor = Median(Floor.Peaks) / MB;
    Memory.Repeats = int(Ours.Peaks.size());
    Memory.Note = QStringLiteral("%1× the text (floor %2×)")
                      .arg(Median(Ours.Peaks) / Size, 0, 'f', 2)
                      .arg(Median(Floor.Peaks) / Size, 0, 'f', 2);
    Context.Report.Add(Memory);
}

int ChildOpen(const QString& File)
{
    // As app/main.cpp starts the program, with the file opened into the first page before the loop runs.
    TApplication App;
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    ProbeMark("loading");
    try {
        TBenchHooks::OpenPageFile(*MainForm, File);
    } catch (const Exception& E) {
        qWarning("cannot open %s: %s", qPrintable(File), qPrintable(E.Message()));
        return 1;
    }
    return Application->Run();
}

void AddGrowth(TReport& Report)
{
    const std::vector<TRow> Rows = Report.Rows();
    for (const TRow& Large : Rows) {
        if (!Large.Name.contains(QStringLiteral(" 50 MB")) || Large.Name.contains(QStringLiteral("vs")))
            continue;
        QString SmallName = Large.Name;
        SmallName.replace(QStringLiteral(" 50 MB"), QStringLiteral(" 10 MB"));
        const TRow* Small = Report.Find(SmallName);
        if (!Small || Small->Ours <= 0)
            continue;
        TRow Row;
        Row.Name = QStringLiteral("growth 10 → 50 MB: ") + QString(Large.Name).remove(QStringLiteral(" 50 MB"));
        Row.Unit = QStringLiteral("×");
        Row.Ours = Large.Ours / Small->Ours;
        if (Large.Floor && Small->Floor && *Small->Floor > 0)
            Row.Floor = *Large.Floor / *Small->Floor;
        Row.Repeats = Large.Repeats;
        Row.Target = QStringLiteral("≤ 6×");
        Row.Met = Row.Ours <= 6;
        if (Row.Floor && *Row.Floor > 6)
            Row.Note = QStringLiteral("the floor grows %1× too").arg(*Row.Floor, 0, 'f', 1);
        Report.Add(Row);
    }
}
