#pragma once
// What the width index's tests share: a measurer with fixed advances, and a check of an index against the line
// measured from scratch, with no chunks.
#include "platform/edit/TWidthIndex.h"
#include "platform/edit/TextUnits.h"
#include <QChar>
#include <QString>
#include <cstdlib>
#include <map>
#include <vector>

// Whether two neighbours are drawn differently when laid out apart: a combining mark, a joiner or a variation
// selector after a character, right-to-left letters or emoji on either side, or CR LF. Told from Unicode's
// properties, not from the index's own list of simple characters.
inline bool NeedContext(const TextUnits::TUnit& Before, const TextUnits::TUnit& After)
{
    if (Before.Valid && Before.Code == '\r' && After.Code == '\n')
        return true;
    // Runs end at tabs and marked blocks: what is beside one is laid out apart from it anyway.
    const auto Apart = [](const TextUnits::TUnit& Unit) {
        return Unit.Kind == TextUnits::TKind::Tab || Unit.Kind == TextUnits::TKind::Blob;
    };
    if (Apart(Before) || Apart(After))
        return false;
    const auto Mark = [](char32_t Code) {
        const QChar::Category Category = QChar::category(Code);
        return Category == QChar::Mark_NonSpacing || Category == QChar::Mark_SpacingCombining
               || Category == QChar::Mark_Enclosing || Code == 0x200C || Code == 0x200D
               || (Code >= 0xFE00 && Code <= 0xFE0F) || (Code >= 0x1F3FB && Code <= 0x1F3FF);
    };
    const auto Context = [](char32_t Code) {
        const QChar::Direction Direction = QChar::direction(Code);
        return Direction == QChar::DirR || Direction == QChar::DirAL || Code >= 0x1F000 || Code == 0x200D;
    };
    return Mark(After.Code) || Context(Before.Code) || Context(After.Code);
}

// Fixed advances by code point; code points from 0x4E00 to 0x9FFF as if from a fallback font (Advance -1). A run
// is not the sum of its characters where neighbours need each other (NeedContext): each such pair adds 3, so an
// index that cuts or splits runs in the wrong place measures differently from the whole line.
class TFakeMeasurer : public TChunkMeasurer {
public:
    static qint32 Width(const TextUnits::TUnit& Unit)
    {
        if (QChar::category(Unit.Code) == QChar::Mark_NonSpacing)
            return 0;
        return 40 + qint32(Unit.Code % 23) * 3;
    }
    qint64 TabStop() override { return 8 * 47; }
    qint32 BlobWidth() override { return 150; }
    qint32 Advance(char32_t Code) override
    {
        return Code >= 0x4E00 && Code <= 0x9FFF ? -1 : Width({1, TextUnits::TKind::Simple, Code, true});
    }
    qint64 Measure(QByteArrayView Run, bool = false) override { return Ltr(Run, Run.size()); }
    // A right-to-left run is the left-to-right one seen from its other end.
    qint64 CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl = false) override
    {
        return Rtl ? Measure(Run) - Ltr(Run, Offset) : Ltr(Run, Offset);
    }
    qsizetype OffsetAt(QByteArrayView Run, qint64 X, bool Rtl = false) override
    {
        return LtrOffsetAt(Run, Rtl ? Measure(Run) - X : X);
    }

private:
    static qint64 Ltr(QByteArrayView Run, qsizetype Offset)
    {
        qint64 X = 0;
        Walk(Run, [&](qsizetype, qsizetype End, qint64, qint64 To) {
            if (End <= Offset)
                X = To;
            return End < Offset;
        });
        return X;
    }
    static qsizetype LtrOffsetAt(QByteArrayView Run, qint64 X)
    {
        qsizetype Found = Run.size();
        Walk(Run, [&](qsizetype Start, qsizetype End, qint64 From, qint64 To) {
            if (X >= To)
                return true;
            Found = 2 * X < From + To ? Start : End;
            return false;
        });
        return Found;
    }
    // Calls Step(Start, End, From, To) for each unit of Run while it returns true.
    template <class F> static void Walk(QByteArrayView Run, F&& Step)
    {
        const char* const Begin = Run.data();
        const char* const End = Begin + Run.size();
        qint64 X = 0;
        TextUnits::TUnit Before{};
        for (const char* P = Begin; P < End;) {
            const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
            qint64 Next = X + Width(Unit);
            if (P > Begin && NeedContext(Before, Unit))
                Next += 3;
            if (!Step(P - Begin, P - Begin + Unit.Length, X, Next))
                return;
            X = Next;
            Before = Unit;
            P += Unit.Length;
        }
    }
};

struct TWidthCheck {
    bool CompareWhole = true;   // every x also against the line measured whole, run by run
    bool StrongOnly = true;     // every cut strong (the text has strong cuts often enough)
    qsizetype Max = 2048;       // TSizes::Max and Min of the index
    qsizetype Min = 256;
    bool Positions = true;      // also every x and hit test, not only the chunks
};

