#include "platform/edit/TEditView.h"
#include "platform/edit/CaretUnits.h"
#include "platform/edit/TEditAccessible.h"
#include "platform/TClipboard.h"
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>
#include <climits>
#include <cmath>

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

QFont TEditView::EditorFont()
{
    QFont Font(QStringLiteral("Courier New"));
    Font.setPixelSize(12);
    Font.setStyleHint(QFont::TypeWriter);
    return Font;
}

QColor TEditView::TextColor()
{
    return QColor(255, 255, 0);
}

QColor TEditView::CaretColor(const QColor& Back)
{
    // Yellow, as the text, unless the background is too close to it to show it.
    const QColor Text = TextColor();
    const int Distance = std::abs(Back.red() - Text.red()) + std::abs(Back.green() - Text.green()) +
                         std::abs(Back.blue() - Text.blue());
    return Distance >= 192 ? Text : (Back.lightness() > 127 ? QColor(0, 0, 0) : QColor(255, 255, 255));
}

TEditView::TEditView(QWidget* Parent)
    : QAbstractScrollArea(Parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    FBuffer.AddListener(this);
    FLayout.OnWider = [this] { UpdateScrollBars(); };
    UpdateScrollBars();
    TEditAccessible::Install();
}

TEditView::~TEditView()
{
    DropOffer();
    FBuffer.RemoveListener(this);
}

void TEditView::SetText(QByteArrayView Bytes, qsizetype Caret)
{
    Replace([&] {
        FBuffer.Load(Bytes);
        return true;
    }, Caret);
}

bool TEditView::LoadText(int Fd)
{
    return Replace([&] { return FBuffer.Load(Fd); }, 0);
}

bool TEditView::LoadText(QByteArrayView Bytes)
{
    return Replace([&] { return FBuffer.Load(Bytes); }, 0);
}

template <typename TLoad>
bool TEditView::Replace(TLoad&& Load, qsizetype Caret)
{
    FFilling = true;
    bool Changed = false;
    try {
        Changed = Load();
    } catch (...) {
        FFilling = false;
        throw;
    }
    FFilling = false;
    if (!Changed)
        return false;
    DropOffer();
    FUndo.Reset();
    FLayout.Reset();
    FTop = 0;
    FLeft = 0;
    FCaret = FAnchor = CharacterStart(FBuffer, std::clamp<qsizetype>(Caret, 0, FBuffer.Length()));
    FDesiredX = -1;
    FScrolling = true;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    FScrolling = false;
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    if (OnSelectionChanged)
        OnSelectionChanged();
    return true;
}

void TEditView::SetColor(const QColor& Color)
{
    if (Color == FColor)
        return;
    FColor = Color;
    viewport()->update();
}

// Geometry ----------------------------------------------------------------------------------------------------

qint64 TEditView::XOf(qsizetype Offset) const
{
    const qsizetype Line = FBuffer.Lines().LineOf(Offset);
    return FLayout.X(Line, Offset - FBuffer.Lines().Start(Line));
}

qsizetype TEditView::OffsetAtX(qsizetype Line, qint64 X) const
{
    return FBuffer.Lines().Start(Line) + FLayout.ColumnAt(Line, X);
}

void TEditView::SetScrollX(qint64 Pixels)
{
    const qint64 Max = qint64(horizontalScrollBar()->maximum()) * FHScale;
    FLeft = std::clamp<qint64>(Pixels, 0, std::max<qint64>(Max, 0));
    FScrolling = true;
    horizontalScrollBar()->setValue(int(FLeft / FHScale));
    FScrolling = false;
    viewport()->update();
}

// Changes -----------------------------------------------------------------------------------------------------

void TEditView::TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted)
{
    FDropPoint = -1;   // the next move of a drag over the view shows it again
    if (FFilling)
        return;
    // The offer follows an edit before it and is withdrawn by one that reaches into it.
    if (FOffer && Offset + Removed <= FOffer->Start())
        FOffer->Move(Inserted - Removed);
    else if (FOffer && Offset < FOffer->Start() + FOffer->Length())
        DropOffer();
    const qsizetype Line = FBuffer.Lines().LineOf(Offset);
    if (FLayout.TextChanged(Offset, Removed, Inserted)) {
        UpdateScrollBars();
        UpdateLines(Line, FTop + VisibleLines());
    } else {
        UpdateLines(Line, Line);
    }
    if (OnChange)
        OnChange();
}

