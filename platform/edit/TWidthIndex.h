#pragma once
// The widths of one long line, kept per chunk so that every question about it costs O(log n) in the number of
// chunks, and an edit re-measures only the chunk it touched.
//
// The line is cut into chunks of about Target bytes, only at strong cuts (TextUnits::StrongCut), so that a chunk
// measured alone is as wide as it is within the line. A chunk is drawn as its runs (the text between tabs and
// marked blocks) each laid out on its own; a run of simple characters in the primary font is the sum of their
// advances, with no layout at all; any other run is measured by the measurer. A chunk is kept as a map of the x
// where it starts to the x where it ends: x ↦ x + C without a tab, x ↦ NextStop(x + A) + C with one (A the width
// before its first tab). Such maps compose into the same two forms, because NextStop(NextStop(y) + d) =
// NextStop(y) + NextStop(d) when stops are the multiples of one distance; so a tree of chunks with the composed
// map of each subtree gives the x of any byte, the byte at any x and the chunks under any span of x.
//
// A line with no strong cut for Hard bytes (a long run of a right-to-left or joining script, emoji, marks) is
// cut there at a weak cut, where shaping and direction across the cut are lost.
//
// The index keeps no text: each call gets the line's bytes as they are now (after the edit, for Edit).
#include "platform/edit/TChunkMeasurer.h"
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

// The bytes of one line, in one piece or in two around a gap.
struct TLineText {
    QByteArrayView Head, Tail;
    TLineText() = default;
    TLineText(QByteArrayView Whole) : Head(Whole) {}
    TLineText(const QByteArray& Whole) : Head(Whole) {}
    TLineText(QByteArrayView First, QByteArrayView Second) : Head(First), Tail(Second) {}
    qsizetype Size() const { return Head.size() + Tail.size(); }
};

// A chunk's map of x: x ↦ x + C when A < 0, else x ↦ NextStop(x + A) + C.
struct TTabMap {
    qint64 A = -1;
    qint64 C = 0;
    friend bool operator==(const TTabMap&, const TTabMap&) = default;
};

class TWidthIndex {
public:
    struct TSizes {
        qsizetype Target = 1024;   // a chunk's length, where the text allows
        qsizetype Max = 2048;      // a longer chunk is cut again
        qsizetype Min = 256;       // a shorter one is joined to a neighbour
        qsizetype Hard = 32768;    // the most bytes laid out as one
    };
    struct TChunk {
        qsizetype Start = 0;
        qsizetype Length = 0;
        qint64 X = 0;              // where it starts
        qint64 EndX = 0;
        TTabMap Map;
    };

    // Lines longer than this are indexed; shorter ones the view lays out whole.
    static constexpr qsizetype LongLine = 4096;

    explicit TWidthIndex(TChunkMeasurer& Measurer) : TWidthIndex(Measurer, TSizes{}) {}
    TWidthIndex(TChunkMeasurer& Measurer, TSizes Sizes);

    // Measures the whole line anew (also after the font or the tab stops changed).
    void Assign(TLineText Line);
    // After Removed bytes at Offset were replaced by Inserted bytes; Line is the line after the edit.
    void Edit(TLineText Line, qsizetype Offset, qsizetype Removed, qsizetype Inserted);

    qsizetype Size() const;                  // the bytes indexed
    qint64 Width() const;                    // the x where the line ends
    qsizetype ChunkCount() const;
    TChunk Chunk(qsizetype Index) const;
    // The chunk that holds byte Offset (the last chunk for the end of the line); Index receives its number.
    TChunk ChunkAt(qsizetype Offset, qsizetype* Index = nullptr) const;

    // The caret's x before byte Offset (inside a character: before that character).
    qint64 X(TLineText Line, qsizetype Offset) const;
    // The boundary nearest to X: before or after the glyph drawn there.
    qsizetype OffsetAt(TLineText Line, qint64 X) const;
    // Calls Visit(const TChunk&) for each chunk that overlaps [X0, X1), in order.
    template <class F> void ForEachChunk(qint64 X0, qint64 X1, F&& Visit) const
    {
        Walk(FRoot, 0, 0, X0, X1, Visit);
    }

