#pragma once
// The advances of simple characters in the primary font, each asked of the measurer once, and the scan that sums
// them along a run: where every printable ASCII character is as wide as any other, 16 bytes at a time over ASCII and
// over the two-byte letters of the two lead bytes met last (with the run of their letters that are as wide), else
// character by character from the tables.
#include "platform/edit/TChunkMeasurer.h"
#include <vector>

class TAdvanceCache {
public:
    // A run scanned: where it ends (a tab, a marked block or the end), and the sum of its advances when all are
    // simple and in the primary font.
    struct TRun {
        const char* End;
        qint64 Sum;
        bool Simple;
    };

    explicit TAdvanceCache(TChunkMeasurer& Measurer) : FMeasurer(Measurer) {}

    // Forgets every advance and asks the measurer for the block's width and the ASCII advances again.
    void Reset();
    qint32 Blob() const { return FBlob; }
    // The advance of a simple code point, -1 where the primary font lacks it.
    qint32 AdvanceOf(char32_t Code) const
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
    // The run from P up to the first tab or marked block, or End.
    TRun ScanRun(const char* P, const char* End) const;

private:
    // The end of the run from P on: the first tab or marked block, or End (no advance asked for).
    static const char* RunEnd(const char* P, const char* End);
    // Past the characters from P on that are each as wide as printable ASCII, adding their widths to Sum.
    const char* ScanUniform(const char* P, const char* End, qint64& Sum) const;
    // Of the two-byte characters with this lead, those simple and as wide as printable ASCII: bit n for the
    // continuation byte 0x80 + n.
    quint64 UniformUnder(unsigned char Lead) const;
    // Makes Lead one of the two hot leads, with the run of Under around the continuation byte 0x80 + Low.
    void Heat(unsigned char Lead, quint64 Under, int Low) const;

    TChunkMeasurer& FMeasurer;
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
};
