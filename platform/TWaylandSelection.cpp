#include "platform/TWaylandSelection.h"
#include "platform/TX11Selection.h"
#include "primary-selection-unstable-v1-client-protocol.h"
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QtGui/qguiapplication_platform.h>
#else
#include <qpa/qplatformnativeinterface.h>
#endif

namespace {

// The text formats another program may ask for; all of them get UTF-8 with LF line breaks, as Qt's own source
// gives every text format.
const char* const TextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// The display Qt is connected to, or nullptr off Wayland.
wl_display* QtDisplay()
{
    if (!qGuiApp || QGuiApplication::platformName() != u"wayland")
        return nullptr;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto* Wayland = qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>();
    return Wayland ? Wayland->display() : nullptr;
#else
    QPlatformNativeInterface* Native = QGuiApplication::platformNativeInterface();
    return Native ? static_cast<wl_display*>(Native->nativeResourceForIntegration("wl_display")) : nullptr;
#endif
}

// An eventfd that wakes a thread from its poll.
struct TWake {
    int Fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TWake() { ::close(Fd); }
    void Raise() const
    {
        const uint64_t One = 1;
        [[maybe_unused]] const ssize_t Written = ::write(Fd, &One, sizeof One);
    }
    void Clear() const
    {
        uint64_t Count = 0;
        [[maybe_unused]] const ssize_t Read = ::read(Fd, &Count, sizeof Count);
    }
};

// The thread that writes our text to the pipes of the programs that asked for it. Each transfer gets raw pieces
// of the offer from the loop's thread (Feed), converts them and writes them as the pipe takes them; it asks for
// the next (OnWant, on the writer's thread) while fewer than two wait. A transfer ends when the pipe has taken
// the last piece, or when the asker closes its end; one whose bytes are gone stays open, unfinished, until the
// asker closes it: a pipe has no word for a failed transfer, and its end would pass a part for the whole.
class TWriter {
public:
    std::function<void(quint64 Id)> OnWant;   // called on the writer's thread
    std::function<void(quint64 Id)> OnEnd;    // likewise

    ~TWriter()
    {
        if (!FThread.joinable())
            return;
        {
            const std::lock_guard Lock(FMutex);
            FStop = true;
        }
        FWake.Raise();
        FThread.join();
        for (const auto& Job : FJobs)
            ::close(Job->Fd);
    }
    void Add(quint64 Id, int Fd, bool Exact)
    {
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(Fd, F_SETPIPE_SZ, int(X11Selection::PieceBytes));   // fewer, larger writes where allowed
        {
            const std::lock_guard Lock(FMutex);
            FJobs.push_back(std::make_unique<TJob>(Id, Fd, Exact));
            if (!FThread.joinable())
                FThread = std::thread([this] { Run(); });
        }
        FWake.Raise();
    }
    // The next raw piece of transfer Id; Last when none follows, Gone when the offer's bytes are gone.
    void Feed(quint64 Id, QByteArray Piece, bool Last, bool Gone)
    {
        {
            const std::lock_guard Lock(FMutex);
            TJob* Job = Find(Id);
            if (!Job)
                return;
            if (!Piece.isEmpty())
                Job->Raw.push_back(std::move(Piece));
            Job->Last = Last;
            Job->Gone = Gone;
            Job->Asked = false;
        }
        FWake.Raise();
    }
    int Count()
    {
        const std::lock_guard Lock(FMutex);
        return int(FJobs.size());
    }

private:
    struct TJob {
        TJob(quint64 Id, int Fd, bool Exact) : Id(Id), Fd(Fd), Exact(Exact) {}
        quint64 Id;
        int Fd;
        bool Exact;
        // Shared with the loop's thread, under the mutex:
        std::deque<QByteArray> Raw;
        bool Last = false, Gone = false, Asked = false;
        // The writer's own:
        QByteArray Out;
        qsizetype Written = 0;
    };

    TJob* Find(quint64 Id)
    {
        const auto Found = std::find_if(FJobs.begin(), FJobs.end(), [Id](const auto& Job) { return Job->Id == Id; });
        return Found == FJobs.end() ? nullptr : Found->get();
    }
    void Run();

