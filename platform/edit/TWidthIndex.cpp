#include "platform/edit/TWidthIndex.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace TextUnits;

TWidthIndex::TWidthIndex(TChunkMeasurer& Measurer, TSizes Sizes)
    : FMeasurer(Measurer)
    , FSizes(Sizes)
{
    FSizes.Min = std::clamp<qsizetype>(FSizes.Min, 1, FSizes.Target);
    FSizes.Max = std::max(FSizes.Max, FSizes.Target + 1);
    FSizes.Hard = std::clamp<qsizetype>(FSizes.Hard, FSizes.Max, 1 << 28);
    Assign({});
}

// The maps ------------------------------------------------------------------------------------------------------

TTabMap TWidthIndex::Compose(const TTabMap& First, const TTabMap& Then) const
{
    if (Then.A < 0)
        return {First.A, First.C + Then.C};
    if (First.A < 0)
        return {First.C + Then.A, Then.C};
    // NextStop(NextStop(x + A1) + C1 + A2) = NextStop(x + A1) + NextStop(C1 + A2): the inner stop is a multiple.
    return {First.A, NextStop(First.C + Then.A) + Then.C};
}

// The tree: a treap ordered by position, each node one chunk --------------------------------------------------

void TWidthIndex::Update(qint32 Node)
{
    TNode& N = FNodes[size_t(Node)];
    N.Count = 1;
    N.SumBytes = N.Bytes;
    N.SumMap = N.Map;
    if (N.Left >= 0) {
        const TNode& L = FNodes[size_t(N.Left)];
        N.Count += L.Count;
        N.SumBytes += L.SumBytes;
        N.SumMap = Compose(L.SumMap, N.SumMap);
    }
    if (N.Right >= 0) {
        const TNode& R = FNodes[size_t(N.Right)];
        N.Count += R.Count;
        N.SumBytes += R.SumBytes;
        N.SumMap = Compose(N.SumMap, R.SumMap);
    }
}

qint32 TWidthIndex::Split(qint32 Tree, qint32 Count, qint32& Right)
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

qint32 TWidthIndex::Merge(qint32 Left, qint32 Right)
{
    if (Left < 0)
        return Right;
    if (Right < 0)
        return Left;
    if (FNodes[size_t(Left)].Priority > FNodes[size_t(Right)].Priority) {
        FNodes[size_t(Left)].Right = Merge(FNodes[size_t(Left)].Right, Right);
        Update(Left);
        return Left;
    }
    FNodes[size_t(Right)].Left = Merge(Left, FNodes[size_t(Right)].Left);
    Update(Right);
    return Right;
}

qint32 TWidthIndex::Build(const std::vector<TPiece>& Pieces)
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
        FSeed ^= FSeed << 13;
        FSeed ^= FSeed >> 17;
        FSeed ^= FSeed << 5;
        TNode& N = FNodes[size_t(Node)];
        N = TNode{};
        N.Priority = FSeed;
        N.Bytes = Piece.Bytes;
        N.Map = Piece.Map;
        qint32 Last = -1;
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
    // Aggregates bottom-up: a node's children all come before it in this order (depth-first, post-order).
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
    for (auto It = Post.rbegin(); It != Post.rend(); ++It)
        Update(*It);
    return Spine.front();
}

void TWidthIndex::Release(qint32 Tree)
{
    if (Tree < 0)
        return;
    std::vector<qint32> Stack{Tree};
    while (!Stack.empty()) {
        const qint32 Node = Stack.back();
        Stack.pop_back();
        FFree.push_back(Node);
        if (FNodes[size_t(Node)].Left >= 0)
            Stack.push_back(FNodes[size_t(Node)].Left);
        if (FNodes[size_t(Node)].Right >= 0)
            Stack.push_back(FNodes[size_t(Node)].Right);
    }
}

