// The benchmarks that need processes of their own: start-up, and resident memory, which is a process's own.
#include "bench/Benchmarks.h"
#include "bench/Probe.h"
#include "bench/Stats.h"
#include "bench/TBenchHooks.h"
#include "bench/TChild.h"
#include "platform/Exception.h"
#include "platform/TApplication.h"
#include "platform/TLongWork.h"
#include "ui/About.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>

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
    bool Refused = false;        // the program would not take the file
};

// The program under measurement, the floor program and the reference program (where it is built).
struct TPrograms {
    QString Ours = Self();               // with --child-open, as the program starts
    QString Floor = QStringLiteral(LISTAR_FLOOR);
    QString Reference;
};

TPrograms Programs(const TContext& Context)
{
    TPrograms Made;
    Made.Reference = Context.ReferenceProgram;
    return Made;
}

// Runs Program with File (none when empty) once into Into.
void OpenOnce(const QString& Program, bool Child, const QString& File, TOpened& Into, const TContext& Context)
{
    QStringList Args;
    if (Child)
        Args = {QStringLiteral("--child-open"), File};
    else if (!File.isEmpty())
        Args = {File};
    const TChildRun Run = RunProbed(Program, Args, Context.Log);
    if (Run.Find("refused")) {
        Into.Refused = true;
        return;
    }
    if (!Run.Error.isEmpty())
        qFatal("%s (see %s)", qPrintable(Run.Error), qPrintable(Context.Log));
    const TMark* Loading = Run.Find("loading");
    const TMark* Painted = Run.Find("painted");
    if (!File.isEmpty()) {
        if (!Loading)
            qFatal("%s did not mark the start of loading", qPrintable(Program));
        Into.Times.push_back(Painted->Time - Loading->Time);
    }
    Into.Peaks.push_back(Painted->Peak);
    Into.Present.push_back(Painted->Resident);
}

struct TOpenings {
    TOpened Ours, Floor, Reference;
};

// Whether the middle half of Samples lies within a tenth of their median.
bool Settled(const std::vector<double>& Samples)
{
    const double Middle = Median(Samples);
    return Middle > 0 && Percentile(Samples, 75) - Percentile(Samples, 25) <= 0.1 * Middle;
}

// The program, the floor program and the reference program, each opening File (none when empty) before its
// window is first shown, in turn: at least Rounds times, and with a file, more (up to MaxRounds) until the
// program's and the floor's times have settled. Once the program has refused the file it is not asked again.
TOpenings OpenInProcesses(const QString& File, int Rounds, const TContext& Context, int MaxRounds = 0)
{
    const TPrograms Run = Programs(Context);
    TOpenings Opened;
    for (int I = 0; I < std::max(Rounds, MaxRounds); ++I) {
        if (I >= Rounds && (Opened.Ours.Refused || (Settled(Opened.Ours.Times) && Settled(Opened.Floor.Times))))
            break;
        if (!Opened.Ours.Refused)
            OpenOnce(Run.Ours, true, File, Opened.Ours, Context);
        OpenOnce(Run.Floor, false, File, Opened.Floor, Context);
        if (!Run.Reference.isEmpty())
            OpenOnce(Run.Reference, false, File, Opened.Reference, Context);
    }
    return Opened;
}

std::optional<double> MedianOf(const std::vector<double>& Samples, double Scale, double Less = 0)
{
    if (Samples.empty())
        return std::nullopt;
    return (Median(Samples) - Less) / Scale;
}

