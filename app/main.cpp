// Листарь: a small multi-page plain-text editor.
#include "platform/TApplication.h"
#include "ui/About.h"
#include "ui/Main.h"

int main()
{
    TApplication App;
    Application->SetIcon(QIcon(QStringLiteral(":/MAINICON.xpm")));
    Application->SetTitle(QStringLiteral("Листарь"));
    Application->CreateForm(MainForm);
    Application->CreateForm(AboutForm);
    return Application->Run();
}