qint32 TWidthIndex::Locate(qsizetype Offset, TChunk& Found, qsizetype& Index) const
{
    qint32 Node = FRoot;
    qsizetype Start = 0;
    qint64 X = 0;
    Index = 0;
    while (Node >= 0) {
        const TNode& N = FNodes[size_t(Node)];
        qsizetype Here = Start;
        qint64 HereX = X;
        qsizetype HereIndex = Index;
        if (N.Left >= 0) {
            const TNode& L = FNodes[size_t(N.Left)];
            if (Offset < Start + L.SumBytes) {
                Node = N.Left;
                continue;
            }
            Here += L.SumBytes;
            HereX = Apply(L.SumMap, X);
            HereIndex += L.Count;
        }
        const qint64 End = Apply(N.Map, HereX);
        if (Offset < Here + N.Bytes || N.Right < 0) {
            Found = {Here, N.Bytes, HereX, End, N.Map};
            Index = HereIndex;
            return Node;
        }
        Start = Here + N.Bytes;
        X = End;
        Index = HereIndex + 1;
        Node = N.Right;
    }
    return -1;
}

// Queries -------------------------------------------------------------------------------------------------------

qsizetype TWidthIndex::Size() const
{
    return FRoot < 0 ? 0 : FNodes[size_t(FRoot)].SumBytes;
}

qint64 TWidthIndex::Width() const
{
    return FRoot < 0 ? 0 : Apply(FNodes[size_t(FRoot)].SumMap, 0);
}

qsizetype TWidthIndex::ChunkCount() const
{
    return FRoot < 0 ? 0 : FNodes[size_t(FRoot)].Count;
}

TWidthIndex::TChunk TWidthIndex::Chunk(qsizetype Index) const
{
    qint32 Node = FRoot;
    qsizetype Start = 0;
    qint64 X = 0;
    while (Node >= 0) {
        const TNode& N = FNodes[size_t(Node)];
        qsizetype Here = Start;
        qint64 HereX = X;
        qsizetype LeftCount = 0;
        if (N.Left >= 0) {
            const TNode& L = FNodes[size_t(N.Left)];
            if (Index < L.Count) {
                Node = N.Left;
                continue;
            }
            LeftCount = L.Count;
            Here += L.SumBytes;
            HereX = Apply(L.SumMap, X);
        }
        const qint64 End = Apply(N.Map, HereX);
        if (Index == LeftCount)
            return {Here, N.Bytes, HereX, End, N.Map};
        Index -= LeftCount + 1;
        Start = Here + N.Bytes;
        X = End;
        Node = N.Right;
    }
    return {};
}

TWidthIndex::TChunk TWidthIndex::ChunkAt(qsizetype Offset, qsizetype* Index) const
{
    TChunk Found;
    qsizetype At = 0;
    Locate(std::clamp<qsizetype>(Offset, 0, Size()), Found, At);
    if (Index)
        *Index = At;
    return Found;
}

