#!/usr/bin/env python3
"""Listar's Wayland scenarios: a real compositor (sway, headless), keyboard (wtype, through the virtual-keyboard
protocol), mouse (wayvnc, through the virtual-pointer protocol), clipboard peer (wl-copy, wl-paste), and the
accessibility bus to read what the program shows.

    wayland.py --listar PATH --output DIR SCENARIO

As run.py, with a desktop of its own: WaylandDesktop below. E2E_ROUNDS=<n> runs the exit_paths scenario n times
over (the full run does so). sway refuses to run as root, so when the tests run as
root it runs as the unprivileged user `nobody` in a folder of its own; the program and the peers stay with the
caller and reach the compositor's sockets by their full paths. On failure the screen (grim), the compositor's
window tree and the logs land in DIR.
"""
import hashlib
import json
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True   # nothing lands in the source tree
import run
from desktop import HERE, TITLE, WAIT, Desktop, Failure, _die_with_parent, poll
from run import (check, expect_exit_code_0, expect_exit_without_prompt, expect_menu, file_menu, read_bytes,
                 wait_equal, wait_file)

SCENARIOS = {}
PROTOCOL_LOGGED = {"long_open_and_save"}     # scenarios that read what the compositor and the program said
APP_ID = "org.listar.listar"        # the desktop entry's id (LISTAR_APP_ID), which names the window on Wayland
MODIFIER_KEYS = {"alt": "Alt_L", "ctrl": "Control_L", "shift": "Shift_L"}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


