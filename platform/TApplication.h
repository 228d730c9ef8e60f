#pragma once
// The application object: title and icon, the program's windows in the order they were created (the first is the
// main window), the message loop, and Dispatch, the one place where program code called from Qt runs and where
// what it throws is caught and reported.
// The end of the session: the session manager's question (XSMP) and SIGTERM, SIGHUP and SIGINT run the main form's
// close query, as a close request does; the session manager's order to end (XSMP's Die) ends the loop with no
// question. During long work (TLongWork) a signal stops the work where it may be stopped and asks once it has
// ended; the session manager's question stops it likewise and is refused. While SetEndBlocked holds, the desktop is asked not to end the session (TSessionInhibitor).
#include "platform/TObject.h"
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QObject;
class QSocketNotifier;
class QTemporaryDir;
class TForm;
class TSessionInhibitor;

class TApplication : public TObject {
public:
    TApplication();   // creates the QApplication; the command line is not read
    // Destroys the forms, the one created last first, then the QApplication it made. Where Qt's own teardown
    // is unsafe (WaylandTeardownUnsafe), the process ends instead, with 0, once Run has been and the forms are
    // gone.
    ~TApplication() override;

    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& Title) { FTitle = Title; }
    QIcon Icon() const;
    void SetIcon(const QIcon& Icon);

    // Creates a form of type T, keeps it until the application ends, and stores it in Ref. The first form
    // created is the main form.
    template <class T> void CreateForm(T*& Ref)
    {
        auto Form = std::make_unique<T>();
        Ref = Form.get();
        Adopt(std::move(Form));
    }
    TForm* MainForm() const { return FMainForm; }
    // Makes Form the main form: closing it ends the program. CreateForm does this for the first form; a form
    // made otherwise (as in tests) is made the main form here.
    void SetMainForm(TForm* Form) { FMainForm = Form; }

    // Shows the main form and runs the message loop until Terminate; returns the exit code, 0.
    int Run();
    // Ends the message loop once the messages already waiting are handled.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // True once the platform has ordered the end (XSMP's Die): from then on nothing is asked.
    bool EndDecided() const { return FEndDecided; }

    // Asks the desktop not to end the session while Blocked, naming Reason to the user; releases the request as
    // soon as Blocked is false. Cheap when nothing changes, so it may be called after every edit.
    void SetEndBlocked(bool Blocked, const QString& Reason);
    bool EndBlocked() const { return FEndBlocked; }

    // Runs Handler. The outermost Dispatch catches every error Handler throws and shows the default error report;
    // a nested one lets the error pass on, so that it ends every handler in the chain.
    void Dispatch(const std::function<void()>& Handler) noexcept;
    // The default error report: a box captioned with Title showing Message, with a full stop appended when its
    // last character's code is greater than ".".
    void ShowException(const QString& Message);
    static QString ErrorReportText(const QString& Message);

private:
    // Whether destroying the QApplication would run Qt's faulty Wayland teardown (see TApplication.cpp).
    static bool WaylandTeardownUnsafe();
    void Adopt(std::unique_ptr<TForm> Form);
    void SessionCommitData(class QSessionManager& Manager);
    void WatchEndSignals();
    void UnwatchEndSignals();
    void EndRequested();
    void DecideEnd();

    class TQuitFilter;

    std::unique_ptr<QTemporaryDir> FSettingsDir;
    std::unique_ptr<QApplication> FApp;
    std::vector<std::unique_ptr<TForm>> FForms;
    TForm* FMainForm = nullptr;
    QString FTitle;
    bool FRunning = false;
    bool FRan = false;          // Run has been called: the program's end, not a failed start
    bool FTerminated = false;
    bool FEndBlocked = false;
    bool FEndDecided = false;
    bool FEndWaiting = false;   // a request to end waits for long work to end
    std::unique_ptr<QSocketNotifier> FEndSignals;
    std::unique_ptr<QObject> FQuitFilter;
    std::unique_ptr<TSessionInhibitor> FInhibitor;
};

extern TApplication* Application;
