#pragma once
// Where the caret may stand in the editor's bytes, each found from a few bytes around an offset, so that none
// costs more on a 100 MB line than on a short one.
// - Characters: a CR LF pair is one unit, a valid UTF-8 sequence is one, and any other byte (invalid, a lone
//   continuation byte, a truncated or overlong sequence, a surrogate) is one of its own.
// - Words: runs of bytes of one class (word: letters, digits, "_" and every byte from 0x80; space: space, tab and
//   the other control characters; line break: CR and LF; punctuation: the rest), looked for only within WordWindow
//   bytes of the offset. Every offset returned is a character boundary.
#include "platform/edit/TTextBuffer.h"
#include <utility>

inline constexpr qsizetype WordWindow = 4096;

// The boundary after the unit at Offset (the length at the end) and the one before Offset (0 at the start).
// Offset is a boundary.
qsizetype NextCharacter(const TTextBuffer& Text, qsizetype Offset);
qsizetype PreviousCharacter(const TTextBuffer& Text, qsizetype Offset);
// The start of the unit that holds the byte at Offset: Offset itself when it is a boundary.
qsizetype CharacterStart(const TTextBuffer& Text, qsizetype Offset);

// Ctrl+Right: past the run at Offset and the spaces after it. Ctrl+Left: back over spaces, then over the run
// before them. A double-click: the run that holds the byte at Offset, as [first, second).
qsizetype NextWordStart(const TTextBuffer& Text, qsizetype Offset);
qsizetype PreviousWordStart(const TTextBuffer& Text, qsizetype Offset);
std::pair<qsizetype, qsizetype> WordAt(const TTextBuffer& Text, qsizetype Offset);
