#pragma once
// Where a long line is cut into chunks. Only at strong cuts (TextUnits::StrongCut) where the text has them, so that a
// chunk measured alone is as wide as it is within the line: the first from Target bytes on; where none lies from
// there to Max, the last from Min to Target, else the first later one within Hard bytes, else the last before Min.
// Where Hard bytes have no strong cut (a long run of a right-to-left or joining script, emoji, marks), at a weak cut
// beside a space near Target, where shaping does not reach across, or failing one at any weak cut.
#include "platform/edit/TLineText.h"

struct TChunkSizes {
    qsizetype Target = 1024;   // a chunk's length, where the text allows
    qsizetype Max = 2048;      // a longer chunk is cut again
    qsizetype Min = 256;       // a shorter one is joined to a neighbour
    qsizetype Hard = 32768;    // the most bytes laid out as one
};

class TChunkCuts {
public:
    // Min at most Target, Max above it, Hard from Max to 2^28.
    explicit TChunkCuts(TChunkSizes Sizes);
    const TChunkSizes& Sizes() const { return FSizes; }
    // The end of the chunk that starts at From in the stretch [From, To) (From and To are cuts). Clear: no strong
    // cut lies from From to it (as an earlier look found); moved on as far as this one looks.
    qsizetype Next(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const;

private:
    qsizetype FindCut(TLineText Line, qsizetype From, qsizetype To, qsizetype& Clear) const;

    TChunkSizes FSizes;
    mutable std::vector<char> FScratch;
};
