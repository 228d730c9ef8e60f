#include "platform/TWindowFrame.h"
#include <QElapsedTimer>
#include <algorithm>
#include <vector>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstring>
#include <memory>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace {

// How long a window manager may take to answer a frame request: it answers at once when it supports it.
constexpr int ReplyTimeoutMs = 500;

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name)
{
    const auto Cookie = xcb_intern_atom(Connection, 0, uint16_t(std::strlen(Name)), Name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> Reply(
        xcb_intern_atom_reply(Connection, Cookie, nullptr), &std::free);
    return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The CARDINAL/ATOM list of 32-bit values a property holds.
std::vector<uint32_t> Property(xcb_connection_t* Connection, xcb_window_t Window, xcb_atom_t Name, xcb_atom_t Type,
                               uint32_t Length)
{
    const auto Cookie = xcb_get_property(Connection, 0, Window, Name, Type, 0, Length);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> Reply(
        xcb_get_property_reply(Connection, Cookie, nullptr), &std::free);
    if (!Reply || Reply->type != Type || Reply->format != 32)
        return {};
    const auto* Values = static_cast<const uint32_t*>(xcb_get_property_value(Reply.get()));
    return {Values, Values + xcb_get_property_value_length(Reply.get()) / 4};
}

} // namespace

std::optional<QMargins> TWindowFrame::Extents(QWidget* Window)
{
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!X11 || !X11->connection() || !Window->isWindow())
        return std::nullopt;
    xcb_connection_t* Connection = X11->connection();
    const auto Id = xcb_window_t(Window->winId());   // creates the X window, still unmapped
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
    if (!Screen)
        return std::nullopt;
    const xcb_atom_t Request = Atom(Connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t Extents = Atom(Connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t Supported = Atom(Connection, "_NET_SUPPORTED");
    const std::vector<uint32_t> Hints = Property(Connection, Screen->root, Supported, XCB_ATOM_ATOM, 4096);
    if (Request == XCB_ATOM_NONE || std::find(Hints.begin(), Hints.end(), Request) == Hints.end())
        return std::nullopt;

    // The window manager sets _NET_FRAME_EXTENTS on the window in answer; it reads the window's type and
    // decorations, which Qt has set by now.
    xcb_client_message_event_t Message{};
    Message.response_type = XCB_CLIENT_MESSAGE;
    Message.format = 32;
    Message.window = Id;
    Message.type = Request;
    xcb_send_event(Connection, 0, Screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&Message));
    xcb_flush(Connection);
    QElapsedTimer Waited;
    Waited.start();
    for (;;) {
        const std::vector<uint32_t> Sides = Property(Connection, Id, Extents, XCB_ATOM_CARDINAL, 4);
        if (Sides.size() == 4)   // left, right, top, bottom
            return QMargins(int(Sides[0]), int(Sides[2]), int(Sides[1]), int(Sides[3]));
        if (Waited.elapsed() > ReplyTimeoutMs)
            return std::nullopt;
        QThread::msleep(2);
    }
}

void TWindowFrame::CentreOnScreen(QWidget* Window)
{
    const QScreen* Screen = Window->screen();
    if (!Screen)
        return;
    const QRect Area = Screen->availableGeometry();
    const QMargins Frame = Extents(Window).value_or(QMargins());
    const QSize Outer = Window->size().grownBy(Frame);
    const QPoint FrameAt(Area.left() + (Area.width() - Outer.width()) / 2,
                         Area.top() + (Area.height() - Outer.height()) / 2);
    // Placed by its inside, which is where X puts it: Qt's frame-inclusive move() would rely on a frame it does
    // not know yet.
    Window->setGeometry(QRect(FrameAt + QPoint(Frame.left(), Frame.top()), Window->size()));
}
