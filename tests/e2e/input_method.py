#!/usr/bin/env python3
"""Listar's input-method scenarios: a real input method (ibus with its m17n engine, Hindi typed by ITRANS
transliteration) on a real X server, keys from xdotool.

    input_method.py --listar PATH --output DIR SCENARIO

As run.py, with a desktop of its own: InputMethodDesktop below starts ibus-daemon on the desktop's private session
bus, in its private home (ibus writes its own bus's address under $XDG_CONFIG_HOME/ibus/bus, where Qt's ibus plugin
reads it), selects the engine, and starts the program with QT_IM_MODULE=ibus. Every key then goes from the X server
through Qt's ibus plugin to ibus and m17n, which compose: "k" shows क् being composed, "s" then क्स्, "a" makes it
क्स, and a space commits what was composed with the space. What the editor holds is read through the
accessibility bus, what it draws from the window's pixels.
"""
import os
import shutil
import sys

sys.dont_write_bytecode = True   # nothing lands in the source tree
import run
from desktop import Desktop, Failure, poll
from run import check, click_tab, wait_equal

SCENARIOS = {}
ENGINE = "m17n:hi:itrans"


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


class InputMethodDesktop(Desktop):
    """Xvfb, openbox, a private session bus and ibus-daemon on it, with ENGINE selected for every window."""

    def _start(self):
        super()._start()
        self._start_ibus()

    def _start_ibus(self):
        for program in ("ibus-daemon", "ibus"):
            if not shutil.which(program, path=self.env["PATH"]):
                raise Failure(f"{program} is not installed (scripts/deps.sh test installs ibus, ibus-m17n and "
                              "m17n-db)")
        # No panel, emoji picker or settings service: nothing but the daemon and the engines it starts.
        daemon = self._spawn("ibus", ["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                      "--config=disable", "--cache=none"])
        bus = os.path.join(self.env["XDG_CONFIG_HOME"], "ibus", "bus")

        def address_written():
            if daemon.poll() is not None:
                raise Failure(f"ibus-daemon ended with exit code {daemon.returncode} before it was ready")
            return os.path.isdir(bus) and os.listdir(bus)
        poll("ibus-daemon to write its address", address_written)
        engines = self.run(["ibus", "list-engine"])
        if f"{ENGINE} " not in engines:
            raise Failure(f"ibus has no engine {ENGINE} (scripts/deps.sh test installs ibus-m17n and m17n-db); "
                          f"it lists: {' '.join(line.split()[0] for line in engines.splitlines() if ' - ' in line)}")
        # `ibus engine NAME` exits with 1 on Debian 12's ibus even when it has set the engine: read it back.
        self.run(["ibus", "engine", ENGINE], check=False)
        wait_equal("the engine ibus uses", lambda: self.run(["ibus", "engine"], check=False).strip(), ENGINE)

    def start_listar(self, extra_env=None, file_size_limit=None):
        return super().start_listar(dict(extra_env or {}, QT_IM_MODULE="ibus"), file_size_limit)


# ---- what the editor holds and draws ----------------------------------------------------------------------------

def editor(d):
    nodes = d.accessible_nodes(role="text")
    check(len(nodes) == 1, f"{len(nodes)} text objects on the accessibility bus, expected the editor alone")
    return nodes[0].queryText()


def expect_text(d, what, text):
    wait_equal(what, lambda: editor(d).getText(0, -1), text)


def character_box(d, offset):
    """(x, y, width, height) of the character at `offset` (in characters) inside the main window. Asked for in
    the screen's coordinates: Qt's bridge gives window coordinates from the screen's corner too."""
    x, y, width, height = editor(d).getCharacterExtents(offset, d._atspi().DESKTOP_COORDS)
    left, top, _, _ = d.geometry(d.main_window)
    return x - left, y - top, width, height


def click_character(d, offset, clicks=1, at=0.5):
    """Clicks `clicks` times on the character at `offset`, `at` of the way across it."""
    x, y, width, height = character_box(d, offset)
    left, top, _, _ = d.geometry(d.main_window)
    d.xdotool("mousemove", "--sync", str(left + x + int(width * at)), str(top + y + height // 2))
    d.xdotool("click", "--repeat", str(clicks), "--delay", "80", "1")


def ink(d, left, top, width, height):
    """The pixels of a rectangle of the main window in another colour than the background's (the colour of its
    top-left corner), as a set of (x, y) from the rectangle's corner."""
    pixels = d.window_pixels(d.main_window, left, top, width, height)
    background = pixels[0][1]
    return frozenset(at for at, colour in pixels if colour != background)


def ink_after(d, offset, width=120):
    """The inked pixels right of the character at `offset`, on its line: where a composition is drawn at the end
    of the line, and where nothing may be once it has been committed. The caret, one pixel wide at the
    character's edge, is left out: it blinks."""
    x, y, w, h = character_box(d, offset)
    return ink(d, x + w + 2, y, width, h)


def compose(d, keys, offset):
    """Types `keys` one by one, each composing right of the character at `offset` (the end of its line): each
    waits until the composition is drawn anew, so that the input method has taken every key before the next
    step."""
    drawn = frozenset()
    for key in keys:
        before = drawn

        def drawn_anew():
            now = ink_after(d, offset)
            return now if now and now != before else None
        d.key(key)
        drawn = poll(f'"{key}" composed and drawn after character {offset}', drawn_anew)


def expect_nothing_after(d, offset, what):
    """Nothing drawn right of the character at `offset` on its line, once the window has been repainted."""
    try:
        poll(what, lambda: not ink_after(d, offset), timeout=3)
    except Failure:
        raise Failure(f"something is drawn {what}") from None


def paste(d, text):
    """Puts `text` in through the clipboard: typed, its letters would be composed."""
    d.own_clipboard(text.encode(), "UTF8_STRING")
    d.key("ctrl+v")
    expect_text(d, "the pasted text", text.replace("\n", "\r\n"))


# ---- the scenarios ----------------------------------------------------------------------------------------------

@scenario
def click_commits_where_composed(d):
    """क्स् composed at the end of the last line; a click after the first letter of the first line commits it
    where it was drawn, and the input method composes afresh at the click: "a" and a space put अ and the space
    there. Nothing stays drawn where the composition was."""
    d.start_listar()
    paste(d, "one\ntwo\nthree")
    last = len("one\r\ntwo\r\nthree") - 1
    compose(d, ["k", "s"], last)
    expect_text(d, "the text while composing", "one\r\ntwo\r\nthree")
    click_character(d, 1, at=0.25)
    expect_text(d, "the text after the click", "one\r\ntwo\r\nthreeक्स्")
    d.key("a", "space")
    expect_text(d, "the text after a and a space", "oअ ne\r\ntwo\r\nthreeक्स्")
    expect_nothing_after(d, len("oअ ne\r\ntwo\r\nthreeक्स्") - 1, "right of the last line's text")
    expect_nothing_after(d, len("oअ ne") - 1, "right of the first line's text")


@scenario
def composing_over_a_selection(d):
    """A word selected with a double click and composed over: it goes when composing starts, the composed text
    takes its place, and one undo brings the word back."""
    d.start_listar()
    paste(d, "one word two")
    click_character(d, 5, clicks=2)
    d.key("k")
    expect_text(d, "the text while composing over the selection", "one  two")
    d.key("a", "space")
    expect_text(d, "the text once composed", "one क  two")
    d.key("ctrl+z")
    expect_text(d, "the text after one undo", "one word two")


@scenario
def page_switch_commits_where_composed(d):
    """क् composed on the first page; a click on the second page's tab commits it to the first page (the tab strip
    leaves the editor the focus, so the input method goes on composing there): what is composed next goes to the
    second page, and each page keeps its own."""
    d.start_listar()
    d.key("ctrl+n")
    wait_equal("the tab captions", d.tab_captions, ["Страница", "Страница"])
    click_tab(d, 0)
    paste(d, "first")
    compose(d, ["k"], len("first") - 1)
    click_tab(d, 1)
    expect_text(d, "the second page", "")
    d.key("a", "space")
    expect_text(d, "the second page after a and a space", "अ ")
    click_tab(d, 0)
    expect_text(d, "the first page", "firstक्\r\n")


def main():
    return run.main(InputMethodDesktop, SCENARIOS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
