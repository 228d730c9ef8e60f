#include "platform/edit/TLineIndex.h"
#include <algorithm>
#include <cstring>

TLineIndex::TLineIndex()
{
    Reset({0, 0});
}

qsizetype TLineIndex::LineOf(qsizetype Offset) const
{
    // The last line whose start is at or before Offset.
    qsizetype Low = 0, High = Count() - 1;
    while (Low < High) {
        const qsizetype Middle = Low + (High - Low + 1) / 2;
        if (Start(Middle) <= Offset)
            Low = Middle;
        else
            High = Middle - 1;
    }
    return Low;
}

void TLineIndex::Reset(std::vector<qsizetype> Starts)
{
    FBody = std::move(Starts);
    FGapStart = qsizetype(FBody.size());
    FGapLength = 0;
    FStep = Entries();
    FStepLength = 0;
}

void TLineIndex::Add(qsizetype From, qsizetype To, qsizetype Delta)
{
    // Two plain loops, one each side of the gap, which the compiler vectorises.
    qsizetype* const Body = FBody.data();
    const qsizetype Before = std::min(To, FGapStart);
    for (qsizetype I = From; I < Before; ++I)
        Body[I] += Delta;
    for (qsizetype I = std::max(From, FGapStart); I < To; ++I)
        Body[I + FGapLength] += Delta;
}

void TLineIndex::InsertText(qsizetype Line, qsizetype Delta)
{
    if (FStepLength == 0) {
        FStep = Line;
        FStepLength = Delta;
    } else if (Line >= FStep) {
        // The pending shift reaches the lines up to this one; the step moves forward to it.
        Add(FStep + 1, Line + 1, FStepLength);
        FStep = Line;
        FStepLength += Delta;
    } else if (FStep - Line <= Entries() - FStep) {
        // The lines between take the pending shift back, so the step moves back to this line.
        Add(Line + 1, FStep + 1, -FStepLength);
        FStep = Line;
        FStepLength += Delta;
    } else {
        // Nearer the end than the step: apply the pending shift to the rest and start anew here.
        Add(FStep + 1, Entries(), FStepLength);
        FStep = Line;
        FStepLength = Delta;
    }
    if (FStepLength == 0)
        FStep = Entries();
}

void TLineIndex::MoveGap(qsizetype To)
{
    qsizetype* const Body = FBody.data();
    if (To < FGapStart)
        std::memmove(Body + To + FGapLength, Body + To, size_t(FGapStart - To) * sizeof(qsizetype));
    else if (To > FGapStart)
        std::memmove(Body + FGapStart, Body + FGapStart + FGapLength, size_t(To - FGapStart) * sizeof(qsizetype));
    FGapStart = To;
}

void TLineIndex::InsertLine(qsizetype Line, qsizetype Start)
{
    if (FGapLength == 0) {
        // Room for many more lines at the gap: growth is proportional to the size, so amortised O(1).
        MoveGap(Entries());
        const qsizetype Room = std::max<qsizetype>(64, Entries() / 8);
        FBody.resize(FBody.size() + size_t(Room));
        FGapLength = Room;
    }
    MoveGap(Line);
    if (Line <= FStep + 1) {
        // Inside the exact part or right after it: stored as it is, and the exact part grows by one.
        FBody[size_t(Line)] = Start;
        ++FStep;
    } else {
        FBody[size_t(Line)] = Start - FStepLength;
    }
    ++FGapStart;
    --FGapLength;
}

void TLineIndex::RemoveLines(qsizetype Line, qsizetype Number)
{
    if (Number <= 0)
        return;
    if (FStep >= Line + Number - 1)
        FStep -= Number;
    else if (FStep >= Line)
        FStep = Line - 1;
    MoveGap(Line);
    FGapLength += Number;
    if (FStepLength == 0)
        FStep = Entries();
}
