#pragma once
#include "platform/edit/TLineIndex.h"
#include <QByteArray>
#include <QByteArrayView>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The editor's text: bytes in one block with a gap where the last edit was, so that an edit costs the distance
// from the previous one. Line breaks are CR LF and only CR LF: a load or an insert turns each lone CR and each
// lone LF into CR LF (LF CR is two breaks), so every CR is followed by an LF and every LF follows a CR. No offset
// handed to Insert or Delete may fall between the CR and the LF of a pair (SplitsLineBreak): such a call raises
// std::out_of_range and changes nothing. Every other byte is kept as it is: NUL, invalid UTF-8.
// Lines() is always the line index of the bytes, and Characters() their count of characters, both changed in the
// same step as the bytes. After each change every listener is told what changed, in bytes; the buffer knows
// nothing else of them. A text that would not fit in the memory the machine has free raises
// EInvalidOperation "Text exceeds memo capacity" before it is read or grown, and the buffer stays as it was.
// A delete of many megabytes gives their memory back at once; the block itself never shrinks.
class TCharacterIndex;

class TTextBuffer {
public:
    class TListener {
    public:
        virtual ~TListener() = default;
        // Removed bytes at Offset were replaced by Inserted new ones (either may be 0), after Lines() and
        // Characters() changed.
        virtual void TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted) = 0;
        // Count bytes at Offset are about to be deleted (Count > 0): they, Lines() and Characters() are still as
        // they were.
        // A load tells only TextChanged.
        virtual void TextRemoving(qsizetype /*Offset*/, qsizetype /*Count*/) {}
        // Bytes are about to be inserted at Offset: the text is still as it was.
        virtual void TextInserting(qsizetype /*Offset*/) {}
        // The buffer is being destroyed: nothing more is told, and nothing may be asked of it, not even to stop
        // listening.
        virtual void BufferGone() {}
    };
    // What the listeners are being told of: an edit (an insert or a delete) or a load (the text replaced as a
    // whole: Load, Share, Take).
    struct TChange {
        enum class TKind : quint8 { Edit, Load };
        qsizetype Offset = 0, Removed = 0, Inserted = 0;
        TKind Kind = TKind::Edit;
    };
    // Bytes a load reads at a time: each block is scanned for line breaks while it is still in the cache.
    static constexpr qsizetype ReadBlock = qsizetype(256) << 10;

    // A text read into a block of its own, not yet the buffer's: made by Read (on any thread), put in by Adopt.
    // Called after each block a read takes, with the bytes read so far; it may raise to stop the read.
    using TReadStep = std::function<void(qsizetype Done)>;
    class TIncoming {
    public:
        qsizetype Length() const { return FLength; }
        const char* Text() const { return FBlock.constData() + FFront; }
        // Counts its lines in characters, as the buffer's character index does, so that Adopt keeps the counts
        // instead of leaving them to the next question (which would count the whole text on the thread that
        // asks). On any thread, as Read; Step is told the characters' bytes counted so far and may raise.
        void CountCharacters(const TReadStep& Step = {});

    private:
        friend class TTextBuffer;
        QByteArray FBlock;   // the text starts FFront bytes in
        qsizetype FFront = 0;
        qsizetype FLength = 0;
        TLineStarts FStarts;
        bool FCounted = false;
        TLineStarts FCharacters;
    };
    // Edits, copies and line scans of many bytes go a slice at a time: while Sliced is set, it is told after each
    // slice how many bytes it took. At every call the text, its line index and what the listeners were told last
    // agree (only where the gap lies, and what it holds, may have changed), so that whoever reads the buffer then
    // (a window's paint, while the loop goes on) reads it right: every slice of an edit comes before its change.
    static constexpr qsizetype Slice = qsizetype(1) << 20;
    std::function<void(qsizetype Bytes)> Sliced;
    // Set beside Sliced where the work can run a part on a thread of its own: Part runs there while the loop goes
    // on, and this returns once it has ended. The buffer gives it only what touches nothing the windows read:
    // memory of many megabytes given back (about 0.1 s a gigabyte).
    std::function<void(const std::function<void()>& Part)> Apart;

    TTextBuffer();
    ~TTextBuffer();
    TTextBuffer(const TTextBuffer&) = delete;
    TTextBuffer& operator=(const TTextBuffer&) = delete;

    // The text replaced by what the file descriptor Fd has left to read, or by Bytes, line breaks made CR LF.
    // Capacity is the most the text may take in memory (by default what is free: MemAvailable); a regular
    // file larger than that is refused before it is read. A failed read raises EReadError. A new text that is
    // the same as the old one leaves the old one as it was, listeners untold; returns whether the text changed.
    bool Load(int Fd, qsizetype Capacity = FreeMemory());
    bool Load(QByteArrayView Bytes, qsizetype Capacity = FreeMemory());
    // The text replaced by Text, whose bytes are shared, not copied, until the first change (when nothing else
    // shares them any longer, none is made then either): only its line index is new, checked against Capacity.
    // A text with line breaks other than CR LF is loaded as Load does. Listeners are told as of a load.
    void Share(const QByteArray& Text, qsizetype Capacity = FreeMemory());
    // The whole text handed over without a copy (the room after it kept as the array's own), the buffer left
    // empty; listeners are told as of a load.
    QByteArray Take();
    void Clear();
    // Load in two halves: Read makes the new text (raising what Load raises, or what Step raises) and touches no
    // buffer, so it may run on another thread; Equals tells whether it is the text there is (it only reads);
    // Adopt makes it the buffer's text and tells the listeners.
    static TIncoming Read(int Fd, qsizetype Capacity = FreeMemory(), const TReadStep& Step = {});
    bool Equals(const TIncoming& Text) const { return Equals(Text.Text(), Text.Length()); }
    void Adopt(TIncoming&& Text);

    qsizetype Length() const { return FCapacity - FGapLength; }
    char At(qsizetype Offset) const { return FData[Offset < FGapStart ? Offset : Offset + FGapLength]; }
    const TLineIndex& Lines() const { return FLines; }
    // The lines counted in characters, as an assistive technology counts them; nothing counted until asked.
    const TCharacterIndex& Characters() const { return *FCharacters; }
    // The change the listeners are told of (while they are told; after it, the last one).
    const TChange& LastChange() const { return FChange; }
    // Whether Bytes lie in the buffer's own memory (which an insert would move under them).
    bool Holds(QByteArrayView Bytes) const
    {
        const auto At = reinterpret_cast<quintptr>(Bytes.data()), Start = reinterpret_cast<quintptr>(FData);
        return !Bytes.isEmpty() && At >= Start && At < Start + quintptr(FCapacity);
    }
    // How many bytes the gap moves for an edit at Offset.
    qsizetype GapDistance(qsizetype Offset) const { return std::abs(FGapStart - Offset); }
    // Whether Offset falls between the CR and the LF of a line break.
    bool SplitsLineBreak(qsizetype Offset) const { return Offset > 0 && Offset < Length() && At(Offset - 1) == '\r'; }

    // Reading [From, From + Count), which must lie in the text. Range gives a view straight into the buffer when
    // the range lies on one side of the gap, else a copy in Scratch; the view lasts until the next change (or
    // until Scratch changes). Parts gives the two pieces either side of the gap (the second often empty).
    QByteArrayView Range(qsizetype From, qsizetype Count, QByteArray& Scratch) const;
    std::pair<QByteArrayView, QByteArrayView> Parts(qsizetype From, qsizetype Count) const;
    void CopyTo(qsizetype From, qsizetype Count, char* To) const;
    QByteArray Copy(qsizetype From, qsizetype Count) const;
    QByteArray Text() const { return Copy(0, Length()); }
    // The whole text in one piece, the gap moved behind it; the view lasts until the next change.
    QByteArrayView Flat();

    // Bytes (not a view of this buffer) inserted at Offset with their line breaks made CR LF; returns how many
    // bytes went in.
    qsizetype Insert(qsizetype Offset, QByteArrayView Bytes);
    void Delete(qsizetype Offset, qsizetype Count);
    // Bytes no longer wanted (Bytes left empty): many megabytes are given back Apart, where it is set.
    void Free(QByteArray&& Bytes) const;

    // Listening changes nothing of the text, so a reader may listen too.
    void AddListener(TListener* Listener) const;
    void RemoveListener(TListener* Listener) const;

    // The memory the machine has free for a new text, in bytes (the kernel's MemAvailable), or Limit when that
    // is less.
    static qsizetype FreeMemory();
    // Raises EInvalidOperation "Text exceeds memo capacity": a text that would not fit.
    [[noreturn]] static void OverCapacity();
    // The most FreeMemory ever tells (tests lower it to try what does not fit); by default no limit.
    static void SetMemoryLimit(qsizetype Limit);

    // For tests: empty while the buffer is sound (its gap inside its block, its line index sound and ending at
    // the length, every line break a CR LF pair and every line after one starting behind it), else what is
    // wrong. Costs the whole text.
    QString CheckInvariants() const;

