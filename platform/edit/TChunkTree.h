#pragma once
// The chunks of one long line in a treap ordered by position (a tree kept balanced by a random priority per node,
// every parent's above its children's), each node holding the sums of its subtree: chunks, bytes, the composed map
// of x and the least and greatest bidi level. Every question is one descent, Seek, by a target that reads those sums
// to choose the subtrees to enter, so each costs O(log n); an edit splits out the chunks it touched and joins the
// new ones in.
#include <QString>
#include <QtGlobal>
#include <vector>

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

// Tab stops at the multiples of one distance. Maps compose into the same two forms, because
// NextStop(NextStop(y) + d) = NextStop(y) + NextStop(d) when y is a multiple of the distance.
struct TTabStops {
    qint64 Distance = 1;
    qint64 NextStop(qint64 X) const { return (X / Distance + 1) * Distance; }
    qint64 Apply(const TTabMap& Map, qint64 X) const { return Map.A < 0 ? X + Map.C : NextStop(X + Map.A) + Map.C; }
    // First, then Then.
    TTabMap Compose(const TTabMap& First, const TTabMap& Then) const;
};

class TChunkTree {
public:
    // A chunk where it stands in the line, and what it measures.
    struct TChunk : TMeasured {
        qsizetype Start = 0;
        qsizetype Length = 0;
        qint64 X = 0;              // where it starts
        qint64 EndX = 0;
    };
    // Where a subtree or a chunk starts: the chunks, bytes and x before it.
    struct TPosition {
        qsizetype Index = 0;
        qsizetype Start = 0;
        qint64 X = 0;
    };
    // A chunk as it was cut and measured, before it has a place.
    struct TPiece {
        qint32 Bytes = 0;
        TMeasured Measured;
    };

    explicit TChunkTree(const TTabStops& Stops) : FStops(Stops) {}

    // Empties the tree and fills it with Pieces, in order.
    void Assign(const std::vector<TPiece>& Pieces);
    // The chunks numbered [First, Last) replaced by Pieces.
    void Replace(qsizetype First, qsizetype Last, const std::vector<TPiece>& Pieces);

    qsizetype Count() const { return FRoot < 0 ? 0 : FNodes[size_t(FRoot)].Count; }
    qsizetype Bytes() const { return FRoot < 0 ? 0 : FNodes[size_t(FRoot)].SumBytes; }
    qint64 Width() const { return FRoot < 0 ? 0 : FStops.Apply(FNodes[size_t(FRoot)].Sum.Map, 0); }
    quint8 MaxLevel() const { return FRoot < 0 ? 0 : FNodes[size_t(FRoot)].Sum.MaxLevel; }

    // The one descent. Target.Enter(Before, After, MinLevel) tells whether the subtree that runs from Before to
    // After, its least level MinLevel, may hold what is sought; Target.Visit(Here, Next, Measured) is called for
    // the chunks of the subtrees it enters (the chunk from Here to Next, ChunkOf gives it whole), in order
    // (Backward: from the last), until one returns true. Returns whether one did.
    // After's x is there only for a target whose ByX is true: the others seek by chunks or bytes, and the descent
    // works out x only where it visits a chunk. A target whose OnePath is true finds what it seeks in any subtree
    // it enters, so the descent goes down one path, never back up.
    template <class T> bool Seek(T& Target, bool Backward = false) const
    {
        if (FRoot < 0)
            return false;
        const TNode& Root = FNodes[size_t(FRoot)];
        const TPosition End{Root.Count, Root.SumBytes, T::ByX ? Width() : 0};
        return Target.Enter(TPosition{}, End, Root.Sum.MinLevel) && Descend(FRoot, TPosition{}, End, Target, Backward);
    }

    static TChunk ChunkOf(const TPosition& Here, const TPosition& Next, const TMeasured& Measured)
    {
        return {Measured, Here.Start, Next.Start - Here.Start, Here.X, Next.X};
    }
    // The chunk numbered Index; an empty one past either end.
    TChunk Chunk(qsizetype Index) const;
    // The chunk that holds byte Offset (the last chunk from the end of the line on); Index receives its number.
    TChunk ChunkAt(qsizetype Offset, qsizetype* Index = nullptr) const;
    // The chunk under X (the last chunk from the end of the line on).
    TChunk ChunkUnder(qint64 X, qsizetype* Index = nullptr) const;
    // Calls Visit(const TChunk&) for each chunk that overlaps [X0, X1), in order.
    template <class F> void ForEachChunk(qint64 X0, qint64 X1, F&& Visit) const
    {
        TOver<F> Over{X0, X1, Visit};
        Seek(Over);
    }
    // The chunk before (Forward: after) Index whose least level is below Level, or -1.
    qsizetype ChunkBelow(qsizetype Index, quint8 Level, bool Forward) const;

