#pragma once
// Work on the text that may take long (reading or writing a file of gigabytes, an edit of as many bytes), run while
// the event loop goes on: the windows repaint and answer the window manager's and the compositor's pings, input to
// the program's windows is blocked as under a modal dialog, so that no command starts inside another, and after
// 0.3 s a modal progress dialog shows how far the work has come. Work that may be cancelled stops at its next step
// after Cancel (or Escape) and raises EAbort; other work runs to its end whatever is pressed (its dialog has no
// Cancel, or a greyed one once a stage that may not be cancelled has begun). Meanwhile the event loop runs only
// paints, timers and the desktop's questions. What the job raises is raised again by Run, on the thread that
// called it.
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TLongWork {
public:
    using TJob = std::function<void(TLongWork& Work)>;

    // Runs Job, whose steps go up to Total, on a thread of its own, and returns once it has ended. The job may
    // read the text the windows show but must change nothing they read.
    static void Run(const QString& Label, bool CanCancel, qint64 Total, const TJob& Job);
    // Runs Job on the calling thread, cut into slices: at a Step the loop runs what has come in meanwhile, once
    // it has waited PumpEvery ms, so at every Step the job must leave whole what the windows read.
    // Where there is no event loop to keep going (no QApplication, or another thread) either runs Job where it
    // is called, with no progress; inside another long work, Job is a stage of it (Stage) under its progress.
    static void RunHere(const QString& Label, bool CanCancel, qint64 Total, const TJob& Job);

    // For the job: Done of the stage's Total is done. Raises EAbort once the work is cancelled. On the loop's
    // thread it runs what the loop has waiting, now and then.
    void Step(qint64 Done);
    // For a job run here: Part runs on a thread of its own while the loop goes on (Part may touch what a job of
    // Run may), and this returns once it has ended, raising what it raised.
    void Apart(const std::function<void()>& Part);
    // From here on Step counts up to Total, shown on what is left of the bar, and the work may be cancelled only
    // if CanCancel and it could be so far.
    void Stage(qint64 Total, bool CanCancel);

    // Whether a long work is running (its loop is on the stack).
    static bool Running();
    // Asks the running work to stop, if it may be cancelled. Returns whether it will stop.
    static bool Cancel();
    // Runs Then from the event loop once no long work is running (soon, when none is).
    static void WhenDone(std::function<void()> Then);

    // How long work runs before the progress shows, and how long a job run here goes between two runs of the
    // loop, in ms.
    static constexpr int ShowAfter = 300;
    static constexpr int PumpEvery = 10;
    // For tests and the benchmark: runs on the job's thread at every step (a slow reader); and whether every job
    // runs where it is called, with no thread and no progress (the cost of the progress, measured).
    static inline std::function<void(qint64 Done)> OnStep;
    static inline bool Inline = false;

private:
    TLongWork(bool CanCancel, qint64 Total) : FCanCancel(CanCancel), FTotal(Total) {}
    class TDialog;
    class TInputBlock;
    struct TShown;
    // The bar's value now, of BarEnd.
    int Value() const;

    std::atomic<bool> FCanCancel;
    std::atomic<qint64> FTotal;
    std::atomic<qint64> FDone{0};
    std::atomic<bool> FCancelled{false};
    std::atomic<int> FBase{0};       // the bar's value when the stage began
    TShown* FShown = nullptr;        // the loop's side, while it keeps going
    std::thread::id FLoopThread;
    QElapsedTimer FPumped;           // since the loop last ran
    bool FPumping = false;           // the loop runs from a step
};
