// Qt as the oracle: the edit control and a QPlainTextEdit, side by side in one process with the same font and
// size, get the same seeded random keys and mouse gestures over a table of texts; after every step their text,
// caret and selection must agree. A gesture aims at a character (its left or right half, its left edge), right of
// a line's end or below the last line, each point found from the widget's own geometry of that character, so the
// two need not lay out to the pixel alike. A difference fails with the seed and the shortest sequence of steps
// that still shows one (steps dropped while it fails).
//
// Accepted differences. Those a step may show are in Accepted() below, each with its reason: the step is then
// counted, Qt's editor is given this view's caret and selection, and the sequence goes on. Left out of the steps
// and texts instead, each for its reason:
// - Indic conjuncts (consonant, virama, consonant): ICU 72's rules (Unicode 15.0) make two characters of them,
//   Qt 6.4's own tailoring one (Unicode 15.1, which newer ICU has, makes one too).
// - Undo and redo: the history here merges steps by its own rules (typed text in a row, single deletes in a
//   row), which Qt's history does not follow exactly, so an undo after mixed edits may take back another amount.
// - Fonts: under the build's fonts alone, emoji have no glyphs, and Qt's editor and this view measure what stands
//   in for them apart (Up and Down from a line of emoji land elsewhere); the test runs under a desktop's fonts.
// - Tab inserts nothing here; Shift+Return does nothing here (Qt inserts a line separator).
// - A press inside the selection followed by a move starts a drag of the text in both (a nested event loop);
//   before a drag gesture with a selection standing, a click at its start takes the selection away, and the drag
//   is not played if a selection is left.
// - A press near the last double click would make any gesture a triple click (the test's double-click interval
//   outlasts a run): such a gesture is not played, unless it is the triple click it means to be.
// - A point on a glyph is a pixel on the same half of it whether the pixel's left edge (as Qt's editor takes it)
//   or its centre (as this view does) is taken, so that the half-pixel between the two conventions decides
//   nothing; a point at a character's left edge is the first pixel inside it.
#include "platform/edit/TEditView.h"
#include <QApplication>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>
#include <functional>
#include <optional>

