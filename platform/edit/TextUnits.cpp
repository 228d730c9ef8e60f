#include "platform/edit/TextUnits.h"
#include <QChar>
#include <algorithm>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <memory>

namespace TextUnits {

namespace {

TKind KindOf(char32_t Code)
{
    if (Code == '\t')
        return TKind::Tab;
    if (Code < 0x20 || (Code >= 0x7F && Code < 0xA0) || Code == 0x2028 || Code == 0x2029)
        return TKind::Blob;
    return IsSimple(Code) ? TKind::Simple : TKind::Complex;
}

} // namespace

TUnit Decode(const char* P, const char* End)
{
    const auto Byte = [](const char* At) { return static_cast<unsigned char>(*At); };
    const unsigned char Lead = Byte(P);
    if (Lead < 0x80)
        return {1, KindOf(Lead), Lead, true};
    const qint32 Length = Lead >= 0xF5 ? 0 : Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 ? 2 : 0;
    const TUnit Invalid{1, TKind::Blob, Lead, false};
    if (Length == 0 || End - P < Length)
        return Invalid;
    char32_t Code = Lead & (0x7F >> Length);
    for (qint32 I = 1; I < Length; ++I) {
        const unsigned char Next = Byte(P + I);
        if ((Next & 0xC0) != 0x80)
            return Invalid;
        Code = (Code << 6) | (Next & 0x3F);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Least[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        return Invalid;
    return {Length, KindOf(Code), Code, true};
}

bool IsBoundary(const char* Begin, const char* P, const char* End)
{
    // A lead byte never lies inside a valid character, so P is inside one only if a character that starts
    // at most three bytes back is valid and reaches past P.
    for (qint32 Back = 1; Back <= 3 && P - Back >= Begin; ++Back) {
        const auto Byte = static_cast<unsigned char>(P[-Back]);
        if ((Byte & 0xC0) != 0x80) {
            if (Byte < 0xC2)
                return true;
            return Decode(P - Back, End).Length <= Back;
        }
    }
    return true;
}

bool IsSimple(char32_t Code)
{
    if (Code < 0x300)
        return Code >= 0x20 && Code != 0x7F && !(Code >= 0x80 && Code < 0xA0) && Code != 0xAD;
    if (Code < 0x370)
        return false;   // combining diacritical marks
    if (Code < 0x483)
        return true;    // Greek, Coptic, Cyrillic
    if (Code < 0x48A)
        return false;   // Cyrillic combining marks
    if (Code < 0x530)
        return true;    // Cyrillic and its supplement
    if (Code < 0x1E00)
        return false;   // Armenian to Mongolian, Hangul jamo, combining marks
    if (Code < 0x2000)
        return true;    // Latin Extended Additional, Greek Extended
    if (Code < 0x2010)
        return false;   // spaces of other widths, zero-width characters, joiners, direction marks
    if (Code < 0x2028)
        return true;    // dashes, quotation marks, bullets
    if (Code < 0x2030)
        return false;   // separators, embeddings
    if (Code < 0x205F)
        return true;
    if (Code < 0x2070)
        return false;   // invisible operators, isolates
    if (Code < 0x20D0)
        return true;    // superscripts, subscripts, currency signs
    if (Code < 0x2100)
        return false;   // combining marks for symbols
    if (Code < 0x2C00)
        return true;    // letterlike symbols, arrows, mathematics, box drawing, shapes, dingbats
    return (Code >= 0x3041 && Code <= 0x3096) || (Code >= 0x30A1 && Code <= 0x30FA)
           || (Code >= 0x4E00 && Code <= 0x9FFF) || (Code >= 0xAC00 && Code <= 0xD7A3)
           || (Code >= 0xFF01 && Code <= 0xFF5E);
}

bool StrongCut(const TUnit& Before, const TUnit& After)
{
    if (Before.Code == '\r' && After.Code == '\n' && Before.Valid)
        return false;
    const auto Apart = [](TKind Kind) { return Kind == TKind::Tab || Kind == TKind::Blob; };
    if (Apart(Before.Kind) || Apart(After.Kind))
        return true;
    // Before a letter that is left-to-right (every simple letter is): how the characters either side of the cut
    // resolve their direction does not depend on what lies beyond it. Between two spaces, digits or punctuation
    // it would (they take the direction of right-to-left text around them), so there is no cut. Nor is there one
    // just after a letter: a space or punctuation after the cut would take the script, and with it the fallback
    // font, of the letters after it when laid out alone, and of the letter before it within the line.
    const auto Letter = [](char32_t Code) {
        return Code < 0x80 ? (Code | 0x20) - 'a' < 26 : QChar::direction(Code) == QChar::DirL;
    };
    return Before.Kind == TKind::Simple && After.Kind == TKind::Simple && Letter(After.Code);
}

bool WeakCut(const TUnit& Before, const TUnit& After)
{
    if (StrongCut(Before, After))
        return true;
    if (Before.Code == '\r' && After.Code == '\n' && Before.Valid)
        return false;
    if (Before.Code == 0x200D)
        return false;   // after a zero-width joiner
    const char32_t Code = After.Code;
    switch (QChar::category(Code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        break;
    }
    return !(Code == 0x200C || Code == 0x200D || (Code >= 0xFE00 && Code <= 0xFE0F)
             || (Code >= 0xE0100 && Code <= 0xE01EF) || (Code >= 0x1F3FB && Code <= 0x1F3FF)
             || (Code >= 0xE0020 && Code <= 0xE007F));
}

bool StartsEmoji(char32_t Code)
{
    if (Code < 0x2000)
        return Code == 0xA9 || Code == 0xAE;   // the only ones below (© and ®): no lookup for letters and marks
    return RegionalIndicator(Code) || u_hasBinaryProperty(UChar32(Code), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool RaisesLevel(char32_t Code)
{
    // Indic and the other scripts from U+0900 to the general punctuation, and the emoji planes' symbols, are
    // never right to left: no lookup for them.
    if (Code < 0x590 || (Code >= 0x900 && Code < 0x2000) || (Code >= 0x1F000 && Code < 0x20000))
        return false;
    switch (QChar::direction(Code)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

bool AnyRaisesLevel(QByteArrayView Bytes)
{
    // Each such character starts with a byte from 0xD6 (U+0590) up, and no byte from there up continues another.
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data(); P < End;) {
        if (static_cast<unsigned char>(*P) < 0xD6) {
            ++P;
            continue;
        }
        const TUnit Unit = Decode(P, End);
        if (RaisesLevel(Unit.Code))
            return true;
        P += Unit.Length;
    }
    return false;
}

bool BidiLevels(QByteArrayView Bytes, std::vector<quint8>& Levels)
{
    if (!AnyRaisesLevel(Bytes))
        return false;
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();
    std::vector<char16_t> Text;
    std::vector<qint32> Starts;   // the UTF-16 index of each unit's first code unit, by unit
    Text.reserve(size_t(Bytes.size()));
    for (const char* P = Begin; P < End;) {
        const TUnit Unit = Decode(P, End);
        Starts.push_back(qint32(Text.size()));
        if (Unit.Kind == TKind::Blob) {
            Text.push_back(u' ');
        } else if (Unit.Code > 0xFFFF) {
            Text.push_back(QChar::highSurrogate(Unit.Code));
            Text.push_back(QChar::lowSurrogate(Unit.Code));
        } else {
            Text.push_back(char16_t(Unit.Code));
        }
        P += Unit.Length;
    }
    UErrorCode Error = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, void (*)(UBiDi*)> Bidi(ubidi_openSized(qint32(Text.size()), 0, &Error), ubidi_close);
    if (U_FAILURE(Error))
        return false;
    ubidi_setPara(Bidi.get(), reinterpret_cast<const UChar*>(Text.data()), qint32(Text.size()), 0, nullptr, &Error);
    if (U_FAILURE(Error) || ubidi_getDirection(Bidi.get()) == UBIDI_LTR)
        return false;
    const UBiDiLevel* Resolved = ubidi_getLevels(Bidi.get(), &Error);
    if (U_FAILURE(Error) || !Resolved)
        return false;
    Levels.resize(size_t(Bytes.size()));
    size_t Index = 0;
    for (const char* P = Begin; P < End; ++Index) {
        const qint32 Length = Decode(P, End).Length;
        std::fill_n(Levels.begin() + (P - Begin), Length, quint8(Resolved[Starts[Index]]));
        P += Length;
    }
    return true;
}

} // namespace TextUnits
