// The benchmarks that run in this process: on the program's main window (MainForm, as the program creates it)
// and on the floor window beside it, both painted for real on the X server.
#include "bench/Benchmarks.h"
#include "bench/Stats.h"
#include "bench/TBenchHooks.h"
#include "bench/TFloorWindow.h"
#include "bench/TextGen.h"
#include "pages/PageTable.h"
#include "pages/TStringList.h"
#include "pages/TextCodec.h"
#include "platform/TClipboard.h"
#include "platform/TMemo.h"
#include "platform/TTabSet.h"
#include "platform/edit/TTextBuffer.h"
#include <Qsci/qsciscintilla.h>
#include <QAbstractScrollArea>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTabBar>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QString Sized(const QString& What, int Megabytes, const QString& Rest = {})
{
    return QStringLiteral("%1 %2 MB%3").arg(What).arg(Megabytes).arg(Rest.isEmpty() ? QString() : u' ' + Rest);
}

void Check(bool Holds, const char* What)
{
    if (!Holds)
        qFatal("benchmark check failed: %s", What);
}

// Handles what the event loop has waiting: posted updates are painted and put on the screen.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The whole window painted now and put on the screen, then whatever that posted.
void PaintNow(QWidget* Window)
{
    Window->repaint();
    Settle();
}

TMemo& Memo()
{
    return *MainForm->Memo1;
}

int CurrentPage()
{
    return MainForm->TabSet1->TabIndex();
}

// The current page emptied, editor and stored lines, as a fresh page is.
void EmptyPage()
{
    Memo().Clear();
    Pages[CurrentPage()].Lines->Clear();
    Pages[CurrentPage()].Modified = false;
    Settle();
}

TRow TimeRow(const QString& Name, const TPair& Pair, double MaxRatio = 0, const QString& Note = {})
{
    TRow Row;
    Row.Name = Name;
    Row.Unit = QStringLiteral("ms");
    Row.Ours = Median(Pair.Ours) * 1000;
    if (!Pair.Floor.empty())
        Row.Floor = Median(Pair.Floor) * 1000;
    Row.Repeats = int(Pair.Ours.size());
    if (MaxRatio > 0 && Row.Ratio()) {
        Row.Target = QStringLiteral("≤ %1×").arg(MaxRatio);
        Row.Met = *Row.Ratio() <= MaxRatio;
    }
    Row.Note = Note;
    return Row;
}

volatile char Sink;

// The floor of every codec row: a fresh buffer of the same size, the bytes copied into it with memcpy.
double TimeCopy(QByteArrayView From)
{
    const double Start = Now();
    QByteArray To(From.size(), Qt::Uninitialized);
    std::memcpy(To.data(), From.data(), size_t(From.size()));
    const double Time = Now() - Start;
    Sink = To.isEmpty() ? 0 : To.back();
    return Time;
}

double GigabytesPerSecond(qsizetype Bytes, double Seconds)
{
    return double(Bytes) / Seconds / 1e9;
}

} // namespace