void TEditView::Edited()
{
    FAnchor = FCaret;
    FDesiredX = XOf(FCaret);
    RestartBlink();
    EnsureCaretVisible();
    if (OnSelectionChanged)
        OnSelectionChanged();
}

void TEditView::DeleteSelection(TUndoStack::TMerge Merge)
{
    const qsizetype Start = SelStart(), Length = SelLength();
    FCaret = FAnchor = Start;
    FUndo.Remove(Start, Length, Merge);
}

void TEditView::Insert(QByteArrayView Bytes, TUndoStack::TMerge Merge)
{
    // Bytes of the buffer itself are copied first: the edit moves them.
    QByteArray Copy;
    if (FBuffer.Holds(Bytes)) {
        Copy = Bytes.toByteArray();
        Bytes = Copy;
    }
    if (SelLength() > 0) {
        DeleteSelection(TUndoStack::TMerge::Step);
        Merge = TUndoStack::TMerge::Joined;
    }
    FCaret += FUndo.Insert(FCaret, Bytes, Merge);
    Edited();
}

void TEditView::SetSelection(qsizetype Anchor, qsizetype Caret)
{
    const qsizetype Length = FBuffer.Length();
    const qsizetype NewAnchor = CharacterStart(FBuffer, std::clamp<qsizetype>(Anchor, 0, Length));
    FAnchor = FCaret;
    MoveTo(NewAnchor, false);
    MoveTo(CharacterStart(FBuffer, std::clamp<qsizetype>(Caret, 0, Length)), true);
}

QByteArray TEditView::SelText() const
{
    return FBuffer.Copy(SelStart(), SelLength());
}

void TEditView::SetSelText(QByteArrayView Bytes)
{
    FUndo.Break();
    Insert(Bytes, TUndoStack::TMerge::Step);
    FUndo.Break();
}

void TEditView::ClearSelection()
{
    if (SelLength() == 0)
        return;
    FUndo.Break();
    DeleteSelection(TUndoStack::TMerge::Step);
    FUndo.Break();
    Edited();
}

void TEditView::CopyToClipboard()
{
    if (SelLength() > 0)
        Clipboard::SetText(SelText());
}

void TEditView::CutToClipboard()
{
    CopyToClipboard();
    ClearSelection();
}

void TEditView::PasteFromClipboard()
{
    const QByteArray Bytes = Clipboard::Incoming();
    if (!Bytes.isEmpty())
        SetSelText(Bytes);
}

void TEditView::contextMenuEvent(QContextMenuEvent* Event)
{
    QMenu Menu(this);
    const bool Selected = SelLength() > 0;
    Menu.addAction(QStringLiteral("&Отменить"), this, [this] { Undo(); })->setEnabled(CanUndo());
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("Вырезать"), this, [this] { CutToClipboard(); })->setEnabled(Selected);
    Menu.addAction(QStringLiteral("&Копировать"), this, [this] { CopyToClipboard(); })->setEnabled(Selected);
    Menu.addAction(QStringLiteral("&Вставить"), this, [this] { PasteFromClipboard(); })
        ->setEnabled(Clipboard::HasText());
    Menu.addAction(QStringLiteral("&Удалить"), this, [this] { ClearSelection(); })->setEnabled(Selected);
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("Выделить &все"), this, [this] { SelectAll(); })
        ->setEnabled(FBuffer.Length() > 0);
    Menu.exec(Event->globalPos());
}

// The primary selection ----------------------------------------------------------------------------------------

void TEditView::OfferSelection()
{
    QClipboard* Board = QGuiApplication::clipboard();
    if (!Board->supportsSelection() || SelLength() == 0)
        return;
    if (FOffer && FOffer->Start() == SelStart() && FOffer->Length() == SelLength())
        return;
    auto* Offer = new TSelectionData(FBuffer, SelStart(), SelLength(), this);
    Board->setMimeData(Offer, QClipboard::Selection);   // the clipboard owns it, and deletes the last one
    FOffer = Offer;
}

