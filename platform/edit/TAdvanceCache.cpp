#include "platform/edit/TAdvanceCache.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace TextUnits;

void TAdvanceCache::Reset()
{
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
}

quint64 TAdvanceCache::UniformUnder(unsigned char Lead) const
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

void TAdvanceCache::Heat(unsigned char Lead, quint64 Under, int Low) const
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

const char* TAdvanceCache::ScanUniform(const char* P, const char* End, qint64& Sum) const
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

const char* TAdvanceCache::RunEnd(const char* P, const char* End)
{
    while (P < End) {
        const auto Byte = static_cast<unsigned char>(*P);
        if (Byte >= 0x20 && Byte < 0x7F) {
            ++P;
            continue;
        }
        const TUnit Unit = Decode(P, End);
        if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob)
            break;
        P += Unit.Length;
    }
    return P;
}

TAdvanceCache::TRun TAdvanceCache::ScanRun(const char* P, const char* End) const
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
            if (!Simple)
                return {RunEnd(P, End), Sum, false};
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
                if (!Simple)
                    return {RunEnd(P, End), Sum, false};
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
        if (!Simple)
            return {RunEnd(P, End), Sum, false};
    }
    return {P, Sum, Simple};
}

