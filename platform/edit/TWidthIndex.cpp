#include "platform/edit/TWidthIndex.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>

using namespace TextUnits;

TWidthIndex::TWidthIndex(TChunkMeasurer& Measurer, TSizes Sizes)
    : FMeasurer(Measurer)
    , FAdvances(Measurer)
    , FCuts(Sizes)
    , FTree(FStops)
    , FBidi(FTree, FAdvances, Measurer, FStops)
{
    Assign({});
}

// Queries -------------------------------------------------------------------------------------------------------

TWidthIndex::TChunk TWidthIndex::ChunkAt(qsizetype Offset, qsizetype* Index) const
{
    return FTree.ChunkAt(std::clamp<qsizetype>(Offset, 0, Size()), Index);
}

std::pair<qint64, qint64> TWidthIndex::Box(TLineText Line, qsizetype From, qsizetype To) const
{
    From = std::clamp<qsizetype>(From, 0, Size());
    To = std::clamp<qsizetype>(To, From, Size());
    if (FTree.Count() == 0 || From >= Size()) {
        const qint64 End = X(Line, From);
        return {End, End};
    }
    qsizetype Index = 0;
    const TChunk Found = FTree.ChunkAt(From, &Index);
    if (Found.MaxLevel > 0)
        return FBidi.Box(Line, From, To, Found, Index);
    // Left to right: from caret to caret, the chunk's end for a box that reaches it.
    const qint64 Left = X(Line, From);
    return {Left, To >= Found.Start + Found.Length ? Found.EndX : std::max(Left, X(Line, To))};
}

qint64 TWidthIndex::X(TLineText Line, qsizetype Offset) const
{
    Offset = std::clamp<qsizetype>(Offset, 0, Size());
    if (FTree.Count() == 0)
        return 0;
    qsizetype Index = 0;
    const TChunk Found = FTree.ChunkAt(Offset, &Index);
    if (Found.MaxLevel > 0)
        return FBidi.X(Line, Offset, Found, Index);
    // The caret at the start of a run laid out (or at the end of the line after one) stands where the layout
    // puts it: at the start or end of a right-to-left run that is its right or left edge.
    if (Offset >= Found.Start + Found.Length && Offset < Size())
        return Found.EndX;
    const QByteArrayView Bytes = Line.Slice(Found.Start, Found.Length, FScratch);
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    const char* const Target = Begin + (Offset - Found.Start);
    qint64 X = Found.X;
    for (const char* P = Begin; P <= Target && P < End;) {
        const TAdvanceCache::TRun Run = FAdvances.ScanRun(P, End);
        if (P == Target) {
            if (!Run.Simple && Run.End > P)
                X += FMeasurer.CursorX({P, Run.End - P}, 0);
            break;
        }
        if (Run.End == End && Target == End && !Run.Simple && Run.End > P) {
            X += FMeasurer.CursorX({P, Run.End - P}, Run.End - P);
            break;
        }
        if (Run.End <= Target) {
            X += Run.Simple ? Run.Sum : FMeasurer.Measure({P, Run.End - P});
            P = Run.End;
            if (P >= Target)
                break;
            const TUnit Unit = Decode(P, End);
            if (P + Unit.Length > Target)
                break;   // inside a marked block: before it
            X = Unit.Kind == TKind::Tab ? NextStop(X) : X + FAdvances.Blob();
            P += Unit.Length;
            continue;
        }
        // The caret is inside this run.
        if (Run.Simple) {
            for (const char* Q = P; Q < Target;) {
                const TUnit Unit = Decode(Q, Run.End);
                if (Q + Unit.Length > Target)
                    break;
                X += FAdvances.AdvanceOf(Unit.Code);
                Q += Unit.Length;
            }
        } else {
            const char* At = Target;
            while (!IsBoundary(P, At, Run.End))
                --At;
            X += FMeasurer.CursorX({P, Run.End - P}, At - P);
        }
        break;
    }
    return X;
}