void TEditView::DropOffer()
{
    if (!FOffer)
        return;
    FOffer->Drop();
    QClipboard* Board = QGuiApplication::clipboard();
    if (Board->mimeData(QClipboard::Selection) == FOffer)
        Board->clear(QClipboard::Selection);
    FOffer = nullptr;
}

void TEditView::SelectAll()
{
    SetSelection(0, FBuffer.Length());
}

void TEditView::Undo()
{
    const qsizetype At = FUndo.Undo();
    if (At < 0)
        return;
    FCaret = CharacterStart(FBuffer, std::clamp<qsizetype>(At, 0, FBuffer.Length()));
    Edited();
}

// Caret and selection -----------------------------------------------------------------------------------------

int TEditView::VisibleLines() const
{
    return std::max(1, viewport()->height() / LineHeight());
}

void TEditView::UpdateScrollBars()
{
    QScrollBar* Vertical = verticalScrollBar();
    const qsizetype LastTop = std::max<qsizetype>(0, FLayout.LineCount() - VisibleLines());
    FScrolling = true;
    Vertical->setRange(0, int(std::min<qsizetype>(LastTop, INT_MAX)));
    Vertical->setPageStep(VisibleLines());
    Vertical->setSingleStep(1);
    // QScrollBar counts in int: past that, a step is several pixels.
    // The range grows by a quarter of the view at a time: a change of range repaints both scroll bars, which
    // would otherwise cost more than the letter typed at the end of a long line.
    const qint64 Width = viewport()->width();
    const qint64 Step = std::max<qint64>(16, Width / 4);
    const qint64 Need = (FLayout.Widest() + 63) / 64 + 2 - Width;
    const qint64 MaxLeft = Need <= 0 ? 0 : (Need + Step - 1) / Step * Step;
    FHScale = MaxLeft / INT_MAX + 1;
    QScrollBar* Horizontal = horizontalScrollBar();
    Horizontal->setRange(0, int(MaxLeft / FHScale));
    Horizontal->setPageStep(int(std::max<qint64>(1, Width / FHScale)));
    Horizontal->setSingleStep(int(std::max<qint64>(1, 20 / FHScale)));
    FLeft = std::min(FLeft, MaxLeft);
    FTop = std::min(FTop, LastTop);
    Horizontal->setValue(int(FLeft / FHScale));
    Vertical->setValue(int(FTop));
    FScrolling = false;
}

void TEditView::scrollContentsBy(int, int)
{
    if (FScrolling)
        return;
    FTop = verticalScrollBar()->value();
    const qint64 Value = horizontalScrollBar()->value();
    if (Value != FLeft / FHScale)
        FLeft = Value * FHScale;
    viewport()->update();
}

