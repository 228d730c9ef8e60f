// The caption rule on any file name, unpaired surrogates included: the input is taken as UTF-16 code units.
#include "pages/PageTable.h"
#include "tests/fuzz/FuzzCheck.h"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Code points, a surrogate that is not part of a pair counting as one.
qsizetype CodePoints(QStringView Text)
{
    qsizetype Count = 0;
    for (qsizetype I = 0; I < Text.size(); ++Count)
        I += (Text[I].isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) ? 2 : 1;
    return Count;
}

bool IsSeparator(QChar C)
{
    return C == u'\\' || C == u':' || C == u'/';
}

char16_t UpperAscii(char16_t C)
{
    return C >= u'a' && C <= u'z' ? char16_t(C - (u'a' - u'A')) : C;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    QString Name(qsizetype(Size / 2), Qt::Uninitialized);
    std::memcpy(Name.data(), Data, Size / 2 * 2);

    const QString Lower = LowerAscii(Name);
    FUZZ_CHECK(Lower.size() == Name.size());
    for (qsizetype I = 0; I < Name.size(); ++I) {
        const char16_t C = Name[I].unicode();
        FUZZ_CHECK(Lower[I].unicode() == (C >= u'A' && C <= u'Z' ? char16_t(C + (u'a' - u'A')) : C));
    }

    for (const QString& FileName : {Name, Lower}) {
        const QString Caption = TabCaption(FileName);
        qsizetype Start = FileName.size();
        while (Start > 0 && !IsSeparator(FileName[Start - 1]))
            --Start;
        const QStringView Base = QStringView(FileName).mid(Start);

        // The first 12 code points of the last component, its first letter made capital.
        FUZZ_CHECK(CodePoints(Caption) == std::min<qsizetype>(12, CodePoints(Base)));
        FUZZ_CHECK(Caption.size() <= Base.size());
        if (!Caption.isEmpty()) {
            FUZZ_CHECK(Caption[0].unicode() == UpperAscii(Base[0].unicode()));
            FUZZ_CHECK(QStringView(Caption).mid(1) == Base.mid(1, Caption.size() - 1));
            // Never half of a pair at the end.
            FUZZ_CHECK(!(Caption.back().isHighSurrogate() && Base.size() > Caption.size()
                         && Base[Caption.size()].isLowSurrogate()));
        }
    }

    // A created file's name: its folders as they are, its own name in small ASCII letters.
    const QString Created = CreatedFileName(Name);
    const qsizetype Slash = Name.lastIndexOf(u'/');
    FUZZ_CHECK(Created.size() == Name.size());
    FUZZ_CHECK(Created.left(Slash + 1) == Name.left(Slash + 1));
    FUZZ_CHECK(Created.mid(Slash + 1) == LowerAscii(Name.mid(Slash + 1)));
    return 0;
}
