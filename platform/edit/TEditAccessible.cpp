#include "platform/edit/TEditAccessible.h"
#include "platform/edit/CaretUnits.h"
#include "platform/edit/TEditView.h"
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

namespace {

// An edit larger than this is not reported with its text, which would cross D-Bus whole; the caret event after
// it tells the assistive technology to read again, as after a fill.
constexpr qsizetype MaxReportedEdit = qsizetype(1) << 20;

int MaxCount = INT_MAX;
int MaxSlice = TEditAccessible::DefaultMaxSlice;

QAccessibleInterface* Factory(const QString&, QObject* Object)
{
    // Qt asks for each class name from the most derived one up: the first ask decides.
    if (auto* View = dynamic_cast<TEditView*>(Object))
        return new TEditAccessible(View);
    return nullptr;
}

} // namespace

void TEditAccessible::SetLimits(int Count, int Slice)
{
    MaxCount = Count;
    MaxSlice = Slice;
}

void TEditAccessible::Cut(int& Start, int& End, int Around)
{
    if (End - Start <= MaxSlice)
        return;
    const qsizetype From = std::clamp<qsizetype>(qsizetype(Around) - MaxSlice / 2, Start, End - MaxSlice);
    Start = int(From);
    End = int(From + MaxSlice);
}

void TEditAccessible::Install()
{
    static bool Installed = false;
    if (Installed)
        return;
    Installed = true;
    QAccessible::installFactory(Factory);
}

TEditAccessible::TEditAccessible(TEditView* View)
    : QAccessibleWidget(View, QAccessible::EditableText)
    , FView(View)
{
    // The buffer's character index has followed each edit before this is told of it.
    View->Buffer().AddListener(this);
    // Heard through the timer, so that the connection goes with this interface.
    QObject::connect(View, &TEditView::SelectionChanged, &FSettle, [this] {
        if (QAccessible::isActive())
            FSettle.start();
    });
    FSettle.setSingleShot(true);
    FSettle.setInterval(0);
    QObject::connect(&FSettle, &QTimer::timeout, [this] { SelectionUpdated(); });
}

TEditAccessible::~TEditAccessible()
{
    // Qt deletes the interface as the view goes, when nothing of the view is left but its QWidget.
    if (!FViewGone)
        FView->Buffer().RemoveListener(this);
}

void TEditAccessible::BufferGone()
{
    FViewGone = true;
    FSettle.stop();
}

void* TEditAccessible::interface_cast(QAccessible::InterfaceType Type)
{
    if (Type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
}

QAccessible::State TEditAccessible::state() const
{
    QAccessible::State State = QAccessibleWidget::state();
    State.editable = true;
    State.multiLine = true;
    State.selectableText = true;
    return State;
}

QString TEditAccessible::text(QAccessible::Text Which) const
{
    // The value of a text is read through the text interface, a piece at a time, never whole.
    return Which == QAccessible::Value ? QString() : QAccessibleWidget::text(Which);
}

const TTextBuffer& TEditAccessible::Text() const
{
    return FView->Buffer();
}

const TCharacterIndex& TEditAccessible::Counts() const
{
    FView->CountCharacters();
    return Text().Characters();
}

bool TEditAccessible::Uncounted() const
{
    return !Text().Characters().Built() && Text().Length() >= TEditView::LongBytes;
}

int TEditAccessible::LineCount() const
{
    return int(Text().Lines().Count());
}

qsizetype TEditAccessible::LineStartByte(int Line) const
{
    return Text().Lines().Start(std::clamp(Line, 0, LineCount()));
}

int TEditAccessible::LineStartChar(int Line) const
{
    return int(std::min<qsizetype>(Counts().LineStart(Line), characterCount()));
}

int TEditAccessible::LineOf(int Offset) const
{
    return int(Counts().LineOf(Offset));
}

int TEditAccessible::characterCount() const
{
    return int(std::min<qsizetype>(Counts().Count(), MaxCount));
}

qsizetype TEditAccessible::ByteOf(int Offset) const
{
    return Counts().ByteOf(std::clamp(Offset, 0, characterCount()));
}

int TEditAccessible::OffsetOf(qsizetype Position) const
{
    return int(std::min<qsizetype>(Counts().CharacterOf(Position), characterCount()));
}

QString TEditAccessible::text(int StartOffset, int EndOffset) const
{
    const int Count = characterCount();
    if (EndOffset == -1)
        EndOffset = Count;
    StartOffset = std::clamp(StartOffset, 0, Count);
    EndOffset = std::clamp(EndOffset, 0, Count);
    if (StartOffset >= EndOffset)
        return {};
    // Never more than a slice, from the start asked for.
    EndOffset = int(std::min<qsizetype>(EndOffset, qsizetype(StartOffset) + MaxSlice));
    const qsizetype Start = ByteOf(StartOffset);
    return TCharacterIndex::Decode(Text().Copy(Start, ByteOf(EndOffset) - Start));
}

QList<int> TEditAccessible::Boundaries(int Line, QAccessible::TextBoundaryType Boundary, int Around) const
{
    // The line's words (and the gaps between them) or sentences, as offsets from its start to its end; the line
    // break ends them all, so that no query reads more than a line or two. Of a long line, only those within
    // Reach bytes of the character Around: a word or sentence longer than that is cut where the reach ends.
    constexpr qsizetype Reach = qsizetype(8) << 10;
    qsizetype Start = LineStartByte(Line), End = LineStartByte(Line + 1);
    int First = LineStartChar(Line), Last = LineStartChar(Line + 1);
    if (End - Start > 2 * Reach) {
        const qsizetype At = ByteOf(Around);
        if (At - Start > Reach) {
            First = OffsetOf(At - Reach);
            Start = ByteOf(First);
        }
        if (End - At > Reach) {
            Last = OffsetOf(At + Reach);
            End = ByteOf(Last);
        }
    }
    QList<int> Result{First};
    const QString Line16 = TCharacterIndex::Decode(Text().Copy(Start, End - Start));
    QTextBoundaryFinder Finder(Boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                     : QTextBoundaryFinder::Sentence,
                               Line16);
    qsizetype Unit = 0;
    int Offset = First;
    for (qsizetype At = Finder.toNextBoundary(); At > 0 && At < Line16.size(); At = Finder.toNextBoundary()) {
        if (!(Finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)))
            continue;
        for (; Unit < At; ++Unit)
            if (!Line16[Unit].isLowSurrogate())
                ++Offset;
        Result.append(Offset);
    }
    if (Last > First)
        Result.append(Last);
    return Result;
}

