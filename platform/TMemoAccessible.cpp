#include "platform/TMemoAccessible.h"
#include <Qsci/qsciscintillabase.h>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>

namespace {

using Sci = QsciScintillaBase;
constexpr long Utf32 = Sci::SC_LINECHARACTERINDEX_UTF32;
constexpr char32_t Replacement = 0xFFFD;
// An edit larger than this is not reported with its text, which would cross D-Bus whole; the caret event after
// it tells the assistive technology to read again, as after a fill.
constexpr int MaxReportedEdit = 1 << 20;

bool (*IsMemoEditor)(const QObject*) = nullptr;

QAccessibleInterface* Factory(const QString&, QObject* Object)
{
    // Qt asks for each class name from the most derived one up: the first ask decides.
    if (Object && IsMemoEditor(Object))
        return new TMemoAccessible(static_cast<QsciScintillaBase*>(Object));
    return nullptr;
}

bool IsTrail(uchar Byte)
{
    return (Byte & 0xC0) == 0x80;
}

// One character of the buffer as Scintilla's UTF-32 line index counts it (its UTF-8 classification): how many
// bytes it takes and what it reads as. A byte that does not begin a valid sequence is a character by itself.
struct TChar {
    int Bytes;
    char32_t Code;
};

TChar NextChar(const uchar* S, qsizetype Available)
{
    const uchar Lead = S[0];
    if (Lead < 0x80)
        return {1, Lead ? char32_t(Lead) : Replacement};   // NUL cannot cross D-Bus in a string
    const int Width = Lead < 0xC2 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : Lead < 0xF5 ? 4 : 1;
    if (Width == 1 || Width > Available || !IsTrail(S[1]))
        return {1, Replacement};
    if (Width == 2)
        return {2, char32_t((Lead & 0x1F) << 6 | (S[1] & 0x3F))};
    if (!IsTrail(S[2]))
        return {1, Replacement};
    if (Width == 3) {
        if ((Lead == 0xE0 && S[1] < 0xA0) || (Lead == 0xED && S[1] >= 0xA0))   // overlong, surrogate
            return {1, Replacement};
        const char32_t Code = (Lead & 0x0F) << 12 | (S[1] & 0x3F) << 6 | (S[2] & 0x3F);
        if (Code >= 0xFFFE || (Code >= 0xFDD0 && Code <= 0xFDEF))   // a non-character: one character, unreadable
            return {3, Replacement};
        return {3, Code};
    }
    if (!IsTrail(S[3]))
        return {1, Replacement};
    if ((S[1] & 0x0F) == 0x0F && S[2] == 0xBF && (S[3] == 0xBE || S[3] == 0xBF))   // U+xFFFE, U+xFFFF
        return {4, Replacement};
    if ((Lead == 0xF0 && S[1] < 0x90) || (Lead == 0xF4 && S[1] >= 0x90))   // overlong, beyond U+10FFFF
        return {1, Replacement};
    return {4, char32_t((Lead & 0x07) << 18 | (S[1] & 0x3F) << 12 | (S[2] & 0x3F) << 6 | (S[3] & 0x3F))};
}

QString Decode(QByteArrayView Bytes)
{
    QString Text;
    Text.reserve(Bytes.size());
    const auto* S = reinterpret_cast<const uchar*>(Bytes.data());
    for (qsizetype I = 0; I < Bytes.size();) {
        const TChar C = NextChar(S + I, Bytes.size() - I);
        if (C.Code < 0x10000) {
            Text.append(QChar(char16_t(C.Code)));
        } else {
            Text.append(QChar::highSurrogate(C.Code));
            Text.append(QChar::lowSurrogate(C.Code));
        }
        I += C.Bytes;
    }
    return Text;
}

} // namespace

void TMemoAccessible::Install(bool (*IsEditor)(const QObject* Object))
{
    if (IsMemoEditor)
        return;
    IsMemoEditor = IsEditor;
    QAccessible::installFactory(Factory);
}

TMemoAccessible::TMemoAccessible(QsciScintillaBase* Editor)
    : QAccessibleWidget(Editor, QAccessible::EditableText)
    , FEditor(Editor)
{
    FUpdateConnection = QObject::connect(Editor, &QsciScintillaBase::SCN_UPDATEUI, Editor,
                                         [this](int Updated) { SelectionUpdated(Updated); });
    FModifiedConnection = QObject::connect(
        Editor, &QsciScintillaBase::SCN_MODIFIED, Editor,
        [this](int Position, int Type, const char*, int Length, int, int, int, int, int, int) {
            Modifying(Position, Type, Length);
        });
    FFlushTimer.setSingleShot(true);
    FFlushTimer.setInterval(0);
    QObject::connect(&FFlushTimer, &QTimer::timeout, [this] { FlushInsert(); });
}

