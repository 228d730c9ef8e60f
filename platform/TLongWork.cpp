#include "platform/TLongWork.h"
#include "platform/Exception.h"
#include "platform/TApplication.h"
#include "platform/TModalScope.h"
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <exception>
#include <thread>
#include <vector>

namespace {

TLongWork* Current = nullptr;
std::vector<std::function<void()>> Waiting;   // WhenDone's calls, for when the work has ended

// The bar's range: a long's steps scaled into an int's.
constexpr int BarEnd = 1000;

} // namespace

// The progress: a label, a bar and, where the work may be cancelled, Cancel. Escape and the window's close
// button cancel too; where the work may not be cancelled they do nothing.
class TLongWork::TDialog final : public QDialog {
public:
    TDialog(QWidget* Owner, const QString& Label, bool CanCancel, std::atomic<bool>& Cancelled)
        : QDialog(Owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint
                             | (CanCancel ? Qt::WindowCloseButtonHint : Qt::WindowType(0)))
        , FCanCancel(CanCancel)
        , FCancelled(Cancelled)
    {
        setWindowTitle(Application ? Application->Title() : QString());
        setWindowModality(Qt::ApplicationModal);
        auto* Layout = new QVBoxLayout(this);
        Layout->addWidget(new QLabel(Label, this));
        FBar = new QProgressBar(this);
        FBar->setRange(0, BarEnd);
        FBar->setMinimumWidth(300);
        Layout->addWidget(FBar);
        if (CanCancel) {
            auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
            Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
            connect(Buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
            Layout->addWidget(Buttons);
        }
        setFixedSize(sizeHint());
    }

    void Show(int Value)
    {
        FBar->setValue(Value);
    }

    void reject() override
    {
        if (FCanCancel)
            FCancelled = true;
    }

protected:
    void closeEvent(QCloseEvent* Event) override
    {
        reject();
        Event->ignore();   // the dialog goes when the work has ended
    }

private:
    const bool FCanCancel;
    std::atomic<bool>& FCancelled;
    QProgressBar* FBar = nullptr;
};

// Until the progress shows, input to the windows is dropped here, as a modal dialog's blocking would drop it;
// once it shows, Qt blocks the others and the dialog takes its own.
class TLongWork::TInputBlock final : public QObject {
public:
    TInputBlock() { qApp->installEventFilter(this); }
    ~TInputBlock() override { qApp->removeEventFilter(this); }
    QPointer<QDialog> Dialog;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        if (Dialog) {
            const auto* Widget = qobject_cast<const QWidget*>(Watched);
            const auto* Window = qobject_cast<const QWindow*>(Watched);
            if ((Widget && Dialog->isAncestorOf(Widget)) || Widget == Dialog
                || (Window && Window == Dialog->windowHandle()))
                return false;
        }
        // A close request to the program's windows waits, as it does under any modal dialog: it is refused.
        if (Event->type() == QEvent::Close)
            Event->ignore();
        return true;
    }
};

void TLongWork::Step(qint64 Done)
{
    FDone.store(Done, std::memory_order_relaxed);
    if (OnStep)
        OnStep(Done);
    if (FCanCancel && FCancelled.load(std::memory_order_relaxed))
        throw EAbort(QString());
}

bool TLongWork::Running()
{
    return Current != nullptr;
}

bool TLongWork::Cancel()
{
    if (!Current || !Current->FCanCancel)
        return false;
    Current->FCancelled = true;
    return true;
}

void TLongWork::WhenDone(std::function<void()> Then)
{
    if (Current)
        Waiting.push_back(std::move(Then));
    else
        QTimer::singleShot(0, qApp, std::move(Then));
}

void TLongWork::Run(const QString& Label, bool CanCancel, qint64 Total, const TJob& Job)
{
    TLongWork Work(CanCancel, Total);
    if (Inline || Current || !qApp || !qobject_cast<QApplication*>(qApp)
        || QThread::currentThread() != qApp->thread()) {
        Job(Work);
        return;
    }

    Current = &Work;
    TInputBlock Block;
    QEventLoop Loop;
    std::exception_ptr Error;
    std::atomic<bool> Finished{false};
    std::thread Worker([&] {
        try {
            Job(Work);
        } catch (...) {
            Error = std::current_exception();
        }
        Finished = true;
        QMetaObject::invokeMethod(&Loop, [&Loop] { Loop.quit(); }, Qt::QueuedConnection);
    });

    std::unique_ptr<TModalScope> Scope;
    std::unique_ptr<TDialog> Dialog;
    QTimer Shower;
    Shower.setSingleShot(true);
    Shower.setTimerType(Qt::PreciseTimer);   // a coarse timer may fire 5% early
    QTimer Mover;
    QObject::connect(&Shower, &QTimer::timeout, [&] {
        if (Finished)
            return;
        Scope = std::make_unique<TModalScope>();
        Dialog = std::make_unique<TDialog>(Scope->Owner(), Label, CanCancel, Work.FCancelled);
        Block.Dialog = Dialog.get();
        Dialog->show();
        Mover.start(100);
    });
    QObject::connect(&Mover, &QTimer::timeout, [&] {
        const qint64 Done = Work.FDone.load(std::memory_order_relaxed);
        Dialog->Show(Total > 0 ? int(std::min<qint64>(Done, Total) * BarEnd / Total) : 0);
    });
    Shower.start(ShowAfter);
    // An order to end the program (QCoreApplication::exit) ends this loop too: the work is cancelled where it
    // may be, and waited for either way, so that a file being written is written whole.
    if (!Finished)
        Loop.exec();
    if (!Finished && CanCancel)
        Work.FCancelled = true;
    Worker.join();
    Mover.stop();
    Dialog.reset();
    Scope.reset();
    Current = nullptr;
    for (auto& Then : std::exchange(Waiting, {}))
        QTimer::singleShot(0, qApp, std::move(Then));
    if (Error)
        std::rethrow_exception(Error);
}
