#include "platform/TX11Selection.h"
#include "platform/TClipboard.h"
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <X11/Xlib.h>   // last, for its macros: only DisplayString is used

namespace {

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

// A property is read this many 32-bit units at a time.
constexpr uint32_t PieceUnits = uint32_t(1) << 20;
// The most memory set aside ahead for a long text on the owner's word.
constexpr quint32 MostReserved = quint32(1) << 30;

struct TDisconnect {
    void operator()(xcb_connection_t* Connection) const { xcb_disconnect(Connection); }
};

// The display Qt's connection was opened on, which may be another than DISPLAY names (-display); nullptr for
// DISPLAY's.
const char* QtDisplay()
{
    auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* Opened = X11 ? X11->display() : nullptr;
    return Opened ? DisplayString(Opened) : nullptr;
}

// The next event, or nullptr once Deadline has passed or the connection is broken; Tick, when given, runs at
// least every TickMs while it waits.
constexpr int TickMs = 50;
TReply<xcb_generic_event_t> NextEvent(xcb_connection_t* Connection, const QDeadlineTimer& Deadline,
                                      const std::function<void()>& Tick = {})
{
    for (;;) {
        if (xcb_generic_event_t* Event = xcb_poll_for_event(Connection))
            return {Event, &std::free};
        if (xcb_connection_has_error(Connection))
            return {nullptr, &std::free};
        const qint64 Left = Deadline.remainingTime();
        if (Left == 0)
            return {nullptr, &std::free};
        pollfd Socket{xcb_get_file_descriptor(Connection), POLLIN, 0};
        const int Wait = Tick && (Left < 0 || Left > TickMs) ? TickMs : int(Left);
        const int Ready = ::poll(&Socket, 1, Wait);
        if (Ready < 0 && errno != EINTR)
            return {nullptr, &std::free};
        if (Ready == 0 && Tick)
            Tick();
    }
}

// Reads Property of Window and deletes it: its type (XCB_NONE when there is no such property), its value appended
// to Value. False when the server gives no answer.
bool TakeProperty(xcb_connection_t* Connection, xcb_window_t Window, xcb_atom_t Property, xcb_atom_t& Type,
                  QByteArray& Value)
{
    // The server deletes the property with the read that reaches its end.
    for (uint32_t Offset = 0;;) {
        const auto Cookie = xcb_get_property(Connection, 1, Window, Property, XCB_GET_PROPERTY_TYPE_ANY, Offset,
                                             PieceUnits);
        const TReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(Connection, Cookie, nullptr), &std::free);
        if (!Reply)
            return false;
        Type = Reply->type;
        const int Length = xcb_get_property_value_length(Reply.get());
        Value.append(static_cast<const char*>(xcb_get_property_value(Reply.get())), Length);
        if (Reply->bytes_after == 0 || Type == XCB_NONE)
            return true;
        Offset += uint32_t(Length) / 4;
    }
}

} // namespace

X11Selection::TLead X11Selection::LeadOf(unsigned Lead)
{
    TLead Result;
    if (Lead >= 0xc2 && Lead <= 0xdf) {
        Result.Follow = 1;
    } else if (Lead >= 0xe0 && Lead <= 0xef) {
        Result.Follow = 2;
        Result.Low = Lead == 0xe0 ? 0xa0 : Result.Low;
        Result.High = Lead == 0xed ? 0x9f : Result.High;
    } else if (Lead >= 0xf0 && Lead <= 0xf4) {
        Result.Follow = 3;
        Result.Low = Lead == 0xf0 ? 0x90 : Result.Low;
        Result.High = Lead == 0xf4 ? 0x8f : Result.High;
    }
    return Result;
}

