#pragma once
// What the widget tests share: the application object, a fresh main window, and answering modal dialogs.
#include "platform/TApplication.h"
#include "ui/Main.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryFile>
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
// Writes Bytes to the file at Path, failing the test when it cannot; reads the file at Path whole ("<missing>"
// when it cannot).
void WriteFile(const QString& Path, const QByteArray& Bytes);
QByteArray ReadFile(const QString& Path);

// Types Path into a file dialog and confirms it; an empty Path cancels the dialog.
std::function<void(QWidget*)> ChooseFile(const QString& Path);

// Another program owning Mode's selection: xclip serving Bytes as Target for as long as this lives.
class TOwner {
public:
    TOwner(const QByteArray& Bytes, const QString& Target, QClipboard::Mode Mode = QClipboard::Clipboard,
           const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment())
        : FMode(Mode)
    {
        FProcess.setProcessEnvironment(Environment);
        FFile.open();
        FFile.write(Bytes);
        FFile.flush();
        // Ours until xclip takes it, so that its taking it shows.
        QGuiApplication::clipboard()->setText(QStringLiteral("ours"), Mode);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(QStringLiteral("xclip"),
                       {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                        Mode == QClipboard::Clipboard ? QStringLiteral("clipboard") : QStringLiteral("primary"),
                        QStringLiteral("-t"), Target, QStringLiteral("-i"), FFile.fileName()});
    }
    ~TOwner()
    {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    // Whether xclip has taken the selection.
    bool Serving()
    {
        QClipboard* Board = QGuiApplication::clipboard();
        return FProcess.waitForStarted() && QTest::qWaitFor([&] {
                   return FMode == QClipboard::Clipboard ? !Board->ownsClipboard() : !Board->ownsSelection();
               }, 20000);
    }
    pid_t Pid() const { return pid_t(FProcess.processId()); }

private:
    QClipboard::Mode FMode;
    QTemporaryFile FFile;
    QProcess FProcess;
};
