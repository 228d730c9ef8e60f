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
    N.SumMin = N.MinLevel;
    N.SumMax = N.MaxLevel;
    for (const qint32 Child : {N.Left, N.Right})
        if (Child >= 0) {
            const TNode& C = FNodes[size_t(Child)];
            N.Count += C.Count;
            N.SumBytes += C.SumBytes;
            N.SumMap = Child == N.Left ? Compose(C.SumMap, N.SumMap) : Compose(N.SumMap, C.SumMap);
            N.SumMin = std::min(N.SumMin, C.SumMin);
            N.SumMax = std::max(N.SumMax, C.SumMax);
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
        N.Map = Piece.Measured.Map;
        N.MinLevel = Piece.Measured.MinLevel;
        N.MaxLevel = Piece.Measured.MaxLevel;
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
            Found = {Here, N.Bytes, HereX, End, N.Map, N.MinLevel, N.MaxLevel};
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
            return {Here, N.Bytes, HereX, End, N.Map, N.MinLevel, N.MaxLevel};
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
    if (Found.MaxLevel > 0)
        return BidiX(Line, Offset, Found, Index);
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
    if (Bidi())
        return BidiOffsetAt(Line, X);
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
            Found = {Here, N.Bytes, HereX, End, N.Map, N.MinLevel, N.MaxLevel};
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
    // It goes first; the other hot lead, or the one first until now, second.
    if (FHot[0].Lead != Lead)
        FHot[1] = FHot[0];
    FHot[0] = Hot;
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
        int Pairs = 0;
        if (!(((Lead & ~(HotA | HotB)) | (HotA << 1 & ~InA) | (HotB << 1 & ~InB)) & Mask)) {
            unsigned Bits = unsigned(Lead);   // counted without a popcount instruction
            Bits -= (Bits >> 1) & 0x5555u;
            Bits = (Bits & 0x3333u) + ((Bits >> 2) & 0x3333u);
            Bits = (Bits + (Bits >> 4)) & 0x0F0Fu;
            Pairs = int((Bits + (Bits >> 8)) & 0x1Fu);
        } else {
            // Each two-byte character: its lead's mask (known after the first look) at its continuation byte.
            quint64 Uniform = 1;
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

TTabMap TWidthIndex::MeasurePlain(QByteArrayView Bytes, bool* Raises) const
{
    TTabMap Map;
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data(); P < End;) {
        const TRun Run = ScanRun(P, End);
        if (Run.End > P && !Run.Simple) {
            for (const char* Q = P; Raises && !*Raises && Q < Run.End;) {
                const TUnit Unit = Decode(Q, Run.End);
                *Raises = RaisesLevel(Unit.Code);
                Q += Unit.Length;
            }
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
    const size_t First = Out.size();
    bool Any = false;
    qsizetype Clear = -1;   // no strong cut from the last cut to here, as the last look found
    for (qsizetype At = From; At < To;) {
        const qsizetype End = To - At <= FSizes.Max ? To : FindCut(Line, At, To, Clear);
        TPiece Piece{qint32(End - At), {}, false};
        Piece.Measured.Map = MeasurePlain(Slice(Line, At, End - At), &Piece.Raises);
        Any = Any || Piece.Raises;
        Out.push_back(Piece);
        At = End;
    }
    // Near a character that raises levels, a chunk is measured again as the spans of its levels.
    const auto RaisesIn = [&](qsizetype Start, qsizetype End) {
        Start = std::max<qsizetype>(0, Start);
        End = std::min(Line.Size(), End);
        if (Start >= End)
            return false;
        return AnyRaisesLevel(Slice(Line, Start, End - Start));
    };
    const bool Before = RaisesIn(From - Context, From), After = RaisesIn(To, To + Context);
    if (!Any && !Before && !After)
        return;
    std::vector<qsizetype> Starts{From};
    for (size_t I = First; I < Out.size(); ++I)
        Starts.push_back(Starts.back() + Out[I].Bytes);
    for (size_t I = First; I < Out.size(); ++I) {
        const size_t Local = I - First;
        bool Near = Out[I].Raises;
        for (size_t J = Local; !Near && J-- > 0 && Starts[J + 1] > Starts[Local] - Context;)
            Near = Out[First + J].Raises;
        for (size_t J = Local + 1; !Near && J < Out.size() - First && Starts[J] < Starts[Local + 1] + Context; ++J)
            Near = Out[First + J].Raises;
        Near = Near || (Before && Starts[Local] - Context < From) || (After && Starts[Local + 1] + Context > To);
        if (Near)
            Out[I].Measured = MeasureChunk(Line, Starts[Local], Out[I].Bytes);
    }
}

qsizetype TWidthIndex::FindCut(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const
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
    qsizetype Short = -1, Small = -1, Long = -1, Weak = -1, Any = -1, Spaced = -1, EarlySpaced = -1;
    TUnit Before = Decode(Begin, End);
    qsizetype Tested = 0;
    for (const char* P = Begin + Before.Length; P < Limit; ) {
        const qsizetype At = P - Begin;
        if (At > FSizes.Max && (Spaced > 0 || EarlySpaced > 0) && From + At < Clear) {
            // The last look found no strong cut up to Clear: what lies before it changes nothing now.
            P = Begin + (Clear - From);
            if (P >= Limit)
                break;
            Before = UnitBefore(Begin, P, End);
            continue;
        }
        const TUnit After = Decode(P, End);
        Tested = At;
        if (StrongCut(Before, After)) {
            if (At < FSizes.Min)
                Small = At;
            else if (At < FSizes.Target)
                Short = At;
            else if (Long < 0)
                Long = At;
        } else if (WeakCut(Before, After)) {
            Weak = At;
            // Beside a space shaping does not reach across, and the levels are the line's anyway.
            if ((Before.Code == ' ' || After.Code == ' ') && Before.Valid && After.Valid) {
                if (At < FSizes.Target)
                    EarlySpaced = At >= FSizes.Min ? At : EarlySpaced;
                else if (Spaced < 0 && At <= FSizes.Max)
                    Spaced = At;
            }
        } else if (!(Before.Valid && Before.Code == '\r' && After.Code == '\n')) {
            Any = At;
        }
        Before = After;
        P += After.Length;
    }
    if (Short < 0 && Long < 0 && Small < 0)
        Clear = std::max(Clear, From + Tested);
    if (Short > 0)
        return From + Short;
    if (Long > 0)
        return From + Long;
    if (Small > 0)
        return From + Small;
    if (Rest <= FSizes.Hard)
        return To;
    if (Spaced > 0)
        return From + Spaced;
    if (EarlySpaced > 0)
        return From + EarlySpaced;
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
    FLaid = {};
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
    FLaid = {};
    // A cut depends on the four bytes on each side of it: the chunks from the one holding the fourth byte before
    // the edit to the one holding the fourth byte after it are cut and measured again.
    // Where levels are resolved, every chunk that has the edit within Context bytes of it is measured again too.
    bool Raises = Bidi();
    if (!Raises)
        Raises = AnyRaisesLevel(Slice(Line, Offset, Inserted));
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

// Direction -----------------------------------------------------------------------------------------------------

bool TWidthIndex::Bidi() const
{
    return FRoot >= 0 && FNodes[size_t(FRoot)].SumMax > 0;
}

bool TWidthIndex::LevelsOf(TLineText Line, qsizetype Start, qsizetype Length, std::vector<quint8>& Levels) const
{
    const qsizetype From = std::max<qsizetype>(0, Start - Context);
    const qsizetype To = std::min(Line.Size(), Start + Length + Context);
    // Copied, since the chunk's own bytes may be in the scratch buffer.
    FWindow.resize(size_t(To - From));
    const qsizetype Head = Line.Head.size();
    for (qsizetype At = From; At < To;) {
        const QByteArrayView Part = At < Head ? Line.Head.sliced(At, std::min(To, Head) - At)
                                              : Line.Tail.sliced(At - Head, To - At);
        std::memcpy(FWindow.data() + (At - From), Part.data(), size_t(Part.size()));
        At += Part.size();
    }
    std::vector<quint8> All;
    if (!BidiLevels(QByteArrayView(FWindow.data(), To - From), All))
        return false;
    Levels.assign(All.begin() + (Start - From), All.begin() + (Start - From + Length));
    return true;
}

void TWidthIndex::MakeSpans(QByteArrayView Bytes, qsizetype Start, qint64 X, const std::vector<quint8>& Levels,
                            std::vector<TSpan>& Out) const
{
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    const auto LevelAt = [&](const char* P) { return Levels.empty() ? quint8(0) : Levels[size_t(P - Begin)]; };
    for (const char* P = Begin; P < End;) {
        TSpan Span;
        Span.From = Start + (P - Begin);
        Span.X = X;
        Span.Level = LevelAt(P);
        const TUnit First = Decode(P, End);
        if (First.Kind == TKind::Tab || First.Kind == TKind::Blob) {
            Span.Tab = First.Kind == TKind::Tab;
            Span.Blob = !Span.Tab;
            Span.Width = Span.Tab ? NextStop(X) - X : FBlob;
            P += First.Length;
        } else {
            // Text of one level up to a tab or a marked block: a sum of advances where all are simple.
            qint64 Sum = 0;
            bool Simple = true;
            const char* Q = P;
            while (Q < End && LevelAt(Q) == Span.Level) {
                const TUnit Unit = Decode(Q, End);
                if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob)
                    break;
                const qint32 Advance = Simple && Unit.Kind == TKind::Simple ? AdvanceOf(Unit.Code) : -1;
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

TMeasured TWidthIndex::MeasureChunk(TLineText Line, qsizetype Start, qsizetype Length) const
{
    std::vector<quint8> Levels;
    if (!LevelsOf(Line, Start, Length, Levels))
        return {MeasurePlain(Slice(Line, Start, Length), nullptr), 0, 0};
    std::vector<TSpan> Spans;
    MakeSpans(Slice(Line, Start, Length), Start, 0, Levels, Spans);
    TMeasured Measured;
    Measured.MinLevel = 255;
    for (const TSpan& Span : Spans) {
        if (!Span.Tab)
            Measured.Map.C += Span.Width;
        else if (Measured.Map.A < 0)
            Measured.Map = {Measured.Map.C, 0};
        else
            Measured.Map.C = NextStop(Measured.Map.C);
        Measured.MinLevel = std::min(Measured.MinLevel, Span.Level);
        Measured.MaxLevel = std::max(Measured.MaxLevel, Span.Level);
    }
    if (Spans.empty())
        Measured.MinLevel = 0;
    return Measured;
}

TWidthIndex::TLaidPtr TWidthIndex::Laid(TLineText Line, qsizetype Index) const
{
    for (const TLaidPtr& Slot : FLaid)
        if (Slot && Slot->Index == Index)
            return Slot;
    auto Made = std::make_shared<TLaid>();
    Made->Index = Index;
    Made->Chunk = Chunk(Index);
    const QByteArrayView Bytes = Slice(Line, Made->Chunk.Start, Made->Chunk.Length);
    Made->Bytes = Bytes.toByteArray();
    std::vector<quint8> Levels;
    if (Made->Chunk.MaxLevel > 0)
        LevelsOf(Line, Made->Chunk.Start, Made->Chunk.Length, Levels);
    MakeSpans(Made->Bytes, Made->Chunk.Start, Made->Chunk.X, Levels, Made->Spans);
    FLaid[FNextLaid] = Made;
    FNextLaid = (FNextLaid + 1) % FLaid.size();
    return Made;
}

qsizetype TWidthIndex::ChunkBelow(qsizetype Index, quint8 Level, bool Forward) const
{
    // Down the tree, skipping every subtree whose least level is not below Level.
    const auto Last = [&](auto& Self, qint32 Node, qsizetype Base, qsizetype Limit) -> qsizetype {
        if (Node < 0 || Base >= Limit || FNodes[size_t(Node)].SumMin >= Level)
            return -1;
        const TNode& N = FNodes[size_t(Node)];
        const qsizetype Here = Base + (N.Left >= 0 ? FNodes[size_t(N.Left)].Count : 0);
        if (Here < Limit) {
            const qsizetype Found = Self(Self, N.Right, Here + 1, Limit);
            if (Found >= 0)
                return Found;
            if (N.MinLevel < Level)
                return Here;
        }
        return Self(Self, N.Left, Base, Limit);
    };
    const auto First = [&](auto& Self, qint32 Node, qsizetype Base, qsizetype From) -> qsizetype {
        if (Node < 0 || FNodes[size_t(Node)].SumMin >= Level || Base + FNodes[size_t(Node)].Count <= From)
            return -1;
        const TNode& N = FNodes[size_t(Node)];
        const qsizetype Here = Base + (N.Left >= 0 ? FNodes[size_t(N.Left)].Count : 0);
        const qsizetype Found = Self(Self, N.Left, Base, From);
        if (Found >= 0)
            return Found;
        if (Here >= From && N.MinLevel < Level)
            return Here;
        return Self(Self, N.Right, Here + 1, From);
    };
    return Forward ? First(First, FRoot, 0, Index + 1) : Last(Last, FRoot, 0, Index);
}

qint64 TWidthIndex::RunEdge(TLineText Line, const TLaid& Laid, size_t Span, quint8 Level, bool Forward) const
{
    const std::vector<TSpan>& Spans = Laid.Spans;
    if (Forward) {
        for (size_t I = Span + 1; I < Spans.size(); ++I)
            if (Spans[I].Level < Level)
                return Spans[I].X;
        const qsizetype Next = ChunkBelow(Laid.Index, Level, true);
        if (Next < 0)
            return Width();
        const TLaidPtr Other = this->Laid(Line, Next);
        for (const TSpan& S : Other->Spans)
            if (S.Level < Level)
                return S.X;
        return Other->Chunk.X;
    }
    for (size_t I = Span; I-- > 0;)
        if (Spans[I].Level < Level)
            return Spans[I].X + Spans[I].Width;
    const qsizetype Previous = ChunkBelow(Laid.Index, Level, false);
    if (Previous < 0)
        return 0;
    const TLaidPtr Other = this->Laid(Line, Previous);
    for (auto It = Other->Spans.rbegin(); It != Other->Spans.rend(); ++It)
        if (It->Level < Level)
            return It->X + It->Width;
    return Other->Chunk.EndX;
}

qint64 TWidthIndex::VisualX(TLineText Line, const TLaid& Laid, size_t Span) const
{
    // Each run of level k or more reverses what it holds, the deepest first: x mirrored within the run's x.
    const TSpan& S = Laid.Spans[Span];
    qint64 Low = S.X, High = S.X + S.Width;
    for (quint8 Level = S.Level; Level >= 1; --Level) {
        const qint64 Mirror = RunEdge(Line, Laid, Span, Level, false) + RunEdge(Line, Laid, Span, Level, true);
        const qint64 NewLow = Mirror - High;
        High = Mirror - Low;
        Low = NewLow;
    }
    return Low;
}

qint64 TWidthIndex::SpanCursorX(const TLaid& Laid, const TSpan& Span, qsizetype Offset) const
{
    if (Span.Tab || Span.Blob)
        return (Offset > 0) != Span.Rtl() ? Span.Width : 0;
    const char* const Begin = Laid.Bytes.constData() + (Span.From - Laid.Chunk.Start);
    const char* const End = Begin + (Span.To - Span.From);
    if (Span.Simple) {
        qint64 Sum = 0;
        for (const char* P = Begin; P < Begin + Offset;) {
            const TUnit Unit = Decode(P, End);
            if (P + Unit.Length > Begin + Offset)
                break;
            Sum += AdvanceOf(Unit.Code);
            P += Unit.Length;
        }
        return Span.Rtl() ? Span.Width - Sum : Sum;
    }
    const char* At = Begin + Offset;
    while (At < End && !IsBoundary(Begin, At, End))
        --At;
    return FMeasurer.CursorX({Begin, End - Begin}, At - Begin, Span.Rtl());
}

qsizetype TWidthIndex::SpanOffsetAt(const TLaid& Laid, const TSpan& Span, qint64 X) const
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
            const qint64 Next = At + AdvanceOf(Unit.Code);
            if (From < Next)
                return (P - Begin) + (2 * From < At + Next ? 0 : Unit.Length);
            At = Next;
            P += Unit.Length;
        }
        return Length;
    }
    return FMeasurer.OffsetAt({Begin, Length}, X, Span.Rtl());
}

qint64 TWidthIndex::BidiX(TLineText Line, qsizetype Offset, const TChunk& Found, qsizetype Index) const
{
    const TLaidPtr Laid = this->Laid(Line, Index);
    const std::vector<TSpan>& Spans = Laid->Spans;
    if (Spans.empty())
        return Found.X;
    if (Offset >= Size()) {
        // After the last character: where its layout puts the end.
        const size_t Last = Spans.size() - 1;
        return VisualX(Line, *Laid, Last) + SpanCursorX(*Laid, Spans[Last], Spans[Last].To - Spans[Last].From);
    }
    {
        // Inside a character: before it.
        const char* const Begin = Laid->Bytes.constData();
        const char* const End = Begin + Laid->Bytes.size();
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

qsizetype TWidthIndex::BidiOffsetAt(TLineText Line, qint64 X) const
{
    // The chunk and span at logical x At.
    const auto SpanAt = [&](qint64 At, TLaidPtr& Laid, size_t& Span) {
        qint32 Node = FRoot;
        qint64 Left = 0;
        qsizetype Index = 0;
        while (Node >= 0) {
            const TNode& N = FNodes[size_t(Node)];
            qint64 HereX = Left;
            qsizetype Here = Index;
            if (N.Left >= 0) {
                const TNode& L = FNodes[size_t(N.Left)];
                const qint64 LeftEnd = Apply(L.SumMap, Left);
                if (At < LeftEnd) {
                    Node = N.Left;
                    continue;
                }
                HereX = LeftEnd;
                Here += L.Count;
            }
            const qint64 End = Apply(N.Map, HereX);
            if (At < End || N.Right < 0) {
                Index = Here;
                break;
            }
            Left = End;
            Index = Here + 1;
            Node = N.Right;
        }
        Laid = this->Laid(Line, Index);
        Span = 0;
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
        At = Mirror - 1 - At;
        SpanAt(At, Laid, Span);
    }
    const TSpan& S = Laid->Spans[Span];
    const qint64 Local = std::clamp<qint64>(X - VisualX(Line, *Laid, Span), 0, S.Width);
    return S.From + SpanOffsetAt(*Laid, S, Local);
}

void TWidthIndex::ForEachSpan(TLineText Line, qint64 X0, qint64 X1,
                              const std::function<void(const TSpan&)>& Visit) const
{
    // Level 0 stands where it is; each run above it shows, mirrored, the spans at the mirror image of [X0, X1).
    std::vector<std::pair<qint64, qint64>> Runs;
    const auto LaidAt = [&](const TChunk& Chunk) {
        qsizetype Index = 0;
        ChunkAt(Chunk.Start, &Index);
        return Laid(Line, Index);
    };
    const auto Overlaps = [](qint64 From, qint64 Width, qint64 Low, qint64 High) {
        return From < High && From + Width > Low;
    };
    ForEachChunk(X0, X1, [&](const TChunk& Chunk) {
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
        const qint64 Low = A + B - std::min(X1, B), High = A + B - std::max(X0, A);
        // Spans deeper down may stand beyond the mirror image: their own runs are mirrored again inside.
        qint64 Wider = Low, Further = High;
        const auto Draw = [&](const TChunk& Chunk, bool Outside) {
            const TLaidPtr Laid = LaidAt(Chunk);
            for (size_t I = 0; I < Laid->Spans.size(); ++I) {
                const TSpan& S = Laid->Spans[I];
                if (S.Level == 0 || S.X < A || S.X >= B || Overlaps(S.X, S.Width, Low, High) == Outside)
                    continue;
                if (S.Level >= 2 && !Outside) {
                    Wider = std::min(Wider, RunEdge(Line, *Laid, I, 2, false));
                    Further = std::max(Further, RunEdge(Line, *Laid, I, 2, true));
                }
                TSpan Shown = S;
                Shown.X = VisualX(Line, *Laid, I);
                if (Overlaps(Shown.X, Shown.Width, X0, X1))
                    Visit(Shown);
            }
        };
        ForEachChunk(Low, High, [&](const TChunk& Chunk) { Draw(Chunk, false); });
        if (Wider < Low)
            ForEachChunk(Wider, Low, [&](const TChunk& Chunk) { Draw(Chunk, true); });
        if (Further > High)
            ForEachChunk(High, Further, [&](const TChunk& Chunk) { Draw(Chunk, true); });
    }
}
