// The keys: letters typed and caret moves in the program's editor, each timed to the end of its repaint. The
// editor is reached only through TMemo and its widget: keys go to the widget, and the paints of the widget and
// of everything inside it are counted.
#include "bench/InProcess.h"
#include "bench/Stats.h"
#include "bench/TextGen.h"
#include "pages/TextCodec.h"
#include "platform/TClipboard.h"
#include "platform/TMemo.h"
#include "platform/edit/TCharacterIndex.h"
#include "ui/Main.h"
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <cstdio>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <iterator>

namespace {

// Counts the paints of the editor's widget and of every widget inside it, whatever the control is made of.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* Editor)
        : FEditor(Editor)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TPaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint && Watched->isWidgetType()) {
            auto* Widget = static_cast<QWidget*>(Watched);
            if (Widget == FEditor || FEditor->isAncestorOf(Widget))
                ++Count;
        }
        return false;
    }

private:
    QWidget* FEditor;
};

// Where the editor's keys go: its widget, or the one it hands its focus to.
QWidget* KeyTarget()
{
    QWidget* Target = Memo().Handle();
    while (Target->focusProxy())
        Target = Target->focusProxy();
    return Target;
}

struct TKeys {
    std::vector<double> Times;   // each key pressed and released, handled, painted and on the screen; the first
                                 // one (just after the caret was placed) included
    int Asked = 0;               // how many were to be pressed: more than Times holds when the budget ran out
    int Unpainted = 0;           // keys after which no paint came within a second
    int Slowest = 0;             // which key took longest, counted from 1
    double SlowestTime = 0;
};

// Up to Count keys, each after Prepare (not timed, may be empty), until Budget seconds have gone into them (the
// first key is always pressed).
TKeys PressKeys(int Count, double Budget, TPaintCounter& Counter, const std::function<void()>& Prepare,
                const std::function<void(QWidget*)>& Key)
{
    QWidget* Target = KeyTarget();
    TKeys Keys;
    Keys.Asked = Count;
    double Spent = 0;
    for (int I = 0; I < Count && (I == 0 || Spent < Budget); ++I) {
        if (Prepare)
            Prepare();
        const int Before = Counter.Count;
        const double Start = Now();
        Key(Target);
        const double Handled = Now();
        while (Counter.Count == Before && Now() - Handled < 1)
            QCoreApplication::processEvents();
        const double Time = Now() - Start;
        if (Counter.Count == Before)
            ++Keys.Unpainted;
        if (Time > Keys.SlowestTime) {
            Keys.SlowestTime = Time;
            Keys.Slowest = I + 1;
        }
        Keys.Times.push_back(Time);
        Spent += Time;
    }
    return Keys;
}

double Budget(const TContext& Context)
{
    return Context.Quick ? 2 : 5;
}

// Count letters typed where the caret is.
TKeys TypeLetters(int Count, const TContext& Context, TPaintCounter& Counter)
{
    return PressKeys(Count, Budget(Context), Counter, {}, [](QWidget* Target) { QTest::keyClick(Target, 'x'); });
}

// Key with Modifiers pressed again and again, the caret placed at From before each.
TKeys MoveCaret(Qt::Key Key, Qt::KeyboardModifiers Modifiers, qsizetype From, const TContext& Context,
                TPaintCounter& Counter)
{
    return PressKeys(Context.Quick ? 3 : 7, Budget(Context), Counter, [From] { PlaceCaret(From); },
                     [=](QWidget* Target) { QTest::keyClick(Target, Key, Modifiers); });
}