QString TEditAccessible::Segment(TSide Side, int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                 int* EndOffset) const
{
    *StartOffset = *EndOffset = -1;
    const int Count = characterCount();
    if (Offset == -1)
        Offset = Count;
    if (Offset < 0 || Offset > Count)
        return {};
    const int Step = Side == TSide::Before ? -1 : Side == TSide::After ? 1 : 0;
    int Start = -1, End = -1;
    switch (Boundary) {
    case QAccessible::CharBoundary:
        Start = Offset + Step;
        if (Start < 0 || Start >= Count)
            return {};
        End = Start + 1;
        break;
    case QAccessible::NoBoundary:
        if (Side != TSide::At)
            return {};
        Start = 0;
        End = Count;
        Cut(Start, End, Offset);
        break;
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
        // A line with its line break; the empty line after a final line break is a line too.
        const int Line = LineOf(Offset) + Step;
        if (Line < 0 || Line >= LineCount())
            return {};
        Start = LineStartChar(Line);
        End = LineStartChar(Line + 1);
        if (Start >= Count && Counts().Count() > Count)
            return {};   // past the characters offered
        // Of a long line, the part around the offset; of the line before or after, the end nearer it.
        Cut(Start, End, Step == 0 ? Offset : Step < 0 ? End : Start);
        break;
    }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const int Line = LineOf(Offset);
        const QList<int> Here = Boundaries(Line, Boundary, Offset);
        // The piece [Here[I], Here[I + 1]) holds Offset; I is the last one when Offset is the end of the text.
        const qsizetype I = std::upper_bound(Here.begin(), Here.end(), Offset) - Here.begin() - 1;
        if (Side == TSide::At) {
            if (I + 1 >= Here.size())
                return {};
            Start = Here[I];
            End = Here[I + 1];
        } else if (Side == TSide::Before && I > 0) {
            Start = Here[I - 1];
            End = Here[I];
        } else if (Side == TSide::After && I + 2 < Here.size()) {
            Start = Here[I + 1];
            End = Here[I + 2];
        } else {
            // The last piece of the line before, or the first of the line after.
            const int Other = Line + Step;
            if (Other < 0 || Other >= LineCount())
                return {};
            const QList<int> There = Boundaries(Other, Boundary, LineStartChar(Line + (Step > 0 ? 1 : 0)));
            if (There.size() < 2)
                return {};
            Start = Side == TSide::Before ? There[There.size() - 2] : There[0];
            End = Side == TSide::Before ? There.last() : There[1];
        }
        break;
    }
    }
    *StartOffset = Start;
    *EndOffset = End;
    return text(Start, End);
}

QString TEditAccessible::textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                          int* EndOffset) const
{
    return Segment(TSide::Before, Offset, Boundary, StartOffset, EndOffset);
}

QString TEditAccessible::textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                         int* EndOffset) const
{
    return Segment(TSide::After, Offset, Boundary, StartOffset, EndOffset);
}

