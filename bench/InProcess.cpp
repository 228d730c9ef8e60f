// The benchmarks that run in this process: on the program's main window (MainForm, as the program creates it)
// and on the reference window beside it, both painted for real on the X server.
#include "bench/InProcess.h"
#include "bench/Floors.h"
#include "bench/Stats.h"
#include "bench/TBenchHooks.h"
#include "bench/TReferenceEditor.h"
#include "bench/TextGen.h"
#include "pages/PageTable.h"
#include "pages/TStringList.h"
#include "pages/TextCodec.h"
#include "platform/Exception.h"
#include "platform/TClipboard.h"
#include "platform/TLongWork.h"
#include "platform/TMemo.h"
#include "platform/TTabSet.h"
#include "platform/edit/TTextBuffer.h"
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

// Builds a row name. Sized("load", 10, "CR LF") gives "load 10 MB CR LF"; an empty Rest gives
// "load 10 MB", with no trailing space.
QString Sized(const QString& What, int Megabytes, const QString& Rest)
{
    return QStringLiteral("%1 %2 MB%3").arg(What).arg(Megabytes).arg(Rest.isEmpty() ? QString() : u' ' + Rest);
}

// A failed check ends the whole run through qFatal. A measurement that did the wrong work
// therefore never becomes a row.
void Check(bool Holds, const char* What)
{
    if (!Holds)
        qFatal("benchmark check failed: %s", What);
}

// Posted events are sent before the rest of the queue is processed, so that deferred work, such as
// updates the load posted, falls inside whatever time ends after this call.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// repaint() paints at once rather than scheduling a paint, so the time spent painting is inside
// the measurement.
void PaintNow(QWidget* Window)
{
    Window->repaint();
    Settle();
}

// The main form's edit control. MainForm must already be created.
TMemo& Memo()
{
    return *MainForm->Memo1;
}

int CurrentPage()
{
    return MainForm->TabSet1->TabIndex();
}

// Clears both the edit control and the current page's line list, and marks the page unchanged. The
// next load then replaces no text, and the earlier text does not stay in memory.
void EmptyPage()
{
    Memo().Clear();
    Pages[CurrentPage()].Lines->Clear();
    Pages[CurrentPage()].Modified = false;
    Settle();
}

// The emptying is done before the timer starts. The time covers opening the file through to a
// synchronous repaint with the queued events handled. An exception thrown by OpenPageFile passes
// to the caller; SaveRows catches it.
double LoadPage(const QString& Path)
{
    EmptyPage();
    const double Start = Now();
    TBenchHooks::OpenPageFile(*MainForm, Path);
    PaintNow(MainForm->Handle());
    return Now() - Start;
}

// The caret is placed and the window painted at once, so that moving it is finished before
// anything that follows is timed.
void PlaceCaret(qsizetype Position)
{
    Memo().SetSelection(Position, 0);
    PaintNow(MainForm->Handle());
}

// Starts at half the length and steps back over UTF-8 continuation bytes (10xxxxxx), so that the
// offset returned is the start of a character. With 9 bytes, where bytes 4 and 3 are continuation
// bytes, the result is 2. Empty text gives 0.
qsizetype MiddleOfText()
{
    const QByteArrayView Text = Memo().Text();
    qsizetype At = Text.size() / 2;
    while (At > 0 && (static_cast<unsigned char>(Text[At]) & 0xC0) == 0x80)
        --At;
    return At;
}

// Converts the medians from seconds to milliseconds, and takes the repeat count from our own
// timings. A target is set only when MaxRatio is above zero and the row has a ratio. The check is
// inclusive: a ratio of exactly 1.3 against a MaxRatio of 1.3 is met.
TRow TimeRow(const QString& Name, const TPair& Pair, double MaxRatio, const QString& Note)
{
    TRow Row;
    Row.Name = Name;
    Row.Unit = QStringLiteral("ms");
    Row.Ours = Median(Pair.Ours) * 1000;
    if (!Pair.Floor.empty())
        Row.Floor = Median(Pair.Floor) * 1000;
    if (!Pair.Reference.empty())
        Row.Reference = Median(Pair.Reference) * 1000;
    Row.Repeats = int(Pair.Ours.size());
    if (MaxRatio > 0 && Row.Ratio()) {
        Row.Target = QStringLiteral("≤ %1×").arg(MaxRatio);
        Row.Met = *Row.Ratio() <= MaxRatio;
    }
    Row.Note = Note;
    return Row;
}