TMemoAccessible::~TMemoAccessible()
{
    // The index stays: the editor may be half destroyed by now, and it goes with the editor's document.
    QObject::disconnect(FUpdateConnection);
    QObject::disconnect(FModifiedConnection);
}

void* TMemoAccessible::interface_cast(QAccessible::InterfaceType Type)
{
    if (Type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
}

QAccessible::State TMemoAccessible::state() const
{
    QAccessible::State State = QAccessibleWidget::state();
    State.editable = true;
    State.multiLine = true;
    State.selectableText = true;
    return State;
}

QString TMemoAccessible::text(QAccessible::Text Which) const
{
    // The value of a text is read through the text interface, a piece at a time, never whole.
    return Which == QAccessible::Value ? QString() : QAccessibleWidget::text(Which);
}

long TMemoAccessible::Send(unsigned int Message, unsigned long WParam, long LParam) const
{
    return FEditor->SendScintilla(Message, WParam, LParam);
}

int TMemoAccessible::LineCount() const
{
    return int(Send(Sci::SCI_GETLINECOUNT));
}

long TMemoAccessible::LineStartByte(int Line) const
{
    return Line >= LineCount() ? Send(Sci::SCI_GETLENGTH) : Send(Sci::SCI_POSITIONFROMLINE, Line);
}

void TMemoAccessible::NeedIndex() const
{
    // Qt makes the interface when the editor is first shown, whether or not anything listens: the index is made
    // on the first question instead. Scintilla then keeps it up to date on every edit, at the cost of the lines
    // edited.
    if (FIndexed)
        return;
    Send(Sci::SCI_ALLOCATELINECHARACTERINDEX, Utf32);
    FIndexed = true;
}

int TMemoAccessible::LineStartChar(int Line) const
{
    NeedIndex();
    return int(Send(Sci::SCI_INDEXPOSITIONFROMLINE, std::min(Line, LineCount()), Utf32));
}

int TMemoAccessible::LineOf(int Offset) const
{
    NeedIndex();
    return int(Send(Sci::SCI_LINEFROMINDEXPOSITION, Offset, Utf32));
}

int TMemoAccessible::characterCount() const
{
    return LineStartChar(LineCount());
}

QByteArray TMemoAccessible::Bytes(long Start, long End) const
{
    // Copied out, so that the gap in Scintilla's buffer stays where it is.
    if (End <= Start)
        return {};
    QByteArray Result(End - Start + 1, Qt::Uninitialized);
    FEditor->SendScintilla(Sci::SCI_GETTEXTRANGE, Start, End, Result.data());
    Result.chop(1);
    return Result;
}

long TMemoAccessible::ByteOf(int Offset) const
{
    const int Line = LineOf(Offset);
    int Rest = Offset - LineStartChar(Line);
    const long Start = LineStartByte(Line);
    // A character takes at most four bytes.
    const QByteArray Line8 = Bytes(Start, std::min(LineStartByte(Line + 1), Start + 4L * Rest + 4));
    const auto* S = reinterpret_cast<const uchar*>(Line8.data());
    qsizetype I = 0;
    for (; Rest > 0 && I < Line8.size(); --Rest)
        I += NextChar(S + I, Line8.size() - I).Bytes;
    return Start + long(I);
}

int TMemoAccessible::OffsetOf(long Position) const
{
    const int Line = int(Send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(Position)));
    const long Start = LineStartByte(Line);
    const QByteArray Line8 = Bytes(Start, std::min(LineStartByte(Line + 1), Position + 4));
    const auto* S = reinterpret_cast<const uchar*>(Line8.data());
    int Count = 0;
    for (qsizetype I = 0; I < Line8.size(); ++Count) {
        I += NextChar(S + I, Line8.size() - I).Bytes;
        if (Start + I > Position)
            break;
    }
    return LineStartChar(Line) + Count;
}

QString TMemoAccessible::text(int StartOffset, int EndOffset) const
{
    const int Count = characterCount();
    if (EndOffset == -1)
        EndOffset = Count;
    StartOffset = std::clamp(StartOffset, 0, Count);
    EndOffset = std::clamp(EndOffset, 0, Count);
    if (StartOffset >= EndOffset)
        return {};
    return Decode(Bytes(ByteOf(StartOffset), ByteOf(EndOffset)));
}