qsizetype X11Selection::Utf8Prefix(const char* Data, qsizetype Size)
{
    const auto* const Begin = reinterpret_cast<const unsigned char*>(Data);
    const auto* const End = Begin + Size;
    const auto* P = Begin;
    while (P < End) {
#ifdef __SSE2__
        // Sixteen bytes at a time while they hold only ASCII and two-byte characters (most text of alphabets):
        // each byte 80-BF must follow a lead C2-DF and each lead be followed by one. With the top bit flipped,
        // 80-FF compare as 0-127 and ASCII as negative.
        const __m128i Flip = _mm_set1_epi8(char(0x80));
        unsigned Pending = 0;   // the last byte looked at is a lead, its follower in the next sixteen
        for (; End - P >= 16; P += 16) {
            const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
            const __m128i Flipped = _mm_xor_si128(Bytes, Flip);
            const unsigned High = unsigned(_mm_movemask_epi8(Bytes));
            const unsigned Follower = unsigned(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpgt_epi8(Flipped, _mm_set1_epi8(-1)), _mm_cmplt_epi8(Flipped, _mm_set1_epi8(0x40)))));
            const unsigned Lead = unsigned(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpgt_epi8(Flipped, _mm_set1_epi8(0x41)), _mm_cmplt_epi8(Flipped, _mm_set1_epi8(0x60)))));
            if ((High & ~(Follower | Lead)) != 0 || Follower != (((Lead << 1) | Pending) & 0xffff))
                break;
            Pending = Lead >> 15;
        }
        P -= Pending;   // back to that lead: the characters below look at it whole
#endif
        // Then a character at a time to the end of the next sixteen bytes.
        for (const auto* const Stop = End - P > 16 ? P + 16 : End; P < Stop;) {
            const unsigned Lead = *P;
            if (Lead < 0x80) {
                ++P;
                continue;
            }
            if (Lead >= 0xc2 && Lead <= 0xdf) {
                if (End - P < 2 || (P[1] & 0xc0) != 0x80)
                    return P - Begin;
                P += 2;
                continue;
            }
            const auto [Follow, Low, High] = LeadOf(Lead);
            if (Follow == 0 || End - P <= Follow || P[1] < Low || P[1] > High)
                return P - Begin;
            for (int K = 2; K <= Follow; ++K)
                if ((P[K] & 0xc0) != 0x80)
                    return P - Begin;
            P += Follow + 1;
        }
    }
    return Size;
}

