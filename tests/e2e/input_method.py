#!/usr/bin/env python3
"""Listar's input-method scenarios: a real input method (ibus with its m17n engine, Hindi typed by ITRANS
transliteration) on a real X server with xdotool's keys and mouse, or with --wayland on sway's (wayland.py).

    input_method.py [--wayland] --listar PATH --output DIR SCENARIO

As run.py, with a desktop of its own (InputMethodDesktop, WaylandInputMethodDesktop below): ibus-daemon runs on the
desktop's private session bus, in its private home, with the engine selected, and the program starts with
QT_IM_MODULE=ibus. Every key then goes through Qt's ibus plugin to ibus and m17n, which compose: "k" shows क्
being composed, "s" then क्स्, "a" makes it क्स, and a space commits what was composed with the space. What the
editor holds is read through the accessibility bus, what it draws from the window's pixels.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # nothing lands in the source tree
import run
import wayland
from desktop import HERE, WAIT, Desktop, Failure, _die_with_parent, poll
from run import check, wait_equal

SCENARIOS = {}
ENGINE = "m17n:hi:itrans"


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


class _Ibus:
    """The input method's part of a desktop: ibus-daemon on the desktop's session bus, with ENGINE selected for
    every window, and the program started with QT_IM_MODULE=ibus."""

    def _start(self):
        super()._start()
        self._start_ibus()

    def _ibus_address_written(self):
        raise NotImplementedError

    def _start_ibus(self):
        for program in ("ibus-daemon", "ibus"):
            if not shutil.which(program, path=self.env["PATH"]):
                raise Failure(f"{program} is not installed (scripts/deps.sh test installs ibus, ibus-m17n and "
                              "m17n-db)")
        # No panel, emoji picker or settings service: nothing but the daemon and the engines it starts.
        daemon = self._spawn("ibus", ["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                      "--config=disable", "--cache=none"])

        def address_written():
            if daemon.poll() is not None:
                raise Failure(f"ibus-daemon ended with exit code {daemon.returncode} before it was ready")
            return self._ibus_address_written()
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


class InputMethodDesktop(_Ibus, Desktop):
    """Xvfb, openbox, the session bus and ibus. ibus writes its bus's address where a desktop's programs look for
    it: $XDG_CONFIG_HOME/ibus/bus/, in a file named after the machine and the X display."""

    def _ibus_address_written(self):
        bus = os.path.join(self.env["XDG_CONFIG_HOME"], "ibus", "bus")
        return os.path.isdir(bus) and os.listdir(bus)

    def window_origin(self, window):
        x, y, _, _ = self.geometry(window)
        return x, y

    def qt_origin(self):
        """Where Qt's accessibility bridge has the main window's corner: on the screen, where it is."""
        return self.window_origin(self.main_window)

    def double_click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "--repeat", "2", "--delay", "80", "1")

    def click_tab(self, index):
        run.click_tab(self, index)


class WaylandInputMethodDesktop(_Ibus, wayland.WaylandDesktop):
    """sway, the session bus and ibus, which Qt's ibus plugin reaches on Wayland too, over D-Bus (the keys go from
    the compositor to Qt, and from Qt to ibus). ibus would name its address file after WAYLAND_DISPLAY, a full path
    here: IBUS_ADDRESS_FILE, which ibus and Qt's plugin both read, names it instead."""

    def _isolated_env(self):
        env = super()._isolated_env()
        env["IBUS_ADDRESS_FILE"] = os.path.join(self.tmp, "ibus-address")
        return env

    def _ibus_address_written(self):
        return os.path.exists(self.env["IBUS_ADDRESS_FILE"])

    def qt_origin(self):
        """A Wayland window does not know where it is on the screen: Qt has its corner at 0, 0."""
        return 0, 0

    def window_pixels(self, window, x, y, width, height):
        """As Desktop.window_pixels, from the compositor's picture of the screen (grim)."""
        left, top = self.window_origin(window)
        result = subprocess.run(["grim", "-t", "ppm", "-g", f"{left + x},{top + y} {width}x{height}", "-"],
                                env=self.env, capture_output=True, timeout=WAIT, preexec_fn=_die_with_parent)
        if result.returncode != 0:
            raise Failure(f"grim failed: {result.stderr.decode(errors='replace')}")
        # A binary PPM: "P6", width, height, the largest value, each after white space, then the RGB bytes.
        header = result.stdout.split(maxsplit=4)
        shown_width, shown_height, data = int(header[1]), int(header[2]), header[4]
        check((shown_width, shown_height) == (width, height), f"grim gave {shown_width}x{shown_height}")
        return [((i, j), tuple(data[3 * (j * width + i):3 * (j * width + i) + 3]))
                for j in range(height) for i in range(width)]

    def double_click(self, x, y):
        self.pointer.click(x, y, 1)
        self.pointer.click(x, y, 1)

    def click_tab(self, index):
        wayland.click_tab(self, index)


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
    left, top = d.qt_origin()
    return x - left, y - top, width, height


