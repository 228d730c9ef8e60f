/*
 * Measures and lays out the chunks of a line that holds right-to-left text. LevelsOf resolves
 * levels over a window around a chunk, MakeSpans cuts the chunk's bytes into spans of one level
 * (or a lone tab or marked block) at logical x, and Laid keeps the spans of the eight chunks laid
 * out last in a ring. RunEdge finds where a run of a given level begins or ends, crossing into
 * other chunks through the tree, and VisualX mirrors a span within each run around it. X, Box,
 * OffsetAt and ForEachSpan map between bytes and screen x on top of these.
 */
#include "platform/edit/TBidiOrder.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>

using namespace TextUnits;

bool TBidiOrder::LevelsOf(TLineText Line, qsizetype Start, qsizetype Length, std::vector<quint8>& Levels) const
{
    // The window is clipped to the line. For example, Start 1000, Length 300 and a line of 1400
    // bytes give From 744 and To 1400, so the chunk's levels begin at index 256 of All.
    const qsizetype From = std::max<qsizetype>(0, Start - Context);
    const qsizetype To = std::min(Line.Size(), Start + Length + Context);
    // In a buffer of its own, since the chunk's own bytes may be in the scratch buffer.
    const QByteArrayView Window = Line.Slice(From, To - From, FWindow);
    std::vector<quint8> All;
    // A false result from BidiLevels is passed on, with Levels left untouched.
    if (!BidiLevels(Window, All))
        return false;
    // Only the chunk's own bytes are kept; the context bytes served only to resolve them.
    Levels.assign(All.begin() + (Start - From), All.begin() + (Start - From + Length));
    return true;
}

void TBidiOrder::MakeSpans(QByteArrayView Bytes, qsizetype Start, qint64 X, const std::vector<quint8>& Levels,
                           std::vector<TSpan>& Out) const
{
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    // Empty Levels means every byte is at level 0; Laid passes them empty when the chunk's
    // MaxLevel is 0.
    const auto LevelAt = [&](const char* P) { return Levels.empty() ? quint8(0) : Levels[size_t(P - Begin)]; };
    for (const char* P = Begin; P < End;) {
        TSpan Span;
        Span.From = Start + (P - Begin);
        Span.X = X;
        Span.Level = LevelAt(P);
        const TUnit First = Decode(P, End);
        // A tab or marked block is always a span of one unit. A tab's width depends on the logical
        // X it starts at.
        if (First.Kind == TKind::Tab || First.Kind == TKind::Blob) {
            Span.Tab = First.Kind == TKind::Tab;
            Span.Blob = !Span.Tab;
            Span.Width = Span.Tab ? FStops.NextStop(X) - X : FAdvances.Blob();
            P += First.Length;
        } else {
            // Text of one level up to a tab or a marked block: a sum of advances where all are simple.
            qint64 Sum = 0;
            bool Simple = true;
            const char* Q = P;
            // A change of level ends the span, so each span has one direction.
            while (Q < End && LevelAt(Q) == Span.Level) {
                const TUnit Unit = Decode(Q, End);
                if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob)
                    break;
                // Once an advance is -1, Simple stays false and no further advance is asked for.
                // The whole span is then measured at once, in its own direction.
                const qint32 Advance = Simple && Unit.Kind == TKind::Simple ? FAdvances.AdvanceOf(Unit.Code) : -1;
                Simple = Advance >= 0;
                Sum += Simple ? Advance : 0;
                Q += Unit.Length;
            }
            Span.Simple = Simple;
            Span.Width = Simple ? Sum : FMeasurer.Measure({P, Q - P}, Span.Rtl());
            P = Q;
        }
        Span.To = Start + (P - Begin);
        X += Span.Width;
        Out.push_back(Span);
    }
}

