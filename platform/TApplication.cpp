#include "platform/TApplication.h"
#include "platform/Exception.h"
#include "platform/TForm.h"
#include "platform/TMessageBox.h"
#include <QApplication>
#include <QSessionManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <exception>

TApplication* Application = nullptr;

namespace {
// QApplication keeps the pointers it is given for its whole life; the command line is never passed on.
int ArgC = 1;
char ProgramName[] = "listar";
char* ArgV[] = {ProgramName, nullptr};
} // namespace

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
    Application = this;
}

TApplication::~TApplication()
{
    while (!FForms.empty()) {
        FForms.back()->Destroy();
        FForms.pop_back();
    }
    Application = nullptr;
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
    QApplication::exec();
    FRunning = false;
    return 0;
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
    bool CanClose = false;
    Dispatch([&] { CanClose = Main->CloseQuery(); });
    if (CanClose)
        Manager.release();
    else
        Manager.cancel();
}
