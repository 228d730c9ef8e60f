/*
 * Keeps a long line's chunks in a treap held in one array, its nodes linking to each other by
 * index, with released nodes kept on a free list for reuse. Build makes a subtree of a run of
 * pieces in one pass; Split and Merge cut and join subtrees by chunk count, and Replace uses them
 * to swap a range of chunks for new ones. Every question reads the sums each node keeps, so Update
 * has to run on each node whose subtree changed, children before parents. The questions are small
 * targets handed to Seek, and CheckInvariants recomputes every sum to compare with those kept.
 */
#include "platform/edit/TChunkTree.h"
#include <algorithm>

// First then Then, in one map of the same form. With Distance 64, First {A -1, C 10} and Then {A
// 0, C 5} give {10, 5}: x = 0 goes to 10, then NextStop(10) + 5 = 69, and the composed map gives
// NextStop(0 + 10) + 5 = 69 too.
TTabMap TTabStops::Compose(const TTabMap& First, const TTabMap& Then) const
{
    if (Then.A < 0)
        return {First.A, First.C + Then.C};
    if (First.A < 0)
        return {First.C + Then.A, Then.C};
    // NextStop(NextStop(x + A1) + C1 + A2) = NextStop(x + A1) + NextStop(C1 + A2): the inner stop is a multiple.
    return {First.A, NextStop(First.C + Then.A) + Then.C};
}

// Building and editing ------------------------------------------------------------------------------------------

void TChunkTree::Update(qint32 Node)
{
    TNode& N = FNodes[size_t(Node)];
    // Starts from the node's own chunk; the children's sums must already be right.
    N.Count = 1;
    N.SumBytes = N.Bytes;
    N.Sum = N.Own;
    for (const qint32 Child : {N.Left, N.Right})
        if (Child >= 0) {
            const TNode& C = FNodes[size_t(Child)];
            N.Count += C.Count;
            N.SumBytes += C.SumBytes;
            // In line order the left child's map comes before the node's own and the right child's
            // after; Left is folded in first, so Right is composed after both.
            N.Sum.Map = Child == N.Left ? FStops.Compose(C.Sum.Map, N.Sum.Map) : FStops.Compose(N.Sum.Map, C.Sum.Map);
            N.Sum.MinLevel = std::min(N.Sum.MinLevel, C.Sum.MinLevel);
            N.Sum.MaxLevel = std::max(N.Sum.MaxLevel, C.Sum.MaxLevel);
        }
}

// When the cut falls in the left subtree, the node and its right subtree go to Right; otherwise
// the node stays in the head and its right subtree is cut. A node only ever loses descendants, so
// no child outranks its parent, and Update fixes the sums on the way back up.
qint32 TChunkTree::Split(qint32 Tree, qint32 Count, qint32& Right)
{
    // The first Count chunks of Tree are returned, the rest go to Right.
    if (Tree < 0) {
        Right = -1;
        return -1;
    }
    const qint32 Left = FNodes[size_t(Tree)].Left;
    const qint32 LeftCount = Left >= 0 ? FNodes[size_t(Left)].Count : 0;
    if (Count <= LeftCount) {
        qint32 Rest = -1;
        const qint32 Head = Split(Left, Count, Rest);
        FNodes[size_t(Tree)].Left = Rest;
        Update(Tree);
        Right = Tree;
        return Head;
    }
    qint32 Rest = -1;
    FNodes[size_t(Tree)].Right = Split(FNodes[size_t(Tree)].Right, Count - LeftCount - 1, Rest);
    Update(Tree);
    Right = Rest;
    return Tree;
}

qint32 TChunkTree::Merge(qint32 Left, qint32 Right)
{
    if (Left < 0)
        return Right;
    if (Right < 0)
        return Left;
    // The higher priority becomes the root; on a tie the right tree's root does, which still
    // leaves no child above its parent.
    if (FNodes[size_t(Left)].Priority > FNodes[size_t(Right)].Priority) {
        FNodes[size_t(Left)].Right = Merge(FNodes[size_t(Left)].Right, Right);
        Update(Left);
        return Left;
    }
    FNodes[size_t(Right)].Left = Merge(Left, FNodes[size_t(Right)].Left);
    Update(Right);
    return Right;
}

