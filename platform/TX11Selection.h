#pragma once
// Text another program offers on an X11 selection, read over an X connection of our own to the server Qt's is
// connected to. Qt's clipboard hands
// every text target over as a QString; this takes UTF8_STRING's bytes as they come, with no round trip through
// UTF-16. Only UTF8_STRING is asked for: every other target, and the selections our own program owns, are left
// to Qt.
#include <QByteArray>
#include <limits>

namespace X11Selection {

enum class TResult {
    Read,         // Bytes holds what the owner gave
    NotOffered,   // no owner, the owner refused UTF8_STRING, or no X connection: ask Qt
    Failed,       // the owner went away or fell silent mid-way: there is nothing to paste
    TooLong,      // the text is longer than the limit: none of it is kept
};

// How long the owner may keep us waiting for an answer, or for the next piece of a long text.
inline constexpr int DefaultTimeoutMs = 5000;

// The bytes the owner of Selection ("CLIPBOARD", "PRIMARY") converts to UTF8_STRING, line breaks and invalid UTF-8
// as the owner sent them; a long text arrives in pieces (INCR). Bytes is left empty unless Read; Utf8Only tells
// whether they are all well-formed UTF-8 (Utf8Prefix of the whole). A text longer than Limit bytes is given up
// as soon as that shows (a long one's announced size, or the pieces so far).
TResult ReadUtf8(const char* Selection, QByteArray& Bytes, bool& Utf8Only, int TimeoutMs = DefaultTimeoutMs,
                 qsizetype Limit = std::numeric_limits<qsizetype>::max());

// How many of the Size bytes at Data are whole well-formed UTF-8 characters, which QString takes without replacing
// a byte (no overlong forms, no surrogates, nothing above U+10FFFF): all of them, or up to the first character
// that is cut short or not UTF-8.
qsizetype Utf8Prefix(const char* Data, qsizetype Size);

} // namespace X11Selection