namespace {

// The last copied byte is stored here, so that the copy has a visible use and cannot be dropped.
volatile char Sink;

// The floor of every codec row: a fresh buffer of the same size, the bytes copied into it with memcpy.
double TimeCopy(QByteArrayView From)
{
    const double Start = Now();
    // The allocation is inside the timer, as it is for the code being measured, which also
    // produces a new buffer.
    QByteArray To(From.size(), Qt::Uninitialized);
    std::memcpy(To.data(), From.data(), size_t(From.size()));
    const double Time = Now() - Start;
    Sink = To.isEmpty() ? 0 : To.back();
    return Time;
}

// Uses 10^9 bytes to the gigabyte. For example, 52,428,800 bytes (50 MB) in 0.025 s gives about
// 2.10 GB/s.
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
    // Every allocation of 128 KiB or more is mapped on its own, up to 65536 such mappings at once.
    // Setting the threshold by hand also stops glibc from raising it as blocks are freed. Freed
    // memory beyond 128 KiB at the heap's top is returned to the system, and malloc_trim(0)
    // returns what is already free now.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

// Has three parts: the cost of first touch, loading into the edit buffer, and the codec rows. The
// last part changes the allocator's settings, and the function restores them before it returns.
void BenchCodec(TContext& Context)
{
    // What a page's first touch costs here: copying into fresh memory against copying into memory in use.
    {
        const QByteArray Text = ReadWhole(Context.Data.Text(50, false));
        // The warm buffer is filled with zeros before any timing, so that its pages are already
        // touched when the floor copies into it.
        QByteArray Warm(Text.size(), Qt::Uninitialized);
        std::memset(Warm.data(), 0, size_t(Warm.size()));
        // Ours maps fresh anonymous memory inside the timer. The munmap comes after the time is
        // taken, so releasing the memory is not counted.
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
                // The buffer is built before the timer starts and destroyed after the lambda
                // returns, so neither step is timed. The check runs after the time is taken.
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
                const qsizetype Lines = CountLines(Bytes);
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
        // At least 11 repeats, even in quick mode, which otherwise gives 3.
        const int Repeats = std::max(11, Context.Repeats(Size));
        const auto Throughput = [](qsizetype Bytes, const TPair& Pair) {
            return QStringLiteral("%1 GB/s, memcpy %2 GB/s")
                .arg(GigabytesPerSecond(Bytes, Median(Pair.Ours)), 0, 'f', 2)
                .arg(GigabytesPerSecond(Bytes, Median(Pair.Floor)), 0, 'f', 2);
        };
        // The target here is an absolute speed, taken from our median alone, not a ratio to the
        // floor.
        const auto AtLeastGigabyte = [&](TRow Row, qsizetype Bytes, const TPair& Pair) {
            Row.Target = QStringLiteral("≥ 1 GB/s");
            Row.Met = GigabytesPerSecond(Bytes, Median(Pair.Ours)) >= 1;
            return Row;
        };

        // As the program loads a file: the bytes read, handed over to be widened in place.
        TPair Pair = Alternate(Repeats, [&] {
            // The copy is made before the timer starts and moved in, so that NormalizeLineBreaks
            // owns the bytes and may widen them in place. The copy's cost is not timed.
            QByteArray Read(Lf.constData(), Lf.size());
            const double Start = Now();
            const QByteArray Result = NormalizeLineBreaks(std::move(Read));
            const double Time = Now() - Start;
            // Each LF gains a CR, so the result must be longer than the input.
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
            // Text that already has CR LF line breaks must come back at the same size.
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
            // The lines' text must come back at the size of the CR LF input.
            Check(Lines.Text().size() == CrLf.size(), "the lines hold the text");
            return Time;
        }, [&] { return TimeCopy(CrLf); });
        Context.Report.Add(
            TimeRow(Sized("text → lines", Size, "(SetText)"), Pair, 0, Throughput(CrLf.size(), Pair)));

        // The text is cut at each CR LF before any timing, so only the Add calls are timed. Each
        // view points into CrLf, which outlives every use of it. For "a\r\nbc\r\n", Start goes 0,
        // 3, 7, giving "a" and "bc".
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
            // Text() rebuilt from the lines must equal the CR LF input byte for byte, including
            // the final line break.
            Check(Lines.Text() == CrLf, "the lines make the text");
            return Time;
        }, [&] { return TimeCopy(CrLf); });
        Context.Report.Add(TimeRow(Sized("lines → text", Size, "(Add each line)"), Pair, 0,
                                   Throughput(CrLf.size(), Pair)));
    }
    // Puts back the fresh-memory settings for the benchmarks that follow.
    UseFreshMemory();
}