qint32 TChunkTree::Build(const std::vector<TPiece>& Pieces)
{
    // A Cartesian tree over the pieces in one pass, its right spine kept on a stack.
    std::vector<qint32> Spine;
    for (const TPiece& Piece : Pieces) {
        qint32 Node = -1;
        if (!FFree.empty()) {
            Node = FFree.back();
            FFree.pop_back();
        } else {
            Node = qint32(FNodes.size());
            FNodes.emplace_back();
        }
        // A xorshift step of the tree's seed gives each new node its priority.
        FSeed ^= FSeed << 13;
        FSeed ^= FSeed >> 17;
        FSeed ^= FSeed << 5;
        TNode& N = FNodes[size_t(Node)];
        // A reused node still holds its old children and sums, so it is reset whole.
        N = TNode{};
        N.Priority = FSeed;
        N.Bytes = Piece.Bytes;
        N.Own = Piece.Measured;
        qint32 Last = -1;
        // Spine nodes ranked below the new node become its left subtree, the last one popped at
        // their top; the new node hangs as the right child of the spine node left above it. Equal
        // priorities are not popped, so no child outranks its parent.
        while (!Spine.empty() && FNodes[size_t(Spine.back())].Priority < N.Priority) {
            Last = Spine.back();
            Spine.pop_back();
        }
        N.Left = Last;
        if (!Spine.empty())
            FNodes[size_t(Spine.back())].Right = Node;
        Spine.push_back(Node);
    }
    if (Spine.empty())
        return -1;
    // Sums bottom-up: a node's children all come before it in this order (depth-first, post-order).
    std::vector<qint32> Stack{Spine.front()}, Post;
    Post.reserve(Pieces.size());
    while (!Stack.empty()) {
        const qint32 Node = Stack.back();
        Stack.pop_back();
        Post.push_back(Node);
        if (FNodes[size_t(Node)].Left >= 0)
            Stack.push_back(FNodes[size_t(Node)].Left);
        if (FNodes[size_t(Node)].Right >= 0)
            Stack.push_back(FNodes[size_t(Node)].Right);
    }
    // Post lists each parent before its children, so walking it backwards updates every child
    // before its parent.
    for (auto It = Post.rbegin(); It != Post.rend(); ++It)
        Update(*It);
    // The first spine node was never popped, so no later node outranks it: it is the root.
    return Spine.front();
}

void TChunkTree::Release(qint32 Tree)
{
    if (Tree < 0)
        return;
    std::vector<qint32> Stack{Tree};
    while (!Stack.empty()) {
        const qint32 Node = Stack.back();
        Stack.pop_back();
        // Only the indices go on the free list; Build resets a node when it is used again.
        FFree.push_back(Node);
        if (FNodes[size_t(Node)].Left >= 0)
            Stack.push_back(FNodes[size_t(Node)].Left);
        if (FNodes[size_t(Node)].Right >= 0)
            Stack.push_back(FNodes[size_t(Node)].Right);
    }
}

void TChunkTree::Assign(const std::vector<TPiece>& Pieces)
{
    FNodes.clear();
    FFree.clear();
    // Room to grow: making the node array larger copies it whole, which on a long line a key would wait for.
    FNodes.reserve(Pieces.size() + Pieces.size() / 4 + 64);
    FRoot = Build(Pieces);
}

void TChunkTree::Replace(qsizetype First, qsizetype Last, const std::vector<TPiece>& Pieces)
{
    qint32 Right = -1;
    // The cut at Last comes first, then the one at First within the head, so both are numbers in
    // the old order. Ten chunks and Replace(3, 5, two pieces): 5..9 go right, 3..4 are released,
    // and 0..2, the two new chunks and the old 5..9 are joined, ten chunks again.
    qint32 Left = Split(FRoot, qint32(Last), Right);
    qint32 Old = -1;
    Left = Split(Left, qint32(First), Old);
    Release(Old);
    FRoot = Merge(Merge(Left, Build(Pieces)), Right);
}

// Questions: each a target of the one descent -------------------------------------------------------------------