// The rows of one file opened in fresh processes: the time to the first paint against the floor program's
// read and line count, and the memory resident after it and at the peak over each program's empty window,
// against the text's size.
void OpenRows(TContext& Context, const QString& Path, const QString& What, const TOpenings& Empty, double MaxTime,
              double MaxResident, double MaxPeak)
{
    const double Size = double(QFileInfo(Path).size());
    const TOpenings Opened = OpenInProcesses(Path, Context.Quick ? 1 : 3, Context, Context.Quick ? 1 : 9);
    const auto Refuse = [&](TRow& Row) {
        if (!Opened.Ours.Refused)
            return;
        Row.Failed = QStringLiteral("refused");
        Row.Note = QStringLiteral("the program would not open it (see %1); ").arg(Context.Log) + Row.Note;
        if (Row.Met)
            Row.Met = false;
    };
    const auto Targeted = [](TRow& Row, double Max, const QString& Target) {
        if (Max <= 0)
            return;
        Row.Target = Target.arg(Max);
        Row.Met = Row.Ratio() && *Row.Ratio() <= Max;
    };

    TRow Time;
    Time.Name = QStringLiteral("open %1 in a fresh process").arg(What);
    Time.Unit = QStringLiteral("ms");
    Time.Ours = MedianOf(Opened.Ours.Times, 1e-3).value_or(0);
    Time.Floor = MedianOf(Opened.Floor.Times, 1e-3);
    Time.Reference = MedianOf(Opened.Reference.Times, 1e-3);
    Time.Repeats = int(Opened.Ours.Times.size());
    Time.Note = QStringLiteral("read to the window's first paint; floor: the empty window that reads the file "
                               "and counts its lines first");
    if (!Opened.Ours.Times.empty() && !Opened.Floor.Times.empty()) {
        // Beside the medians, the fastest of each: what is left when nothing else on the machine got in the way.
        const double Ours = *std::min_element(Opened.Ours.Times.begin(), Opened.Ours.Times.end());
        const double Floor = *std::min_element(Opened.Floor.Times.begin(), Opened.Floor.Times.end());
        Time.Note += QStringLiteral("; fastest %1 vs %2 ms (%3×)%4")
                         .arg(Ours * 1e3, 0, 'f', 0)
                         .arg(Floor * 1e3, 0, 'f', 0)
                         .arg(Ours / Floor, 0, 'f', 2)
                         .arg(Settled(Opened.Ours.Times) && Settled(Opened.Floor.Times)
                                  ? QString()
                                  : QStringLiteral("; not settled after %1 rounds").arg(Time.Repeats));
    }
    Targeted(Time, MaxTime, QStringLiteral("≤ %1×"));
    Refuse(Time);
    Context.Report.Add(Time);

    // Over the empty window: each program's own resident memory with no file, measured in the same run.
    const auto Over = [&](const std::vector<double>& Samples, const TOpened& Base) {
        return MedianOf(Samples, MB, Median(Base.Present));
    };
    const QString Text = QStringLiteral("floor: the text, %1 MB; the floor program %2 MB")
                             .arg(Size / MB, 0, 'f', 0);
    const auto MemoryRow = [&](const QString& Name, std::vector<double> TOpened::*Samples, double Max) {
        TRow Row;
        Row.Name = Name.arg(What);
        Row.Unit = QStringLiteral("MB");
        Row.Ours = Over(Opened.Ours.*Samples, Empty.Ours).value_or(0);
        Row.Floor = Size / MB;
        Row.Reference = Over(Opened.Reference.*Samples, Empty.Reference);
        Row.Repeats = int((Opened.Ours.*Samples).size());
        Row.Note = Text.arg(Over(Opened.Floor.*Samples, Empty.Floor).value_or(0), 0, 'f', 0);
        Targeted(Row, Max, QStringLiteral("≤ %1× the text"));
        Refuse(Row);
        Context.Report.Add(Row);
    };
    MemoryRow(QStringLiteral("memory after opening %1, over the empty window"), &TOpened::Present, MaxResident);
    MemoryRow(QStringLiteral("memory at the peak of opening %1, over the empty window"), &TOpened::Peaks, MaxPeak);
}

// Each program's empty window: started with no file, what it holds once painted.
TOpenings EmptyWindows(const TContext& Context)
{
    return OpenInProcesses({}, Context.Quick ? 2 : 5, Context);
}

void EmptyRow(TContext& Context, const TOpenings& Empty)
{
    TRow Row;
    Row.Name = QStringLiteral("memory of the empty window");
    Row.Unit = QStringLiteral("MB");
    Row.Ours = Median(Empty.Ours.Present) / MB;
    Row.Floor = Median(Empty.Floor.Present) / MB;
    Row.Reference = MedianOf(Empty.Reference.Present, MB);
    Row.Repeats = int(Empty.Ours.Present.size());
    Row.Note = QStringLiteral("resident once painted, no file: what the memory rows count from");
    Context.Report.Add(Row);
}

