#pragma once
// Where the caret may stand in the editor's bytes, each found from a few bytes around an offset, so that none
// costs more on a 100 MB line than on a short one. Bytes are read as TextUnits reads them.
// - Code points: a valid UTF-8 sequence, a CR LF pair, or any other byte alone (invalid, a lone continuation
//   byte, a truncated or overlong sequence, a surrogate). Backspace removes one.
// - Characters, as a reader sees them: Unicode's extended grapheme clusters (an accented letter, an emoji with
//   its modifiers and joiners, a flag, an Indic syllable) made of code points; a CR LF pair, a control character
//   and a byte that is not UTF-8 are one of their own. The caret, Delete, selections and clicks step by them.
//   They are found by ICU's breaker over a window that starts where a boundary is certain, at most ClusterWindow
//   bytes back.
// - Words: runs of code points of one class (word: letters, digits, "_" and every other character from U+0080;
//   space: space, tab, the other control characters and Unicode's spaces; line break: CR and LF; punctuation: the
//   rest of ASCII), looked for only within WordWindow bytes of the offset. Every offset returned is a character
//   boundary.
#include "platform/edit/TTextBuffer.h"
#include <utility>

inline constexpr qsizetype WordWindow = 4096;
inline constexpr qsizetype ClusterWindow = 4096;

// The start of the code point before Offset (0 at the start); a CR LF pair is one.
qsizetype PreviousCodePoint(const TTextBuffer& Text, qsizetype Offset);

// The boundary after the character at Offset (the length at the end) and the one before Offset (0 at the start).
// Offset is a boundary.
qsizetype NextCharacter(const TTextBuffer& Text, qsizetype Offset);
qsizetype PreviousCharacter(const TTextBuffer& Text, qsizetype Offset);
// The start of the character that holds the byte at Offset: Offset itself when it is a boundary.
qsizetype CharacterStart(const TTextBuffer& Text, qsizetype Offset);

// Ctrl+Right: past the run at Offset and the spaces after it; at a line's end, to the next line's start.
// Ctrl+Left: back over spaces, then over the run before them; at a line's start, to the previous line's end.
// WordAt: the run that holds the character at Offset, as [first, second).
qsizetype NextWordStart(const TTextBuffer& Text, qsizetype Offset);
qsizetype PreviousWordStart(const TTextBuffer& Text, qsizetype Offset);
std::pair<qsizetype, qsizetype> WordAt(const TTextBuffer& Text, qsizetype Offset);
// What a double-click at the boundary Offset selects, as [first, second): the run after Offset, or the one before
// it where spaces, a line break or the text's end follow; nothing where spaces lie either side, at the end of a
// line after a space or punctuation, or on an empty line. Never a line break.
std::pair<qsizetype, qsizetype> WordUnder(const TTextBuffer& Text, qsizetype Offset);