QList<int> TMemoAccessible::Boundaries(int Line, QAccessible::TextBoundaryType Boundary) const
{
    // The line's words (and the gaps between them) or sentences, as offsets from its start to its end; the line
    // break ends them all, so that no query reads more than a line or two.
    const int First = LineStartChar(Line);
    const int Last = LineStartChar(Line + 1);
    QList<int> Result{First};
    const QString Text = Decode(Bytes(LineStartByte(Line), LineStartByte(Line + 1)));
    QTextBoundaryFinder Finder(Boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                     : QTextBoundaryFinder::Sentence,
                               Text);
    qsizetype Unit = 0;
    int Offset = First;
    for (qsizetype At = Finder.toNextBoundary(); At > 0 && At < Text.size(); At = Finder.toNextBoundary()) {
        if (!(Finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)))
            continue;
        for (; Unit < At; ++Unit)
            if (!Text[Unit].isLowSurrogate())
                ++Offset;
        Result.append(Offset);
    }
    if (Last > First)
        Result.append(Last);
    return Result;
}

QString TMemoAccessible::Segment(TSide Side, int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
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
        break;
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
        // A line with its line break; the empty line after a final line break is a line too.
        const int Line = LineOf(Offset) + Step;
        if (Line < 0 || Line >= LineCount())
            return {};
        Start = LineStartChar(Line);
        End = LineStartChar(Line + 1);
        break;
    }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const int Line = LineOf(Offset);
        const QList<int> Here = Boundaries(Line, Boundary);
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
            const QList<int> There = Boundaries(Other, Boundary);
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

QString TMemoAccessible::textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                          int* EndOffset) const
{
    return Segment(TSide::Before, Offset, Boundary, StartOffset, EndOffset);
}

QString TMemoAccessible::textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                         int* EndOffset) const
{
    return Segment(TSide::After, Offset, Boundary, StartOffset, EndOffset);
}

QString TMemoAccessible::textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                      int* EndOffset) const
{
    return Segment(TSide::At, Offset, Boundary, StartOffset, EndOffset);
}

void TMemoAccessible::selection(int SelectionIndex, int* StartOffset, int* EndOffset) const
{
    // A plain edit control has one selection.
    *StartOffset = *EndOffset = 0;
    const long Start = Send(Sci::SCI_GETSELECTIONSTART);
    const long End = Send(Sci::SCI_GETSELECTIONEND);
    if (SelectionIndex != 0 || Start == End)
        return;
    *StartOffset = OffsetOf(Start);
    *EndOffset = OffsetOf(End);
}

int TMemoAccessible::selectionCount() const
{
    return Send(Sci::SCI_GETSELECTIONSTART) != Send(Sci::SCI_GETSELECTIONEND) ? 1 : 0;
}

void TMemoAccessible::setSelection(int, int StartOffset, int EndOffset)
{
    // The anchor at the start, the caret at the end.
    const int Count = characterCount();
    Send(Sci::SCI_SETSEL, static_cast<unsigned long>(ByteOf(std::clamp(StartOffset, 0, Count))),
         ByteOf(std::clamp(EndOffset, 0, Count)));
}

void TMemoAccessible::addSelection(int StartOffset, int EndOffset)
{
    setSelection(0, StartOffset, EndOffset);
}

void TMemoAccessible::removeSelection(int SelectionIndex)
{
    if (SelectionIndex == 0)
        Send(Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(Send(Sci::SCI_GETCURRENTPOS)));
}

int TMemoAccessible::cursorPosition() const
{
    return OffsetOf(Send(Sci::SCI_GETCURRENTPOS));
}

void TMemoAccessible::setCursorPosition(int Position)
{
    Send(Sci::SCI_GOTOPOS, static_cast<unsigned long>(ByteOf(std::clamp(Position, 0, characterCount()))));
}

QRect TMemoAccessible::characterRect(int Offset) const
{
    // In screen coordinates. The end of the text has a rectangle too: the caret stands there.
    const int Count = characterCount();
    if (Offset < 0 || Offset > Count)
        return {};
    const long Position = ByteOf(Offset);
    const long Next = Offset < Count ? ByteOf(Offset + 1) : Position;
    const long Line = Send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(Position));
    const int X = int(Send(Sci::SCI_POINTXFROMPOSITION, 0, Position));
    const int Y = int(Send(Sci::SCI_POINTYFROMPOSITION, 0, Position));
    int Width = 0;
    if (Next > Position && Send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(Next)) == Line)
        Width = int(Send(Sci::SCI_POINTXFROMPOSITION, 0, Next)) - X;
    if (Width <= 0)   // a line break or the end: as wide as a space
        Width = int(FEditor->SendScintilla(Sci::SCI_TEXTWIDTH, uintptr_t(Sci::STYLE_DEFAULT), " "));
    const int Height = int(Send(Sci::SCI_TEXTHEIGHT, static_cast<unsigned long>(Line)));
    return {FEditor->viewport()->mapToGlobal(QPoint(X, Y)), QSize(Width, Height)};
}

