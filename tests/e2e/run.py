#!/usr/bin/env python3
"""Listar's real-X scenarios: a real X server, window manager, keyboard, clipboard peer and session manager.

    run.py --listar PATH [--session-manager PATH] --output DIR SCENARIO

Each scenario gets its own desktop (desktop.Desktop) and drives the program only from outside, as a user would.
Exit code 0 when the scenario passed; on failure the reason is printed and a screenshot lands in DIR, with the
logs of the programs. E2E_PAUSE=<seconds> keeps a failed desktop alive that long before it is torn down, for a
look with DISPLAY set to the display it prints.
"""
import argparse
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time
import traceback
import unicodedata

sys.dont_write_bytecode = True   # nothing lands in the source tree
from desktop import HERE, TITLE, WAIT, Desktop, Failure, poll

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wait_equal(what, read, expected):
    """Waits until read() gives `expected`; the failure shows what it gave last."""
    last = []

    def holds():
        last[:] = [read()]
        return last[0] == expected
    try:
        poll(what, holds)
    except Failure:
        raise Failure(f"{what}: expected {expected!r}, found {last[0]!r}") from None


def wait_file(path, expected, what):
    wait_equal(what, lambda: read_bytes(path) if os.path.exists(path) else "no such file", expected)


# ---- what a user does, step by step ---------------------------------------------------------------------------

def wait_new_window(d, what, known):
    """Waits for a mapped window of the program that is none of `known`, such as a drop-down just opened."""
    return poll(what, lambda: next(iter(set(d.visible_windows()) - set(known)), None))


def open_file_menu(d):
    """Opens the File menu from the keyboard (Alt alone, then Return); its first item is then highlighted."""
    before = d.visible_windows()
    d.key("alt")
    d.key("Return")
    return wait_new_window(d, "the File menu to drop down", before)


def close_menu(d, popup):
    d.key("Escape")
    d.wait_window_gone(popup)
    d.key("Escape")     # leaves the menu bar, the editor has the keys again


def choose_file_menu_item(d, ups):
    """Chooses a File item counted from the bottom (Up from the first item wraps to the last), where every item
    is always enabled: 1 "&выход", 4 "Сохранить &как..."."""
    open_file_menu(d)
    d.key(*["Up"] * ups, "Return")


def answer_file_dialog(d, title, path):
    """Types a full path into the file name field of the dialog that has just opened and confirms it."""
    dialog = d.wait_window(title)
    d.wait_active(dialog)
    d.type(path)
    d.key("Return")
    d.wait_window_gone(dialog)
    d.wait_active(d.main_window)


def save_as(d, path):
    choose_file_menu_item(d, 4)
    answer_file_dialog(d, "Save As", path)


def expect_prompt(d, text, exclude=()):
    """Waits for a new save prompt (a window titled "Warning" in both title properties) to come up and take the
    keyboard, and checks what it says, as a screen reader reads it."""
    box = d.wait_window("Warning", exclude=exclude)
    check(d.titles(box) == ("Warning", "Warning"), f"prompt titles {d.titles(box)}")
    d.wait_active(box)
    wait_equal("the prompt's text", lambda: d.labels("Warning"), [text])
    return box


def expect_menu(d, menu, expected):
    """The items of an open drop-down as a screen reader reads them: name, whether enabled, and key binding
    (the shortcut; items without one have Qt's mnemonic binding, not checked here)."""
    def read():
        return [(name, enabled, binding if binding.startswith("Ctrl+") else "")
                for name, enabled, binding in d.menu_items(menu)]
    wait_equal(f'the "{menu}" menu', read, expected)