    std::mutex FMutex;
    std::vector<std::unique_ptr<TJob>> FJobs;
    bool FStop = false;
    TWake FWake;
    std::thread FThread;
};

void TWriter::Run()
{
    // A write to a pipe whose reader has gone fails with EPIPE; the signal it raises stays blocked here.
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
    std::vector<pollfd> Fds;
    std::vector<TJob*> Polled;
    for (;;) {
        // The next piece of each transfer whose last one has gone, converted outside the lock (jobs stay where
        // they are: only this thread removes them).
        std::vector<std::pair<TJob*, QByteArray>> Next;
        {
            const std::lock_guard Lock(FMutex);
            if (FStop)
                return;
            for (const auto& Job : FJobs)
                if (Job->Written == Job->Out.size() && !Job->Raw.empty()) {
                    Next.emplace_back(Job.get(), std::move(Job->Raw.front()));
                    Job->Raw.pop_front();
                }
        }
        for (auto& [Job, Raw] : Next) {
            Job->Out = Job->Exact ? std::move(Raw) : Clipboard::Outgoing(Raw);
            Job->Written = 0;
        }
        std::vector<quint64> Want, Ended;
        Fds.assign(1, pollfd{FWake.Fd, POLLIN, 0});
        Polled.clear();
        {
            const std::lock_guard Lock(FMutex);
            for (auto Job = FJobs.begin(); Job != FJobs.end();) {
                TJob& J = **Job;
                if (J.Raw.size() < 2 && !J.Last && !J.Gone && !J.Asked) {
                    J.Asked = true;
                    Want.push_back(J.Id);
                }
                if (J.Written == J.Out.size() && J.Raw.empty() && J.Last) {
                    ::close(J.Fd);
                    Ended.push_back(J.Id);
                    Job = FJobs.erase(Job);
                    continue;
                }
                // A pipe whose reader has gone reports an error, also when nothing is to be written.
                const bool Pending = J.Written < J.Out.size();
                Fds.push_back(pollfd{J.Fd, short(Pending ? POLLOUT : 0), 0});
                Polled.push_back(&J);
                ++Job;
            }
        }
        for (const quint64 Id : Want)
            OnWant(Id);
        for (const quint64 Id : Ended)
            OnEnd(Id);
        if (::poll(Fds.data(), nfds_t(Fds.size()), -1) < 0 && errno != EINTR)
            return;
        if (Fds[0].revents)
            FWake.Clear();
        std::vector<TJob*> Failed;
        for (size_t I = 1; I < Fds.size(); ++I) {
            TJob& J = *Polled[I - 1];
            if (Fds[I].revents & POLLOUT) {
                const ssize_t Done = ::write(J.Fd, J.Out.constData() + J.Written, size_t(J.Out.size() - J.Written));
                if (Done > 0)
                    J.Written += Done;
                else if (Done < 0 && errno != EAGAIN && errno != EINTR)
                    Failed.push_back(&J);
            } else if (Fds[I].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                Failed.push_back(&J);
            }
        }
        if (Failed.empty())
            continue;
        // The signal of a failed write is taken, so that it never reaches the process.
        const timespec Now{0, 0};
        while (sigtimedwait(&Pipe, nullptr, &Now) > 0) {
        }
        std::vector<quint64> Gone;
        {
            const std::lock_guard Lock(FMutex);
            for (TJob* J : Failed) {
                ::close(J->Fd);
                Gone.push_back(J->Id);
                FJobs.erase(std::find_if(FJobs.begin(), FJobs.end(), [J](const auto& Job) { return Job.get() == J; }));
            }
        }
        for (const quint64 Id : Gone)
            OnEnd(Id);
    }
}

// One selection, the clipboard or the primary selection, with its protocol's requests.
struct TBoard {
    QClipboard::Mode Mode = QClipboard::Clipboard;
    void* Device = nullptr;   // wl_data_device or zwp_primary_selection_device_v1
    void* Source = nullptr;   // our source while it holds the selection
    std::unique_ptr<TClipboardText> Text;   // what our source offers
    void* Offer = nullptr;    // the selection's offer now (ours or another program's), with its types
    QList<QByteArray> Types;
    std::map<void*, QList<QByteArray>> Introduced;   // offers announced, not yet the selection
    int Selections = 0;       // how many selections were announced

