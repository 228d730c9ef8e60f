#pragma once
// The units a line's bytes are measured and cut in: a UTF-8 character, or one byte that is not part of a valid
// one. Where a unit starts is decided by the three bytes before it and the unit itself, so anything derived from
// units (the cuts below) changes only within four bytes of an edit. CR and LF are a unit each; the code points
// the caret steps over (CaretUnits) take a CR LF pair as one.
#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

namespace TextUnits {

enum class TKind : quint8 {
    Simple,    // drawn on its own, the same wherever the text around it is cut (see IsSimple)
    Complex,   // any other valid character: combining marks, joining and right-to-left scripts, emoji …
    Tab,
    Blob,      // shown as a marked block of a fixed width: a control character, U+2028/9, a byte that is not UTF-8
};

struct TUnit {
    qint32 Length;     // 1 to 4 bytes
    TKind Kind;
    char32_t Code;     // the code point; for a byte that is not UTF-8, the byte
    bool Valid;        // false for a byte that is not UTF-8
};

// The unit that starts at P (a unit boundary), End being the end of the bytes available (P < End).
TUnit Decode(const char* P, const char* End);

// Whether P, within [Begin, End), is where a unit starts. Looks at most three bytes back.
bool IsBoundary(const char* Begin, const char* P, const char* End);

// Characters drawn one by one, each the same wherever the run around it is cut: Latin, Greek, Cyrillic,
// punctuation and symbols, kana, CJK ideographs, Hangul syllables.
bool IsSimple(char32_t Code);

// A strong cut: layout on each side of it is independent, so widths add exactly. Between two simple units the second
// of which is a (left-to-right) letter, or beside a tab or a marked block (laid out apart anyway); never inside
// CR LF.
bool StrongCut(const TUnit& Before, const TUnit& After);

// A weak cut: not inside a cluster (never before a combining mark, a joiner, a variation selector or an emoji
// modifier, never after a joiner), but shaping and direction across it are lost. Used only where a run of
// Hard bytes has no strong cut.
bool WeakCut(const TUnit& Before, const TUnit& After);

// Whether a character starts an emoji as a reader sees it: an extended pictographic character or a regional
// indicator (two of which make a flag).
bool StartsEmoji(char32_t Code);
inline bool RegionalIndicator(char32_t Code)
{
    return Code >= 0x1F1E6 && Code <= 0x1F1FF;
}

// Whether a character can raise the bidi level of text around it in a left-to-right line: a right-to-left
// letter, an Arabic number, an explicit embedding, override or isolate.
bool RaisesLevel(char32_t Code);
// Whether some character of Bytes raises levels (RaisesLevel): without one every level of a left-to-right line is 0.
bool AnyRaisesLevel(QByteArrayView Bytes);

// The bidi level of each byte of Bytes taken as one left-to-right line (every byte of a unit gets the unit's
// level; a tab is a segment separator, a marked block counts as a space). Returns false, leaving Levels alone,
// when every level is 0.
bool BidiLevels(QByteArrayView Bytes, std::vector<quint8>& Levels);

} // namespace TextUnits