// Resident memory for each line of a text of many short lines, over the empty window, against the text's own
// bytes a line: what the program holds for a line beside its bytes (its start in the line index).
void PerLineRow(TContext& Context, const TOpenings& Empty)
{
    constexpr qsizetype Lines = 100'000'000;
    const QByteArray Line("x");
    const QString Path = Context.Data.Lines(Lines, Line);
    const TPrograms Run = Programs(Context);
    TOpened Opened;
    for (int I = 0; I < (Context.Quick ? 1 : 3) && !Opened.Refused; ++I)
        OpenOnce(Run.Ours, true, Path, Opened, Context);
    TRow Row;
    Row.Name = QStringLiteral("resident per line for 100 M short lines");
    Row.Unit = QStringLiteral("B");
    Row.Floor = double(Line.size() + 2);
    Row.Repeats = int(Opened.Present.size());
    constexpr double Allowed = 4.5;
    Row.Target = QStringLiteral("≤ the text + %1 B").arg(Allowed);
    if (Opened.Refused) {
        Row.Failed = QStringLiteral("refused");
        Row.Met = false;
    } else {
        Row.Ours = (Median(Opened.Present) - Median(Empty.Ours.Present)) / double(Lines);
        Row.Met = Row.Ours <= *Row.Floor + Allowed;
    }
    Row.Note = QStringLiteral("resident after opening, over the empty window, a line; floor: the text's bytes a "
                              "line (\"x\" and CR LF); the target: a four-byte line start and room for the "
                              "window's own");
    Context.Report.Add(Row);
}

} // namespace

void BenchStartup(TContext& Context)
{
    std::vector<double> OursPeak, FloorPeak, ReferencePeak;
    const auto Start = [&](const QString& Program, std::vector<double>& Peaks) {
        const TChildRun Run = RunOrDie(Program, {}, Context);
        const TMark* Painted = Run.Find("painted");
        Peaks.push_back(Painted->Peak);
        return Painted->Time - Run.Started;
    };
    std::function<double()> Reference;
    if (!Context.ReferenceProgram.isEmpty())
        Reference = [&] { return Start(Context.ReferenceProgram, ReferencePeak); };
    const TPair Pair = Alternate(Context.Quick ? 5 : 21,
                                 [&] { return Start(QStringLiteral(LISTAR_PROGRAM), OursPeak); },
                                 [&] { return Start(QStringLiteral(LISTAR_FLOOR), FloorPeak); }, Reference);
    // The round that is not counted.
    for (std::vector<double>* Peaks : {&OursPeak, &FloorPeak, &ReferencePeak})
        if (!Peaks->empty())
            Peaks->erase(Peaks->begin());
    TRow Row;
    Row.Name = QStringLiteral("start-up to the window painted");
    Row.Unit = QStringLiteral("ms");
    Row.Ours = Median(Pair.Ours) * 1000;
    Row.Floor = Median(Pair.Floor) * 1000;
    if (!Pair.Reference.empty())
        Row.Reference = Median(Pair.Reference) * 1000;
    Row.P95 = Percentile(Pair.Ours, 95) * 1000;
    Row.Repeats = int(Pair.Ours.size());
    Row.Target = QStringLiteral("≤ 1.15×");
    Row.Met = *Row.Ratio() <= 1.15;
    Row.Note = QStringLiteral("build/bin/listar vs the empty window's bare Qt program, process start to first "
                              "paint");
    Context.Report.Add(Row);

    TRow Memory;
    Memory.Name = QStringLiteral("memory at start-up (peak)");
    Memory.Unit = QStringLiteral("MB");
    Memory.Ours = Median(OursPeak) / MB;
    Memory.Floor = Median(FloorPeak) / MB;
    if (!ReferencePeak.empty())
        Memory.Reference = Median(ReferencePeak) / MB;
    Memory.Repeats = int(OursPeak.size());
    Context.Report.Add(Memory);
}

void BenchMemory(TContext& Context)
{
    const TOpenings Empty = EmptyWindows(Context);
    EmptyRow(Context, Empty);
    for (const int Size : Context.Sizes()) {
        const bool Targeted = Size == 50;
        OpenRows(Context, Context.Data.Text(Size, false), QStringLiteral("%1 MB LF").arg(Size), Empty,
                 Targeted ? 1.3 : 0, Targeted ? 1.15 : 0, Targeted ? 1.3 : 0);
    }
    OpenRows(Context, Context.Data.Line(1), QStringLiteral("1 MB single line"), Empty, 0, 0, 0);
    PerLineRow(Context, Empty);
}

