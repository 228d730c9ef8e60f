// The view's exchange of text with other places: the clipboard commands and the context menu, X11's primary
// selection, and drag-and-drop.
#include "platform/edit/TEditView.h"
#include "platform/Exception.h"
#include "platform/TClipboard.h"
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <algorithm>
#include <cstdlib>

// The clipboard -----------------------------------------------------------------------------------------------

void TEditView::CopyToClipboard()
{
    if (SelLength() == 0)
        return;
    // Offered as it stands; the clipboard takes a copy only once the text under it changes, and a selection
    // that such a copy could not hold is refused now.
    if (SelLength() > TTextBuffer::FreeMemory())
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
    auto* Offer = new TSelectionData(FBuffer, SelStart(), SelLength(), this, true);
    Clipboard::Offer(Offer);   // the clipboard owns it, and deletes the last one
    FCopied = Offer;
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
    // An action runs from the menu's own event handling, outside this event's guard: each is guarded itself, so
    // that what a command raises (a cancelled paste, a text too large) is reported and never passes through Qt.
    const auto Add = [this, &Menu](const QString& Caption, void (TEditView::*Command)()) {
        return Menu.addAction(Caption, this, [this, Command] {
            const auto Run = [this, Command] { (this->*Command)(); };
            Guard ? Guard(Run) : Run();
        });
    };
    const bool Selected = SelLength() > 0;
    Add(QStringLiteral("&Отменить"), &TEditView::Undo)->setEnabled(CanUndo());
    Add(QStringLiteral("&Повторить"), &TEditView::Redo)->setEnabled(CanRedo());
    Menu.addSeparator();
    Add(QStringLiteral("Вырезать"), &TEditView::CutToClipboard)->setEnabled(Selected);
    Add(QStringLiteral("&Копировать"), &TEditView::CopyToClipboard)->setEnabled(Selected);
    Add(QStringLiteral("&Вставить"), &TEditView::ContextPaste)
        ->setEnabled(Clipboard::HasText());
    Add(QStringLiteral("&Удалить"), &TEditView::ClearSelection)->setEnabled(Selected);
    Menu.addSeparator();
    Add(QStringLiteral("Выделить &все"), &TEditView::SelectAll)
        ->setEnabled(FBuffer.Length() > 0);
    Menu.exec(Event->globalPos());
}

void TEditView::ContextPaste()
{
    Paste ? Paste() : PasteFromClipboard();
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
    Clipboard::Offer(Offer, QClipboard::Selection);   // the clipboard owns it, and deletes the last one
    FOffer = Offer;
}

void TEditView::DropOffer()
{
    if (!FOffer)
        return;
    FOffer->Drop();
    Clipboard::Withdraw(FOffer, QClipboard::Selection);
    FOffer = nullptr;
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
        // Another copy of this program gives its bytes as they are.
        const QMimeData* Data = Event->mimeData();
        SetSelText(Data->hasFormat(Clipboard::ExactFormat) ? Data->data(Clipboard::ExactFormat)
                                                           : Data->text().toUtf8());
        return;
    }
    FDropHandled = true;
    const qsizetype Start = Own->Start(), Length = Own->Length();
    if (Action == Qt::MoveAction && At >= Start && At <= Start + Length) {
        MoveTo(At, false);   // onto itself: nothing moves
        return;
    }
    // One step of the history: the text taken out (when moved) and put in at the drop point; of many megabytes,
    // in slices between which the loop goes on (the caret kept at a place each slice's text has).
    const bool Moved = Action == Qt::MoveAction;
    const qsizetype Gap = std::min(FBuffer.GapDistance(Start), FBuffer.GapDistance(Start + Length));
    const qsizetype Cost = (Moved ? 5 : 3) * Length + Gap + std::abs(At - Start) + KeepBytes();
    qsizetype Inserted = 0;
    Long(Moved ? QStringLiteral("Moving text") : QStringLiteral("Copying text"), Cost, [&] {
        const QByteArray Bytes = FBuffer.Copy(Start, Length);
        FUndo.Break();
        TUndoStack::TMerge Merge = TUndoStack::TMerge::Step;
        if (Moved) {
            FCaret = FAnchor = Start;
            FUndo.Remove(Start, Length, Merge);
            if (At > Start)
                At -= Length;
            Merge = TUndoStack::TMerge::Joined;
        }
        FCaret = FAnchor = At;
        Inserted = FUndo.Insert(At, Bytes, Merge);
        FUndo.Break();
    });
    FCaret = At + Inserted;
    Edited();
    SetSelection(At, At + Inserted);
}
