// Листарь: a small multi-page plain-text editor.
#include "platform/TApplication.h"
#include "ui/About.h"
#include "ui/Main.h"
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <csignal>

namespace {

// Qt's own dialogs (file, colour) and their standard buttons speak the user's language, from Qt's translations
// where they are installed. The program's own texts are not translated: they stay as written. The windows keep
// their left-to-right layout in every language, so that a right-to-left one mirrors none of them. Loaded before
// any window exists, so that no window has to take the change of language.
void LoadToolkitTranslations()
{
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    auto* Translator = new QTranslator(qApp);   // lives as long as the application
    if (Translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(Translator);
}

} // namespace

int main()
{
    std::signal(SIGXFSZ, SIG_IGN);   // a file-size limit fails the write (EFBIG) instead of ending the program
    TApplication App;
    LoadToolkitTranslations();
    // Names the desktop entry, so that a desktop shows the entry's icon and name for the window (on Wayland, too).
    QGuiApplication::setDesktopFileName(QStringLiteral(LISTAR_APP_ID));
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    return Application->Run();
}
