#include "platform/edit/TextUnits.h"
#include <QChar>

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
    // Beside a letter that is left-to-right (every simple letter is): how the characters either side of the cut
    // resolve their direction does not depend on what lies beyond it. Between two spaces, digits or punctuation
    // it would (they take the direction of right-to-left text around them), so there is no cut.
    const auto Letter = [](char32_t Code) {
        return Code < 0x80 ? (Code | 0x20) - 'a' < 26 : QChar::direction(Code) == QChar::DirL;
    };
    return Before.Kind == TKind::Simple && After.Kind == TKind::Simple && (Letter(Before.Code) || Letter(After.Code));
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

} // namespace TextUnits
