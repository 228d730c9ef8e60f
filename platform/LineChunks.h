#pragma once
// Content-defined chunks of a long line, for TMemo. Scintilla lays a line out whole after every edit and caches
// the widths only of segments under 30 bytes, a segment being a run of one style; so a long line is cut into
// chunks under 30 bytes, each in one of three styles that look alike, and an edit leaves every chunk but the one
// or two it touches with the same bytes and style. The cuts come from the bytes around them, never from offsets:
// chunking the same bytes from the same cut gives the same chunks, so after an edit the new chunks meet the old
// ones again a chunk or two further on.
#include <QByteArrayView>

namespace LineChunks {

// Lines longer than this many bytes are chunked.
constexpr qsizetype LongLine = 1000;
// A chunk ends at the last good cut from MinChunk to MaxChunk bytes after its start, and at most MaxChunk bytes
// from its start where the text allows a cut at all.
constexpr qsizetype MinChunk = 20;
constexpr qsizetype MaxChunk = 29;

// Whether a chunk may end before Line[Position]: between two whole UTF-8 characters of scripts drawn letter by
// letter, never before a combining mark, a joiner or a variation selector, nor beside a character of a script
// that joins or reorders its letters.
bool CanCut(QByteArrayView Line, qsizetype Position);

// Where the chunk that begins at From (a cut, or the start of Line) ends.
qsizetype ChunkEnd(QByteArrayView Line, qsizetype From);

// The style of Chunk, 1 to 3, from its bytes, never Left nor Right (the neighbours' styles, or 0 for none).
int ChunkStyle(QByteArrayView Chunk, int Left, int Right);

} // namespace LineChunks