void UseFreshMemory()
{
    // Every large buffer comes from newly mapped memory, as on a program's first load of a file, whatever was
    // freed before; so the sizes compare, and the first touch of each page (costly in a virtual machine) is paid
    // by the program and the floor alike.
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

void BenchCodec(TContext& Context)
{
    // What a page's first touch costs here: copying into fresh memory against copying into memory in use.
    {
        const QByteArray Text = ReadWhole(Context.Data.Text(50, false));
        QByteArray Warm(Text.size(), Qt::Uninitialized);
        std::memset(Warm.data(), 0, size_t(Warm.size()));
        const TPair Pair = Alternate(Context.Repeats(50), [&] {
            const double Start = Now();
            void* Fresh = mmap(nullptr, size_t(Text.size()), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
            Check(Fresh != MAP_FAILED, "mmap");
            std::memcpy(Fresh, Text.constData(), size_t(Text.size()));
            const double Time = Now() - Start;
            munmap(Fresh, size_t(Text.size()));
            return Time;
        }, [&] {
            const double Start = Now();
            std::memcpy(Warm.data(), Text.constData(), size_t(Text.size()));
            return Now() - Start;
        });
        Context.Report.Add(TimeRow(QStringLiteral("memcpy 50 MB into fresh memory"), Pair, 0,
                                   QStringLiteral("floor: into memory in use; the machine's cost of first touch")));
    }

    // The edit control's buffer loading a file, in fresh memory, against reading it and counting its lines.
    for (const int Size : Context.Sizes())
        for (const bool CrLf : {false, true}) {
            const QByteArray Path = QFile::encodeName(Context.Data.Text(Size, CrLf));
            const TPair Pair = Alternate(Context.Repeats(Size), [&] {
                TTextBuffer Buffer;
                const double Start = Now();
                const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
                Buffer.Load(Fd);
                ::close(Fd);
                const double Time = Now() - Start;
                Check(Buffer.Lines().Count() > 1, "the buffer holds the lines");
                return Time;
            }, [&] {
                const double Start = Now();
                const QByteArray Bytes = ReadWhole(QFile::decodeName(Path));
                qsizetype Lines = 0;
                for (const char* P = Bytes.constData(); (P = static_cast<const char*>(std::memchr(
                         P, '\n', size_t(Bytes.constData() + Bytes.size() - P)))); ++P)
                    ++Lines;
                const double Time = Now() - Start;
                Check(Lines > 1, "the text has lines");
                return Time;
            });
            Context.Report.Add(TimeRow(Sized("edit buffer load", Size, CrLf ? "CR LF" : "LF"), Pair, 0,
                                       QStringLiteral("floor: read() and a count of the lines")));
        }

    // The codec rows measure the code: the allocator keeps what is freed, so no page is touched for the first
    // time.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (const int Size : Context.Sizes()) {
        const QByteArray Lf = ReadWhole(Context.Data.Text(Size, false));
        const QByteArray CrLf = ReadWhole(Context.Data.Text(Size, true));
        const int Repeats = std::max(11, Context.Repeats(Size));
        const auto Throughput = [](qsizetype Bytes, const TPair& Pair) {
            return QStringLiteral("%1 GB/s, memcpy %2 GB/s")
                .arg(GigabytesPerSecond(Bytes, Median(Pair.Ours)), 0, 'f', 2)
                .arg(GigabytesPerSecond(Bytes, Median(Pair.Floor)), 0, 'f', 2);
        };
        const auto AtLeastGigabyte = [&](TRow Row, qsizetype Bytes, const TPair& Pair) {
            Row.Target = QStringLiteral("≥ 1 GB/s");
            Row.Met = GigabytesPerSecond(Bytes, Median(Pair.Ours)) >= 1;
            return Row;
        };

        // As the program loads a file: the bytes read, handed over to be widened in place.
        TPair Pair = Alternate(Repeats, [&] {
            QByteArray Read(Lf.constData(), Lf.size());
            const double Start = Now();
            const QByteArray Result = NormalizeLineBreaks(std::move(Read));
            const double Time = Now() - Start;
            Check(Result.size() > Lf.size(), "normalising LF text adds CRs");
            return Time;
        }, [&] { return TimeCopy(Lf); });
        Context.Report.Add(AtLeastGigabyte(
            TimeRow(Sized("normalise", Size, "LF → CR LF"), Pair, 0, Throughput(Lf.size(), Pair)), Lf.size(), Pair));

        Pair = Alternate(Repeats, [&] {
            QByteArray Read(CrLf.constData(), CrLf.size());
            const double Start = Now();
            const QByteArray Result = NormalizeLineBreaks(std::move(Read));
            const double Time = Now() - Start;
            Check(Result.size() == CrLf.size(), "CR LF text is unchanged");
            return Time;
        }, [&] { return TimeCopy(CrLf); });
        Context.Report.Add(AtLeastGigabyte(
            TimeRow(Sized("normalise", Size, "CR LF, unchanged"), Pair, 0, Throughput(CrLf.size(), Pair)),
            CrLf.size(), Pair));

        Pair = Alternate(Repeats, [&] {
            TStringList Lines;
            const double Start = Now();
            Lines.SetText(CrLf);
            const double Time = Now() - Start;
            Check(Lines.Text().size() == CrLf.size(), "the lines hold the text");
            return Time;
        }, [&] { return TimeCopy(CrLf); });
        Context.Report.Add(
            TimeRow(Sized("text → lines", Size, "(SetText)"), Pair, 0, Throughput(CrLf.size(), Pair)));

        std::vector<QByteArrayView> Split;
        for (qsizetype Start = 0; Start < CrLf.size();) {
            const qsizetype End = CrLf.indexOf("\r\n", Start);
            Split.push_back(QByteArrayView(CrLf).sliced(Start, End - Start));
            Start = End + 2;
        }
        Pair = Alternate(Repeats, [&] {
            TStringList Lines;
            const double Start = Now();
            for (const QByteArrayView Line : Split)
                Lines.Add(Line);
            const double Time = Now() - Start;
            Check(Lines.Text() == CrLf, "the lines make the text");
            return Time;
        }, [&] { return TimeCopy(CrLf); });
        Context.Report.Add(TimeRow(Sized("lines → text", Size, "(Add each line)"), Pair, 0,
                                   Throughput(CrLf.size(), Pair)));
    }
    UseFreshMemory();
}

void BenchLoad(TContext& Context)
{
    struct TCase {
        QString Name;
        QString Path;
        int Size;
    };
    std::vector<TCase> Cases;
    for (const bool CrLf : {false, true})
        for (const int Size : Context.Sizes())
            Cases.push_back({Sized("load", Size, CrLf ? "CR LF" : "LF"), Context.Data.Text(Size, CrLf), Size});
    Cases.push_back({QStringLiteral("load 1 MB single line"), Context.Data.Line(), 1});

    for (const TCase& Case : Cases) {
        const qsizetype Loaded = NormalizeLineBreaks(ReadWhole(Case.Path)).size();
        const qsizetype FileSize = QFileInfo(Case.Path).size();
        const TPair Pair = Alternate(Context.Repeats(Case.Size), [&] {
            EmptyPage();
            const double Start = Now();
            TBenchHooks::OpenPageFile(*MainForm, Case.Path);
            PaintNow(MainForm->Handle());
            const double Time = Now() - Start;
            Check(Memo().Text().size() == Loaded, "the editor holds the loaded text");
            return Time;
        }, [&] {
            Context.Floor->Fill({});
            Settle();
            const double Start = Now();
            Context.Floor->Fill(ReadWhole(Case.Path));
            PaintNow(Context.Floor);
            const double Time = Now() - Start;
            Check(Context.Floor->Editor()->length() == FileSize, "the floor editor holds the file");
            return Time;
        });
        Context.Report.Add(TimeRow(Case.Name, Pair, Case.Size >= 10 ? 1.2 : 0));
    }
    EmptyPage();
    Context.Floor->Fill({});
}

void BenchSave(TContext& Context)
{
    const QString Ours = Context.Data.Scratch(QStringLiteral("save-ours.txt"));
    const QString Floor = Context.Data.Scratch(QStringLiteral("save-floor.txt"));
    const QString Safe = Context.Data.Scratch(QStringLiteral("save-safe.txt"));
    const QByteArray FloorName = QFile::encodeName(Floor);
    const QByteArray SafeName = QFile::encodeName(Safe);
    const QByteArray SafeTemporary = SafeName + ".new";

    const auto WriteAll = [](int Fd, QByteArrayView Bytes) {
        qsizetype Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Wrote = ::write(Fd, Bytes.data() + Done, size_t(Bytes.size() - Done));
            Check(Wrote > 0, "write");
            Done += Wrote;
        }
    };

    for (const int Size : Context.Sizes()) {
        QFile::remove(Ours);
        Check(QFile::copy(Context.Data.Text(Size, false), Ours), "copy the text to save");
        EmptyPage();
        TBenchHooks::OpenPageFile(*MainForm, Ours);
        Settle();
        const QByteArrayView Bytes = Memo().Text();   // stays valid: nothing edits the text while this runs
        const int Index = CurrentPage();

        // Each save starts with nothing waiting to be written back, so that none pays for the one before.
        std::vector<double> SafeTimes;
        const TPair Pair = Alternate(Context.Repeats(Size), [&] {
            Pages[Index].Modified = true;
            ::sync();
            const double Start = Now();
            TBenchHooks::SavePage(*MainForm, Index);
            const double Time = Now() - Start;
            Check(!Pages[Index].Modified && QFileInfo(Ours).size() == Bytes.size(), "the page is saved");
            return Time;
        }, [&] {
            // One write and a close, then the same the way an atomic save must: a new file, its data on the
            // disk, renamed over the old one.
            ::sync();
            double Start = Now();
            int Fd = ::open(FloorName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            Check(Fd >= 0, "open the floor's file");
            WriteAll(Fd, Bytes);
            ::close(Fd);
            const double Time = Now() - Start;

            ::sync();
            Start = Now();
            Fd = ::open(SafeTemporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            Check(Fd >= 0, "open the safe floor's file");
            WriteAll(Fd, Bytes);
            Check(::fdatasync(Fd) == 0, "fdatasync");
            ::close(Fd);
            Check(::rename(SafeTemporary.constData(), SafeName.constData()) == 0, "rename");
            SafeTimes.push_back(Now() - Start);
            return Time;
        });
        Context.Report.Add(TimeRow(Sized("save", Size), Pair, 1.5));
        SafeTimes.erase(SafeTimes.begin());   // the round that is not counted
        Context.Report.Add(TimeRow(Sized("save", Size, "vs write + fdatasync + rename"),
                                   TPair{Pair.Ours, SafeTimes}, 0,
                                   QStringLiteral("floor: the least an atomic, durable save does")));
    }
    EmptyPage();
}

void BenchSwitch(TContext& Context)
{
    QTabBar* Bar = MainForm->TabSet1->Handle();
    const auto Press = [Bar](int Tab) { QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(Tab).center()); };
    if (MainForm->TabSet1->Tabs().Count() < 2)
        MainForm->FileNewClick(nullptr);

    // Back to page 0, every page empty.
    const auto Reset = [&] {
        if (CurrentPage() != 0)
            Press(0);
        for (TPageRec& Page : Pages)
            if (Page.Lines)
                Page.Lines->Clear();
        EmptyPage();
    };

    for (const int Size : Context.Sizes()) {
        Reset();
        const QString First = Context.Data.Text(Size, false);
        const QString Second = Context.Data.Text(Size, true);
        TBenchHooks::OpenPageFile(*MainForm, First);
        const qsizetype Lengths[2] = {Memo().Text().size(), NormalizeLineBreaks(ReadWhole(Second)).size()};
        Press(1);
        Check(CurrentPage() == 1, "the tab press shows page 2");
        TBenchHooks::OpenPageFile(*MainForm, Second);
        Settle();

        QByteArray Parked = NormalizeLineBreaks(ReadWhole(First));
        Context.Floor->Fill(NormalizeLineBreaks(ReadWhole(Second)));
        Settle();

        const TPair Pair = Alternate(Context.Repeats(Size), [&] {
            const int Other = 1 - CurrentPage();
            const double Start = Now();
            Press(Other);
            PaintNow(MainForm->Handle());
            const double Time = Now() - Start;
            Check(CurrentPage() == Other && Memo().Text().size() == Lengths[Other], "the other page is shown");
            return Time;
        }, [&] {
            const double Start = Now();
            QByteArray Out = Context.Floor->Text();
            Context.Floor->Fill(Parked);
            PaintNow(Context.Floor);
            const double Time = Now() - Start;
            Parked = std::move(Out);
            return Time;
        });
        Context.Report.Add(TimeRow(Sized("switch", Size), Pair, 1.5));
    }
    Reset();
    Context.Floor->Fill({});
}

namespace {

// Counts the paints of one widget.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* Widget) { Widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Count;
        return false;
    }
};

