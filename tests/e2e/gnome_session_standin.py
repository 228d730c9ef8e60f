#!/usr/bin/python3
"""A stand-in for the GNOME session manager's inhibitor calls, on the session bus it is started on.

Owns org.gnome.SessionManager and answers Inhibit and Uninhibit as gnome-session does (a cookie per inhibitor),
printing each call, one a line, so that the test can follow them:
    ready
    inhibit <sender> <app_id> <toplevel_xid> <flags> <cookie> <reason>
    uninhibit <sender> <cookie>
    end-session-response <is_ok>
A line "query-end" on its standard input has the registered client told that the session is about to end
(QueryEndSession), as gnome-session tells it at logout.
It also answers what the desktop portal's GTK backend asks of a GNOME session before it passes inhibitors on:
the screen saver's state (org.gnome.ScreenSaver, never active) and a client registration for the session's state.
Other methods are refused (D-Bus's UnknownMethod). A peer that leaves the bus is not noticed: an inhibitor is
gone only when it is let go by Uninhibit.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.gnome.SessionManager"
CLIENT = "/org/gnome/SessionManager/Client1"


class SessionManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/gnome/SessionManager")
        self.cookie = 0

    @dbus.service.method(NAME, in_signature="susu", out_signature="u", sender_keyword="sender")
    def Inhibit(self, app_id, toplevel_xid, reason, flags, sender=None):
        self.cookie += 1
        say(f"inhibit {sender} {app_id or '-'} {toplevel_xid} {flags} {self.cookie} {reason}")
        return dbus.UInt32(self.cookie)

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender")
    def Uninhibit(self, cookie, sender=None):
        say(f"uninhibit {sender} {cookie}")

    @dbus.service.method(NAME, in_signature="ss", out_signature="o")
    def RegisterClient(self, app_id, startup_id):
        return dbus.ObjectPath(CLIENT)


class Client(dbus.service.Object):
    @dbus.service.method(NAME + ".ClientPrivate", in_signature="bs", out_signature="")
    def EndSessionResponse(self, is_ok, reason):
        say(f"end-session-response {bool(is_ok)}")

    @dbus.service.signal(NAME + ".ClientPrivate", signature="u")
    def QueryEndSession(self, flags):
        pass


class ScreenSaver(dbus.service.Object):
    @dbus.service.method("org.gnome.ScreenSaver", in_signature="", out_signature="b")
    def GetActive(self):
        return False

    @dbus.service.signal("org.gnome.ScreenSaver", signature="b")
    def ActiveChanged(self, active):
        pass


def say(line):
    print(line, flush=True)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(name, bus, do_not_queue=True) for name in (NAME, "org.gnome.ScreenSaver")]
    objects = [SessionManager(bus), Client(bus, CLIENT), ScreenSaver(bus, "/org/gnome/ScreenSaver")]
    say("ready")
    loop = GLib.MainLoop()

    def command(*_):
        line = sys.stdin.readline()
        if not line:
            loop.quit()   # the test has gone
            return False
        if line.strip() == "query-end":
            objects[1].QueryEndSession(dbus.UInt32(0))
        return True
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, command)
    loop.run()
    del objects, names


if __name__ == "__main__":
    main()