// A row of keys: the median and p95 of every key, the first included; targets on both where given (in ms).
TRow KeyRow(const QString& Name, const TKeys& Keys, const std::vector<double>& Floor, double MaxMedian,
            double MaxP95)
{
    TRow Row = TimeRow(Name, TPair{Keys.Times, Floor, {}});
    Row.P95 = Percentile(Keys.Times, 95) * 1000;
    Row.Note = QStringLiteral("first key %1 ms; slowest key %2 of %3: %4 ms")
                   .arg(Keys.Times.front() * 1000, 0, 'f', 1)
                   .arg(Keys.Slowest)
                   .arg(Keys.Times.size())
                   .arg(Keys.SlowestTime * 1000, 0, 'f', 1);
    if (int(Keys.Times.size()) < Keys.Asked)
        Row.Note += QStringLiteral("; %1 of %2 keys pressed, the time for them spent").arg(Keys.Times.size())
                        .arg(Keys.Asked);
    if (Keys.Unpainted)
        Row.Note += QStringLiteral("; %1 keys not painted within 1 s").arg(Keys.Unpainted);
    if (MaxMedian > 0) {
        Row.Target = MaxP95 > 0 ? QStringLiteral("≤ %1 ms, p95 ≤ %2 ms").arg(MaxMedian).arg(MaxP95)
                                : QStringLiteral("≤ %1 ms").arg(MaxMedian);
        Row.Met = Row.Ours <= MaxMedian && (MaxP95 <= 0 || *Row.P95 <= MaxP95) && !Keys.Unpainted;
    }
    return Row;
}

// A key's targets: a letter ≤ 1 ms, p95 ≤ 16 ms; End and Ctrl+End ≤ 5 ms.
constexpr double LetterMedian = 1, LetterP95 = 16, MoveMedian = 5;

// The rows of End and Ctrl+End, from the caret at EndFrom and at the start of the text.
void MoveRows(std::vector<TRow>& Rows, const QString& Name, qsizetype EndFrom, bool Targeted,
              const TContext& Context, TPaintCounter& Counter)
{
    const double Target = Targeted ? MoveMedian : 0;
    Rows.push_back(KeyRow(QStringLiteral("End, ") + Name, MoveCaret(Qt::Key_End, {}, EndFrom, Context, Counter),
                          {}, Target, 0));
    Rows.push_back(KeyRow(QStringLiteral("Ctrl+End, ") + Name,
                          MoveCaret(Qt::Key_End, Qt::ControlModifier, 0, Context, Counter), {}, Target, 0));
}

// What a screen reader asks on every caret move, the line at the caret, asked of the editor's accessible text on a
// long line: the time against decoding the slice it answers with (the least an answer costs), and the memory it
// takes at its peak.
void ScreenReaderRows(TContext& Context, const QString& Line)
{
    QAccessibleInterface* Editor = QAccessible::queryAccessibleInterface(Memo().Handle());
    QAccessibleTextInterface* Text = Editor ? Editor->textInterface() : nullptr;
    Check(Text != nullptr, "the editor has an accessible text");
    constexpr int Offset = 1000;
    qsizetype Bytes = 0;
    std::vector<double> Peaks;
    const TPair Pair = Alternate(Context.Quick ? 5 : 21, [&] {
        if (FILE* Refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", Refs);   // the peak from here on
            std::fclose(Refs);
        }
        const double Before = Resident();
        int From = -1, To = -1;
        const double Start = Now();
        const QString Answer = Text->textAtOffset(Offset, QAccessible::LineBoundary, &From, &To);
        const double Time = Now() - Start;
        Peaks.push_back(PeakResident() - Before);
        Check(From <= Offset && Offset < To && !Answer.isEmpty(), "the answer holds the offset asked about");
        Bytes = Answer.toUtf8().size();
        return Time;
    }, [&] {
        const double Start = Now();
        const QString Slice = TCharacterIndex::Decode(Memo().Text().first(Bytes));
        const double Time = Now() - Start;
        Check(!Slice.isEmpty(), "the slice decodes");
        return Time;
    });
    TRow Time = TimeRow(QStringLiteral("a screen reader's line question on a %1").arg(Line), Pair, 0,
                        QStringLiteral("textAtOffset(1000, line) of the accessible text: the part of the line "
                                       "around it; floor: decoding that part"));
    Time.Target = QStringLiteral("≤ 50 ms");
    Time.Met = Time.Ours <= 50;
    Context.Report.Add(Time);
    TRow Memory;
    Memory.Name = QStringLiteral("memory at the peak of a screen reader's line question on a %1").arg(Line);
    Memory.Unit = QStringLiteral("MB");
    Memory.Ours = Median(Peaks) / double(1 << 20);
    Memory.Floor = double(Bytes) / double(1 << 20);
    Memory.Repeats = int(Peaks.size());
    Memory.Target = QStringLiteral("≤ 32 MB");
    Memory.Met = Memory.Ours <= 32;
    Memory.Note = QStringLiteral("over what was resident before it; floor: the answer's bytes");
    Context.Report.Add(Memory);
}

