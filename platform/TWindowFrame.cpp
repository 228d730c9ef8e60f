#include "platform/TWindowFrame.h"
#include <QElapsedTimer>
#include <algorithm>
#include <vector>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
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

std::optional<QMarginsF> TWindowFrame::Extents(QWidget* Window)
{
    // Frames are X11's: on Wayland the compositor places windows and tells no program of its frames.
    if (QGuiApplication::platformName() != u"xcb" || !Window->isWindow())
        return std::nullopt;
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!X11 || !X11->connection())
        return std::nullopt;
    xcb_connection_t* Connection = X11->connection();
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
    if (!Screen)
        return std::nullopt;
    const xcb_atom_t Request = Atom(Connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t Extents = Atom(Connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t Supported = Atom(Connection, "_NET_SUPPORTED");
    const std::vector<uint32_t> Hints = Property(Connection, Screen->root, Supported, XCB_ATOM_ATOM, 4096);
    if (Request == XCB_ATOM_NONE || std::find(Hints.begin(), Hints.end(), Request) == Hints.end())
        return std::nullopt;

    // The window's own X window, made now and still unmapped, as showing it would make it. Not QWidget::winId():
    // that marks the widget native, and for a window with a parent (a message box over the main window) it makes
    // every child of the parent a native window of its own. createWinId() and the QWindow's id make nothing
    // native.
    Window->createWinId();
    const QWindow* Handle = Window->windowHandle();
    if (!Handle)
        return std::nullopt;
    const auto Id = xcb_window_t(Handle->winId());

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
        if (Sides.size() == 4)   // left, right, top, bottom, in the X server's (device) pixels
            return QMarginsF(Sides[0], Sides[2], Sides[1], Sides[3]) / Handle->devicePixelRatio();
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
    const QMarginsF Frame = Extents(Window).value_or(QMarginsF());
    const QSizeF Outer = QSizeF(Window->size()).grownBy(Frame);
    const QPointF Inside(Area.left() + (Area.width() - Outer.width()) / 2 + Frame.left(),
                         Area.top() + (Area.height() - Outer.height()) / 2 + Frame.top());
    // Placed by its inside, which is where X puts it: Qt's frame-inclusive move() would rely on a frame it does
    // not know yet.
    Window->setGeometry(QRect(Inside.toPoint(), Window->size()));
}
