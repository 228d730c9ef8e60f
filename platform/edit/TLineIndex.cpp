#include "platform/edit/TLineIndex.h"
#include <algorithm>
#include <cstring>
#include <type_traits>

void TLineStarts::PushWide(qsizetype Offset)
{
    MakeWide();
    FLong.push_back(Offset);
}

void TLineStarts::MakeWide()
{
    if (FWide)
        return;
    FLong.reserve(std::max(FShort.capacity(), FShort.size() + 1));
    FLong.assign(FShort.begin(), FShort.end());
    // Given back now, not only cleared (assigning {} would keep the memory): the index takes eight bytes a
    // line from here on, not twelve.
    std::vector<quint32>().swap(FShort);
    FWide = true;
}

TLineIndex::TLineIndex()
{
    TLineStarts Starts;
    Starts.push_back(0);
    Starts.push_back(0);
    Reset(std::move(Starts));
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

void TLineIndex::Reset(TLineStarts Starts)
{
    FBody = std::move(Starts);
    FGapStart = qsizetype(FBody.size());
    FGapLength = 0;
    FStep = Entries();
    FStepLength = 0;
}

void TLineIndex::Add(qsizetype From, qsizetype To, qsizetype Delta)
{
    // Two plain loops, one each side of the gap, which the compiler vectorises (four-byte entries modulo 2^32).
    WithBody([&](auto& Vector) {
        using T = typename std::remove_reference_t<decltype(Vector)>::value_type;
        T* const Body = Vector.data();
        const T By = T(Delta);
        const qsizetype Before = std::min(To, FGapStart);
        for (qsizetype I = From; I < Before; ++I)
            Body[I] += By;
        for (qsizetype I = std::max(From, FGapStart); I < To; ++I)
            Body[I + FGapLength] += By;
    });
}

void TLineIndex::Widen()
{
    if (FStepLength != 0)
        Add(FStep + 1, Entries(), FStepLength);
    FStep = Entries();
    FStepLength = 0;
    FBody.MakeWide();
}

void TLineIndex::InsertText(qsizetype Line, qsizetype Delta)
{
    if (!FBody.Wide() && Start(Count()) + Delta > TLineStarts::NarrowMax)
        Widen();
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
    WithBody([&](auto& Vector) {
        auto* const Body = Vector.data();
        const size_t Size = sizeof(*Body);
        if (To < FGapStart)
            std::memmove(Body + To + FGapLength, Body + To, size_t(FGapStart - To) * Size);
        else if (To > FGapStart)
            std::memmove(Body + FGapStart, Body + FGapStart + FGapLength, size_t(To - FGapStart) * Size);
    });
    FGapStart = To;
}

void TLineIndex::InsertLine(qsizetype Line, qsizetype Start)
{
    if (FGapLength == 0) {
        // Room for many more lines at the gap: growth is proportional to the size, so amortised O(1).
        MoveGap(Entries());
        const qsizetype Room = std::max<qsizetype>(64, Entries() / 8);
        WithBody([&](auto& Vector) { Vector.resize(Vector.size() + size_t(Room)); });
        FGapLength = Room;
    }
    MoveGap(Line);
    // Inside the exact part or right after it: stored as it is, and the exact part grows by one.
    const bool Exact = Line <= FStep + 1;
    const qsizetype Stored = Exact ? Start : Start - FStepLength;
    WithBody([&](auto& Vector) {
        Vector[size_t(Line)] = typename std::remove_reference_t<decltype(Vector)>::value_type(Stored);
    });
    if (Exact)
        ++FStep;
    ++FGapStart;
    --FGapLength;
}

void TLineIndex::Reserve(qsizetype Lines)
{
    if (FGapLength >= Lines)
        return;
    MoveGap(Entries());
    const qsizetype Room = Lines - FGapLength + std::max<qsizetype>(64, Entries() / 8);
    WithBody([&](auto& Vector) { Vector.resize(Vector.size() + size_t(Room)); });
    FGapLength += Room;
}

void TLineIndex::Prepare(qsizetype Line, qsizetype Lines, qsizetype Length)
{
    if (!FBody.Wide() && Length > TLineStarts::NarrowMax)
        Widen();
    Reserve(Lines);
    MoveGap(Line + 1);
}

void TLineIndex::PutLines(const std::vector<qsizetype>& Starts, qsizetype Offset, size_t From, size_t To)
{
    // Each new line is stored as it is: InsertText leaves the step at the line the insert is in, and every line
    // after it up to the new ones is exact.
    WithBody([&](auto& Vector) {
        using T = typename std::remove_reference_t<decltype(Vector)>::value_type;
        T* const Room = Vector.data() + FGapStart;
        for (size_t K = From; K < To; ++K)
            Room[K] = T(Offset + Starts[K]);
    });
}

void TLineIndex::InsertLines(qsizetype Lines)
{
    // What InsertLine does Lines times: the gap already at the first new line, each stored exactly.
    FGapStart += Lines;
    FGapLength -= Lines;
    FStep += Lines;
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

QString TLineIndex::CheckInvariants() const
{
    const qsizetype Size = qsizetype(FBody.size());
    if (FGapStart < 0 || FGapLength < 0 || FGapStart + FGapLength > Size)
        return QStringLiteral("gap [%1, +%2) outside the %3 entries").arg(FGapStart).arg(FGapLength).arg(Size);
    if (Entries() < 2)
        return QStringLiteral("%1 entries, fewer than a line's two").arg(Entries());
    if (FStepLength == 0 ? FStep != Entries() : FStep < 0 || FStep >= Entries())
        return QStringLiteral("step %1 of %2 pending at %3 entries").arg(FStep).arg(FStepLength).arg(Entries());
    if (Start(0) != 0)
        return QStringLiteral("line 0 starts at %1").arg(Start(0));
    for (qsizetype Line = 0; Line < Count(); ++Line)
        if (Start(Line + 1) < Start(Line))
            return QStringLiteral("line %1 starts at %2, before line %3 at %4")
                .arg(Line + 1).arg(Start(Line + 1)).arg(Line).arg(Start(Line));
    return {};
}
