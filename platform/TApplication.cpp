#include "platform/TApplication.h"
#include "platform/Exception.h"
#include "platform/TForm.h"
#include "platform/TLongWork.h"
#include "platform/TMessageBox.h"
#include "platform/TSessionInhibitor.h"
#include <QApplication>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QVersionNumber>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

TApplication* Application = nullptr;

namespace {
// QApplication keeps the pointers it is given for its whole life; the command line is never passed on.
int ArgC = 1;
char ProgramName[] = "listar";
char* ArgV[] = {ProgramName, nullptr};

// The signals that ask the program to end. Their handler only writes the signal's number into a pipe, whose
// other end the loop watches: everything else runs in the loop, as any event does.
const int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int EndSignalPipe[2] = {-1, -1};

void OnEndSignal(int Signal)
{
    const int SavedErrno = errno;
    const char Byte = char(Signal);
    [[maybe_unused]] const ssize_t Written = write(EndSignalPipe[1], &Byte, 1);   // full: a wake-up is waiting
    errno = SavedErrno;
}
} // namespace

// The platform's order to end reaches the application as a Quit event: with XSMP it is the session manager's
// Die. Qt would answer it by closing every window, which runs the close query once more; the end is decided by
// then, so the loop ends instead.
class TApplication::TQuitFilter : public QObject {
public:
    explicit TQuitFilter(TApplication& Owner) : FOwner(Owner) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() != QEvent::Quit || Watched != qApp)
            return false;
        FOwner.DecideEnd();
        return true;
    }

private:
    TApplication& FOwner;
};

TApplication::TApplication()
{
    // Qt's dialogs remember their state (custom colours, visited folders) in the user's settings. The program
    // keeps nothing between runs, so they get a private folder that lives as long as the run.
    FSettingsDir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FSettingsDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FSettingsDir->path());

    if (!qApp)
        FApp = std::make_unique<QApplication>(ArgC, ArgV);
    QGuiApplication::setApplicationName(QStringLiteral("listar"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [this](QSessionManager& Manager) { SessionCommitData(Manager); }, Qt::DirectConnection);
    FQuitFilter = std::make_unique<TQuitFilter>(*this);
    qApp->installEventFilter(FQuitFilter.get());
    FInhibitor = std::make_unique<TSessionInhibitor>();
    Application = this;
}

TApplication::~TApplication()
{
    while (!FForms.empty()) {
        FForms.back()->Destroy();
        FForms.pop_back();
    }
    FInhibitor.reset();
    FQuitFilter.reset();
    Application = nullptr;
    if (FApp && FRan && WaylandTeardownUnsafe()) {
        // Everything of ours has ended: the process ends here, and the kernel closes the compositor's
        // connection, which the compositor and the session bus take as the program's end.
        FSettingsDir.reset();
        std::fflush(nullptr);
        _exit(0);
    }
}

// Qt's Wayland platform before 6.5 (Debian 12 has 6.4) frees its connection to the compositor in
// QWaylandDisplay's destructor and only then destroys the event queues on it, whose lock lies in the freed
// memory: a use after free in every ~QApplication on Wayland, which now and then ends the program with SIGSEGV
// on its way out, when that memory has been handed out again meanwhile.
bool TApplication::WaylandTeardownUnsafe()
{
    return QGuiApplication::platformName().startsWith(u"wayland") &&
           QLibraryInfo::version() < QVersionNumber(6, 5);
}

QIcon TApplication::Icon() const
{
    return QApplication::windowIcon();
}

void TApplication::SetIcon(const QIcon& Icon)
{
    QApplication::setWindowIcon(Icon);
}

void TApplication::Adopt(std::unique_ptr<TForm> Form)
{
    TForm* Created = Form.get();
    if (!FMainForm)
        FMainForm = Created;
    FForms.push_back(std::move(Form));
    Created->Create();
}

int TApplication::Run()
{
    if (TForm* Main = MainForm())
        Main->Show();
    FRunning = true;
    FRan = true;
    WatchEndSignals();
    QApplication::exec();
    UnwatchEndSignals();
    FRunning = false;
    return 0;
}