qint64 TWidthIndex::X(TLineText Line, qsizetype Offset) const
{
    Offset = std::clamp<qsizetype>(Offset, 0, Size());
    TChunk Found;
    qsizetype Index = 0;
    if (Locate(Offset, Found, Index) < 0)
        return 0;
    // The caret at the start of a run laid out (or at the end of the line after one) stands where the layout
    // puts it: at the start or end of a right-to-left run that is its right or left edge.
    if (Offset >= Found.Start + Found.Length && Offset < Size())
        return Found.EndX;
    const QByteArrayView Bytes = Slice(Line, Found.Start, Found.Length);
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    const char* const Target = Begin + (Offset - Found.Start);
    qint64 X = Found.X;
    for (const char* P = Begin; P <= Target && P < End;) {
        const TRun Run = ScanRun(P, End);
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
            X = Unit.Kind == TKind::Tab ? NextStop(X) : X + FBlob;
            P += Unit.Length;
            continue;
        }
        // The caret is inside this run.
        if (Run.Simple) {
            for (const char* Q = P; Q < Target;) {
                const TUnit Unit = Decode(Q, Run.End);
                if (Q + Unit.Length > Target)
                    break;
                X += AdvanceOf(Unit.Code);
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
    if (FRoot < 0 || X <= 0)
        return 0;
    if (X >= Width())
        return Size();
    // The chunk under X.
    qint32 Node = FRoot;
    qsizetype Start = 0;
    qint64 Left = 0;
    TChunk Found;
    while (Node >= 0) {
        const TNode& N = FNodes[size_t(Node)];
        qsizetype Here = Start;
        qint64 HereX = Left;
        if (N.Left >= 0) {
            const TNode& L = FNodes[size_t(N.Left)];
            const qint64 LeftEnd = Apply(L.SumMap, Left);
            if (X < LeftEnd) {
                Node = N.Left;
                continue;
            }
            Here += L.SumBytes;
            HereX = LeftEnd;
        }
        const qint64 End = Apply(N.Map, HereX);
        if (X < End || N.Right < 0) {
            Found = {Here, N.Bytes, HereX, End, N.Map};
            break;
        }
        Start = Here + N.Bytes;
        Left = End;
        Node = N.Right;
    }
    const QByteArrayView Bytes = Slice(Line, Found.Start, Found.Length);
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    const auto Nearer = [&](const char* Before, const char* After, qint64 From, qint64 To) {
        return Found.Start + ((2 * X < From + To ? Before : After) - Begin);
    };
    qint64 At = Found.X;
    for (const char* P = Begin; P < End;) {
        const TRun Run = ScanRun(P, End);
        if (Run.End > P) {
            if (Run.Simple) {
                if (X < At + Run.Sum)
                    for (const char* Q = P; Q < Run.End;) {
                        const TUnit Unit = Decode(Q, Run.End);
                        const qint64 Next = At + AdvanceOf(Unit.Code);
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
            const qint64 Next = Unit.Kind == TKind::Tab ? NextStop(At) : At + FBlob;
            if (X < Next)
                return Nearer(P, P + Unit.Length, At, Next);
            At = Next;
            P += Unit.Length;
        }
    }
    return Found.Start + Found.Length;
}

// Measuring ---------------------------------------------------------------------------------------------------

qint32 TWidthIndex::AdvanceOf(char32_t Code) const
{
    if (Code < 128)
        return FAscii[Code];
    if (Code < 0x800) {
        qint32& Advance = FTwoByte[Code];
        if (Advance == -2)
            Advance = FMeasurer.Advance(Code);
        return Advance;
    }
    return FMeasurer.Advance(Code);
}

quint64 TWidthIndex::UniformUnder(unsigned char Lead) const
{
    const int Index = Lead - 0xC0;
    if (!(FLeadsSeen >> Index & 1)) {
        FLeadsSeen |= 1u << Index;
        // Bit n: the character of this lead and the continuation byte 0x80 + n is simple and as wide as ASCII.
        quint64 Mask = 0;
        for (int Low = 0; Lead >= 0xC2 && Low < 64; ++Low) {
            const char Bytes[2] = {char(Lead), char(0x80 | Low)};
            const TUnit Unit = Decode(Bytes, Bytes + 2);
            if (Unit.Kind == TKind::Simple && Unit.Length == 2 && AdvanceOf(Unit.Code) == FUniformAscii)
                Mask |= quint64(1) << Low;
        }
        FUniformUnder[Index] = Mask;
    }
    return FUniformUnder[Index];
}

void TWidthIndex::Heat(unsigned char Lead, quint64 Under, int Low) const
{
    // The run of uniform continuation bytes around the one just met.
    int From = Low, To = Low;
    while (From > 0 && (Under >> (From - 1) & 1))
        --From;
    while (To < 63 && (Under >> (To + 1) & 1))
        ++To;
    const THot Hot{Lead, static_cast<unsigned char>(0x80 + From), static_cast<unsigned char>(0x80 + To)};
    if (FHot[0].Lead == Lead) {
        FHot[0] = Hot;
    } else if (FHot[1].Lead == Lead) {
        FHot[1] = FHot[0];
        FHot[0] = Hot;
    } else {
        FHot[1] = FHot[0];
        FHot[0] = Hot;
    }
}

const char* TWidthIndex::ScanUniform(const char* P, const char* End, qint64& Sum) const
{
    // Whole blocks while every character in them is as wide as printable ASCII: then a block is its characters
    // (the bytes that are not continuation bytes) times that advance.
#ifdef __SSE2__
    const __m128i Low = _mm_set1_epi8(0x1F), High = _mm_set1_epi8(0x7F);
    const __m128i Top2 = _mm_set1_epi8(char(0xC0)), Top3 = _mm_set1_epi8(char(0xE0));
    const __m128i Follow = _mm_set1_epi8(char(0x80)), TwoLead = _mm_set1_epi8(char(0xC0));
    // Kept in registers: the sum, and the hot leads' vectors (remade when the hot leads change).
    qint64 Total = Sum;
    __m128i LeadA, LowA, SpanA, LeadB, LowB, SpanB;
    const auto Load = [&] {
        LeadA = _mm_set1_epi8(char(FHot[0].Lead));
        LowA = _mm_set1_epi8(char(FHot[0].Low));
        SpanA = _mm_set1_epi8(char(FHot[0].High - FHot[0].Low));
        LeadB = _mm_set1_epi8(char(FHot[1].Lead));
        LowB = _mm_set1_epi8(char(FHot[1].Low));
        SpanB = _mm_set1_epi8(char(FHot[1].High - FHot[1].Low));
    };
    Load();
    while (End - P >= 16) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const int Ascii = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(V, Low), _mm_cmplt_epi8(V, High)));
        if (Ascii == 0xFFFF) {
            Total += qint64(16) * FUniformAscii;
            P += 16;
            continue;
        }
        const int Wide = _mm_movemask_epi8(V);
        const int Cont = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(V, Top2), Follow));
        // A lead byte last in the block is left to the next one.
        const int Last = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(V, Top3), TwoLead));
        const int Bytes = 16 - (Last >> 15);
        const int Mask = 0xFFFF >> (16 - Bytes);
        const int Lead = Last & Mask;
        // Only printable ASCII and two-byte characters, each wholly in the block.
        if ((((Ascii | Wide) ^ 0xFFFF) | ((Lead | Cont) ^ Wide) | ((Lead << 1) ^ Cont)) & Mask)
            break;
        // The common case, the block at once: every lead is one of the two hot ones, and the continuation byte
        // after each lies in that lead's run.
        const int HotA = _mm_movemask_epi8(_mm_cmpeq_epi8(V, LeadA)) & Lead;
        const int HotB = _mm_movemask_epi8(_mm_cmpeq_epi8(V, LeadB)) & Lead;
        const int InA = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(V, LowA), SpanA), SpanA));
        const int InB = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(V, LowB), SpanB), SpanB));
        int Pairs;
        if (!(((Lead & ~(HotA | HotB)) | (HotA << 1 & ~InA) | (HotB << 1 & ~InB)) & Mask)) {
            unsigned Bits = unsigned(Lead);   // counted without a popcount instruction
            Bits -= (Bits >> 1) & 0x5555u;
            Bits = (Bits & 0x3333u) + ((Bits >> 2) & 0x3333u);
            Bits = (Bits + (Bits >> 4)) & 0x0F0Fu;
            Pairs = int((Bits + (Bits >> 8)) & 0x1Fu);
        } else {
            // Each two-byte character: its lead's mask (known after the first look) at its continuation byte.
            quint64 Uniform = 1;
            Pairs = 0;
            for (int Bits = Lead; Bits; Bits &= Bits - 1, ++Pairs) {
                const char* const Q = P + std::countr_zero(unsigned(Bits));
                const auto Byte = static_cast<unsigned char>(Q[0]);
                const int Index = Byte - 0xC0;
                const quint64 Under = FLeadsSeen >> Index & 1 ? FUniformUnder[Index] : UniformUnder(Byte);
                const int Low = Q[1] & 0x3F;
                Uniform &= Under >> Low;
                if (Under >> Low & 1)
                    Heat(Byte, Under, Low);
            }
            Load();
            if (!Uniform)
                break;
        }
        Total += qint64(Bytes - Pairs) * FUniformAscii;
        P += Bytes;
    }
    Sum = Total;
