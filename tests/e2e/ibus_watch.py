#!/usr/bin/env python3
"""What ibus says, seen from its own bus (the address the environment names), for the input-method scenarios.

    ibus_watch.py compose ENGINE KEY...   an input context of its own, focused, ENGINE on it: each KEY (an X key
                                          name) pressed and let go; every composition the engine sends is
                                          printed as a JSON line [text, cursor, visible]
    ibus_watch.py panel                   takes the panel's name on the bus and prints each place ibus tells the
                                          panel a candidate window would open at (the focused program's caret)
                                          as a JSON line [x, y, width, height], until it is ended

The panel's name is taken before it prints "ready" on a line of its own.
"""
import json
import sys

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402


def out(value):
    print(json.dumps(value, ensure_ascii=False), flush=True)


def compose(bus, engine, keys):
    context = bus.create_input_context("ibus_watch")
    context.set_capabilities(IBus.Capabilite.PREEDIT_TEXT | IBus.Capabilite.FOCUS)
    context.connect("update-preedit-text", lambda _, text, cursor, visible: out([text.get_text(), cursor, visible]))
    context.focus_in()
    context.set_engine(engine)
    loop = GLib.MainLoop()

    def settle(then):
        # What the engine sends comes as signals: the loop runs a little after each key.
        GLib.timeout_add(300, lambda: (then(), False)[1])

    pending = list(keys)

    def next_key():
        if not pending:
            loop.quit()
            return
        keyval = IBus.keyval_from_name(pending.pop(0))
        context.process_key_event(keyval, 0, 0)
        context.process_key_event(keyval, 0, IBus.ModifierType.RELEASE_MASK)
        settle(next_key)
    settle(next_key)
    loop.run()
    context.reset()
    context.focus_out()


class Panel(IBus.PanelService):
    def do_set_cursor_location(self, x, y, width, height):
        out([x, y, width, height])


def panel(bus):
    service = Panel(connection=bus.get_connection(), object_path=IBus.PATH_PANEL)
    if bus.request_name(IBus.SERVICE_PANEL, IBus.BusNameFlag.REPLACE_EXISTING) == 0:
        sys.exit("the panel's name was not given")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service


def main():
    IBus.init()
    bus = IBus.Bus()
    if not bus.is_connected():
        sys.exit("no ibus on this desktop's bus")
    if sys.argv[1] == "compose":
        compose(bus, sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "panel":
        panel(bus)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