void TEditView::resizeEvent(QResizeEvent* Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TEditView::UpdateLines(qsizetype First, qsizetype Last)
{
    const qsizetype From = std::max(First, FTop), To = std::min(Last, FTop + VisibleLines());
    if (From > To)
        return;
    viewport()->update(QRect(0, int(From - FTop) * LineHeight(), viewport()->width(),
                             int(To - From + 1) * LineHeight()));
}

QRect TEditView::CaretRect(qsizetype At) const
{
    const qsizetype Line = FBuffer.Lines().LineOf(At);
    if (Line < FTop || Line > FTop + VisibleLines())
        return {};
    const qint64 X = XOf(At) - FLeft * 64;
    if (X < -64 || X > qint64(viewport()->width() + 1) * 64)
        return {};
    return QRect(int(std::floor(qreal(X) / 64)), int(Line - FTop) * LineHeight(), 1, LineHeight());
}

void TEditView::EnsureCaretVisible()
{
    const qsizetype Line = FBuffer.Lines().LineOf(FCaret);
    const qsizetype Visible = VisibleLines();
    qsizetype Top = FTop;
    if (Line < Top)
        Top = Line;
    else if (Line >= Top + Visible)
        Top = Line - Visible + 1;
    if (Top != FTop) {
        FTop = Top;
        FScrolling = true;
        verticalScrollBar()->setValue(int(FTop));
        FScrolling = false;
        viewport()->update();
    }
    FLayout.Seen(LineWidth(Line));
    const qint64 X = XOf(FCaret) / 64;
    const qint64 Width = viewport()->width();
    if (X < FLeft)
        SetScrollX(X - Width / 3);
    else if (X > FLeft + Width - 2)
        SetScrollX(X - Width * 2 / 3);
}

void TEditView::MoveTo(qsizetype Caret, bool Extend, bool KeepX)
{
    const qsizetype OldLow = std::min(FCaret, FAnchor), OldHigh = std::max(FCaret, FAnchor);
    const QRect OldCaret = CaretRect();
    FCaret = Caret;
    if (!Extend)
        FAnchor = Caret;
    if (!KeepX)
        FDesiredX = XOf(FCaret);
    FUndo.Break();
    const TLineIndex& Lines = FBuffer.Lines();
    if (OldHigh > OldLow || FCaret != FAnchor) {
        const qsizetype Low = std::min({OldLow, FCaret, FAnchor}), High = std::max({OldHigh, FCaret, FAnchor});
        UpdateLines(Lines.LineOf(Low), Lines.LineOf(High));
    } else {
        viewport()->update(OldCaret);
    }
    RestartBlink();
    EnsureCaretVisible();
    viewport()->update(CaretRect());
    if (!FDragging)
        OfferSelection();
    if (OnSelectionChanged)
        OnSelectionChanged();
}

void TEditView::RestartBlink()
{
    FCaretOn = true;
    const int Flash = QApplication::cursorFlashTime();
    if (hasFocus() && Flash > 0)
        FBlink.start(Flash / 2, this);
    else
        FBlink.stop();
}

void TEditView::focusInEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    RestartBlink();
    viewport()->update();
}

void TEditView::focusOutEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusOutEvent(Event);
    FBlink.stop();
    viewport()->update();
}