#endif
    // Eight bytes at a time while all are printable ASCII (no byte below 0x20, none from 0x7F up).
    for (quint64 Word = 0; End - P >= 8; P += 8) {
        std::memcpy(&Word, P, 8);
        if ((Word | (Word - 0x2020202020202020u) | (Word + 0x0101010101010101u)) & 0x8080808080808080u)
            break;
        Sum += qint64(8) * FUniformAscii;
    }
    return P;
}

TWidthIndex::TRun TWidthIndex::ScanRun(const char* P, const char* End) const
{
    qint64 Sum = 0;
    bool Simple = true;
    while (P < End) {
        if (FUniformAscii >= 0)
            P = ScanUniform(P, End, Sum);
        if (P == End)
            break;
        const auto Byte = static_cast<unsigned char>(*P);
        if (Byte >= 0x20 && Byte < 0x7F) {
            const qint32 Advance = FAscii[Byte];
            Simple = Simple && Advance >= 0;
            Sum += Advance;
            ++P;
            continue;
        }
        if (Byte < 0x80)
            break;   // a tab or a control character
        if (Byte >= 0xC2 && Byte < 0xE0 && P + 1 < End && (static_cast<unsigned char>(P[1]) & 0xC0) == 0x80) {
            // Two bytes (Latin, Greek, Cyrillic …): from the table, once it knows the character.
            const char32_t Code = char32_t(Byte & 0x1F) << 6 | (static_cast<unsigned char>(P[1]) & 0x3F);
            const qint32 Known = FTwoByte[Code];
            if (Known >= -1) {
                Simple = Simple && Known >= 0;
                Sum += Known;
                P += 2;
                continue;
            }
        }
        const TUnit Unit = Decode(P, End);
        if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob)
            break;
        if (Simple && Unit.Kind == TKind::Simple) {
            const qint32 Advance = AdvanceOf(Unit.Code);
            Simple = Advance >= 0;
            Sum += Advance;
        } else {
            Simple = false;
        }
        P += Unit.Length;
    }
    return {P, Sum, Simple};
}

