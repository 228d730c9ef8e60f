// The view's input: the guard around every input event, keys, the mouse, and input methods.
#include "platform/edit/TEditView.h"
#include "platform/edit/CaretUnits.h"
#include "platform/TClipboard.h"
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCharFormat>
#include <algorithm>
#include <utility>

namespace {

bool IsInput(const QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

// Keys and mouse ----------------------------------------------------------------------------------------------

bool TEditView::event(QEvent* Event)
{
    // The Tab key does nothing at all: it neither inserts nor moves the focus.
    if (Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Tab || Key == Qt::Key_Backtab) {
            Event->accept();
            return true;
        }
    }
    if (!Guard || !IsInput(Event))
        return QAbstractScrollArea::event(Event);
    bool Handled = true;
    Guard([&] { Handled = QAbstractScrollArea::event(Event); });
    return Handled;
}

bool TEditView::viewportEvent(QEvent* Event)
{
    if (!Guard || !IsInput(Event))
        return QAbstractScrollArea::viewportEvent(Event);
    bool Handled = true;
    Guard([&] { Handled = QAbstractScrollArea::viewportEvent(Event); });
    return Handled;
}

void TEditView::keyPressEvent(QKeyEvent* Event)
{
    const auto Mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool Shift = Mods & Qt::ShiftModifier;
    const auto Chord = Mods & ~Qt::ShiftModifier;   // Ctrl and Alt
    const bool Plain = Chord == Qt::NoModifier, Ctrl = Chord == Qt::ControlModifier;
    const TLineIndex& Lines = FBuffer.Lines();
    const qsizetype Line = Lines.LineOf(FCaret);
    const auto ToLine = [&](qsizetype Target) {
        Target = std::clamp<qsizetype>(Target, 0, Lines.Count() - 1);
        MoveTo(OffsetAtX(Target, FDesiredX), Shift, true);
    };
    const qsizetype LineEnd = Lines.Start(Line) + FLayout.LineLength(Line);
    const auto DeleteForward = [&] {
        if (SelLength() > 0) {
            ClearSelection();
        } else if (FCaret < FBuffer.Length()) {
            Remove(FCaret, NextCharacter(FBuffer, FCaret) - FCaret, TUndoStack::TMerge::Deleting);
            Edited();
        }
    };
    Event->accept();
    // The commands on the keys of the desktop's key scheme, as Qt's editors take them: cut, copy and paste also
    // on Shift+Delete, Ctrl+Insert and Shift+Insert; where the scheme is X11's, Ctrl+D deletes, Ctrl+K deletes to
    // the line's end, Ctrl+E goes there and Ctrl+Shift+Insert pastes the primary selection; undo and redo on the
    // scheme's keys too (Alt+Backspace undoes where it is Windows').
    static constexpr std::pair<QKeySequence::StandardKey, void (TEditView::*)()> Commands[] = {
        {QKeySequence::Cut, &TEditView::CutToClipboard},
        {QKeySequence::Copy, &TEditView::CopyToClipboard},
        {QKeySequence::Undo, &TEditView::Undo},
        {QKeySequence::Redo, &TEditView::Redo},
    };
    for (const auto& [Key, Command] : Commands) {
        if (Event->matches(Key)) {
            (this->*Command)();
            return;
        }
    }
    if (Event->matches(QKeySequence::Paste)) {
        if (Event->key() == Qt::Key_Insert && Mods == (Qt::ControlModifier | Qt::ShiftModifier)
            && QGuiApplication::clipboard()->supportsSelection()) {
            PasteSelection({});
        } else {
            PasteFromClipboard();
        }
        return;
    }
    if (Event->matches(QKeySequence::Delete)) {
        DeleteForward();
        return;
    }
    if (Event->matches(QKeySequence::DeleteEndOfLine)) {
        // From the anchor to the caret's line's end, as a step of its own.
        const qsizetype From = std::min(FAnchor, LineEnd), To = std::max(FAnchor, LineEnd);
        if (From == To) {
            MoveTo(LineEnd, false);
            return;
        }
        FAnchor = From;
        FCaret = To;
        ClearSelection();
        return;
    }
    if (Event->matches(QKeySequence::MoveToEndOfLine)) {
        MoveTo(LineEnd, false);
        return;
    }
    switch (Event->key()) {
    case Qt::Key_Left:
        if (Plain)
            MoveTo(!Shift && SelLength() > 0 ? SelStart() : PreviousCharacter(FBuffer, FCaret), Shift);
        else if (Ctrl)
            MoveTo(PreviousWordStart(FBuffer, FCaret), Shift);
        return;
    case Qt::Key_Right:
        if (Plain)
            MoveTo(!Shift && SelLength() > 0 ? SelStart() + SelLength() : NextCharacter(FBuffer, FCaret), Shift);
        else if (Ctrl)
            MoveTo(NextWordStart(FBuffer, FCaret), Shift);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (Plain) {
            // Up on the first line and Down on the last leave the caret where it is; with Shift they select to
            // the line's start or end, as in Qt's editors.
            const qsizetype Target = Line + (Event->key() == Qt::Key_Up ? -1 : 1);
            if (Target < 0 || Target >= Lines.Count()) {
                if (Shift)
                    MoveTo(Target < 0 ? Lines.Start(Line) : LineEnd, true);
                return;
            }
            if (FDesiredX < 0)
                FDesiredX = XOf(FCaret);
            ToLine(Target);
        }
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (Plain) {
            const qsizetype Page = Event->key() == Qt::Key_PageUp ? -VisibleLines() : VisibleLines();
            if (FDesiredX < 0)
                FDesiredX = XOf(FCaret);
            FTop = std::clamp<qsizetype>(FTop + Page, 0, verticalScrollBar()->maximum());
            FScrolling = true;
            verticalScrollBar()->setValue(int(FTop));
            FScrolling = false;
            viewport()->update();
            // On the first line Page Up, and on the last Page Down, scroll only: the caret and the selection stay.
            if (std::clamp<qsizetype>(Line + Page, 0, Lines.Count() - 1) != Line)
                ToLine(Line + Page);
        }
        return;
    case Qt::Key_Home:
        if (Plain)
            MoveTo(Lines.Start(Line), Shift);
        else if (Ctrl)
            MoveTo(0, Shift);
        return;
    case Qt::Key_End:
        if (Plain)
            MoveTo(LineEnd, Shift);
        else if (Ctrl)
            MoveTo(FBuffer.Length(), Shift);
        return;
    case Qt::Key_Backspace:
        if (Plain) {
            if (SelLength() > 0) {
                ClearSelection();
            } else if (FCaret > 0) {
                const qsizetype From = PreviousCodePoint(FBuffer, FCaret);   // an accent can be fixed
                const qsizetype Count = FCaret - From;
                FCaret = From;
                Remove(From, Count, TUndoStack::TMerge::Deleting);
                Edited();
            }
        } else if (Ctrl && !Shift) {
            DeleteWord(PreviousWordStart(FBuffer, FCaret), FCaret);
        }
        return;
    case Qt::Key_Delete:
        if (Mods == Qt::ControlModifier) {
            DeleteWord(FCaret, NextWordStart(FBuffer, FCaret));
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Mods == Qt::NoModifier) {
            FUndo.Break();
            Insert("\r\n", TUndoStack::TMerge::Step);
            FUndo.Break();
        }
        return;
    case Qt::Key_Z:
        if (Mods == Qt::ControlModifier) {
            Undo();
            return;
        }
        if (Mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            Redo();
            return;
        }
        break;
    case Qt::Key_Y:
        if (Mods == Qt::ControlModifier) {
            Redo();
            return;
        }
        break;
    case Qt::Key_A:
        if (Mods == Qt::ControlModifier) {
            SelectAll();
            return;
        }
        break;
    default:
        break;
    }
    // With Ctrl or Alt held a key runs a bound command or nothing: it never types its character.
    if (!Plain)
        return;
    const QString Typed = Event->text();
    if (Typed.isEmpty() || std::any_of(Typed.begin(), Typed.end(), [](QChar C) {
            return C.unicode() < 0x20 || C.unicode() == 0x7F;
        })) {
        Event->ignore();
        return;
    }
    Insert(Typed.toUtf8(), TUndoStack::TMerge::Typing);
}

void TEditView::DeleteWord(qsizetype From, qsizetype To)
{
    // With a selection, Ctrl+BackSpace and Ctrl+Delete take the selection alone.
    if (SelLength() > 0) {
        ClearSelection();
        return;
    }
    if (To <= From)
        return;
    FUndo.Break();
    FCaret = From;
    Remove(From, To - From, TUndoStack::TMerge::Step);
    FUndo.Break();
    Edited();
}

qsizetype TEditView::HitTest(const QPoint& Point)
{
    const qsizetype Row = Point.y() < 0 ? -1 : Point.y() / LineHeight();
    const qsizetype Line = std::clamp<qsizetype>(FTop + Row, 0, FBuffer.Lines().Count() - 1);
    return OffsetAtX(Line, std::max<qint64>(0, (FLeft + Point.x()) * 64 + 32));
}

void TEditView::CommitPreedit()
{
    if (FPreedit.isEmpty())
        return;
    const QString Composed = FPreedit;
    QGuiApplication::inputMethod()->commit();   // the input method sends what it composes, to the caret
    if (!FPreedit.isEmpty()) {
        // No input method took it back: what was shown goes in where it stands.
        FPreedit.clear();
        FPreeditLayout.reset();
        QGuiApplication::inputMethod()->reset();
        UpdateLines(FBuffer.Lines().LineOf(FCaret), FBuffer.Lines().LineOf(FCaret));
        Insert(Composed.toUtf8(), FComposedOver ? TUndoStack::TMerge::TypedOver : TUndoStack::TMerge::Typing);
    }
    FCommitted = Composed;
}

void TEditView::DropPreedit()
{
    if (FPreedit.isEmpty())
        return;
    FCommitted = FPreedit;
    FPreedit.clear();
    FPreeditLayout.reset();
    FComposedOver = false;
    QGuiApplication::inputMethod()->reset();
}

void TEditView::mousePressEvent(QMouseEvent* Event)
{
    const QPoint Point = Event->position().toPoint();
    // A composition in progress is committed where it stands before the caret moves, as Qt's editors do.
    if (Event->button() == Qt::LeftButton || Event->button() == Qt::MiddleButton)
        CommitPreedit();
    if (Event->button() != Qt::LeftButton)
        return;
    const qsizetype At = HitTest(Point);
    const bool Shift = Event->modifiers() & Qt::ShiftModifier;
    FDragging = true;
    FDragPoint = Point;
    if (FDoubleClicked.isValid() && FDoubleClicked.elapsed() < QApplication::doubleClickInterval()
        && (Point - FDoubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // A triple click (Shift held or not): the caret's line with its line break, as in Qt's editors.
        FDoubleClicked.invalidate();
        FClickedLine = LineAround(FCaret);
        SetSelection(FClickedLine.first, FClickedLine.second);
        return;
    }
    if (Shift) {
        // After a double or a triple click, Shift extends the selection by words or by lines from what was
        // clicked, as a drag does; else by characters.
        DragTo(At);
        return;
    }
    FDragging = false;
    if (SelLength() > 0 && At >= SelStart() && At < SelStart() + SelLength()) {
        // Inside the selection: a drag of it, or a click once the button is let go (the word or line clicked
        // before is still the one a Shift+click extends from).
        FDragPending = true;
        FPressPoint = Point;
        return;
    }
    // A press at the selection's end keeps them too, as in Qt's editors.
    if (SelLength() == 0 || At != SelStart() + SelLength())
        FClickedWord = FClickedLine = {0, 0};
    MoveTo(At, false);
    FDragging = true;
}

void TEditView::mouseMoveEvent(QMouseEvent* Event)
{
    if (FDragPending && (Event->buttons() & Qt::LeftButton)) {
        if ((Event->position().toPoint() - FPressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            FDragPending = false;
            StartDrag();
        }
        return;
    }
    if (!FDragging || !(Event->buttons() & Qt::LeftButton))
        return;
    FDragPoint = Event->position().toPoint();
    DragTo(HitTest(FDragPoint));
    if (viewport()->rect().contains(FDragPoint))
        FAutoScroll.stop();
    else if (!FAutoScroll.isActive())
        FAutoScroll.start(50, this);
}

void TEditView::PasteSelection(const std::function<void()>& Then)
{
    // Read before Then: a caret move may withdraw our own selection.
    if (PastePrimary) {
        PastePrimary(Then);
        return;
    }
    const QByteArray Bytes = Clipboard::Incoming(QClipboard::Selection);
    if (Then)
        Then();
    if (!Bytes.isEmpty())
        SetSelText(Bytes);
}

void TEditView::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::MiddleButton) {
        // X11's primary selection, pasted where the button is let go; the caret goes there even when it is
        // empty, as in Qt's editors.
        if (!QGuiApplication::clipboard()->supportsSelection())
            return;
        const qsizetype At = HitTest(Event->position().toPoint());
        PasteSelection([this, At] { MoveTo(At, false); });
        return;
    }
    if (Event->button() != Qt::LeftButton)
        return;
    if (FDragPending) {
        FDragPending = false;
        MoveTo(HitTest(Event->position().toPoint()), false);
    }
    if (FDragging) {
        FDragging = false;
        FAutoScroll.stop();
        OfferSelection();
    }
}

void TEditView::mouseDoubleClickEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton)
        return;
    const QPoint Point = Event->position().toPoint();
    const qsizetype At = HitTest(Point);
    FDoubleClicked.start();
    FDoubleClickPoint = Point;
    FDragPending = false;
    FClickedLine = {0, 0};
    FClickedWord = WordUnder(FBuffer, At);
    if (FClickedWord.second > FClickedWord.first)
        SetSelection(FClickedWord.first, FClickedWord.second);
    else
        MoveTo(At, false);
    FDragging = true;
    FDragPoint = Point;
}