namespace {

// The floor of every load: the file read whole and its lines found.
double ReadAndScan(const QString& Path)
{
    const double Start = Now();
    const QByteArray Bytes = ReadWhole(Path);
    const qsizetype Lines = CountLines(Bytes);
    const double Time = Now() - Start;
    Check(!Bytes.isEmpty() && Lines >= 0, "the floor reads the file");
    return Time;
}

// The reference: the file read and given to the bare QScintilla window in one call, the window painted.
double ReferenceLoad(TReferenceEditor& Reference, const QString& Path)
{
    // The reference is emptied before the timer starts, so the timed Fill replaces no text. Its
    // length is compared with the raw file size, because it receives the bytes exactly as read.
    const qsizetype FileSize = QFileInfo(Path).size();
    Reference.Fill({});
    Settle();
    const double Start = Now();
    Reference.Fill(ReadWhole(Path));
    PaintNow(Reference.Window());
    const double Time = Now() - Start;
    Check(Reference.Length() == FileSize, "the reference editor holds the file");
    return Time;
}

} // namespace

// Loaded is computed once, outside the rounds, as the page holds the text after line-break
// normalisation: an LF file of N bytes with L line breaks gives N + L. The reference runs only
// when asked for and when it is built. The page and the reference are emptied afterwards, so the
// next measurement starts from empty editors.
TPair MeasureLoad(TContext& Context, const QString& Path, int Megabytes, bool WithReference)
{
    const qsizetype Loaded = NormalizeLineBreaks(ReadWhole(Path)).size();
    std::function<double()> Reference;
    if (Context.Reference && WithReference)
        Reference = [&] { return ReferenceLoad(*Context.Reference, Path); };
    const TPair Pair = Alternate(Context.Repeats(Megabytes), [&] {
        const double Time = LoadPage(Path);
        Check(Memo().Text().size() == Loaded, "the editor holds the loaded text");
        return Time;
    }, [&] { return ReadAndScan(Path); }, Reference);
    EmptyPage();
    if (Context.Reference)
        Context.Reference->Fill({});
    return Pair;
}

// All LF sizes run first, then all CR LF sizes. Only the 50 MB rows carry a target (1.3 times the
// floor); the others are reported without a verdict.
void BenchLoad(TContext& Context)
{
    for (const bool CrLf : {false, true})
        for (const int Size : Context.Sizes()) {
            const TPair Pair = MeasureLoad(Context, Context.Data.Text(Size, CrLf), Size, true);
            Context.Report.Add(TimeRow(Sized("load", Size, CrLf ? "CR LF" : "LF"), Pair, Size == 50 ? 1.3 : 0,
                                       QStringLiteral("through OpenPageFile to the repaint; floor: read() and "
                                                      "a count of the lines")));
        }
}