class WaylandDesktop(Desktop):
    """A throw-away Wayland desktop: sway, a private session bus, and Листарь on Qt's wayland platform.

    Windows are sway's views, named by their container ids; a drop-down menu is a popup of its window, not a
    view, and is seen through the accessibility bus."""

    def _start(self):
        self._start_compositor()
        self._start_session_bus()

    def _isolated_env(self):
        env = super()._isolated_env()
        env["QT_QPA_PLATFORM"] = "wayland"
        env["XDG_SESSION_TYPE"] = "wayland"
        # glibc fills freed memory with this byte (mallopt's M_PERTURB): a read of freed memory then finds the
        # same garbage every time instead of what happened to be left there, so that a use after free on the
        # way out (Qt 6.4's Wayland teardown had one) hangs or crashes the program in every run, not in one of
        # a hundred.
        env["MALLOC_PERTURB_"] = "16"
        return env

    def _start_compositor(self):
        # The compositor's own folder: its runtime folder (sockets) and home, private to whoever runs it.
        self.sway_dir = tempfile.mkdtemp(prefix="listar-e2e-sway-")
        config = os.path.join(self.sway_dir, "config")
        shutil.copy(os.path.join(HERE, "sway-config"), config)
        env = {"PATH": self.env["PATH"], "HOME": self.sway_dir, "XDG_RUNTIME_DIR": self.sway_dir,
               "LC_ALL": "C.UTF-8", "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1"}
        if self.name in PROTOCOL_LOGGED:
            # Every message the compositor sends and gets, with its time, into its log (sway-log below).
            env["WAYLAND_DEBUG"] = "server"
        argv = ["sway", "--config", config]
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            for path in (self.sway_dir, config):
                os.chown(path, user.pw_uid, user.pw_gid)
            # The parent-death signal is cleared by the change of user, so setpriv sets it again after it.
            argv = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                    "--pdeathsig", "SIGKILL", *argv]
        read_end, write_end = os.pipe()
        env["LISTAR_READY_FD"] = str(write_end)
        self._spawn("sway", argv, env=env, pass_fds=[write_end])
        os.close(write_end)
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = os.read(read_end, 256)
            if not chunk:
                break
            answer += chunk
        os.close(read_end)
        if len(answer.split()) != 2:
            raise Failure("sway did not start (see its log)")
        display, ipc = answer.decode().split()
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.sway_dir, display)
        self.env["SWAYSOCK"] = ipc
        # A headless seat has no keyboard, and each wtype brings one only while it runs: the program would bind it
        # too late for the first key, and lose the keyboard after every run. One idle virtual keyboard stays
        # plugged in, as a real keyboard does.
        self._spawn("keyboard", ["wtype", "-s", "86400000"])
        self._wait_input("keyboard")
        # The mouse: wayvnc turns a VNC client's pointer events into the compositor's virtual-pointer protocol.
        # Its pointer, too, is plugged in before the program starts, by a first move.
        path = os.path.join(self.tmp, "vnc.sock")
        self._spawn("wayvnc", ["wayvnc", "--unix-socket", path])
        self.pointer = poll("wayvnc to listen", lambda: _Rfb.connect(path))
        self.pointer.move(0, 0)
        self._wait_input("pointer")

    def sway_log(self):
        with open(os.path.join(self.tmp, "sway.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def _wait_input(self, kind):
        poll(f"the seat to have a {kind}", lambda: any(device.get("type") == kind for device in json.loads(
            self.run(["swaymsg", "--raw", "-t", "get_inputs"]))))

    def close(self, failed=False):
        if failed and self.env.get("SWAYSOCK"):
            if self.running():
                print(f"the program's views: {[(v['name'], v['focused']) for v in self._views()]}")
            elif self.listar:
                print(f"the program has ended, exit code {self.listar.returncode}")
            with open(os.path.join(self.tmp, "sway-tree.log"), "w") as f:
                f.write(self.run(["swaymsg", "--raw", "-t", "get_tree"], check=False))
            self.screenshot()
            if os.environ.get("E2E_PAUSE"):
                print(f"paused: WAYLAND_DISPLAY={self.env['WAYLAND_DISPLAY']} SWAYSOCK={self.env['SWAYSOCK']} "
                      f"listar pid {self.listar and self.listar.pid}", flush=True)
                time.sleep(float(os.environ["E2E_PAUSE"]))
        self.display = None     # an X server beside the compositor has nothing of the program to show
        super().close(failed)
        if getattr(self, "sway_dir", None):
            shutil.rmtree(self.sway_dir, ignore_errors=True)

    def screenshot(self):
        """Saves the screen as the compositor shows it, as a PNG in the output folder."""
        os.makedirs(self.output_dir, exist_ok=True)
        target = os.path.join(self.output_dir, f"{self.name}-failure.png")
        result = subprocess.run(["grim", target], env=self.env, capture_output=True, timeout=WAIT,
                                preexec_fn=_die_with_parent)
        print(f"screenshot: {target}" if result.returncode == 0 else f"no screenshot: {result.stderr.decode()}")

    # ---- the program's windows, as the compositor has them ---------------------------------------------------

    def _views(self):
        """Every view of the program that the compositor shows, as sway describes it."""
        if not self.listar:
            return []
        out = self.run(["swaymsg", "--raw", "-t", "get_tree"], check=False)
        try:
            tree = json.loads(out)
        except ValueError:
            return []
        found, stack = [], [tree]
        while stack:
            node = stack.pop()
            if node.get("pid") == self.listar.pid and node.get("visible"):
                found.append(node)
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def _view(self, window):
        return next((v for v in self._views() if v["id"] == window), None)

    def visible_windows(self):
        return [v["id"] for v in self._views()]

    def title(self, window):
        view = self._view(window)
        return view["name"] if view else None

    def window_named(self, title, exclude=()):
        return next((v["id"] for v in self._views() if v["name"] == title and v["id"] not in exclude), None)

    def active_window(self):
        return next((v["id"] for v in self._views() if v["focused"]), None)

    def shell(self, window):
        """The protocol the window came through: xdg_shell for a native Wayland window."""
        return self._view(window)["shell"]

    def size(self, window):
        """(width, height) of a window as the program has laid it out, without what the compositor draws around
        it (which may be larger: a compositor is free to give a fixed-size window more room)."""
        node = self.accessible_window(self.title(window))
        box = node.queryComponent().getExtents(self._atspi().WINDOW_COORDS)
        return box.width, box.height

    def resize(self, window, width, height):
        """The compositor gives a window a new size, frame included, as dragging its edge does."""
        self.run(["swaymsg", f"[con_id={window}]", "resize", "set", "width", f"{width} px", "height", f"{height} px"])

    def close_request(self, window):
        """The compositor asks the window to close (xdg_toplevel's close event), as its close button does."""
        self.run(["swaymsg", f"[con_id={window}]", "kill"])

    # ---- the pointer ------------------------------------------------------------------------------------------

    def click(self, x, y, button=1):
        self.pointer.click(x, y, button)

    def window_origin(self, window):
        """Where the top-left corner of a window's own surface is on the screen."""
        view = self._view(window)
        return view["rect"]["x"] + view["window_rect"]["x"], view["rect"]["y"] + view["window_rect"]["y"]

    # ---- the keyboard --------------------------------------------------------------------------------------

    def key(self, *keys):
        """Presses keys one after another, named as run.py names them for xdotool ("alt+F4", "Return")."""
        argv = ["wtype", "-d", "40"]
        for combination in keys:
            *modifiers, name = combination.split("+")
            # wtype's -M only sets the modifier state: a modifier alone (Alt, to reach the menu bar) is a key.
            name = MODIFIER_KEYS.get(name, name)
            argv += [arg for m in modifiers for arg in ("-M", m)]
            argv += ["-k", name]
            argv += [arg for m in reversed(modifiers) for arg in ("-m", m)]
        self.run(argv)

    def type(self, text):
        self.run(["wtype", "-d", "25", "--", text])

    # ---- the clipboard peer --------------------------------------------------------------------------------

    def clipboard_text(self):
        result = subprocess.run(["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"], env=self.env,
                                capture_output=True, timeout=WAIT, preexec_fn=_die_with_parent)
        return result.stdout if result.returncode == 0 else None

    def own_clipboard(self, data, target):
        path = os.path.join(self.tmp, f"clip-{len(self.children)}")
        with open(path, "wb") as f:
            f.write(data)
        with open(path, "rb") as source:
            proc = self._spawn("wl-copy", ["wl-copy", "--foreground", "--type", target], stdin=source)
        poll(f"wl-copy to own the clipboard with {target}", lambda: subprocess.run(
            ["wl-paste", "--no-newline", "--type", target], env=self.env, capture_output=True, timeout=WAIT,
            preexec_fn=_die_with_parent).stdout == data)
        return proc

    # ---- what a screen reader reads ------------------------------------------------------------------------

    def _atspi(self):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ.pop("DISPLAY", None)
        import pyatspi
        return pyatspi


class _Rfb:
    """The few messages of the remote framebuffer protocol (RFC 6143) that a mouse needs: a connection without
    security, and pointer events."""

    @staticmethod
    def connect(path):
        """A connection to the server listening at path, or None while nothing listens there yet."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
        except OSError:
            sock.close()
            return None
        return _Rfb(sock)

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(WAIT)
        version = self._read(12)
        if not version.startswith(b"RFB 003."):
            raise Failure(f"wayvnc greeted with {version!r}")
        self.sock.sendall(b"RFB 003.008\n")
        offered = self._read(self._read(1)[0])
        if 1 not in offered:
            raise Failure(f"wayvnc offers no connection without security: {list(offered)}")
        self.sock.sendall(b"\x01")
        if struct.unpack(">I", self._read(4))[0] != 0:
            raise Failure("wayvnc refused the connection")
        self.sock.sendall(b"\x01")                              # ClientInit: shared
        self._read(20)                                          # the screen's size and pixel format
        self._read(struct.unpack(">I", self._read(4))[0])      # the desktop's name

    def _read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise Failure("wayvnc closed the connection")
            data += chunk
        return data

    def _send(self, buttons, x, y):
        self.sock.sendall(struct.pack(">BBHH", 5, buttons, x, y))    # PointerEvent

    def move(self, x, y):
        self._send(0, x, y)

    def click(self, x, y, button):
        self._send(0, x, y)
        self._send(1 << (button - 1), x, y)
        self._send(0, x, y)


# ---- what a user does, step by step ---------------------------------------------------------------------------

def editor_text(d):
    return [node.queryText().getText(0, -1) for node in d.accessible_nodes(role="text")]


def expect_text(d, what, text):
    wait_equal(what, lambda: editor_text(d), [text])


def extents(d, node):
    """(x, y, width, height) of an accessible object inside its window."""
    box = node.queryComponent().getExtents(d._atspi().WINDOW_COORDS)
    return box.x, box.y, box.width, box.height


def drop_down_showing(d, menu):
    """Whether the drop-down of the menu-bar item `menu` is on the screen."""
    pyatspi = d._atspi()
    bar = d.accessible_nodes(role="menu bar")[0]
    top = next(n for n in d.accessible_nodes(bar, "menu item") if n.name == menu)
    popup = top.getChildAtIndex(0)
    popup.clear_cache()
    return popup.getState().contains(pyatspi.STATE_SHOWING)


def open_menu(d, menu, keys):
    """Opens a drop-down from the keyboard: Alt alone, then `keys` along the bar and down into it. A drop-down is
    a popup of the window, not a window the compositor lists, so the accessibility bus tells when it shows."""
    d.key("alt")
    d.key(*keys)
    poll(f'the "{menu}" menu to drop down', lambda: drop_down_showing(d, menu))


def close_menu(d, menu):
    d.key("Escape")
    poll(f'the "{menu}" menu to close', lambda: not drop_down_showing(d, menu))
    d.key("Escape")     # leaves the menu bar, the editor has the keys again


def choose_file_menu_item(d, ups):
    """Chooses a File item counted from the bottom, as run.py does: 1 "&выход", 4 "Сохранить &как..."."""
    open_menu(d, "Файл", ["Return"])
    d.key(*["Up"] * ups, "Return")


def answer_file_dialog(d, title, path):
    dialog = d.wait_window(title)
    d.wait_active(dialog)
    d.type(path)
    d.key("Return")
    d.wait_window_gone(dialog)
    d.wait_active(d.main_window)


def expect_prompt(d, text, exclude=()):
    """Waits for a new save prompt to come up and take the keyboard, and checks what it says."""
    box = d.wait_window("Warning", exclude=exclude)
    d.wait_active(box)
    wait_equal("the prompt's text", lambda: d.labels("Warning"), [text])
    return box


def click_tab(d, index):
    """Clicks the middle of tab `index`, found where the accessibility bus says it is."""
    tabs = d.accessible_nodes(role="page tab")
    check(len(tabs) > index, f"tab {index} not found: {[t.name for t in tabs]}")
    x, y, width, height = extents(d, tabs[index])
    left, top = d.window_origin(d.main_window)
    d.click(left + x + width // 2, top + y + min(height, 21) // 2)


# ---- the scenarios ----------------------------------------------------------------------------------------------

@scenario
def start(d):
    """In a session that has both a Wayland compositor and an X server (as XWayland gives one), with nothing
    chosen, Qt puts the program on Wayland: one window of its own, titled "Листарь", named by its desktop entry,
    at the designed size, the editor and the tab strip laid out in it, also after a resize. A close request from
    the compositor with nothing changed ends it with 0."""
    d._start_x()
    main = d.start_listar({"QT_QPA_PLATFORM": ""})     # empty is unset for Qt
    check(d.visible_windows() == [main], f"windows of the program: {[d.title(w) for w in d.visible_windows()]}")
    check(d.shell(main) == "xdg_shell", f"the window came through {d.shell(main)}, not as a Wayland window")
    x_windows = d.run(["xwininfo", "-root", "-children"])
    check(" 0 children." in x_windows, f"the program made windows on the X server: {x_windows}")
    app_id = d._view(main)["app_id"]
    check(app_id == APP_ID, f"the window's app id is {app_id!r}, not the desktop entry's {APP_ID}")
    wait_equal("the title", lambda: d.title(main), TITLE)

    bar = d.accessible_nodes(role="menu bar")[0]
    editor = d.accessible_nodes(role="text")[0]
    strip = d.accessible_nodes(role="page tab list")[0]
    _, _, _, menu_height = extents(d, bar)
    check(d.size(main) == (389, menu_height + 306),
          f"window {d.size(main)}, expected 389 x {menu_height + 306} (a {menu_height} px menu bar and 306)")
    check(extents(d, editor) == (0, menu_height, 389, 285), f"the editor at {extents(d, editor)}")
    check(extents(d, strip) == (0, menu_height + 285, 389, 21), f"the tab strip at {extents(d, strip)}")
    # Made larger by the compositor: the strip stays 21 px along the bottom, the editor takes the rest.
    d.resize(main, 600, 450)
    width, height = poll("the window to take its new size", lambda: next(
        (size for size in [d.size(main)] if size != (389, menu_height + 306)), None))
    wait_equal("the layout after the resize", lambda: (extents(d, editor), extents(d, strip)),
               ((0, menu_height, width, height - menu_height - 21), (0, height - 21, width, 21)))
    d.close_request(main)
    expect_exit_without_prompt(d, "the close request with nothing changed")


@scenario
def typing_and_menus(d):
    """Keys typed go into the editor (Enter a line break, Tab nothing); the File menu opens from the keyboard with
    the states a screen reader reads; the editor has the keys again after it."""
    d.start_listar()
    d.type("Hello, мир ✓")
    d.key("Return")
    d.type("second\tline")
    expect_text(d, "the typed text", "Hello, мир ✓\r\nsecond" + "line")
    open_menu(d, "Файл", ["Return"])
    expect_menu(d, "Файл", file_menu(save_enabled=False))          # untitled: Save is greyed
    d.key("Right")                                                 # along the bar to Редактирование
    poll('the "Редактирование" menu to drop down', lambda: drop_down_showing(d, "Редактирование"))
    expect_menu(d, "Редактирование", [("Вырезать", False, "Ctrl+X"), ("Копировать", False, "Ctrl+C"),
                                      ("Вставить", False, "Ctrl+V")])
    close_menu(d, "Редактирование")
    d.type("!")
    expect_text(d, "the text after the menus", "Hello, мир ✓\r\nsecondline!")
    d.close_request(d.main_window)
    expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


@scenario
def close_prompts_in_tab_order(d):
    """The compositor's close request with two changed pages: the prompts come in tab order; Cancel on the first
    and No on the second keep the window, the pages and their text; the next close request asks only about the
    first page, and No ends the program with 0, nothing written."""
    d.start_listar()
    d.type("page one")
    choose_file_menu_item(d, 4)
    answer_file_dialog(d, "Save As", os.path.join(d.files, "Notes-On-Page-One.TXT"))
    saved = os.path.join(d.files, "notes-on-page-one.txt")
    wait_file(saved, b"page one", "the first page's file")
    d.type(" changed")                      # page 0 modified again
    d.key("ctrl+n")                         # page 1, untitled
    wait_equal("the tab captions", d.tab_captions, ["Notes-on-pag", "Страница"])
    click_tab(d, 1)
    expect_text(d, "the second page shown", "")
    d.type("page two")                      # page 1 modified

    d.close_request(d.main_window)
    box = expect_prompt(d, "Save changes to Notes-on-pag?")
    d.key("Escape")                         # Cancel
    box = expect_prompt(d, "Save changes to Страница?", exclude=[box])
    d.key("alt+n")                          # No
    d.wait_window_gone(box)
    check(d.running(), "Листарь ended although the first page was answered Cancel")
    d.wait_active(d.main_window)
    wait_equal("the tab captions after Cancel", d.tab_captions, ["Notes-on-pag", "Страница"])
    expect_text(d, "the second page's text after the prompts", "page two")

    d.close_request(d.main_window)
    box = expect_prompt(d, "Save changes to Notes-on-pag?", exclude=[box])
    d.key("alt+n")

    def outcome():
        if not d.running():
            return "ended"
        if d.window_named("Warning", exclude=[box]):
            return "a second prompt came: page 1 still counted as modified after No"
        return None
    result = poll("the close to end the program", outcome)
    check(result == "ended", result)
    expect_exit_code_0(d, "No to the only prompt left")
    check(read_bytes(saved) == b"page one", f"page 0's file holds {read_bytes(saved)!r}")
    check(sorted(os.listdir(d.files)) == ["notes-on-page-one.txt"], f"files: {sorted(os.listdir(d.files))}")


@scenario
def save_as(d):
    """Typed text saved through the File menu's Save As into a new file named with capitals: the file is created
    with the small-letter name and holds the typed bytes; the editor has the keys again, and Ctrl+S writes what
    it took."""
    d.start_listar()
    d.type("Hello, world!")
    d.key("Return")
    d.type("мир")
    choose_file_menu_item(d, 4)
    answer_file_dialog(d, "Save As", os.path.join(d.files, "New.TXT"))
    path = os.path.join(d.files, "new.txt")
    wait_file(path, "Hello, world!\r\nмир".encode(), "new.txt after Save As")
    wait_equal("the title after saving", lambda: d.title(d.main_window), TITLE)
    wait_equal("the tab caption after saving", d.tab_captions, ["New.txt"])
    d.type(" ✓")
    d.key("ctrl+s")
    wait_file(path, "Hello, world!\r\nмир ✓".encode(), "new.txt after typing and Ctrl+S")
    check(sorted(os.listdir(d.files)) == ["new.txt"], f"files written: {sorted(os.listdir(d.files))}")
    d.close_request(d.main_window)
    expect_exit_without_prompt(d, "closing after the save")


@scenario
def about_box(d):
    """The about box is titled "Об авторе", of its fixed size, shows its two lines; Escape leaves it open and
    Enter closes it, and the editor has the keys again."""
    d.start_listar()
    open_menu(d, "Помощь", ["Left", "Return"])      # round to "&Помощь", dropped down on "&Об авторе..."
    d.key("Return")
    box = d.wait_window("Об авторе")
    d.wait_active(box)
    check(d.size(box) == (298, 217), f"the about box is {d.size(box)}, not 298 x 217")
    labels = d.labels("Об авторе")
    check(len(labels) == 2 and labels[0].startswith("Автор программы:   ") and labels[1].startswith("E-mail автора: "),
          f"the about box's labels: {labels}")
    d.key("Escape")
    d.key("Return")
    d.wait_window_gone(box)
    d.wait_active(d.main_window)
    d.type("x")
    expect_text(d, "the text typed after the about box", "x")
    d.close_request(d.main_window)
    expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


@scenario
def focus_after_dialogs(d):
    """After the Open dialog, the colour dialog and a save prompt, each closed from the keyboard, the main window
    is active again and its editor takes the keys."""
    d.start_listar()

    def colour_dialog():
        open_menu(d, "Опции", ["Right", "Right", "Return"])
        d.key("Return")                     # "&Фон..."
        return d.wait_window("Select Color")

    def open_dialog():
        d.key("ctrl+o")
        return d.wait_window("Open")

    def save_prompt():
        d.close_request(d.main_window)
        return expect_prompt(d, "Save changes to Страница?")

    typed = ""
    # Open comes first: on a changed page it would save first.
    for what, dialog in (("the Open dialog", open_dialog), ("the colour dialog", colour_dialog),
                         ("the save prompt", save_prompt)):
        window = dialog()
        d.wait_active(window)
        d.key("Escape")                     # Cancel
        d.wait_window_gone(window)
        d.wait_active(d.main_window)
        typed += "x"
        d.type("x")
        expect_text(d, f"the text typed after {what}", typed)
    d.close_request(d.main_window)
    expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


@scenario
def clipboard(d):
    """Text copied in Листарь is read by another program; text another program offers is pasted, with its line
    breaks made CR LF; with only a picture on the clipboard, Paste is greyed and Ctrl+V does nothing."""
    d.start_listar()
    d.type("copied out")
    d.key("Return")
    d.type("second line")
    d.key("ctrl+a", "ctrl+c")
    wait_equal("the copied text on the clipboard", d.clipboard_text, b"copied out\nsecond line")

    d.own_clipboard("from wl-copy\nсо второй строкой ✓".encode(), "text/plain;charset=utf-8")
    d.key("ctrl+a", "ctrl+v")               # replaces the selection
    pasted = "from wl-copy\r\nсо второй строкой ✓"
    expect_text(d, "the pasted text", pasted)

    d.own_clipboard(run._tiny_png(), "image/png")
    open_menu(d, "Редактирование", ["Right", "Return"])
    expect_menu(d, "Редактирование", [("Вырезать", False, "Ctrl+X"), ("Копировать", False, "Ctrl+C"),
                                      ("Вставить", False, "Ctrl+V")])   # nothing selected, no text to paste
    close_menu(d, "Редактирование")
    d.key("ctrl+v")                         # a picture only: nothing
    d.type("!")
    expect_text(d, "the text after Ctrl+V with a picture on the clipboard", pasted + "!")
    d.close_request(d.main_window)
    expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


def wl_paste(d, *args, timeout=WAIT):
    """What wl-paste reads (the clipboard's text unless told), or None when it fails."""
    result = subprocess.run(["wl-paste", "--no-newline", *args], env=d.env, capture_output=True, timeout=timeout,
                            preexec_fn=_die_with_parent)
    return result.stdout if result.returncode == 0 else None


def open_file(d, path):
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", path)


# A text with what the way out changes: CR LF line breaks (LF outside), bytes that are not UTF-8 (each broken
# start U+FFFD outside), an emoji of two code points.
TRICKY = b"first line\r\nbad \xff\xfe bytes and \xf0\x9f\x98 cut\r\n\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\r\nend"
TRICKY_OUT = "first line\nbad \ufffd\ufffd bytes and \ufffd cut\n\U0001F44D\U0001F3FD\nend".encode()


@scenario
def clipboard_served(d):
    """Our own selection owner: another program reads the exact UTF-8 of our copy (LF, replaced bytes, in every
    text format) and our exact bytes in our own format, from the clipboard and the primary selection; wl-copy's
    text is pasted with its line breaks made CR LF; a second running copy of the program pastes our exact bytes."""
    path = os.path.join(d.files, "tricky.txt")
    with open(path, "wb") as f:
        f.write(TRICKY)
    first = d.start_listar()
    open_file(d, path)
    d.key("ctrl+a", "ctrl+c")
    wait_equal("the copied text on the clipboard", d.clipboard_text, TRICKY_OUT)
    types = wl_paste(d, "--list-types").decode().split()
    check({"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT",
           "application/x-listar-text"} == set(types), f"the clipboard's types: {types}")
    for kind in ("text/plain", "UTF8_STRING", "STRING", "TEXT"):
        check(wl_paste(d, "--type", kind) == TRICKY_OUT, f"{kind}: {wl_paste(d, '--type', kind)!r}")
    check(wl_paste(d, "--type", "application/x-listar-text") == TRICKY, "our exact bytes")
    # Select All offered the primary selection too.
    check(wl_paste(d, "--primary", "--type", "text/plain;charset=utf-8") == TRICKY_OUT,
          f"the primary selection: {wl_paste(d, '--primary')!r}")
    check(wl_paste(d, "--primary", "--type", "application/x-listar-text") == TRICKY, "primary's exact bytes")

    # A second copy of the program pastes the first one's exact bytes, and saves them.
    first_process = d.listar
    second = d.start_listar()
    d.key("ctrl+v")
    saved = os.path.join(d.files, "pasted.txt")
    choose_file_menu_item(d, 4)
    answer_file_dialog(d, "Save As", saved)
    wait_equal("the second copy's saved paste", lambda: os.path.exists(saved) and read_bytes(saved), TRICKY)
    d.close_request(second)
    expect_exit_without_prompt(d, "the second copy, saved")
    d.listar, d.main_window = first_process, first
    d.wait_active(first)

    # Another program's text, any line breaks, pasted with CR LF.
    d.own_clipboard("из wl-copy\r\nLF\nCR\rend ✓".encode(), "text/plain;charset=utf-8")
    d.key("ctrl+a", "ctrl+v")
    expect_text(d, "the pasted text", "из wl-copy\r\nLF\r\nCR\r\nend ✓")
    d.close_request(first)
    expect_prompt(d, "Save changes to Tricky.txt?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


class SlowReader:
    """A program reading the clipboard (wl-paste) whose output nobody reads for `pause` seconds: the pipe between
    the two programs fills, and the writer at the other end waits. What comes through is hashed."""

    def __init__(self, d, args, pause):
        self.paste = subprocess.Popen(["wl-paste", "--no-newline", *args], env=d.env, stdout=subprocess.PIPE,
                                      preexec_fn=_die_with_parent)
        self.pause, self.started, self.took = pause, time.monotonic(), None
        self.digest, self.size = None, 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        time.sleep(self.pause)
        digest = hashlib.sha256()
        while chunk := self.paste.stdout.read(1 << 20):
            digest.update(chunk)
            self.size += len(chunk)
        self.paste.wait()
        self.took = time.monotonic() - self.started
        self.digest = digest.hexdigest()

    def result(self, timeout):
        self.thread.join(timeout)
        if self.thread.is_alive():
            self.paste.kill()
            raise Failure(f"wl-paste {self.paste.args[2:]} did not end within {timeout} s ({self.size} bytes read)")
        return self.digest, self.size


def answers_meanwhile(d, node, seconds, limit=1.0):
    """Asks the program where its caret is (a screen reader's question, answered on the loop's thread) for
    `seconds`; each answer must come within `limit` s. The slowest time."""
    slowest, end = 0.0, time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        node.queryText().caretOffset
        took = time.monotonic() - started
        slowest = max(slowest, took)
        check(took < limit, f"the program answered a screen reader after {took:.1f} s while another program read")
        time.sleep(0.05)
    return slowest


def big_text_digests(size):
    """The text run.write_big_text writes (LF line breaks), and as the editor holds it (CR LF): sha256 and size of
    each."""
    block = (b"x" * 63 + b"\n") * (1 << 14)
    count = size // len(block)
    lf, crlf = hashlib.sha256(), hashlib.sha256()
    for _ in range(count):
        lf.update(block)
        crlf.update(block.replace(b"\n", b"\r\n"))
    return (lf.hexdigest(), count * len(block)), (crlf.hexdigest(), count * len(block) * 65 // 64)


def huge_copy(d, size, pause):
    """A copy of `size` bytes read by three programs at once (the clipboard as UTF-8 and as our exact bytes, and
    the primary selection) whose readers wait `pause` s before they read: meanwhile the program answers, and a new
    copy and a new selection end none of the transfers; each gets the whole text. The program's peak memory grows
    by less than a third of the text. Returns the times the readers took and the growth of the peak."""
    path = os.path.join(d.files, "big.txt")
    run.write_big_text(path, size)
    lf, crlf = big_text_digests(size)
    d.start_listar({"MALLOC_PERTURB_": "0"})
    d.key("ctrl+o")
    answer_file_dialog(d, "Open", path)
    def editor():
        try:   # the dialog's objects may be going as they are listed
            node = d.accessible_nodes(role="text")[0]
            return node if node.queryText().characterCount == crlf[1] else None
        except Exception:
            return None
    node = poll("the opened text on the accessibility bus", editor, timeout=300, interval=0.5)
    # Keys go to the main window once no progress (of the open, or of the count a screen reader's question
    # starts) takes them.
    poll("the main window alone", lambda: d.visible_windows() == [d.main_window], timeout=120)
    d.wait_active(d.main_window)
    peak = run.peak_resident(d)
    d.key("ctrl+a", "ctrl+c")
    wait_equal("the copy's types", lambda: (wl_paste(d, "--list-types") or b"").count(b"x-listar-text"), 1)
    readers = [SlowReader(d, ["--type", "text/plain;charset=utf-8"], pause),
               SlowReader(d, ["--type", "application/x-listar-text"], pause),
               SlowReader(d, ["--primary", "--type", "UTF8_STRING"], pause)]
    slowest = answers_meanwhile(d, node, 1.0)
    # A new selection and a new copy while all three transfers wait: each goes on with what it was asked for.
    d.key("ctrl+End", "shift+Up", "ctrl+c")
    wait_equal("the new copy on the clipboard", lambda: (d.clipboard_text() or b"")[:100], b"x" * 63 + b"\n")
    check((wl_paste(d, "--primary") or b"")[:100] == b"x" * 63 + b"\n", "the new primary selection")
    slowest = max(slowest, answers_meanwhile(d, node, max(0.0, pause - 1.5)))
    took = []
    for reader, expected, what in zip(readers, (lf, crlf, lf), ("UTF-8", "exact bytes", "primary selection")):
        got = reader.result(timeout=max(60, size / (8 << 20)))
        check(got == expected, f"{what}: {got[1]} bytes read (sha256 {got[0][:12]}), expected {expected[1]}")
        took.append(reader.took)
    grown = run.peak_resident(d) - peak
    print(f"{size >> 20} MB: readers took {', '.join(f'{t:.1f}' for t in took)} s (after a {pause} s pause), "
          f"peak +{grown} MB, slowest answer meanwhile {slowest * 1000:.0f} ms")
    check(grown < size / 3 / (1 << 20), f"the peak grew by {grown} MB while {size >> 20} MB were read")
    d.close_request(d.main_window)
    expect_exit_without_prompt(d, "the opened text, unchanged")
    os.unlink(path)
    return took, grown


@scenario
def clipboard_served_large(d):
    """128 MB read by three programs at once, each waiting 3 s before it reads: see huge_copy."""
    huge_copy(d, 128 << 20, 3)


@scenario
def clipboard_served_huge(d):
    """1 GiB, as clipboard_served_large (the full run)."""
    huge_copy(d, run.GIB, 3)


@scenario
def close_request_while_modal(d):
    """While the about box or the Save As dialog is open, the main window takes no input: the compositor's close
    request to it changes nothing. Each key below follows the close request, so had the close query run, its
    prompt would have taken the key."""
    d.start_listar()
    d.type("unsaved")
    open_menu(d, "Помощь", ["Left", "Return"])
    d.key("Return")
    box = d.wait_window("Об авторе")
    d.wait_active(box)
    d.close_request(d.main_window)
    d.key("Return")                         # Хорошо
    d.wait_window_gone(box)
    d.wait_active(d.main_window)
    check(d.window_named("Warning") is None, "the close query ran while the about box was open")

    choose_file_menu_item(d, 4)
    dialog = d.wait_window("Save As")
    d.wait_active(dialog)
    d.close_request(d.main_window)
    d.key("Escape")                         # Cancel
    d.wait_window_gone(dialog)
    d.wait_active(d.main_window)
    others = [d.title(w) for w in d.visible_windows() if w != d.main_window]
    check(not others, f"after the close request while Save As was open: {others}")
    expect_text(d, "the text after both", "unsaved")

    d.close_request(d.main_window)
    expect_prompt(d, "Save changes to Страница?")
    d.key("alt+n")
    expect_exit_code_0(d, "No to the only prompt")


@scenario
def exit_paths(d):
    """The ways the program ends on Wayland, each in a fresh process and each ending with 0: the compositor's
    close request with nothing changed; with a changed page, answered No; SIGTERM with nothing changed; the
    first round each also after the about box has been open. E2E_ROUNDS (default 1) runs them that many times
    over."""
    rounds = int(os.environ.get("E2E_ROUNDS", "1"))
    for round in range(rounds):
        for about in (False, True) if round == 0 else (False,):
            for how in ("close request", "No to the prompt", "SIGTERM"):
                what = f"round {round + 1} of {rounds}: {how}{' after the about box' if about else ''}"
                d.start_listar()
                if about:
                    open_menu(d, "Помощь", ["Left", "Return"])
                    d.key("Return")
                    box = d.wait_window("Об авторе")
                    d.wait_active(box)
                    d.key("Return")
                    d.wait_window_gone(box)
                    d.wait_active(d.main_window)
                if how == "SIGTERM":
                    d.listar.terminate()
                    expect_exit_without_prompt(d, what)
                elif how == "close request":
                    d.close_request(d.main_window)
                    expect_exit_without_prompt(d, what)
                else:
                    d.type("x")
                    expect_text(d, f"{what}: the typed text", "x")
                    d.close_request(d.main_window)
                    expect_prompt(d, "Save changes to Страница?")
                    d.key("alt+n")
                    expect_exit_code_0(d, what)


# ---- long work: the compositor's ping ---------------------------------------------------------------------------

_MESSAGE = re.compile(r"^\[\s*(\d+)\.(\d+)\]\s+(-> )?(\w+)@(\d+)\.(\w+)\((.*)\)$")


class Toplevel:
    """A window of the program as the compositor's protocol log tells it: created, titled, committed, pinged."""

    def __init__(self, created, surface, pressed):
        self.created = created          # times are the log's, in seconds
        self.surface = surface
        self.pressed = pressed          # when the program was last sent a key press before, or None
        self.title = None
        self.commits = []
        self.ping = None                # (sent, answered or None), the first ping after it was made
        self.destroyed = None


def toplevels(log):
    """The windows of the one client that has them (the program), in the order made, from a log of the
    compositor's messages (WAYLAND_DEBUG=server). sway pings a client once for each new window: at its first
    commit, xdg_wm_base.ping, which the client answers with xdg_wm_base.pong from its event loop."""
    surfaces, live, made, pings = {}, {}, [], {}
    pressed, offset, last = None, 0.0, 0.0
    for line in log.splitlines():
        m = _MESSAGE.match(line)
        if not m:
            continue
        # Milliseconds of the wall clock's microseconds cut to 32 bits: they start again every 71 minutes.
        at = int(m.group(1)) / 1000 + int(m.group(2)) / 1e6 + offset
        if at < last - 2 ** 31 / 1e6:
            offset += 2 ** 32 / 1e6
            at += 2 ** 32 / 1e6
        last = at
        interface, number, message, args = m.group(4), int(m.group(5)), m.group(6), m.group(7)
        if interface == "xdg_wm_base" and message == "get_xdg_surface":
            ids = re.findall(r"@(\d+)", args)
            surfaces[int(ids[0])] = int(ids[1])
        elif interface == "xdg_surface" and message == "get_toplevel":
            window = Toplevel(at, surfaces.get(number), pressed)
            live[int(re.search(r"@(\d+)", args).group(1))] = window
            made.append(window)
        elif interface == "xdg_toplevel" and number in live:
            if message == "set_title":
                live[number].title = args.strip('"')
            elif message == "destroy":
                live.pop(number).destroyed = at
        elif interface == "wl_surface" and message == "commit":
            for window in live.values():
                if window.surface == number:
                    window.commits.append(at)
        elif interface == "wl_keyboard" and message == "key" and m.group(3) and args.endswith(", 1"):
            pressed = at
        elif interface == "xdg_wm_base" and message == "ping" and m.group(3):
            if made and made[-1].ping is None:
                made[-1].ping = (at, None)
                pings[args] = made[-1]
        elif interface == "xdg_wm_base" and message == "pong" and args in pings:
            window = pings.pop(args)
            window.ping = (window.ping[0], at)
    return made


def progress_since(d, before):
    """The first window titled as the program that it made after the first `before` windows, or None."""
    return next((w for w in toplevels(d.sway_log())[before:] if w.title == TITLE), None)


def expect_pinged_progress(d, what, before):
    """The progress of long work whose key was the last one pressed and that began after the program had made
    `before` windows: a new window of the program titled as it is, made 0.3 s or more after the key; the
    compositor's ping at its first commit answered within a second while the work still ran (the progress still
    on the screen after the answer). Returns its view."""
    progress = d.wait_window(TITLE, exclude=[d.main_window], timeout=10)
    window = poll(f"the compositor's ping of the {what}'s progress to be answered", lambda: next(
        (w for w in [progress_since(d, before)] if w and w.ping and w.ping[1]), None), timeout=5)
    check(progress in d.visible_windows(), f"the {what} ended before its progress had been looked at")
    shown = window.created - window.pressed
    answered = window.ping[1] - window.ping[0]
    check(shown >= 0.29, f"the progress of the {what} was made {shown:.2f} s after its key")
    check(answered <= 1.0, f"the compositor's ping during the {what} was answered after {answered:.2f} s")
    print(f"{what}: the progress made {shown:.2f} s after the key, the compositor's ping answered in "
          f"{answered * 1000:.1f} ms")
    return progress


def expect_repainted(d, what, before):
    """The progress of the work begun after the program had made `before` windows, once gone, as the compositor
    saw it: drawn anew (its surface committed) after the program had answered the ping, while it still showed."""
    window = progress_since(d, before)
    later = [at for at in window.commits if window.ping[1] < at < window.destroyed]
    check(later, f"the progress of the {what} was not drawn again after the ping was answered")
    frames = window.commits
    pause = max(b - a for a, b in zip(frames, frames[1:]))
    print(f"{what}: the progress was drawn {len(frames)} times in {window.destroyed - window.created:.1f} s, "
          f"the longest pause between two frames {pause * 1000:.0f} ms")


def read_until_gone(d, progress, what, timeout=120):
    """Between the compositor's pings, a screen reader's questions: the progress bar's value read through the
    accessibility bus, which the program answers from its event loop, until the progress has gone. Each answer
    comes within a second, and the values move."""
    def find():
        for node in d.accessible_app():
            if node is not None and node.name == TITLE:
                bars = d.accessible_nodes(node, "progress bar")
                if bars:
                    return bars[0]
        return None
    bar = poll(f"the progress bar of the {what} on the accessibility bus", find)
    deadline = time.monotonic() + timeout
    values, slowest = [], 0.0
    while progress in d.visible_windows():
        check(time.monotonic() < deadline, f"the {what} still going after {timeout} s")
        asked = time.monotonic()
        try:
            value = bar.queryValue().currentValue
        except Exception:
            check(progress not in d.visible_windows(), f"the progress bar of the {what} could not be read")
            break
        slowest = max(slowest, time.monotonic() - asked)
        check(slowest <= 1.0, f"the progress bar's value during the {what} was told after {slowest:.2f} s")
        values.append(value)
        time.sleep(0.1)
    check(len(set(values)) >= 2, f"the progress bar of the {what} did not move: {sorted(set(values))}")
    print(f"{what}: the progress bar read {len(values)} times, from {values[0]:g} to {values[-1]:g}, the slowest "
          f"answer in {slowest * 1000:.0f} ms")


@scenario
def long_open_and_save(d):
    """A 2 GiB open and save on Wayland answer the compositor: sway pings the program when a window of it first
    shows (it pings at no other time), and the progress of each is such a window, made while the work runs; the
    progress is drawn anew after the answer, and its bar, read by a screen reader all along, moves. Escape cancels the open (the empty untitled page stays); the save
    ends with the file whole. For the full run only, as run.py's scenario of the same name."""
    path = os.path.join(d.files, "big.txt")
    run.write_big_text(path, 2 * run.GIB)
    # Without the freed-memory filling of the other scenarios: with it, glibc writes over every block it hands
    # out, the whole room a 2 GiB read reserves included (4 GiB, most of it never used).
    d.start_listar({"MALLOC_PERTURB_": "0"})
    captions = d.tab_captions()

    d.key("ctrl+o")
    before = len(toplevels(d.sway_log()))
    confirm_file_dialog(d, "Open", path)
    progress = expect_pinged_progress(d, "open", before)
    d.wait_active(progress)
    d.key("Escape")
    d.wait_window_gone(progress)
    expect_repainted(d, "open", before)
    expect_text(d, "the text after Cancel", "")
    check(d.tab_captions() == captions, f"tabs after Cancel: {d.tab_captions()}")

    d.key("ctrl+o")
    before = len(toplevels(d.sway_log()))
    confirm_file_dialog(d, "Open", path)
    progress = expect_pinged_progress(d, "whole open", before)
    read_until_gone(d, progress, "whole open")
    d.wait_window_gone(progress)
    expect_repainted(d, "whole open", before)
    d.wait_active(d.main_window)
    d.type("y")
    before = len(toplevels(d.sway_log()))
    d.key("ctrl+s")
    progress = expect_pinged_progress(d, "save", before)
    read_until_gone(d, progress, "save")
    d.wait_window_gone(progress)
    expect_repainted(d, "save", before)
    check(os.path.getsize(path) == 2 * run.GIB + 2 * run.GIB // 64 + 1, f"saved size {os.path.getsize(path)}")
    os.unlink(path)


def confirm_file_dialog(d, title, path):
    """As answer_file_dialog, without waiting for the main window to have the keyboard again (long work's
    progress may take it first)."""
    dialog = d.wait_window(title)
    d.wait_active(dialog)
    d.type(path)
    d.key("Return")
    d.wait_window_gone(dialog)


def main():
    return run.main(WaylandDesktop, SCENARIOS, __doc__)


if __name__ == "__main__":
    sys.exit(main())
