#pragma once
// The Wayland selections beside Qt's clipboard: the clipboard (wl_data_device) and the primary selection
// (zwp_primary_selection_device_v1, where the compositor offers it), on Qt's own connection to the compositor with
// an event queue of our own, so that Qt's dispatch and ours never mix.
// Serving: our own text (a TClipboardText) is offered by a source of ours, never by Qt's, which would convert the
// whole text and write it in one blocking write from the loop's thread. Another program that asks for it gets it
// from a Reader() of the offer a piece at a time: the loop's thread copies each raw piece out of the offer (the
// editor's buffer is the loop's), a writer thread converts it as X11's pieces are converted and writes it to the
// asker's pipe, which is non-blocking; at most two raw pieces and one converted one wait for each transfer, and
// any number run at once. A transfer under way goes on when the offer leaves the selection.
// Reading: another program's offer is read from its pipe (our exact format when it is another copy of this
// program's, else UTF-8 text), by the caller's Apart when it gives one. Our own offer is never read through a
// pipe: Offered gives it.
// Qt's own data device sees our selections as another program's, and reads nothing of them unless asked.
#include "platform/TClipboard.h"
#include <QByteArray>
#include <QClipboard>
#include <functional>

namespace WaylandSelection {

// Starts our own owner (once); false where it cannot run (not Wayland, no data device manager, no seat), and the
// clipboard then goes through Qt as on other platforms.
bool Start();
// Offers Text on Mode's selection, which owns it from then on; false when that cannot be done (no primary
// selection, no input event yet whose serial the compositor would take): Text is not taken then.
bool Offer(TClipboardText* Text, QClipboard::Mode Mode);
// Our own text while it holds Mode's selection, else nullptr.
const TClipboardText* Offered(QClipboard::Mode Mode);
// Takes Text off Mode's selection if it still holds it.
void Withdraw(const TClipboardText* Text, QClipboard::Mode Mode);
// Whether Mode's selection offers text (ours or another program's).
bool HasText(QClipboard::Mode Mode);

enum class TResult {
    Read,         // Bytes holds what the owner wrote
    NotOffered,   // no selection, or it offers no text
    Failed,       // the owner fell silent mid-way or went away: there is nothing to paste
    TooLong,      // the text is longer than the limit: none of it is kept
};
// Asks the owner of another program's selection for its text (our exact format when offered, else UTF-8): on the
// loop's thread. Then Take reads the text, anywhere (Step as X11Selection::ReadUtf8 calls it, with nothing
// announced); Exact tells which of the two it asked for.
class TIncoming {
public:
    explicit TIncoming(QClipboard::Mode Mode);
    ~TIncoming();
    TIncoming(const TIncoming&) = delete;
    TIncoming& operator=(const TIncoming&) = delete;
    bool Offered() const { return FFd >= 0; }
    bool Exact() const { return FExact; }
    TResult Take(QByteArray& Bytes, qsizetype Limit, int TimeoutMs,
                 const std::function<void(qsizetype Done, qsizetype Expected)>& Step);

private:
    int FFd = -1;
    bool FExact = false;
};

// How many transfers to other programs are under way, for tests.
int Serving();

} // namespace WaylandSelection
