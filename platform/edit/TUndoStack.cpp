/*
 * Records each edit made through the buffer as an action and plays actions back a step at a time.
 * Insert and Remove edit the buffer first, then either extend the last action or Record a new one,
 * which cuts off whatever was undone. FDone splits the actions into done and undone. Undo walks
 * back from FDone to the action that starts a step; Redo walks forward until the next step begins.
 * Bytes pass between buffer and actions so that an action holds them only while the buffer lacks
 * them. Drop cuts the history when bytes are too large to keep, and Free hands the collected bytes
 * back to the buffer once the history is whole.
 */
#include "platform/edit/TUndoStack.h"

namespace {

// Below this, keeping bytes is never refused, and the kernel is not asked what is free.
constexpr qsizetype AlwaysKept = qsizetype(1) << 20;

} // namespace

bool TUndoStack::CanKeep(qsizetype Count) const
{
    // Counts up to 1 MiB return before FFreeMemory is called. For example, with 3 GiB free, a 1.5
    // GiB remove is kept but a 1.6 GiB one is not.
    return Count <= AlwaysKept || Count <= FFreeMemory() / 2;
}

void TUndoStack::Reset()
{
    FActions.clear();
    // Without shrink_to_fit, clear keeps the vector's capacity, so a long history would go on
    // holding its memory.
    FActions.shrink_to_fit();
    FDone = 0;
    FOpen = false;
}

void TUndoStack::Record(TAction Action)
{
    FActions.resize(size_t(FDone));   // what was undone can no longer be redone
    const bool Joins = Action.Merge == TMerge::Joined || Action.Merge == TMerge::TypedOver;
    // The test is made after the resize, so an action marked Joined that follows the undo of every
    // action still starts a step.
    Action.StartsStep = !Joins || !FOpen || FActions.empty();
    // Stored as Typing so that text typed next passes the Merge == Typing test in Insert and
    // merges with it.
    if (Action.Merge == TMerge::TypedOver)
        Action.Merge = TMerge::Typing;
    FActions.push_back(std::move(Action));
    FDone = qsizetype(FActions.size());
    FOpen = true;
}

qsizetype TUndoStack::Insert(qsizetype Offset, QByteArrayView Bytes, TMerge Merge)
{
    // The buffer edits first, so an insert that raises records nothing. Count can exceed
    // Bytes.size() because lone CRs and LFs become CR LF, and Count is what the history must take
    // back.
    const qsizetype Count = FBuffer.Insert(Offset, Bytes);
    if (Count == 0)
        return 0;
    if (Merge == TMerge::Typing && FOpen && FDone > 0) {
        TAction& Last = FActions[size_t(FDone - 1)];
        // The action grows only when the text continues at its end. For example, 3 bytes at 10
        // followed by an insert at 13 give 6 bytes at 10.
        if (Last.Inserted && Last.Merge == TMerge::Typing && Last.Offset + Last.Count == Offset) {
            Last.Count += Count;
            return Count;
        }
    }
    Record({Offset, Count, {}, true, true, Merge});
    return Count;
}

void TUndoStack::Remove(qsizetype Offset, qsizetype Count, TMerge Merge)
{
    if (Count == 0)
        return;
    // The delete is made without being kept, and every action is dropped because the offsets of
    // older actions no longer match the text.
    if (!CanKeep(Count)) {
        FBuffer.Delete(Offset, Count);
        Reset();
        return;
    }
    // The copy is taken before the Delete, which removes these bytes from the buffer.
    QByteArray Removed = FBuffer.Copy(Offset, Count);
    FBuffer.Delete(Offset, Count);
    if (Merge == TMerge::Deleting && FOpen && FDone > 0) {
        TAction& Last = FActions[size_t(FDone - 1)];
        if (!Last.Inserted && Last.Merge == TMerge::Deleting) {
            // For example, the last remove took 1 byte at 10 and now 1 byte at 9 goes: 9 + 1 ==
            // 10, so the byte is prepended and the action starts at 9.
            if (Offset + Count == Last.Offset) {          // Backspace again
                Last.Bytes.prepend(Removed);
                Last.Offset = Offset;
                Last.Count += Count;
                return;
            }
            if (Offset == Last.Offset) {                  // Delete again
                Last.Bytes.append(Removed);
                Last.Count += Count;
                return;
            }
        }
    }
    Record({Offset, Count, std::move(Removed), false, true, Merge});
}

