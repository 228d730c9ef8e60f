/*
 * Builds the about box in code: a fixed-size dialog centred on the screen, and a panel with a
 * lowered outer bevel and a raised inner one that holds a picture and two labels. The labels are
 * filled from build-time macros, and one button closes the form when clicked. The picture is
 * loaded inside a function handed to Application->Dispatch. The constructor publishes the form
 * through the global AboutForm, and the destructor clears it.
 */
#include "ui/About.h"
#include "platform/TApplication.h"
#include "platform/TJpegImage.h"
#include "ui/AboutAuthor.h"   // the author's name and address, build settings
#include <QFont>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

// Set by the constructor. The destructor clears it only while it still points at that form, so a
// newer form stays published.
TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm()
{
    SetCaption(QStringLiteral("Об авторе"));
    SetBorderStyle(TBorderStyle::bsDialog);
    SetClientSize(298, 217);
    SetPosition(TPosition::poScreenCenter);
    SetColor(Handle()->palette().color(QPalette::Button));
    QFont Font(QStringLiteral("System"));
    Font.setPixelSize(13);
    SetFont(Font);

    Panel1 = std::make_unique<TPanel>(Handle());
    Panel1->SetBounds(12, 8, 281, 161);
    Panel1->SetBevelOuter(TBevelCut::bvLowered);
    Panel1->SetBevelInner(TBevelCut::bvRaised);

    Image1 = std::make_unique<TImage>(Panel1->Handle());
    Image1->SetBounds(8, 8, 87, 90);
    // The picture is compiled in; should it ever fail to decode, the box still opens, without it.
    Application->Dispatch([this] {
        TJpegImage Picture;
        Picture.LoadFromFile(QStringLiteral(":/Author.jpg"));
        Image1->SetPicture(Picture.Image());
    });

    Label1 = std::make_unique<TLabel>(Panel1->Handle());
    Label1->SetPosition(16, 104);
    Label1->SetCaption(QStringLiteral("Автор программы:   ") + QString::fromUtf8(LISTAR_AUTHOR_NAME));
    Label2 = std::make_unique<TLabel>(Panel1->Handle());
    Label2->SetPosition(16, 128);
    Label2->SetCaption(QStringLiteral("E-mail автора: ") + QString::fromUtf8(LISTAR_AUTHOR_EMAIL));

    Button1 = std::make_unique<TButton>(Handle());
    Button1->SetBounds(104, 184, 75, 25);
    Button1->SetCaption(QStringLiteral("Хорошо"));
    Button1->OnClick = [this](TObject* S) { Button1Click(S); };
    SetActiveControl(Button1->Handle());
    AboutForm = this;
}

TAboutForm::~TAboutForm()
{
    if (AboutForm == this)
        AboutForm = nullptr;
}

void TAboutForm::Button1Click(TObject*)
{
    Close();
}
