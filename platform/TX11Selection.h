#pragma once
// The X11 selections beside Qt's clipboard, over an X connection of our own to the server Qt's is connected to.
// Reading: text another program offers. Qt's clipboard hands every text target over as a QString; this takes
// UTF8_STRING's bytes (or another target's, such as our own exact one) as they come, with no round trip through
// UTF-16. Every other target, and the selections our own program owns, are left to Qt.
// Serving: our own text on the clipboard or the primary selection (a TClipboardText), asked for by another
// program as UTF-8 or as our exact bytes, is written a piece at a time (INCR) straight from the offer, so that
// no whole converted copy of a long text is ever made; Qt answers every other question (TARGETS and the like).
// A transfer under way goes on when the offer leaves the selection (TClipboardText::Reader).
#include <QByteArray>
#include <functional>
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

// The bytes the owner of Selection ("CLIPBOARD", "PRIMARY") converts to Target (UTF8_STRING unless told), line
// breaks and invalid UTF-8 as the owner sent them; a long text arrives in pieces (INCR). Bytes is left empty
// unless Read; Utf8Only tells whether they are all well-formed UTF-8 (Utf8Prefix of the whole). A text longer
// than Limit bytes is given up as soon as that shows (a long one's announced size, or the pieces so far).
// Step, when given, is called after each piece and at least every 50 ms while the owner is awaited, with the
// bytes so far and those announced (0 when not); it may raise to stop the read, which then keeps nothing.
using TReadStep = std::function<void(qsizetype Done, qsizetype Expected)>;
TResult ReadUtf8(const char* Selection, QByteArray& Bytes, bool& Utf8Only, int TimeoutMs = DefaultTimeoutMs,
                 qsizetype Limit = std::numeric_limits<qsizetype>::max(), const char* Target = "UTF8_STRING",
                 const TReadStep& Step = {});

// Starts serving our own text (once; nothing off X11). Pieces of at most PieceBytes of the offer go out at a time.
void Serve();
inline constexpr qsizetype PieceBytes = qsizetype(1) << 20;
// How many transfers to other programs are under way, for tests.
int Serving();

// How many of the Size bytes at Data are whole well-formed UTF-8 characters, which QString takes without replacing
// a byte (no overlong forms, no surrogates, nothing above U+10FFFF): all of them, or up to the first character
// that is cut short or not UTF-8.
qsizetype Utf8Prefix(const char* Data, qsizetype Size);

// What a byte that begins a UTF-8 character asks of the bytes after it: how many follow it (0 for a byte that
// begins none) and the range the first of them lies in (the rest lie in 80-BF).
struct TLead {
    int Follow = 0;
    unsigned Low = 0x80, High = 0xbf;
};
TLead LeadOf(unsigned Lead);

} // namespace X11Selection