def click_character(d, offset, clicks=1, at=0.5):
    """Clicks once or twice on the character at `offset`, `at` of the way across it."""
    x, y, width, height = character_box(d, offset)
    left, top = d.window_origin(d.main_window)
    x, y = left + x + int(width * at), top + y + height // 2
    d.double_click(x, y) if clicks == 2 else d.click(x, y)


def ink(d, left, top, width, height):
    """The pixels of a rectangle of the main window in another colour than the background's (the colour of its
    top-left corner), as a set of (x, y) from the rectangle's corner."""
    pixels = d.window_pixels(d.main_window, left, top, width, height)
    background = pixels[0][1]
    return frozenset(at for at, colour in pixels if colour != background)


def ink_after(d, offset, gap=2, width=120):
    """The inked pixels right of the character at `offset`, on its line, from `gap` pixels past its box: where a
    composition is drawn at the end of the line, and where nothing may be once it has been committed. The caret,
    one pixel wide at the character's edge, is left out: it blinks."""
    x, y, w, h = character_box(d, offset)
    return ink(d, x + w + gap, y, width, h)


def without_caret(pixels, height):
    """Inked pixels without the caret: a column inked the line's whole height (no glyph is), which blinks."""
    columns = {}
    for x, y in pixels:
        columns[x] = columns.get(x, 0) + 1
    return frozenset((x, y) for x, y in pixels if columns[x] < height)


def compose(d, keys, offset):
    """Types `keys` one by one, each composing right of the character at `offset` (the end of its line): each
    waits until the composition is drawn anew (the caret, drawn at its end, left out), so that the input method
    has taken every key before the next step."""
    drawn = frozenset()
    height = character_box(d, offset)[3]
    for key in keys:
        before = drawn

        def drawn_anew():
            now = without_caret(ink_after(d, offset), height)
            return now if now and now != before else None
        d.key(key)
        drawn = poll(f'"{key}" composed and drawn after character {offset}', drawn_anew)


def expect_nothing_after(d, offset, what):
    """Nothing drawn right of the character at `offset` on its line, once the window has been repainted. A glyph
    may reach a few pixels past its box (the tail of a virama does): a stale composition would be a cell wide."""
    try:
        poll(what, lambda: not ink_after(d, offset, gap=5), timeout=3)
    except Failure:
        raise Failure(f"something is drawn {what}") from None


def paste(d, text):
    """Puts `text` in through the clipboard: typed, its letters would be composed."""
    d.own_clipboard(text.encode(), "UTF8_STRING")
    d.key("ctrl+v")
    expect_text(d, "the pasted text", text.replace("\n", "\r\n"))


def ibus_watch(d, *args):
    """ibus_watch.py's answer, run on the desktop's ibus: one JSON value a line."""
    return [json.loads(line) for line in d.run([sys.executable, os.path.join(HERE, "ibus_watch.py"), *args])
            .splitlines()]


def qt_version():
    """The version of the Qt libraries installed, as a tuple of numbers; (0,) when none is found."""
    found = [os.path.basename(path) for path in glob.glob("/usr/lib/*/libQt6Core.so.6.*")]
    versions = [tuple(int(part) for part in name.split(".so.")[1].split(".") if part.isdigit()) for name in found]
    return max(versions, default=(0,))