bool TBidiOrder::Measure(TLineText Line, qsizetype Start, qsizetype Length, TMeasured& Out) const
{
    std::vector<quint8> Levels;
    if (!LevelsOf(Line, Start, Length, Levels))
        return false;
    std::vector<TSpan> Spans;
    MakeSpans(Line.Slice(Start, Length, FScratch), Start, 0, Levels, Spans);
    TMeasured Measured;
    // MinLevel starts at the top of the quint8 range so that the first span's level replaces it;
    // with no spans it is set to 0 below.
    Measured.MinLevel = 255;
    for (const TSpan& Span : Spans) {
        // Tabs after the first snap the width to the next tab stop.
        if (!Span.Tab)
            Measured.Map.C += Span.Width;
        else if (Measured.Map.A < 0)
            Measured.Map = {Measured.Map.C, 0};
        else
            Measured.Map.C = FStops.NextStop(Measured.Map.C);
        Measured.MinLevel = std::min(Measured.MinLevel, Span.Level);
        Measured.MaxLevel = std::max(Measured.MaxLevel, Span.Level);
    }
    if (Spans.empty())
        Measured.MinLevel = 0;
    Out = Measured;
    return true;
}

TBidiOrder::TLaidPtr TBidiOrder::Laid(TLineText Line, qsizetype Index) const
{
    // The cache is found by chunk number. A TLaid that has been evicted stays alive while a caller
    // still holds its pointer.
    for (const TLaidPtr& Slot : FLaid)
        if (Slot && Slot->Index == Index)
            return Slot;
    auto Made = std::make_shared<TLaid>();
    Made->Index = Index;
    Made->Chunk = FTree.Chunk(Index);
    const QByteArrayView Bytes = Line.Slice(Made->Chunk.Start, Made->Chunk.Length, FScratch);
    // The bytes are copied because the view may point into FScratch, which the next Slice can
    // overwrite.
    Made->Bytes = Bytes.toByteArray();
    std::vector<quint8> Levels;
    // The return value is not checked: on false, Levels stays empty, which MakeSpans reads as all
    // level 0.
    if (Made->Chunk.MaxLevel > 0)
        LevelsOf(Line, Made->Chunk.Start, Made->Chunk.Length, Levels);
    MakeSpans(Made->Bytes, Made->Chunk.Start, Made->Chunk.X, Levels, Made->Spans);
    // This overwrites the oldest of the eight slots.
    FLaid[FNextLaid] = Made;
    FNextLaid = (FNextLaid + 1) % FLaid.size();
    return Made;
}

qint64 TBidiOrder::RunEdge(TLineText Line, const TLaid& Laid, size_t Span, quint8 Level, bool Forward) const
{
    const std::vector<TSpan>& Spans = Laid.Spans;
    // The run ends at the first later span whose level is below Level. When the chunk has none,
    // the tree gives the next chunk that holds such a level, or the line's width.
    if (Forward) {
        for (size_t I = Span + 1; I < Spans.size(); ++I)
            if (Spans[I].Level < Level)
                return Spans[I].X;
        const qsizetype Next = FTree.ChunkBelow(Laid.Index, Level, true);
        if (Next < 0)
            return FTree.Width();
        const TLaidPtr Other = this->Laid(Line, Next);
        for (const TSpan& S : Other->Spans)
            if (S.Level < Level)
                return S.X;
        // When that chunk has no lower span of its own, the run ends where it starts.
        return Other->Chunk.X;
    }
    // Going backwards, the run starts at the right edge of the nearest lower span, of an earlier
    // chunk, or at 0.
    for (size_t I = Span; I-- > 0;)
        if (Spans[I].Level < Level)
            return Spans[I].X + Spans[I].Width;
    const qsizetype Previous = FTree.ChunkBelow(Laid.Index, Level, false);
    if (Previous < 0)
        return 0;
    const TLaidPtr Other = this->Laid(Line, Previous);
    for (auto It = Other->Spans.rbegin(); It != Other->Spans.rend(); ++It)
        if (It->Level < Level)
            return It->X + It->Width;
    return Other->Chunk.EndX;
}

