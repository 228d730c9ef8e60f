#include "platform/edit/CaretUnits.h"
#include "platform/edit/TextUnits.h"
#include <QChar>
#include <QString>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unicode/ubrk.h>
#include <vector>

namespace {

using TextUnits::TKind;
using TextUnits::TUnit;

bool IsContinuation(char Byte)
{
    return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
}

// The code point that starts at Offset (< the text's length), CR LF not joined.
TUnit UnitAt(const TTextBuffer& Text, qsizetype Offset)
{
    char Bytes[4];
    const qsizetype Count = std::min<qsizetype>(4, Text.Length() - Offset);
    for (qsizetype I = 0; I < Count; ++I)
        Bytes[I] = Text.At(Offset + I);
    return TextUnits::Decode(Bytes, Bytes + Count);
}

// The start of the code point before Offset (0 < Offset), CR LF not joined.
qsizetype CodePointBefore(const TTextBuffer& Text, qsizetype Offset)
{
    // The sequence ends here only if its lead byte, at most three bytes back, starts one this long.
    for (qsizetype Lead = Offset - 1; Lead >= 0 && Lead >= Offset - 4; --Lead)
        if (!IsContinuation(Text.At(Lead)))
            return UnitAt(Text, Lead).Length == Offset - Lead ? Lead : Offset - 1;
    return Offset - 1;
}

// The start of the code point that holds the byte at Offset (< the text's length).
qsizetype CodePointStart(const TTextBuffer& Text, qsizetype Offset)
{
    for (qsizetype Lead = Offset; Lead >= 0 && Lead >= Offset - 3; --Lead)
        if (!IsContinuation(Text.At(Lead)))
            return Lead + UnitAt(Text, Lead).Length > Offset ? Lead : Offset;
    return Offset;
}

bool IsRegionalIndicator(char32_t Code)
{
    return Code >= 0x1F1E6 && Code <= 0x1F1FF;
}

bool IsHangulJamo(char32_t Code)
{
    return (Code >= 0x1100 && Code <= 0x11FF) || (Code >= 0xA960 && Code <= 0xA97F) || (Code >= 0xD7B0 && Code <= 0xD7FF);
}

// Whether a character boundary lies at Offset, a code point start, whatever comes before the code point before
// it: the two code points either side are never joined by any rule of the breaker (of Unicode 15.0 or later: a
// virama may join the next consonant). False where unsure.
bool SureBoundary(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0 || Offset >= Text.Length())
        return true;
    const TUnit After = UnitAt(Text, Offset);
    const TUnit Before = UnitAt(Text, CodePointBefore(Text, Offset));
    if (Before.Valid && Before.Code == '\r' && After.Code == '\n')
        return false;
    if (Before.Kind == TKind::Blob || After.Kind == TKind::Blob || Before.Kind == TKind::Tab || After.Kind == TKind::Tab)
        return true;
    // Regional indicators pair up from the start of their run, jamo make syllables, a virama may join the next
    // consonant: none of them is ever taken as certain.
    if (IsRegionalIndicator(Before.Code) || IsRegionalIndicator(After.Code) || IsHangulJamo(Before.Code)
        || IsHangulJamo(After.Code) || QChar::combiningClass(Before.Code) == 9)
        return false;
    // Letters that extend the one before as marks do: Thai and Lao's sara am, the halfwidth sound marks.
    if (After.Code == 0x0E33 || After.Code == 0x0EB3 || After.Code == 0xFF9E || After.Code == 0xFF9F)
        return false;
    return TextUnits::WeakCut(Before, After);
}

// A code point start at or before Offset (a code point start) where a boundary is certain, at most ClusterWindow
// bytes back (there it stops, unsure).
qsizetype SureStart(const TTextBuffer& Text, qsizetype Offset)
{
    qsizetype P = Offset;
    while (P > 0 && Offset - P < ClusterWindow && !SureBoundary(Text, P))
        P = CodePointBefore(Text, P);
    return P;
}

