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
// cut at a weak cut beside a space near Target, where shaping does not reach across, or failing one at any weak
// cut.
//
// Direction is the whole line's: where right-to-left text is near, a chunk's bidi levels are resolved over the
// chunk and Context bytes either side of it, and the chunk is laid out as spans of one level each, every span on
// its own. The line is then drawn as the bidi algorithm orders it: a run of level k or more (found across chunks
// through each subtree's least level) is mirrored within the x it takes, from the deepest level out.
//
// The index keeps no text: each call gets the line's bytes as they are now (after the edit, for Edit).
#include "platform/edit/TChunkMeasurer.h"
#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <functional>
#include <memory>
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

// What a chunk measures: its map, and the least and greatest bidi level of its bytes.
struct TMeasured {
    TTabMap Map;
    quint8 MinLevel = 0, MaxLevel = 0;
    friend bool operator==(const TMeasured&, const TMeasured&) = default;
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
        quint8 MinLevel = 0, MaxLevel = 0;
    };
    // A piece of a chunk drawn on its own: text of one bidi level (a simple run or one laid out), a tab or a
    // marked block. X is where it stands on the screen, From and To its bytes in the line.
    struct TSpan {
        qsizetype From = 0, To = 0;
        qint64 X = 0, Width = 0;
        quint8 Level = 0;
        bool Simple = false, Tab = false, Blob = false;
        bool Rtl() const { return Level % 2 != 0; }
    };

    // Lines longer than this are indexed; shorter ones the view lays out whole.
    static constexpr qsizetype LongLine = 4096;
    // The bytes either side of a chunk its bidi levels are resolved over.
    static constexpr qsizetype Context = 256;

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
    // Whether some text of the line is not at level 0 (then ForEachSpan, not the chunks, tells what to draw).
    bool Bidi() const;
    // Calls Visit(const TSpan&) for each span drawn over [X0, X1), in no particular order.
    void ForEachSpan(TLineText Line, qint64 X0, qint64 X1, const std::function<void(const TSpan&)>& Visit) const;

    // What the chunk of Length bytes at Start of Line measures, from scratch.
    TMeasured MeasureChunk(TLineText Line, qsizetype Start, qsizetype Length) const;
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
        quint8 MinLevel = 0, MaxLevel = 0;
        quint8 SumMin = 0, SumMax = 0;   // the subtree's
    };
    struct TPiece {
        qint32 Bytes = 0;
        TMeasured Measured;
        bool Raises = false;       // holds a character that raises levels (TextUnits::RaisesLevel)
    };
    // A chunk cut into spans, logical x (as if every level ran left to right) in TSpan::X.
    struct TLaid {
        TChunk Chunk;
        qsizetype Index = 0;
        std::vector<TSpan> Spans;
        QByteArray Bytes;
    };
    using TLaidPtr = std::shared_ptr<const TLaid>;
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
    // Clear: no strong cut lies from From to it (as an earlier look found); moved on as far as this one looks.
    qsizetype FindCut(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const;
    TRun ScanRun(const char* P, const char* End) const;
    // Past the characters from P on that are each as wide as printable ASCII, adding their widths to Sum.
    const char* ScanUniform(const char* P, const char* End, qint64& Sum) const;
    // Of the two-byte characters with this lead, those simple and as wide as printable ASCII: bit n for the
    // continuation byte 0x80 + n.
    quint64 UniformUnder(unsigned char Lead) const;
    // Makes Lead one of the two hot leads, with the run of Under around the continuation byte 0x80 + Low.
    void Heat(unsigned char Lead, quint64 Under, int Low) const;
    // The map of these bytes with every level 0: runs between tabs and blocks, each laid out left to right.
    // With Raises, stops (the map unfinished) at the first character that raises levels, and says so there.
    TTabMap MeasurePlain(QByteArrayView Bytes, bool* Raises) const;
    // The levels of the bytes of [Start, Start + Length) resolved over Context bytes around; false when all are 0.
    bool LevelsOf(TLineText Line, qsizetype Start, qsizetype Length, std::vector<quint8>& Levels) const;
    // The spans of Bytes (at Start of the line, logical x from X), with these levels.
    void MakeSpans(QByteArrayView Bytes, qsizetype Start, qint64 X, const std::vector<quint8>& Levels,
                   std::vector<TSpan>& Out) const;
    TLaidPtr Laid(TLineText Line, qsizetype Index) const;
    // The logical x where the run of level Level or more around span Span of Laid starts (Forward: ends).
    qint64 RunEdge(TLineText Line, const TLaid& Laid, size_t Span, quint8 Level, bool Forward) const;
    // The chunk before (after) Index whose least level is below Level, or -1.
    qsizetype ChunkBelow(qsizetype Index, quint8 Level, bool Forward) const;
    // Where Span stands on the screen (its left edge), every run around it mirrored.
    qint64 VisualX(TLineText Line, const TLaid& Laid, size_t Span) const;
    // The caret's x at byte Offset of Span (its start to its end), from the span's left edge.
    qint64 SpanCursorX(const TLaid& Laid, const TSpan& Span, qsizetype Offset) const;
    qsizetype SpanOffsetAt(const TLaid& Laid, const TSpan& Span, qint64 X) const;
    qint64 BidiX(TLineText Line, qsizetype Offset, const TChunk& Found, qsizetype Index) const;
    qsizetype BidiOffsetAt(TLineText Line, qint64 X) const;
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
            Visit(TChunk{At, N.Bytes, Left, End, N.Map, N.MinLevel, N.MaxLevel});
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
    mutable std::vector<char> FScratch, FWindow;
    mutable std::array<TLaidPtr, 8> FLaid;   // the chunks last laid out into spans
    mutable size_t FNextLaid = 0;
};