qsizetype TWidthIndex::OffsetAt(TLineText Line, qint64 X) const
{
    // Left of the line its start, where the caret of a left-to-right paragraph's first place is drawn.
    if (FTree.Count() == 0 || X <= 0)
        return 0;
    if (Bidi()) {
        if (X < Width())
            return FBidi.OffsetAt(Line, X);
        // Right of the line, the boundary drawn nearest to its end, as a short line's layout finds it: the one
        // beside the glyph there, or the next one either side (at a change of direction the caret stands at the
        // end of the left-to-right run, away from the glyph).
        const qint64 Edge = Width();
        const qsizetype Found = FBidi.OffsetAt(Line, Width() - 1);
        // The places within four bytes of it, read with four bytes more either side, so that each is judged a
        // boundary or not by what stands around it.
        const qsizetype Low = std::max<qsizetype>(0, Found - 4), High = std::min(Size(), Found + 4);
        const qsizetype From = std::max<qsizetype>(0, Low - 4);
        const QByteArrayView Around = Line.Slice(From, std::min(Size(), High + 4) - From, FScratch);
        const char* const Begin = Around.data();
        const char* const End = Begin + Around.size();
        qsizetype Best = Found;
        for (qsizetype At = Low; At <= High; ++At) {
            const bool Boundary = At == 0 || At == Size() || IsBoundary(Begin, Begin + (At - From), End);
            if (Boundary && std::abs(this->X(Line, At) - Edge) < std::abs(this->X(Line, Best) - Edge))
                Best = At;
        }
        // Never farther from it than the line's logical end.
        return std::abs(this->X(Line, Size()) - Edge) < std::abs(this->X(Line, Best) - Edge) ? Size() : Best;
    }
    if (X >= Width())
        return Size();
    const TChunk Found = FTree.ChunkUnder(X);
    const QByteArrayView Bytes = Line.Slice(Found.Start, Found.Length, FScratch);
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    const auto Nearer = [&](const char* Before, const char* After, qint64 From, qint64 To) {
        return Found.Start + ((2 * X < From + To ? Before : After) - Begin);
    };
    qint64 At = Found.X;
    for (const char* P = Begin; P < End;) {
        const TAdvanceCache::TRun Run = FAdvances.ScanRun(P, End);
        if (Run.End > P) {
            if (Run.Simple) {
                if (X < At + Run.Sum)
                    for (const char* Q = P; Q < Run.End;) {
                        const TUnit Unit = Decode(Q, Run.End);
                        const qint64 Next = At + FAdvances.AdvanceOf(Unit.Code);
                        if (X < Next)
                            return Nearer(Q, Q + Unit.Length, At, Next);
                        At = Next;
                        Q += Unit.Length;
                    }
                At += Run.Sum;
            } else {
                const QByteArrayView Text(P, Run.End - P);
                const qint64 Width = FMeasurer.Measure(Text);
                if (X < At + Width)
                    return Found.Start + (P - Begin) + FMeasurer.OffsetAt(Text, X - At);
                At += Width;
            }
        }
        P = Run.End;
        if (P < End) {
            const TUnit Unit = Decode(P, End);
            const qint64 Next = Unit.Kind == TKind::Tab ? NextStop(At) : At + FAdvances.Blob();
            if (X < Next)
                return Nearer(P, P + Unit.Length, At, Next);
            At = Next;
            P += Unit.Length;
        }
    }
    return Found.Start + Found.Length;
}

// Measuring ---------------------------------------------------------------------------------------------------

TTabMap TWidthIndex::MeasurePlain(QByteArrayView Bytes, bool* Raises) const
{
    TTabMap Map;
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data(); P < End;) {
        const TAdvanceCache::TRun Run = FAdvances.ScanRun(P, End);
        if (Run.End > P && !Run.Simple) {
            if (Raises && !*Raises)
                *Raises = AnyRaisesLevel({P, Run.End - P});
            if (Raises && *Raises)
                return Map;   // measured again as spans: what is measured so far is of no use
            Map.C += FMeasurer.Measure({P, Run.End - P});
        } else if (Run.End > P) {
            Map.C += Run.Sum;
        }
        P = Run.End;
        if (P < End) {
            const TUnit Unit = Decode(P, End);
            if (Unit.Kind != TKind::Tab)
                Map.C += FAdvances.Blob();
            else if (Map.A < 0)
                Map = {Map.C, 0};
            else
                Map.C = NextStop(Map.C);
            P += Unit.Length;
        }
    }
    return Map;
}

TMeasured TWidthIndex::MeasureChunk(TLineText Line, qsizetype Start, qsizetype Length) const
{
    TMeasured Measured;
    if (!FBidi.Measure(Line, Start, Length, Measured))
        Measured = {MeasurePlain(Line.Slice(Start, Length, FScratch), nullptr), 0, 0};
    return Measured;
}