// The start of the word nearest after the middle of the editor's text: a character boundary on any text.
qsizetype WordAfterMiddle()
{
    const QByteArrayView Text = Memo().Text();
    const qsizetype Space = Text.sliced(Text.size() / 2).indexOf(' ');
    return Space < 0 ? Text.size() : Text.size() / 2 + Space + 1;
}

// Where a key of the cluster rows is pressed from.
enum class TFrom { Start, Middle, End };

qsizetype Place(TFrom From)
{
    switch (From) {
    case TFrom::Start: return 0;
    case TFrom::Middle: return WordAfterMiddle();
    case TFrom::End: return Memo().Text().size();
    }
    return 0;
}

struct TClusterKey {
    const char* Name;   // "Left"
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    TFrom From;
    bool Edit;          // a key that changes the text: a letter's targets, else a caret move's
};

// The keys whose work depends on where the characters a reader sees begin and end: typing, Delete and Backspace,
// the caret by characters, by words and to the line's ends. (Up and Down leave the caret where it is on a single
// line, and paint nothing.)
const TClusterKey ClusterKeys[] = {
    {"letters typed", Qt::Key_X, {}, TFrom::Start, true},
    {"letters typed", Qt::Key_X, {}, TFrom::Middle, true},
    {"letters typed", Qt::Key_X, {}, TFrom::End, true},
    {"Delete", Qt::Key_Delete, {}, TFrom::Middle, true},
    {"Backspace", Qt::Key_Backspace, {}, TFrom::Middle, true},
    {"Backspace", Qt::Key_Backspace, {}, TFrom::End, true},
    {"Left", Qt::Key_Left, {}, TFrom::Middle, false},
    {"Right", Qt::Key_Right, {}, TFrom::Middle, false},
    {"Left", Qt::Key_Left, {}, TFrom::End, false},
    {"Right", Qt::Key_Right, {}, TFrom::Start, false},
    {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, TFrom::Middle, false},
    {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, TFrom::Middle, false},
    {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, TFrom::Middle, false},
    {"Home", Qt::Key_Home, {}, TFrom::Middle, false},
    {"End", Qt::Key_End, {}, TFrom::Middle, false},
    {"Home", Qt::Key_Home, {}, TFrom::End, false},
};

// Each key of ClusterKeys on the page's text, pressed again and again from its place (letters: typed on).
std::vector<TKeys> PressClusterKeys(const TContext& Context, TPaintCounter& Counter, int Letters)
{
    std::vector<TKeys> Pressed;
    for (const TClusterKey& Key : ClusterKeys) {
        const bool Typing = Key.Key == Qt::Key_X;
        const TFrom From = Key.From;
        // The place is found once: asking for the text moves the buffer's gap to its end, and a key in the middle
        // would then time moving it back (50 MB on a 100 MB line), which no key typed in a row pays.
        const qsizetype At = Place(From);
        const auto Prepare = [From, At] { PlaceCaret(From == TFrom::End ? Place(From) : At); };
        if (Typing)
            PlaceCaret(Place(From));
        Pressed.push_back(PressKeys(Typing ? Letters : Context.Quick ? 3 : 7, Budget(Context), Counter,
                                    Typing ? std::function<void()>() : Prepare,
                                    [&Key](QWidget* Target) { QTest::keyClick(Target, Key.Key, Key.Modifiers); }));
    }
    return Pressed;
}