QString TEditAccessible::textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                      int* EndOffset) const
{
    return Segment(TSide::At, Offset, Boundary, StartOffset, EndOffset);
}

void TEditAccessible::selection(int SelectionIndex, int* StartOffset, int* EndOffset) const
{
    // A plain edit control has one selection.
    *StartOffset = *EndOffset = 0;
    if (SelectionIndex != 0 || FView->SelLength() == 0)
        return;
    *StartOffset = OffsetOf(FView->SelStart());
    *EndOffset = OffsetOf(FView->SelStart() + FView->SelLength());
}

int TEditAccessible::selectionCount() const
{
    return FView->SelLength() > 0 ? 1 : 0;
}

void TEditAccessible::setSelection(int, int StartOffset, int EndOffset)
{
    const int Count = characterCount();
    if (StartOffset < 0 || StartOffset > Count || EndOffset < 0 || EndOffset > Count)
        return;
    // The anchor at the start, the caret at the end.
    FView->SetSelection(ByteOf(StartOffset), ByteOf(EndOffset));
}

void TEditAccessible::addSelection(int StartOffset, int EndOffset)
{
    setSelection(0, StartOffset, EndOffset);
}

void TEditAccessible::removeSelection(int SelectionIndex)
{
    if (SelectionIndex == 0)
        FView->SetSelection(FView->Caret(), FView->Caret());
}

int TEditAccessible::cursorPosition() const
{
    return OffsetOf(FView->Caret());
}

void TEditAccessible::setCursorPosition(int Position)
{
    if (Position < 0 || Position > characterCount())
        return;
    const qsizetype Byte = ByteOf(Position);
    FView->SetSelection(Byte, Byte);
}

QRect TEditAccessible::characterRect(int Offset) const
{
    // In screen coordinates, where the character's glyph is drawn. The end of the text has a rectangle too: the
    // caret stands there.
    const int Count = characterCount();
    if (Offset < 0 || Offset > Count)
        return {};
    const TLineIndex& Lines = Text().Lines();
    qsizetype Position = ByteOf(Offset);
    const qsizetype Line = Lines.LineOf(Position);
    const auto [Left, Right] = BoxOf(Line, Offset);
    qint64 X = Left, Width = Right - Left;
    if (Width <= 0) {   // a line break or the end: as wide as a space, at the caret
        X = FView->XOf(std::min(Position, LineEnd(Line)));
        Width = FView->Measurer().Measure(" ");
    }
    const QPoint TopLeft(int(X / 64 - FView->ScrollX()), int((Line - FView->TopLine()) * FView->LineHeight()));
    return {FView->viewport()->mapToGlobal(TopLeft), QSize(int(std::max<qint64>(1, (Width + 32) / 64)),
                                                         FView->LineHeight())};
}

qsizetype TEditAccessible::LineEnd(qsizetype Line) const
{
    // A line break is drawn as nothing after the line's last character.
    const TLineIndex& Lines = Text().Lines();
    return Line + 1 < Lines.Count() ? Lines.Start(Line + 1) - 2 : Lines.Start(Line + 1);
}

std::pair<qint64, qint64> TEditAccessible::BoxOf(qsizetype Line, int Offset) const
{
    const qsizetype End = LineEnd(Line);
    const qsizetype Position = std::min(ByteOf(Offset), End);
    if (Position >= End)
        return {0, 0};
    // A code point inside a character (an accent, the parts of an emoji or a flag) is drawn as a part of it:
    // each of them has the character's box.
    const qsizetype From = std::max(CharacterStart(Text(), Position), Text().Lines().Start(Line));
    return FView->BoxOf(Line, From, std::min(NextCharacter(Text(), From), End));
}