// The x at each unit boundary of Line (-1 inside units), measured from scratch: runs between tabs and marked
// blocks each measured whole.
inline std::vector<qint64> WholeLineX(QByteArrayView Line, TChunkMeasurer& Measurer)
{
    using namespace TextUnits;
    std::vector<qint64> X(size_t(Line.size() + 1), -1);
    const char* const Begin = Line.data();
    const char* const End = Begin + Line.size();
    const qint64 Stop = Measurer.TabStop();
    qint64 At = 0;
    for (const char* P = Begin; P < End;) {
        const char* RunEnd = P;
        std::vector<qsizetype> Bounds;
        while (RunEnd < End) {
            const TUnit Unit = Decode(RunEnd, End);
            if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob)
                break;
            Bounds.push_back(RunEnd - P);
            RunEnd += Unit.Length;
        }
        if (RunEnd > P) {
            const QByteArrayView Run(P, RunEnd - P);
            for (const qsizetype Bound : Bounds)
                X[size_t(P - Begin + Bound)] = At + (Bound == 0 ? 0 : Measurer.CursorX(Run, Bound));
            At += Measurer.Measure(Run);
            P = RunEnd;
        }
        if (P < End) {
            const TUnit Unit = Decode(P, End);
            X[size_t(P - Begin)] = At;
            At = Unit.Kind == TKind::Tab ? (At / Stop + 1) * Stop : At + Measurer.BlobWidth();
            P += Unit.Length;
        }
    }
    X[size_t(Line.size())] = At;
    return X;
}

