// The text file codec: loading makes every line break CR LF and changes nothing else.
#include "pages/TextCodec.h"
#include "tests/fuzz/FuzzCheck.h"
#include <cstddef>
#include <cstdint>

namespace {

QByteArray WithoutBreaks(const QByteArray& Bytes)
{
    QByteArray Result;
    for (char C : Bytes)
        if (C != '\r' && C != '\n')
            Result += C;
    return Result;
}

// The rule, one byte at a time: CR LF, a lone CR and a lone LF are each one line break.
QByteArray Reference(const QByteArray& Bytes)
{
    QByteArray Result;
    for (qsizetype I = 0; I < Bytes.size(); ++I) {
        if (Bytes[I] == '\r') {
            Result += "\r\n";
            if (I + 1 < Bytes.size() && Bytes[I + 1] == '\n')
                ++I;
        } else if (Bytes[I] == '\n') {
            Result += "\r\n";
        } else {
            Result += Bytes[I];
        }
    }
    return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QByteArray Output = NormalizeLineBreaks(Input);

    // No lone CR or LF is left.
    for (qsizetype I = 0; I < Output.size(); ++I) {
        if (Output[I] == '\r')
            FUZZ_CHECK(I + 1 < Output.size() && Output[I + 1] == '\n');
        if (Output[I] == '\n')
            FUZZ_CHECK(I > 0 && Output[I - 1] == '\r');
    }
    // Only line breaks change, and each line break of the input is one of the output.
    FUZZ_CHECK(WithoutBreaks(Input) == WithoutBreaks(Output));
    FUZZ_CHECK(Output == Reference(Input));
    // Loading a text that was saved changes nothing, and hands back the same buffer.
    const QByteArray Again = NormalizeLineBreaks(Output);
    FUZZ_CHECK(Again == Output);
    FUZZ_CHECK(Again.constData() == Output.constData());
    FUZZ_CHECK(CountLineBreaks(Output) == Output.count('\n'));
    FUZZ_CHECK(CountLineBreaks(Input) == Input.count("\r\n"));
    return 0;
}