// The page saves over a copy of the data set's file, so the data set itself is never rewritten. If
// the page refuses the file, the floors still run on bytes read directly, our side returns 0, and
// both rows are marked "refused".
void SaveRows(TContext& Context, const QString& File, const QString& Size, int Megabytes)
{
    const QString Ours = Context.Data.Scratch(QStringLiteral("save-ours.txt"));
    const QString Floor = Context.Data.Scratch(QStringLiteral("save-floor.txt"));
    const QString Safe = Context.Data.Scratch(QStringLiteral("save-safe.txt"));
    const QByteArray FloorName = QFile::encodeName(Floor);
    const QByteArray SafeName = QFile::encodeName(Safe);
    const QByteArray SafeTemporary = SafeName + ".new";
    const QString Name = QStringLiteral("save ") + Size;
    const QString SafeRow = Name + QStringLiteral(" vs write + fdatasync + rename");
    const QString SafeNote = QStringLiteral("floor: the least an atomic, durable save does");
    // The durable-save row has a target only at 1 GiB and above.
    const double SafeTarget = Megabytes >= 1024 ? 1.2 : 0;

    // write may write fewer bytes than asked for, so the loop continues until every byte is
    // written. An error, or a write of zero bytes, ends the run.
    const auto WriteAll = [](int Fd, QByteArrayView Bytes) {
        qsizetype Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Wrote = ::write(Fd, Bytes.data() + Done, size_t(Bytes.size() - Done));
            Check(Wrote > 0, "write");
            Done += Wrote;
        }
    };

    QFile::remove(Ours);
    Check(QFile::copy(File, Ours), "copy the text to save");
    QString Refused;
    QByteArray Read;   // the file's bytes, for the floors, when the page refuses them
    try {
        LoadPage(Ours);
    } catch (const Exception& E) {
        Refused = E.Message();
        Read = ReadWhole(File);
    }
    // A view into either the edit control's text or Read, whichever holds the bytes that are to be
    // saved.
    const QByteArrayView Bytes = Refused.isEmpty() ? Memo().Text() : QByteArrayView(Read);
    // Bytes stays valid: nothing edits the text while this runs.
    const int Index = CurrentPage();

    // Each save starts with nothing waiting to be written back, so that none pays for the one before.
    std::vector<double> SafeTimes;
    // The floor returns the time of the plain write, and records the time of the durable save in
    // SafeTimes. Because round 0 runs the floor too, SafeTimes gets one entry more than the
    // counted rounds.
    const TPair Pair = Alternate(Context.Repeats(Megabytes), [&] {
        if (!Refused.isEmpty())
            return 0.0;   // no page to save: the floors alone
        // Marking the page modified makes SavePage write it. The sync before the timer starts
        // flushes whatever earlier writes left waiting.
        Pages[Index].Modified = true;
        ::sync();
        const double Start = Now();
        TBenchHooks::SavePage(*MainForm, Index);
        const double Time = Now() - Start;
        // A save counts only when the page is marked unchanged afterwards and the file holds
        // exactly the page's bytes.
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
    // Removes round 0's entry, which Alternate never counts.
    SafeTimes.erase(SafeTimes.begin());   // the round that is not counted
    // The second row sets our same save times against the durable floor, with no reference.
    TRow Rows[] = {TimeRow(Name, Pair, 1.5), TimeRow(SafeRow, TPair{Pair.Ours, SafeTimes, {}}, SafeTarget, SafeNote)};
    for (TRow& Row : Rows) {
        if (!Refused.isEmpty()) {
            Row.Failed = QStringLiteral("refused");
            Row.Note = QStringLiteral("the page cannot hold it: ") + Refused;
            // A refused row never counts as meeting its target.
            if (Row.Met)
                Row.Met = false;
        }
        Context.Report.Add(Row);
    }
    // Compared only for files of 1 GiB or more that the page held.
    if (Megabytes >= 1024 && Refused.isEmpty()) {
        // The save on a worker thread with its progress, as the program saves, against the same save where it
        // is asked for, the window unanswering meanwhile.
        const auto SaveWith = [&](bool Inline) {
            // Inline is switched for each save and set back to false afterwards, so that later
            // saves run the way the program runs them.
            TLongWork::Inline = Inline;
            Pages[Index].Modified = true;
            ::sync();
            const double Start = Now();
            TBenchHooks::SavePage(*MainForm, Index);
            const double Time = Now() - Start;
            TLongWork::Inline = false;
            return Time;
        };
        // Ours is the worker-thread save with its progress; the floor is the same save run inline.
        // The target allows the progress at most 5% of extra time.
        const TPair Progress = Alternate(Context.Repeats(Megabytes), [&] { return SaveWith(false); },
                                         [&] { return SaveWith(true); });
        Context.Report.Add(TimeRow(Name + QStringLiteral(" with the progress vs without"), Progress, 1.05,
                                   QStringLiteral("floor: the same save on the event loop's thread, no progress")));
    }
    EmptyPage();
    for (const QString& Written : {Ours, Floor, Safe})
        QFile::remove(Written);
}

// Only the LF files are saved.
void BenchSave(TContext& Context)
{
    for (const int Size : Context.Sizes())
        SaveRows(Context, Context.Data.Text(Size, false), QStringLiteral("%1 MB").arg(Size), Size);
}

// Page 0 holds the LF file and page 1 the CR LF file. Every round presses the other tab, so the
// switch alternates in both directions.
void BenchSwitch(TContext& Context)
{
    QTabBar* Bar = MainForm->TabSet1->Handle();
    // The click goes through QTest to the tab's centre, so the switch runs the tab bar's own mouse
    // handling, as a user's click would.
    const auto Press = [Bar](int Tab) { QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(Tab).center()); };
    // Opens a second page when there are fewer than two.
    if (MainForm->TabSet1->Tabs().Count() < 2)
        MainForm->FileNewClick(nullptr);

    // Back to page 0, every page empty.
    const auto Reset = [&] {
        if (CurrentPage() != 0)
            Press(0);
        // Every page's lines are cleared, not only the current page's, so no text from an earlier
        // size stays in memory.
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
        // Page 0's length is taken from the control after the load. Page 1's length is the
        // normalised size of its file.
        const qsizetype Lengths[2] = {Memo().Text().size(), NormalizeLineBreaks(ReadWhole(Second)).size()};
        Press(1);
        Check(CurrentPage() == 1, "the tab press shows page 2");
        TBenchHooks::OpenPageFile(*MainForm, Second);
        Settle();

        // The reference swaps the two texts in and out of its editor, as a page switch of its own would.
        QByteArray Parked = NormalizeLineBreaks(ReadWhole(First));
        std::function<double()> Reference;
        if (Context.Reference) {
            Context.Reference->Fill(NormalizeLineBreaks(ReadWhole(Second)));
            Settle();
            Reference = [&] {
                const double Start = Now();
                QByteArray Out = Context.Reference->Text();
                Context.Reference->Fill(Parked);
                PaintNow(Context.Reference->Window());
                const double Time = Now() - Start;
                Parked = std::move(Out);
                return Time;
            };
        }

        const TPair Pair = Alternate(Context.Repeats(Size), [&] {
            // 1 - CurrentPage() alternates between 0 and 1, including in the uncounted round, so
            // the check below knows which length to expect.
            const int Other = 1 - CurrentPage();
            const double Start = Now();
            Press(Other);
            PaintNow(MainForm->Handle());
            const double Time = Now() - Start;
            Check(CurrentPage() == Other && Memo().Text().size() == Lengths[Other], "the other page is shown");
            return Time;
        }, {}, Reference);
        // No edit control, no floor: the target is the bare QScintilla window's swap, where it is built.
        TRow Row = TimeRow(Sized("switch", Size), Pair, 0,
                           QStringLiteral("a tab press to the repaint; QScintilla: its text read out and the "
                                          "other one filled in"));
        // A target is set only where the reference was built, because there is no floor to compare
        // against.
        if (Row.ReferenceRatio()) {
            Row.Target = QStringLiteral("≤ 1.5× QScintilla");
            Row.Met = *Row.ReferenceRatio() <= 1.5;
        }
        Context.Report.Add(Row);
    }
    // Leaves page 0 current, with every page empty.
    Reset();
    if (Context.Reference)
        Context.Reference->Fill({});
}