X11Selection::TResult X11Selection::ReadUtf8(const char* Selection, QByteArray& Bytes, bool& Utf8Only,
                                             int TimeoutMs, qsizetype Limit, const char* Target,
                                             const TReadStep& Step)
{
    Bytes.clear();
    Utf8Only = false;
    int ScreenNumber = 0;
    const std::unique_ptr<xcb_connection_t, TDisconnect> Owned(xcb_connect(QtDisplay(), &ScreenNumber));
    xcb_connection_t* const Connection = Owned.get();
    if (xcb_connection_has_error(Connection))
        return TResult::NotOffered;
    auto Screens = xcb_setup_roots_iterator(xcb_get_setup(Connection));
    for (int I = 0; I < ScreenNumber && Screens.rem > 0; ++I)
        xcb_screen_next(&Screens);
    if (Screens.rem == 0)
        return TResult::NotOffered;

    const char* const Names[] = {Selection, Target, "INCR", "_LISTAR_PASTE"};
    xcb_intern_atom_cookie_t Cookies[4] = {};
    for (int I = 0; I < 4; ++I)
        Cookies[I] = xcb_intern_atom(Connection, 0, uint16_t(std::strlen(Names[I])), Names[I]);
    xcb_atom_t Atoms[4] = {};
    for (int I = 0; I < 4; ++I) {
        const TReply<xcb_intern_atom_reply_t> Reply(xcb_intern_atom_reply(Connection, Cookies[I], nullptr),
                                                    &std::free);
        if (!Reply)
            return TResult::NotOffered;
        Atoms[I] = Reply->atom;
    }
    const xcb_atom_t Board = Atoms[0], Wanted = Atoms[1], Incr = Atoms[2], Property = Atoms[3];

    // The owner writes the text into a property of a window of ours and tells of each piece.
    const xcb_window_t Window = xcb_generate_id(Connection);
    const uint32_t Mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(Connection, XCB_COPY_FROM_PARENT, Window, Screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &Mask);
    const TReply<xcb_get_selection_owner_reply_t> Owner(
        xcb_get_selection_owner_reply(Connection, xcb_get_selection_owner(Connection, Board), nullptr), &std::free);
    if (!Owner || Owner->owner == XCB_NONE)
        return TResult::NotOffered;
    // Its window's end tells us that the owner is gone, so a dead owner is not waited for.
    const uint32_t OwnerMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(Connection, Owner->owner, XCB_CW_EVENT_MASK, &OwnerMask);
    xcb_convert_selection(Connection, Window, Board, Wanted, Property, XCB_CURRENT_TIME);
    xcb_flush(Connection);

    QDeadlineTimer Deadline(TimeoutMs);
    bool Pieces = false;   // INCR: the text comes a piece at a time, an empty piece last
    qsizetype Expected = 0;
    Clipboard::TKeepNothing Keeper{Bytes};   // a stop raised by Step keeps nothing
    std::function<void()> Tick;
    if (Step)
        Tick = [&] { Step(Bytes.size(), Expected); };
    // Each piece is checked while the owner makes the next: Checked bytes are whole UTF-8 characters, and a
    // text with more than the 3 bytes of a cut character after them holds some that are not.
    qsizetype Checked = 0;
    bool Broken = false;
    for (;;) {
        const TReply<xcb_generic_event_t> Event = NextEvent(Connection, Deadline, Tick);
        if (!Event) {
            Bytes.clear();
            return TResult::Failed;
        }
        switch (Event->response_type & 0x7f) {
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(Event.get())->window == Owner->owner) {
                Bytes.clear();
                return TResult::Failed;
            }
            break;
        case XCB_SELECTION_NOTIFY: {
            const auto* Notify = reinterpret_cast<const xcb_selection_notify_event_t*>(Event.get());
            if (Pieces || Notify->requestor != Window || Notify->selection != Board)
                break;
            if (Notify->property == XCB_NONE)
                return TResult::NotOffered;
            xcb_atom_t Type = XCB_NONE;
            QByteArray Value;
            if (!TakeProperty(Connection, Window, Property, Type, Value))
                return TResult::Failed;
            if (Type == Incr) {
                // Its value is a lower bound of the size (believed up to a sane size); taking the property asked
                // for the first piece.
                if (Value.size() >= 4) {
                    quint32 Size = 0;
                    std::memcpy(&Size, Value.constData(), 4);
                    if (qsizetype(Size) > Limit)
                        return TResult::TooLong;
                    Bytes.reserve(qsizetype(std::min(Size, MostReserved)));
                    Expected = qsizetype(Size);
                }
                Pieces = true;
                Deadline = QDeadlineTimer(TimeoutMs);
                break;
            }
            if (Type != Wanted)
                return TResult::NotOffered;
            if (Value.size() > Limit)
                return TResult::TooLong;
            Bytes = std::move(Value);
            Utf8Only = Utf8Prefix(Bytes.constData(), Bytes.size()) == Bytes.size();
            Keeper.Done = true;
            return TResult::Read;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* Notify = reinterpret_cast<const xcb_property_notify_event_t*>(Event.get());
            if (!Pieces || Notify->window != Window || Notify->atom != Property ||
                Notify->state != XCB_PROPERTY_NEW_VALUE)
                break;
            const qsizetype Before = Bytes.size();
            xcb_atom_t Type = XCB_NONE;
            if (!TakeProperty(Connection, Window, Property, Type, Bytes) || (Type != Wanted && Type != XCB_NONE)) {
                Bytes.clear();
                return TResult::Failed;
            }
            if (Type == XCB_NONE)
                break;
            if (Bytes.size() == Before) {
                Utf8Only = !Broken && Checked == Bytes.size();
                Keeper.Done = true;
                return TResult::Read;
            }
            if (Step)
                Step(Bytes.size(), Expected);
            if (Bytes.size() > Limit) {
                Bytes = QByteArray();
                return TResult::TooLong;
            }
            if (!Broken) {
                Checked += Utf8Prefix(Bytes.constData() + Checked, Bytes.size() - Checked);
                Broken = Bytes.size() - Checked > 3;
            }
            Deadline = QDeadlineTimer(TimeoutMs);
            break;
        }
        default:
            break;
        }
    }
}

