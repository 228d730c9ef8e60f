/*
 * Finds where a stretch of a long line ends as one chunk, reading a copy of a window of the line
 * into FScratch. Next hands back a stretch no longer than Max whole and otherwise asks FindCut.
 * FindCut first looks only from Target to Max for a strong cut; failing that it walks every
 * boundary up to Hard, keeps the best candidate of each kind and picks among them in a fixed
 * order. Clear carries between calls on one line, so a later call can pass over text already found
 * to hold no strong cut.
 */
#include "platform/edit/TChunkCuts.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>

using namespace TextUnits;

TChunkCuts::TChunkCuts(TChunkSizes Sizes)
    : FSizes(Sizes)
{
    // Example: Target 1024, Max 500, Min 2000, Hard 100 become Min 1024, Max 1025 and Hard 1025.
    FSizes.Min = std::clamp<qsizetype>(FSizes.Min, 1, FSizes.Target);
    FSizes.Max = std::max(FSizes.Max, FSizes.Target + 1);
    FSizes.Hard = std::clamp<qsizetype>(FSizes.Hard, FSizes.Max, 1 << 28);
}

qsizetype TChunkCuts::Next(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const
{
    return To - From <= FSizes.Max ? To : FindCut(Line, From, To, Clear);
}

qsizetype TChunkCuts::FindCut(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const
{
    // The unit that ends at Q, a boundary after Begin.
    const auto UnitBefore = [](const char* Begin, const char* Q, const char* End) {
        // Of the units one to four bytes long that end at Q, the one that starts on a boundary and
        // decodes to exactly that length is the unit before Q.
        for (qint32 Back = 1; Back <= 4 && Q - Back >= Begin; ++Back)
            if (IsBoundary(Begin, Q - Back, End) && Decode(Q - Back, End).Length == Back)
                return Decode(Q - Back, End);
        return Decode(Q - 1, End);   // not reached: Q is a boundary
    };
    const qsizetype Rest = To - From;
    {
        // The usual case: the first strong cut from Target to Max.
        const QByteArrayView Window = Line.Slice(From, std::min(Rest, FSizes.Max + 4), FScratch);
        const char* const Begin = Window.data();
        const char* const End = Begin + Window.size();
        const char* P = Begin + FSizes.Target;
        // Target may fall inside a multi-byte unit, so the look starts at the boundary at or
        // before it.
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
    const QByteArrayView Window = Line.Slice(From, std::min(Rest, FSizes.Hard + 4), FScratch);
    const char* const Begin = Window.data();
    const char* const End = Begin + Window.size();
    const char* const Limit = Begin + std::min(Rest, FSizes.Hard);
    qsizetype Short = -1, Small = -1, Long = -1, Weak = -1, Any = -1, Spaced = -1, EarlySpaced = -1;
    TUnit Before = Decode(Begin, End);
    qsizetype Tested = 0;
    for (const char* P = Begin + Before.Length; P < Limit; ) {
        const qsizetype At = P - Begin;
        // Past Max with a space cut in hand, Weak and Any can no longer be returned, and no strong
        // cut lies before Clear, so nothing up to Clear can change the answer.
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
        // Small keeps the last strong cut before Min, Short the last from Min to Target, Long the
        // first from Target on. With Min 256 and Target 1024, strong cuts at 300, 900 and 3000
        // leave Short 900 and Long 3000, and 900 is returned.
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
    // Only a look that found no strong cut moves Clear, to the last boundary it tested.
    if (Short < 0 && Long < 0 && Small < 0)
        Clear = std::max(Clear, From + Tested);
    if (Short > 0)
        return From + Short;
    if (Long > 0)
        return From + Long;
    if (Small > 0)
        return From + Small;
    // Within Hard, a stretch with no strong cut is laid out whole rather than cut at a weak cut.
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