qsizetype TUndoStack::Undo()
{
    if (!CanUndo())
        return -1;
    // The next edit then starts a new action rather than extending one that was just undone.
    FOpen = false;
    qsizetype Caret = -1;
    bool Lost = false;
    std::vector<QByteArray> Freed;
    for (;;) {
        TAction& Action = FActions[size_t(FDone - 1)];
        if (Action.Inserted) {
            if (CanKeep(Action.Count))
                Action.Bytes = FBuffer.Copy(Action.Offset, Action.Count);
            else
                Lost = true;
            FBuffer.Delete(Action.Offset, Action.Count);
            Caret = Action.Offset;
        } else {
            FBuffer.Insert(Action.Offset, Action.Bytes);
            // The bytes are back in the text, so the action gives them up. They are freed only
            // after the loop, once FDone and the actions agree.
            Freed.push_back(std::move(Action.Bytes));
            Caret = Action.Offset + Action.Count;
        }
        --FDone;
        // Actions are undone back to front, and the one that starts the step is the last undone.
        if (Action.StartsStep)
            break;
    }
    if (Lost)
        Drop(FDone, qsizetype(FActions.size()), Freed);
    Free(Freed);
    return Caret;
}

qsizetype TUndoStack::Redo()
{
    if (!CanRedo())
        return -1;
    FOpen = false;
    qsizetype Caret = -1;
    bool Lost = false;
    std::vector<QByteArray> Freed;
    do {
        TAction& Action = FActions[size_t(FDone)];
        if (Action.Inserted) {
            FBuffer.Insert(Action.Offset, Action.Bytes);
            Freed.push_back(std::move(Action.Bytes));
            Caret = Action.Offset + Action.Count;
        } else {
            if (CanKeep(Action.Count))
                Action.Bytes = FBuffer.Copy(Action.Offset, Action.Count);
            else
                Lost = true;
            FBuffer.Delete(Action.Offset, Action.Count);
            Caret = Action.Offset;
        }
        ++FDone;
    } while (CanRedo() && !FActions[size_t(FDone)].StartsStep);
    if (Lost) {
        // Nothing before this step can be undone now; what is still to redo begins a step and stays.
        Drop(0, FDone, Freed);
        FDone = 0;
    }
    Free(Freed);
    return Caret;
}

void TUndoStack::Drop(qsizetype From, qsizetype To, std::vector<QByteArray>& Freed)
{
    for (qsizetype I = From; I < To; ++I)
        Freed.push_back(std::move(FActions[size_t(I)].Bytes));
    FActions.erase(FActions.begin() + From, FActions.begin() + To);
}

void TUndoStack::Free(std::vector<QByteArray>& Freed)
{
    // Once the history is whole again: the buffer may let the loop run while they go.
    for (QByteArray& Bytes : Freed)
        FBuffer.Free(std::move(Bytes));
}

std::pair<qsizetype, qsizetype> TUndoStack::UndoSize() const
{
    qsizetype Bytes = 0;
    for (qsizetype I = FDone; I-- > 0;) {
        Bytes += FActions[size_t(I)].Count;
        if (FActions[size_t(I)].StartsStep)
            break;
    }
    // The offset is that of the last action done, which is the first one Undo takes back.
    return {Bytes, CanUndo() ? FActions[size_t(FDone - 1)].Offset : -1};
}

std::pair<qsizetype, qsizetype> TUndoStack::RedoSize() const
{
    qsizetype Bytes = 0;
    for (qsizetype I = FDone; I < qsizetype(FActions.size()); ++I) {
        // The first action is skipped by this test because it always starts its own step.
        if (I > FDone && FActions[size_t(I)].StartsStep)
            break;
        Bytes += FActions[size_t(I)].Count;
    }
    return {Bytes, CanRedo() ? FActions[size_t(FDone)].Offset : -1};
}

QString TUndoStack::CheckInvariants() const
{
    const qsizetype Size = qsizetype(FActions.size());
    if (FDone < 0 || FDone > Size)
        return QStringLiteral("%1 actions done of %2").arg(FDone).arg(Size);
    if (Size > 0 && !FActions.front().StartsStep)
        return QStringLiteral("the first action begins no step");
    for (qsizetype I = 0; I < Size; ++I) {
        const TAction& Action = FActions[size_t(I)];
        // A done remove and an undone insert hold the bytes the buffer lacks; the others hold none.
        const bool Holds = Action.Inserted == (I >= FDone);
        if (Action.Count <= 0 || Action.Offset < 0 || Action.Bytes.size() != (Holds ? Action.Count : 0))
            return QStringLiteral("action %1 (%2 of %3 at %4) holds %5 bytes").arg(I)
                .arg(Action.Inserted ? "an insert" : "a remove").arg(Action.Count).arg(Action.Offset)
                .arg(Action.Bytes.size());
    }
    const qsizetype Length = FBuffer.Length();
    if (FDone > 0) {
        const TAction& Last = FActions[size_t(FDone - 1)];
        // After a done insert, its bytes must end within the text; after a done remove, only its
        // offset has to lie within it.
        if (Last.Offset + (Last.Inserted ? Last.Count : 0) > Length)
            return QStringLiteral("the last action done reaches past the text's %1 bytes").arg(Length);
    }
    if (FDone < Size) {
        const TAction& Next = FActions[size_t(FDone)];
        if (Next.Offset + (Next.Inserted ? 0 : Next.Count) > Length)
            return QStringLiteral("the next action to redo reaches past the text's %1 bytes").arg(Length);
    }
    return {};
}