qint64 TBidiOrder::VisualX(TLineText Line, const TLaid& Laid, size_t Span) const
{
    // Each run of level k or more reverses what it holds, the deepest first: x mirrored within the run's x.
    const TSpan& S = Laid.Spans[Span];
    qint64 Low = S.X, High = S.X + S.Width;
    // For example, a level-1 span at x 100 and width 20, in a run covering [50, 200): Mirror is
    // 250, so the span lands at [130, 150).
    for (quint8 Level = S.Level; Level >= 1; --Level) {
        const qint64 Mirror = RunEdge(Line, Laid, Span, Level, false) + RunEdge(Line, Laid, Span, Level, true);
        const qint64 NewLow = Mirror - High;
        High = Mirror - Low;
        Low = NewLow;
    }
    return Low;
}

qint64 TBidiOrder::SpanCursorX(const TLaid& Laid, const TSpan& Span, qsizetype Offset) const
{
    if (Span.Tab || Span.Blob)
        return (Offset > 0) != Span.Rtl() ? Span.Width : 0;
    const char* const Begin = Laid.Bytes.constData() + (Span.From - Laid.Chunk.Start);
    const char* const End = Begin + (Span.To - Span.From);
    if (Span.Simple) {
        qint64 Sum = 0;
        // Only whole units before Offset are summed; a unit that Offset cuts into adds nothing.
        for (const char* P = Begin; P < Begin + Offset;) {
            const TUnit Unit = Decode(P, End);
            if (P + Unit.Length > Begin + Offset)
                break;
            Sum += FAdvances.AdvanceOf(Unit.Code);
            P += Unit.Length;
        }
        return Span.Rtl() ? Span.Width - Sum : Sum;
    }
    const char* At = Begin + Offset;
    // A caret inside a character is moved back to its boundary before the measurer is asked.
    while (At < End && !IsBoundary(Begin, At, End))
        --At;
    return FMeasurer.CursorX({Begin, End - Begin}, At - Begin, Span.Rtl());
}

qsizetype TBidiOrder::SpanOffsetAt(const TLaid& Laid, const TSpan& Span, qint64 X) const
{
    const qsizetype Length = Span.To - Span.From;
    if (Span.Tab || Span.Blob)
        return (2 * X < Span.Width) != Span.Rtl() ? 0 : Length;
    const char* const Begin = Laid.Bytes.constData() + (Span.From - Laid.Chunk.Start);
    const char* const End = Begin + Length;
    if (Span.Simple) {
        // The same from the other end when the span runs right to left.
        const qint64 From = Span.Rtl() ? Span.Width - X : X;
        qint64 At = 0;
        for (const char* P = Begin; P < End;) {
            const TUnit Unit = Decode(P, End);
            const qint64 Next = At + FAdvances.AdvanceOf(Unit.Code);
            // The nearer edge of the unit wins. With an advance of 10, From 4 gives the offset
            // before the unit and From 6 the offset after it.
            if (From < Next)
                return (P - Begin) + (2 * From < At + Next ? 0 : Unit.Length);
            At = Next;
            P += Unit.Length;
        }
        return Length;
    }
    return FMeasurer.OffsetAt({Begin, Length}, X, Span.Rtl());
}

std::pair<qint64, qint64> TBidiOrder::Box(TLineText Line, qsizetype From, qsizetype To,
                                          const TChunkTree::TChunk& Found, qsizetype Index) const
{
    const TLaidPtr Laid = this->Laid(Line, Index);
    const std::vector<TSpan>& Spans = Laid->Spans;
    if (Spans.empty())
        return {Found.X, Found.X};
    size_t At = 0;
    // This picks the first span that ends after From, or the last span. Both ends are then clamped
    // into that span.
    while (At + 1 < Spans.size() && Spans[At].To <= From)
        ++At;
    const TSpan& Span = Spans[At];
    // The span's caret x at both ends of the bytes: swapped in a right-to-left span.
    const qint64 Left = VisualX(Line, *Laid, At);
    const qint64 A = Left + SpanCursorX(*Laid, Span, std::max(From, Span.From) - Span.From);
    const qint64 B = Left + SpanCursorX(*Laid, Span, std::min(To, Span.To) - Span.From);
    // In a right-to-left span A lies right of B, so the pair is sorted.
    return {std::min(A, B), std::max(A, B)};
}