std::pair<qsizetype, qsizetype> TEditView::LineAround(qsizetype At) const
{
    const TLineIndex& Lines = FBuffer.Lines();
    const qsizetype Line = Lines.LineOf(At);
    return {Lines.Start(Line), Lines.Start(Line + 1)};
}

void TEditView::DragTo(qsizetype At)
{
    if (FClickedLine.second > FClickedLine.first) {
        if (At >= FClickedLine.first && At <= FClickedLine.second)
            SetSelection(FClickedLine.first, FClickedLine.second);
        else if (At < FClickedLine.first)
            SetSelection(FClickedLine.second, LineAround(At).first);
        else
            SetSelection(FClickedLine.first, LineAround(At).second);
    } else if (FClickedWord.second > FClickedWord.first) {
        if (At >= FClickedWord.first && At <= FClickedWord.second) {
            SetSelection(FClickedWord.first, FClickedWord.second);
            return;
        }
        // The end of the word under the pointer that lies nearer to it by x, as Qt's editors choose (the
        // pointer's x against the caret's x at the word's start and at its end); nothing changes while the
        // pointer is beside the word rather than over it.
        const auto [First, Second] = WordUnder(FBuffer, At);
        const qint64 X = (FLeft + FDragPoint.x()) * 64;
        const qint64 StartX = XOf(First), EndX = XOf(Second);
        if (Second <= First || X < std::min(StartX, EndX) || X > std::max(StartX, EndX))
            return;
        SetSelection(At < FClickedWord.first ? FClickedWord.second : FClickedWord.first,
                     X - StartX < EndX - X ? First : Second);
    } else {
        MoveTo(At, true);
    }
}

