#pragma once
// Brackets a modal window of ours. When it closes, the window it was opened over (else the main form) is made
// active again, and with it its focused control, whatever the window manager did with the modal window and any
// it owned: with a nested question (Qt's "replace it?" box inside a file dialog) a window manager may hand the
// focus to a window that is already gone, and the program would take no keys.
#include <QPointer>
#include <QWidget>

class TModalScope {
public:
    TModalScope();
    ~TModalScope();
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

    // The window the modal one opens over: its parent.
    QWidget* Owner() const { return FOwner.data(); }

private:
    QPointer<QWidget> FOwner;
};