    bool Primary() const { return Mode == QClipboard::Selection; }
    void DestroyOffer(void* Proxy) const
    {
        if (Primary())
            zwp_primary_selection_offer_v1_destroy(static_cast<zwp_primary_selection_offer_v1*>(Proxy));
        else
            wl_data_offer_destroy(static_cast<wl_data_offer*>(Proxy));
    }
    void DestroySource(void* Proxy) const
    {
        if (Primary())
            zwp_primary_selection_source_v1_destroy(static_cast<zwp_primary_selection_source_v1*>(Proxy));
        else
            wl_data_source_destroy(static_cast<wl_data_source*>(Proxy));
    }
    void Receive(void* Proxy, const char* Type, int Fd) const
    {
        if (Primary())
            zwp_primary_selection_offer_v1_receive(static_cast<zwp_primary_selection_offer_v1*>(Proxy), Type, Fd);
        else
            wl_data_offer_receive(static_cast<wl_data_offer*>(Proxy), Type, Fd);
    }
    void SetSelection(void* NewSource, uint32_t Serial) const
    {
        if (Primary())
            zwp_primary_selection_device_v1_set_selection(static_cast<zwp_primary_selection_device_v1*>(Device),
                                                          static_cast<zwp_primary_selection_source_v1*>(NewSource),
                                                          Serial);
        else
            wl_data_device_set_selection(static_cast<wl_data_device*>(Device), static_cast<wl_data_source*>(NewSource),
                                         Serial);
    }
};

// Our own owner: the proxies on our queue, answered on the loop's thread. A thread of its own waits for the
// compositor's messages to our queue and has the loop's thread dispatch them (it reads the socket as Qt's own
// reader does, each reading what has come for all queues).
class TOwner final : public QObject {
public:
    explicit TOwner(QObject* Parent) : QObject(Parent)
    {
        FBoards[0].Mode = QClipboard::Clipboard;
        FBoards[1].Mode = QClipboard::Selection;
        FWriter.OnWant = [this](quint64 Id) {
            QMetaObject::invokeMethod(this, [this, Id] { Feed(Id); }, Qt::QueuedConnection);
        };
        FWriter.OnEnd = [this](quint64 Id) {
            QMetaObject::invokeMethod(this, [this, Id] { FTransfers.erase(Id); }, Qt::QueuedConnection);
        };
    }
    ~TOwner() override { Close(); }

    bool Open();
    TBoard* Board(QClipboard::Mode Mode)
    {
        TBoard& Board = FBoards[Mode == QClipboard::Selection ? 1 : 0];
        return Board.Device ? &Board : nullptr;
    }
    // Runs what has come for our queue (the loop's thread only).
    void Dispatch()
    {
        if (FQueue)
            wl_display_dispatch_queue_pending(FDisplay, FQueue);
    }
    bool Offer(TClipboardText* Text, QClipboard::Mode Mode);
    void Clear(TBoard& Board);
    int Transfers() { return FWriter.Count(); }
    void Flush() const { wl_display_flush(FDisplay); }

    // The protocol's events.
    void Introduced(TBoard& Board, void* Offer);
    void OfferType(TBoard& Board, void* Offer, const char* Type);
    void Selected(TBoard& Board, void* Offer);
    void Send(TBoard& Board, void* Source, const char* Type, int Fd);
    void Cancelled(TBoard& Board, void* Source);
    void Input(uint32_t Serial) { FSerial = Serial; }
    void Capabilities(uint32_t Capabilities);
    void DragEntered(wl_data_offer* Offer)
    {
        // Drags are Qt's (its own data device takes them): ours is kept until the next one, so that the drag's
        // end is not disturbed.
        if (FDragOffer)
            wl_data_offer_destroy(FDragOffer);
        FDragOffer = Offer;
    }
    void Global(wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version);

private:
    struct TTransfer {
        std::unique_ptr<const TClipboardText> Text;
        qsizetype Done = 0;
    };
    void Feed(quint64 Id);
    void Pump();
    void Close();

