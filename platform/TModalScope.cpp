#include "platform/TModalScope.h"
#include "platform/TApplication.h"
#include "platform/TForm.h"
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Whether the X server's input focus is on Window itself.
bool HoldsXFocus(QWidget* Window)
{
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != u"xcb" || !X11)
        return false;
    xcb_connection_t* Connection = X11->connection();
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> Reply(
        xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr), &std::free);
    return Reply && Reply->focus == xcb_window_t(Window->winId());
}

// Asks for Window to be active; once more a little later when the window manager has given the focus to
// nothing of ours meanwhile (it may still be settling the windows that just went away).
void Activate(QWidget* Window, int Retries)
{
    if (!Window || !Window->isVisible())
        return;
    // Another modal window has opened meanwhile: it has the focus now.
    const QWidget* Modal = QApplication::activeModalWidget();
    if (Modal && Modal != Window->window())
        return;
    Window->activateWindow();
    // The window is the timer's context: should it go, the timer goes with it.
    if (Retries > 0)
        QTimer::singleShot(150, Window, [Window, Retries] {
            if (QApplication::activeWindow())
                return;
            // The focus came back to the window while the modal one was still Qt's active window, and Qt let
            // it go; the window manager, asked again, sees nothing to do. The window then takes keys but counts
            // as inactive: no caret, no focus for a screen reader. Qt is told what the X server says.
            if (HoldsXFocus(Window)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                QApplication::setActiveWindow(Window);
#pragma GCC diagnostic pop
                return;
            }
            Activate(Window, Retries - 1);
        });
}

} // namespace

TModalScope::TModalScope()
    : FOwner(QApplication::activeWindow())
{
    if (!FOwner && Application && Application->MainForm())
        FOwner = Application->MainForm()->Handle();
}

TModalScope::~TModalScope()
{
    Activate(FOwner.data(), 2);
}
