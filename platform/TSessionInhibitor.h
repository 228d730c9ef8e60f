#pragma once
// Asks the desktop not to end the session (log out, shut down) while the program holds work the user has not
// saved, and lets go as soon as it holds none. It asks the desktop portal (org.freedesktop.portal.Inhibit) where
// one answers on the session bus, else the GNOME session manager (org.gnome.SessionManager); a desktop that has
// neither is not asked. Every call is asynchronous: the window never waits for the bus.
// Where the portal offers its session monitor, the program's answer to its "may the session end?" is given at
// once: while work is unsaved the inhibitor already says no.
#include <QString>
#include <memory>

class QDBusPendingCallWatcher;
class QObject;

class TSessionInhibitor {
public:
    TSessionInhibitor();
    ~TSessionInhibitor();
    TSessionInhibitor(const TSessionInhibitor&) = delete;
    TSessionInhibitor& operator=(const TSessionInhibitor&) = delete;

    // Held while Blocked; Reason is what the desktop shows the user beside the program's name.
    void SetBlocked(bool Blocked, const QString& Reason);

private:
    enum class TService { None, Portal, Gnome };
    void Sync();
    void Ask(TService Service);
    void Asked(QDBusPendingCallWatcher* Call, TService Service);
    void Release();
    void WatchQueryEnd();

    std::unique_ptr<QObject> FContext;   // the replies' receiver: none arrives after the inhibitor is gone
    bool FWanted = false;
    bool FFailed = false;                // nobody took the last request; asked again at the next change
    bool FPending = false;               // a request is on its way
    TService FHeld = TService::None;
    QString FReason;
    QString FPortalHandle;               // the portal's request object, closed to let go
    uint FGnomeCookie = 0;
    bool FMonitorAsked = false;
};