qint64 TBidiOrder::X(TLineText Line, qsizetype Offset, const TChunkTree::TChunk& Found, qsizetype Index) const
{
    const TLaidPtr Laid = this->Laid(Line, Index);
    const std::vector<TSpan>& Spans = Laid->Spans;
    if (Spans.empty())
        return Found.X;
    // Offsets at or past the end of the line's bytes put the caret at the visual end of this
    // chunk's last span.
    if (Offset >= FTree.Bytes()) {
        // After the last character: where its layout puts the end.
        const size_t Last = Spans.size() - 1;
        return VisualX(Line, *Laid, Last) + SpanCursorX(*Laid, Spans[Last], Spans[Last].To - Spans[Last].From);
    }
    {
        // Inside a character: before it.
        const char* const Begin = Laid->Bytes.constData();
        const char* const End = Begin + Laid->Bytes.size();
        // This never steps back past the chunk's start, which is always a boundary.
        while (Offset > Found.Start && !IsBoundary(Begin, Begin + (Offset - Found.Start), End))
            --Offset;
    }
    size_t At = 0;
    while (At + 1 < Spans.size() && Spans[At].To <= Offset)
        ++At;
    const TSpan& Span = Spans[At];
    if (Offset == Span.From && Span.Rtl()) {
        // Between a left-to-right span and a right-to-left one the caret stands at the end of the first, as the
        // layout of the whole line puts it.
        TLaidPtr Before = Laid;
        size_t Previous = At;
        // At the first span of a chunk, the span before it is the last span of the previous chunk.
        if (At == 0 && Index > 0) {
            Before = this->Laid(Line, Index - 1);
            Previous = Before->Spans.size();
        }
        if (Previous > 0 && !Before->Spans[Previous - 1].Rtl()) {
            const TSpan& P = Before->Spans[Previous - 1];
            return VisualX(Line, *Before, Previous - 1) + SpanCursorX(*Before, P, P.To - P.From);
        }
    }
    return VisualX(Line, *Laid, At) + SpanCursorX(*Laid, Span, Offset - Span.From);
}

qsizetype TBidiOrder::OffsetAt(TLineText Line, qint64 X) const
{
    // The chunk and span at logical x At.
    const auto SpanAt = [&](qint64 At, TLaidPtr& Laid, size_t& Span) {
        qsizetype Index = 0;
        FTree.ChunkUnder(At, &Index);
        Laid = this->Laid(Line, Index);
        Span = 0;
        // Spans of zero width and spans ending at or before At are skipped, so At lands in a span
        // that covers it.
        while (Span + 1 < Laid->Spans.size()
               && (Laid->Spans[Span].X + Laid->Spans[Span].Width <= At || Laid->Spans[Span].Width == 0))
            ++Span;
    };
    TLaidPtr Laid;
    size_t Span = 0;
    qint64 At = X;
    SpanAt(At, Laid, Span);
    if (Laid->Spans.empty())
        return Laid->Chunk.Start;
    // What is drawn at X is what stands at X mirrored in each run around it, the outermost first.
    for (quint8 Level = 1; Laid->Spans[Span].Level >= Level; ++Level) {
        const qint64 Mirror = RunEdge(Line, *Laid, Span, Level, false) + RunEdge(Line, *Laid, Span, Level, true);
        // At names a pixel column, so within the run [A, B) column x shows column A + B - 1 - x.
        // For a run [50, 200), x 60 maps to 189. The mirrored x may fall in another chunk, so
        // chunk and span are found again.
        At = Mirror - 1 - At;
        SpanAt(At, Laid, Span);
    }
    const TSpan& S = Laid->Spans[Span];
    // The clamp keeps Local within the span when X lies past its drawn edges.
    const qint64 Local = std::clamp<qint64>(X - VisualX(Line, *Laid, Span), 0, S.Width);
    return S.From + SpanOffsetAt(*Laid, S, Local);
}