// Serving --------------------------------------------------------------------------------------------------------

namespace {

// Answers the requests for our own text that Qt's connection receives, over a connection of our own, so that the
// transfers' events (another program's window telling us it took a piece) reach us and not Qt.
class TServer final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TServer(QObject* Parent) : QObject(Parent)
    {
        FTimer.callOnTimeout(this, [this] { Expire(); });
    }
    ~TServer() override { Close(); }

    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override
    {
        if (Type != "xcb_generic_event_t")
            return false;
        const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
        if ((Event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        return Request(*reinterpret_cast<const xcb_selection_request_event_t*>(Event));
    }
    int Transfers() const { return int(FTransfers.size()); }

private:
    // How long another program may take to ask for the next piece.
    static constexpr int IdleMs = 10000;

    struct TTransfer {
        xcb_window_t Requestor = XCB_NONE;
        xcb_atom_t Property = XCB_NONE, Type = XCB_NONE;
        // The offer's bytes as they were asked for, also once it has left the clipboard: an owner that loses
        // the selection goes on serving the transfers it has begun.
        std::shared_ptr<const TClipboardText> Text;
        bool Exact = false;       // our bytes as they are, else UTF-8 with LF line breaks
        qsizetype Done = 0;       // bytes of the offer sent
        QDeadlineTimer Deadline;
    };

    bool Open();
    void Close();
    bool Request(const xcb_selection_request_event_t& Request);
    void Notify(const xcb_selection_request_event_t& Request, xcb_atom_t Property);
    // Writes the transfer's next piece (an empty one last); false once the transfer is over.
    bool Next(TTransfer& Transfer);
    void Finish(std::vector<TTransfer>::iterator Transfer);
    void Events();
    void Expire();
    QByteArray Piece(const TTransfer& Transfer, qsizetype Count, qsizetype& Used) const;
    static QByteArray Whole(const TClipboardText& Text, bool Exact);

    xcb_connection_t* FConnection = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    QTimer FTimer;
    qsizetype FPiece = 0;
    xcb_atom_t FClipboard = XCB_NONE, FPrimary = XCB_NONE, FUtf8 = XCB_NONE, FUtf8Mime = XCB_NONE,
               FExact = XCB_NONE, FIncr = XCB_NONE;
    std::vector<xcb_atom_t> FWholeTargets;   // the text targets that would convert a text whole
    std::vector<TTransfer> FTransfers;
};

QPointer<TServer> Server;

bool TServer::Open()
{
    if (FConnection)
        return true;
    int Screen = 0;
    xcb_connection_t* Connection = xcb_connect(QtDisplay(), &Screen);
    if (xcb_connection_has_error(Connection)) {
        xcb_disconnect(Connection);
        return false;
    }
    const QByteArray Exact = Clipboard::ExactFormat.toLatin1();
    const char* const Names[] = {"CLIPBOARD", "PRIMARY", "UTF8_STRING", "text/plain;charset=utf-8", Exact.constData(),
                                 "INCR", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain"};
    constexpr int Count = int(std::size(Names));
    xcb_intern_atom_cookie_t Cookies[Count] = {};
    for (int I = 0; I < Count; ++I)
        Cookies[I] = xcb_intern_atom(Connection, 0, uint16_t(std::strlen(Names[I])), Names[I]);
    xcb_atom_t Atoms[Count] = {};
    bool Interned = true;
    for (int I = 0; I < Count; ++I) {
        const TReply<xcb_intern_atom_reply_t> Reply(xcb_intern_atom_reply(Connection, Cookies[I], nullptr),
                                                    &std::free);
        Interned = Interned && Reply;
        Atoms[I] = Reply ? Reply->atom : XCB_NONE;
    }
    if (!Interned) {
        xcb_disconnect(Connection);
        return false;
    }
    FConnection = Connection;
    FClipboard = Atoms[0];
    FPrimary = Atoms[1];
    FUtf8 = Atoms[2];
    FUtf8Mime = Atoms[3];
    FExact = Atoms[4];
    FIncr = Atoms[5];
    FWholeTargets.assign(Atoms + 6, Atoms + Count);
    // A converted piece is at most three times its bytes (a byte that is not UTF-8 becomes U+FFFD), and one
    // request must hold it.
    const qsizetype Request = qsizetype(xcb_get_maximum_request_length(Connection)) * 4;
    FPiece = std::min(X11Selection::PieceBytes, (Request - 64) / 3);
    FNotifier = new QSocketNotifier(xcb_get_file_descriptor(Connection), QSocketNotifier::Read, this);
    QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Events(); });
    return true;
}

void TServer::Close()
{
    FTransfers.clear();
    FTimer.stop();
    delete FNotifier;
    FNotifier = nullptr;
    if (FConnection)
        xcb_disconnect(FConnection);
    FConnection = nullptr;
}

bool TServer::Request(const xcb_selection_request_event_t& Request)
{
    QClipboard::Mode Mode = QClipboard::Clipboard;
    if (!Open())
        return false;
    if (Request.selection == FPrimary)
        Mode = QClipboard::Selection;
    else if (Request.selection != FClipboard)
        return false;
    QClipboard* const Board = QGuiApplication::clipboard();
    if (!(Mode == QClipboard::Clipboard ? Board->ownsClipboard() : Board->ownsSelection()))
        return false;
    const auto* Text = qobject_cast<const TClipboardText*>(Board->mimeData(Mode));
    if (!Text || Text->Size() == 0)
        return false;
    const bool Exact = Request.target == FExact;
    if (!Exact && Request.target != FUtf8 && Request.target != FUtf8Mime) {
        // A long text is not converted whole to another form: the asker is told to ask for UTF-8.
        const bool Whole = std::find(FWholeTargets.begin(), FWholeTargets.end(), Request.target) !=
                           FWholeTargets.end();
        if (!Whole || Text->Size() <= Clipboard::WholeLimit)
            return false;
        Notify(Request, XCB_NONE);
        return true;
    }
    // An asker of the old kind names no property: the target's own name is used.
    const xcb_atom_t Property = Request.property == XCB_NONE ? Request.target : Request.property;
    if (Text->Size() <= FPiece) {
        const QByteArray Bytes = Whole(*Text, Exact);
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor, Property, Request.target, 8,
                            uint32_t(Bytes.size()), Bytes.constData());
        Notify(Request, Property);
        return true;
    }
    // In pieces: the asker deletes the property to start, and again for each piece it has taken.
    const uint32_t Mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConnection, Request.requestor, XCB_CW_EVENT_MASK, &Mask);
    // A lower bound of the size: a line break loses its CR on the way out.
    const quint32 Least = quint32(std::min<qsizetype>(Exact ? Text->Size() : Text->Size() / 2, 0xffffffff));
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor, Property, FIncr, 32, 1, &Least);
    Notify(Request, Property);
    FTransfers.push_back({Request.requestor, Property, Request.target, Text->Reader(), Exact, 0,
                          QDeadlineTimer(IdleMs)});
    if (!FTimer.isActive())
        FTimer.start(1000);
    Events();
    return true;
}