void TWidthIndex::Cut(TLineText Line, qsizetype From, qsizetype To, std::vector<TChunkTree::TPiece>& Out) const
{
    const size_t First = Out.size();
    std::vector<bool> Raises;   // whether each piece holds a character that raises levels
    bool Any = false;
    qsizetype Clear = -1;   // no strong cut from the last cut to here, as the last look found
    for (qsizetype At = From; At < To;) {
        const qsizetype End = FCuts.Next(Line, At, To, Clear);
        TChunkTree::TPiece Piece{qint32(End - At), {}};
        bool Raising = false;
        Piece.Measured.Map = MeasurePlain(Line.Slice(At, End - At, FScratch), &Raising);
        Any = Any || Raising;
        Raises.push_back(Raising);
        Out.push_back(Piece);
        At = End;
    }
    // Near a character that raises levels, a chunk is measured again as the spans of its levels.
    const auto RaisesIn = [&](qsizetype Start, qsizetype End) {
        Start = std::max<qsizetype>(0, Start);
        End = std::min(Line.Size(), End);
        if (Start >= End)
            return false;
        return AnyRaisesLevel(Line.Slice(Start, End - Start, FScratch));
    };
    const bool Before = RaisesIn(From - Context, From), After = RaisesIn(To, To + Context);
    if (!Any && !Before && !After)
        return;
    std::vector<qsizetype> Starts{From};
    for (size_t I = First; I < Out.size(); ++I)
        Starts.push_back(Starts.back() + Out[I].Bytes);
    for (size_t I = First; I < Out.size(); ++I) {
        const size_t Local = I - First;
        bool Near = Raises[Local];
        for (size_t J = Local; !Near && J-- > 0 && Starts[J + 1] > Starts[Local] - Context;)
            Near = Raises[J];
        for (size_t J = Local + 1; !Near && J < Out.size() - First && Starts[J] < Starts[Local + 1] + Context; ++J)
            Near = Raises[J];
        Near = Near || (Before && Starts[Local] - Context < From) || (After && Starts[Local + 1] + Context > To);
        if (Near)
            Out[I].Measured = MeasureChunk(Line, Starts[Local], Out[I].Bytes);
    }
}

// Edits ---------------------------------------------------------------------------------------------------------

void TWidthIndex::Assign(TLineText Line)
{
    FStops.Distance = std::max<qint64>(1, FMeasurer.TabStop());
    FAdvances.Reset();
    FBidi.Forget();
    FPieces.clear();
    Cut(Line, 0, Line.Size(), FPieces);
    FTree.Assign(FPieces);
}

void TWidthIndex::Edit(TLineText Line, qsizetype Offset, qsizetype Removed, qsizetype Inserted)
{
    const qsizetype OldSize = Size();
    if (FTree.Count() == 0 || Line.Size() == 0 || Offset < 0 || Removed < 0 || Offset + Removed > OldSize
        || Line.Size() != OldSize - Removed + Inserted) {
        Assign(Line);
        return;
    }
    if (Removed == 0 && Inserted == 0)
        return;
    FBidi.Forget();
    // A cut depends on the four bytes on each side of it: the chunks from the one holding the fourth byte before
    // the edit to the one holding the fourth byte after it are cut and measured again.
    // Where levels are resolved, every chunk that has the edit within Context bytes of it is measured again too.
    bool Raises = Bidi();
    if (!Raises)
        Raises = AnyRaisesLevel(Line.Slice(Offset, Inserted, FScratch));
    const qsizetype Reach = Raises ? 4 + Context : 4;
    qsizetype First = 0, Last = 0;
    const TChunk Low = ChunkAt(std::max<qsizetype>(0, Offset - Reach), &First);
    const TChunk High = ChunkAt(std::min(OldSize - 1, Offset + Removed + Reach - 1), &Last);
    qsizetype From = Low.Start, To = High.Start + High.Length;
    ++Last;
    const qsizetype Count = ChunkCount();
    for (;;) {
        FPieces.clear();
        Cut(Line, From, To - Removed + Inserted, FPieces);
        if (FPieces.empty())
            break;
        // A small chunk at either end joins its neighbour when the two fit in one.
        if (FPieces.front().Bytes < FCuts.Sizes().Min && First > 0) {
            const TChunk Before = Chunk(First - 1);
            if (Before.Length + FPieces.front().Bytes <= FCuts.Sizes().Max) {
                --First;
                From = Before.Start;
                continue;
            }
        }
        if (FPieces.back().Bytes < FCuts.Sizes().Min && Last < Count) {
            const TChunk After = Chunk(Last);
            if (After.Length + FPieces.back().Bytes <= FCuts.Sizes().Max) {
                ++Last;
                To = After.Start + After.Length;
                continue;
            }
        }
        break;
    }
    FTree.Replace(First, Last, FPieces);
}