void BenchPaste(TContext& Context)
{
    // 100 MB of text with LF line breaks, offered by another program: xclip owns the clipboard and serves it over
    // the X server for every read, as it does for a user's paste.
    const QString File = Context.Data.Text(100, false);
    const QByteArray Bytes = ReadWhole(File);
    // Each LF gains a CR when pasted: 100 bytes with 10 LFs give 110. This assumes the file
    // contains no CRs.
    const qsizetype Expected = Bytes.size() + Bytes.count('\n');   // each LF made CR LF
    QClipboard* Board = QGuiApplication::clipboard();
    // This process first takes the clipboard itself, so that the wait below can see ownership pass
    // to xclip, rather than finding it not owned from the start.
    Clipboard::SetText("ours");   // owned here until xclip takes it
    QProcess Owner;
    Owner.setStandardOutputFile(QProcess::nullDevice());
    Owner.setStandardErrorFile(Context.Log, QIODevice::Append);
    // With -quiet, xclip stays in the foreground and serves the file's contents as UTF8_STRING to
    // every reader until it is killed.
    Owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("UTF8_STRING"), QStringLiteral("-i"), File});
    Check(Owner.waitForStarted(), "xclip starts");
    // Waits up to 20 seconds for xclip to take over the clipboard.
    Check(QTest::qWaitFor([&] { return !Board->ownsClipboard(); }, 20000), "xclip takes the clipboard");

    // Uses the repeat count for 50 MB, although the text is 100 MB.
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
        // The text is counted in UTF-16 units, not bytes, so it is only compared loosely with the
        // file's byte count.
        Check(Text.size() >= Bytes.size() / 2, "the clipboard's text is read");
        return Time;
    });
    // Two rounds in quick mode, three otherwise, besides the uncounted one.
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
    // xclip is killed and then waited for, so it leaves no process behind.
    Owner.kill();
    Owner.waitForFinished();

    Context.Report.Add(TimeRow(QStringLiteral("paste 100 MB LF from another program"), Pair, 1.5,
                               QStringLiteral("Ctrl+V's paste into an empty page to its repaint; floor: the "
                                              "clipboard's text read alone (QClipboard::text), xclip serving both")));
    Context.Report.Add(TimeRow(QStringLiteral("clipboard text 100 MB LF made CR LF"), Text, 0,
                               QStringLiteral("Clipboard::Text, the read and the line breaks; floor: the read "
                                              "alone")));
}

