// Листарь: a small multi-page plain-text editor.
#include "platform/TApplication.h"
#include "ui/About.h"
#include "ui/Main.h"
#include <QGuiApplication>
#include <csignal>

int main()
{
    std::signal(SIGXFSZ, SIG_IGN);   // a file-size limit fails the write (EFBIG) instead of ending the program
    TApplication App;
    // Names the desktop entry, so that a desktop shows the entry's icon and name for the window (on Wayland, too).
    QGuiApplication::setDesktopFileName(QStringLiteral(LISTAR_APP_ID));
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    return Application->Run();
}