def click_close_button(d, window):
    """Clicks the close button at the right end of the title bar the window manager draws."""
    x, y, width, _ = d.geometry(window)
    _, right, top, _ = d.frame_extents(window)
    d.click(x + width + right - 10, y - top // 2)


def expect_exit_code_0(d, what):
    code = d.wait_exit()
    check(code == 0, f"{what}: exit code {code}")


def expect_exit_without_prompt(d, what):
    """The close must end the program with nothing asked: a save prompt appearing instead fails at once."""
    def ended_or_prompted():
        if not d.running():
            return "ended"
        return "prompted" if d.window_named("Warning") else None
    outcome = poll(f"Листарь to end ({what})", ended_or_prompted)
    check(outcome == "ended", f"{what}: a save prompt appeared, so a page counted as modified")
    expect_exit_code_0(d, what)


def click_tab(d, index):
    """Clicks the caption of tab `index` in the strip along the bottom of the main window, found on the screen
    by its blue text, as an eye would find it. A tab just added may not be drawn yet: the strip is read until it
    shows."""
    x, y, width, height = d.geometry(d.main_window)

    def captions():
        band = d.window_pixels(d.main_window, 0, height - 21, width, 21)
        columns = sorted({at[0] for at, (r, g, b) in band if b > 120 and r < 110 and g < 110})
        found = []
        for column in columns:
            if found and column - found[-1][1] <= 8:
                found[-1][1] = column
            else:
                found.append([column, column])
        return [c for c in found if c[1] - c[0] >= 10]

    try:
        shown = poll(f"tab {index} on the tab strip", lambda: (lambda c: c if len(c) > index else None)(captions()))
    except Failure:
        raise Failure(f"tab {index} not found on the tab strip (captions at {captions()})")
    left, right = shown[index]
    d.click(x + (left + right) // 2, y + height - 10)


def editor_text(d):
    """The editor's text as a screen reader reads it."""
    return [n.queryText().getText(0, -1) for n in d.accessible_nodes(role="text")]


def prompts_open(d):
    """How many save prompts the program shows, as a screen reader counts its windows."""
    return sum(1 for node in d.accessible_app() if node is not None and node.name == "Warning")


def send_signal(d, signum):
    """Sends the program a signal and waits until its handler has taken it, so that its loop is told next."""
    os.kill(d.listar.pid, signum)

    def taken():
        if not d.running():
            return True
        try:
            with open(f"/proc/{d.listar.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except FileNotFoundError:
            return True
        pending = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
        return not pending & (1 << (signum - 1))
    poll(f"Листарь to take {signal.Signals(signum).name}", taken)


# ---- the scenarios ----------------------------------------------------------------------------------------------

@scenario
def start_and_close(d):
    """One window titled exactly "Листарь", nothing else mapped; Alt+F4 with nothing modified ends it with 0."""
    main = d.start_listar()
    net_wm_name, wm_name = d.titles(main)
    check(net_wm_name == TITLE, f"_NET_WM_NAME is {net_wm_name!r}")
    check(wm_name == TITLE, f"WM_NAME is {wm_name!r}")
    check(d.managed_clients() == [main], f"the window manager manages {d.managed_clients()}, expected [{main}]")
    check(d.visible_windows() == [main], f"mapped windows of the program: {d.visible_windows()}")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "Alt+F4 with nothing modified")


@scenario
def save_as_new_file(d):
    """Typed text saved through the Save As dialog into a new file named with capitals: the file is created with
    the small-letter name and holds exactly the typed bytes, with CR LF line breaks."""
    d.start_listar()
    d.type("Hello, world!")
    d.key("Return")
    d.type("  second line\tend")     # Tab inserts nothing
    d.key("Return", "Return")
    d.type("last")
    save_as(d, os.path.join(d.files, "New.TXT"))
    expected = b"Hello, world!\r\n  second lineend\r\n\r\nlast"
    wait_file(os.path.join(d.files, "new.txt"), expected, "new.txt after Save As")
    check(sorted(os.listdir(d.files)) == ["new.txt"], f"files written: {sorted(os.listdir(d.files))}")
    check(d.title(d.main_window) == TITLE, f"title after saving: {d.title(d.main_window)!r}")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the save")
    check(read_bytes(os.path.join(d.files, "new.txt")) == expected, "new.txt changed after the close")


@scenario
def open_and_save_bytes(d):
    """A file with LF line breaks, invalid UTF-8 and a NUL, opened through the dialog and saved with Ctrl+S,
    comes back byte for byte except that every LF became CR LF."""
    original = (b"first line\nbytes \xff\xfe and a lone \xc3 in UTF-8\n\x00NUL and after it\n"
                b"\xef\xbb\xbfnot a BOM here\n\nlast line without break")
    path = os.path.join(d.files, "Mixed.txt")
    with open(path, "wb") as f:
        f.write(original)
    d.start_listar()
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", path)

    # Not modified yet: Ctrl+S is not enabled and writes nothing. The File menu dropping down afterwards shows
    # that the key has been handled.
    d.key("ctrl+s")
    popup = open_file_menu(d)
    check(read_bytes(path) == original, "Ctrl+S on an unmodified page wrote the file")
    expect_menu(d, "Файл", file_menu(save_enabled=False))
    close_menu(d, popup)

    d.type("x")
    d.key("BackSpace")          # modified, same text
    popup = open_file_menu(d)
    expect_menu(d, "Файл", file_menu(save_enabled=True))
    close_menu(d, popup)
    d.key("ctrl+s")
    wait_file(path, original.replace(b"\n", b"\r\n"), "Mixed.txt after Ctrl+S")
    check(sorted(os.listdir(d.files)) == ["Mixed.txt"], f"files: {sorted(os.listdir(d.files))}")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the save")


def file_menu(save_enabled):
    return [("Новый", True, "Ctrl+N"), ("Открыть...", True, "Ctrl+O"), ("Закрыть", True, ""),
            ("Сохранить", save_enabled, "Ctrl+S"), ("Сохранить как...", True, ""), ("Печать", True, "Ctrl+P"),
            ("Установка  принтера...", True, ""), ("выход", True, "")]


@scenario
def menus_for_screen_readers(d):
    """Each menu item is named by its caption alone, the shortcut is its key binding, and the states a screen
    reader reads are those the open menu shows: on a fresh page Save is greyed, and with nothing selected and
    nothing on the clipboard so is all of Edit; with a selection copied, all of Edit is enabled."""
    d.start_listar()
    popup = open_file_menu(d)
    expect_menu(d, "Файл", file_menu(save_enabled=False))
    d.key("Right")                          # along the bar to Редактирование
    edit = wait_new_window(d, "the Edit menu to drop down", [d.main_window, popup])
    expect_menu(d, "Редактирование", [("Вырезать", False, "Ctrl+X"), ("Копировать", False, "Ctrl+C"),
                                      ("Вставить", False, "Ctrl+V")])
    close_menu(d, edit)

    d.type("abc")
    d.key("ctrl+a", "ctrl+c")
    wait_equal("the copied text on the clipboard", d.clipboard_text, b"abc")
    d.key("alt")
    d.key("Right", "Return")                # Редактирование
    edit = wait_new_window(d, "the Edit menu to drop down", [d.main_window])
    expect_menu(d, "Редактирование", [("Вырезать", True, "Ctrl+X"), ("Копировать", True, "Ctrl+C"),
                                      ("Вставить", True, "Ctrl+V")])
    d.key("Right")                          # Опции
    options = wait_new_window(d, "the Options menu to drop down", [d.main_window, edit])
    expect_menu(d, "Опции", [("Фон...", True, "")])
    close_menu(d, options)
    wait_equal("the editor's text", lambda: [n.queryText().getText(0, -1) for n in d.accessible_nodes(role="text")],
               ["abc"])
    d.key("ctrl+n")
    wait_equal("the tab captions after New", d.tab_captions, ["Страница", "Страница"])
    d.key("alt+F4")
    box = expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


@scenario
def close_prompts_in_tab_order(d):
    """Two modified pages, window closed: the prompts come in tab order; Cancel on the first and No on the second
    keep the window, and a later close asks only about the first.

    Page 0 is bound to a file and page 1 is untitled, so the answers tell which page a prompt was about: Yes on
    page 0 writes its file, Yes on page 1 would open the Save As dialog."""
    d.start_listar()
    d.type("page one")
    save_as(d, os.path.join(d.files, "Notes-On-Page-One.TXT"))
    saved = os.path.join(d.files, "notes-on-page-one.txt")
    wait_file(saved, b"page one", "the first page's file")
    d.type(" changed")                      # page 0 modified again
    d.key("ctrl+n")                         # page 1, untitled
    click_tab(d, 1)
    d.type("page two")                      # page 1 modified

    wait_equal("the tab captions", d.tab_captions, ["Notes-on-pag", "Страница"])

    d.key("alt+F4")
    box = expect_prompt(d, "Save changes to Notes-on-pag?")
    d.key("Escape")                         # Cancel
    box = expect_prompt(d, "Save changes to Страница?", exclude=[box])   # the query goes on to the second page
    d.key("alt+n")                          # No
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the first page was answered Cancel")

    # The window stays; closing it again, by its title bar button this time, asks once more, and only about
    # page 0: Yes writes page 0's file and lets the program end.
    click_close_button(d, d.main_window)
    box = expect_prompt(d, "Save changes to Notes-on-pag?", exclude=[box])
    d.key("Return")                         # Yes, the default button

    def outcome():
        if not d.running():
            return "ended"
        if d.window_named("Save As"):
            return "the Save As dialog opened: the prompt was about the untitled page 1"
        if d.window_named("Warning", exclude=[box]):
            return "a second prompt came: page 1 still counted as modified after No"
        return None
    result = poll("the close to end the program", outcome)
    check(result == "ended", result)
    expect_exit_code_0(d, "Yes to the only prompt left")
    # Not the current page, so written from its stored lines, each ending in a line break.
    check(read_bytes(saved) == b"page one changed\r\n", f"page 0's file holds {read_bytes(saved)!r}")
    check(sorted(os.listdir(d.files)) == ["notes-on-page-one.txt"], f"files: {sorted(os.listdir(d.files))}")


@scenario
def clipboard(d):
    """Text copied in Листарь is read by another program; text another program offers is pasted, with its line
    breaks made CR LF; with only a picture on the clipboard Ctrl+V does nothing."""
    d.start_listar()
    d.type("copied out")
    d.key("Return")
    d.type("second line")
    d.key("ctrl+a", "ctrl+c")
    # Another program reads it with LF line breaks, the convention of Linux clipboards.
    wait_equal("the copied text on the clipboard", d.clipboard_text, b"copied out\nsecond line")

    d.own_clipboard("from xclip\nсо второй строкой ✓".encode(), "UTF8_STRING")
    d.key("ctrl+a", "ctrl+v")               # replaces the selection
    path = os.path.join(d.files, "pasted.txt")
    save_as(d, path)
    pasted = "from xclip\r\nсо второй строкой ✓".encode()
    wait_file(path, pasted, "the pasted text saved")

    d.own_clipboard(_tiny_png(), "image/png")
    d.key("ctrl+v")                         # a picture only: nothing
    d.type("!")
    d.key("ctrl+s")
    wait_file(path, pasted + b"!", "the file after Ctrl+V with a picture on the clipboard")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the save")


@scenario
def editing_keys_of_the_desktop(d):
    """The editor's keys of a Linux desktop, as Qt's own editors take them under X11's key scheme: Shift+Delete
    cuts to the clipboard (another program reads it), Shift+Insert pastes, Ctrl+K deletes to the line's end; the
    Menu key opens the editor's context menu at the caret, and Escape closes it."""
    d.start_listar()
    d.type("one two")
    d.key("Home", "ctrl+shift+Right", "shift+Delete")
    wait_equal("the clipboard after Shift+Delete", d.clipboard_text, b"one ")
    wait_equal("the text after Shift+Delete", lambda: editor_text(d), ["two"])
    d.key("End", "shift+Insert")
    wait_equal("the text after Shift+Insert", lambda: editor_text(d), ["twoone "])
    d.key("Home", "Right", "ctrl+k")
    wait_equal("the text after Ctrl+K", lambda: editor_text(d), ["t"])
    text = d.accessible_nodes(role="text")[0].queryText()
    x, y, width, height = text.getCharacterExtents(0, d._atspi().DESKTOP_COORDS)
    before = d.visible_windows()
    d.key("Menu")
    menu = wait_new_window(d, "the context menu to open on the Menu key", before)
    left, top, _, _ = d.geometry(menu)
    # Qt opens it at the middle of the caret, right of "t".
    check(abs(left - (x + width)) <= 2 and abs(top - (y + height // 2)) <= 2,
          f"the context menu opened at {left}, {top}; the caret is at {x + width}, {y} to {y + height}")
    d.key("Escape")
    d.wait_window_gone(menu)
    d.type("x")
    wait_equal("the text typed after the menu closed", lambda: editor_text(d), ["tx"])


@scenario
def screen_reader_tab_press(d):
    """one.txt on tab 0, two.txt on tab 1; a screen reader presses tab 0 through the accessibility bus: the editor
    shows page 0, and what is typed and saved with Ctrl+S lands in one.txt; two.txt is untouched."""
    for name, text in (("one.txt", b"ONE"), ("two.txt", b"TWO")):
        with open(os.path.join(d.files, name), "wb") as f:
            f.write(text)
    d.start_listar()
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", os.path.join(d.files, "one.txt"))
    d.key("ctrl+n")
    click_tab(d, 1)
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", os.path.join(d.files, "two.txt"))
    wait_equal("the tab captions", d.tab_captions, ["One.txt", "Two.txt"])

    def editor_text():
        return [n.queryText().getText(0, -1) for n in d.accessible_nodes(role="text")]
    wait_equal("the editor's text", editor_text, ["TWO"])
    lists = d.accessible_nodes(role="page tab list")
    tab = next(n for n in d.accessible_nodes(lists[0], "page tab") if n.name == "One.txt")
    action = tab.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("press" in [n.lower() for n in names], f"tab actions {names}")
    action.doAction([n.lower() for n in names].index("press"))
    wait_equal("the editor's text after the press", editor_text, ["ONE\r\n"])
    d.type("typed")
    d.key("ctrl+s")
    wait_file(os.path.join(d.files, "one.txt"), b"ONE\r\ntyped", "one.txt after Ctrl+S")
    check(read_bytes(os.path.join(d.files, "two.txt")) == b"TWO", "two.txt changed")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the save")


@scenario
def save_shortcut_layouts(d):
    """Ctrl+S on an untitled modified page opens nothing; on a titled page it saves under the Russian layout too,
    both as the second group of "us,ru" and as the only layout."""
    d.start_listar()
    d.type("abc")
    d.key("ctrl+s")
    popup = open_file_menu(d)               # handled in order: the key has been dealt with by now
    others = [w for w in d.visible_windows() if w not in (d.main_window, popup)]
    check(not others, f"Ctrl+S on an untitled page opened {[d.title(w) for w in others]}")
    close_menu(d, popup)
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")

    path = os.path.join(d.files, "layout.txt")
    save_as(d, path)
    wait_file(path, b"abc", "Save As")

    d.run(["setxkbmap", "-layout", "us,ru"])
    d.lock_keyboard_group(1)
    check(d.keyboard_group() == 1, "the Russian group is not active")
    d.type("привет")
    d.key("ctrl+Cyrillic_yeru")             # the key that carries S on a Latin keyboard
    wait_file(path, "abcпривет".encode(), "Ctrl+S in the Russian group of us,ru")

    d.run(["setxkbmap", "-layout", "ru"])
    d.type("мир")
    d.key("ctrl+Cyrillic_yeru")
    wait_file(path, "abcприветмир".encode(), "Ctrl+S with Russian as the only layout")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the save")


@scenario
def about_box(d):
    """The about box is titled "Об авторе", Escape leaves it open and Enter closes it."""
    d.start_listar()
    d.key("alt")                            # the menu bar, "&Файл" highlighted
    d.key("Left", "Return")                 # round to "&Помощь", dropped down on "&Об авторе..."
    d.key("Return")
    box = d.wait_window("Об авторе")
    net_wm_name, wm_name = d.titles(box)
    check(net_wm_name == wm_name == "Об авторе", f"about box titles {net_wm_name!r} / {wm_name!r}")
    d.wait_active(box)
    d.key("Escape")
    # Had Escape closed the box, the Return below would reach the editor and make the page modified, and the
    # close at the end would ask about it.
    d.key("Return")
    d.wait_window_gone(box)
    d.wait_active(d.main_window)
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the about box")


def russian_locale(d):
    """A ru_RU.UTF-8 locale of this desktop's own, made with localedef from Debian's locale sources (the locales
    package) into a folder that LOCPATH names: nothing on the machine changes. Returns that folder."""
    folder = os.path.join(d.tmp, "locale")
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(folder, "ru_RU.UTF-8")],
                            capture_output=True, text=True, timeout=10 * WAIT)   # slow on a busy machine
    check(result.returncode == 0, f"localedef could not make ru_RU.UTF-8 (is the locales package installed?): "
                                  f"{result.stdout}{result.stderr}")
    return folder


def buttons(d, title):
    """The names of the push buttons of the window titled `title`, as a screen reader reads them."""
    window = poll(f'a window titled "{title}" on the accessibility bus', lambda: d.accessible_window(title))
    import pyatspi
    # By the role itself: its name reads "push button" on Debian 12's AT-SPI and "button" on later ones.
    return [node.name for node in d.accessible_nodes(window)
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name]


def dialogs_speak(d, env, save_as_title, save, cancel, file_name_label, colour_title):
    """Starts the program in the locale that env sets, and checks the toolkit's dialogs in it, and that the
    program's own texts (menus, the save prompt and its buttons) are the same in every language."""
    d.start_listar(env)
    d.type("x")
    popup = open_file_menu(d)
    expect_menu(d, "Файл", file_menu(save_enabled=False))
    close_menu(d, popup)

    choose_file_menu_item(d, 4)
    dialog = d.wait_window(save_as_title)
    d.wait_active(dialog)
    wait_equal("the Save As dialog's buttons", lambda: {save, cancel} <= set(buttons(d, save_as_title)), True)
    labels = d.labels(save_as_title)
    check(file_name_label in labels, f"the Save As dialog's labels: {labels}, no {file_name_label!r}")
    d.key("Escape")
    d.wait_window_gone(dialog)
    d.wait_active(d.main_window)

    d.key("alt")
    d.key("Right", "Right", "Return")       # "&Опции", dropped down on "&Фон..."
    d.key("Return")
    dialog = d.wait_window(colour_title)
    d.wait_active(dialog)
    wait_equal("the colour dialog's Cancel", lambda: cancel in buttons(d, colour_title), True)
    d.key("Escape")
    d.wait_window_gone(dialog)
    d.wait_active(d.main_window)

    d.key("alt+F4")
    expect_prompt(d, "Save changes to Страница?")
    check(buttons(d, "Warning") == ["Yes", "No", "Cancel"], f"the prompt's buttons: {buttons(d, 'Warning')}")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the prompt")


@scenario
def dialogs_in_the_users_language(d):
    """Qt's own dialogs follow the user's language: on a Russian desktop the Save As and colour dialogs and their
    buttons are Russian, on one in C.UTF-8 English. The program's own texts are not translated: its menus, the
    save prompt's title, text and buttons ("&Yes", "&No", "Cancel") stay as they are in both."""
    folder = russian_locale(d)
    # LANG decides where LC_ALL is empty, as on a desktop; LANGUAGE would come first, so it is left out.
    dialogs_speak(d, {"LC_ALL": "", "LANG": "ru_RU.UTF-8", "LOCPATH": folder},
                  "Сохранить как", "Сохранить", "Отмена", "Имя файла:", "Выбор цвета")
    dialogs_speak(d, {"LC_ALL": "", "LANG": "C.UTF-8"}, "Save As", "Save", "Cancel", "File name:", "Select Color")


def frame_rect(d, window):
    """(left, top, width, height) of a window with the frame the window manager draws around it."""
    x, y, width, height = d.geometry(window)
    left, right, top, bottom = d.frame_extents(window)
    return x - left, y - top, width + left + right, height + top + bottom


def expect_centred(d, window, what):
    left, top, width, height = frame_rect(d, window)
    check(d.frame_extents(window) != (0, 0, 0, 0), f"{what}: the window manager drew no frame")
    screen_width, screen_height = d.screen_size()
    dx, dy = (2 * left + width) / 2 - screen_width / 2, (2 * top + height) / 2 - screen_height / 2
    check(abs(dx) <= 1 and abs(dy) <= 1,
          f"{what}: its frame {width}x{height}+{left}+{top} is off the screen's centre by ({dx:+g}, {dy:+g}) px")


@scenario
def centred_with_frame(d, env=None):
    """The main window and the about box, frames included, are centred on the screen when first shown; the about
    box reopens where it was left."""
    main = d.start_listar(env)
    expect_centred(d, main, "the main window")
    d.key("alt")
    d.key("Left", "Return", "Return")       # Помощь, Об авторе...
    box = d.wait_window("Об авторе")
    d.wait_active(box)
    expect_centred(d, box, "the about box")
    centred = frame_rect(d, box)
    d.xdotool("windowmove", "--sync", str(box), "40", "50")
    moved = poll("the about box to move", lambda: next((r for r in [frame_rect(d, box)] if r != centred), None))
    d.key("Return")
    d.wait_window_gone(box)
    d.wait_active(main)
    d.key("alt")
    d.key("Left", "Return", "Return")
    box = d.wait_window("Об авторе")
    d.wait_active(box)
    wait_equal("the about box's place when reopened", lambda: frame_rect(d, box), moved)
    d.key("Return")
    d.wait_window_gone(box)
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the about box")


@scenario
def centred_with_frame_at_2x(d):
    """The same at twice the scale: the frame the window manager tells of is in the screen's pixels, two to each
    of the program's."""
    centred_with_frame(d, {"QT_SCALE_FACTOR": "2"})


def expect_no_child_windows(d, window, what):
    """No widget of the program is a window of its own inside one of its top-level windows."""
    out = d.run(["xwininfo", "-tree", "-id", str(window)])
    match = re.search(r"^\s*(\d+) child(?:ren)?[:.]", out, re.M)
    check(match is not None, f"{what}: xwininfo -tree said {out!r}")
    check(match.group(1) == "0", f"{what}: windows inside it:\n{out}")


@scenario
def no_native_child_windows(d):
    """A save prompt, a file dialog and the about box, each opened over the main window, leave the main window one
    X window with no windows inside it; nor has any of them windows inside."""
    main = d.start_listar()
    expect_no_child_windows(d, main, "the main window at start")
    d.type("unsaved")
    d.key("alt+F4")
    box = expect_prompt(d, "Save changes to Страница?")
    expect_no_child_windows(d, box, "the save prompt")
    d.key("Escape")                         # Cancel
    d.wait_window_gone(box)
    d.wait_active(main)
    expect_no_child_windows(d, main, "the main window after the save prompt")

    choose_file_menu_item(d, 4)             # Сохранить как...
    dialog = d.wait_window("Save As")
    d.wait_active(dialog)
    expect_no_child_windows(d, dialog, "the Save As dialog")
    d.key("Escape")
    d.wait_window_gone(dialog)
    d.wait_active(main)
    expect_no_child_windows(d, main, "the main window after the Save As dialog")

    d.key("alt")
    d.key("Left", "Return", "Return")       # Помощь, Об авторе...
    about = d.wait_window("Об авторе")
    d.wait_active(about)
    expect_no_child_windows(d, about, "the about box")
    d.key("Return")
    d.wait_window_gone(about)
    d.wait_active(main)
    expect_no_child_windows(d, main, "the main window after the about box")
    d.key("alt+F4")
    expect_prompt(d, "Save changes to Страница?", exclude=[box])
    d.key("alt+n")
    expect_exit_code_0(d, "No to the prompt")


@scenario
def replace_keeps_focus(d):
    """Save As onto an existing file, answered Yes to the dialog's question whether to replace it: the main
    window is active again and its editor takes the keys, every time."""
    path = os.path.join(d.files, "e.txt")
    with open(path, "wb") as f:
        f.write(b"old")
    d.start_listar()
    typed = b""
    for attempt in range(6):
        d.type(str(attempt))
        typed += str(attempt).encode()
        choose_file_menu_item(d, 4)
        dialog = d.wait_window("Save As")
        d.wait_active(dialog)
        d.type(path)
        d.key("Return")
        question = d.wait_window("Save As", exclude=[dialog])   # "e.txt already exists. Do you want to replace it?"
        d.wait_active(question)
        d.key("alt+y")
        d.wait_window_gone(question)
        d.wait_window_gone(dialog)
        try:
            d.wait_active(d.main_window, timeout=10)
        except Failure:
            raise Failure(f"attempt {attempt + 1}: the main window was not active again 10 s after the replace "
                          f"question (active: {d.active_window()})") from None
        wait_file(path, typed, f"e.txt after replacing it, attempt {attempt + 1}")
        d.type("!")                         # the editor has the keys: a modification that Ctrl+S then writes
        d.key("ctrl+s")
        typed += b"!"
        wait_file(path, typed, f"e.txt after typing and Ctrl+S, attempt {attempt + 1}")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing after the saves")


@scenario
def logout(d):
    """A session manager asks Листарь to save for a logout with a modified page: Cancel makes it refuse and run
    on; No lets the logout go on, and the program ends with 0."""
    sm = SessionManager(d)
    d.start_listar({"SESSION_MANAGER": sm.address})
    sm.expect("register")
    sm.expect("save-yourself-done success=1")   # the first, quiet save a new client gets
    sm.expect("save-complete")
    d.type("unsaved work")

    sm.send("shutdown")
    sm.expect("interact-request")
    sm.expect("interact-granted")
    box = expect_prompt(d, "Save changes to Страница?")
    d.key("Escape")                         # Cancel
    sm.expect("interact-done cancel=1")
    sm.expect("shutdown-cancelled")
    sm.expect("save-yourself-done success=0")
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the logout was refused")
    check(d.main_window in d.visible_windows(), "the main window went away")

    sm.send("shutdown")
    sm.expect("interact-request")
    sm.expect("interact-granted")
    expect_prompt(d, "Save changes to Страница?", exclude=[box])
    d.key("alt+n")                          # No
    sm.expect("interact-done cancel=0")
    sm.expect("save-yourself-done success=1")
    sm.expect("die")
    expect_exit_code_0(d, "logout answered No")
    sm.expect("closed")
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")


@scenario
def end_signals(d):
    """SIGTERM, SIGHUP and SIGINT ask the program to end, as a logoff does. With nothing changed it ends at once
    with 0. With a changed page (SIGTERM and SIGHUP) the save prompt comes; the same signal again while it is open
    changes nothing; Cancel keeps the program and the text; the next signal asks again, and No ends it with 0."""
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        name = signal.Signals(signum).name
        d.start_listar()
        send_signal(d, signum)
        expect_exit_without_prompt(d, f"{name} with nothing changed")

    for signum in (signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(signum).name
        d.start_listar()
        d.type("unsaved work")
        wait_equal("the typed text", lambda: editor_text(d), ["unsaved work"])
        send_signal(d, signum)
        box = expect_prompt(d, "Save changes to Страница?")
        send_signal(d, signum)
        # Two questions to the program, answered by its loop after it has read the second signal.
        for _ in range(2):
            count = prompts_open(d)
        check(count == 1, f"{count} save prompts open after a second {name}")
        d.key("Escape")                     # Cancel
        d.wait_window_gone(box)
        check(d.running(), f"Листарь ended after {name} although the prompt was answered Cancel")
        check(prompts_open(d) == 0 and not d.window_named("Warning"), f"a prompt is still open after {name}")
        wait_equal(f"the text after Cancel ({name})", lambda: editor_text(d), ["unsaved work"])

        send_signal(d, signum)
        expect_prompt(d, "Save changes to Страница?", exclude=[box])
        d.key("alt+n")                      # No
        expect_exit_code_0(d, f"{name} answered No")
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")


def cancelled_logout(d, sm):
    """Starts the program under the session manager, changes a page, and has a logout refused with Cancel."""
    d.start_listar({"SESSION_MANAGER": sm.address})
    sm.expect("register")
    sm.expect("save-yourself-done success=1")   # the first, quiet save a new client gets
    sm.expect("save-complete")
    d.type("unsaved work")
    sm.send("shutdown")
    sm.expect("interact-request")
    sm.expect("interact-granted")
    return expect_prompt(d, "Save changes to Страница?")


@scenario
def die_after_cancelled_logout(d):
    """A logout refused with Cancel, then the session manager ends the session all the same (Die): the end is
    decided, so the program asks nothing and ends with 0."""
    sm = SessionManager(d)
    box = cancelled_logout(d, sm)
    d.key("Escape")                         # Cancel
    sm.expect("interact-done cancel=1")
    sm.expect("shutdown-cancelled")
    sm.expect("save-yourself-done success=0")
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the logout was refused")
    sm.send("die")
    sm.expect("die")
    expect_exit_without_prompt(d, "Die after a cancelled logout")
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")


@scenario
def die_while_asking(d):
    """The session manager ends the session (Die) while the save prompt of its logout is still open: the prompt
    goes, nothing is written, and the program ends with 0."""
    sm = SessionManager(d)
    cancelled_logout(d, sm)
    sm.send("die")
    sm.expect("die")
    expect_exit_code_0(d, "Die with the prompt open")
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")


@scenario
def xsm_session(d):
    """Debian's xsm as the session manager. Its checkpoint without interaction (SIGUSR1) asks nothing and leaves
    the page changed, so a close request still asks; after Cancel there, xsm's shutdown (SIGTERM: no interaction,
    then Die) ends the program at once with 0, asking nothing."""
    address_file = os.path.join(d.tmp, "session-manager-address")
    with open(os.path.join(d.env["HOME"], ".xsmstartup"), "w") as startup:
        # xsm's one startup program tells the test the address xsm hands its clients.
        startup.write(f"sh -c 'printf %s \"$SESSION_MANAGER\" > {address_file}.new && "
                      f"mv {address_file}.new {address_file}'\n")
    xsm = d._spawn("xsm", ["xsm"])
    poll("xsm to start its session", lambda: os.path.exists(address_file))
    with open(address_file) as f:
        address = f.read()
    check(address, "xsm handed its clients no SESSION_MANAGER")
    d.start_listar({"SESSION_MANAGER": address})
    d.type("unsaved work")
    wait_equal("the typed text", lambda: editor_text(d), ["unsaved work"])

    checkpoint = os.path.join(d.env["HOME"], ".XSM-Default")
    os.kill(xsm.pid, signal.SIGUSR1)
    poll("xsm to finish its checkpoint", lambda: os.path.exists(checkpoint))
    check(not d.window_named("Warning"), "a checkpoint without interaction brought up a prompt")

    d.key("alt+F4")
    box = expect_prompt(d, "Save changes to Страница?")
    d.key("Escape")                         # Cancel
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the close was answered Cancel")

    os.kill(xsm.pid, signal.SIGTERM)
    expect_exit_without_prompt(d, "xsm's shutdown")
    check(os.listdir(d.files) == [], f"files written: {os.listdir(d.files)}")


@scenario
def inhibitor_through_portal(d):
    """While a page is unsaved the program holds a logout inhibitor, through the real desktop portal and its GTK
    backend, which pass it on to the GNOME session manager (a stand-in here: gnome-session needs a whole GNOME
    session). None at start; one with the reason "Unsaved pages" after the first change; when the session is
    about to end, the program acknowledges the portal's query at once; none after Save; one again after the next
    change; none once the close query's No has let every page go."""
    env = dict(d.env, XDG_CURRENT_DESKTOP="GNOME")
    gnome = GnomeSessionStandIn(d, env)
    d._spawn("portal-gtk", ["/usr/libexec/xdg-desktop-portal-gtk"], env=env)
    d._spawn("portal", ["/usr/libexec/xdg-desktop-portal"], env=env)
    backend = poll("the portal's GTK backend on the bus", lambda: bus_name_owner(d.env, PORTAL_GTK))
    poll("the desktop portal on the bus", lambda: bus_name_owner(d.env, "org.freedesktop.portal.Desktop"))
    d.start_listar()
    wait_equal("the editor's text at start", lambda: editor_text(d), [""])
    check(gnome.active() == [], f"inhibitors at start: {gnome.active()}")

    d.type("unsaved work")
    gnome.wait_active("an inhibitor after the first change", [(backend, 1, "Unsaved pages")])

    # The desktop asks whether the session may end; the portal passes the question on to its monitors.
    watched = os.path.join(d.tmp, "query-end-responses")
    with open(watched, "wb") as out:
        d._spawn("dbus-monitor", ["dbus-monitor", "--session",
                                  "type='method_call',interface='org.freedesktop.portal.Inhibit'"], stdout=out)
    poll("dbus-monitor to watch", lambda: "NameAcquired" in open(watched, errors="replace").read()
         or os.path.getsize(watched) > 0)
    gnome.send("query-end")
    poll("the program's answer to the portal's query-end",
         lambda: "member=QueryEndResponse" in open(watched, errors="replace").read())

    save_as(d, os.path.join(d.files, "work.txt"))
    wait_file(os.path.join(d.files, "work.txt"), b"unsaved work", "the saved page")
    gnome.wait_active("no inhibitor after Save", [])

    d.type(" and more")
    gnome.wait_active("an inhibitor after the next change", [(backend, 1, "Unsaved pages")])
    d.key("alt+F4")
    expect_prompt(d, "Save changes to Work.txt?")
    d.key("alt+n")                          # No
    expect_exit_code_0(d, "the close answered No")
    gnome.wait_active("no inhibitor after No", [])


@scenario
def inhibitor_without_portal(d):
    """On a session bus with no desktop portal, the program asks the GNOME session manager itself (a stand-in
    that, unlike gnome-session, never drops an inhibitor when its holder leaves the bus, so only the program's own
    Uninhibit lets go): the program's id, no window, the logout flag, the reason "Unsaved pages"."""
    config = os.path.join(d.tmp, "bare-bus.conf")
    with open(config, "w") as f:
        f.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><policy context='default'>"
                "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/><allow own='*'/>"
                "</policy></busconfig>")
    _, address = d._spawn_telling("bare-bus", lambda fd: [
        "dbus-daemon", "--nofork", f"--config-file={config}", f"--print-address={fd}"])
    check(address, "the bus without a portal did not start")
    env = dict(d.env, DBUS_SESSION_BUS_ADDRESS=address)
    gnome = GnomeSessionStandIn(d, env)
    d.start_listar({"DBUS_SESSION_BUS_ADDRESS": address})
    d.type("unsaved work")
    inhibitor = gnome.wait_inhibit("the program's inhibitor")
    check(inhibitor[2:5] == ["org.listar.listar", "0", "1"] and inhibitor[6:] == ["Unsaved", "pages"],
          f"inhibitor: {inhibitor}")
    check(len(gnome.active()) == 1, f"inhibitors: {gnome.active()}")
    d.key("alt+F4")
    d.wait_window("Warning")
    d.key("alt+n")                          # No
    expect_exit_code_0(d, "the close answered No")
    gnome.wait_active("no inhibitor after No", [])
    check(all(line.split()[1] == inhibitor[1] for line in gnome.lines[1:]), f"calls: {gnome.lines}")


PORTAL_GTK = "org.freedesktop.impl.portal.desktop.gtk"


def bus_name_owner(env, name):
    """The unique name that owns `name` on the session bus of env, or None."""
    done = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", f"string:{name}"],
                          env=env, capture_output=True, text=True, timeout=WAIT)
    return done.stdout.strip() if done.returncode == 0 else None


class GnomeSessionStandIn:
    """The stand-in for the GNOME session manager (gnome_session_standin.py), followed through what it prints."""

    def __init__(self, d, env):
        self.proc = d._spawn("gnome-session-standin", [sys.executable, os.path.join(HERE, "gnome_session_standin.py")],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        check(self.ready.wait(WAIT), f"the GNOME session stand-in did not start: {self.lines}")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode().rstrip("\n")
            if line == "ready":
                self.ready.set()
            else:
                self.lines.append(line)

    def active(self):
        """(holder, flags, reason) of each inhibitor not let go."""
        held = {}
        for line in list(self.lines):
            words = line.split(" ")
            if words[0] == "inhibit":
                held[words[5]] = (words[1], int(words[4]), " ".join(words[6:]))
            elif words[0] == "uninhibit":
                held.pop(words[2], None)
        return sorted(held.values())

    def wait_active(self, what, expected):
        wait_equal(what, self.active, expected)

    def send(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()

    def wait_inhibit(self, what):
        return poll(what, lambda: next((line.split(" ") for line in self.lines if line.startswith("inhibit ")), None))


# ---- the session manager's side --------------------------------------------------------------------------------

class SessionManager:
    """The test's own session manager (SessionManager.cpp), talked to through its standard input and output."""

    def __init__(self, d):
        if not ARGS.session_manager or not os.path.exists(ARGS.session_manager):
            raise Failure("the session manager helper was not built: libsm-dev missing (scripts/deps.sh test)")
        self.proc = d._spawn("session-manager", [ARGS.session_manager], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        first = self._next("the session manager to listen")
        check(first.startswith("listening "), f"session manager said {first!r}")
        self.address = first.split(" ", 1)[1]

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def _next(self, what):
        try:
            line = self.lines.get(timeout=WAIT)
        except queue.Empty:
            raise Failure(f"timed out waiting for {what}; the session manager said {self.seen}") from None
        if line is None:
            raise Failure(f"the session manager ended while waiting for {what}; it said {self.seen}")
        self.seen.append(line)
        return line

    def expect(self, event):
        """Waits for the next event and checks that it is `event`."""
        line = self._next(f'"{event}"')
        check(line == event, f'session manager: expected "{event}", got "{line}" (so far {self.seen})')

    def send(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()


@scenario
def file_size_limit(d):
    """Started under a file-size limit (`ulimit -f 64`), a Save As of a 200 KB page fails with "Error writing
    file" instead of ending the program: nothing is left on disk, and the page can still be closed as usual."""
    page = b"".join(b"line %06d of a page larger than the limit\n" % i for i in range(5000))
    check(len(page) > 200_000, "the page is too small")
    path = os.path.join(d.files, "big.txt")
    with open(path, "wb") as f:
        f.write(page)
    d.start_listar(file_size_limit=64 * 1024)
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", path)
    d.type("x")
    choose_file_menu_item(d, 4)
    dialog = d.wait_window("Save As")
    d.wait_active(dialog)
    d.type(os.path.join(d.files, "copy.txt"))
    d.key("Return")
    box = d.wait_window("Error")
    wait_equal("the error box's text", lambda: d.labels("Error"), ["Error writing file"])
    check(d.running(), "Листарь ended")
    d.wait_active(box)
    d.key("Return")
    d.wait_window_gone(box)
    check(sorted(os.listdir(d.files)) == ["big.txt"], f"files: {sorted(os.listdir(d.files))}")
    check(read_bytes(path) == page, "big.txt changed")
    d.key("alt+F4")
    expect_prompt(d, "Save changes to Copy.txt?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the prompt after the failed save")


GIB = 1 << 30


def write_big_text(path, size):
    """A text of `size` bytes in lines of 64 bytes (LF line breaks, so the load widens each)."""
    block = (b"x" * 63 + b"\n") * (1 << 14)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)


def confirm_file_dialog(d, title, path):
    """Types a full path into the file dialog that has just opened and confirms it; returns once the dialog has
    gone, without waiting for the main window to have the keyboard again: long work's progress may take it first."""
    dialog = d.wait_window(title)
    d.wait_active(dialog)
    d.type(path)
    pressed = time.monotonic()
    d.key("Return")
    d.wait_window_gone(dialog)
    return pressed


def expect_progress(d, watch, what, since):
    """The progress of long work begun at `since`, seen while the work runs: a window of the program's other than
    the main window, titled as it is, mapped 0.3 s or more after the start, viewable and inside the screen; it and
    the main window answer _NET_WM_PING within a second, each. All while it stays mapped: the work goes on."""
    progress = watch.wait_mapped(f"the progress of the {what} to be mapped",
                                 lambda w: w != d.main_window and d.title(w) == TITLE, timeout=10)
    shown = watch.mapped_at(progress) - since
    check(shown >= 0.29, f"the progress of the {what} was mapped {shown:.2f} s after its start")
    check(d.on_screen(progress), f"the progress of the {what} is mapped but not on the screen")
    answers = [d.ping(window, timeout=1.0) for window in (d.main_window, progress)]
    check(watch.is_mapped(progress), f"the {what} ended before its progress had been looked at")
    print(f"{what}: the progress mapped after {shown:.2f} s, _NET_WM_PING answered by the main window in "
          f"{answers[0] * 1000:.0f} ms, by the progress in {answers[1] * 1000:.0f} ms")
    return progress


def ping_until_gone(d, watch, progress, what, timeout=120):
    """Pings the main window until the progress has been unmapped: each ping is answered within a second."""
    deadline = time.monotonic() + timeout
    answers = []
    while watch.is_mapped(progress):
        check(time.monotonic() < deadline, f"the {what} still going after {timeout} s")
        answers.append(d.ping(d.main_window, timeout=1.0))
        time.sleep(0.1)
    print(f"{what}: {len(answers)} pings while the progress showed, the slowest answered in "
          f"{max(answers, default=0) * 1000:.0f} ms")


@scenario
def long_open_and_save(d):
    """A 2 GiB open and save keep the windows answering: the window manager's _NET_WM_PING is answered within a
    second, a progress window shows. Escape cancels the open, leaving the empty untitled page and giving the
    memory back; SIGTERM during an open cancels it and then asks as usual; the save ends with the file whole."""
    path = os.path.join(d.files, "big.txt")
    write_big_text(path, 2 * GIB)
    d.start_listar()
    captions = d.tab_captions()
    before = d.resident()

    with d.watch_windows() as watch:
        d.key("ctrl+o")
        progress = expect_progress(d, watch, "open", confirm_file_dialog(d, "Open", path))
        check(d.resident() > before + (64 << 20), "the open read nothing before its progress showed")
        d.wait_active(progress)
        d.key("Escape")
        d.wait_window_gone(progress)
    check(d.running(), "Листарь ended on Escape")
    check(d.title(d.main_window) == TITLE, f"title after Cancel: {d.title(d.main_window)!r}")
    wait_equal("the text after Cancel", lambda: editor_text(d), [""])
    check(d.tab_captions() == captions, f"tabs after Cancel: {d.tab_captions()}")
    check(not d.window_named("Error") and not d.window_named("Warning"), "Cancel reported something")
    poll("the memory read to be given back", lambda: d.resident() < before + (64 << 20))

    # A signal during an open cancels it, then asks for the changed page as usual.
    d.key("ctrl+n")
    click_tab(d, 1)
    d.type("unsaved")
    click_tab(d, 0)
    with d.watch_windows() as watch:
        d.key("ctrl+o")
        progress = expect_progress(d, watch, "open before SIGTERM", confirm_file_dialog(d, "Open", path))
        send_signal(d, signal.SIGTERM)
        d.wait_window_gone(progress)
    box = expect_prompt(d, "Save changes to Страница?")
    d.key("Escape")                     # Cancel
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the prompt was answered Cancel")
    wait_equal("the page after the cancelled open", lambda: editor_text(d), [""])
    poll("the memory read to be given back after SIGTERM", lambda: d.resident() < before + (64 << 20))

    # Opened whole, then saved: the pings are answered all the way, and the file is whole afterwards.
    with d.watch_windows() as watch:
        d.key("ctrl+o")
        started = confirm_file_dialog(d, "Open", path)
        progress = expect_progress(d, watch, "open", started)
        ping_until_gone(d, watch, progress, "open")
        # Then the editor takes the text (a screen reader has read the page: its counts come with the text).
        answered = d.ping(d.main_window, timeout=1.0)
        print(f"open: its progress went {watch.events[progress][-1][0] - started:.1f} s after Return; the main "
              f"window then answered _NET_WM_PING in {answered * 1000:.0f} ms")
    d.wait_active(d.main_window)
    d.type("y")
    answered = d.ping(d.main_window, timeout=1.0)
    print(f"a letter typed into the 2 GiB text: _NET_WM_PING answered in {answered * 1000:.0f} ms")
    with d.watch_windows() as watch:
        started = time.monotonic()
        d.key("ctrl+s")
        progress = expect_progress(d, watch, "save", started)
        ping_until_gone(d, watch, progress, "save")
        print(f"save: ended {watch.events[progress][-1][0] - started:.1f} s after Ctrl+S")
    check(os.path.getsize(path) == 2 * GIB + 2 * GIB // 64 + 1, f"saved size {os.path.getsize(path)}")
    line = b"x" * 63 + b"\r\n"
    with open(path, "rb") as f:
        check(f.read(1) == b"y", "the typed letter is not the saved file's first byte")
        block = line * (1 << 14)
        while chunk := f.read(len(block)):
            check(chunk == block[:len(chunk)], f"the saved file differs near byte {f.tell()}")
    os.unlink(path)


# ---- huge texts as a screen reader reads them (the full run only: gigabytes on disk and in memory) -------------

INT_MAX = 2 ** 31 - 1        # AT-SPI's offsets are 32-bit: the characters the editor offers
ANSWER_SLICE = 262144        # the most characters one answer holds
FILLER = 1024                # bytes of each line between the first and the last, line break included


def write_huge_text(path, size, first, last):
    """Writes about `size` bytes of ASCII (a character a byte) with CR LF line breaks, which the editor loads as
    they are: the line `first`, numbered lines of FILLER bytes, and the line `last` with no break after it.
    Returns the text's length."""
    head = first.encode() + b"\r\n"
    count = (size - len(head) - len(last)) // FILLER
    with open(path, "wb") as f:
        f.write(head)
        for block in range(0, count, 1024):
            f.write(b"".join(filler_line(n) for n in range(block, min(block + 1024, count))))
        f.write(last.encode())
    return len(head) + count * FILLER + len(last)


def filler_line(n):
    return (b"line %010d " % n).ljust(FILLER - 2, b".") + b"\r\n"


def huge_text_at(offset, first):
    """The character at `offset` of a text write_huge_text made (before its last line)."""
    head = len(first) + 2
    if offset < head:
        return (first + "\r\n")[offset]
    n, column = divmod(offset - head, FILLER)
    return chr(filler_line(n)[column])


def huge_text_range(start, end, first):
    """Characters [start, end) of such a text, built line by line."""
    head = len(first) + 2
    out = []
    at = start
    while at < end:
        if at < head:
            piece = (first + "\r\n")[at:min(end, head)]
        else:
            n, column = divmod(at - head, FILLER)
            piece = filler_line(n)[column:column + end - at].decode()
        out.append(piece)
        at += len(piece)
    return "".join(out)


def open_huge_text(d, path, expected_count):
    """Opens `path` through the Open dialog and waits until the editor offers `expected_count` characters to a
    screen reader; returns the editor's text interface and how long the first count took."""
    import pyatspi
    # Some questions below take seconds on a machine that is loaded: AT-SPI's own timeout is under one.
    pyatspi.setTimeout(120000, 120000)
    d.key("ctrl+o")
    dialog = d.wait_window("Open")
    d.wait_active(dialog)
    d.type(path)
    d.key("Return")
    d.wait_window_gone(dialog)
    editor = poll("the editor on the accessibility bus", lambda: next(
        (n for n in d.accessible_nodes() if n.getRole() == pyatspi.ROLE_TEXT), None))
    text = editor.queryText()
    counted = []

    def loaded():
        started = time.monotonic()
        try:
            count = text.characterCount
        except Exception:   # the bus is busy while the file is read
            return False
        counted[:] = [count, time.monotonic() - started]
        return count != 0    # the page was empty: the text arrives whole
    poll("the opened text on the accessibility bus", loaded, timeout=600, interval=1)
    check(counted[0] == expected_count, f"characterCount {counted[0]}, expected {expected_count}")
    d.wait_active(d.main_window, timeout=120)
    return text, counted[1]


def timed(what, question, limit=10):
    """Asks `question` and gives its answer; fails when it takes longer than `limit` seconds. Prints the time."""
    started = time.monotonic()
    answer = question()
    took = time.monotonic() - started
    print(f"{what}: {took * 1000:.0f} ms")
    check(took < limit, f"{what} took {took:.1f} s")
    return answer


def peak_resident(d):
    """The program's peak resident size so far, in MB, as the kernel counts it."""
    with open(f"/proc/{d.listar.pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmHWM"].split()[0]) // 1024


@scenario
def screen_reader_huge_text(d):
    """A 3 GiB text of ASCII lines: a screen reader gets characterCount INT_MAX (its offsets are 32-bit), reads the
    first line whole with its true offsets, and reads up to offset INT_MAX: the line that crosses it ends there,
    and nothing past it is reached, the last line included. The caret is set anywhere up to INT_MAX and read back;
    offsets outside are refused and leave it where it was; at the text's true end it reads INT_MAX."""
    import pyatspi
    first, last = "FIRST LINE of the huge text", "LAST LINE of the huge text"
    path = os.path.join(d.files, "huge.txt")
    length = write_huge_text(path, 3 << 30, first, last)
    check(length > INT_MAX, "the text is too small")
    d.start_listar()
    text, took = open_huge_text(d, path, INT_MAX)
    print(f"the first characterCount, {length} characters counted: {took:.1f} s")

    line, start, end = timed("the first line", lambda: text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START))
    check((line, start, end) == (first + "\r\n", 0, len(first) + 2), f"the first line: {(line[:80], start, end)}")
    # The line that crosses INT_MAX, as far as it is offered.
    line, start, end = timed("the line at INT_MAX - 1",
                             lambda: text.getTextAtOffset(INT_MAX - 1, pyatspi.TEXT_BOUNDARY_LINE_START))
    line_start = INT_MAX - 1 - (INT_MAX - 1 - len(first) - 2) % FILLER
    check((start, end) == (line_start, INT_MAX), f"the line at INT_MAX - 1 spans {start}..{end}")
    check(line == huge_text_range(line_start, INT_MAX, first), f"the line at INT_MAX - 1 reads {line[:40]!r}...")
    tail = timed("the last characters offered", lambda: text.getText(INT_MAX - 30, -1))
    check(tail == huge_text_range(INT_MAX - 30, INT_MAX, first), f"the last characters offered: {tail!r}")
    line, start, end = text.getTextAfterOffset(INT_MAX - 1, pyatspi.TEXT_BOUNDARY_LINE_START)
    check(line == "" and last not in line, f"a line after INT_MAX: {(line[:40], start, end)}")
    check(text.getText(INT_MAX, -1) == "", "text past INT_MAX")

    # The caret, through the accessibility bus and from the keyboard.
    # The editor moves its caret before it answers setCaretOffset, which is always "done".
    for offset in (2_000_000_000, INT_MAX, 0, 1234):
        text.setCaretOffset(offset)
        check(text.caretOffset == offset, f"the caret after setCaretOffset({offset}): {text.caretOffset}")
    check(text.getTextAtOffset(2_000_000_000, pyatspi.TEXT_BOUNDARY_CHAR)[0] == huge_text_at(2_000_000_000, first),
          "the character at offset 2,000,000,000")
    for outside in (-1, -536870912, -INT_MAX - 1):
        text.setCaretOffset(outside)
        check(text.caretOffset == 1234, f"the caret after setCaretOffset({outside}): {text.caretOffset}")
    d.key("ctrl+End")
    wait_equal("the caret at the text's end", lambda: text.caretOffset, INT_MAX)
    d.key("ctrl+Home")
    wait_equal("the caret at the text's start", lambda: text.caretOffset, 0)
    print(f"the program's peak resident size: {peak_resident(d)} MB for a text of {length >> 20} MiB")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing the huge text")


@scenario
def screen_reader_whole_text(d):
    """A 1 GiB text: a screen reader asks for the whole of it (getText(0, -1)) and gets its first 262,144
    characters within seconds, as they are in the file; the line questions at both ends answer with true offsets,
    the last line included; and the program is still on the accessibility bus afterwards: asked again, it
    answers."""
    import pyatspi
    first, last = "FIRST LINE of the whole text", "LAST LINE of the whole text"
    path = os.path.join(d.files, "whole.txt")
    length = write_huge_text(path, 1 << 30, first, last)
    d.start_listar()
    text, took = open_huge_text(d, path, length)
    print(f"the first characterCount, {length} characters counted: {took:.1f} s")

    whole = timed("getText(0, -1)", lambda: text.getText(0, -1))
    check(len(whole) == ANSWER_SLICE, f"getText(0, -1) gave {len(whole)} characters")
    check(whole == huge_text_range(0, ANSWER_SLICE, first), "getText(0, -1) is not the text's start")
    whole = timed("getText(0, -1) again", lambda: text.getText(0, -1))
    check(len(whole) == ANSWER_SLICE, f"getText(0, -1) again gave {len(whole)} characters")
    line, start, end = timed("the last line", lambda: text.getTextAtOffset(length - 1,
                                                                          pyatspi.TEXT_BOUNDARY_LINE_START))
    check((line, start, end) == (last, length - len(last), length), f"the last line: {(line[:80], start, end)}")
    middle = length // 2
    line, start, end = timed("a line in the middle", lambda: text.getTextAtOffset(middle,
                                                                                 pyatspi.TEXT_BOUNDARY_LINE_START))
    line_start = middle - (middle - len(first) - 2) % FILLER
    check((start, end) == (line_start, line_start + FILLER) and line == huge_text_range(start, end, first),
          f"the line in the middle: {(line[:40], start, end)}")

    # Still there: found again on the bus, and answering.
    d.accessible_app()
    editor = next(n for n in d.accessible_nodes() if n.getRole() == pyatspi.ROLE_TEXT)
    again = editor.queryText()
    check(again.characterCount == length, "characterCount asked again")
    check(again.getText(0, len(first)) == first, "the start asked again")
    print(f"the program's peak resident size: {peak_resident(d)} MB for a text of {length >> 20} MiB")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing the whole text")


def _tiny_png():
    """A 1 x 1 red PNG."""
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


# ---- a screen reader following the caret ------------------------------------------------------------------------

def reader_characters(line):
    """A line cut into the characters a reader sees, as far as the screen reader scenario's text needs: a
    combining mark, a zero-width joiner and what follows it, an emoji modifier, a variation selector and the
    second of a pair of regional indicators belong to the character before them."""
    found = []
    for ch in line:
        point = ord(ch)
        regional = 0x1F1E6 <= point <= 0x1F1FF
        if found and (unicodedata.category(ch).startswith("M") or ch in "\u200d\ufe0f"
                      or 0x1F3FB <= point <= 0x1F3FF or found[-1].endswith("\u200d")
                      or (regional and len(found[-1]) == 1 and 0x1F1E6 <= ord(found[-1]) <= 0x1F1FF)):
            found[-1] += ch
        else:
            found.append(ch)
    return found


# Right-to-left words with numbers among them, beside Latin, Cyrillic, an accent that combines, emoji of several
# code points and tabs. The combining accent stands before a letter: the editor's font (Liberation Mono) has none,
# and the one it falls back on is drawn a cell to the right of its letter, which over a space would read as ink in
# the space's box.
READER_MIXED = "x = \u05E9\u05DC\u05D5\u05DD 42 ok, caf\u00E9s cafe\u0301s \U0001F468\u200D\U0001F469\u200D\U0001F467 " \
               "\U0001F1FA\U0001F1E6\U0001F1E9\U0001F1EA \U0001F44B\U0001F3FD \u0645\u0631\u062D\u0628\u0627 7\t" \
               "\u05D1\u05D9\u05EA 2024 end"
READER_LINES = [
    "Latin, \u043A\u0438\u0440\u0438\u043B\u043B\u0438\u0446\u0430: caf\u00E9s cafe\u0301s ok",
    "emoji \U0001F468\u200D\U0001F469\u200D\U0001F467 flags \U0001F1FA\U0001F1E6\U0001F1E9\U0001F1EA, "
    "hand \U0001F44B\U0001F3FD end",
    "x = \u05E9\u05DC\u05D5\u05DD 42 ok, \u0645\u0631\u062D\u0628\u0627 2024 \u0628\u0643\u0645!",
    "tab\t\u05E9\u05DC\u05D5\u05DD\t42\tend",
    # Past 4 KB: laid out in pieces, the mixed text at both ends.
    READER_MIXED + " " + "\u0441\u043B\u043E\u0432\u043E word " * 330 + READER_MIXED,
    "last",
]


class ReaderText:
    """The scenario's text as the program holds it (lines joined by CR LF), in AT-SPI's offsets: code points."""

    def __init__(self, lines):
        self.lines = lines
        self.text = "\r\n".join(lines)
        self.starts = []          # each line's first offset
        self.characters = {}      # the first offset of each character a reader sees -> its code points
        at = 0
        for line in lines:
            self.starts.append(at)
            for character in reader_characters(line):
                self.characters[at] = character
                at += len(character)
            if at < len(self.text):
                self.characters[at] = "\r\n"
                at += 2
        self.boundaries = sorted(self.characters) + [len(self.text)]

    def line_of(self, offset):
        return max(i for i, start in enumerate(self.starts) if start <= offset)

    def line_end(self, line):
        """The offset before the line's break."""
        return self.starts[line] + len(self.lines[line])

    def next(self, offset):
        return self.boundaries[self.boundaries.index(offset) + 1]

    def previous(self, offset):
        return self.boundaries[self.boundaries.index(offset) - 1]


def reader_route(text):
    """The keys of the scenario, each of which moves the caret: over every character of the short lines one by
    one, on along the long line's first mixed stretch, by words into the middle, back over its last stretch from
    its end, and up, down and home between the lines."""
    short = sum(len(reader_characters(line)) + 1 for line in text.lines[:4])   # with the line breaks
    mixed = len(reader_characters(READER_MIXED))
    return (["End", "Home"] + ["Right"] * (short + mixed) + ["ctrl+Right"] * 4 + ["End"] + ["Left"] * (mixed + 1)
            + ["Up", "Down", "Home", "Down", "Up"])


def reader_expects(text, key, before, caret):
    """Where the key should have taken the caret from `before`, or why `caret` is wrong; None when it is right."""
    line = text.line_of(before)
    if caret not in text.characters and caret != len(text.text):
        return "not at the start of a character"
    expected = {"Right": lambda: text.next(before), "Left": lambda: text.previous(before),
                "Home": lambda: text.starts[line], "End": lambda: text.line_end(line)}.get(key)
    if expected and caret != expected():
        return f"expected {expected()}"
    if key in ("Up", "Down") and text.line_of(caret) != line + (1 if key == "Down" else -1):
        return f"not on the line {key.lower()} from line {line}"
    if key == "ctrl+Right" and not (before < caret <= text.starts[min(line + 1, len(text.lines) - 1)]):
        return "not further on the line (or at the next one's start)"
    return None


def reader_reads(reader, text, caret, pyatspi):
    """What a screen reader asks at a caret move: the line, the word and the character at the caret, each checked
    against the file."""
    line = text.line_of(caret)
    start = text.starts[line]
    end = text.starts[line + 1] if line + 1 < len(text.lines) else len(text.text)
    found = tuple(reader.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_LINE_START))
    check(found == (text.text[start:end], start, end),
          f"caret {caret}: the line read is {found[1:]} {found[0][:40]!r}..., expected line {line} ({start}, {end})")
    word, first, last = reader.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_WORD_START)
    check(first <= caret < last and start <= first and last <= end and word == text.text[first:last],
          f"caret {caret}: the word read is {word!r} at ({first}, {last})")
    found = tuple(reader.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_CHAR))
    check(found == (text.text[caret], caret, caret + 1),
          f"caret {caret}: the character read is {found}, expected {text.text[caret]!r}")


