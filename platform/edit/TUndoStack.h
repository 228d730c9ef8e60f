#pragma once
#include "platform/edit/TTextBuffer.h"
#include <QByteArray>
#include <utility>
#include <vector>

// The editor's undo and redo history, and the one way the user's edits reach the buffer: Insert and Remove make
// the edit and record it. Steps, as one Undo takes them back:
// - typed text (Typing) merges with the typed text it continues, so one undo takes back what was typed in a row;
//   single characters deleted in a row (Deleting: Backspace or Delete) merge likewise;
// - any other edit (Step: a paste, the delete of a selection, Return) is a step of its own, and an edit marked
//   Joined, made right after another, belongs to its step (a selection replaced by a paste: remove, then insert);
//   text typed over a selection (TypedOver) joins the remove before it, and what is typed after it merges with it;
// - Break() ends the merging (the caret moved elsewhere); so do Undo and Redo.
// Filling and clearing the buffer go around the history and call Reset(): they record nothing.
// Memory: an action holds bytes only while the buffer does not have them: a remove keeps what it removed until it
// is undone, an undone insert what it took out until it is redone. So a 1 GiB delete costs 1 GiB for its undo; a
// remove (or the undo of an insert, or the redo of a remove) larger than half the memory the machine has free is
// made without being kept, and the history is emptied (for an undo, what would redo it; for a redo, what would
// undo it), rather than risk running out of memory.
class TUndoStack {
public:
    enum class TMerge { Step, Typing, Deleting, Joined, TypedOver };

    // FreeMemory tells what the machine has free (a test may give less).
    explicit TUndoStack(TTextBuffer& Buffer, qsizetype (*FreeMemory)() = TTextBuffer::FreeMemory)
        : FBuffer(Buffer), FFreeMemory(FreeMemory)
    {
    }

    // As TTextBuffer::Insert and Delete (and raising what they raise, with nothing recorded).
    qsizetype Insert(qsizetype Offset, QByteArrayView Bytes, TMerge Merge = TMerge::Step);
    void Remove(qsizetype Offset, qsizetype Count, TMerge Merge = TMerge::Step);
    void Break() { FOpen = false; }
    void Reset();

    bool CanUndo() const { return FDone > 0; }
    bool CanRedo() const { return FDone < qsizetype(FActions.size()); }
    // Each takes back (or makes again) one step and returns where the caret goes: after the text the last
    // action of it put back, or where it took text out. -1 when there is nothing to do.
    qsizetype Undo();
    qsizetype Redo();
    // The bytes the next Undo (Redo) takes out of the text or puts back, and where its first action is (-1 when
    // there is nothing to do).
    std::pair<qsizetype, qsizetype> UndoSize() const;
    std::pair<qsizetype, qsizetype> RedoSize() const;

    // For tests: empty while the history is sound (each step starting with an action, each action holding its
    // bytes exactly while the buffer lacks them, the actions next to the text lying inside it), else what is
    // wrong.
    QString CheckInvariants() const;

private:
    struct TAction {
        qsizetype Offset = 0;
        qsizetype Count = 0;
        QByteArray Bytes;        // the bytes while the buffer lacks them
        bool Inserted = false;   // an insert, else a remove
        bool StartsStep = false;
        TMerge Merge = {};
    };
    // Whether Count bytes may be kept without risking the machine's memory.
    bool CanKeep(qsizetype Count) const;
    void Record(TAction Action);
    // Actions [From, To) gone from the history, their bytes put into Freed.
    void Drop(qsizetype From, qsizetype To, std::vector<QByteArray>& Freed);
    // The bytes of Freed given back (by the buffer, which may do it while the loop goes on).
    void Free(std::vector<QByteArray>& Freed);

    TTextBuffer& FBuffer;
    qsizetype (*FFreeMemory)();
    std::vector<TAction> FActions;
    qsizetype FDone = 0;         // the actions [0, FDone) are in the text, the rest undone
    bool FOpen = false;          // whether the next edit may merge with the last one
};
