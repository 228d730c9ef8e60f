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
#include <algorithm>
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
// button cancel too; where the work may not be cancelled (or no longer) they do nothing, and Cancel is greyed.
class TLongWork::TDialog final : public QDialog {
public:
    TDialog(QWidget* Owner, const QString& Label, bool CanCancel, TLongWork& Work)
        : QDialog(Owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint
                             | (CanCancel ? Qt::WindowCloseButtonHint : Qt::WindowType(0)))
        , FWork(Work)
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
            FCancel = Buttons->button(QDialogButtonBox::Cancel);
            FCancel->setText(QStringLiteral("Cancel"));
            connect(Buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
            Layout->addWidget(Buttons);
        }
        setFixedSize(sizeHint());
    }

    void Show(int Value, bool CanCancel)
    {
        FBar->setValue(Value);
        if (FCancel && !CanCancel)
            FCancel->setEnabled(false);
    }

    void reject() override
    {
        if (FWork.FCanCancel)
            FWork.FCancelled = true;
    }

protected:
    void closeEvent(QCloseEvent* Event) override
    {
        reject();
        Event->ignore();   // the dialog goes when the work has ended
    }

private:
    TLongWork& FWork;
    QProgressBar* FBar = nullptr;
    QPushButton* FCancel = nullptr;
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

// The loop's side of a work run here: input blocked from the start, the progress after ShowAfter ms, its bar
// moved every 100 ms.
struct TLongWork::TShown {
    TShown(TLongWork& Work, const QString& Label)
    {
        Shower.setSingleShot(true);
        Shower.setTimerType(Qt::PreciseTimer);   // a coarse timer may fire 5% early
        QObject::connect(&Shower, &QTimer::timeout, [this, &Work, Label] {
            Scope = std::make_unique<TModalScope>();
            Dialog = std::make_unique<TDialog>(Scope->Owner(), Label, Work.FCanCancel, Work);
            Block.Dialog = Dialog.get();
            Dialog->Show(Work.Value(), Work.FCanCancel);
            Dialog->show();
            Mover.start(100);
        });
        QObject::connect(&Mover, &QTimer::timeout, [this, &Work] { Dialog->Show(Work.Value(), Work.FCanCancel); });
        Shower.start(ShowAfter);
    }
    ~TShown()
    {
        Mover.stop();
        Dialog.reset();
        Scope.reset();
    }

    TInputBlock Block;
    std::unique_ptr<TModalScope> Scope;
    std::unique_ptr<TDialog> Dialog;
    QTimer Shower;
    QTimer Mover;
};

int TLongWork::Value() const
{
    const qint64 Total = FTotal.load(std::memory_order_relaxed);
    const qint64 Done = std::clamp<qint64>(FDone.load(std::memory_order_relaxed), 0, std::max<qint64>(Total, 0));
    const int Base = FBase.load(std::memory_order_relaxed);
    return Total > 0 ? Base + int((BarEnd - Base) * Done / Total) : Base;
}

void TLongWork::Step(qint64 Done)
{
    const bool Here = FShown && std::this_thread::get_id() == FLoopThread;
    if (Here && FPumping)
        return;   // a read of the text by what the loop runs (a paint), not a step of the job
    FDone.store(Done, std::memory_order_relaxed);
    if (OnStep)
        OnStep(Done);
    if (Here && FPumped.elapsed() >= PumpEvery) {
        FPumping = true;
        QCoreApplication::processEvents();
        FPumping = false;
        FPumped.restart();
    }
    if (FCanCancel && FCancelled.load(std::memory_order_relaxed))
        throw EAbort(QString());
}

void TLongWork::Stage(qint64 Total, bool CanCancel)
{
    FBase = Value();
    FDone = 0;
    FTotal = Total;
    if (!CanCancel)
        FCanCancel = false;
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
    RunHere(Label, CanCancel, Total, [&Job](TLongWork& Work) { Work.Apart([&] { Job(Work); }); });
}

void TLongWork::RunHere(const QString& Label, bool CanCancel, qint64 Total, const TJob& Job)
{
    if (Inline || !qApp || !qobject_cast<QApplication*>(qApp) || QThread::currentThread() != qApp->thread()) {
        TLongWork Work(CanCancel, Total);
        Job(Work);
        return;
    }
    if (Current) {
        Current->Stage(Total, CanCancel);
        Job(*Current);
        return;
    }

    TLongWork Work(CanCancel, Total);
    Current = &Work;
    // Ended however the job ends: the progress gone, then what waited for the work.
    struct TEnd {
        ~TEnd()
        {
            Current = nullptr;
            for (auto& Then : std::exchange(Waiting, {}))
                QTimer::singleShot(0, qApp, std::move(Then));
        }
    } End;
    TShown Shown(Work, Label);
    Work.FShown = &Shown;
    Work.FLoopThread = std::this_thread::get_id();
    Work.FPumped.start();
    Job(Work);
}

void TLongWork::Apart(const std::function<void()>& Part)
{
    if (!FShown || std::this_thread::get_id() != FLoopThread) {
        Part();
        return;
    }
    QEventLoop Loop;
    std::exception_ptr Error;
    std::atomic<bool> Finished{false};
    std::thread Worker([&] {
        try {
            Part();
        } catch (...) {
            Error = std::current_exception();
        }
        Finished = true;
        QMetaObject::invokeMethod(&Loop, [&Loop] { Loop.quit(); }, Qt::QueuedConnection);
    });
    // An order to end the program (QCoreApplication::exit) ends this loop too: the work is cancelled where it
    // may be, and waited for either way, so that a file being written is written whole.
    if (!Finished)
        Loop.exec();
    if (!Finished && FCanCancel)
        FCancelled = true;
    Worker.join();
    FPumped.restart();
    if (Error)
        std::rethrow_exception(Error);
}