int TMemoAccessible::offsetAtPoint(const QPoint& Point) const
{
    const QPoint At = FEditor->viewport()->mapFromGlobal(Point);
    if (!FEditor->viewport()->rect().contains(At))
        return -1;
    const long Position = Send(Sci::SCI_CHARPOSITIONFROMPOINTCLOSE, static_cast<unsigned long>(At.x()), At.y());
    return Position < 0 ? -1 : OffsetOf(Position);
}

void TMemoAccessible::scrollToSubstring(int StartIndex, int EndIndex)
{
    const int Count = characterCount();
    Send(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(ByteOf(std::clamp(EndIndex, 0, Count))),
         ByteOf(std::clamp(StartIndex, 0, Count)));
}

QString TMemoAccessible::attributes(int, int* StartOffset, int* EndOffset) const
{
    // Plain text: one run without attributes.
    *StartOffset = 0;
    *EndOffset = characterCount();
    return {};
}

void TMemoAccessible::SelectionUpdated(int Updated)
{
    if (!(Updated & (Sci::SC_UPDATE_SELECTION | Sci::SC_UPDATE_CONTENT)) || !QAccessible::isActive())
        return;
    FlushInsert();
    // Text that changed with no edit reported was filled in whole: the caret event tells the assistive
    // technology to read it again.
    const bool Filled = (Updated & Sci::SC_UPDATE_CONTENT) && !FTextReported;
    FTextReported = false;
    const int Caret = cursorPosition();
    const long Start = Send(Sci::SCI_GETSELECTIONSTART);
    const long End = Send(Sci::SCI_GETSELECTIONEND);
    const int SelStart = Start == End ? Caret : OffsetOf(Start);
    const int SelEnd = Start == End ? Caret : OffsetOf(End);
    const bool WasSelected = FReportedSelStart != FReportedSelEnd;
    if ((SelStart != SelEnd || WasSelected) && (SelStart != FReportedSelStart || SelEnd != FReportedSelEnd)) {
        QAccessibleTextSelectionEvent Event(FEditor, SelStart, SelEnd);
        Event.setCursorPosition(Caret);
        QAccessible::updateAccessibility(&Event);
    }
    if (Caret != FReportedCaret || Filled) {
        QAccessibleTextCursorEvent Event(FEditor, Caret);
        QAccessible::updateAccessibility(&Event);
    }
    FReportedCaret = Caret;
    FReportedSelStart = SelStart;
    FReportedSelEnd = SelEnd;
}

void TMemoAccessible::Modifying(int Position, int Type, int Length)
{
    // Raised just before each change, with the text as it still is. QScintilla hands over no text before an
    // insertion, so that one is told once it is done: here, before the next change, or after the edit.
    if (!QAccessible::isActive())
        return;
    FlushInsert();
    if (Length <= 0 || Length > MaxReportedEdit)
        return;
    if (Type & Sci::SC_MOD_BEFOREINSERT) {
        FPendingInsert = {Position, Length, OffsetOf(Position), Send(Sci::SCI_GETLENGTH) + Length};
        FFlushTimer.start();
    } else if (Type & Sci::SC_MOD_BEFOREDELETE) {
        QAccessibleTextRemoveEvent Event(FEditor, OffsetOf(Position), Decode(Bytes(Position, Position + Length)));
        QAccessible::updateAccessibility(&Event);
        FTextReported = true;
    }
}

void TMemoAccessible::FlushInsert()
{
    if (FPendingInsert.Position < 0)
        return;
    const TPendingInsert Insert = FPendingInsert;
    FPendingInsert = {};
    // A fill since (no notification, no undo left) leaves nothing of it to tell.
    if (Send(Sci::SCI_GETLENGTH) != Insert.LengthAfter || !Send(Sci::SCI_CANUNDO))
        return;
    QAccessibleTextInsertEvent Event(FEditor, Insert.Offset,
                                     Decode(Bytes(Insert.Position, Insert.Position + Insert.Length)));
    QAccessible::updateAccessibility(&Event);
    FTextReported = true;
}
