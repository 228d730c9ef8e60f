#include "platform/TModalScope.h"
#include "platform/TApplication.h"
#include "platform/TForm.h"
#include <QApplication>
#include <QTimer>

namespace {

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
            if (!QApplication::activeWindow())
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