// The keys of ClusterKeys on a 100 MB line of emoji, combining marks and Devanagari (the largest line size asked
// for), against the same keys on a 1 MB line of the same text: what a key costs must not grow with the line.
void ClusterLineRows(TContext& Context, TPaintCounter& Counter, const TKeys& Empty, int Letters)
{
    const int Size = std::min(100, *std::max_element(Context.LineSizes.begin(), Context.LineSizes.end()));
    const QString Text = QStringLiteral("single line of emoji, combining marks and Devanagari");
    const QString Line = Sized("", Size, Text).trimmed();
    const QString Path = Context.Data.ClusterLine(Size);
    // No target on the load: every word of such text that differs from those before it is shaped by the fonts.
    Context.Report.Add(TimeRow(QStringLiteral("load ") + Line, MeasureLoad(Context, Path, Size, false), 0,
                               QStringLiteral("through OpenPageFile to the repaint; floor: read() and a count of "
                                              "the lines")));

    LoadPage(Context.Data.ClusterLine(1));
    const std::vector<TKeys> Short = PressClusterKeys(Context, Counter, Letters);
    LoadPage(Path);
    const std::vector<TKeys> Long = PressClusterKeys(Context, Counter, Letters);
    EmptyPage();

    const QString Places[] = {QStringLiteral("at the start"), QStringLiteral("in the middle"),
                              QStringLiteral("at the end")};
    for (size_t I = 0; I < std::size(ClusterKeys); ++I) {
        const TClusterKey& Key = ClusterKeys[I];
        const bool Typing = Key.Key == Qt::Key_X;
        TRow Row = KeyRow(QStringLiteral("%1, %2, %3").arg(QLatin1StringView(Key.Name), Line,
                                                          Places[int(Key.From)]),
                          Long[I], Typing ? Empty.Times : Short[I].Times, Key.Edit ? LetterMedian : MoveMedian,
                          Key.Edit ? LetterP95 : 0);
        Row.Note += Typing ? QStringLiteral("; floor: letters typed on an empty page")
                           : QStringLiteral("; floor: the same key on a 1 MB line of the same text");
        Context.Report.Add(std::move(Row));
    }
}

} // namespace

void BenchKeystroke(TContext& Context)
{
    TPaintCounter Counter(Memo().Handle());
    const int Letters = Context.Quick ? 30 : 200;

    EmptyPage();
    PlaceCaret(0);
    const TKeys Empty = TypeLetters(Letters, Context, Counter);
    Context.Report.Add(KeyRow(QStringLiteral("keystroke, empty editor"), Empty, {}, 0, 0));

    for (const int Size : Context.Sizes()) {
        LoadPage(Context.Data.Text(Size, false));
        const QByteArrayView Text = Memo().Text();
        const qsizetype End = Text.size();
        // The middle: the start of the line nearest after the half.
        qsizetype Middle = End / 2;
        const qsizetype Break = QByteArrayView(Text).sliced(Middle).indexOf(LineBreak);
        if (Break >= 0)
            Middle += Break + 2;

        const bool Targeted = Size == 50;
        const QString Name = Sized("keystroke", Size);
        std::vector<TRow> Rows;
        for (const auto& [Where, Position] : {std::pair{QStringLiteral(", at the end"), End},
                                              std::pair{QStringLiteral(", at the start"), qsizetype(0)},
                                              std::pair{QStringLiteral(", in the middle"), Middle}}) {
            PlaceCaret(Position);
            Rows.push_back(KeyRow(Name + Where, TypeLetters(Letters, Context, Counter), Empty.Times,
                                  Targeted ? LetterMedian : 0, Targeted ? LetterP95 : 0));
        }
        // End from the start of the middle line; Ctrl+End from the start of the text.
        MoveRows(Rows, Sized("", Size).trimmed(), Middle, Targeted, Context, Counter);
        for (TRow& Row : Rows)
            Context.Report.Add(std::move(Row));
    }
    EmptyPage();
}