TTabMap TWidthIndex::MeasureChunk(QByteArrayView Bytes) const
{
    TTabMap Map;
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data(); P < End;) {
        const TRun Run = ScanRun(P, End);
        if (Run.End > P)
            Map.C += Run.Simple ? Run.Sum : FMeasurer.Measure({P, Run.End - P});
        P = Run.End;
        if (P < End) {
            const TUnit Unit = Decode(P, End);
            if (Unit.Kind != TKind::Tab)
                Map.C += FBlob;
            else if (Map.A < 0)
                Map = {Map.C, 0};
            else
                Map.C = NextStop(Map.C);
            P += Unit.Length;
        }
    }
    return Map;
}

QByteArrayView TWidthIndex::Slice(TLineText Line, qsizetype From, qsizetype Length) const
{
    const qsizetype Head = Line.Head.size();
    if (From + Length <= Head)
        return Line.Head.sliced(From, Length);
    if (From >= Head)
        return Line.Tail.sliced(From - Head, Length);
    FScratch.resize(size_t(Length));
    std::memcpy(FScratch.data(), Line.Head.data() + From, size_t(Head - From));
    std::memcpy(FScratch.data() + (Head - From), Line.Tail.data(), size_t(From + Length - Head));
    return {FScratch.data(), Length};
}

// Cutting -------------------------------------------------------------------------------------------------------

void TWidthIndex::Cut(TLineText Line, qsizetype From, qsizetype To, std::vector<TPiece>& Out) const
{
    while (From < To) {
        const qsizetype End = To - From <= FSizes.Max ? To : FindCut(Line, From, To);
        Out.push_back({qint32(End - From), MeasureChunk(Slice(Line, From, End - From))});
        From = End;
    }
}

qsizetype TWidthIndex::FindCut(TLineText Line, qsizetype From, qsizetype To) const
{
    // The unit that ends at Q, a boundary after Begin.
    const auto UnitBefore = [](const char* Begin, const char* Q, const char* End) {
        for (qint32 Back = 1; Back <= 4 && Q - Back >= Begin; ++Back)
            if (IsBoundary(Begin, Q - Back, End) && Decode(Q - Back, End).Length == Back)
                return Decode(Q - Back, End);
        return Decode(Q - 1, End);   // not reached: Q is a boundary
    };
    const qsizetype Rest = To - From;
    {
        // The usual case: the first strong cut from Target to Max.
        const QByteArrayView Window = Slice(Line, From, std::min(Rest, FSizes.Max + 4));
        const char* const Begin = Window.data();
        const char* const End = Begin + Window.size();
        const char* P = Begin + FSizes.Target;
        while (!IsBoundary(Begin, P, End))
            --P;
        TUnit Before = UnitBefore(Begin, P, End);
        while (P - Begin <= FSizes.Max) {
            const TUnit After = Decode(P, End);
            if (StrongCut(Before, After))
                return From + (P - Begin);
            Before = After;
            P += After.Length;
        }
    }
    // Cuts are scarce: look at every boundary up to Hard bytes.
    const QByteArrayView Window = Slice(Line, From, std::min(Rest, FSizes.Hard + 4));
    const char* const Begin = Window.data();
    const char* const End = Begin + Window.size();
    const char* const Limit = Begin + std::min(Rest, FSizes.Hard);
    qsizetype Short = -1, Small = -1, Long = -1, Weak = -1, Any = -1;
    TUnit Before = Decode(Begin, End);
    for (const char* P = Begin + Before.Length; P < Limit; ) {
        const TUnit After = Decode(P, End);
        const qsizetype At = P - Begin;
        if (StrongCut(Before, After)) {
            if (At < FSizes.Min)
                Small = At;
            else if (At < FSizes.Target)
                Short = At;
            else if (Long < 0)
                Long = At;
        } else if (WeakCut(Before, After)) {
            Weak = At;
        } else if (!(Before.Valid && Before.Code == '\r' && After.Code == '\n')) {
            Any = At;
        }
        Before = After;
        P += After.Length;
    }
    if (Short > 0)
        return From + Short;
    if (Long > 0)
        return From + Long;
    if (Small > 0)
        return From + Small;
    if (Rest <= FSizes.Hard)
        return To;
    if (Weak > 0)
        return From + Weak;
    if (Any > 0)
        return From + Any;
    return To;
}