    wl_display* FDisplay = nullptr;
    wl_event_queue* FQueue = nullptr;
    wl_display* FWrapper = nullptr;
    wl_registry* FRegistry = nullptr;
    wl_data_device_manager* FManager = nullptr;
    zwp_primary_selection_device_manager_v1* FPrimaryManager = nullptr;
    wl_seat* FSeat = nullptr;
    wl_keyboard* FKeyboard = nullptr;
    wl_pointer* FPointer = nullptr;
    wl_data_offer* FDragOffer = nullptr;
    uint32_t FSerial = 0;
    TBoard FBoards[2];
    std::map<quint64, TTransfer> FTransfers;
    quint64 FNextId = 1;
    TWriter FWriter;
    // The pump: it waits, once our queue has events, until the loop's thread has dispatched them.
    std::thread FPump;
    TWake FStop;
    std::mutex FMutex;
    std::condition_variable FDispatched;
    bool FWaiting = false, FStopping = false;
};

QPointer<TOwner> Owner;
bool Tried = false;

TOwner* Self(void* Data)
{
    return static_cast<TOwner*>(Data);
}

// The listeners: each passes its event to the owner, with the board it belongs to.

const wl_data_offer_listener DataOfferListener = {
    [](void* Data, wl_data_offer* Offer, const char* Type) {
        Self(Data)->OfferType(*Self(Data)->Board(QClipboard::Clipboard), Offer, Type);
    },
    [](void*, wl_data_offer*, uint32_t) {},
    [](void*, wl_data_offer*, uint32_t) {},
};

const zwp_primary_selection_offer_v1_listener PrimaryOfferListener = {
    [](void* Data, zwp_primary_selection_offer_v1* Offer, const char* Type) {
        Self(Data)->OfferType(*Self(Data)->Board(QClipboard::Selection), Offer, Type);
    },
};

const wl_data_device_listener DataDeviceListener = {
    [](void* Data, wl_data_device*, wl_data_offer* Offer) {
        wl_data_offer_add_listener(Offer, &DataOfferListener, Data);
        Self(Data)->Introduced(*Self(Data)->Board(QClipboard::Clipboard), Offer);
    },
    [](void* Data, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* Offer) {
        if (Offer)
            Self(Data)->Board(QClipboard::Clipboard)->Introduced.erase(Offer);
        Self(Data)->DragEntered(Offer);
    },
    [](void*, wl_data_device*) {},
    [](void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_data_device*) {},
    [](void* Data, wl_data_device*, wl_data_offer* Offer) {
        Self(Data)->Selected(*Self(Data)->Board(QClipboard::Clipboard), Offer);
    },
};

const zwp_primary_selection_device_v1_listener PrimaryDeviceListener = {
    [](void* Data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* Offer) {
        zwp_primary_selection_offer_v1_add_listener(Offer, &PrimaryOfferListener, Data);
        Self(Data)->Introduced(*Self(Data)->Board(QClipboard::Selection), Offer);
    },
    [](void* Data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* Offer) {
        Self(Data)->Selected(*Self(Data)->Board(QClipboard::Selection), Offer);
    },
};

const wl_data_source_listener DataSourceListener = {
    [](void*, wl_data_source*, const char*) {},
    [](void* Data, wl_data_source* Source, const char* Type, int32_t Fd) {
        Self(Data)->Send(*Self(Data)->Board(QClipboard::Clipboard), Source, Type, Fd);
    },
    [](void* Data, wl_data_source* Source) {
        Self(Data)->Cancelled(*Self(Data)->Board(QClipboard::Clipboard), Source);
    },
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*) {},
    [](void*, wl_data_source*, uint32_t) {},
};

const zwp_primary_selection_source_v1_listener PrimarySourceListener = {
    [](void* Data, zwp_primary_selection_source_v1* Source, const char* Type, int32_t Fd) {
        Self(Data)->Send(*Self(Data)->Board(QClipboard::Selection), Source, Type, Fd);
    },
    [](void* Data, zwp_primary_selection_source_v1* Source) {
        Self(Data)->Cancelled(*Self(Data)->Board(QClipboard::Selection), Source);
    },
};