    // Empty when the tree is sound: every node reached once and free or in the tree, each parent's priority at
    // least its children's, every chunk holding bytes, every sum what its subtree adds up to; else the first fault.
    QString CheckInvariants() const;

private:
    // The chunks that overlap [X0, X1), each handed to Each.
    template <class F> struct TOver {
        static constexpr bool ByX = true, OnePath = false;
        qint64 X0 = 0, X1 = 0;
        F& Each;
        bool Enter(const TPosition& Before, const TPosition& After, quint8) const
        {
            return Before.X < X1 && After.X > X0;
        }
        bool Visit(const TPosition& Here, const TPosition& Next, const TMeasured& Measured) const
        {
            if (Here.X < X1 && Next.X > X0)
                Each(ChunkOf(Here, Next, Measured));
            return false;
        }
    };
    struct TNode {
        qint32 Left = -1, Right = -1;
        quint32 Priority = 0;
        qint32 Bytes = 0;
        qint32 Count = 1;          // chunks in the subtree
        qint64 SumBytes = 0;       // bytes in the subtree
        TMeasured Own;             // this chunk's
        TMeasured Sum;             // the subtree's, its maps composed in order
    };

    // Seek's descent into Node's subtree, which runs from Before to After and which Target has entered. The side
    // visited first is gone into by recursion, unless Target is OnePath (what it seeks lies in any subtree it
    // enters, so the descent never comes back); the other side in the same loop.
    template <class T>
    bool Descend(qint32 Node, TPosition Before, TPosition After, T& Target, bool Backward) const
    {
        for (;;) {
            const TNode& N = FNodes[size_t(Node)];
            const TNode* const Left = N.Left < 0 ? nullptr : &FNodes[size_t(N.Left)];
            TPosition Here = Before;   // where this node's chunk starts
            if (Left) {
                Here.Index += Left->Count;
                Here.Start += Left->SumBytes;
            }
            const auto PlaceHere = [&] {
                if (Left)
                    Here.X = FStops.Apply(Left->Sum.Map, Before.X);
            };
            if constexpr (T::ByX)
                PlaceHere();
            if (!Backward && Left && Target.Enter(Before, Here, Left->Sum.MinLevel)) {
                if constexpr (T::OnePath) {
                    Node = N.Left;
                    After = Here;
                    continue;
                }
                if (Descend(N.Left, Before, Here, Target, false))
                    return true;
            }
            if constexpr (!T::ByX)
                PlaceHere();
            const TPosition Next{Here.Index + 1, Here.Start + N.Bytes, FStops.Apply(N.Own.Map, Here.X)};
            const TNode* const Right = N.Right < 0 ? nullptr : &FNodes[size_t(N.Right)];
            if (Backward && Right && Target.Enter(Next, After, Right->Sum.MinLevel)) {
                if constexpr (T::OnePath) {
                    Node = N.Right;
                    Before = Next;
                    continue;
                }
                if (Descend(N.Right, Next, After, Target, true))
                    return true;
            }
            if (Target.Visit(Here, Next, N.Own))
                return true;
            if (Backward) {
                if (!Left || !Target.Enter(Before, Here, Left->Sum.MinLevel))
                    return false;
                Node = N.Left;
                After = Here;
            } else {
                if (!Right || !Target.Enter(Next, After, Right->Sum.MinLevel))
                    return false;
                Node = N.Right;
                Before = Next;
            }
        }
    }
    void Update(qint32 Node);
    qint32 Split(qint32 Tree, qint32 Count, qint32& Right);
    qint32 Merge(qint32 Left, qint32 Right);
    qint32 Build(const std::vector<TPiece>& Pieces);
    void Release(qint32 Tree);

    const TTabStops& FStops;
    std::vector<TNode> FNodes;
    std::vector<qint32> FFree;
    qint32 FRoot = -1;
    quint32 FSeed = 0x9E3779B9u;
};