// Empty when Index describes Line as measuring it from scratch does and its chunk tree is sound; else the first
// difference.
inline QString CheckWidthIndex(const TWidthIndex& Index, QByteArrayView Line, TChunkMeasurer& Measurer,
                               const TWidthCheck& Check)
{
    using namespace TextUnits;
    const auto Fail = [](const char* What, qsizetype At, qint64 Got = 0, qint64 Want = 0) {
        return QStringLiteral("%1 at %2: %3, expected %4").arg(QLatin1String(What)).arg(At).arg(Got).arg(Want);
    };
    // The tree itself first: a sum gone wrong shows there before any answer differs.
    if (const QString Fault = Index.CheckInvariants(); !Fault.isEmpty())
        return QStringLiteral("chunk tree: ") + Fault;
    if (Index.Size() != Line.size())
        return Fail("size", 0, Index.Size(), Line.size());
    const char* const Begin = Line.data();
    const char* const End = Begin + Line.size();
    // The chunks: they tile the line, each cut where a cut may be, each map as measured anew.
    qsizetype At = 0;
    qint64 X = 0;
    std::vector<TWidthIndex::TChunk> Chunks;
    for (qsizetype I = 0; I < Index.ChunkCount(); ++I) {
        const TWidthIndex::TChunk Chunk = Index.Chunk(I);
        if (Chunk.Start != At || Chunk.Length <= 0)
            return Fail("chunk start", I, Chunk.Start, At);
        if (Chunk.X != X)
            return Fail("chunk x", Chunk.Start, Chunk.X, X);
        if (At > 0) {
            if (!IsBoundary(Begin, Begin + At, End))
                return Fail("cut inside a character", At);
            const TUnit After = Decode(Begin + At, End);
            const char* Q = Begin + At - 1;
            while (!IsBoundary(Begin, Q, End))
                --Q;
            const TUnit Before = Decode(Q, End);
            if ((!StrongCut(Before, After) || NeedContext(Before, After))
                && (Check.StrongOnly || (Before.Valid && Before.Code == '\r' && After.Code == '\n')))
                return Fail("cut not allowed", At);
        }
        const QByteArrayView Bytes = Line.sliced(Chunk.Start, Chunk.Length);
        const TMeasured Measured = Index.MeasureChunk(Line, Chunk.Start, Chunk.Length);
        const TTabMap Fresh = Measured.Map;
        if (!(Chunk.Map == Fresh))
            return Fail("chunk map C", Chunk.Start, Chunk.Map.C, Fresh.C);
        if (Chunk.MinLevel != Measured.MinLevel || Chunk.MaxLevel != Measured.MaxLevel)
            return Fail("chunk levels", Chunk.Start, Chunk.MaxLevel, Measured.MaxLevel);
        if (Chunk.EndX != Index.Apply(Fresh, Chunk.X))
            return Fail("chunk end x", Chunk.Start, Chunk.EndX, Index.Apply(Fresh, Chunk.X));
        if (Chunk.Length > Check.Max) {
            // Longer than Max only where no strong cut lies from Min to Max.
            TUnit Before = Decode(Bytes.data(), End);
            for (const char* P = Bytes.data() + Before.Length; P - Bytes.data() <= Check.Max; ) {
                const TUnit After = Decode(P, End);
                if (P - Bytes.data() >= Check.Min && StrongCut(Before, After))
                    return Fail("long chunk with a cut", Chunk.Start, Chunk.Length, P - Bytes.data());
                Before = After;
                P += After.Length;
            }
        }
        Chunks.push_back(Chunk);
        At += Chunk.Length;
        X = Chunk.EndX;
    }
    if (At != Line.size())
        return Fail("chunks end", At, At, Line.size());
    if (Index.Width() != X)
        return Fail("width", 0, Index.Width(), X);
    if (!Check.Positions)
        return {};
    // Every x the index gives is the x from the chunks, or from the whole line.
    const std::vector<qint64> Whole = Check.CompareWhole ? WholeLineX(Line, Measurer) : std::vector<qint64>{};
    if (Check.CompareWhole && Whole.back() != Index.Width())
        return Fail("whole width", Line.size(), Index.Width(), Whole.back());
    qint64 Last = 0;
    std::map<qint64, int> Stops;   // how many boundaries have the caret at each x
    for (qsizetype Offset = 0; Offset <= Line.size(); ++Offset) {
        const qint64 Got = Index.X(Line, Offset);
        if (Offset == Line.size() || IsBoundary(Begin, Begin + Offset, End))
            ++Stops[Got];
        if (Offset < Line.size() && !IsBoundary(Begin, Begin + Offset, End)) {
            if (Got != Last)
                return Fail("x inside a character", Offset, Got, Last);
            continue;
        }
        if (Check.CompareWhole && Got != Whole[size_t(Offset)])
            return Fail("x", Offset, Got, Whole[size_t(Offset)]) + QStringLiteral(" after ")
                   + QString::fromLatin1(Line.sliced(std::max<qsizetype>(0, Offset - 16), std::min<qsizetype>(Offset, 16))
                                             .toByteArray().toHex());
        Last = Got;
    }
    // Hit testing: the edge nearest to x of each unit that is not part of a laid-out run. (Not on a line with
    // right-to-left text, where a caret position beside a change of level is not a glyph's edge; there the tests
    // compare clicks with the whole line laid out.)
    for (qsizetype Offset = 0; Offset < Line.size() && !Index.Bidi();) {
        const TUnit Unit = Decode(Begin + Offset, End);
        const qint64 From = Index.X(Line, Offset), To = Index.X(Line, Offset + Unit.Length);
        // (Beside a change of direction the caret's x is not the glyph's edge: such a unit is left out.)
        bool Plain = Unit.Kind != TKind::Complex && To > From
                     && (Unit.Kind != TKind::Simple || To - From == Measurer.Measure(Line.sliced(Offset, Unit.Length)));
        if (Plain && Offset > 0) {
            const char* Q = Begin + Offset - 1;
            while (!IsBoundary(Begin, Q, End))
                --Q;
            Plain = Decode(Q, End).Kind != TKind::Complex;
        }
        if (Plain && Offset + Unit.Length < Line.size())
            Plain = Decode(Begin + Offset + Unit.Length, End).Kind != TKind::Complex;
        if (Plain) {
            const qint64 Quarter = (To - From) / 4;
            // (At the line's left end the line's start answers, whatever stands there; an x where the caret
            // stands for two boundaries, beside a change of direction, may answer either.)
            const qsizetype AtLeft = From <= 0 ? 0 : Offset;
            if (Stops[From] == 1 && Index.OffsetAt(Line, From) != AtLeft)
                return Fail("hit at the left edge", Offset, Index.OffsetAt(Line, From), AtLeft);
            if (Quarter > 0 && Index.OffsetAt(Line, From + Quarter) != Offset)
                return Fail("hit left of the middle", Offset, Index.OffsetAt(Line, From + Quarter), Offset);
            if (To - From >= 2 && Index.OffsetAt(Line, To - 1) != Offset + Unit.Length)
                return Fail("hit right of the middle", Offset, Index.OffsetAt(Line, To - 1), Offset + Unit.Length);
        }
        Offset += Unit.Length;
    }
    // Left of the line its start; right of it its end, or on a line with right-to-left text a boundary drawn
    // at least as near the line's end as the end's own.
    const qsizetype Right = Index.OffsetAt(Line, Index.Width() + 5);
    if (Index.OffsetAt(Line, -5) != 0 || (!Index.Bidi() && Right != Line.size()))
        return Fail("hit outside the line", 0, Index.OffsetAt(Line, -5), Right);
    if (Index.Bidi() && Right < Line.size() && !IsBoundary(Begin, Begin + Right, End))
        return Fail("hit right of the line, not a boundary", Right);
    if (Index.Bidi()
        && std::abs(Index.X(Line, Right) - Index.Width()) > std::abs(Index.X(Line, Line.size()) - Index.Width()))
        return Fail("hit right of the line, farther than its end", Right, Index.X(Line, Right), Index.Width());
    // The chunks under a span of x: exactly those that overlap it.
    const qint64 Width = Index.Width();
    for (const qint64 From : {qint64(0), Width / 3, Width / 2, Width - 1}) {
        const qint64 To = From + Width / 5 + 1;
        std::vector<qsizetype> Got, Want;
        Index.ForEachChunk(From, To, [&](const TWidthIndex::TChunk& Chunk) { Got.push_back(Chunk.Start); });
        for (const auto& Chunk : Chunks)
            if (Chunk.X < To && Chunk.EndX > From)
                Want.push_back(Chunk.Start);
        if (Got != Want)
            return Fail("chunks under a span", From, qint64(Got.size()), qint64(Want.size()));
    }
    return {};
}