void BenchLines(TContext& Context)
{
    TPaintCounter Counter(Memo().Handle());
    const int Letters = Context.Quick ? 5 : 15;

    EmptyPage();
    PlaceCaret(0);
    const TKeys Empty = TypeLetters(Context.Quick ? 10 : 30, Context, Counter);

    const QByteArray Pasted = MakeText(200 * 1024, " ");   // words, no line break: the line grows by 200 KB
    const auto Paste = [&] {
        Clipboard::SetText(Pasted);
        const QByteArrayView Text = Memo().Text();
        // Over one character, selected: the way the paste replaces it is the same in every version.
        const qsizetype From = MiddleOfText();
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
    const auto Undo = [&](qsizetype Expected) {
        const double Start = Now();
        QTest::keyClick(KeyTarget(), Qt::Key_Z, Qt::ControlModifier);
        PaintNow(MainForm->Handle());
        const double Time = Now() - Start;
        Check(Memo().Text().size() == Expected, "the paste is undone");
        return Time;
    };

    for (const int Size : Context.LineSizes) {
        const QString Path = Context.Data.Line(Size);
        const QString Name = Sized("keystroke", Size, QStringLiteral("single line"));
        const QString Line = Sized("", Size, QStringLiteral("single line")).trimmed();

        // QScintilla takes about a minute to show a 100 MB line: it is not measured there.
        const bool WithReference = Size <= 10;
        const TPair Load = MeasureLoad(Context, Path, Size, WithReference);
        Context.Report.Add(TimeRow(Sized("load", Size, QStringLiteral("single line")), Load, Size >= 100 ? 2.5 : 0,
                                   QStringLiteral("through OpenPageFile to the repaint; floor: read() and a count "
                                                  "of the lines%1")
                                       .arg(WithReference || !Context.Reference
                                                ? QString()
                                                : QStringLiteral("; QScintilla not measured (a minute a load)"))));

        // Letters at the start, in the middle and at the end of the line, then End and Ctrl+End: as loaded, after
        // 200 KB of other words pasted into its middle and that undone, and after the paste made again.
        const auto Rows = [&](const QString& State) {
            std::vector<TRow> Made;
            const std::pair<QString, std::function<qsizetype()>> Places[] = {
                {QStringLiteral(", at the start"), [] { return qsizetype(0); }},
                {QStringLiteral(", in the middle"), [] { return MiddleOfText(); }},
                {QStringLiteral(", at the end"), [] { return Memo().Text().size(); }},
            };
            for (const auto& [Where, Position] : Places) {
                PlaceCaret(Position());
                Made.push_back(KeyRow(Name + State + Where, TypeLetters(Letters, Context, Counter), Empty.Times,
                                      LetterMedian, LetterP95));
            }
            MoveRows(Made, Line + State, 0, true, Context, Counter);
            return Made;
        };
        LoadPage(Path);
        if (Size >= 100)
            ScreenReaderRows(Context, Line);
        const std::vector<TRow> Loaded = Rows({});
        const qsizetype Before = Memo().Text().size();
        const double PasteTime = Paste();
        const double UndoTime = Undo(Before);
        const std::vector<TRow> Undone = Rows(QStringLiteral(" after the paste undone"));
        const double AgainTime = Paste();
        const std::vector<TRow> PastedRows = Rows(QStringLiteral(" after a 200 KB paste"));
        EmptyPage();

        for (const std::vector<TRow>* State : {&Loaded, &PastedRows, &Undone})
            for (const TRow& Row : *State)
                Context.Report.Add(Row);
        Context.Report.Add(TimeRow(QStringLiteral("paste 200 KB into the middle of a %1").arg(Line),
                                   {{PasteTime}, {}, {}}, 0,
                                   QStringLiteral("to the end of its repaint; the undo (Ctrl+Z) %1 ms, the paste "
                                                  "again after typing %2 ms")
                                       .arg(UndoTime * 1000, 0, 'f', 1)
                                       .arg(AgainTime * 1000, 0, 'f', 1)));
    }
    ClusterLineRows(Context, Counter, Empty, Letters);
}
