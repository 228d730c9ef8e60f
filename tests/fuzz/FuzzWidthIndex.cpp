// The width index under any line and any edits, with fixed advances: after each edit its chunks, widths, every x
// and hit test agree with the line measured from scratch.
// Input: one byte choosing the chunk sizes, two bytes of line length, the line; then edits, each two bytes of
// offset, one of bytes removed, one of bytes inserted, the inserted bytes, two bytes placing the gap.
#include "tests/WidthIndexReference.h"
#include "tests/fuzz/FuzzCheck.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    size_t At = 0;
    const auto Take = [&](size_t Count) {
        size_t Value = 0;
        for (size_t I = 0; I < Count && At < Size; ++I)
            Value = Value << 8 | Data[At++];
        return Value;
    };
    const qsizetype Target = 4 << (Take(1) % 6);   // 4 to 128 bytes
    const TWidthIndex::TSizes Sizes{Target, 2 * Target, std::max<qsizetype>(1, Target / 4), 8 * Target};
    const size_t Length = std::min(Take(2) % 4096, Size - At);
    QByteArray Line(reinterpret_cast<const char*>(Data + At), qsizetype(Length));
    At += Length;

    TFakeMeasurer Measurer;
    TWidthIndex Index(Measurer, Sizes);
    Index.Assign(Line);
    // Where weak cuts are made, the whole line is not the reference: then each chunk measured anew is.
    const auto Verify = [&] {
        TWidthCheck Check{true, true, Sizes.Max, Sizes.Min};
        if (!CheckWidthIndex(Index, Line, Measurer, Check).isEmpty()) {
            Check.CompareWhole = Check.StrongOnly = false;
            const QString Error = CheckWidthIndex(Index, Line, Measurer, Check);
            if (!Error.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(Error));
            FUZZ_CHECK(Error.isEmpty());
        }
    };
    Verify();
    for (int Edits = 0; At < Size && Edits < 64; ++Edits) {
        const qsizetype Offset = qsizetype(Take(2) % size_t(Line.size() + 1));
        const qsizetype Removed = std::min<qsizetype>(qsizetype(Take(1)), Line.size() - Offset);
        const size_t Count = std::min(Take(1), Size - At);
        const QByteArray Inserted(reinterpret_cast<const char*>(Data + At), qsizetype(Count));
        At += Count;
        Line.replace(Offset, Removed, Inserted);
        const qsizetype Gap = qsizetype(Take(2) % size_t(Line.size() + 1));
        Index.Edit(TLineText(QByteArrayView(Line).first(Gap), QByteArrayView(Line).sliced(Gap)), Offset, Removed,
                   Inserted.size());
        Verify();
    }
    return 0;
}