private:
    // Replaces the text with what Read puts into a block of its own, SizeHint the bytes expected.
    template <typename TRead>
    bool LoadWith(TRead&& Read, qsizetype SizeHint, qsizetype Capacity);
    // The text that Read puts into a block of its own, SizeHint the bytes expected.
    template <typename TRead>
    static TIncoming ReadWith(TRead&& Read, qsizetype SizeHint, qsizetype Capacity);
    // Whether the text is Count bytes, equal to those at Data.
    bool Equals(const char* Data, qsizetype Count) const;
    // Tells the listeners of Change. A load lets the character counts go, or puts in Characters where it brings
    // its own.
    void Notify(TChange Change, TLineStarts* Characters = nullptr);
    // Calls Tell for each listener, from a copy of the list: one may stop listening, or make another stop, while
    // it is told; one that has stopped is not told.
    template <typename TTell> void TellListeners(TTell&& Tell) const;
    void MoveGap(qsizetype To);
    // MoveGap's move, at once.
    void ShiftGap(qsizetype To);
    // At least Count bytes of gap.
    void Reserve(qsizetype Count);
    void CheckRange(qsizetype From, qsizetype Count) const;
    // Hands the gap's memory back to the kernel, after a large delete (Apart, where it is set).
    void ReleaseGap() const;
    static qsizetype MachineFree();
    // A new empty block.
    void Empty();
    // The block made the buffer's own before it is written to.
    void Own();

    QByteArray FBlock;               // grows with realloc (mremap for a large block): its bytes are never copied
    char* FData = nullptr;           // FBlock's bytes
    qsizetype FCapacity = 0;
    qsizetype FGapStart = 0;
    qsizetype FGapLength = 0;
    TLineIndex FLines;
    std::vector<qsizetype> FScratch; // the new line starts an insert brings, kept to spare allocations
    std::unique_ptr<TCharacterIndex> FCharacters;
    mutable std::vector<TListener*> FListeners;
    TChange FChange;
};
