#include "tests/TestSupport.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <deque>

std::unique_ptr<TMainForm> NewMainForm()
{
    auto Form = std::make_unique<TMainForm>();
    Application->SetMainForm(Form.get());
    Form->FormCreate(Form.get());
    Form->Show();
    return Form;
}

void PressTab(TMainForm& Form, int Index)
{
    QTabBar* Bar = Form.TabSet1->Handle();
    QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(Index).center());
}

void TypeText(QWidget* Widget, const QString& Text)
{
    for (const QChar C : Text) {
        QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
        QApplication::sendEvent(Widget, &Press);
        QKeyEvent Release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(C));
        QApplication::sendEvent(Widget, &Release);
    }
}

void WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(Bytes), Bytes.size());
}

QByteArray ReadFile(const QString& Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}

namespace {

std::deque<std::function<void(QWidget*)>> Answers;
// A guarded pointer: the next box is often made at the same address as the one just answered and destroyed.
QPointer<QWidget> LastAnswered;
bool Polling = false;

void Poll(QDeadlineTimer Deadline)
{
    QWidget* Modal = QApplication::activeModalWidget();
    std::function<void(QWidget*)> Answer;
    if (Modal && Modal != LastAnswered && Modal->isVisible()) {
        LastAnswered = Modal;
        Answer = std::move(Answers.front());
        Answers.pop_front();
        Deadline = QDeadlineTimer(10000);
    } else if (!Modal) {
        LastAnswered = nullptr;
    }
    if (Answers.empty() || Deadline.hasExpired()) {
        if (!Answers.empty())
            qWarning("A queued dialog answer found no dialog");
        Polling = false;
    } else {
        // Scheduled before the answer runs: answering may open the next dialog in a nested loop.
        QTimer::singleShot(10, [Deadline] { Poll(Deadline); });
    }
    if (Answer)
        Answer(Modal);
}

void StartPolling(bool Afresh)
{
    if (!Polling) {
        Polling = true;
        if (Afresh)
            LastAnswered = nullptr;
        QTimer::singleShot(0, [] { Poll(QDeadlineTimer(10000)); });
    }
}

// The progress of long work shows by itself whenever a step is slow (a save's flush to a busy disk takes
// 0.3 s now and then): an answer that waits for a box or a file dialog lets it pass and waits for what comes next.
std::function<void(QWidget*)> PastProgress(std::function<void(QWidget*)> Answer)
{
    return [Answer](QWidget* Modal) {
        if (Modal && !qobject_cast<QMessageBox*>(Modal) && !qobject_cast<QFileDialog*>(Modal) &&
            Modal->findChild<QProgressBar*>()) {
            Answers.push_front(PastProgress(Answer));
            StartPolling(false);   // not at once again for the same progress
            return;
        }
        Answer(Modal);
    };
}

} // namespace

void WhenModal(std::function<void(QWidget*)> Answer)
{
    Answers.push_back(std::move(Answer));
    StartPolling(true);
}

bool AllAnswered()
{
    return Answers.empty();
}

std::function<void(QWidget*)> ClickButton(const QString& Label, const QString& Title, const QString& Text)
{
    return PastProgress([=](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        if (!Box) {
            qWarning() << "expected a message box, found" << Modal;
            Modal->close();
            return;
        }
        if (!Title.isEmpty() && Box->windowTitle() != Title)
            qWarning() << "message box title" << Box->windowTitle() << "expected" << Title;
        if (!Text.isEmpty() && Box->text() != Text)
            qWarning() << "message box text" << Box->text() << "expected" << Text;
        for (QAbstractButton* Button : Box->buttons())
            if (Button->text() == Label) {
                Button->click();
                return;
            }
        qWarning() << "no button" << Label;
        Box->reject();
    });
}

namespace {
// The dialog reads folders in the background and may turn a name down until it has: so try until it takes it.
void Accept(QPointer<QFileDialog> Dialog, const QString& Path, int Tries)
{
    if (!Dialog || !Dialog->isVisible())
        return;
    // As typing does: the list's selection cleared (selectFile), the name in the file-name field (selectFile
    // leaves the field alone while it has the focus). accept() is what the dialog's own button runs.
    Dialog->selectFile(Path);
    Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(Path);
    QMetaObject::invokeMethod(Dialog, "accept", Qt::DirectConnection);
    if (Dialog && Dialog->isVisible() && !QApplication::activeModalWidget()->inherits("QMessageBox") && Tries > 0)
        QTimer::singleShot(50, [=] { Accept(Dialog, Path, Tries - 1); });
}
} // namespace

std::function<void(QWidget*)> ChooseFile(const QString& Path)
{
    return PastProgress([=](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        if (!Dialog) {
            qWarning() << "expected a file dialog, found" << Modal;
            Modal->close();
            return;
        }
        if (Path.isEmpty())
            Dialog->reject();
        else
            Accept(Dialog, Path, 100);
    });
}