// Edits ---------------------------------------------------------------------------------------------------------

void TWidthIndex::Assign(TLineText Line)
{
    FTabStop = std::max<qint64>(1, FMeasurer.TabStop());
    FBlob = FMeasurer.BlobWidth();
    for (char32_t Code = 0; Code < 128; ++Code)
        FAscii[Code] = Code >= 0x20 && Code < 0x7F ? FMeasurer.Advance(Code) : 0;
    FTwoByte.assign(0x800, -2);
    FLeadsSeen = 0;
    FHot[0] = FHot[1] = {};
    const qint32 Space = FAscii[int(' ')];
    FUniformAscii = Space >= 0 && std::all_of(FAscii + 0x20, FAscii + 0x7F, [&](qint32 A) { return A == Space; })
                        ? Space
                        : -1;
    FNodes.clear();
    FFree.clear();
    FPieces.clear();
    Cut(Line, 0, Line.Size(), FPieces);
    // Room to grow: making the node array larger copies it whole, which on a long line a key would wait for.
    FNodes.reserve(FPieces.size() + FPieces.size() / 4 + 64);
    FRoot = Build(FPieces);
}

void TWidthIndex::Edit(TLineText Line, qsizetype Offset, qsizetype Removed, qsizetype Inserted)
{
    const qsizetype OldSize = Size();
    if (FRoot < 0 || Line.Size() == 0 || Offset < 0 || Removed < 0 || Offset + Removed > OldSize
        || Line.Size() != OldSize - Removed + Inserted) {
        Assign(Line);
        return;
    }
    if (Removed == 0 && Inserted == 0)
        return;
    // A cut depends on the four bytes on each side of it: the chunks from the one holding the fourth byte before
    // the edit to the one holding the fourth byte after it are cut and measured again.
    qsizetype First = 0, Last = 0;
    const TChunk Low = ChunkAt(std::max<qsizetype>(0, Offset - 4), &First);
    const TChunk High = ChunkAt(std::min(OldSize - 1, Offset + Removed + 3), &Last);
    qsizetype From = Low.Start, To = High.Start + High.Length;
    ++Last;
    const qsizetype Count = ChunkCount();
    for (;;) {
        FPieces.clear();
        Cut(Line, From, To - Removed + Inserted, FPieces);
        if (FPieces.empty())
            break;
        // A small chunk at either end joins its neighbour when the two fit in one.
        if (FPieces.front().Bytes < FSizes.Min && First > 0) {
            const TChunk Before = Chunk(First - 1);
            if (Before.Length + FPieces.front().Bytes <= FSizes.Max) {
                --First;
                From = Before.Start;
                continue;
            }
        }
        if (FPieces.back().Bytes < FSizes.Min && Last < Count) {
            const TChunk After = Chunk(Last);
            if (After.Length + FPieces.back().Bytes <= FSizes.Max) {
                ++Last;
                To = After.Start + After.Length;
                continue;
            }
        }
        break;
    }
    qint32 Right = -1;
    qint32 Left = Split(FRoot, qint32(Last), Right);
    qint32 Old = -1;
    Left = Split(Left, qint32(First), Old);
    Release(Old);
    FRoot = Merge(Merge(Left, Build(FPieces)), Right);
}
