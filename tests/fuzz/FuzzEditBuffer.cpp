// The edit control's model under random edit sequences: the input picks each edit (typing, Backspace, Delete,
// pastes, deletes of ranges, replaced selections, undo, redo, line breaks, fills) and where it goes; after each,
// the buffer, its line index and its undo history agree with a plain byte string.
#include "tests/TEditModel.h"
#include "tests/fuzz/FuzzCheck.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    size_t Used = 0;
    const auto Choose = [&](quint32 Bound) -> quint32 {
        if (Bound == 0 || Used + 2 > Size) {
            Used = Size;
            return 0;
        }
        const quint32 Value = quint32(Data[Used]) | quint32(Data[Used + 1]) << 8;
        Used += 2;
        return Value % Bound;
    };
    TEditModel Model;
    for (int Edit = 0;; ++Edit) {
        if (Used >= Size)   // Choose uses the input up
            break;
        const QString Done = Model.RandomEdit(Choose);
        const QString Mismatch = Model.Mismatch(Edit % 8 == 0 || Used >= Size);
        if (!Mismatch.isEmpty())
            std::fprintf(stderr, "edit %d, %s: %s\n", Edit, qPrintable(Done), qPrintable(Mismatch));
        FUZZ_CHECK(Mismatch.isEmpty());
    }
    return 0;
}