void TServer::Notify(const xcb_selection_request_event_t& Request, xcb_atom_t Property)
{
    xcb_selection_notify_event_t Notify{};
    Notify.response_type = XCB_SELECTION_NOTIFY;
    Notify.time = Request.time;
    Notify.requestor = Request.requestor;
    Notify.selection = Request.selection;
    Notify.target = Request.target;
    Notify.property = Property;
    // The event is sent as 32 bytes, the size of every X event.
    char Event[32] = {};
    std::memcpy(Event, &Notify, std::min(sizeof Notify, sizeof Event));
    xcb_send_event(FConnection, 0, Request.requestor, XCB_EVENT_MASK_NO_EVENT, Event);
    xcb_flush(FConnection);
}

QByteArray TServer::Whole(const TClipboardText& Text, bool Exact)
{
    QByteArray Scratch;
    const QByteArrayView Bytes = Text.Piece(0, Text.Size(), Scratch);
    return Exact ? Bytes.toByteArray() : Clipboard::Outgoing(Bytes);
}

QByteArray TServer::Piece(const TTransfer& Transfer, qsizetype Count, qsizetype& Used) const
{
    QByteArray Scratch;
    const QByteArrayView Bytes = Clipboard::PieceAt(*Transfer.Text, Transfer.Done, Count, Scratch, Used);
    return Transfer.Exact ? Bytes.toByteArray() : Clipboard::Outgoing(Bytes);
}

