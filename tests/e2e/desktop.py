"""A throw-away desktop for one scenario: Xvfb, openbox and Листарь in an isolated environment, driven from outside.

Everything is started as a child of this process and stopped again by Desktop.close(), which the scenarios run from
a `with` block; the children also get SIGKILL from the kernel should this process die first (PR_SET_PDEATHSIG).
Waits poll with a deadline; nothing sleeps for a fixed time to let the program catch up.
"""
import ctypes
import os
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Листарь"
WAIT = 20.0          # seconds for anything the program should do in well under one


class Failure(Exception):
    pass


_PRCTL = ctypes.CDLL("libc.so.6", use_errno=True).prctl   # looked up here: the child must not load libraries
# Xlib is used from two threads here (WindowWatch has one of its own), each with a connection of its own; this
# must be its first call in the process.
ctypes.CDLL("libX11.so.6").XInitThreads()


def _die_with_parent():
    # Runs in the child between fork and exec: SIGKILL when the test driver goes away, however it goes.
    _PRCTL(1, signal.SIGKILL)   # PR_SET_PDEATHSIG


def _terminate_on_signal(signum, frame):
    raise Failure(f"stopped by signal {signum}")


def poll(what, predicate, timeout=WAIT, interval=0.05):
    """Calls predicate until it returns something true and returns that; Failure naming `what` at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def _xprop_string(text):
    """Decodes the quoted value xprop prints (backslash escapes, octal for bytes it cannot show)."""
    out = bytearray()
    i = 0
    raw = text.encode()
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            nxt = raw[i + 1:i + 4]
            if re.fullmatch(rb"[0-7]{3}", nxt):
                out.append(int(nxt, 8))
                i += 4
                continue
            out.append(raw[i + 1])
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")


class Desktop:
    def __init__(self, name, output_dir, listar):
        self.name = name
        self.output_dir = output_dir
        self.listar_path = listar
        self.children = []       # (label, Popen), stopped in reverse order
        self.listar = None
        self.main_window = None
        self.tmp = tempfile.mkdtemp(prefix=f"listar-e2e-{name}-")
        self.files = os.path.join(self.tmp, "files")
        os.makedirs(self.files)
        self.env = self._isolated_env()
        self.display = None

    # ---- life cycle -------------------------------------------------------------------------------------------

    def __enter__(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, _terminate_on_signal)
        try:
            self._start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def _start(self):
        """Starts the desktop's servers: here an X server, the session bus and the window manager."""
        self._start_x()
        self._start_session_bus()
        self._start_wm()

    def __exit__(self, kind, value, tb):
        self.close(failed=kind is not None)
        return False

    def _isolated_env(self):
        home = os.path.join(self.tmp, "home")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "TMPDIR": os.path.join(self.tmp, "tmp"),
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            # The program's accessibility bridge is on, so that the scenarios read what it shows.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(env[key], exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def _spawn(self, label, argv, env=None, **kwargs):
        log = open(os.path.join(self.tmp, f"{label}.log"), "ab")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", log)
        proc = subprocess.Popen(argv, env=env or self.env, stdin=kwargs.pop("stdin", subprocess.DEVNULL),
                                preexec_fn=kwargs.pop("preexec_fn", _die_with_parent), **kwargs)
        log.close()
        self.children.append((label, proc))
        return proc

    def _spawn_telling(self, label, argv_for_fd):
        """Starts a server that writes one line on a file descriptor it is given once it is ready; returns the
        process and that line, empty when it ended first."""
        read_end, write_end = os.pipe()
        proc = self._spawn(label, argv_for_fd(write_end), pass_fds=[write_end])
        os.close(write_end)
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = os.read(read_end, 256)
            if not chunk:
                break
            answer += chunk
        os.close(read_end)
        return proc, answer.decode().strip()

    def _start_x(self):
        # A random display number, tried until one is free; -displayfd says when the server is ready.
        for _ in range(20):
            number = random.randint(200, 899)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            proc, answer = self._spawn_telling("xvfb", lambda fd: [
                "Xvfb", f":{number}", "-displayfd", str(fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                "-noreset", "-dpi", "96"])
            if answer == str(number):
                self.display = f":{number}"
                self.env["DISPLAY"] = self.display
                return
            proc.wait(timeout=10)
            self.children.remove(("xvfb", proc))
        raise Failure("no free X display found")

    def _start_session_bus(self):
        # A private session bus; the accessibility bus is started on it when first asked for.
        _, address = self._spawn_telling("dbus", lambda fd: [
            "dbus-daemon", "--session", "--nofork", f"--print-address={fd}"])
        if not address:
            raise Failure("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_wm(self):
        self._spawn("openbox", ["openbox", "--sm-disable", "--config-file", os.path.join(HERE, "openbox-rc.xml")])
        poll("openbox to manage the screen", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))

    def start_listar(self, extra_env=None, file_size_limit=None):
        """Starts the program; file_size_limit (bytes) is set for it alone, as `ulimit -f` in its shell would."""
        env = dict(self.env)
        env.update(extra_env or {})

        def limits():
            _die_with_parent()
            if file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        self.listar = self._spawn("listar", [self.listar_path], env=env, cwd=self.files, preexec_fn=limits)
        self.main_window = poll("the main window to be mapped", lambda: self.window_named(TITLE))
        poll("the main window to be active", lambda: self.active_window() == self.main_window)
        return self.main_window

    def close(self, failed=False):
        if failed and self.display:
            if self.running():
                print(f"the program's mapped windows: {[self.title(w) for w in self.visible_windows()]}")
            elif self.listar:
                print(f"the program has ended, exit code {self.listar.returncode}")
            self.screenshot()
            if os.environ.get("E2E_PAUSE"):
                print(f"paused: DISPLAY={self.display} listar pid {self.listar and self.listar.pid}", flush=True)
                time.sleep(float(os.environ["E2E_PAUSE"]))
        for label, proc in reversed(self.children):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.children.clear()
        if failed:
            self._keep_logs()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _keep_logs(self):
        os.makedirs(self.output_dir, exist_ok=True)
        for entry in os.listdir(self.tmp):
            if entry.endswith(".log"):
                shutil.copy(os.path.join(self.tmp, entry), os.path.join(self.output_dir, f"{self.name}-{entry}"))

    # ---- running the peers ------------------------------------------------------------------------------------

    def run(self, argv, check=True, input=None, timeout=WAIT):
        result = subprocess.run(argv, env=self.env, input=input, capture_output=True, timeout=timeout,
                                preexec_fn=_die_with_parent)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", "replace")

    def xdotool(self, *args):
        return self.run(["xdotool", *args])

    def key(self, *keys):
        """Presses keys (xdotool names, or X key codes as numbers) one after another, as a keyboard does."""
        self.xdotool("key", "--delay", "40", *keys)

    def key_stream(self):
        """An xdotool that stays and reads its commands as they come, for keys sent many times a second without a
        process for each; returns a function that presses keys as key does, without waiting for them."""
        proc = self._spawn("xdotool-stream", ["xdotool", "-"], stdin=subprocess.PIPE)

        def press(*keys):
            proc.stdin.write(("key " + " ".join(keys) + "\n").encode())
            proc.stdin.flush()
        return press

    def type(self, text):
        self.xdotool("type", "--delay", "25", text)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    # ---- looking at windows -----------------------------------------------------------------------------------

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def visible_windows(self):
        """The program's windows that are mapped and viewable, by id."""
        if not self.listar:
            return []
        out = self.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.listar.pid), "--name", ""],
                       check=False)
        return [int(line) for line in out.split() if line.isdigit()]

    def titles(self, window):
        """(_NET_WM_NAME, WM_NAME) of a window, None for one that is not set."""
        out = self.run(["xprop", "-id", str(window), "-notype", "_NET_WM_NAME", "WM_NAME"], check=False)
        values = {}
        for line in out.splitlines():
            m = re.match(r'^(_NET_WM_NAME|WM_NAME) = "(.*)"$', line)
            if m:
                values[m.group(1)] = _xprop_string(m.group(2))
        return values.get("_NET_WM_NAME"), values.get("WM_NAME")

    def title(self, window):
        return self.titles(window)[0]

    def window_named(self, title, exclude=()):
        """A mapped window of the program with exactly this title (and not one of `exclude`), or None."""
        for window in self.visible_windows():
            if window not in exclude and self.title(window) == title:
                return window
        return None

    def wait_window(self, title, exclude=(), timeout=WAIT):
        """Waits for a mapped window of the program with exactly this title (and not one of `exclude`)."""
        return poll(f'a window titled "{title}"', lambda: self.window_named(title, exclude), timeout)

    def wait_window_gone(self, window, timeout=WAIT):
        poll(f"window {window:#x} to go away", lambda: window not in self.visible_windows(), timeout)

    def wait_active(self, window, timeout=WAIT):
        poll(f"window {window:#x} to have the focus", lambda: self.active_window() == window, timeout)

    def managed_clients(self):
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]

    def geometry(self, window):
        """(x, y, width, height) of a window's inside on the screen."""
        out = self.run(["xwininfo", "-id", str(window)])
        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def screen_size(self):
        out = self.run(["xdpyinfo"])
        width, height = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out).groups()
        return int(width), int(height)

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager draws around a window."""
        out = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        numbers = re.findall(r"\d+", out.split("=", 1)[-1]) if "=" in out else []
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else (0, 0, 0, 0)

    # ---- the clipboard peer -----------------------------------------------------------------------------------

    def clipboard_text(self):
        """What another program reads from the clipboard as text, or None when it offers none."""
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=self.env,
                                capture_output=True, timeout=WAIT, preexec_fn=_die_with_parent)
        return result.stdout if result.returncode == 0 else None

    def own_clipboard(self, data, target):
        """Another program takes the clipboard with `data` of type `target` and serves it until closed."""
        path = os.path.join(self.tmp, f"clip-{len(self.children)}")
        with open(path, "wb") as f:
            f.write(data)
        proc = self._spawn("xclip", ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path])
        poll(f"xclip to own the clipboard with {target}", lambda: subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.env, capture_output=True,
            timeout=WAIT, preexec_fn=_die_with_parent).stdout == data)
        return proc

    # ---- the program ------------------------------------------------------------------------------------------

    def wait_exit(self, timeout=WAIT):
        try:
            return self.listar.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"Листарь still running after {timeout:g} s") from None

    def running(self):
        return self.listar is not None and self.listar.poll() is None

    def grab(self, window, x, y, width, height):
        """The pixels of a rectangle of a window as they are on the screen now, read from the X server as xwd
        reads them, without a file between; .pixel(column, row) relative to the rectangle gives (r, g, b)."""
        with _XConnection(self.display) as connection:
            return connection.grab(window, x, y, width, height)

    def window_pixels(self, window, x, y, width, height):
        """The pixels of a rectangle of a window, as ((column, row), (r, g, b)) relative to the rectangle."""
        image = self._capture(["-id", str(window)])
        return [((i, j), image.pixel(x + i, y + j)) for j in range(height) for i in range(width)]

    # ---- what a screen reader reads ---------------------------------------------------------------------------

    def _atspi(self):
        """pyatspi, talking to this desktop's accessibility bus. It reads its bus from the environment when it is
        first imported, and a scenario process has one desktop."""
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.display
        import pyatspi
        return pyatspi

    def accessible_app(self):
        """The program's application object on the accessibility bus."""
        pyatspi = self._atspi()

        def find():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and self.listar and app.get_process_id() == self.listar.pid:
                    return app
            return None
        return poll("Листарь on the accessibility bus", find)

    def accessible_nodes(self, root=None, role=None):
        """Every object under root (the program when none), depth first, of the given role name if one is given."""
        stack = [root or self.accessible_app()]
        found = []
        while stack:
            node = stack.pop()
            if node is None:
                continue
            node.clear_cache()
            if role is None or node.getRoleName() == role:
                found.append(node)
            stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
        return found

    def listen(self, event_type):
        """Listens for accessibility events of a type ("object:text-caret-moved"); returns the list they are
        appended to as (source, detail1, detail2), while next_event waits for them. Once the program is on the
        bus, so that it has asked which events are listened for before it hears of this listener."""
        pyatspi = self._atspi()
        self.accessible_app()
        events = []
        pyatspi.Registry.registerEventListener(
            lambda event: events.append((event.source, event.detail1, event.detail2)), event_type)
        return events

    def next_event(self, events, what, timeout=WAIT):
        """Takes the first event off a list that listen gave, waiting for it: the events are read on this
        process's main loop, run here."""
        from gi.repository import GLib
        context = GLib.MainContext.default()

        def arrived():
            while context.pending():
                context.iteration(False)
            return events.pop(0) if events else None
        return poll(what, arrived, timeout, interval=0.005)

    def accessible_window(self, title):
        """The top-level object of the program's window titled `title`, or None."""
        for node in self.accessible_app():
            if node is not None and node.name == title:
                return node
        return None

    def labels(self, title):
        """The texts a window titled `title` shows in its labels, in order."""
        window = poll(f'a window titled "{title}" on the accessibility bus', lambda: self.accessible_window(title))
        return [node.name for node in self.accessible_nodes(window, "label") if node.name]

    def menu_items(self, menu):
        """(name, enabled, key binding) of each item of the menu-bar item `menu`, as a screen reader gets them."""
        pyatspi = self._atspi()
        bars = self.accessible_nodes(role="menu bar")
        top = next((n for n in self.accessible_nodes(bars[0], "menu item") if n.name == menu), None) if bars else None
        if top is None:
            raise Failure(f'no menu "{menu}" on the accessibility bus')
        items = []
        for node in self.accessible_nodes(top.getChildAtIndex(0), "menu item"):
            action = node.queryAction() if node.get_action_iface() else None
            binding = action.getKeyBinding(0) if action and action.nActions else ""
            items.append((node.name, node.getState().contains(pyatspi.STATE_SENSITIVE), binding))
        return items

    def tab_captions(self):
        lists = self.accessible_nodes(role="page tab list")
        return [n.name for n in self.accessible_nodes(lists[0], "page tab")] if lists else []

    def ping(self, window, timeout=1.0):
        """Sends the window the window manager's "are you alive" (_NET_WM_PING) and returns the seconds until its
        answer came back to the root window; Failure when none came within timeout."""
        with _XConnection(self.display) as x:
            return x.ping(window, timeout)

    def resident(self):
        """The program's resident memory, in bytes."""
        with open(f"/proc/{self.listar.pid}/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

    def watch_windows(self):
        """A WindowWatch on this desktop's X server, for a `with` block."""
        return WindowWatch(self.display)

    def on_screen(self, window):
        """Whether a window is viewable (it and the frame around it mapped) and lies inside the screen."""
        out = self.run(["xwininfo", "-id", str(window)], check=False)
        if "Map State: IsViewable" not in out:
            return False
        x, y, width, height = self.geometry(window)
        screen_width, screen_height = self.screen_size()
        return width > 0 and height > 0 and x >= 0 and y >= 0 and x + width <= screen_width \
            and y + height <= screen_height

    # ---- the keyboard layout ----------------------------------------------------------------------------------

    def lock_keyboard_group(self, group):
        """Switches the keyboard to layout group `group` (0 is the first), as a desktop's layout switcher does."""
        with _XConnection(self.display) as x:
            check = x.lib.XkbLockGroup(x.display, _XKB_USE_CORE_KBD, group)
            x.lib.XSync(x.display, 0)
        if not check:
            raise Failure("XkbLockGroup failed")

    def keyboard_group(self):
        with _XConnection(self.display) as x:
            state = _XkbState()
            x.lib.XkbGetState(x.display, _XKB_USE_CORE_KBD, ctypes.byref(state))
        return state.group

    # ---- on failure -------------------------------------------------------------------------------------------

    def screenshot(self):
        """Saves the screen as a PNG in the output folder. The program's windows are captured one by one and laid
        over the root window's picture, since the root's picture of Qt's later windows comes out black on Xvfb."""
        os.makedirs(self.output_dir, exist_ok=True)
        target = os.path.join(self.output_dir, f"{self.name}-failure.png")
        try:
            screen = self._capture(["-root"])
            canvas = [bytearray(b"".join(bytes(screen.pixel(x, y)) for x in range(screen.width)))
                      for y in range(screen.height)]
            for window in self.visible_windows():
                left, top, _, _ = self.geometry(window)
                image = self._capture(["-id", str(window)])
                for y in range(image.height):
                    if 0 <= top + y < screen.height:
                        for x in range(max(0, -left), min(image.width, screen.width - left)):
                            canvas[top + y][3 * (left + x):3 * (left + x) + 3] = bytes(image.pixel(x, y))
            _write_png(target, screen.width, screen.height, canvas)
            print(f"screenshot: {target}")
        except Exception as error:   # a screenshot is a help, never the failure itself
            print(f"no screenshot: {error}")

    def _capture(self, what):
        path = os.path.join(self.tmp, "capture.xwd")
        self.run(["xwd", "-silent", *what, "-out", path])
        return _Xwd(path)


_XKB_USE_CORE_KBD = 0x100


class _XkbState(ctypes.Structure):
    _fields_ = [("group", ctypes.c_ubyte), ("locked_group", ctypes.c_ubyte), ("base_group", ctypes.c_ushort),
                ("latched_group", ctypes.c_ushort), ("mods", ctypes.c_ubyte), ("base_mods", ctypes.c_ubyte),
                ("latched_mods", ctypes.c_ubyte), ("locked_mods", ctypes.c_ubyte), ("compat_state", ctypes.c_ubyte),
                ("grab_mods", ctypes.c_ubyte), ("compat_grab_mods", ctypes.c_ubyte),
                ("lookup_mods", ctypes.c_ubyte), ("compat_lookup_mods", ctypes.c_ubyte),
                ("ptr_buttons", ctypes.c_ushort)]


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY_MASK = 1 << 17
_ping_stamp = [1000]


_CREATE_NOTIFY, _DESTROY_NOTIFY, _UNMAP_NOTIFY, _MAP_NOTIFY = 16, 17, 18, 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_IS_UNMAPPED = 0


class _XStructureEvent(ctypes.Structure):
    """The start that CreateNotify, MapNotify, UnmapNotify and DestroyNotify share: the window told (the parent,
    for CreateNotify) and the window it is about."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


# Xlib's default handler ends the process on any error; a window that went before it was asked about is no fault.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


class WindowWatch:
    """Records, from the start of a `with` block on, each time a top-level window of the X server is mapped or
    unmapped, from the server's own events on a connection and thread of its own: a window that shows for a moment
    between two looks is seen all the same. Times are time.monotonic()."""

    def __init__(self, display):
        self.display = display
        self.events = {}            # window: [(time, mapped)], in order
        self.order = []             # windows in the order first mapped
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.ready = threading.Event()
        self.error = None

    def __enter__(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.ready.wait(WAIT)
        if self.error or not self.ready.is_set():
            raise Failure(f"the window watch did not start: {self.error}")
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(WAIT)
        return False

    def _record(self, window, mapped, at):
        with self.lock:
            events = self.events.setdefault(window, [])
            if events and events[-1][1] == mapped:
                return
            events.append((at, mapped))
            if mapped and window not in self.order:
                self.order.append(window)

    def _run(self):
        try:
            with _XConnection(self.display) as x:
                lib = x.lib
                lib.XSetErrorHandler(_X_ERROR_HANDLER)
                lib.XDefaultRootWindow.restype = ctypes.c_ulong
                lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
                lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
                lib.XPending.argtypes = [ctypes.c_void_p]
                lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
                lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
                lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
                root = lib.XDefaultRootWindow(x.display)
                lib.XSelectInput(x.display, root, _SUBSTRUCTURE_NOTIFY_MASK)
                lib.XSync(x.display, 0)
                self.ready.set()
                fd = lib.XConnectionNumber(x.display)
                event = _XEvent()
                while not self.stop.is_set():
                    while lib.XPending(x.display):
                        lib.XNextEvent(x.display, ctypes.byref(event))
                        at = time.monotonic()
                        e = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XStructureEvent)).contents
                        if e.type == _CREATE_NOTIFY and e.event == root:
                            # Its own maps and unmaps are told to it only from here on: its state now covers
                            # a map that came first.
                            lib.XSelectInput(x.display, e.window, _STRUCTURE_NOTIFY_MASK)
                            attributes = _XWindowAttributes()
                            if (lib.XGetWindowAttributes(x.display, e.window, ctypes.byref(attributes))
                                    and attributes.map_state != _IS_UNMAPPED):
                                self._record(e.window, True, at)
                        elif e.type == _MAP_NOTIFY and e.event == e.window:
                            self._record(e.window, True, at)
                        elif e.type in (_UNMAP_NOTIFY, _DESTROY_NOTIFY) and e.event == e.window:
                            self._record(e.window, False, at)
                    select.select([fd], [], [], 0.05)
        except BaseException as error:    # told to the test's thread, which fails with it
            self.error = error
            self.ready.set()

    def mapped_since(self):
        """The windows mapped since the start, in the order first mapped."""
        with self.lock:
            return list(self.order)

    def is_mapped(self, window):
        with self.lock:
            events = self.events.get(window)
            return bool(events) and events[-1][1]

    def mapped_at(self, window):
        """When the window was first mapped, or None."""
        with self.lock:
            return next((at for at, mapped in self.events.get(window, []) if mapped), None)

    def wait_mapped(self, what, accept, timeout=WAIT):
        """Waits until a window mapped since the start is accepted by accept(window), and returns it; each window
        is asked about once."""
        asked = set()

        def find():
            if self.error:
                raise Failure(f"the window watch failed: {self.error}")
            for window in self.mapped_since():
                if window not in asked:
                    asked.add(window)
                    if accept(window):
                        return window
            return None
        return poll(what, find, timeout, interval=0.01)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]


class _Pixels:
    """A TrueColor picture of 24 or 32 bits a pixel, as XGetImage gives it."""

    def __init__(self, image):
        self.width, self.height = image.width, image.height
        self.pixel_bytes, self.bytes_per_line = image.bits_per_pixel // 8, image.bytes_per_line
        if image.format != 2 or self.pixel_bytes not in (3, 4):   # ZPixmap
            raise ValueError(f"unexpected image format {image.format} with {image.bits_per_pixel} bits a pixel")
        self.order = "little" if image.byte_order == 0 else "big"
        self.masks = (image.red_mask, image.green_mask, image.blue_mask)
        self.shifts = [(mask & -mask).bit_length() - 1 for mask in self.masks]
        self.data = ctypes.string_at(image.data, self.bytes_per_line * self.height)
        self.offset = 0

    def pixel(self, x, y):
        start = self.offset + y * self.bytes_per_line + x * self.pixel_bytes
        p = int.from_bytes(self.data[start:start + self.pixel_bytes], self.order)
        return tuple((p & mask) >> shift for mask, shift in zip(self.masks, self.shifts))

    def channels(self, y):
        """Row y as three byte strings: its pixels' red, green and blue."""
        if self.pixel_bytes == 4 and self.order == "little" and all(m in (0xFF, 0xFF00, 0xFF0000) for m in self.masks):
            start = self.offset + y * self.bytes_per_line
            row = self.data[start:start + 4 * self.width]
            return tuple(row[shift // 8::4] for shift in self.shifts)
        row = [self.pixel(x, y) for x in range(self.width)]
        return tuple(bytes(p[i] for p in row) for i in range(3))


class _XConnection:
    """A short Xlib connection for what no command-line tool does, or does quickly: two XKB calls, the window
    manager's ping, the server's events about windows, and reading a window's pixels many times a second."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        self.lib.XkbGetState.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
        self.lib.XGetImage.restype = ctypes.POINTER(_XImage)
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.name = display

    def ping(self, window, timeout):
        lib = self.lib
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        protocols = lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        net_wm_ping = lib.XInternAtom(self.display, b"_NET_WM_PING", 0)
        root = lib.XDefaultRootWindow(self.display)
        # The answer is the same message sent to the root window, for those who listen to its structure (and
        # to the window manager).
        lib.XSelectInput(self.display, root, _STRUCTURE_NOTIFY_MASK)
        _ping_stamp[0] += 1
        stamp = _ping_stamp[0]
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[:] = [net_wm_ping, stamp, window, 0, 0]
        start = time.monotonic()
        lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        lib.XFlush(self.display)
        reply = _XEvent()
        while time.monotonic() - start < timeout:
            while lib.XPending(self.display):
                lib.XNextEvent(self.display, ctypes.byref(reply))
                m = reply.xclient
                if (reply.type == _CLIENT_MESSAGE and m.message_type == protocols and m.data[0] == net_wm_ping
                        and m.data[1] == stamp and m.data[2] == window):
                    return time.monotonic() - start
            time.sleep(0.005)
        raise Failure(f"window {window} did not answer _NET_WM_PING within {timeout:g} s")

    def __enter__(self):
        self.display = self.lib.XOpenDisplay(self.name.encode())
        if not self.display:
            raise Failure(f"cannot open display {self.name}")
        return self

    def __exit__(self, *exc):
        self.lib.XCloseDisplay(self.display)
        return False

    def grab(self, window, x, y, width, height):
        image = self.lib.XGetImage(self.display, window, x, y, width, height, 0xFFFFFFFF, 2)   # ZPixmap
        if not image:
            raise Failure(f"no picture of {width}x{height}+{x}+{y} of window {window:#x}")
        try:
            return _Pixels(image.contents)
        finally:
            # XDestroyImage is a macro that calls the image's own destroy function.
            ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(image.contents.destroy_image)(image)


class _Xwd(_Pixels):
    """The TrueColor ZPixmap that `xwd -root` writes on Xvfb."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        header = struct.unpack(">25I", self.data[:100])
        header_size, _, pixmap_format, _, self.width, self.height = header[:6]
        self.order = "little" if header[7] == 0 else "big"
        self.pixel_bytes, self.bytes_per_line = header[11] // 8, header[12]
        self.masks = header[14:17]
        self.shifts = [(mask & -mask).bit_length() - 1 for mask in self.masks]
        if pixmap_format != 2 or self.pixel_bytes not in (3, 4):
            raise ValueError(f"unexpected xwd format {pixmap_format} with {self.pixel_bytes} bytes a pixel")
        self.offset = header_size + header[19] * 12


def _write_png(path, width, height, rows):
    """Writes rows of packed 8-bit RGB as a PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes(row) for row in rows), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