// Input methods ---------------------------------------------------------------------------------------------

TEditView::TSurrounding TEditView::Surrounding() const
{
    // The caret's line, cut to a window around the caret: a line may be a gigabyte long.
    constexpr qsizetype Reach = 256;
    const TLineIndex& Lines = FBuffer.Lines();
    const qsizetype Line = Lines.LineOf(FCaret);
    const qsizetype LineStart = Lines.Start(Line), LineEnd = LineStart + FLayout.LineLength(Line);
    const qsizetype Start = CharacterStart(FBuffer, std::max(LineStart, FCaret - Reach));
    const qsizetype End = std::max(FCaret, CharacterStart(FBuffer, std::min(LineEnd, FCaret + Reach)));
    const qsizetype Anchor = std::clamp(FAnchor, Start, End);
    TSurrounding Around;
    Around.Start = Start;
    Around.Text = QString::fromUtf8(FBuffer.Copy(Start, End - Start));
    Around.Caret = int(QString::fromUtf8(FBuffer.Copy(Start, FCaret - Start)).size());
    Around.Anchor = int(QString::fromUtf8(FBuffer.Copy(Start, Anchor - Start)).size());
    return Around;
}

QVariant TEditView::inputMethodQuery(Qt::InputMethodQuery Query) const
{
    switch (Query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
        return FLayout.Measurer().Font();
    case Qt::ImSurroundingText:
        return Surrounding().Text;
    case Qt::ImCursorPosition:
        return Surrounding().Caret;
    case Qt::ImAnchorPosition:
        return Surrounding().Anchor;
    case Qt::ImCurrentSelection: {
        const TSurrounding Around = Surrounding();
        return Around.Text.mid(std::min(Around.Caret, Around.Anchor), std::abs(Around.Caret - Around.Anchor));
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(Query);
    }
}

void TEditView::inputMethodEvent(QInputMethodEvent* Event)
{
    Event->accept();
    const QString Commit = Event->commitString();
    if (!FCommitted.isEmpty()) {
        // ibus commits a composition once more when it is reset (its engines mostly ask it to), and that copy
        // comes after the composition has gone in, with the caret moved on: it is dropped. Anything else the
        // input method puts in first shows that no such copy is on its way.
        const bool Again = Commit == FCommitted && Event->preeditString().isEmpty() && Event->replacementLength() == 0;
        if (Again || !Commit.isEmpty() || !Event->preeditString().isEmpty() || Event->replacementLength() > 0)
            FCommitted.clear();
        if (Again)
            return;
    }
    // As Qt's own editors do: a selection goes as soon as the input method puts anything in, and what it takes
    // back is counted from where the caret is then. All of it is one step of the history.
    bool Removed = false;
    const bool Input = !Commit.isEmpty() || Event->replacementLength() > 0 || Event->preeditString() != FPreedit;
    if (Input && SelLength() > 0) {
        DeleteSelection(TUndoStack::TMerge::Step);
        Removed = true;
    }
    if (Event->replacementLength() > 0) {
        // Text around the caret the input method takes back, counted in UTF-16 from the caret.
        const TSurrounding Around = Surrounding();
        const int From = std::clamp(Around.Caret + Event->replacementStart(), 0, int(Around.Text.size()));
        const int To = std::clamp(From + Event->replacementLength(), From, int(Around.Text.size()));
        const qsizetype Start = Around.Start + Around.Text.left(From).toUtf8().size();
        const qsizetype Length = Around.Text.mid(From, To - From).toUtf8().size();
        FAnchor = Start;
        FCaret = CharacterStart(FBuffer, std::min(Start + Length, FBuffer.Length()));
        if (SelLength() > 0) {
            DeleteSelection(Removed ? TUndoStack::TMerge::Joined : TUndoStack::TMerge::Step);
            Removed = true;
        }
    }
    // Composing over a selection, the selection goes with the first event and the composition is committed in a
    // later one: the commit joins the removal, so that one undo brings the selection back, as after typing over it.
    if (!Commit.isEmpty())
        Insert(Commit.toUtf8(), Removed         ? TUndoStack::TMerge::Joined
                                : FComposedOver ? TUndoStack::TMerge::TypedOver
                                                : TUndoStack::TMerge::Typing);
    else if (Removed) {
        Edited();
        FComposedOver = !Event->preeditString().isEmpty();
    }
    // The composition as the input method shows it: its formats (Qt's editors draw no others), and its cursor,
    // at its end unless the input method puts it elsewhere or hides it.
    const bool Composing = !FPreedit.isEmpty() || !Event->preeditString().isEmpty();
    FPreedit = Event->preeditString();
    FPreeditCaret = int(FPreedit.size());
    FPreeditCaretShown = true;
    QList<QTextLayout::FormatRange> Formats;
    for (const QInputMethodEvent::Attribute& Attribute : Event->attributes()) {
        const int Start = std::clamp(Attribute.start, 0, int(FPreedit.size()));
        if (Attribute.type == QInputMethodEvent::Cursor) {
            FPreeditCaret = Start;
            FPreeditCaretShown = Attribute.length != 0;
        } else if (Attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat Format = qvariant_cast<QTextFormat>(Attribute.value).toCharFormat();
            const int Length = std::clamp(Attribute.length, 0, int(FPreedit.size()) - Start);
            if (Format.isValid() && Length > 0)
                Formats.append({Start, Length, Format});
        }
    }
    if (!Composing)
        return;
    LayOutPreedit(Formats);
    UpdateLines(FBuffer.Lines().LineOf(FCaret), FBuffer.Lines().LineOf(FCaret));
    RestartBlink();
    EnsureCaretVisible();
    updateMicroFocus();
}