// A page of the file left for an empty one and shown again, and the whole text copied and read by another
// program, each in fresh processes: resident and peak memory over the empty window against the text, the
// copy's time against another program (xclip) serving the same file to the same reader.
void SwitchAndCopyRows(TContext& Context, const QString& Path, const QString& What, const TOpenings& Empty)
{
    const double Size = double(QFileInfo(Path).size());
    const double Base = Median(Empty.Ours.Present);
    const int Repeats = Context.Quick ? 1 : 3;
    std::vector<double> Resident, SwitchPeak, CopyPeak, CopyTime, FloorTime;
    for (int I = 0; I < Repeats; ++I) {
        const TChildRun Switch = RunOrDie(Self(), {QStringLiteral("--child-switch"), Path}, Context);
        const TChildRun Copy = RunOrDie(Self(), {QStringLiteral("--child-copy"), Path}, Context);
        const TMark* Switched = Switch.Find("switched");
        const TMark* Opened = Copy.Find("opened");
        const TMark* Copied = Copy.Find("copied");
        if (!Switched || !Opened || !Copied)
            qFatal("a switch or copy child did not finish (see %s)", qPrintable(Context.Log));
        Resident.push_back(Switched->Resident - Base);
        SwitchPeak.push_back(Switched->Peak - Base);
        CopyPeak.push_back(Copied->Peak - Base);
        CopyTime.push_back(Copied->Time - Opened->Time);
        // The floor: xclip serving the file, read by xclip as the copy's text is.
        QProcess Owner;
        Owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-t"),
                                              QStringLiteral("UTF8_STRING"), QStringLiteral("-i"), Path});
        Owner.waitForStarted();
        // Until xclip has read the file and owns the clipboard.
        for (int Wait = 0; Wait < 600; ++Wait) {
            QProcess Targets;
            Targets.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                    QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                    QStringLiteral("TARGETS")});
            Targets.waitForFinished(10000);
            if (Targets.readAllStandardOutput().contains("UTF8_STRING"))
                break;
            QThread::msleep(100);
        }
        const double Start = Now();
        QProcess Reader;
        Reader.setStandardOutputFile(QProcess::nullDevice());
        Reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-t"),
                                               QStringLiteral("UTF8_STRING")});
        Reader.waitForFinished(300000);
        FloorTime.push_back(Now() - Start);
        Owner.kill();
        Owner.waitForFinished();
    }
    const auto MemoryRow = [&](const QString& Name, const std::vector<double>& Samples, double Max,
                               const QString& Note) {
        TRow Row;
        Row.Name = Name.arg(What);
        Row.Unit = QStringLiteral("MB");
        Row.Ours = Median(Samples) / MB;
        Row.Floor = Size / MB;
        Row.Repeats = int(Samples.size());
        Row.Target = QStringLiteral("≤ %1× the text").arg(Max);
        Row.Met = *Row.Ratio() <= Max;
        Row.Note = Note;
        Context.Report.Add(Row);
    };
    MemoryRow(QStringLiteral("memory after a page of %1 is left and shown again, over the empty window"),
              Resident, 1.15, QStringLiteral("floor: the text"));
    MemoryRow(QStringLiteral("memory at the peak of leaving and showing a page of %1, over the empty window"),
              SwitchPeak, 1.3, QStringLiteral("floor: the text; the peak counted from just after the open"));
    MemoryRow(QStringLiteral("memory at the peak of copying %1 and another program reading it, over the empty "
                             "window"),
              CopyPeak, 1.3, QStringLiteral("floor: the text; the peak counted from just after the open"));
    TRow Time;
    Time.Name = QStringLiteral("copy %1 and another program reading it as UTF-8").arg(What);
    Time.Unit = QStringLiteral("ms");
    Time.Ours = Median(CopyTime) * 1000;
    Time.Floor = Median(FloorTime) * 1000;
    Time.Repeats = int(CopyTime.size());
    Time.Note = QStringLiteral("Ctrl+A, copy, xclip -o to the end; floor: xclip serving the file to xclip -o");
    Context.Report.Add(Time);
}