struct TTyped {
    std::vector<double> Times;   // each letter: the key pressed and released, handled, painted and on the screen
    double First = 0;            // the letter typed first, just after the caret was placed (not in Times)
    int Unpainted = 0;           // letters after which no paint came within a second
    int Slowest = 0;             // which letter took longest, counted from 1 (the first one included)
    double SlowestTime = 0;
};

TTyped TypeLetters(int Count, TPaintCounter& Counter)
{
    QWidget* Editor = Memo().Handle();
    TTyped Typed;
    for (int I = 0; I <= Count; ++I) {
        const int Before = Counter.Count;
        const double Start = Now();
        QTest::keyClick(Editor, 'x');
        const double Handled = Now();
        while (Counter.Count == Before && Now() - Handled < 1)
            QCoreApplication::processEvents();
        const double Time = Now() - Start;
        if (Counter.Count == Before)
            ++Typed.Unpainted;
        if (Time > Typed.SlowestTime) {
            Typed.SlowestTime = Time;
            Typed.Slowest = I + 1;
        }
        if (I == 0)
            Typed.First = Time;
        else
            Typed.Times.push_back(Time);
    }
    return Typed;
}

// The caret placed at Position and the window painted, before typing.
void PlaceCaret(qsizetype Position)
{
    Memo().SetSelection(Position, 0);
    PaintNow(MainForm->Handle());
}

} // namespace

