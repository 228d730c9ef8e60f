// ./benchmark: the program's speed and memory against floors measured in the same run, with the bare QScintilla
// window beside them where it is built. Prints one table and writes it as CSV and JSON.
//   listar_bench [--quick] [--only load,save,switch,keystroke,lines,paste,codec,startup,memory,large,stalls]
//                [--sizes 1,10,50] [--lines 1,10,100] [--out FOLDER]
// Every group but "large" and "stalls" (1 GiB of lines) runs by default.
#include "bench/Benchmarks.h"
#include "bench/Stats.h"
#include "bench/TChild.h"
#include "platform/TApplication.h"
#include "ui/About.h"
#include "ui/Main.h"
#ifdef LISTAR_REFERENCE
#include "bench/TFloorWindow.h"
#include <Qsci/qsciglobal.h>
#endif
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QTextStream>
#include <cstdio>
#include <thread>

namespace {

// The first three fields of /proc/loadavg, the load averages over one, five and fifteen minutes,
// or an empty string where the file cannot be opened. It is recorded at the start and at the end,
// so that a reader can judge whether other work on the machine disturbed the run.
QString LoadAverage()
{
    QFile File(QStringLiteral("/proc/loadavg"));
    if (!File.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(File.readAll()).section(u' ', 0, 2);
}

// Printed on stderr; every caller then returns 2.
void Usage()
{
    std::fprintf(stderr, "usage: listar_bench [--quick] [--only load,save,switch,keystroke,lines,paste,codec,"
                         "startup,memory,large,stalls] [--sizes 1,10,50] [--lines 1,10,100] [--out FOLDER]\n");
}

// Whole numbers above zero from a list such as "1,10,50".
std::vector<int> SizesFrom(const char* List)
{
    // An entry that does not parse, or is zero or below, is dropped, because toInt gives 0 where
    // it fails: "1,x,-5,10" gives {1, 10}. A list with no good entry gives an empty vector, and
    // main then keeps the context's defaults.
    std::vector<int> Sizes;
    for (const QString& Size : QString::fromLocal8Bit(List).split(u','))
        if (Size.toInt() > 0)
            Sizes.push_back(Size.toInt());
    return Sizes;
}

} // namespace

// The arguments are read before anything else exists. A child mode returns from here without a
// report or a main window.
int main(int argc, char** argv)
{
    bool Quick = false;
    QStringList Only;
    std::vector<int> Sizes = {1, 10, 50};
    std::vector<int> LineSizes = {1, 10, 100};
    QString Out = QStringLiteral(LISTAR_BENCH_OUT);
    for (int I = 1; I < argc; ++I) {
        const QByteArray Arg = argv[I];
        // The --child-* modes make this same binary the child process that other benchmarks start.
        // Each returns as soon as it is seen, so none of the options after it is read.
        if (Arg == "--child-open" && I + 1 < argc)
            return ChildOpen(QString::fromLocal8Bit(argv[I + 1]));
        if ((Arg == "--child-switch" || Arg == "--child-copy") && I + 1 < argc)
            return ChildSwitchOrCopy(QString::fromLocal8Bit(argv[I + 1]), Arg == "--child-copy");
        if (Arg == "--child-open-inline" && I + 1 < argc)
            return ChildOpen(QString::fromLocal8Bit(argv[I + 1]), true);
        // An option that takes a value consumes the next argument with ++I. Given last, with no
        // value after it, the option falls through to the usage branch, as any unknown argument
        // does.
        if (Arg == "--quick")
            Quick = true;
        else if (Arg == "--only" && I + 1 < argc)
            Only = QString::fromLocal8Bit(argv[++I]).split(u',');
        else if (Arg == "--sizes" && I + 1 < argc)
            Sizes = SizesFrom(argv[++I]);
        else if (Arg == "--lines" && I + 1 < argc)
            LineSizes = SizesFrom(argv[++I]);
        else if (Arg == "--out" && I + 1 < argc)
            Out = QString::fromLocal8Bit(argv[++I]);
        else {
            Usage();
            return 2;
        }
    }
    // The group names that --only accepts. The order in which groups run is set by Benchmarks
    // below, not by this list or by the order given on the command line.
    const QStringList All = {"load", "save", "switch", "keystroke", "lines", "paste", "codec", "startup", "memory",
                             "large", "stalls"};
    // An unknown name ends the run with the usage text before any window or data set is made.
    // "--only ''" gives one empty name and ends the same way.
    for (const QString& Name : Only)
        if (!All.contains(Name)) {
            Usage();
            return 2;
        }
    // With no --only, every group runs except "large" and "stalls", which need 1 GiB of lines.
    if (Only.isEmpty()) {
        Only = All;
        Only.removeAll(QStringLiteral("large"));
        Only.removeAll(QStringLiteral("stalls"));
    }

    // Called before the application and its windows exist, so that the allocator settings hold for
    // every buffer allocated after this point.
    UseFreshMemory();
    TApplication App;
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    // Creates the output folder and its parents. A failure here only shows later, when the results
    // cannot be written.
    QDir().mkpath(Out);
    SetProbeLibrary(QStringLiteral(LISTAR_PAINT_PROBE));

    TReport Report;
    Report.SetInfo(QStringLiteral("started"), QDateTime::currentDateTime().toString(Qt::ISODate));
    Report.SetInfo(QStringLiteral("load average at start"), LoadAverage());
    Report.SetInfo(QStringLiteral("processors"), QString::number(std::thread::hardware_concurrency()));
#ifdef LISTAR_REFERENCE
    const QString Reference = QStringLiteral("bare QScintilla %1 window").arg(QSCINTILLA_VERSION_STR);
#else
    const QString Reference = QStringLiteral("not built (no QScintilla found)");
#endif
    Report.SetInfo(QStringLiteral("Qt"), QStringLiteral("%1 on %2").arg(qVersion(), QGuiApplication::platformName()));
    Report.SetInfo(QStringLiteral("reference column"), Reference);
    Report.SetInfo(QStringLiteral("painted"),
                   QStringLiteral("load and switch: the window's repaint() and the posted events; keys: the "
                                  "editor's own update, handled until the editor's widget (or one inside it) is "
                                  "painted; start-up, open and memory: the first paint of the window, then the "
                                  "flush, in a fresh process"));
    Report.SetInfo(QStringLiteral("memory"),
                   QStringLiteral("every large buffer newly mapped, as on a program's first load (the codec rows "
                                  "excepted: they reuse freed memory, to measure the code)"));
    Report.SetInfo(QStringLiteral("MB"), QStringLiteral("2^20 bytes; GB/s: 10^9 bytes a second"));

    // The data set lives under the output folder. The log is removed first, so that it holds only
    // the errors of programs started in this run; later writers append to it.
    TDataSet Data(Out + QStringLiteral("/data"));
    const QString Log = Out + QStringLiteral("/programs.log");
    QFile::remove(Log);
    TContext Context{Report, Data, Quick, Log};
    // Empty lists, which SizesFrom gives for all-bad input, leave the context's default sizes in
    // place.
    if (!Sizes.empty())
        Context.SizeList = Sizes;
    if (!LineSizes.empty())
        Context.LineSizes = LineSizes;

    // Both forms are created as the program itself creates them. The main window must be exposed
    // before anything is timed, otherwise its paints would not reach the screen, so the run stops
    // here if it never appears.
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    MainForm->Show();
    if (!QTest::qWaitForWindowExposed(MainForm->Handle()))
        qFatal("the program's window was never shown");
#ifdef LISTAR_REFERENCE
    // The reference window is placed 20 pixels to the right of the main window's frame, so that
    // both are on screen and painted for real.
    TFloorWindow Floor;
    Floor.move(MainForm->Handle()->frameGeometry().topRight() + QPoint(20, 0));
    Floor.show();
    if (!QTest::qWaitForWindowExposed(&Floor))
        qFatal("the reference window was never shown");
    Context.Reference = &Floor;
    Context.ReferenceProgram = QStringLiteral(LISTAR_REFERENCE);
#endif

    // The codec runs after the other benchmarks of this process: it lets the allocator keep what is freed,
    // which would leave memory in use for the loads after it.
    const std::vector<std::pair<QString, void (*)(TContext&)>> Benchmarks = {
        {"load", BenchLoad},       {"save", BenchSave},       {"switch", BenchSwitch},
        {"keystroke", BenchKeystroke}, {"lines", BenchLines}, {"paste", BenchPaste},
        {"codec", BenchCodec},     {"startup", BenchStartup}, {"memory", BenchMemory},
        {"large", BenchLarge},     {"stalls", BenchStalls},
    };
    // Progress goes to stderr, so that stdout carries only the table and the final line naming the
    // written files.
    QTextStream Progress(stderr);
    // The groups run in the order of Benchmarks, whatever order --only named them in.
    for (const auto& [Name, Run] : Benchmarks) {
        if (!Only.contains(Name))
            continue;
        // The row count is remembered before each group runs, so that only the rows this group
        // added are echoed.
        const size_t First = Report.Rows().size();
        Progress << Name << "…" << Qt::endl;
        Run(Context);
        for (size_t I = First; I < Report.Rows().size(); ++I) {
            const TRow& Row = Report.Rows()[I];
            // A failed row shows its failure text in place of a value.
            Progress << "  " << Row.Name << ": "
                     << (Row.Failed.isEmpty() ? FormatValue(Row.Ours, Row.Unit) : Row.Failed);
            if (Row.Floor)
                Progress << " vs " << FormatValue(*Row.Floor, Row.Unit);
            if (Row.Reference)
                Progress << ", QScintilla " << FormatValue(*Row.Reference, Row.Unit);
            Progress << Qt::endl;
        }
    }
    // Run after every group, because it works from rows that are already in the report.
    AddGrowth(Report);
    Report.SetInfo(QStringLiteral("load average at end"), LoadAverage());

    QTextStream(stdout) << Report.Table() << Qt::flush;
    const QString Csv = Out + QStringLiteral("/results.csv");
    const QString Json = Out + QStringLiteral("/results.json");
    // The JSON file is only tried if the CSV file was written. Either failure ends the run with
    // status 1.
    if (!Report.WriteCsv(Csv) || !Report.WriteJson(Json)) {
        std::fprintf(stderr, "cannot write the results into %s\n", qPrintable(Out));
        return 1;
    }
    QTextStream(stdout) << "\nwritten: " << Csv << ", " << Json << Qt::endl;
    return 0;
}
