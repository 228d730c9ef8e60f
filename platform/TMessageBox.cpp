#include "platform/TMessageBox.h"
#include "platform/TApplication.h"
#include "platform/TModalScope.h"
#include "platform/TWindowFrame.h"
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int MessageBox(const QString& Caption, const QString& Text, TMsgDlgType Type,
               std::initializer_list<TMsgDlgBtn> Buttons)
{
    // Once the end is ordered, nothing more is asked: the answer is Cancel, as for a box closed unanswered.
    if (Application && Application->EndDecided())
        return idCancel;
    const TModalScope Scope;
    QMessageBox Box(Scope.Owner());
    Box.setWindowTitle(Caption);
    Box.setText(Text);
    Box.setTextFormat(Qt::PlainText);
    switch (Type) {
    case TMsgDlgType::mtWarning: Box.setIcon(QMessageBox::Warning); break;
    case TMsgDlgType::mtError: Box.setIcon(QMessageBox::Critical); break;
    case TMsgDlgType::mtInformation: Box.setIcon(QMessageBox::Information); break;
    case TMsgDlgType::mtConfirmation: Box.setIcon(QMessageBox::Question); break;
    }
    Box.setWindowModality(Qt::ApplicationModal);

    // Fixed English labels, whatever the locale.
    QPushButton* Escape = nullptr;
    for (TMsgDlgBtn Button : Buttons) {
        QPushButton* Added = nullptr;
        switch (Button) {
        case TMsgDlgBtn::mbYes: Added = Box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole); break;
        case TMsgDlgBtn::mbNo: Added = Box.addButton(QStringLiteral("&No"), QMessageBox::NoRole); break;
        case TMsgDlgBtn::mbOK: Added = Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole); break;
        case TMsgDlgBtn::mbCancel: Added = Box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole); break;
        }
        Added->setProperty("TMsgDlgBtn", int(Button));
        if (!Box.defaultButton())
            Box.setDefaultButton(Added);
        if (Button == TMsgDlgBtn::mbCancel || !Escape)
            Escape = Added;
    }
    Box.setEscapeButton(Escape);

    Box.adjustSize();
    TWindowFrame::CentreOnScreen(&Box);
    Box.exec();

    auto* Clicked = Box.clickedButton() ? Box.clickedButton() : static_cast<QAbstractButton*>(Escape);
    if (!Clicked)   // a box asked for with no buttons
        return idCancel;
    switch (TMsgDlgBtn(Clicked->property("TMsgDlgBtn").toInt())) {
    case TMsgDlgBtn::mbYes: return idYes;
    case TMsgDlgBtn::mbNo: return idNo;
    case TMsgDlgBtn::mbOK: return idOK;
    case TMsgDlgBtn::mbCancel: return idCancel;
    }
    return idCancel;
}