namespace {

using TPosition = TChunkTree::TPosition;
using TChunk = TChunkTree::TChunk;

// The chunk numbered Index.
struct TNumber {
    static constexpr bool ByX = false, OnePath = true;
    qsizetype Index = 0;
    TChunk Found{};
    bool Enter(const TPosition& Before, const TPosition& After, quint8) const
    {
        // An Index outside [0, Count) fails Enter at the root, so Chunk returns an empty chunk.
        return Before.Index <= Index && Index < After.Index;
    }
    bool Visit(const TPosition& Here, const TPosition& Next, const TMeasured& Measured)
    {
        if (Here.Index != Index)
            return false;
        Found = TChunkTree::ChunkOf(Here, Next, Measured);
        return true;
    }
};

// The first chunk that ends past Key, a byte (ByKeyX: an x), or the last of the Count.
template <bool ByKeyX> struct TPast {
    static constexpr bool ByX = ByKeyX, OnePath = true;
    qint64 Key = 0;
    qsizetype Count = 0;
    TChunk Found{};
    qsizetype Index = 0;
    static qint64 KeyOf(const TPosition& At) { return ByX ? At.X : qint64(At.Start); }
    bool Enter(const TPosition&, const TPosition& After, quint8) const
    {
        // The second test lets a key at or past the end enter the subtrees that hold the last
        // chunk, so it lands there. With three chunks of 100 bytes, Offset 100 gives chunk 1,
        // since chunk 0 ends at 100, and Offset 400 gives chunk 2.
        return Key < KeyOf(After) || After.Index == Count;
    }
    bool Visit(const TPosition& Here, const TPosition& Next, const TMeasured& Measured)
    {
        if (Key >= KeyOf(Next) && Next.Index < Count)
            return false;
        Found = TChunkTree::ChunkOf(Here, Next, Measured);
        Index = Here.Index;
        return true;
    }
};

// The first (backward: the last) of the chunks [From, To) whose least level is below Level; subtrees whose least
// level is not are passed over whole.
struct TBelow {
    static constexpr bool ByX = false, OnePath = false;
    qsizetype From = 0, To = 0;
    quint8 Level = 0;
    qsizetype Found = -1;
    bool Enter(const TPosition& Before, const TPosition& After, quint8 MinLevel) const
    {
        // MinLevel is the whole subtree's, so a subtree whose least level is not below Level holds
        // no match and is passed over whole.
        return MinLevel < Level && Before.Index < To && After.Index > From;
    }
    bool Visit(const TPosition& Here, const TPosition&, const TMeasured& Measured)
    {
        if (Here.Index < From || Here.Index >= To || Measured.MinLevel >= Level)
            return false;
        Found = Here.Index;
        return true;
    }
};

} // namespace

TChunkTree::TChunk TChunkTree::Chunk(qsizetype Index) const
{
    TNumber Number{Index};
    return Seek(Number) ? Number.Found : TChunk{};
}

TChunkTree::TChunk TChunkTree::ChunkAt(qsizetype Offset, qsizetype* Index) const
{
    TPast<false> Byte{Offset, Count()};
    Seek(Byte);
    // On an empty tree Seek finds nothing, and *Index and the chunk keep their defaults: 0 and an
    // empty chunk.
    if (Index)
        *Index = Byte.Index;
    return Byte.Found;
}

TChunkTree::TChunk TChunkTree::ChunkUnder(qint64 X, qsizetype* Index) const
{
    TPast<true> Under{X, Count()};
    Seek(Under);
    if (Index)
        *Index = Under.Index;
    return Under.Found;
}

qsizetype TChunkTree::ChunkBelow(qsizetype Index, quint8 Level, bool Forward) const
{
    // Backward runs through [0, Index) from its last chunk, so the nearest match before Index is
    // found: Index 5 looks at chunks 4, 3 and so on down to 0.
    TBelow Below{Forward ? Index + 1 : 0, Forward ? Count() : Index, Level};
    Seek(Below, !Forward);
    return Below.Found;
}

// Checks ----------------------------------------------------------------------------------------------------------

