#pragma once
// A long line with right-to-left text drawn as the bidi algorithm orders the whole line. A chunk's levels are
// resolved over it and Context bytes either side, and the chunk is laid out as spans of one level each, every span
// on its own (its logical x as if every level ran left to right); a run of level k or more, found across chunks
// through each subtree's least level, is mirrored within the x it takes, from the deepest level out. It reads the
// chunk tree and keeps only the spans of the chunks it laid out last.
#include "platform/edit/TAdvanceCache.h"
#include "platform/edit/TChunkTree.h"
#include "platform/edit/TLineText.h"
#include <array>
#include <functional>
#include <memory>
#include <utility>

class TBidiOrder {
public:
    // A piece of a chunk drawn on its own: text of one bidi level (a simple run or one laid out), a tab or a
    // marked block. X is where it stands on the screen, From and To its bytes in the line.
    struct TSpan {
        qsizetype From = 0, To = 0;
        qint64 X = 0, Width = 0;
        quint8 Level = 0;
        bool Simple = false, Tab = false, Blob = false;
        bool Rtl() const { return Level % 2 != 0; }
    };
    // The bytes either side of a chunk its bidi levels are resolved over.
    static constexpr qsizetype Context = 256;

    TBidiOrder(const TChunkTree& Tree, const TAdvanceCache& Advances, TChunkMeasurer& Measurer,
               const TTabStops& Stops)
        : FTree(Tree), FAdvances(Advances), FMeasurer(Measurer), FStops(Stops)
    {
    }

    // After the chunks or the font changed: the spans kept are of no use.
    void Forget() { FLaid = {}; }
    // The chunk of Length bytes at Start of Line measured as its spans; false, Measured untouched, when all its
    // levels are 0.
    bool Measure(TLineText Line, qsizetype Start, qsizetype Length, TMeasured& Measured) const;
    // The caret's x before byte Offset, in the chunk Found numbered Index.
    qint64 X(TLineText Line, qsizetype Offset, const TChunkTree::TChunk& Found, qsizetype Index) const;
    // Where the glyphs of the bytes [From, To) of chunk Index are drawn, as far as they lie in From's span.
    std::pair<qint64, qint64> Box(TLineText Line, qsizetype From, qsizetype To, const TChunkTree::TChunk& Found,
                                  qsizetype Index) const;
    // The boundary nearest to X (within the line): before or after the glyph drawn there.
    qsizetype OffsetAt(TLineText Line, qint64 X) const;
    // Calls Visit for each span drawn over [X0, X1), in no particular order.
    void ForEachSpan(TLineText Line, qint64 X0, qint64 X1, const std::function<void(const TSpan&)>& Visit) const;

private:
    // A chunk cut into spans, logical x in TSpan::X.
    struct TLaid {
        TChunkTree::TChunk Chunk;
        qsizetype Index = 0;
        std::vector<TSpan> Spans;
        QByteArray Bytes;
    };
    using TLaidPtr = std::shared_ptr<const TLaid>;

    // The levels of the bytes of [Start, Start + Length) resolved over Context bytes around; false when all are 0.
    bool LevelsOf(TLineText Line, qsizetype Start, qsizetype Length, std::vector<quint8>& Levels) const;
    // The spans of Bytes (at Start of the line, logical x from X), with these levels.
    void MakeSpans(QByteArrayView Bytes, qsizetype Start, qint64 X, const std::vector<quint8>& Levels,
                   std::vector<TSpan>& Out) const;
    TLaidPtr Laid(TLineText Line, qsizetype Index) const;
    // The logical x where the run of level Level or more around span Span of Laid starts (Forward: ends).
    qint64 RunEdge(TLineText Line, const TLaid& Laid, size_t Span, quint8 Level, bool Forward) const;
    // Where Span stands on the screen (its left edge), every run around it mirrored.
    qint64 VisualX(TLineText Line, const TLaid& Laid, size_t Span) const;
    // The caret's x at byte Offset of Span (its start to its end), from the span's left edge.
    qint64 SpanCursorX(const TLaid& Laid, const TSpan& Span, qsizetype Offset) const;
    qsizetype SpanOffsetAt(const TLaid& Laid, const TSpan& Span, qint64 X) const;

    const TChunkTree& FTree;
    const TAdvanceCache& FAdvances;
    TChunkMeasurer& FMeasurer;
    const TTabStops& FStops;
    mutable std::vector<char> FScratch, FWindow;
    mutable std::array<TLaidPtr, 8> FLaid;   // the chunks last laid out into spans
    mutable size_t FNextLaid = 0;
};