// The character boundaries in [From, To) as ICU's breaker finds them, From taken as a boundary (To is one only if
// the text ends there), as offsets in the text; each a code point start. A byte that is not UTF-8 stands in as a
// control character, so it is a character of its own.
std::vector<qsizetype> Boundaries(const TTextBuffer& Text, qsizetype From, qsizetype To)
{
    QByteArray Scratch;
    const QByteArrayView Bytes = Text.Range(From, To - From, Scratch);
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    std::vector<UChar> String;
    String.reserve(size_t(Bytes.size()));
    std::vector<qsizetype> Starts;   // the byte offset of each UTF-16 position, and of the end
    Starts.reserve(size_t(Bytes.size()) + 1);
    for (const char* P = Begin; P < End;) {
        const TUnit Unit = TextUnits::Decode(P, End);
        const qsizetype At = From + (P - Begin);
        if (!Unit.Valid) {
            String.push_back(u'\x01');
        } else if (Unit.Code > 0xFFFF) {
            String.push_back(QChar::highSurrogate(Unit.Code));
            String.push_back(QChar::lowSurrogate(Unit.Code));
            Starts.push_back(At);
        } else {
            String.push_back(UChar(Unit.Code));
        }
        Starts.push_back(At);
        P += Unit.Length;
    }
    Starts.push_back(To);
    // One breaker for the thread, made once (opening one loads its rules).
    thread_local const std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> Breaker = [] {
        UErrorCode Error = U_ZERO_ERROR;
        UBreakIterator* Made = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &Error);
        if (U_FAILURE(Error))
            throw std::runtime_error("ICU has no character breaker");
        return std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)>(Made, ubrk_close);
    }();
    UErrorCode Error = U_ZERO_ERROR;
    ubrk_setText(Breaker.get(), String.data(), qint32(String.size()), &Error);
    std::vector<qsizetype> Out{From};
    if (U_FAILURE(Error)) {   // each code point alone
        for (size_t I = 1; I < Starts.size(); ++I)
            if (Starts[I] != Out.back())
                Out.push_back(Starts[I]);
        return Out;
    }
    for (qint32 At = ubrk_following(Breaker.get(), 0); At != UBRK_DONE; At = ubrk_following(Breaker.get(), At))
        Out.push_back(Starts[size_t(At)]);
    return Out;
}

enum class TClass { Space, Break, Word, Punctuation };

TClass ClassOf(const TUnit& Unit)
{
    const char32_t Code = Unit.Code;
    if (!Unit.Valid)
        return TClass::Word;
    if (Code == '\r' || Code == '\n')
        return TClass::Break;
    if (Code <= ' ' || Code == 0x7F)
        return TClass::Space;
    if (Code < 0x80)
        return Code == '_' || (Code >= '0' && Code <= '9') || ((Code | 0x20) >= 'a' && (Code | 0x20) <= 'z')
                   ? TClass::Word : TClass::Punctuation;
    return QChar::isSpace(Code) ? TClass::Space : TClass::Word;
}

TClass ClassAt(const TTextBuffer& Text, qsizetype Offset)
{
    return ClassOf(UnitAt(Text, Offset));
}

TClass ClassBefore(const TTextBuffer& Text, qsizetype Offset)
{
    return ClassAt(Text, CodePointBefore(Text, Offset));
}

// The character boundary at or after Offset.
qsizetype CharacterEnd(const TTextBuffer& Text, qsizetype Offset)
{
    const qsizetype Start = CharacterStart(Text, Offset);
    return Start == Offset ? Offset : NextCharacter(Text, Start);
}

} // namespace

qsizetype PreviousCodePoint(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0)
        return 0;
    Offset = std::min(Offset, Text.Length());
    if (Offset >= 2 && Text.At(Offset - 1) == '\n' && Text.At(Offset - 2) == '\r')
        return Offset - 2;
    return CodePointBefore(Text, Offset);
}

qsizetype NextCharacter(const TTextBuffer& Text, qsizetype Offset)
{
    const qsizetype Length = Text.Length();
    if (Offset >= Length)
        return Length;
    Offset = std::max<qsizetype>(Offset, 0);
    // A boundary found is sure once the code point after it lies whole in the window.
    for (qsizetype Reach = 64;; Reach *= 4) {
        const qsizetype To = std::min(Length, Offset + Reach);
        const std::vector<qsizetype> Found = Boundaries(Text, Offset, To);
        if (Found.size() > 1 && (To == Length || Found[1] + 4 <= To))
            return Found[1];
        if (Reach >= ClusterWindow)
            return Offset + UnitAt(Text, Offset).Length;
    }
}

qsizetype PreviousCharacter(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0)
        return 0;
    Offset = std::min(Offset, Text.Length());
    const qsizetype Before = PreviousCodePoint(Text, Offset);
    const qsizetype From = SureStart(Text, Before);
    if (From == Before)
        return Before;
    const std::vector<qsizetype> Found = Boundaries(Text, From, Offset);
    return Found[Found.size() - 2];
}

qsizetype CharacterStart(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0 || Offset >= Text.Length())
        return std::clamp<qsizetype>(Offset, 0, Text.Length());
    if (Text.SplitsLineBreak(Offset))
        return Offset - 1;
    const qsizetype Start = CodePointStart(Text, Offset);
    const qsizetype From = SureStart(Text, Start);
    if (From == Start)
        return Start;
    const std::vector<qsizetype> Found = Boundaries(Text, From, Start + UnitAt(Text, Start).Length);
    return *(std::upper_bound(Found.begin(), Found.end(), Start) - 1);
}