def ink(pixel, back):
    """Whether a pixel is a glyph's rather than the background's (a glyph's edges are blends of the two)."""
    return abs(pixel[0] - back[0]) + abs(pixel[1] - back[1]) + abs(pixel[2] - back[2]) > 120


class ReaderPicture:
    """The editor's text area on the screen now, read a line's band at a time: for each of its columns, how many
    of the band's pixels are ink, and whether it is the caret (the text's colour from top to bottom)."""

    CARET = (255, 255, 0)

    def __init__(self, d, origin, back, viewport):
        self.d, self.origin, self.back, self.viewport = d, origin, back, viewport
        self.bands = {}

    def band(self, top, height):
        if (top, height) not in self.bands:
            left, right = self.viewport
            pixels = self.d.grab(self.d.main_window, left - self.origin[0], top - self.origin[1], right - left, height)
            inked, caret = [0] * (right - left), [True] * (right - left)
            for y in range(height):
                for x, pixel in enumerate(zip(*pixels.channels(y))):
                    inked[x] += ink(pixel, self.back)
                    caret[x] = caret[x] and pixel == self.CARET
            self.bands[top, height] = {left + x: (inked[x], caret[x]) for x in range(right - left)}
        return self.bands[top, height]

    def carets(self, top, height):
        return [x for x, (_, caret) in self.band(top, height).items() if caret]

    def ink_in(self, box, inset=0):
        """Ink pixels in a box (screen coordinates), the caret's column not counted."""
        x, y, width, height = box
        columns = self.band(y, height)
        return sum(columns[c][0] for c in range(x + inset, x + width - inset) if c in columns and not columns[c][1])