QString TChunkTree::CheckInvariants() const
{
    std::vector<char> Seen(FNodes.size(), 0);
    // Free nodes are marked first, so a node both free and in the tree is reported as reached
    // twice.
    for (const qint32 Node : FFree) {
        if (Node < 0 || size_t(Node) >= FNodes.size() || Seen[size_t(Node)])
            return QStringLiteral("free node %1 out of range or listed twice").arg(Node);
        Seen[size_t(Node)] = 1;
    }
    // Each subtree's sums recomputed from its chunks, children before parents.
    struct TSums {
        qint32 Count = 0;
        qint64 Bytes = 0;
        TMeasured Measured;
    };
    std::vector<TSums> Sums(FNodes.size());
    std::vector<std::pair<qint32, bool>> Stack;
    if (FRoot >= 0)
        Stack.emplace_back(FRoot, false);
    size_t Reached = 0;
    while (!Stack.empty()) {
        // Each node is popped twice: first to check it and push its children, then, after the
        // children are done, to add up its sums.
        const auto [Node, ChildrenDone] = Stack.back();
        Stack.pop_back();
        if (Node < 0 || size_t(Node) >= FNodes.size())
            return QStringLiteral("node %1 out of range").arg(Node);
        const TNode& N = FNodes[size_t(Node)];
        if (!ChildrenDone) {
            if (Seen[size_t(Node)])
                return QStringLiteral("node %1 reached twice, or both free and in the tree").arg(Node);
            Seen[size_t(Node)] = 1;
            ++Reached;
            if (N.Bytes <= 0)
                return QStringLiteral("node %1 holds %2 bytes").arg(Node).arg(N.Bytes);
            if (N.Own.MinLevel > N.Own.MaxLevel)
                return QStringLiteral("node %1: least level above greatest").arg(Node);
            Stack.emplace_back(Node, true);
            for (const qint32 Child : {N.Left, N.Right})
                if (Child >= 0) {
                    if (size_t(Child) >= FNodes.size())
                        return QStringLiteral("node %1: child %2 out of range").arg(Node).arg(Child);
                    // Equal priorities pass, as Build and Merge can leave them.
                    if (FNodes[size_t(Child)].Priority > N.Priority)
                        return QStringLiteral("node %1: child %2 has a higher priority").arg(Node).arg(Child);
                    Stack.emplace_back(Child, false);
                }
            continue;
        }
        // Built from the children's recomputed sums rather than from the sums they keep, composed
        // in the same order as Update.
        TSums Whole{1, N.Bytes, N.Own};
        if (N.Left >= 0) {
            const TSums& L = Sums[size_t(N.Left)];
            Whole = {L.Count + Whole.Count, L.Bytes + Whole.Bytes,
                     {FStops.Compose(L.Measured.Map, Whole.Measured.Map),
                      std::min(L.Measured.MinLevel, Whole.Measured.MinLevel),
                      std::max(L.Measured.MaxLevel, Whole.Measured.MaxLevel)}};
        }
        if (N.Right >= 0) {
            const TSums& R = Sums[size_t(N.Right)];
            Whole = {Whole.Count + R.Count, Whole.Bytes + R.Bytes,
                     {FStops.Compose(Whole.Measured.Map, R.Measured.Map),
                      std::min(Whole.Measured.MinLevel, R.Measured.MinLevel),
                      std::max(Whole.Measured.MaxLevel, R.Measured.MaxLevel)}};
        }
        if (Whole.Count != N.Count)
            return QStringLiteral("node %1: %2 chunks counted, %3 kept").arg(Node).arg(Whole.Count).arg(N.Count);
        if (Whole.Bytes != N.SumBytes)
            return QStringLiteral("node %1: %2 bytes summed, %3 kept").arg(Node).arg(Whole.Bytes).arg(N.SumBytes);
        if (!(Whole.Measured == N.Sum))
            return QStringLiteral("node %1: the composed map or levels differ from those kept").arg(Node);
        Sums[size_t(Node)] = Whole;
    }
    // Every node counted once as reached or free, so this catches nodes lost from both.
    if (Reached + FFree.size() != FNodes.size())
        return QStringLiteral("%1 nodes neither free nor in the tree").arg(FNodes.size() - Reached - FFree.size());
    return {};
}
