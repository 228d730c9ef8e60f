#include "platform/TSessionInhibitor.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString GnomeService = QStringLiteral("org.gnome.SessionManager");
const QString GnomePath = QStringLiteral("/org/gnome/SessionManager");
const uint InhibitLogout = 1;   // both services: the flag that holds back logging out and shutting down
const uint QueryEndState = 2;   // the portal's session state while the desktop asks whether it may end

QDBusConnection Bus()
{
    return QDBusConnection::sessionBus();
}

QString AppId()
{
    const QString Id = QGuiApplication::desktopFileName();
    return Id.isEmpty() ? QCoreApplication::applicationName() : Id;
}

} // namespace

// Receives the portal monitor's signal, which Qt D-Bus delivers to a slot only.
class TQueryEndReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString SessionHandle;

public Q_SLOTS:
    void StateChanged(const QDBusObjectPath& Session, const QVariantMap& State)
    {
        if (Session.path() != SessionHandle || State.value(QStringLiteral("session-state")).toUInt() != QueryEndState)
            return;
        // The inhibitor, held while anything is unsaved, is the answer already: acknowledge at once.
        QDBusMessage Ack = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInhibit,
                                                          QStringLiteral("QueryEndResponse"));
        Ack << QDBusObjectPath(SessionHandle);
        Bus().asyncCall(Ack);
    }
};

TSessionInhibitor::TSessionInhibitor()
    : FContext(std::make_unique<TQueryEndReceiver>())
{
}

TSessionInhibitor::~TSessionInhibitor() = default;   // the bus lets go of what a program held when it goes

void TSessionInhibitor::SetBlocked(bool Blocked, const QString& Reason)
{
    FWanted = Blocked;
    FReason = Reason;
    if (!Blocked)
        FFailed = false;
    Sync();
}

void TSessionInhibitor::Sync()
{
    if (FPending)
        return;   // the reply decides what happens next
    if (FWanted && FHeld == TService::None && !FFailed)
        Ask(TService::Portal);
    else if (!FWanted && FHeld != TService::None)
        Release();
}

void TSessionInhibitor::Ask(TService Service)
{
    if (!Bus().isConnected()) {
        FFailed = true;
        return;
    }
    QDBusMessage Call;
    if (Service == TService::Portal) {
        Call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInhibit, QStringLiteral("Inhibit"));
        Call << QString() << InhibitLogout << QVariantMap{{QStringLiteral("reason"), FReason}};
    } else {
        Call = QDBusMessage::createMethodCall(GnomeService, GnomePath, GnomeService, QStringLiteral("Inhibit"));
        Call << AppId() << uint(0) << FReason << InhibitLogout;
    }
    FPending = true;
    auto* Watcher = new QDBusPendingCallWatcher(Bus().asyncCall(Call), FContext.get());
    QObject::connect(Watcher, &QDBusPendingCallWatcher::finished, FContext.get(),
                     [this, Service](QDBusPendingCallWatcher* Done) { Asked(Done, Service); });
}

void TSessionInhibitor::Asked(QDBusPendingCallWatcher* Call, TService Service)
{
    Call->deleteLater();
    FPending = false;
    if (Call->isError()) {
        if (Service == TService::Portal && FWanted) {
            Ask(TService::Gnome);   // no portal, or one without Inhibit
            return;
        }
        FFailed = true;
        Sync();
        return;
    }
    FHeld = Service;
    if (Service == TService::Portal) {
        FPortalHandle = QDBusPendingReply<QDBusObjectPath>(*Call).value().path();
        WatchQueryEnd();
    } else {
        FGnomeCookie = QDBusPendingReply<uint>(*Call).value();
    }
    Sync();   // let go at once if everything was saved meanwhile
}

void TSessionInhibitor::Release()
{
    QDBusMessage Call;
    if (FHeld == TService::Portal)
        Call = QDBusMessage::createMethodCall(PortalService, FPortalHandle, QStringLiteral("org.freedesktop.portal.Request"),
                                              QStringLiteral("Close"));
    else
        Call = QDBusMessage::createMethodCall(GnomeService, GnomePath, GnomeService, QStringLiteral("Uninhibit"))
            << FGnomeCookie;
    FHeld = TService::None;
    FPortalHandle.clear();
    FGnomeCookie = 0;
    Bus().asyncCall(Call);
}

void TSessionInhibitor::WatchQueryEnd()
{
    if (FMonitorAsked)
        return;
    FMonitorAsked = true;
    // The monitor's session object is named after our unique bus name and a token of our choosing.
    const QString Token = QStringLiteral("listar_monitor");
    QString Sender = Bus().baseService().mid(1);
    Sender.replace(u'.', u'_');
    auto* Receiver = static_cast<TQueryEndReceiver*>(FContext.get());
    Receiver->SessionHandle = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(Sender, Token);
    Bus().connect(PortalService, PortalPath, PortalInhibit, QStringLiteral("StateChanged"), Receiver,
                  SLOT(StateChanged(QDBusObjectPath, QVariantMap)));
    QDBusMessage Call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInhibit,
                                                       QStringLiteral("CreateMonitor"));
    Call << QString() << QVariantMap{{QStringLiteral("session_handle_token"), Token}};
    Bus().asyncCall(Call);
}

#include "TSessionInhibitor.moc"