namespace {

struct TKey {
    Qt::Key Key;
    Qt::KeyboardModifiers Mods;
    const char* Name;
};

const std::vector<TKey>& Keys()
{
    static const std::vector<TKey> All = {
        {Qt::Key_Left, {}, "Left"}, {Qt::Key_Right, {}, "Right"},
        {Qt::Key_Left, Qt::ShiftModifier, "Shift+Left"}, {Qt::Key_Right, Qt::ShiftModifier, "Shift+Right"},
        {Qt::Key_Left, Qt::ControlModifier, "Ctrl+Left"}, {Qt::Key_Right, Qt::ControlModifier, "Ctrl+Right"},
        {Qt::Key_Up, {}, "Up"}, {Qt::Key_Down, {}, "Down"},
        {Qt::Key_Home, {}, "Home"}, {Qt::Key_End, {}, "End"},
        {Qt::Key_Home, Qt::ControlModifier, "Ctrl+Home"}, {Qt::Key_End, Qt::ControlModifier, "Ctrl+End"},
        {Qt::Key_Delete, {}, "Delete"}, {Qt::Key_Backspace, {}, "Backspace"},
        {Qt::Key_Backspace, Qt::ControlModifier, "Ctrl+Backspace"}, {Qt::Key_Delete, Qt::ControlModifier, "Ctrl+Delete"},
        {Qt::Key_X, {}, "x"}, {Qt::Key_Space, {}, "Space"}, {Qt::Key_Return, {}, "Return"},
        {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
    };
    return All;
}

enum class TAction { Key, Click, ShiftClick, DoubleClick, TripleClick, Drag, WordDrag, LineDrag };
// Where a gesture aims: a character's left or right half, its left edge, right of its line's end, below the last
// line (under the character).
enum class TPlace { Left, Right, Edge, PastEnd, Below };

// What a step aims at, in numbers drawn once: which line and character they pick is decided when the step is
// played, from the text as it is then, so that a step means something in a shorter sequence too.
struct TTarget {
    quint32 Line = 0, Char = 0, Shift = 0;
    TPlace Place = TPlace::Left;
};

struct TStep {
    TAction Action = TAction::Key;
    quint32 Key = 0;
    TTarget From, To;   // To for the drags only
};

template <typename T> T Pick(QRandomGenerator& Random, std::initializer_list<std::pair<T, int>> Weighted)
{
    int Total = 0;
    for (const auto& [Value, Weight] : Weighted)
        Total += Weight;
    int Draw = int(Random.bounded(quint32(Total)));
    for (const auto& [Value, Weight] : Weighted)
        if ((Draw -= Weight) < 0)
            return Value;
    return Weighted.begin()->first;
}

TTarget RandomTarget(QRandomGenerator& Random)
{
    TTarget Target;
    Target.Line = Random.generate();
    Target.Char = Random.generate();
    Target.Shift = Random.generate();
    Target.Place = Pick<TPlace>(Random, {{TPlace::Left, 30}, {TPlace::Right, 30}, {TPlace::Edge, 20},
                                         {TPlace::PastEnd, 13}, {TPlace::Below, 7}});
    return Target;
}

TStep RandomStep(QRandomGenerator& Random)
{
    TStep Step;
    Step.Action = Pick<TAction>(Random, {{TAction::Key, 60}, {TAction::Click, 10}, {TAction::ShiftClick, 6},
                                         {TAction::DoubleClick, 7}, {TAction::TripleClick, 4}, {TAction::Drag, 6},
                                         {TAction::WordDrag, 5}, {TAction::LineDrag, 2}});
    Step.Key = Random.bounded(quint32(Keys().size()));
    Step.From = RandomTarget(Random);
    Step.To = RandomTarget(Random);
    return Step;
}

// Text and selection as Qt counts them: UTF-16 positions, a line break one "\n".
struct TSeen {
    QString Text;
    int Anchor = 0, Caret = 0;
    bool operator==(const TSeen&) const = default;
    QString Show() const
    {
        QString Out = Text;
        Out.insert(std::max(Anchor, Caret), Anchor < Caret ? QStringLiteral("|") : QStringLiteral("^"));
        if (Anchor != Caret)
            Out.insert(std::min(Anchor, Caret), Anchor < Caret ? QStringLiteral("^") : QStringLiteral("|"));
        // A long text shown around the selection only.
        const qsizetype First = Out.indexOf(QRegularExpression(QStringLiteral("[|^]")));
        const qsizetype Last = Out.lastIndexOf(QRegularExpression(QStringLiteral("[|^]")));
        if (Out.size() > 160) {
            const qsizetype To = std::min(Out.size(), Last + 40);
            Out = (First > 40 ? QStringLiteral("…") : QString()) + Out.mid(std::max<qsizetype>(0, First - 40),
                       Last - First < 80 ? To - std::max<qsizetype>(0, First - 40) : 80)
                  + (Last - First < 80 ? QString() : QStringLiteral(" … ") + Out.mid(Last - 40, 80))
                  + (To < Out.size() ? QStringLiteral("…") : QString());
        }
        return Out.replace('\n', QStringLiteral("⏎"));
    }
};

TSeen Seen(const TEditView& View)
{
    const QByteArray Bytes = View.Text();
    const auto Position = [&](qsizetype Offset) {
        QByteArray Before = Bytes.left(Offset);
        return int(QString::fromUtf8(Before.replace("\r\n", "\n")).size());
    };
    QByteArray Plain = Bytes;
    return {QString::fromUtf8(Plain.replace("\r\n", "\n")), Position(View.Anchor()), Position(View.Caret())};
}

TSeen Seen(const QPlainTextEdit& Edit)
{
    const QTextCursor Cursor = Edit.textCursor();
    return {Edit.toPlainText(), Cursor.anchor(), Cursor.position()};
}

// Qt's editor with its blocks' geometry in reach.
class TQtEdit final : public QPlainTextEdit {
public:
    QRectF BlockRect(const QTextBlock& Block) const { return blockBoundingGeometry(Block).translated(contentOffset()); }
};

// A target as each widget shows it: a point on its viewport.
struct TAim {
    QPoint Ours, Qts;
    QString Shown;
    bool AfterMark = false;   // the character aimed at holds or follows a nonspacing mark or a joiner
    int Expected = -1;        // the boundary nearest to the point by the glyphs' edges, on a left-to-right letter
    bool Empty = false;       // on an empty line
    bool Rtl = false;         // on a line that has right-to-left text
    bool Space = false;       // on a space, or on the edge after one
};


// The first strong character of Line runs right to left: Qt's editor makes the line a right-to-left paragraph.
bool RightToLeftParagraph(const QString& Line)
{
    for (const char32_t Code : Line.toUcs4()) {
        const QChar::Direction Direction = QChar::direction(Code);
        if (Direction == QChar::DirL)
            return false;
        if (Direction == QChar::DirR || Direction == QChar::DirAL)
            return true;
    }
    return false;
}

// Where Target lies in each widget, or nothing when it is out of either one's view. The character is one Qt's
// layout steps over (a grapheme cluster), its box in each widget that widget's own: the glyph runs of Qt's layout,
// the view's BoxOf.
std::optional<TAim> Aim(const TEditView& View, const TQtEdit& Edit, const TTarget& Target)
{
    const QTextDocument* Document = Edit.document();
    const int Line = Target.Place == TPlace::Below ? Document->blockCount() - 1
                                                   : int(Target.Line % quint32(Document->blockCount()));
    const QTextBlock Block = Document->findBlockByNumber(Line);
    const QRectF Rect = Edit.BlockRect(Block);   // lays the block out if an edit left it unlaid
    const QTextLayout* Layout = Block.layout();
    if (Layout->lineCount() == 0)
        return std::nullopt;
    const QTextLine Laid = Layout->lineAt(0);
    const QString Text = Block.text();
    const qsizetype Start = View.Buffer().Lines().Start(Line);
    const auto ByteOf = [&](int Position) { return Start + Text.left(Position).toUtf8().size(); };
    const int OurTop = int(Line - View.TopLine()) * View.LineHeight();
    const qreal OurLeft = -qreal(View.ScrollX());
    int OurY = OurTop + View.LineHeight() / 2;
    int QtY = int(Rect.top() + Laid.y() + Laid.height() / 2);
    if (Target.Place == TPlace::Below) {
        const int Down = View.LineHeight() + int(Target.Shift % quint32(2 * View.LineHeight()));
        OurY += Down;
        QtY += Down;
    }
    TAim Out;
    const auto Inside = [&](const QPoint& At, const QWidget* Viewport) {
        return At.x() >= 0 && At.x() < Viewport->width() && At.y() >= 0 && At.y() < Viewport->height();
    };
    if (Target.Place == TPlace::PastEnd) {
        const int Beyond = 2 + int(Target.Shift % 30);
        Out.Ours = QPoint(int(std::floor(OurLeft + qreal(View.LineWidth(Line)) / 64)) + Beyond, OurY);
        Out.Qts = QPoint(int(std::floor(Rect.left() + Laid.naturalTextWidth())) + Beyond, QtY);
        Out.Shown = QStringLiteral("right of line %1's end").arg(Line);
        Out.Rtl = std::any_of(Text.begin(), Text.end(), [](QChar C) {
            return C.direction() == QChar::DirR || C.direction() == QChar::DirAL;
        });
    } else if (Text.isEmpty()) {
        Out.Ours = QPoint(int(OurLeft) + 1, OurY);
        Out.Qts = QPoint(int(Rect.left()) + 1, QtY);
        Out.Shown = QStringLiteral("empty line %1").arg(Line);
        Out.Empty = true;
    } else {
        // A character among those Qt shows, or any on a line short enough to look through.
        int Low = 0, High = int(Text.size());
        if (Text.size() > 400) {
            const int A = Laid.xToCursor(-Rect.left()), B = Laid.xToCursor(Edit.viewport()->width() - Rect.left());
            Low = std::min(A, B);
            High = std::max(A, B) + 1;
        }
        int Position = Low + int(Target.Char % quint32(High - Low));
        while (Position > 0 && !Layout->isValidCursorPosition(Position))
            --Position;
        if (Position >= Text.size())
            Position = Layout->previousCursorPosition(int(Text.size()));
        const int Next = Layout->nextCursorPosition(Position);
        for (int At = std::max(0, Position - 1); At < Next; ++At)
            Out.AfterMark = Out.AfterMark || Text[At].category() == QChar::Mark_NonSpacing
                            || Text[At].category() == QChar::Other_Format;
        Out.Rtl = std::any_of(Text.begin(), Text.end(), [](QChar C) {
            return C.direction() == QChar::DirR || C.direction() == QChar::DirAL;
        });
        Out.Space = Text[Position].isSpace() || (Position > 0 && Text[Position - 1].isSpace());
        if (!Out.Rtl)
            Out.Expected = Block.position() + (Target.Place == TPlace::Right ? Next : Position);
        qreal QtA = 0, QtB = 0;
        bool Any = false;
        for (const QGlyphRun& Run : Laid.glyphRuns(Position, Next - Position)) {
            const QRectF Box = Run.boundingRect();
            QtA = Any ? std::min(QtA, Box.left()) : Box.left();
            QtB = Any ? std::max(QtB, Box.right()) : Box.right();
            Any = true;
        }
        if (!Any) {
            QtA = std::min(Laid.cursorToX(Position), Laid.cursorToX(Next));
            QtB = std::max(Laid.cursorToX(Position), Laid.cursorToX(Next));
        }
        const auto [OurA, OurB] = View.BoxOf(Line, ByteOf(Position), ByteOf(Next));
        const qreal Part = Target.Place == TPlace::Right ? 0.75 : Target.Place == TPlace::Edge ? 0 : 0.25;
        // A pixel on the half aimed at whether its left edge (Qt's editor) or its centre (this view) is taken; at
        // the left edge, the first pixel inside the character (beside the edge the two sides may be other
        // boundaries, where the direction changes).
        const auto X = [&](qreal Left, qreal Right) {
            const qreal At = Left + Part * (Right - Left), Middle = (Left + Right) / 2;
            if (Target.Place == TPlace::Edge)
                return int(std::ceil(At));
            if (Target.Place == TPlace::Right)
                return int(std::max(std::floor(At), std::ceil(Middle)));
            return int(std::min(std::floor(At), std::ceil(Middle - 0.5) - 1));
        };
        Out.Ours = QPoint(X(OurLeft + qreal(OurA) / 64, OurLeft + qreal(OurB) / 64), OurY);
        Out.Qts = QPoint(X(Rect.left() + QtA, Rect.left() + QtB), QtY);
        const char* Where = Target.Place == TPlace::Right  ? "right half"
                            : Target.Place == TPlace::Edge ? "left edge"
                            : Target.Place == TPlace::Below ? "below the last line"
                                                            : "left half";
        Out.Shown = QStringLiteral("line %1 char %2 \"%3\" (%4)")
                        .arg(Line).arg(Position).arg(Text.mid(Position, Next - Position), QLatin1StringView(Where));
    }
    if (!Inside(Out.Ours, View.viewport()) || !Inside(Out.Qts, Edit.viewport()))
        return std::nullopt;
    return Out;
}

// One widget's side of a gesture: its viewport, and where its last double click was while a press near it would
// still be a triple click (the test's double-click interval outlasts any run).
struct TSide {
    QWidget* Viewport = nullptr;
    std::optional<QPoint> Doubled;
};

struct TMouse {
    QEvent::Type Type;
    bool AtTo;   // at the drag's end, else at its start
    Qt::KeyboardModifiers Mods;
};

// The events of a gesture; of a drag with ClickFirst, the click before it only.
std::vector<TMouse> Gesture(TAction Action, bool ClickFirst)
{
    using E = QEvent;
    std::vector<TMouse> Out;
    Out.reserve(8);   // (also keeps GCC 14 from a false warning of an overflow in the vector's growth)
    const auto Click = [&](Qt::KeyboardModifiers Mods = {}) {
        Out.push_back({E::MouseButtonPress, false, Mods});
        Out.push_back({E::MouseButtonRelease, false, Mods});
    };
    const auto Double = [&] {
        Click();
        Out.push_back({E::MouseButtonPress, false, {}});
        Out.push_back({E::MouseButtonDblClick, false, {}});
    };
    const auto DragOn = [&] {
        Out.push_back({E::MouseMove, true, {}});
        Out.push_back({E::MouseButtonRelease, true, {}});
    };
    switch (Action) {
    case TAction::Key: break;
    case TAction::Click: Click(); break;
    case TAction::ShiftClick: Click(Qt::ShiftModifier); break;
    case TAction::DoubleClick: Double(); Out.push_back({E::MouseButtonRelease, false, {}}); break;
    case TAction::TripleClick: Double(); Out.push_back({E::MouseButtonRelease, false, {}}); Click(); break;
    case TAction::Drag:
        if (ClickFirst) {
            Click();
            break;
        }
        Out.push_back({E::MouseButtonPress, false, {}});
        DragOn();
        break;
    case TAction::WordDrag: Double(); DragOn(); break;
    case TAction::LineDrag:
        Double();
        Out.push_back({E::MouseButtonRelease, false, {}});
        Out.push_back({E::MouseButtonPress, false, {}});
        DragOn();
        break;
    }
    return Out;
}

// Whether each press of Events would be a triple click on Side, the side's double click followed as it goes.
std::vector<bool> Triples(TSide Side, const std::vector<TMouse>& Events, QPoint From, QPoint To)
{
    std::vector<bool> Out;
    for (const TMouse& Event : Events) {
        const QPoint At = Event.AtTo ? To : From;
        if (Event.Type == QEvent::MouseButtonPress) {
            const bool Triple = Side.Doubled && (At - *Side.Doubled).manhattanLength() < QApplication::startDragDistance();
            Out.push_back(Triple);
            if (Triple)
                Side.Doubled.reset();
        } else if (Event.Type == QEvent::MouseButtonDblClick) {
            Side.Doubled = At;
        }
    }
    return Out;
}

void Play(TSide& Side, const std::vector<TMouse>& Events, QPoint From, QPoint To,
          const std::function<void()>& AfterDouble = {})
{
    for (const TMouse& Event : Events) {
        const QPoint At = Event.AtTo ? To : From;
        const bool Release = Event.Type == QEvent::MouseButtonRelease;
        QMouseEvent Mouse(Event.Type, QPointF(At), Side.Viewport->mapToGlobal(QPointF(At)),
                          Event.Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          Release ? Qt::NoButton : Qt::LeftButton, Event.Mods);
        QApplication::sendEvent(Side.Viewport, &Mouse);
        if (Event.Type == QEvent::MouseButtonDblClick && AfterDouble)
            AfterDouble();
        if (Event.Type == QEvent::MouseButtonDblClick)
            Side.Doubled = At;
        else if (Event.Type == QEvent::MouseButtonPress && Side.Doubled
                 && (At - *Side.Doubled).manhattanLength() < QApplication::startDragDistance())
            Side.Doubled.reset();
    }
}

// What a step did, for the accepted differences to judge.
struct TDone {
    const TStep& Step;
    QStringList Lines;      // the text's lines before the step
    QList<int> LinesSeen;   // the lines the step's caret, anchor and gestures were on, before and after
    bool AfterMark = false;             // a point of the step aims at a character with or after a mark or joiner
    bool HeldBelow = false;             // the word or line a Shift+click extends from was clicked below the last line
    bool HeldAfterMark = false;         // or on a character with or after a mark or joiner
    bool FromMark = false, ToMark = false;   // which points aim at a character with or after a mark
    int FromExpected = -1, ToExpected = -1;  // the boundary nearest each point, where it is known
    bool ClickedEmpty = false;          // the step before was a gesture on an empty line
    bool OnSpace = false;               // the step's gesture starts on a space or beside one
    bool BesideRightToLeft = false;     // a point of it is right of a line that has right-to-left text
    TSeen QtBefore = {}, QtHeld = {};   // Qt's editor before the step, and after its double click (if any)
    TSeen Ours = {}, Qts = {};          // after the step
};

int LineOf(const QString& Text, int Position)
{
    return int(Text.left(Position).count(u'\n'));
}

// A gesture that puts the caret where its last point is (not a word or a line).
bool CaretGesture(TAction Action)
{
    return Action == TAction::Click || Action == TAction::ShiftClick || Action == TAction::Drag;
}

struct TAccepted {
    const char* Name;
    const char* Reason;
    std::function<bool(const TDone&)> Applies;
};

// The differences from Qt's editor that are kept, each with its reason. Any other difference fails.
const std::vector<TAccepted>& Accepted()
{
    static const std::vector<TAccepted> All = {
        {"right-to-left paragraph",
         "every line here is laid out left to right; Qt makes a line whose first strong character is right to left "
         "a right-to-left paragraph, so carets, Up, Down, Home, End and clicks on such a line land elsewhere",
         [](const TDone& Done) {
             return std::any_of(Done.LinesSeen.begin(), Done.LinesSeen.end(), [&](int Line) {
                 return Line < Done.Lines.size() && RightToLeftParagraph(Done.Lines[Line]);
             });
         }},
        {"Qt's word extension refused",
         "a drag after a double click, or a Shift+click after one, extends the selection by words; Qt's editor "
         "leaves it as it was wherever its cursor cannot move to the start or the end of the word under the "
         "pointer (at a line's start or end, on spaces, beside punctuation: QTextCursor's StartOfWord and "
         "EndOfWord report no move there), while here it reaches the nearer end of that word",
         [](const TDone& Done) {
             const bool Words = Done.Step.Action == TAction::WordDrag || Done.Step.Action == TAction::ShiftClick;
             const TSeen& Kept = Done.Step.Action == TAction::WordDrag ? Done.QtHeld : Done.QtBefore;
             return Words && Done.Qts == Kept && Done.Ours.Text == Done.Qts.Text;
         }},
        {"Qt's hit beside a mark or a joiner",
         "Qt's hit test of a point on a character that holds or follows a combining mark, a variation selector or "
         "a zero-width joiner may answer a boundary one character or a run further (its layout's x-to-cursor across "
         "such a cluster); here the boundary nearest to the point by the glyphs' edges is taken (where the caret "
         "goes under the pointer, it must be that one)",
         [](const TDone& Done) {
             return Done.Step.Action != TAction::Key
                    && ((Done.AfterMark && !CaretGesture(Done.Step.Action))
                        || (Done.AfterMark && Done.Step.Action == TAction::Drag
                            && (!Done.FromMark || Done.Ours.Anchor == Done.FromExpected)
                            && (!Done.ToMark || Done.Ours.Caret == Done.ToExpected))
                        || (Done.AfterMark && Done.Step.Action != TAction::Drag && Done.Ours.Caret == Done.FromExpected)
                        || (Done.Step.Action == TAction::ShiftClick && Done.HeldAfterMark));
         }},
        {"double click on spaces",
         "a double click on spaces selects nothing here and leaves the caret under the pointer (a word is never "
         "spaces); Qt's editor may select a space there or put the caret at the spaces' start (its word under the "
         "cursor over white space)",
         [](const TDone& Done) {
             return (Done.Step.Action == TAction::DoubleClick || Done.Step.Action == TAction::WordDrag) && Done.OnSpace;
         }},
        {"Up and Down after a click on an empty line",
         "after a click on a line an edit has just made (not yet laid out by Qt's editor), Qt keeps the x that Up and "
         "Down remembered from before the click; here the click sets it",
         [](const TDone& Done) {
             const Qt::Key Key = Keys()[Done.Step.Key].Key;
             return Done.Step.Action == TAction::Key && Done.ClickedEmpty && (Key == Qt::Key_Up || Key == Qt::Key_Down);
         }},
        {"right of a right-to-left end",
         "a click right of a line puts the caret at the boundary drawn nearest to the line's right end, under the "
         "pointer (a double click takes the word there); where right-to-left text ends the line, Qt's editor puts "
         "it at the line's logical end, which is drawn inside the line; Up and Down with a remembered x right of "
         "the line they land on likewise",
         [](const TDone& Done) {
             if (Done.Step.Action != TAction::Key)
                 return Done.BesideRightToLeft;
             // Up and Down with an x right of the line they land on, as a click there.
             const Qt::Key Key = Keys()[Done.Step.Key].Key;
             const QStringList Lines = Done.Qts.Text.split(u'\n');
             const int Line = LineOf(Done.Qts.Text, Done.Qts.Caret);
             const int End = int(Done.Qts.Text.left(Done.Qts.Caret).lastIndexOf(u'\n') + 1 + Lines[Line].size());
             return (Key == Qt::Key_Up || Key == Qt::Key_Down) && Done.Qts.Caret == End
                    && std::any_of(Lines[Line].begin(), Lines[Line].end(), [](QChar C) {
                           return C.direction() == QChar::DirR || C.direction() == QChar::DirAL;
                       });
         }},
        {"below the last line",
         "a click below the last line keeps its column here (the caret under the pointer on the last line); Qt's "
         "editor puts it at the text's end",
         [](const TDone& Done) {
             return Done.Step.Action != TAction::Key
                    && (Done.Step.From.Place == TPlace::Below || (Done.Step.Action == TAction::ShiftClick && Done.HeldBelow)
                        || (Done.Step.Action >= TAction::Drag && Done.Step.To.Place == TPlace::Below));
         }},
    };
    return All;
}

struct TOutcome {
    int Failed = -1;   // the step that showed a difference not accepted
    QString Difference;
    QStringList Shown;   // the steps as played
    std::map<QString, int> Accepted;
};

TOutcome Run(const QString& Text, const std::vector<TStep>& Steps)
{
    TEditView View;
    TQtEdit Edit;
    Edit.setFont(TEditView::EditorFont());
    Edit.document()->setDocumentMargin(0);
    Edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    Edit.setTabStopDistance(8 * QFontMetricsF(TEditView::EditorFont()).horizontalAdvance(QLatin1Char(' ')));
    for (QWidget* Widget : {static_cast<QWidget*>(&View), static_cast<QWidget*>(&Edit)}) {
        Widget->resize(800, 600);
        Widget->show();
    }
    View.SetText(Text.toUtf8());
    Edit.setPlainText(Text);
    TSide Ours{View.viewport(), {}}, Qts{Edit.viewport(), {}};
    TOutcome Out;
    bool HeldBelow = false, HeldAfterMark = false, ClickedEmpty = false;
    for (size_t I = 0; I < Steps.size(); ++I) {
        const TStep& Step = Steps[I];
        const TSeen Before = Seen(Edit);
        TDone Done{Step, Before.Text.split(u'\n'), {LineOf(Before.Text, Before.Anchor), LineOf(Before.Text, Before.Caret)},
                   false, HeldBelow, HeldAfterMark, false, false, -1, -1, ClickedEmpty, false, false, Before, {}, {}, {}};
        ClickedEmpty = false;
        if (Step.Action == TAction::Key) {
            const TKey& Key = Keys()[Step.Key];
            Out.Shown << QString::fromLatin1(Key.Name);
            const QString Typed = Key.Key == Qt::Key_X ? QStringLiteral("x")
                                  : Key.Key == Qt::Key_Space ? QStringLiteral(" ") : QString();
            View.setFocus();
            QTest::keyClick(&View, Key.Key, Key.Mods);
            QKeyEvent Press(QEvent::KeyPress, Key.Key, Key.Mods, Typed);
            QApplication::sendEvent(&Edit, &Press);
        } else {
            static const char* const Names[] = {"", "click", "shift+click", "double click", "triple click", "drag",
                                                "double-click drag", "triple-click drag"};
            const bool Drags = Step.Action >= TAction::Drag;
            const std::optional<TAim> From = Aim(View, Edit, Step.From);
            const std::optional<TAim> To = Drags ? Aim(View, Edit, Step.To) : From;
            const QString Name = QString::fromLatin1(Names[int(Step.Action)]);
            if (!From || !To) {
                Out.Shown << Name + QStringLiteral(" (out of view: not played)");
                continue;
            }
            Out.Shown << Name + u' ' + From->Shown + (Drags ? QStringLiteral(" to ") + To->Shown : QString());
            Done.AfterMark = From->AfterMark || To->AfterMark;
            Done.FromMark = From->AfterMark;
            Done.ToMark = Drags && To->AfterMark;
            Done.FromExpected = From->Expected;
            Done.ToExpected = To->Expected;
            Done.OnSpace = From->Space;
            ClickedEmpty = From->Empty || To->Empty;
            if (Step.Action == TAction::DoubleClick || Step.Action == TAction::TripleClick
                || Step.Action == TAction::WordDrag || Step.Action == TAction::LineDrag)
            {
                HeldBelow = Step.From.Place == TPlace::Below;
                HeldAfterMark = From->AfterMark;
            }
            Done.BesideRightToLeft = (Step.From.Place == TPlace::PastEnd && From->Rtl)
                                     || (Drags && Step.To.Place == TPlace::PastEnd && To->Rtl);
            const bool ClickFirst = Step.Action == TAction::Drag
                                    && (View.SelLength() > 0 || Edit.textCursor().hasSelection());
            bool Played = false;
            for (const bool Clicked : {false, true}) {
                if (Clicked && (!ClickFirst || View.SelLength() > 0 || Edit.textCursor().hasSelection()))
                    break;   // a press in the selection and a move would drag the text
                const std::vector<TMouse> Events = Gesture(Step.Action, ClickFirst && !Clicked);
                    // Only a triple click's third press may be one, in both: a press near an earlier double click
                // would make any gesture a triple click.
                std::vector<bool> Meant;
                for (const TMouse& Event : Events)
                    if (Event.Type == QEvent::MouseButtonPress)
                        Meant.push_back(Meant.size() == 2 && (Step.Action == TAction::TripleClick
                                                              || Step.Action == TAction::LineDrag));
                if (Triples(Ours, Events, From->Ours, To->Ours) != Meant
                    || Triples(Qts, Events, From->Qts, To->Qts) != Meant) {
                    Out.Shown.back() += QStringLiteral(" (near the last double click: not played)");
                    break;
                }
                View.setFocus();
                Play(Ours, Events, From->Ours, To->Ours);
                Play(Qts, Events, From->Qts, To->Qts, [&] { Done.QtHeld = Seen(Edit); });
                Played = true;
            }
            if (!Played)
                continue;
            const QTextDocument* Document = Edit.document();
            const int Last = Document->blockCount() - 1;
            for (const TTarget* Target : {&Step.From, &Step.To})
                Done.LinesSeen << (Target->Place == TPlace::Below ? Last : int(Target->Line % quint32(Last + 1)));
        }
        const TSeen Here = Seen(View), There = Seen(Edit);
        if (Here == There)
            continue;
        Done.QtBefore = Before;
        Done.Ours = Here;
        Done.Qts = There;
        Done.LinesSeen << LineOf(Here.Text, Here.Anchor) << LineOf(Here.Text, Here.Caret)
                       << LineOf(There.Text, There.Anchor) << LineOf(There.Text, There.Caret);
        const auto Kept = std::find_if(Accepted().begin(), Accepted().end(),
                                       [&](const TAccepted& A) { return A.Applies(Done); });
        if (Here.Text == There.Text && Kept != Accepted().end()) {
            // Qt's editor goes on from where this view is.
            ++Out.Accepted[QString::fromLatin1(Kept->Name)];
            QTextCursor Cursor = Edit.textCursor();
            Cursor.setPosition(Here.Anchor);
            Cursor.setPosition(Here.Caret, QTextCursor::KeepAnchor);
            Edit.setTextCursor(Cursor);
            continue;
        }
        Out.Failed = int(I);
        Out.Difference = QStringLiteral("  here %1\n  Qt   %2").arg(Here.Show(), There.Show());
        break;
    }
    return Out;
}

// Delta debugging: chunks of steps dropped, halving the chunks, while what is left still fails; every failing
// sequence is cut after its failing step.
std::vector<TStep> Shrink(const QString& Text, std::vector<TStep> Steps)
{
    int Trials = 0;
    for (size_t Chunk = std::max<size_t>(1, Steps.size() / 2); Chunk >= 1 && Trials < 300;) {
        bool Dropped = false;
        for (size_t From = 0; From < Steps.size() && Trials < 300;) {
            std::vector<TStep> Fewer = Steps;
            Fewer.erase(Fewer.begin() + qsizetype(From), Fewer.begin() + qsizetype(std::min(From + Chunk, Fewer.size())));
            ++Trials;
            const TOutcome Outcome = Run(Text, Fewer);
            if (Outcome.Failed >= 0) {
                Fewer.resize(size_t(Outcome.Failed) + 1);
                Steps = std::move(Fewer);
                Dropped = true;
            } else {
                From += Chunk;
            }
        }
        if (Chunk == 1 && !Dropped)
            break;
        if (!Dropped)
            Chunk /= 2;
        Chunk = std::max<size_t>(1, std::min(Chunk, Steps.size() / 2));
    }
    return Steps;
}

} // namespace

class TestEditOracle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A press near a double click is a triple click however long the steps between take, in both widgets.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(3600 * 1000);
    }

    void SameAsQt_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("Seeds");
        QTest::newRow("ASCII words") << QStringLiteral("one two, three\nfour  five.six\n\nseven") << 150;
        QTest::newRow("combining marks") << QStringLiteral("ae\u0301x\nabcdefge\u0301te xyz\ne\u0301abc") << 150;
        QTest::newRow("emoji") << QStringLiteral("a👨‍👩‍👧x a🇺🇦🇩🇪x\na👋🏽x a❤️x") << 150;
        QTest::newRow("Devanagari and Cyrillic") << QStringLiteral("aनमतेx Привет\nмир नमते") << 150;
        QTest::newRow("Hebrew and Arabic") << QStringLiteral("abc שלום עולם def\nשלום abc\nx مرحبا 123 y") << 150;
        QTest::newRow("tabs") << QStringLiteral("a\tb\t\tc\n\tx y") << 150;
        QTest::newRow("empty") << QString() << 60;
        QTest::newRow("20,000 characters on a line")
            << QStringLiteral("lorem ipsum dolor sit amet ").repeated(740) + QStringLiteral("\nend") << 30;
        QTest::newRow("right-to-left words on a 9,000-byte line")
            << QStringLiteral("abc ") + QStringLiteral("שלום עולם ").repeated(450) + QStringLiteral("\nend") << 30;
    }
    void SameAsQt()
    {
        QFETCH(QString, Text);
        QFETCH(int, Seeds);
        std::map<QString, int> Accepted;
        for (quint32 Seed = 1; Seed <= quint32(Seeds); ++Seed) {
            QRandomGenerator Random(Seed);
            std::vector<TStep> Steps;
            for (int Step = 0; Step < 60; ++Step)
                Steps.push_back(RandomStep(Random));
            const TOutcome Outcome = Run(Text, Steps);
            for (const auto& [Name, Count] : Outcome.Accepted)
                Accepted[Name] += Count;
            if (Outcome.Failed < 0)
                continue;
            const std::vector<TStep> Shortest = Shrink(Text, {Steps.begin(), Steps.begin() + Outcome.Failed + 1});
            const TOutcome Shown = Run(Text, Shortest);
            QFAIL(qPrintable(QStringLiteral("seed %1, the shortest failing sequence of %2 steps:\n    %3\n%4")
                                 .arg(Seed).arg(Shortest.size())
                                 .arg(Shown.Shown.join(QStringLiteral("\n    ")), Shown.Difference)));
        }
        for (const auto& [Name, Count] : Accepted)
            qInfo("accepted, %d times: %s", Count, qPrintable(Name));
    }
};

QTEST_MAIN(TestEditOracle)
#include "TestEditOracle.moc"