def start_panel(d):
    """ibus_watch.py as the desktop's ibus panel; returns a function that gives the places ibus has told it of
    so far (where a candidate window would open)."""
    log = os.path.join(d.tmp, "ibus-panel.log")
    d._spawn("ibus-panel", [sys.executable, os.path.join(HERE, "ibus_watch.py"), "panel"])

    def lines():
        with open(log, encoding="utf-8") as f:
            return f.read().splitlines()
    poll("the panel to take its name on ibus's bus", lambda: "ready" in lines())
    return lambda: [json.loads(line) for line in lines() if line.startswith("[")]


def blinking(d, left, top, width, height, frames=12):
    """What a rectangle of the main window shows over a little more than a blink of the caret: the pixels that
    stay inked (not the background's colour) in every picture, and those that change (the caret)."""
    pictures = []
    for _ in range(frames):
        pictures.append(dict(d.window_pixels(d.main_window, left, top, width, height)))
        time.sleep(0.12)
    background = pictures[0][(0, 0)]
    steady = {at for at in pictures[0] if all(p[at] != background for p in pictures)}
    changing = {at for at in pictures[0] if len({p[at] for p in pictures}) > 1}
    return steady, changing


# ---- the scenarios ----------------------------------------------------------------------------------------------

@scenario
def caret_where_the_input_method_puts_it(d):
    """What m17n sends while composing "k s", seen by an input context of the test's own: क् and then क्स्, each
    with its cursor at its end. In the editor the caret is drawn there, right of the composition, not at its
    start; and ibus is told that place, where a candidate window would open."""
    sent = ibus_watch(d, "compose", ENGINE, "k", "s")
    composed = [text for text, _, _ in sent if text]
    check(composed[-1:] == ["क्स्"], f"m17n composed {composed} for k s")
    check(all(cursor == len(text) and visible for text, cursor, visible in sent if text),
          f"m17n's cursor is not at the end of each composition, shown: {sent}")
    told = start_panel(d)
    d.start_listar()
    paste(d, "one")
    compose(d, ["k", "s"], 2)
    x, y, width, height = character_box(d, 2)
    left = x + width - 3
    steady, changing = blinking(d, left, y, 60, height)
    check(steady and changing, f"nothing blinks right of the text (inked: {len(steady)}, changing: {len(changing)})")
    ink_left = min(i for i, _ in steady)
    ink_right = max(i for i, _ in steady)
    caret = {i for i, _ in changing}
    check(len(caret) <= 2 and min(caret) > (ink_left + ink_right) / 2 and abs(min(caret) - ink_right) <= 3,
          f"the caret is drawn at x {sorted(caret)} of the composition drawn from {ink_left} to {ink_right}, "
          "not at its end")
    if isinstance(d, wayland.WaylandDesktop) and qt_version() >= (6, 5):
        # Qt from 6.5 tells ibus the place relative to the window on Wayland (SetCursorLocationRelative), which
        # this panel does not hear yet: only the drawn caret is checked there.
        print("ibus's place not checked: Qt's plugin tells it relative to the window on Wayland")
        return
    origin_x, origin_y = d.qt_origin()   # ibus is told of places on the screen as Qt has them
    expected = [origin_x + left + min(caret), origin_y + y, height]

    def at_caret():
        places = told()
        return places and abs(places[-1][0] - expected[0]) <= 1 and places[-1][1] == expected[1] \
            and places[-1][3] == expected[2]
    try:
        poll("ibus to be told where the caret is", at_caret, timeout=3)
    except Failure:
        raise Failure(f"ibus was last told of {told()[-1:]}, the caret is at x {expected[0]}, y {expected[1]}, "
                      f"{expected[2]} high") from None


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
    d.click_tab(0)
    paste(d, "first")
    compose(d, ["k"], len("first") - 1)
    d.click_tab(1)
    expect_text(d, "the second page", "")
    d.key("a", "space")
    expect_text(d, "the second page after a and a space", "अ ")
    d.click_tab(0)
    expect_text(d, "the first page", "firstक्\r\n")


def main():
    # The same scenarios on Wayland: --wayland before the scenario's name.
    if "--wayland" in sys.argv:
        sys.argv.remove("--wayland")
        return run.main(WaylandInputMethodDesktop, SCENARIOS, __doc__)
    return run.main(InputMethodDesktop, SCENARIOS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