// Each round rotates the order of the sides: with three sides, round 0 runs ours, floor,
// reference, and round 1 runs floor, reference, ours. Round 0 is not counted, and its total time T
// sets the number of rounds to Budget / T, kept between 1 and Repeats. For example, T = 20 s with
// the default 90 s budget gives 4 rounds, even where Repeats is 7.
TPair Alternate(int Repeats, const std::function<double()>& Ours, const std::function<double()>& Floor,
                const std::function<double()>& Reference, double Budget)
{
    std::vector<std::pair<const std::function<double()>*, std::vector<double>*>> Sides;
    TPair Pair;
    Sides.push_back({&Ours, &Pair.Ours});
    if (Floor)
        Sides.push_back({&Floor, &Pair.Floor});
    if (Reference)
        Sides.push_back({&Reference, &Pair.Reference});
    int Rounds = Repeats;
    // Round 0 plus Rounds counted rounds: Rounds + 1 runs of every side in all.
    for (int Round = 0; Round <= Rounds; ++Round) {
        const double Start = Now();
        for (size_t I = 0; I < Sides.size(); ++I) {
            const auto& [Run, Into] = Sides[(I + size_t(Round)) % Sides.size()];
            const double Time = (*Run)();
            if (Round > 0)
                Into->push_back(Time);
        }
        if (Round == 0)
            Rounds = std::clamp(int(Budget / std::max(Now() - Start, 1e-9)), 1, Repeats);
    }
    return Pair;
}

// Quick mode always gives 3. Otherwise, files of 50 MB and up get 7 repeats, files of 10 MB and up
// get 11, and smaller files get 21; 1 GiB (1024 MB) also gets 7.
int TContext::Repeats(int Megabytes) const
{
    if (Quick)
        return 3;
    return Megabytes >= 50 ? 7 : Megabytes >= 10 ? 11 : 21;
}
