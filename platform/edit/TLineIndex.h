#pragma once
#include <QtGlobal>
#include <vector>

// The starts of a text's lines, in bytes. Line 0 starts at 0 and every line break (a CR LF pair) starts a new
// line, so a text with n breaks has n + 1 lines, and Start(Count()) is the text's length. The starts are kept in
// an array with a gap at the last edited line; the shift an edit causes is applied lazily to the lines after it,
// only as far as the next edit or question reaches, so an edit costs the distance from the previous one, not the
// number of lines. Questions never change it. The buffer keeps it; it reads no bytes itself.
class TLineIndex {
public:
    TLineIndex();

    qsizetype Count() const { return Entries() - 1; }
    // 0 <= Line <= Count(); Start(Count()) is the text's length.
    qsizetype Start(qsizetype Line) const
    {
        return FBody[size_t(Physical(Line))] + (Line > FStep ? FStepLength : 0);
    }
    // The line holding the byte at Offset (the last line for the text's length): O(log n).
    qsizetype LineOf(qsizetype Offset) const;

    // Told by the buffer, after the bytes changed. Starts: 0, each line's start, the length, ascending.
    void Reset(std::vector<qsizetype> Starts);
    // Delta bytes were inserted into line Line (or removed, when negative): the lines after it move.
    void InsertText(qsizetype Line, qsizetype Delta);
    // A new line Line begins at Start (its bytes are already counted by InsertText); 1 <= Line <= Count().
    void InsertLine(qsizetype Line, qsizetype Start);
    // Lines [Line, Line + Number) are gone, their breaks removed; 1 <= Line.
    void RemoveLines(qsizetype Line, qsizetype Number);

private:
    qsizetype Entries() const { return qsizetype(FBody.size()) - FGapLength; }
    qsizetype Physical(qsizetype Index) const { return Index < FGapStart ? Index : Index + FGapLength; }
    void MoveGap(qsizetype To);
    // Adds Delta to the stored entries [From, To).
    void Add(qsizetype From, qsizetype To, qsizetype Delta);

    std::vector<qsizetype> FBody;   // the entries, with FGapLength unused ones at FGapStart
    qsizetype FGapStart = 0;
    qsizetype FGapLength = 0;
    // Entries after FStep are FStepLength short of their value; FStep is past the end when nothing is pending.
    qsizetype FStep = 0;
    qsizetype FStepLength = 0;
};