    // The map of a chunk with these bytes, measured from scratch.
    TTabMap MeasureChunk(QByteArrayView Bytes) const;
    qint64 Apply(const TTabMap& Map, qint64 X) const { return Map.A < 0 ? X + Map.C : NextStop(X + Map.A) + Map.C; }
    qint64 NextStop(qint64 X) const { return (X / FTabStop + 1) * FTabStop; }

private:
    struct TNode {
        qint32 Left = -1, Right = -1;
        quint32 Priority = 0;
        qint32 Bytes = 0;
        qint32 Count = 1;          // chunks in the subtree
        qint64 SumBytes = 0;       // bytes in the subtree
        TTabMap Map;               // this chunk's
        TTabMap SumMap;            // the subtree's, in order
    };
    struct TPiece {
        qint32 Bytes = 0;
        TTabMap Map;
    };
    struct TRun {
        const char* End;
        qint64 Sum;                // the advances, when Simple
        bool Simple;
    };

    TTabMap Compose(const TTabMap& First, const TTabMap& Then) const;
    void Update(qint32 Node);
    qint32 Split(qint32 Tree, qint32 Count, qint32& Right);
    qint32 Merge(qint32 Left, qint32 Right);
    qint32 Build(const std::vector<TPiece>& Pieces);
    void Release(qint32 Tree);
    qint32 Locate(qsizetype Offset, TChunk& Found, qsizetype& Index) const;

    // The bytes [From, From + Length) of Line in one piece (copied only when they straddle the gap).
    QByteArrayView Slice(TLineText Line, qsizetype From, qsizetype Length) const;
    // Cuts [From, To) into chunks (From and To are cuts) and appends them to Out.
    void Cut(TLineText Line, qsizetype From, qsizetype To, std::vector<TPiece>& Out) const;
    qsizetype FindCut(TLineText Line, qsizetype From, qsizetype To) const;
    TRun ScanRun(const char* P, const char* End) const;
    // Past the characters from P on that are each as wide as printable ASCII, adding their widths to Sum.
    const char* ScanUniform(const char* P, const char* End, qint64& Sum) const;
    // Of the two-byte characters with this lead, those simple and as wide as printable ASCII: bit n for the
    // continuation byte 0x80 + n.
    quint64 UniformUnder(unsigned char Lead) const;
    // Makes Lead one of the two hot leads, with the run of Under around the continuation byte 0x80 + Low.
    void Heat(unsigned char Lead, quint64 Under, int Low) const;
    qint32 AdvanceOf(char32_t Code) const;

    template <class F>
    void Walk(qint32 Node, qsizetype Start, qint64 X, qint64 X0, qint64 X1, F& Visit) const
    {
        if (Node < 0 || X >= X1)
            return;
        const TNode& N = FNodes[size_t(Node)];
        if (Apply(N.SumMap, X) <= X0)
            return;
        qsizetype At = Start;
        qint64 Left = X;
        if (N.Left >= 0) {
            Walk(N.Left, Start, X, X0, X1, Visit);
            At += FNodes[size_t(N.Left)].SumBytes;
            Left = Apply(FNodes[size_t(N.Left)].SumMap, X);
        }
        const qint64 End = Apply(N.Map, Left);
        if (Left < X1 && End > X0)
            Visit(TChunk{At, N.Bytes, Left, End, N.Map});
        Walk(N.Right, At + N.Bytes, End, X0, X1, Visit);
    }

    TChunkMeasurer& FMeasurer;
    TSizes FSizes;
    qint64 FTabStop = 1;
    qint32 FBlob = 0;
    qint32 FAscii[128] = {};       // the advances of printable ASCII, -1 where the primary font lacks one
    qint32 FUniformAscii = -1;     // the advance of every printable ASCII character, when they are all alike
    mutable std::vector<qint32> FTwoByte;   // those of U+0080 to U+07FF, asked for when first met (-2 until then)
    mutable quint32 FLeadsSeen = 0;         // two-byte lead bytes (bit Lead - 0xC0) UniformUnder has looked at
    mutable quint64 FUniformUnder[32] = {}; // what it found for each
    // A lead byte and a run of continuation bytes [Low, High] all uniform under it.
    struct THot {
        unsigned char Lead = 0, Low = 1, High = 0;
    };
    mutable THot FHot[2];                   // the two leads met last, each with the run around its last letter
    std::vector<TNode> FNodes;
    std::vector<qint32> FFree;
    qint32 FRoot = -1;
    quint32 FSeed = 0x9E3779B9u;
    std::vector<TPiece> FPieces;   // reused by Edit
    mutable std::vector<char> FScratch;
};