// The serials of input events, for set_selection, which the compositor takes only with a recent one.
const wl_keyboard_listener KeyboardListener = {
    [](void*, wl_keyboard*, uint32_t, int32_t Fd, uint32_t) { ::close(Fd); },
    [](void* Data, wl_keyboard*, uint32_t Serial, wl_surface*, wl_array*) { Self(Data)->Input(Serial); },
    [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
    [](void* Data, wl_keyboard*, uint32_t Serial, uint32_t, uint32_t, uint32_t) { Self(Data)->Input(Serial); },
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

// Every event of the seat's version 5, which is bound (later versions add events that are then never sent).
constexpr uint32_t SeatVersion = 5;
const wl_pointer_listener PointerListener = [] {
    wl_pointer_listener Listener{};
    Listener.enter = [](void* Data, wl_pointer*, uint32_t Serial, wl_surface*, wl_fixed_t, wl_fixed_t) {
        Self(Data)->Input(Serial);
    };
    Listener.leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {};
    Listener.motion = [](void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {};
    Listener.button = [](void* Data, wl_pointer*, uint32_t Serial, uint32_t, uint32_t, uint32_t) {
        Self(Data)->Input(Serial);
    };
    Listener.axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {};
    Listener.frame = [](void*, wl_pointer*) {};
    Listener.axis_source = [](void*, wl_pointer*, uint32_t) {};
    Listener.axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {};
    Listener.axis_discrete = [](void*, wl_pointer*, uint32_t, int32_t) {};
    return Listener;
}();

const wl_seat_listener SeatListener = {
    [](void* Data, wl_seat*, uint32_t Capabilities) { Self(Data)->Capabilities(Capabilities); },
    [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener RegistryListener = {
    [](void* Data, wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version) {
        Self(Data)->Global(Registry, Name, Interface, Version);
    },
    [](void*, wl_registry*, uint32_t) {},
};

void TOwner::Global(wl_registry* Registry, uint32_t Name, const char* Interface, uint32_t Version)
{
    const auto Bind = [&](const wl_interface* Kind, uint32_t Most) {
        return wl_registry_bind(Registry, Name, Kind, std::min(Version, Most));
    };
    if (!FManager && std::strcmp(Interface, wl_data_device_manager_interface.name) == 0)
        FManager = static_cast<wl_data_device_manager*>(Bind(&wl_data_device_manager_interface, 3));
    else if (!FPrimaryManager && std::strcmp(Interface, zwp_primary_selection_device_manager_v1_interface.name) == 0)
        FPrimaryManager = static_cast<zwp_primary_selection_device_manager_v1*>(
            Bind(&zwp_primary_selection_device_manager_v1_interface, 1));
    else if (!FSeat && std::strcmp(Interface, wl_seat_interface.name) == 0) {
        // The first seat, which Qt takes as its default one too.
        FSeat = static_cast<wl_seat*>(Bind(&wl_seat_interface, SeatVersion));
        wl_seat_add_listener(FSeat, &SeatListener, this);
    }
}

void TOwner::Capabilities(uint32_t Capabilities)
{
    if ((Capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !FKeyboard) {
        FKeyboard = wl_seat_get_keyboard(FSeat);
        wl_keyboard_add_listener(FKeyboard, &KeyboardListener, this);
    } else if (!(Capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && FKeyboard) {
        wl_keyboard_release(FKeyboard);
        FKeyboard = nullptr;
    }
    if ((Capabilities & WL_SEAT_CAPABILITY_POINTER) && !FPointer) {
        FPointer = wl_seat_get_pointer(FSeat);
        wl_pointer_add_listener(FPointer, &PointerListener, this);
    } else if (!(Capabilities & WL_SEAT_CAPABILITY_POINTER) && FPointer) {
        wl_pointer_release(FPointer);
        FPointer = nullptr;
    }
}

bool TOwner::Open()
{
    FDisplay = QtDisplay();
    if (!FDisplay)
        return false;
    FQueue = wl_display_create_queue(FDisplay);
    FWrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(FDisplay));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(FWrapper), FQueue);
    FRegistry = wl_display_get_registry(FWrapper);
    wl_registry_add_listener(FRegistry, &RegistryListener, this);
    // The globals, then the seat's capabilities.
    if (wl_display_roundtrip_queue(FDisplay, FQueue) < 0 || wl_display_roundtrip_queue(FDisplay, FQueue) < 0 ||
        !FManager || !FSeat) {
        Close();
        return false;
    }
    FBoards[0].Device = wl_data_device_manager_get_data_device(FManager, FSeat);
    wl_data_device_add_listener(static_cast<wl_data_device*>(FBoards[0].Device), &DataDeviceListener, this);
    if (FPrimaryManager) {
        FBoards[1].Device = zwp_primary_selection_device_manager_v1_get_device(FPrimaryManager, FSeat);
        zwp_primary_selection_device_v1_add_listener(static_cast<zwp_primary_selection_device_v1*>(FBoards[1].Device),
                                                     &PrimaryDeviceListener, this);
    }
    wl_display_roundtrip_queue(FDisplay, FQueue);
    FPump = std::thread([this] { Pump(); });
    return true;
}

void TOwner::Pump()
{
    for (;;) {
        while (wl_display_prepare_read_queue(FDisplay, FQueue) != 0) {
            std::unique_lock Lock(FMutex);
            FWaiting = true;
            QMetaObject::invokeMethod(this, [this] {
                Dispatch();
                const std::lock_guard Done(FMutex);
                FWaiting = false;
                FDispatched.notify_all();
            }, Qt::QueuedConnection);
            FDispatched.wait(Lock, [this] { return !FWaiting || FStopping; });
            if (FStopping)
                return;
        }
        wl_display_flush(FDisplay);
        pollfd Fds[2] = {{wl_display_get_fd(FDisplay), POLLIN, 0}, {FStop.Fd, POLLIN, 0}};
        int Ready = 0;
        do
            Ready = ::poll(Fds, 2, -1);
        while (Ready < 0 && errno == EINTR);
        if (Ready < 0 || Fds[1].revents) {
            wl_display_cancel_read(FDisplay);
            return;
        }
        if (Fds[0].revents & POLLIN) {
            if (wl_display_read_events(FDisplay) < 0)
                return;
        } else {
            wl_display_cancel_read(FDisplay);
            if (Fds[0].revents & (POLLERR | POLLHUP))
                return;
        }
    }
}

void TOwner::Close()
{
    if (FPump.joinable()) {
        {
            const std::lock_guard Lock(FMutex);
            FStopping = true;
        }
        FStop.Raise();
        FDispatched.notify_all();
        FPump.join();
    }
    for (TBoard& Board : FBoards) {
        if (Board.Source)
            Board.DestroySource(Board.Source);
        if (Board.Offer)
            Board.DestroyOffer(Board.Offer);
        for (const auto& Offer : Board.Introduced)
            Board.DestroyOffer(Offer.first);
        if (Board.Device && Board.Primary())
            zwp_primary_selection_device_v1_destroy(static_cast<zwp_primary_selection_device_v1*>(Board.Device));
        else if (Board.Device)
            wl_data_device_release(static_cast<wl_data_device*>(Board.Device));
        const QClipboard::Mode Mode = Board.Mode;
        Board = TBoard();
        Board.Mode = Mode;
    }
    if (FDragOffer)
        wl_data_offer_destroy(FDragOffer);
    if (FKeyboard)
        wl_keyboard_release(FKeyboard);
    if (FPointer)
        wl_pointer_release(FPointer);
    if (FSeat)
        wl_seat_release(FSeat);
    if (FPrimaryManager)
        zwp_primary_selection_device_manager_v1_destroy(FPrimaryManager);
    if (FManager)
        wl_data_device_manager_destroy(FManager);
    if (FRegistry)
        wl_registry_destroy(FRegistry);
    if (FWrapper)
        wl_proxy_wrapper_destroy(FWrapper);
    if (FDisplay)
        wl_display_flush(FDisplay);
    if (FQueue)
        wl_event_queue_destroy(FQueue);
    FDragOffer = nullptr;
    FKeyboard = nullptr;
    FPointer = nullptr;
    FSeat = nullptr;
    FPrimaryManager = nullptr;
    FManager = nullptr;
    FRegistry = nullptr;
    FWrapper = nullptr;
    FQueue = nullptr;
}

void TOwner::Introduced(TBoard& Board, void* Offer)
{
    Board.Introduced[Offer];
}

void TOwner::OfferType(TBoard& Board, void* Offer, const char* Type)
{
    if (Offer == Board.Offer)
        Board.Types.append(Type);
    else if (const auto Found = Board.Introduced.find(Offer); Found != Board.Introduced.end())
        Found->second.append(Type);
}

void TOwner::Selected(TBoard& Board, void* Offer)
{
    ++Board.Selections;
    if (Board.Offer && Board.Offer != Offer)
        Board.DestroyOffer(Board.Offer);
    Board.Offer = Offer;
    Board.Types.clear();
    if (const auto Found = Board.Introduced.find(Offer); Found != Board.Introduced.end()) {
        Board.Types = std::move(Found->second);
        Board.Introduced.erase(Found);
    }
}

bool TOwner::Offer(TClipboardText* Text, QClipboard::Mode Mode)
{
    TBoard* Board = this->Board(Mode);
    // The serial of the input event being answered: our keyboard and pointer get it beside Qt's.
    if (!Board || wl_display_roundtrip_queue(FDisplay, FQueue) < 0 || FSerial == 0)
        return false;
    void* Source = nullptr;
    const QByteArray Exact = Clipboard::ExactFormat.toLatin1();
    if (Board->Primary()) {
        auto* Primary = zwp_primary_selection_device_manager_v1_create_source(FPrimaryManager);
        zwp_primary_selection_source_v1_add_listener(Primary, &PrimarySourceListener, this);
        for (const char* Type : TextTypes)
            zwp_primary_selection_source_v1_offer(Primary, Type);
        zwp_primary_selection_source_v1_offer(Primary, Exact.constData());
        Source = Primary;
    } else {
        auto* Data = wl_data_device_manager_create_data_source(FManager);
        wl_data_source_add_listener(Data, &DataSourceListener, this);
        for (const char* Type : TextTypes)
            wl_data_source_offer(Data, Type);
        wl_data_source_offer(Data, Exact.constData());
        Source = Data;
    }
    // The compositor tells every device of the focused client of a new selection, and says nothing when it
    // refuses one (a serial it takes as too old): then the selection stays as it was.
    const int Selections = Board->Selections;
    Board->SetSelection(Source, FSerial);
    if (wl_display_roundtrip_queue(FDisplay, FQueue) < 0 || Board->Selections == Selections) {
        Board->DestroySource(Source);
        Flush();
        return false;
    }
    if (Board->Source)
        Board->DestroySource(Board->Source);
    Board->Source = Source;
    Board->Text.reset(Text);
    Flush();
    return true;
}

void TOwner::Clear(TBoard& Board)
{
    if (!Board.Source)
        return;
    Dispatch();
    if (FSerial != 0)
        Board.SetSelection(nullptr, FSerial);
    Board.DestroySource(Board.Source);
    Board.Source = nullptr;
    Board.Text.reset();
    Flush();
}

void TOwner::Send(TBoard& Board, void* Source, const char* Type, int Fd)
{
    // A source replaced a moment ago may still be asked: it has nothing to give.
    if (Source != Board.Source || !Board.Text || Board.Text->Size() == 0) {
        ::close(Fd);
        return;
    }
    const quint64 Id = FNextId++;
    FTransfers[Id] = TTransfer{Board.Text->Reader(), 0};
    FWriter.Add(Id, Fd, Clipboard::ExactFormat.toLatin1() == Type);
}

void TOwner::Feed(quint64 Id)
{
    const auto Found = FTransfers.find(Id);
    if (Found == FTransfers.end())
        return;
    TTransfer& Transfer = Found->second;
    const qsizetype Size = Transfer.Text->Size();
    if (Size == 0) {
        FWriter.Feed(Id, {}, false, true);
        return;
    }
    const qsizetype Count = std::min(Size - Transfer.Done, X11Selection::PieceBytes);
    QByteArray Scratch;
    qsizetype Used = 0;
    QByteArray Piece = Clipboard::PieceAt(*Transfer.Text, Transfer.Done, Count, Scratch, Used).toByteArray();
    Transfer.Done += Used;
    FWriter.Feed(Id, std::move(Piece), Transfer.Done == Size, false);
}

void TOwner::Cancelled(TBoard& Board, void* Source)
{
    Board.DestroySource(Source);
    if (Source != Board.Source)
        return;
    // Another program (or Qt) took the selection: our offer goes, as Qt's clipboard lets its own go. The
    // transfers under way read their own readers.
    Board.Source = nullptr;
    Board.Text.reset();
}

} // namespace

bool WaylandSelection::Start()
{
    if (Owner)
        return true;
    if (Tried || !qGuiApp)
        return false;
    Tried = true;
    auto* Made = new TOwner(qGuiApp);
    if (!Made->Open()) {
        delete Made;
        return false;
    }
    Owner = Made;
    return true;
}

bool WaylandSelection::Offer(TClipboardText* Text, QClipboard::Mode Mode)
{
    return Owner && Owner->Offer(Text, Mode);
}

const TClipboardText* WaylandSelection::Offered(QClipboard::Mode Mode)
{
    TBoard* Board = Owner ? Owner->Board(Mode) : nullptr;
    if (!Board)
        return nullptr;
    Owner->Dispatch();
    return Board->Source ? Board->Text.get() : nullptr;
}

void WaylandSelection::Withdraw(const TClipboardText* Text, QClipboard::Mode Mode)
{
    TBoard* Board = Owner ? Owner->Board(Mode) : nullptr;
    if (Board && Board->Source && Board->Text.get() == Text)
        Owner->Clear(*Board);
}

bool WaylandSelection::HasText(QClipboard::Mode Mode)
{
    if (const TClipboardText* Own = Offered(Mode))
        return Own->Size() > 0;
    const TBoard* Board = Owner ? Owner->Board(Mode) : nullptr;
    if (!Board || !Board->Offer)
        return false;
    const QByteArray Exact = Clipboard::ExactFormat.toLatin1();
    return std::any_of(Board->Types.begin(), Board->Types.end(), [&](const QByteArray& Type) {
        return Type == Exact || std::any_of(std::begin(TextTypes), std::end(TextTypes),
                                            [&](const char* Text) { return Type == Text; });
    });
}

int WaylandSelection::Serving()
{
    return Owner ? Owner->Transfers() : 0;
}

WaylandSelection::TIncoming::TIncoming(QClipboard::Mode Mode)
{
    TBoard* Board = Owner ? Owner->Board(Mode) : nullptr;
    if (!Board)
        return;
    Owner->Dispatch();
    if (!Board->Offer || Board->Source)
        return;
    // Another copy's exact bytes first, then UTF-8 by the names programs give it.
    const QByteArray Exact = Clipboard::ExactFormat.toLatin1();
    const char* Type = nullptr;
    if (Board->Types.contains(Exact)) {
        Type = Exact.constData();
        FExact = true;
    } else {
        for (const char* Text : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"})
            if (!Type && Board->Types.contains(QByteArray(Text)))
                Type = Text;
    }
    int Pipe[2];
    if (!Type || ::pipe2(Pipe, O_CLOEXEC) != 0)
        return;
    Board->Receive(Board->Offer, Type, Pipe[1]);
    Owner->Flush();
    ::close(Pipe[1]);
    FFd = Pipe[0];
}

WaylandSelection::TIncoming::~TIncoming()
{
    if (FFd >= 0)
        ::close(FFd);
}

WaylandSelection::TResult WaylandSelection::TIncoming::Take(
    QByteArray& Bytes, qsizetype Limit, int TimeoutMs, const std::function<void(qsizetype, qsizetype)>& Step)
{
    Bytes.clear();
    if (FFd < 0)
        return TResult::NotOffered;
    Clipboard::TKeepNothing Keeper{Bytes};   // a stop raised by Step keeps nothing
    constexpr int TickMs = 50;
    QDeadlineTimer Deadline(TimeoutMs);
    for (;;) {
        pollfd Pipe{FFd, POLLIN, 0};
        const qint64 Left = Deadline.remainingTime();
        const int Ready = ::poll(&Pipe, 1, Step ? int(std::min<qint64>(Left, TickMs)) : int(Left));
        if (Ready < 0 && errno != EINTR)
            return TResult::Failed;
        if (Ready <= 0) {
            if (Deadline.hasExpired())
                return TResult::Failed;
            if (Step)
                Step(Bytes.size(), 0);
            continue;
        }
        // Room for a piece more, the text's memory growing as a QByteArray grows.
        const qsizetype Before = Bytes.size();
        const qsizetype Room = X11Selection::PieceBytes;
        if (Bytes.capacity() - Before < Room)
            Bytes.reserve(std::max(Before + Room, Before + Before / 2));
        Bytes.resize(Before + Room);
        const ssize_t Read = ::read(FFd, Bytes.data() + Before, size_t(Room));
        Bytes.resize(Before + std::max<ssize_t>(Read, 0));
        if (Read == 0) {
            Keeper.Done = true;
            return TResult::Read;
        }
        if (Read < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return TResult::Failed;
        }
        if (Bytes.size() > Limit) {
            Bytes = QByteArray();
            return TResult::TooLong;
        }
        if (Step)
            Step(Bytes.size(), 0);
        Deadline = QDeadlineTimer(TimeoutMs);
    }
}