def reader_box(reader, offset, pyatspi):
    return tuple(reader.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS))


def reader_caret_drawn(picture, reader, text, caret, pyatspi):
    """Why the caret drawn on the picture is not at an edge of the box of the character at the caret, or of the
    one before it on the line (at a change of direction the caret stands beside either); None when it is."""
    box = reader_box(reader, caret, pyatspi)
    edges = {box[0], box[0] + box[2]}
    if caret > text.starts[text.line_of(caret)]:
        before = reader_box(reader, text.previous(caret), pyatspi)
        edges |= {before[0], before[0] + before[2]}
    drawn = picture.carets(box[1], box[3])
    if len(drawn) != 1:
        return f"{len(drawn)} carets drawn on the line ({drawn})"
    if not any(abs(drawn[0] - edge) <= 1 for edge in edges):
        return f"the caret is drawn at x {drawn[0]}, the boxes' edges are at {sorted(edges)}"
    return None


def reader_boxes_hold_ink(picture, reader, text, line, pyatspi):
    """Every character of the line shown on the picture, checked against its pixels: the boxes of a character's
    code points are one box, the character's; it holds ink unless the character is a space or a tab, which hold
    none; no two characters' boxes overlap; no ink between the boxes; and the offset at a box's centre is the
    character's."""
    left, right = picture.viewport
    first_box = reader_box(reader, text.starts[line], pyatspi)
    middle = first_box[1] + first_box[3] // 2
    ends = [reader.getOffsetAtPoint(x, middle, pyatspi.DESKTOP_COORDS) for x in (left + 1, right - 2)]
    lo = text.starts[line] if ends[0] < 0 else ends[0]
    hi = text.line_end(line) if ends[1] < 0 else ends[1]
    shown = []
    for start in (o for o in text.boundaries[:-1] if lo - 8 <= o <= hi + 8 and text.line_of(o) == line):
        character = text.characters[start]
        if character == "\r\n":
            continue
        boxes = {reader_box(reader, o, pyatspi) for o in range(start, start + len(character))}
        name = f"line {line}, offset {start} {character!r}"
        check(len(boxes) == 1, f"{name}: its code points have the boxes {sorted(boxes)}")
        box = boxes.pop()
        if box[0] < left or box[0] + box[2] > right:
            continue
        check(box[1] == first_box[1] and box[3] == first_box[3], f"{name}: box {box} off the line's {first_box}")
        if character.isspace():
            check(picture.ink_in(box, inset=1) == 0, f"{name}: ink in the box {box} of a space")
        else:
            check(picture.ink_in(box) > 0, f"{name}: the box {box} is blank")
        at = reader.getOffsetAtPoint(box[0] + box[2] // 2, box[1] + box[3] // 2, pyatspi.DESKTOP_COORDS)
        check(at == start, f"{name}: the offset at the centre of its box {box} is {at}")
        for other, other_box in shown:
            overlap = min(box[0] + box[2], other_box[0] + other_box[2]) - max(box[0], other_box[0])
            check(overlap <= 1, f"{name}: its box {box} overlaps that of {other!r}, {other_box}")
        shown.append((character, box))
    check(shown, f"line {line}: no character shown")
    covered = set()
    for _, (x, _, width, _) in shown:
        covered |= set(range(x - 1, x + width + 1))
    low, high = min(covered), max(covered)
    stray = [x for x, (count, caret) in picture.band(first_box[1], first_box[3]).items()
             if count and not caret and low <= x <= high and x not in covered]
    check(not stray, f"line {line}: ink in columns {stray} that no character's box holds")
    return len(shown)


@scenario
def screen_reader_on_every_script(d):
    """A screen reader follows the caret, moved by the keyboard, over Latin, Cyrillic, an accent that combines,
    emoji of several code points, Hebrew and Arabic among numbers, and tabs, on short lines and one past 4 KB,
    under a desktop's fonts. At each caret event it reads the line, the word and the character at the caret and
    the character's box; the boxes are checked against the screen's pixels: the drawn caret at an edge of the
    caret's, and on each line as shown, every character's glyph in its own box."""
    text = ReaderText(READER_LINES)
    path = os.path.join(d.files, "scripts.txt")
    with open(path, "wb") as f:
        f.write(text.text.encode())
    d.start_listar({"FONTCONFIG_FILE": os.path.abspath(ARGS.fonts)} if ARGS.fonts else None)
    events = d.listen("object:text-caret-moved")
    import pyatspi
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", path)
    editor = poll("the editor on the accessibility bus", lambda: next(iter(d.accessible_nodes(role="text")), None))
    reader = editor.queryText()
    wait_equal("the text the screen reader reads", lambda: reader.getText(0, -1), text.text)
    # The focus back in the editor, as Qt sees it too: else it takes the keys but draws no caret.
    wait_equal("the editor's focus after the Open dialog", lambda: editor.getState().contains(pyatspi.STATE_FOCUSED),
               True)
    check(reader.characterCount == len(text.text), f"{reader.characterCount} characters, expected {len(text.text)}")

    # The editor's text area: the run of its background colour across the picture, below the text.
    origin = d.geometry(d.main_window)[:2]
    x, y, width, height = editor.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    image = d.grab(d.main_window, 0, 0, *d.geometry(d.main_window)[2:])
    row = y + height - 40 - origin[1]
    back = image.pixel(x + width // 2 - origin[0], row)
    left = right = x + width // 2 - origin[0]
    while left > 0 and image.pixel(left - 1, row) == back:
        left -= 1
    while image.pixel(right, row) == back:
        right += 1
    viewport = (left + origin[0], right + origin[0])

    caret = reader.caretOffset
    checked, boxes = set(), 0
    press = d.key_stream()
    for key in reader_route(text):
        before = caret
        press(key)
        # Those of the file dialog's name field, and the editor's at the fill, may still be on their way.
        source = None
        while source != editor or caret == before:
            source, caret, _ = d.next_event(events, f"the editor's caret event after {key} at {before}")
        wrong = reader_expects(text, key, before, caret)
        check(wrong is None, f"{key} from {before} took the caret to {caret}: {wrong}")
        reader_reads(reader, text, caret, pyatspi)
        pictures = []

        def caret_shown():
            pictures[:] = [ReaderPicture(d, origin, back, viewport)]
            pictures.append(reader_caret_drawn(pictures[0], reader, text, caret, pyatspi))
            return pictures[1] is None
        try:
            poll(f"the caret drawn at {caret}", caret_shown, interval=0.01)
        except Failure:
            raise Failure(f"{key} to {caret}: {pictures[1]}") from None
        line = text.line_of(caret)
        shown = (line, reader_box(reader, text.starts[line], pyatspi)[0])   # the line, and how far it is scrolled
        if shown not in checked:
            boxes += reader_boxes_hold_ink(pictures[0], reader, text, line, pyatspi)
            checked.add(shown)
    check(all(e[0] != editor for e in events), f"caret events left over: {[e[1] for e in events if e[0] == editor]}")
    print(f"{len(reader_route(text))} caret moves read; {boxes} characters' boxes checked on {len(checked)} lines "
          f"as shown")
    d.key("alt+F4")
    expect_exit_without_prompt(d, "closing the unchanged page")

def main(desktop=Desktop, scenarios=SCENARIOS, usage=__doc__):
    global ARGS
    parser = argparse.ArgumentParser(description=usage, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listar", required=True)
    parser.add_argument("--session-manager", default="")
    parser.add_argument("--output", required=True)
    parser.add_argument("--fonts", default="", help="a fontconfig file: the fonts of a desktop, for the scenarios "
                                                    "that read what is drawn")
    parser.add_argument("scenario", choices=sorted(scenarios))
    ARGS = parser.parse_args()
    started = time.monotonic()
    try:
        with desktop(ARGS.scenario, ARGS.output, os.path.abspath(ARGS.listar)) as d:
            scenarios[ARGS.scenario](d)
    except Failure as failure:
        print(f"FAIL {ARGS.scenario}: {failure}")
        return 1
    except Exception:
        traceback.print_exc()
        print(f"FAIL {ARGS.scenario}: the driver itself failed")
        return 1
    print(f"PASS {ARGS.scenario} ({time.monotonic() - started:.1f} s)")
    return 0


ARGS = None

if __name__ == "__main__":
    sys.exit(main())