void TApplication::WatchEndSignals()
{
    if (pipe2(EndSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;   // the signals then keep their default action
    FEndSignals = std::make_unique<QSocketNotifier>(EndSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FEndSignals.get(), &QSocketNotifier::activated, FEndSignals.get(), [this] { EndRequested(); });
    struct sigaction Action = {};
    Action.sa_handler = OnEndSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : EndSignals) {
        // A signal ignored when the program started (nohup, a background job) stays ignored.
        struct sigaction Old = {};
        sigaction(Signal, nullptr, &Old);
        if (Old.sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
    }
}

void TApplication::UnwatchEndSignals()
{
    if (!FEndSignals)
        return;
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    for (int Signal : EndSignals) {
        struct sigaction Old = {};
        sigaction(Signal, nullptr, &Old);
        if (Old.sa_handler == OnEndSignal)
            sigaction(Signal, &Default, nullptr);
    }
    FEndSignals.reset();
    close(EndSignalPipe[0]);
    close(EndSignalPipe[1]);
    EndSignalPipe[0] = EndSignalPipe[1] = -1;
}

void TApplication::EndRequested()
{
    char Drained[64];
    while (read(EndSignalPipe[0], Drained, sizeof Drained) > 0) {
    }
    // A request to end, as a logoff is: the main form's close query decides. One that comes while the query is
    // asking changes nothing (TForm::CloseQuery refuses it).
    TForm* Main = MainForm();
    if (!Main || FTerminated)
        return;
    // One that comes during long work stops it where it may be stopped (an open), and asks once it has ended.
    if (TLongWork::Running()) {
        TLongWork::Cancel();
        if (!std::exchange(FEndWaiting, true))
            TLongWork::WhenDone([this] {
                FEndWaiting = false;
                EndRequested();
            });
        return;
    }
    bool CanClose = false;
    Dispatch([&] { CanClose = Main->CloseQuery(); });
    if (CanClose)
        Terminate();
}

void TApplication::DecideEnd()
{
    // Every loop ends now, also that of a question still open, which then counts as cancelled; MessageBox opens
    // no other once the end is decided, so nothing is asked or written on the way out.
    FEndDecided = true;
    FTerminated = true;
    QCoreApplication::exit(0);
}

void TApplication::SetEndBlocked(bool Blocked, const QString& Reason)
{
    if (Blocked == FEndBlocked)
        return;
    FEndBlocked = Blocked;
    FInhibitor->SetBlocked(Blocked, Reason);
}

void TApplication::Terminate()
{
    FTerminated = true;
    // Queued, so that the loop first handles what is already waiting; exit(), not quit(), because quit() would
    // ask the windows to close once more.
    if (FRunning)
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void TApplication::Dispatch(const std::function<void()>& Handler) noexcept
{
    try {
        Handler();
    } catch (const EAbort&) {
        // Cancelled by the user, who needs no report of it.
    } catch (const Exception& E) {
        ShowException(E.Message());
    } catch (const std::exception& E) {
        ShowException(QString::fromLocal8Bit(E.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

QString TApplication::ErrorReportText(const QString& Message)
{
    if (!Message.isEmpty() && Message.back() > u'.')
        return Message + u'.';
    return Message;
}

void TApplication::ShowException(const QString& Message)
{
    try {
        MessageBox(FTitle, ErrorReportText(Message), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    } catch (...) {
        // The message box could not be shown: a fixed line on standard error, which allocates nothing, is all
        // that can still be said.
        std::fputs("listar: an error occurred that could not be shown\n", stderr);
    }
}

void TApplication::SessionCommitData(QSessionManager& Manager)
{
    TForm* Main = MainForm();
    if (!Main || !Manager.allowsInteraction())
        return;
    // The session manager wants its answer now, and during long work the pages are not as the query would find
    // them once it has ended: the work is stopped where it may be, and this end refused (the user may log out
    // again).
    if (TLongWork::Running()) {
        TLongWork::Cancel();
        Manager.cancel();
        return;
    }
    bool CanClose = false;
    Dispatch([&] { CanClose = Main->CloseQuery(); });
    if (CanClose)
        Manager.release();
    else
        Manager.cancel();
}