void BenchKeystroke(TContext& Context)
{
    TPaintCounter Counter(qobject_cast<QAbstractScrollArea*>(Memo().Handle())->viewport());
    const int Letters = Context.Quick ? 30 : 200;

    const auto RowOf = [](const QString& Name, const TTyped& Typed, const std::vector<double>& Empty,
                          bool Targeted) {
        TRow Row = TimeRow(Name, TPair{Typed.Times, Empty});
        Row.P95 = Percentile(Typed.Times, 95) * 1000;
        Row.Note = QStringLiteral("first letter %1 ms; slowest letter %2 of %3: %4 ms")
                       .arg(Typed.First * 1000, 0, 'f', 1)
                       .arg(Typed.Slowest)
                       .arg(Typed.Times.size() + 1)
                       .arg(Typed.SlowestTime * 1000, 0, 'f', 1);
        if (Typed.Unpainted)
            Row.Note += QStringLiteral("; %1 letters not painted within 1 s").arg(Typed.Unpainted);
        if (Targeted) {
            Row.Target = QStringLiteral("≤ 2×, p95 < 16 ms");
            Row.Met = *Row.Ratio() <= 2 && *Row.P95 < 16 && !Typed.Unpainted;
        }
        return Row;
    };

    EmptyPage();
    PlaceCaret(0);
    const TTyped Empty = TypeLetters(Letters, Counter);
    TRow EmptyRow = RowOf(QStringLiteral("keystroke, empty editor"), Empty, {}, false);
    Context.Report.Add(EmptyRow);

    struct TCase {
        QString Name;
        QString Path;
        bool Targeted;
        int Letters;
    };
    std::vector<TCase> Cases;
    for (const int Size : Context.Sizes())
        Cases.push_back({Sized("keystroke", Size), Context.Data.Text(Size, false), Size == 50, Letters});

    for (const TCase& Case : Cases) {
        EmptyPage();
        TBenchHooks::OpenPageFile(*MainForm, Case.Path);
        const QByteArrayView Text = Memo().Text();
        const qsizetype End = Text.size();
        // The middle: the start of the line nearest after the half.
        qsizetype Middle = End / 2;
        const qsizetype Break = QByteArrayView(Text).sliced(Middle).indexOf(LineBreak);
        if (Break >= 0)
            Middle += Break + 2;

        PlaceCaret(End);
        Context.Report.Add(RowOf(Case.Name + QStringLiteral(", at the end"), TypeLetters(Case.Letters, Counter),
                                 Empty.Times, Case.Targeted));
        PlaceCaret(Middle);
        Context.Report.Add(RowOf(Case.Name + QStringLiteral(", in the middle"), TypeLetters(Case.Letters, Counter),
                                 Empty.Times, Case.Targeted));
    }

    // One long line: letters typed at its start, in its middle and at its end, as loaded, after 200 KB of other
    // words pasted into its middle, and after that paste is undone.
    const int LineLetters = Context.Quick ? 5 : 15;
    // The middle of the text, at the start of the character there.
    const auto Middle = [] {
        const QByteArrayView Text = Memo().Text();
        qsizetype At = Text.size() / 2;
        while (At > 0 && (static_cast<unsigned char>(Text[At]) & 0xC0) == 0x80)
            --At;
        return At;
    };
    const auto LineRows = [&](const QString& Name, int Count, bool Targeted, bool Start) {
        const qsizetype End = Memo().Text().size();
        std::vector<std::pair<QString, qsizetype>> Places;
        if (Start)
            Places.push_back({QStringLiteral(", at the start"), 0});
        Places.push_back({QStringLiteral(", in the middle"), Middle()});
        Places.push_back({QStringLiteral(", at the end"), End});
        for (const auto& [Where, Position] : Places) {
            PlaceCaret(Position);
            TRow Row = RowOf(Name + Where, TypeLetters(Count, Counter), Empty.Times, false);
            if (Targeted) {
                Row.Target = QStringLiteral("≤ 50 ms, p95 ≤ 100 ms");
                Row.Met = Row.Ours <= 50 && *Row.P95 <= 100 && !Row.Note.contains(QStringLiteral("not painted"));
            }
            Context.Report.Add(Row);
        }
    };
    // A fresh page with Path opened and painted; the seconds that took.
    const auto Load = [](const QString& Path) {
        EmptyPage();
        const double Start = Now();
        TBenchHooks::OpenPageFile(*MainForm, Path);
        PaintNow(MainForm->Handle());
        return Now() - Start;
    };
    const QString Line = Context.Data.Line(1);
    const QByteArray Pasted = MakeText(200 * 1024, " ");
    const auto Paste = [&] {
        Clipboard::SetText(Pasted);
        const QByteArrayView Text = Memo().Text();
        // Over one character, selected: the way the paste replaces it is the same in every version.
        const qsizetype From = Middle();
        qsizetype Next = From + 1;
        while (Next < Text.size() && (static_cast<unsigned char>(Text[Next]) & 0xC0) == 0x80)
            ++Next;
        Memo().SetSelection(From, Next - From);
        PaintNow(MainForm->Handle());
        const qsizetype Expected = Text.size() - (Next - From) + Pasted.size();
        const double Start = Now();
        Memo().PasteFromClipboard();
        PaintNow(MainForm->Handle());
        const double Time = Now() - Start;
        Check(Memo().Text().size() == Expected, "the paste is in the line");
        return Time;
    };
    const QString Single = QStringLiteral("keystroke 1 MB single line");
    Load(Line);
    LineRows(Single, LineLetters, true, true);

    Load(Line);
    const double PasteTime = Paste();
    LineRows(Single + QStringLiteral(" after a 200 KB paste"), LineLetters, true, true);

    Load(Line);
    Paste();
    double UndoTime = Now();
    QTest::keyClick(Memo().Handle(), Qt::Key_Z, Qt::ControlModifier);
    PaintNow(MainForm->Handle());
    UndoTime = Now() - UndoTime;
    Check(Memo().Text().size() == QFileInfo(Line).size(), "the paste is undone");
    LineRows(Single + QStringLiteral(" after the paste undone"), LineLetters, true, true);
    Context.Report.Add(TimeRow(QStringLiteral("paste 200 KB into a 1 MB line, then undo"), {{PasteTime}, {}}, 0,
                               QStringLiteral("each to the end of its repaint; the undo (Ctrl+Z) %1 ms")
                                   .arg(UndoTime * 1000, 0, 'f', 1)));

    // Ten times that line: reported, no target yet.
    const double LoadTime = Load(Context.Data.Line(10));
    LineRows(QStringLiteral("keystroke 10 MB single line"), Context.Quick ? 2 : 3, false, false);
    Context.Report.Add(TimeRow(QStringLiteral("load 10 MB single line"), {{LoadTime}, {}}, 0,
                               QStringLiteral("through OpenPageFile to the first paint; once, before the 10 MB "
                                              "keystroke rows")));
    EmptyPage();
}

