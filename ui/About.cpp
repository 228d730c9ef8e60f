#include "ui/About.h"
#include <QPushButton>

TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm()
{
    SetCaption(QStringLiteral("Об авторе"));
    SetBorderStyle(TBorderStyle::bsDialog);
    SetClientSize(298, 217);
    SetPosition(TPosition::poScreenCenter);

    Button1 = new QPushButton(QStringLiteral("Хорошо"), Handle());
    Button1->setGeometry(104, 184, 75, 25);
    Button1->setAutoDefault(true);   // Enter presses the focused button
    InsertControl(Button1, TAlign::alNone);
    SetActiveControl(Button1);
    QObject::connect(Button1, &QPushButton::clicked, Button1, [this] { Button1Click(nullptr); });
    AboutForm = this;
}

void TAboutForm::Button1Click(TObject*)
{
    Close();
}
