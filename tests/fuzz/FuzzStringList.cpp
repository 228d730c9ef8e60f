// Text <-> lines: storing the editor's text as lines and showing it again gives the text back, with a last
// line break added when it had none.
#include "pages/TStringList.h"
#include "pages/TextCodec.h"
#include "tests/fuzz/FuzzCheck.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char*>(Data), qsizetype(Size));
    TStringList Lines;
    Lines.Add("left over");
    Lines.SetText(Input);

    QByteArray Expected = Input;
    if (!Expected.isEmpty() && !Expected.endsWith("\r\n"))
        Expected += "\r\n";
    FUZZ_CHECK(Lines.Text() == Expected);
    FUZZ_CHECK(Lines.Count() == Expected.count("\r\n"));

    // The lines one by one, added to a fresh list, give the same text.
    TStringList Copy;
    for (qsizetype I = 0; I < Lines.Count(); ++I) {
        const QByteArray Line = Lines.Strings(I);
        FUZZ_CHECK(!Line.contains("\r\n"));
        Copy.Add(Line);
    }
    FUZZ_CHECK(Copy.Text() == Lines.Text());
    FUZZ_CHECK(Copy.Count() == Lines.Count());

    // Showing a stored page and storing it again changes nothing.
    TStringList Again;
    Again.SetText(Lines.Text());
    FUZZ_CHECK(Again.Text() == Lines.Text() && Again.Count() == Lines.Count());

    Lines.Clear();
    FUZZ_CHECK(Lines.Count() == 0 && Lines.Text().isEmpty());
    return 0;
}