// The open on a worker thread with its progress (as the program opens) against the same open run where it is
// asked for, with the window unanswering meanwhile: what keeping the window alive costs.
void ProgressOpenRow(TContext& Context, const QString& Path, const QString& What)
{
    TOpened WithProgress, Without;
    const TPrograms Run = Programs(Context);
    for (int I = 0; I < (Context.Quick ? 1 : 3); ++I) {
        OpenOnce(Run.Ours, true, Path, WithProgress, Context);
        const TChildRun Child = RunOrDie(Run.Ours, {QStringLiteral("--child-open-inline"), Path}, Context);
        const TMark* Loading = Child.Find("loading");
        const TMark* Painted = Child.Find("painted");
        if (!Loading || !Painted)
            qFatal("the inline open did not mark its start and paint");
        Without.Times.push_back(Painted->Time - Loading->Time);
    }
    TRow Row;
    Row.Name = QStringLiteral("open %1 with the progress vs without").arg(What);
    Row.Unit = QStringLiteral("ms");
    Row.Ours = MedianOf(WithProgress.Times, 1e-3).value_or(0);
    Row.Floor = MedianOf(Without.Times, 1e-3);
    Row.Repeats = int(WithProgress.Times.size());
    Row.Note = QStringLiteral("fresh processes; floor: the same open on the event loop's thread, no progress");
    Row.Target = QStringLiteral("≤ 1.05×");
    Row.Met = Row.Ratio() && *Row.Ratio() <= 1.05;
    Context.Report.Add(Row);
}

void BenchLarge(TContext& Context)
{
    constexpr int Megabytes = 1024;
    const QString Path = Context.Data.Text(Megabytes, false);
    const TOpenings Empty = EmptyWindows(Context);
    EmptyRow(Context, Empty);
    OpenRows(Context, Path, QStringLiteral("1 GiB LF"), Empty, 1.5, 1.15, 1.3);
    ProgressOpenRow(Context, Path, QStringLiteral("1 GiB LF"));
    SwitchAndCopyRows(Context, Path, QStringLiteral("1 GiB LF"), Empty);
    SaveRows(Context, Path, QStringLiteral("1 GiB"), Megabytes);
}

int ChildSwitchOrCopy(const QString& File, bool Copy)
{
    TApplication App;
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    TBenchHooks::OpenPageFile(*MainForm, File);
    // The peak from here on: the kernel's mark set back to what is resident now.
    if (FILE* Refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", Refs);
        std::fclose(Refs);
    }
    ProbeMark("opened");
    if (!Copy) {
        MainForm->FileNewClick(MainForm);
        TBenchHooks::PressTab(*MainForm, 1);
        TBenchHooks::PressTab(*MainForm, 0);
        ProbeMark("switched");
    } else {
        MainForm->Memo1->SetSelection(0, MainForm->Memo1->Text().size());
        MainForm->EditCopyClick(MainForm);
        QProcess Reader;
        Reader.setStandardOutputFile(QProcess::nullDevice());
        Reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-t"),
                                               QStringLiteral("UTF8_STRING")});
        // The loop runs to serve it.
        while (Reader.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ProbeMark("copied");
    }
    return Application->Run();
}

int ChildOpen(const QString& File, bool Inline)
{
    TLongWork::Inline = Inline;
    // As app/main.cpp starts the program, with the file opened into the first page before the loop runs.
    TApplication App;
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    ProbeMark("loading");
    if (!File.isEmpty()) {
        try {
            TBenchHooks::OpenPageFile(*MainForm, File);
        } catch (const Exception& E) {
            qWarning("cannot open %s: %s", qPrintable(File), qPrintable(E.Message()));
            ProbeMark("refused");
            return 0;
        }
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
        QString What = QString(Large.Name).remove(QStringLiteral(" 50 MB"));
        if (What.endsWith(u','))
            What.chop(1);   // "End, 50 MB"
        Row.Name = QStringLiteral("growth 10 → 50 MB: ") + What;
        Row.Unit = QStringLiteral("×");
        Row.Ours = Large.Ours / Small->Ours;
        if (Large.Floor && Small->Floor && *Small->Floor > 0)
            Row.Floor = *Large.Floor / *Small->Floor;
        Row.Repeats = Large.Repeats;
        // Five times the text costs five times as much at most, with some room: where the floor itself grows
        // more than that in the same run (the caches of the machine), ours is judged against the floor's growth.
        Row.Target = QStringLiteral("≤ 6×, or ≤ the floor's");
        Row.Met = Row.Ours <= 6 || (Row.Floor && Row.Ours <= *Row.Floor);
        if (Row.Floor && *Row.Floor > 6)
            Row.Note = QStringLiteral("the floor grows %1× too").arg(*Row.Floor, 0, 'f', 1);
        Report.Add(Row);
    }
}