void TEditView::timerEvent(QTimerEvent* Event)
{
    if (Event->timerId() == FBlink.timerId()) {
        FCaretOn = !FCaretOn;
        viewport()->update(CaretRect());
    } else if (Event->timerId() == FAutoScroll.timerId()) {
        const QRect Area = viewport()->rect();
        if (FDragPoint.y() < Area.top())
            FTop = std::max<qsizetype>(0, FTop - 1);
        else if (FDragPoint.y() > Area.bottom())
            FTop = std::min<qsizetype>(verticalScrollBar()->maximum(), FTop + 1);
        FScrolling = true;
        verticalScrollBar()->setValue(int(FTop));
        FScrolling = false;
        if (FDragPoint.x() < Area.left())
            SetScrollX(FLeft - (Area.left() - FDragPoint.x()));
        else if (FDragPoint.x() > Area.right())
            SetScrollX(FLeft + (FDragPoint.x() - Area.right()));
        viewport()->update();
        MoveTo(HitTest(FDragPoint), true);
    } else {
        QAbstractScrollArea::timerEvent(Event);
    }
}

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
    Event->accept();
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
            if (FDesiredX < 0)
                FDesiredX = XOf(FCaret);
            ToLine(Line + (Event->key() == Qt::Key_Up ? -1 : 1));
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
            MoveTo(Lines.Start(Line) + FLayout.LineLength(Line), Shift);
        else if (Ctrl)
            MoveTo(FBuffer.Length(), Shift);
        return;
    case Qt::Key_Backspace:
        if (Plain) {
            if (SelLength() > 0) {
                ClearSelection();
            } else if (FCaret > 0) {
                const qsizetype From = PreviousCharacter(FBuffer, FCaret);
                const qsizetype Count = FCaret - From;
                FCaret = From;
                FUndo.Remove(From, Count, TUndoStack::TMerge::Deleting);
                Edited();
            }
        } else if (Chord == Qt::AltModifier && !Shift) {
            Undo();
        }
        return;
    case Qt::Key_Delete:
        if (Mods == Qt::NoModifier) {
            if (SelLength() > 0) {
                ClearSelection();
            } else if (FCaret < FBuffer.Length()) {
                FUndo.Remove(FCaret, NextCharacter(FBuffer, FCaret) - FCaret, TUndoStack::TMerge::Deleting);
                Edited();
            }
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

qsizetype TEditView::HitTest(const QPoint& Point)
{
    const qsizetype Row = Point.y() < 0 ? -1 : Point.y() / LineHeight();
    const qsizetype Line = std::clamp<qsizetype>(FTop + Row, 0, FBuffer.Lines().Count() - 1);
    return OffsetAtX(Line, std::max<qint64>(0, (FLeft + Point.x()) * 64 + 32));
}

void TEditView::mousePressEvent(QMouseEvent* Event)
{
    const QPoint Point = Event->position().toPoint();
    if (Event->button() == Qt::MiddleButton) {
        // X11's primary selection, pasted where the mouse is.
        if (!QGuiApplication::clipboard()->supportsSelection())
            return;
        const QByteArray Bytes = Clipboard::Incoming(QClipboard::Selection);
        if (Bytes.isEmpty())
            return;
        MoveTo(HitTest(Point), false);
        SetSelText(Bytes);
        return;
    }
    if (Event->button() != Qt::LeftButton)
        return;
    const qsizetype At = HitTest(Point);
    const bool Shift = Event->modifiers() & Qt::ShiftModifier;
    if (!Shift && SelLength() > 0 && At >= SelStart() && At < SelStart() + SelLength()) {
        // Inside the selection: a drag of it, or a click once the button is let go.
        FDragPending = true;
        FPressPoint = Point;
        return;
    }
    MoveTo(At, Shift);
    FDragging = true;
    FDragPoint = Point;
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
    MoveTo(HitTest(FDragPoint), true);
    if (viewport()->rect().contains(FDragPoint))
        FAutoScroll.stop();
    else if (!FAutoScroll.isActive())
        FAutoScroll.start(50, this);
}

void TEditView::mouseReleaseEvent(QMouseEvent* Event)
{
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
    if (Event->button() != Qt::LeftButton || FBuffer.Length() == 0)
        return;
    const qsizetype At = HitTest(Event->position().toPoint());
    const auto [First, Second] = WordAt(FBuffer, std::min(At, std::max<qsizetype>(0, FBuffer.Length() - 1)));
    FDragging = false;
    FDragPending = false;
    SetSelection(First, Second);
}

// Drag and drop -----------------------------------------------------------------------------------------------

void TEditView::StartDrag()
{
    const qsizetype Start = SelStart(), Length = SelLength();
    auto* Drag = new QDrag(this);
    QPointer<TSelectionData> Data = new TSelectionData(FBuffer, Start, Length, this);
    Drag->setMimeData(Data);
    FDropHandled = false;
    const Qt::DropAction Done = Drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved into another program: the text leaves this one.
    if (Done == Qt::MoveAction && !FDropHandled && Data && !Data->Dropped()) {
        SetSelection(Start, Start + Length);
        ClearSelection();
    }
    Drag->deleteLater();
}

Qt::DropAction TEditView::DropActionFor(const QDropEvent& Event) const
{
    const QMimeData* Data = Event.mimeData();
    const auto* Own = qobject_cast<const TSelectionData*>(Data);
    if (Own && Own->Source() == this && !Own->Dropped())
        return Event.modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction;
    if (!Data || !Data->hasText())
        return Qt::IgnoreAction;
    return Event.possibleActions() & Qt::CopyAction ? Qt::CopyAction : Event.proposedAction();
}

void TEditView::dragEnterEvent(QDragEnterEvent* Event)
{
    dragMoveEvent(Event);
}

void TEditView::dragMoveEvent(QDragMoveEvent* Event)
{
    const Qt::DropAction Action = DropActionFor(*Event);
    if (Action == Qt::IgnoreAction) {
        SetDropPoint(-1);
        Event->ignore();
        return;
    }
    SetDropPoint(HitTest(Event->position().toPoint()));
    Event->setDropAction(Action);
    Event->accept();
}

void TEditView::dragLeaveEvent(QDragLeaveEvent* Event)
{
    SetDropPoint(-1);
    Event->accept();
}

void TEditView::SetDropPoint(qsizetype At)
{
    if (At == FDropPoint)
        return;
    if (FDropPoint >= 0)
        viewport()->update(CaretRect(FDropPoint));
    FDropPoint = At;
    if (FDropPoint >= 0)
        viewport()->update(CaretRect(FDropPoint));
}

void TEditView::dropEvent(QDropEvent* Event)
{
    SetDropPoint(-1);
    const Qt::DropAction Action = DropActionFor(*Event);
    if (Action == Qt::IgnoreAction) {
        Event->ignore();
        return;
    }
    qsizetype At = HitTest(Event->position().toPoint());
    const auto* Own = qobject_cast<const TSelectionData*>(Event->mimeData());
    Event->setDropAction(Action);
    Event->accept();
    if (!Own || Own->Source() != this) {
        MoveTo(At, false);
        SetSelText(Event->mimeData()->text().toUtf8());
        return;
    }
    FDropHandled = true;
    const qsizetype Start = Own->Start(), Length = Own->Length();
    if (Action == Qt::MoveAction && At >= Start && At <= Start + Length) {
        MoveTo(At, false);   // onto itself: nothing moves
        return;
    }
    // One step of the history: the text taken out (when moved) and put in at the drop point.
    const QByteArray Bytes = FBuffer.Copy(Start, Length);
    FUndo.Break();
    TUndoStack::TMerge Merge = TUndoStack::TMerge::Step;
    if (Action == Qt::MoveAction) {
        FUndo.Remove(Start, Length, Merge);
        if (At > Start)
            At -= Length;
        Merge = TUndoStack::TMerge::Joined;
    }
    const qsizetype Inserted = FUndo.Insert(At, Bytes, Merge);
    FUndo.Break();
    FCaret = At + Inserted;
    Edited();
    SetSelection(At, At + Inserted);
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
    if (!Commit.isEmpty())
        Insert(Commit.toUtf8(), Removed ? TUndoStack::TMerge::Joined : TUndoStack::TMerge::Typing);
    else if (Removed)
        Edited();
    if (Event->preeditString() != FPreedit) {
        FPreedit = Event->preeditString();
        UpdateLines(FBuffer.Lines().LineOf(FCaret), FBuffer.Lines().LineOf(FCaret));
    }
}

// Painting ----------------------------------------------------------------------------------------------------

void TEditView::paintEvent(QPaintEvent* Event)
{
    QPainter Painter(viewport());
    const QRect Clip = Event->rect();
    Painter.fillRect(Clip, FColor);
    Painter.setFont(FLayout.Measurer().Font());
    const qsizetype First = FTop + Clip.top() / LineHeight();
    const qsizetype Last = std::min<qsizetype>(FBuffer.Lines().Count() - 1, FTop + Clip.bottom() / LineHeight());
    TLineLayout::TPaint How;
    How.Left = FLeft * 64;
    if (hasFocus()) {   // the selection is drawn while the editor has the focus
        How.SelLow = SelStart();
        How.SelHigh = SelStart() + SelLength();
        How.Highlight = palette().color(QPalette::Active, QPalette::Highlight);
    }
    How.Text = TextColor();
    How.Back = FColor;
    for (qsizetype Line = First; Line <= Last; ++Line)
        FLayout.Paint(Painter, Line, int(Line - FTop) * LineHeight(), Clip, How);
    if (!FPreedit.isEmpty()) {
        // The text being composed, underlined, over the text after the caret.
        const QRect At = CaretRect();
        if (!At.isNull()) {
            QFont Font = FLayout.Measurer().Font();
            Font.setUnderline(true);
            const QFontMetricsF Metrics(Font);
            const QRectF Box(At.left(), At.top(), Metrics.horizontalAdvance(FPreedit), LineHeight());
            Painter.fillRect(Box, FColor);
            Painter.setFont(Font);
            Painter.setPen(TextColor());
            Painter.drawText(QPointF(Box.left(), Box.top() + Ascent()), FPreedit);
            Painter.setFont(FLayout.Measurer().Font());
        }
    }
    if (hasFocus() && FCaretOn) {
        const QRect Caret = CaretRect();
        if (Caret.intersects(Clip))
            Painter.fillRect(Caret, CaretColor(FColor));
    }
    // Where a drag would drop, focused or not (the drag may come from another window), and steady.
    if (FDropPoint >= 0) {
        const QRect Drop = CaretRect(FDropPoint);
        if (Drop.intersects(Clip))
            Painter.fillRect(Drop, CaretColor(FColor));
    }
    // Keep the layouts of the visible lines only.
    FLayout.Trim(FTop, VisibleLines());
}