qsizetype NextWordStart(const TTextBuffer& Text, qsizetype Offset)
{
    const qsizetype Length = Text.Length();
    if (Offset >= Length)
        return Length;
    const qsizetype Limit = std::min(Length, Offset + WordWindow);
    const TClass Run = ClassAt(Text, Offset);
    if (Run == TClass::Break)
        return NextCharacter(Text, Offset);
    qsizetype P = Offset;
    while (P < Limit && ClassAt(Text, P) == Run)
        P += UnitAt(Text, P).Length;
    while (P < Limit && ClassAt(Text, P) == TClass::Space)
        P += UnitAt(Text, P).Length;
    // The window may end inside a character: then back to its start.
    P = P >= Limit ? CharacterStart(Text, std::min(Limit, Length)) : CharacterEnd(Text, P);
    return P > Offset ? P : NextCharacter(Text, Offset);
}

qsizetype PreviousWordStart(const TTextBuffer& Text, qsizetype Offset)
{
    if (Offset <= 0)
        return 0;
    Offset = std::min(Offset, Text.Length());
    const qsizetype Limit = std::max<qsizetype>(0, Offset - WordWindow);
    if (ClassBefore(Text, Offset) == TClass::Break)
        return PreviousCodePoint(Text, Offset);
    qsizetype P = Offset;
    while (P > Limit && ClassBefore(Text, P) == TClass::Space)
        P = CodePointBefore(Text, P);
    if (P > Limit && ClassBefore(Text, P) != TClass::Break) {
        const TClass Run = ClassBefore(Text, P);
        while (P > Limit && ClassBefore(Text, P) == Run)
            P = CodePointBefore(Text, P);
    }
    return CharacterStart(Text, P);
}

std::pair<qsizetype, qsizetype> WordAt(const TTextBuffer& Text, qsizetype Offset)
{
    const qsizetype Length = Text.Length();
    if (Length == 0)
        return {0, 0};
    Offset = CharacterStart(Text, std::min(Offset, Length - 1));
    const TClass Run = ClassAt(Text, Offset);
    qsizetype First = Offset, Last = Offset;
    const qsizetype Low = std::max<qsizetype>(0, Offset - WordWindow);
    const qsizetype High = std::min(Length, Offset + WordWindow);
    while (First > Low && ClassBefore(Text, First) == Run)
        First = CodePointBefore(Text, First);
    while (Last < High && ClassAt(Text, Last) == Run)
        Last += UnitAt(Text, Last).Length;
    First = CharacterStart(Text, First);
    Last = Last >= High ? CharacterStart(Text, High) : CharacterEnd(Text, Last);
    return {First, std::max(Last, NextCharacter(Text, Offset))};
}

std::pair<qsizetype, qsizetype> WordUnder(const TTextBuffer& Text, qsizetype Offset)
{
    const qsizetype Length = Text.Length();
    Offset = CharacterStart(Text, std::clamp<qsizetype>(Offset, 0, Length));
    const auto LineStart = [&](qsizetype P) { return P == 0 || ClassBefore(Text, P) == TClass::Break; };
    const auto LineEnd = [&](qsizetype P) { return P == Length || ClassAt(Text, P) == TClass::Break; };
    const qsizetype Low = std::max<qsizetype>(0, Offset - WordWindow);
    const qsizetype High = std::min(Length, Offset + WordWindow);
    // The start: from just after Offset, back over spaces, then over a run of punctuation or of word.
    qsizetype First = Offset;
    if (!LineStart(Offset) && !(LineEnd(Offset) && ClassBefore(Text, Offset) != TClass::Word)) {
        if (!LineEnd(Offset))
            First = NextCharacter(Text, Offset);
        while (First > Low && !LineStart(First) && ClassBefore(Text, First) == TClass::Space)
            First = CodePointBefore(Text, First);
        if (!LineStart(First)) {
            const TClass Run = ClassBefore(Text, First);
            while (First > Low && !LineStart(First) && ClassBefore(Text, First) == Run)
                First = CodePointBefore(Text, First);
        }
        First = CharacterStart(Text, First);
    }
    // The end: over the run that starts there, unless it is of spaces.
    qsizetype Last = First;
    if (!LineEnd(First) && ClassAt(Text, First) != TClass::Space) {
        const TClass Run = ClassAt(Text, First);
        while (Last < High && !LineEnd(Last) && ClassAt(Text, Last) == Run)
            Last += UnitAt(Text, Last).Length;
        Last = Last >= High ? CharacterStart(Text, High) : CharacterEnd(Text, Last);
    }
    return {First, std::max(First, Last)};
}