int TEditAccessible::offsetAtPoint(const QPoint& Point) const
{
    const QPoint At = FView->viewport()->mapFromGlobal(Point);
    if (!FView->viewport()->rect().contains(At))
        return -1;
    const TLineIndex& Lines = Text().Lines();
    const qsizetype Line = FView->TopLine() + At.y() / FView->LineHeight();
    if (Line >= Lines.Count())
        return -1;
    // The character whose glyph is under the point, not the boundary nearest to it; none past the line's end.
    const qint64 X = (FView->ScrollX() + At.x()) * 64 + 32;
    if (X >= FView->LineWidth(Line))
        return -1;
    // The glyph there is drawn beside the nearest boundary, on one side or the other of it in the text (either
    // side of a change of direction): the character whose box holds X, given as its first code point, looked for
    // outwards from that boundary, one character each way at a time. Over right-to-left text the boundary is Qt's
    // hit test, which may land a few characters away where characters fall back on a font that lacks them; the
    // search goes no further than Reach characters each way, and gives the nearest box seen when none holds X.
    constexpr int Reach = 256;
    const qsizetype Start = Lines.Start(Line), End = LineEnd(Line);
    const qsizetype Near = FView->OffsetAtX(Line, X);
    qsizetype Nearest = -1;
    qint64 Distance = 0;
    const auto Holds = [&](qsizetype From, qsizetype To) {
        const auto [Left, Right] = FView->BoxOf(Line, From, To);
        if (Left <= X && X < Right)
            return true;
        const qint64 Away = X < Left ? Left - X : X - Right + 1;
        if (Right > Left && (Nearest < 0 || Away < Distance)) {
            Nearest = From;
            Distance = Away;
        }
        return false;
    };
    for (qsizetype Ahead = Near, Back = Near, Step = 0; Step < Reach && (Ahead < End || Back > Start); ++Step) {
        if (Ahead < End) {
            const qsizetype To = std::min(NextCharacter(Text(), Ahead), End);
            if (Holds(Ahead, To))
                return OffsetOf(Ahead);
            Ahead = To;
        }
        if (Back > Start) {
            const qsizetype From = std::max(PreviousCharacter(Text(), Back), Start);
            if (Holds(From, Back))
                return OffsetOf(From);
            Back = From;
        }
    }
    return Nearest < 0 ? -1 : OffsetOf(Nearest);
}

void TEditAccessible::scrollToSubstring(int StartIndex, int EndIndex)
{
    const qsizetype Start = ByteOf(StartIndex), End = ByteOf(std::max(StartIndex, EndIndex));
    const TLineIndex& Lines = Text().Lines();
    const qsizetype Line = Lines.LineOf(Start);
    const qsizetype Visible = std::max(1, FView->viewport()->height() / FView->LineHeight());
    if (Line < FView->TopLine() || Line >= FView->TopLine() + Visible)
        FView->SetTopLine(Line - Visible / 3);
    // The start in view, and as much of the rest as fits on its line.
    const qint64 Left = FView->XOf(Start) / 64;
    const qint64 Right = Lines.LineOf(End) == Line ? FView->XOf(End) / 64 : Left;
    const qint64 Width = FView->viewport()->width();
    if (Left < FView->ScrollX() || Right > FView->ScrollX() + Width)
        FView->SetScrollX(Right - Left < Width ? Right - Width + Width / 8 : Left - Width / 8);
}

QString TEditAccessible::attributes(int, int* StartOffset, int* EndOffset) const
{
    // Plain text: one run without attributes.
    *StartOffset = 0;
    *EndOffset = characterCount();
    return {};
}

void TEditAccessible::TextRemoving(qsizetype Offset, qsizetype Count)
{
    // Told with the text still there, so that the removed text goes with the event.
    if (!QAccessible::isActive())
        return;
    if (Count > MaxReportedEdit || Uncounted()) {
        FFilled = true;
        return;
    }
    QAccessibleTextRemoveEvent Event(FView, OffsetOf(Offset), TCharacterIndex::Decode(Text().Copy(Offset, Count)));
    QAccessible::updateAccessibility(&Event);
}

void TEditAccessible::TextChanged(qsizetype Offset, qsizetype /*Removed*/, qsizetype Inserted)
{
    if (!QAccessible::isActive())
        return;
    // A load (the text replaced at once, a fill) raises no text event, which would carry the whole text.
    if (Text().LastChange().Kind == TTextBuffer::TChange::TKind::Load || Inserted > MaxReportedEdit
        || Uncounted()) {
        FFilled = true;
        FSettle.start();
        return;
    }
    if (Inserted == 0)
        return;
    QAccessibleTextInsertEvent Event(FView, OffsetOf(Offset), TCharacterIndex::Decode(Text().Copy(Offset, Inserted)));
    QAccessible::updateAccessibility(&Event);
}

void TEditAccessible::SelectionUpdated()
{
    if (FViewGone || !QAccessible::isActive())
        return;
    const int Caret = cursorPosition();
    int SelStart = Caret, SelEnd = Caret;
    if (FView->SelLength() > 0)
        selection(0, &SelStart, &SelEnd);
    const bool WasSelected = FReportedSelStart != FReportedSelEnd;
    if ((SelStart != SelEnd || WasSelected) && (SelStart != FReportedSelStart || SelEnd != FReportedSelEnd)) {
        QAccessibleTextSelectionEvent Event(FView, SelStart, SelEnd);
        Event.setCursorPosition(Caret);
        QAccessible::updateAccessibility(&Event);
    }
    // After a fill, also where the caret stays: the text is to be read again.
    if (Caret != FReportedCaret || FFilled) {
        QAccessibleTextCursorEvent Event(FView, Caret);
        QAccessible::updateAccessibility(&Event);
    }
    FFilled = false;
    FReportedCaret = Caret;
    FReportedSelStart = SelStart;
    FReportedSelEnd = SelEnd;
}