bool TServer::Next(TTransfer& Transfer)
{
    // Bytes that are gone before they were all sent (an edit reached into a selection of which no copy was kept,
    // or the page's text was replaced) end the transfer unfinished. The protocol has no word for a failed
    // transfer, and its last, empty piece would pass a part for the whole: the asker is left waiting for the
    // next piece, and its own timeout tells it that the transfer failed.
    if (Transfer.Text->Size() == 0)
        return false;
    const qsizetype Left = Transfer.Text->Size() - Transfer.Done;
    qsizetype Used = 0;
    const QByteArray Bytes = Left == 0 ? QByteArray() : Piece(Transfer, std::min(Left, FPiece), Used);
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Transfer.Requestor, Transfer.Property, Transfer.Type, 8,
                        uint32_t(Bytes.size()), Bytes.constData());
    xcb_flush(FConnection);
    Transfer.Done += Used;
    Transfer.Deadline = QDeadlineTimer(IdleMs);
    return Left > 0;
}

void TServer::Finish(std::vector<TTransfer>::iterator Transfer)
{
    const xcb_window_t Requestor = Transfer->Requestor;
    FTransfers.erase(Transfer);
    // The asker's window is watched for as long as a transfer to it is under way.
    const bool Watched = std::any_of(FTransfers.begin(), FTransfers.end(),
                                     [&](const TTransfer& Other) { return Other.Requestor == Requestor; });
    if (!Watched) {
        const uint32_t NoEvents = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(FConnection, Requestor, XCB_CW_EVENT_MASK, &NoEvents);
        xcb_flush(FConnection);
    }
    if (FTransfers.empty())
        FTimer.stop();
}

void TServer::Events()
{
    while (FConnection) {
        if (xcb_connection_has_error(FConnection)) {
            Close();
            return;
        }
        const TReply<xcb_generic_event_t> Event(xcb_poll_for_event(FConnection), &std::free);
        if (!Event)
            return;
        const int Kind = Event->response_type & 0x7f;
        xcb_window_t Window = XCB_NONE;
        if (Kind == XCB_PROPERTY_NOTIFY) {
            const auto* Notify = reinterpret_cast<const xcb_property_notify_event_t*>(Event.get());
            if (Notify->state != XCB_PROPERTY_DELETE)
                continue;
            const auto Found = std::find_if(FTransfers.begin(), FTransfers.end(), [&](const TTransfer& Transfer) {
                return Transfer.Requestor == Notify->window && Transfer.Property == Notify->atom;
            });
            if (Found != FTransfers.end() && !Next(*Found))
                Finish(Found);
            continue;
        }
        if (Kind == XCB_DESTROY_NOTIFY)
            Window = reinterpret_cast<const xcb_destroy_notify_event_t*>(Event.get())->window;
        for (auto Transfer = FTransfers.begin(); Window != XCB_NONE && Transfer != FTransfers.end();)
            if (Transfer->Requestor == Window)
                Transfer = FTransfers.erase(Transfer);
            else
                ++Transfer;
    }
}

void TServer::Expire()
{
    for (auto Transfer = FTransfers.begin(); Transfer != FTransfers.end();)
        if (Transfer->Deadline.hasExpired()) {
            Finish(Transfer);
            Transfer = FTransfers.begin();
        } else {
            ++Transfer;
        }
}

} // namespace

void X11Selection::Serve()
{
    if (Server || !qGuiApp || QGuiApplication::platformName() != u"xcb")
        return;
    Server = new TServer(qGuiApp);
    qGuiApp->installNativeEventFilter(Server);
}

int X11Selection::Serving()
{
    return Server ? Server->Transfers() : 0;
}
