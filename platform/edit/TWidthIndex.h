#pragma once
// The widths of one long line, kept per chunk of about Target bytes so that every question about it costs O(log n)
// in the number of chunks and an edit re-measures only the chunks it touched. A chunk is drawn as its runs (the text
// between tabs and marked blocks), each laid out on its own: a run of simple characters in the primary font is the
// sum of their advances (TAdvanceCache), any other run is measured by the measurer; the chunk is kept as a map of the
// x where it starts to the x where it ends, which the tree of chunks (TChunkTree) composes. Where chunks are cut is
// TChunkCuts's, and the order of a line with right-to-left text TBidiOrder's; this face measures chunks, answers for
// text at level 0 and keeps no text: each call gets the line's bytes as they are now (after the edit, for Edit).
#include "platform/edit/TAdvanceCache.h"
#include "platform/edit/TBidiOrder.h"
#include <utility>
#include "platform/edit/TChunkCuts.h"
#include "platform/edit/TChunkMeasurer.h"
#include "platform/edit/TChunkTree.h"
#include "platform/edit/TLineText.h"
#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <vector>

class TWidthIndex {
public:
    using TSizes = TChunkSizes;
    using TChunk = TChunkTree::TChunk;
    using TSpan = TBidiOrder::TSpan;

    // Lines longer than this are indexed; shorter ones the view lays out whole.
    static constexpr qsizetype LongLine = 4096;
    // The bytes either side of a chunk its bidi levels are resolved over.
    static constexpr qsizetype Context = TBidiOrder::Context;

    explicit TWidthIndex(TChunkMeasurer& Measurer) : TWidthIndex(Measurer, TSizes{}) {}
    TWidthIndex(TChunkMeasurer& Measurer, TSizes Sizes);

    // Measures the whole line anew (also after the font or the tab stops changed).
    void Assign(TLineText Line);
    // After Removed bytes at Offset were replaced by Inserted bytes; Line is the line after the edit.
    void Edit(TLineText Line, qsizetype Offset, qsizetype Removed, qsizetype Inserted);

    qsizetype Size() const { return FTree.Bytes(); }      // the bytes indexed
    qint64 Width() const { return FTree.Width(); }        // the x where the line ends
    qsizetype ChunkCount() const { return FTree.Count(); }
    TChunk Chunk(qsizetype Index) const { return FTree.Chunk(Index); }
    // The chunk that holds byte Offset (the last chunk for the end of the line); Index receives its number.
    TChunk ChunkAt(qsizetype Offset, qsizetype* Index = nullptr) const;

    // The caret's x before byte Offset (inside a character: before that character).
    qint64 X(TLineText Line, qsizetype Offset) const;
    // The boundary nearest to X: before or after the glyph drawn there.
    qsizetype OffsetAt(TLineText Line, qint64 X) const;
    // Where the glyphs of the bytes [From, To) are drawn, as far as they lie in From's span: their left and right
    // x. In right-to-left text the caret's x before From is the right edge; at a change of direction neither
    // caret x is an edge, the span's own edge is.
    std::pair<qint64, qint64> Box(TLineText Line, qsizetype From, qsizetype To) const;
    // Calls Visit(const TChunk&) for each chunk that overlaps [X0, X1), in order.
    template <class F> void ForEachChunk(qint64 X0, qint64 X1, F&& Visit) const
    {
        FTree.ForEachChunk(X0, X1, Visit);
    }
    // Whether some text of the line is not at level 0 (then ForEachSpan, not the chunks, tells what to draw).
    bool Bidi() const { return FTree.MaxLevel() > 0; }
    // Calls Visit(const TSpan&) for each span drawn over [X0, X1), in no particular order.
    void ForEachSpan(TLineText Line, qint64 X0, qint64 X1, const std::function<void(const TSpan&)>& Visit) const
    {
        FBidi.ForEachSpan(Line, X0, X1, Visit);
    }

    // What the chunk of Length bytes at Start of Line measures, from scratch.
    TMeasured MeasureChunk(TLineText Line, qsizetype Start, qsizetype Length) const;
    qint64 Apply(const TTabMap& Map, qint64 X) const { return FStops.Apply(Map, X); }
    qint64 NextStop(qint64 X) const { return FStops.NextStop(X); }
    // Empty when the chunk tree is sound (TChunkTree::CheckInvariants), else its first fault.
    QString CheckInvariants() const { return FTree.CheckInvariants(); }

private:
    // Cuts [From, To) into chunks (From and To are cuts) and appends them, measured, to Out.
    void Cut(TLineText Line, qsizetype From, qsizetype To, std::vector<TChunkTree::TPiece>& Out) const;
    // The map of these bytes with every level 0: runs between tabs and blocks, each laid out left to right.
    // With Raises, stops (the map unfinished) at the first character that raises levels, and says so there.
    TTabMap MeasurePlain(QByteArrayView Bytes, bool* Raises) const;

    TChunkMeasurer& FMeasurer;
    TTabStops FStops;
    TAdvanceCache FAdvances;
    TChunkCuts FCuts;
    TChunkTree FTree;
    TBidiOrder FBidi;
    std::vector<TChunkTree::TPiece> FPieces;   // reused by Edit
    mutable std::vector<char> FScratch;
};
