#include "platform/edit/CaretUnits.h"
#include <algorithm>

namespace {

bool IsContinuation(unsigned char Byte)
{
    return (Byte & 0xC0) == 0x80;
}

// The length of the unit that starts at Offset (Offset < the text's length).
qsizetype UnitLength(const TTextBuffer& Text, qsizetype Offset)
{
    const unsigned char Lead = static_cast<unsigned char>(Text.At(Offset));
    const qsizetype Rest = Text.Length() - Offset;
    if (Lead < 0x80)
        return Lead == '\r' && Rest >= 2 && Text.At(Offset + 1) == '\n' ? 2 : 1;
    // The sequence length the lead byte announces and the range its second byte must be in: the ranges exclude
    // overlong forms, surrogates and code points past U+10FFFF.
    qsizetype Length = 0;
    unsigned char Low = 0x80, High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF)
        Length = 2;
    else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        if (Lead == 0xE0)
            Low = 0xA0;
        else if (Lead == 0xED)
            High = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        if (Lead == 0xF0)
            Low = 0x90;
        else if (Lead == 0xF4)
            High = 0x8F;
    } else
        return 1;
    if (Rest < Length)
        return 1;
    const unsigned char Second = static_cast<unsigned char>(Text.At(Offset + 1));
    if (Second < Low || Second > High)
        return 1;
    for (qsizetype I = 2; I < Length; ++I)
        if (!IsContinuation(static_cast<unsigned char>(Text.At(Offset + I))))
            return 1;
    return Length;
}

enum class TClass { Space, Break, Word, Punctuation };

TClass ClassOf(char Char)
{
    const unsigned char Byte = static_cast<unsigned char>(Char);
    if (Byte == '\r' || Byte == '\n')
        return TClass::Break;
    if (Byte <= ' ' || Byte == 0x7F)
        return TClass::Space;
    if (Byte >= 0x80 || Byte == '_' || (Byte >= '0' && Byte <= '9') || ((Byte | 0x20) >= 'a' && (Byte | 0x20) <= 'z'))
        return TClass::Word;
    return TClass::Punctuation;
}

} // namespace

qsizetype NextCharacter(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset >= Text.Length())
        return Text.Length();
    return Offset + UnitLength(Text, std::max<qsizetype>(Offset, 0));
}

qsizetype PreviousCharacter(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0)
        return 0;
    Offset = std::min(Offset, Text.Length());
    const unsigned char Before = static_cast<unsigned char>(Text.At(Offset - 1));
    if (Before == '\n')
        return Offset >= 2 && Text.At(Offset - 2) == '\r' ? Offset - 2 : Offset - 1;
    if (IsContinuation(Before))
        // The sequence ends here only if its lead byte, at most three bytes back, starts one this long.
        for (qsizetype Lead = Offset - 2; Lead >= 0 && Lead >= Offset - 4; --Lead)
            if (!IsContinuation(static_cast<unsigned char>(Text.At(Lead))))
                return UnitLength(Text, Lead) == Offset - Lead ? Lead : Offset - 1;
    return Offset - 1;
}

qsizetype CharacterStart(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0 || Offset >= Text.Length())
        return std::clamp<qsizetype>(Offset, 0, Text.Length());
    if (Text.SplitsLineBreak(Offset))
        return Offset - 1;
    if (IsContinuation(static_cast<unsigned char>(Text.At(Offset))))
        for (qsizetype Lead = Offset - 1; Lead >= 0 && Lead >= Offset - 3; --Lead)
            if (!IsContinuation(static_cast<unsigned char>(Text.At(Lead))))
                return Lead + UnitLength(Text, Lead) > Offset ? Lead : Offset;
    return Offset;
}

qsizetype NextWordStart(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset >= Text.Length())
        return Text.Length();
    const qsizetype Limit = std::min(Text.Length(), Offset + WordWindow);
    const TClass Run = ClassOf(Text.At(Offset));
    qsizetype P = Offset;
    while (P < Limit && ClassOf(Text.At(P)) == Run)
        ++P;
    while (P < Limit && ClassOf(Text.At(P)) == TClass::Space)
        ++P;
    P = CharacterStart(Text, P);   // the window may end inside a character
    return P > Offset ? P : NextCharacter(Text, Offset);
}

qsizetype PreviousWordStart(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0)
        return 0;
    const qsizetype Limit = std::max<qsizetype>(0, Offset - WordWindow);
    qsizetype P = Offset;
    while (P > Limit && ClassOf(Text.At(P - 1)) == TClass::Space)
        --P;
    if (P > Limit) {
        const TClass Run = ClassOf(Text.At(P - 1));
        while (P > Limit && ClassOf(Text.At(P - 1)) == Run)
            --P;
    }
    return CharacterStart(Text, P);
}

std::pair<qsizetype, qsizetype> WordAt(const TTextBuffer& Text, qsizetype Offset)
{
    if (Text.Length() == 0)
        return {0, 0};
    Offset = CharacterStart(Text, std::min(Offset, Text.Length() - 1));
    const TClass Run = ClassOf(Text.At(Offset));
    qsizetype First = Offset, Last = Offset;
    const qsizetype Low = std::max<qsizetype>(0, Offset - WordWindow);
    const qsizetype High = std::min(Text.Length(), Offset + WordWindow);
    while (First > Low && ClassOf(Text.At(First - 1)) == Run)
        --First;
    while (Last < High && ClassOf(Text.At(Last)) == Run)
        ++Last;
    First = CharacterStart(Text, First);
    Last = CharacterStart(Text, Last);
    return {First, std::max(Last, NextCharacter(Text, Offset))};
}
