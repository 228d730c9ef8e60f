#include "platform/LineChunks.h"
#include <QtGlobal>

namespace LineChunks {

namespace {

// The code point of the UTF-8 character that starts at Line[At] and ends before Line[End], or -1 when those
// bytes are not exactly one valid character.
int Decode(QByteArrayView Line, qsizetype At, qsizetype End)
{
    const auto Byte = [&](qsizetype I) { return static_cast<unsigned char>(Line[I]); };
    const unsigned char Lead = Byte(At);
    const qsizetype Length = End - At;
    if (Lead < 0x80)
        return Length == 1 ? Lead : -1;
    const qsizetype Expected = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 ? 2 : 0;
    if (Expected == 0 || Length != Expected || Lead > 0xF4)
        return -1;
    int Code = Lead & (0x3F >> (Expected - 1));
    for (qsizetype I = At + 1; I < End; ++I) {
        if ((Byte(I) & 0xC0) != 0x80)
            return -1;
        Code = (Code << 6) | (Byte(I) & 0x3F);
    }
    static constexpr int Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Least[Expected] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        return -1;
    return Code;
}

// Characters drawn one by one, each the same wherever the run around it is cut: Latin, Greek, Cyrillic,
// punctuation and symbols, kana, CJK ideographs and Hangul syllables. Combining marks, joiners, variation
// selectors, direction controls and every script whose letters join, stack or reorder are not.
bool Simple(int Code)
{
    if (Code < 0)
        return false;
    if (Code < 0x300)
        return true;    // ASCII, Latin-1, Latin Extended, IPA, spacing modifier letters
    if (Code < 0x370)
        return false;   // combining diacritical marks
    if (Code < 0x483)
        return true;    // Greek, Cyrillic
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
           || (Code >= 0x4E00 && Code <= 0x9FFF) || (Code >= 0xAC00 && Code <= 0xD7A3);
}

bool Break(unsigned char Byte)
{
    return Byte == ' ' || (Byte >= 0x21 && Byte <= 0x2F) || (Byte >= 0x3A && Byte <= 0x40)
           || (Byte >= 0x5B && Byte <= 0x60) || (Byte >= 0x7B && Byte <= 0x7E);
}

// One place in eight, chosen by the four bytes before Position: the cuts of text with no spaces or punctuation.
bool HashCut(QByteArrayView Line, qsizetype Position)
{
    quint32 Window = 0;
    for (qsizetype I = Position - 4; I < Position; ++I)
        Window = (Window << 8) | static_cast<unsigned char>(Line[I]);
    return ((Window * 0x9E3779B1u) >> 29) == 0;
}

} // namespace

bool CanCut(QByteArrayView Line, qsizetype Position)
{
    if (Position <= 0 || Position >= Line.size())
        return false;
    const auto After = static_cast<unsigned char>(Line[Position]);
    const auto Before = static_cast<unsigned char>(Line[Position - 1]);
    if (After < 0x80 && Before < 0x80)
        return true;
    if ((After & 0xC0) == 0x80)
        return false;   // inside a character
    qsizetype Start = Position - 1;
    while (Start > 0 && Position - Start < 4 && (static_cast<unsigned char>(Line[Start]) & 0xC0) == 0x80)
        --Start;
    qsizetype End = Position + 1;
    while (End < Line.size() && End - Position < 4 && (static_cast<unsigned char>(Line[End]) & 0xC0) == 0x80)
        ++End;
    return Simple(Decode(Line, Start, Position)) && Simple(Decode(Line, Position, End));
}

qsizetype ChunkEnd(QByteArrayView Line, qsizetype From)
{
    const qsizetype Size = Line.size();
    if (Size - From <= MaxChunk)
        return Size;
    // The last cut after a space or a punctuation mark (where text most often changes), else the first a hash
    // of the bytes before it picks: long chunks, as few segments for Scintilla to look up as may be.
    qsizetype Broken = -1, Hashed = -1, Last = -1;
    for (qsizetype Position = From + 1; Position <= From + MaxChunk; ++Position) {
        if (!CanCut(Line, Position))
            continue;
        Last = Position;
        if (Position - From < MinChunk)
            continue;
        if (Break(static_cast<unsigned char>(Line[Position - 1])))
            Broken = Position;
        else if (Hashed < 0 && HashCut(Line, Position))
            Hashed = Position;
    }
    if (Broken >= 0)
        return Broken;
    if (Hashed >= 0)
        return Hashed;
    if (Last >= 0)
        return Last;
    // No cut within reach (a run of a joining script, say): the chunk runs on to the first cut there is.
    for (qsizetype Position = From + MaxChunk + 1; Position < Size; ++Position)
        if (CanCut(Line, Position))
            return Position;
    return Size;
}

int ChunkStyle(QByteArrayView Chunk, int Left, int Right)
{
    quint32 Hash = 2166136261u;   // FNV-1a
    for (const char Byte : Chunk)
        Hash = (Hash ^ static_cast<unsigned char>(Byte)) * 16777619u;
    for (quint32 Step = 0; Step < 3; ++Step) {
        const int Style = 1 + int((Hash % 3 + Step) % 3);
        if (Style != Left && Style != Right)
            return Style;
    }
    return 1;   // not reached: two neighbours rule out at most two of the three
}

} // namespace LineChunks
