#pragma once
// What the widget tests share: the application object, a fresh main window, and answering modal dialogs.
#include "platform/TApplication.h"
#include "ui/Main.h"
#include <QTest>
#include <functional>
#include <memory>

// Runs the test object under our application object, so that handlers are dispatched as in the program.
#define LISTAR_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char** argv)                                                                           \
    {                                                                                                         \
        TApplication App;                                                                                     \
        App.SetTitle(QStringLiteral("Листарь"));                                                              \
        TestObject Test;                                                                                      \
        return QTest::qExec(&Test, argc, argv);                                                               \
    }

// A main window as the program creates it, shown, with its creation handler run.
std::unique_ptr<TMainForm> NewMainForm();

// Presses tab Index of the form's tab strip with the left button, as a user does.
void PressTab(TMainForm& Form, int Index);

// Types Text into Widget one character at a time, as key presses carrying the character (any alphabet).
void TypeText(QWidget* Widget, const QString& Text);

// Queues Answer to run on the next modal widget that opens (waiting up to 10 s for it). Several queued answers
// run in order, each on the next modal widget that is not the one before.
void WhenModal(std::function<void(QWidget*)> Answer);
// Whether every queued answer has run.
bool AllAnswered();
// Clicks the button of a message box whose text is Label, after checking its title and text.
std::function<void(QWidget*)> ClickButton(const QString& Label, const QString& Title = {},
                                          const QString& Text = {});
// Types Path into a file dialog and confirms it; an empty Path cancels the dialog.
std::function<void(QWidget*)> ChooseFile(const QString& Path);
