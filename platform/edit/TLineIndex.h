#pragma once
#include <QString>
#include <QtGlobal>
#include <vector>

// Ascending offsets, four bytes each while they stay below 4 GiB and eight bytes from the first one that does not:
// a text's line starts take half the memory for all but the largest texts.
class TLineStarts {
public:
    static constexpr qsizetype NarrowMax = 0xFFFFFFFF;

    bool Wide() const { return FWide; }
    size_t size() const { return FWide ? FLong.size() : FShort.size(); }
    qsizetype operator[](size_t I) const { return FWide ? FLong[I] : qsizetype(FShort[I]); }
    void push_back(qsizetype Offset)
    {
        if (!FWide && Offset <= NarrowMax)
            FShort.push_back(quint32(Offset));
        else
            PushWide(Offset);
    }
    void reserve(size_t Count) { FWide ? FLong.reserve(Count) : FShort.reserve(Count); }
    size_t EntryBytes() const { return FWide ? sizeof(qsizetype) : sizeof(quint32); }

private:
    friend class TLineIndex;
    void PushWide(qsizetype Offset);
    void MakeWide();

    std::vector<quint32> FShort;
    std::vector<qsizetype> FLong;
    bool FWide = false;
};

// The starts of a text's lines, in bytes. Line 0 starts at 0 and every line break (a CR LF pair) starts a new
// line, so a text with n breaks has n + 1 lines, and Start(Count()) is the text's length. The starts are kept in
// an array with a gap at the last edited line; the shift an edit causes is applied lazily to the lines after it,
// only as far as the next edit or question reaches, so an edit costs the distance from the previous one, not the
// number of lines. Questions never change it. The buffer keeps it; it reads no bytes itself.
//
// Four-byte entries are kept modulo 2^32, the pending shift too: every start they give is below 4 GiB while the
// text is, so it comes out exact. They stay four bytes each until the text first grows past 4 GiB.
class TLineIndex {
public:
    TLineIndex();

    qsizetype Count() const { return Entries() - 1; }
    // 0 <= Line <= Count(); Start(Count()) is the text's length.
    qsizetype Start(qsizetype Line) const
    {
        const size_t At = size_t(Physical(Line));
        const qsizetype Shift = Line > FStep ? FStepLength : 0;
        if (FBody.FWide)
            return FBody.FLong[At] + Shift;
        return qsizetype(quint32(FBody.FShort[At] + quint32(Shift)));
    }
    // The line holding the byte at Offset (the last line for the text's length): O(log n).
    qsizetype LineOf(qsizetype Offset) const;
    // The bytes one line start takes.
    size_t EntryBytes() const { return FBody.EntryBytes(); }
    // For tests: empty while the index is sound (the gap inside the storage, the pending shift's step inside the
    // lines, the starts ascending from 0), else what is wrong. Costs the number of lines.
    QString CheckInvariants() const;

    // Told by the buffer, after the bytes changed. Starts: 0, each line's start, the length, ascending.
    void Reset(TLineStarts Starts);
    // Delta bytes were inserted into line Line (or removed, when negative): the lines after it move.
    void InsertText(qsizetype Line, qsizetype Delta);
    // A new line Line begins at Start (its bytes are already counted by InsertText); 1 <= Line <= Count().
    void InsertLine(qsizetype Line, qsizetype Start);
    // Room for Lines more lines made now (the starts as they were), so that inserting them grows nothing.
    void Reserve(qsizetype Lines);
    // Many lines at once, for an insert into line Line that brings Lines new lines and leaves the text Length
    // bytes long: Prepare makes their room (and the entries wide if Length needs it), PutLines writes the starts
    // Offset + Starts[K] for K in [From, To) into it (a slice at a time, if need be), and after InsertText(Line,
    // ...) InsertLines takes them in as lines Line + 1 on, at once. Until then the index reads as it did.
    void Prepare(qsizetype Line, qsizetype Lines, qsizetype Length);
    void PutLines(const std::vector<qsizetype>& Starts, qsizetype Offset, size_t From, size_t To);
    void InsertLines(qsizetype Lines);
    // Lines [Line, Line + Number) are gone, their breaks removed; 1 <= Line.
    void RemoveLines(qsizetype Line, qsizetype Number);

private:
    qsizetype Entries() const { return qsizetype(FBody.size()) - FGapLength; }
    qsizetype Physical(qsizetype Index) const { return Index < FGapStart ? Index : Index + FGapLength; }
    void MoveGap(qsizetype To);
    // Adds Delta to the stored entries [From, To).
    void Add(qsizetype From, qsizetype To, qsizetype Delta);
    // Eight bytes an entry from now on, the pending shift applied first.
    void Widen();
    // Calls Do with the storage, as a vector of its own element type.
    template <class F> void WithBody(F&& Do)
    {
        if (FBody.FWide)
            Do(FBody.FLong);
        else
            Do(FBody.FShort);
    }

    TLineStarts FBody;   // the entries, with FGapLength unused ones at FGapStart
    qsizetype FGapStart = 0;
    qsizetype FGapLength = 0;
    // Entries after FStep are FStepLength short of their value; FStep is past the end when nothing is pending.
    qsizetype FStep = 0;
    qsizetype FStepLength = 0;
};