void TBidiOrder::ForEachSpan(TLineText Line, qint64 X0, qint64 X1, const std::function<void(const TSpan&)>& Visit) const
{
    // Level 0 stands where it is; each run above it shows, mirrored, the spans at the mirror image of [X0, X1).
    std::vector<std::pair<qint64, qint64>> Runs;
    const auto LaidAt = [&](const TChunkTree::TChunk& Chunk) {
        qsizetype Index = 0;
        FTree.ChunkAt(Chunk.Start, &Index);
        return Laid(Line, Index);
    };
    const auto Overlaps = [](qint64 From, qint64 Width, qint64 Low, qint64 High) {
        return From < High && From + Width > Low;
    };
    // Level-0 spans are visited as they stand. Every other span records its level-1 run once,
    // keyed by where the run starts.
    FTree.ForEachChunk(X0, X1, [&](const TChunkTree::TChunk& Chunk) {
        const TLaidPtr Laid = LaidAt(Chunk);
        for (size_t I = 0; I < Laid->Spans.size(); ++I) {
            const TSpan& S = Laid->Spans[I];
            if (!Overlaps(S.X, S.Width, X0, X1))
                continue;
            if (S.Level == 0) {
                Visit(S);
                continue;
            }
            const qint64 A = RunEdge(Line, *Laid, I, 1, false);
            if (std::none_of(Runs.begin(), Runs.end(), [&](const auto& Run) { return Run.first == A; }))
                Runs.emplace_back(A, RunEdge(Line, *Laid, I, 1, true));
        }
    });
    for (const std::pair<qint64, qint64>& Run : Runs) {
        const qint64 A = Run.first, B = Run.second;   // named, not bound: a lambda below uses them
        // This is the mirror image of [X0, X1) within the run. For the run [100, 300) and the
        // window [150, 400): Low is 100 and High is 250.
        const qint64 Low = A + B - std::min(X1, B), High = A + B - std::max(X0, A);
        // Spans deeper down may stand beyond the mirror image: their own runs are mirrored again inside.
        qint64 Wider = Low, Further = High;
        const auto Draw = [&](const TChunkTree::TChunk& Chunk, bool Outside) {
            const TLaidPtr Laid = LaidAt(Chunk);
            for (size_t I = 0; I < Laid->Spans.size(); ++I) {
                const TSpan& S = Laid->Spans[I];
                // The pass with Outside false takes spans that overlap the image. Passes with
                // Outside true take only spans beyond it that deeper mirroring can bring into
                // view.
                if (S.Level == 0 || S.X < A || S.X >= B || Overlaps(S.X, S.Width, Low, High) == Outside)
                    continue;
                if (S.Level >= 2 && !Outside) {
                    Wider = std::min(Wider, RunEdge(Line, *Laid, I, 2, false));
                    Further = std::max(Further, RunEdge(Line, *Laid, I, 2, true));
                }
                TSpan Shown = S;
                Shown.X = VisualX(Line, *Laid, I);
                // Each candidate is visited only if its screen position overlaps the window.
                if (Overlaps(Shown.X, Shown.Width, X0, X1))
                    Visit(Shown);
            }
        };
        FTree.ForEachChunk(Low, High, [&](const TChunkTree::TChunk& Chunk) { Draw(Chunk, false); });
        if (Wider < Low)
            FTree.ForEachChunk(Wider, Low, [&](const TChunkTree::TChunk& Chunk) { Draw(Chunk, true); });
        if (Further > High)
            FTree.ForEachChunk(High, Further, [&](const TChunkTree::TChunk& Chunk) { Draw(Chunk, true); });
    }
}