void BenchPaste(TContext& Context)
{
    // 100 MB of text with LF line breaks, offered by another program: xclip owns the clipboard and serves it over
    // the X server for every read, as it does for a user's paste.
    const QString File = Context.Data.Text(100, false);
    const QByteArray Bytes = ReadWhole(File);
    const qsizetype Expected = Bytes.size() + Bytes.count('\n');   // each LF made CR LF
    QClipboard* Board = QGuiApplication::clipboard();
    Clipboard::SetText("ours");   // owned here until xclip takes it
    QProcess Owner;
    Owner.setStandardOutputFile(QProcess::nullDevice());
    Owner.setStandardErrorFile(Context.Log, QIODevice::Append);
    Owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("UTF8_STRING"), QStringLiteral("-i"), File});
    Check(Owner.waitForStarted(), "xclip starts");
    Check(QTest::qWaitFor([&] { return !Board->ownsClipboard(); }, 20000), "xclip takes the clipboard");

    const TPair Pair = Alternate(Context.Repeats(50), [&] {
        EmptyPage();
        const double Start = Now();
        Memo().PasteFromClipboard();
        PaintNow(MainForm->Handle());
        const double Time = Now() - Start;
        Check(Memo().Text().size() == Expected, "the whole text is pasted, its line breaks CR LF");
        return Time;
    }, [&] {
        const double Start = Now();
        const QString Text = Board->text(QClipboard::Clipboard);
        const double Time = Now() - Start;
        Check(Text.size() >= Bytes.size() / 2, "the clipboard's text is read");
        return Time;
    });
    const TPair Text = Alternate(Context.Quick ? 2 : 3, [&] {
        const double Start = Now();
        const QByteArray Pasted = Clipboard::Text();
        const double Time = Now() - Start;
        Check(Pasted.size() == Expected, "the clipboard's text with CR LF");
        return Time;
    }, [&] {
        const double Start = Now();
        const QString Read = Board->text(QClipboard::Clipboard);
        const double Time = Now() - Start;
        Check(!Read.isEmpty(), "the clipboard's text is read");
        return Time;
    });
    EmptyPage();
    Owner.kill();
    Owner.waitForFinished();

    Context.Report.Add(TimeRow(QStringLiteral("paste 100 MB LF from another program"), Pair, 3,
                               QStringLiteral("Ctrl+V's paste into an empty page to its repaint; floor: the "
                                              "clipboard's text read alone (QClipboard::text), xclip serving both")));
    Context.Report.Add(TimeRow(QStringLiteral("clipboard text 100 MB LF made CR LF"), Text, 0,
                               QStringLiteral("Clipboard::Text, the read and the line breaks; floor: the read "
                                              "alone")));
}

TPair Alternate(int Repeats, const std::function<double()>& Ours, const std::function<double()>& Floor)
{
    TPair Pair;
    for (int Round = 0; Round <= Repeats; ++Round) {
        double A = 0, B = 0;
        if (Round % 2) {
            B = Floor();
            A = Ours();
        } else {
            A = Ours();
            B = Floor();
        }
        if (Round > 0) {
            Pair.Ours.push_back(A);
            Pair.Floor.push_back(B);
        }
    }
    return Pair;
}

int TContext::Repeats(int Megabytes) const
{
    if (Quick)
        return 3;
    return Megabytes >= 50 ? 7 : Megabytes >= 10 ? 11 : 21;
}
