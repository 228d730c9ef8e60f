#pragma once
// Work on the text that may take long (reading or writing a file of gigabytes), run on a thread of its own while
// the event loop goes on: the windows repaint and answer the window manager's and the compositor's pings, input to
// the program's windows is blocked as under a modal dialog, so that no command starts inside another, and after
// 0.3 s a modal progress dialog shows how far the work has come. Work that may be cancelled stops at its next step
// after Cancel (or Escape) and raises EAbort; other work runs to its end whatever is pressed. Meanwhile the event
// loop runs only paints, timers and the desktop's questions, so the job may read the text the windows show but
// must change nothing they read. What the job raises is raised again by Run, on the thread that called it.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>

class TLongWork {
public:
    using TJob = std::function<void(TLongWork& Work)>;

    // Runs Job, whose steps go up to Total, and returns once it has ended. Where there is no event loop to keep
    // going (no QApplication, or another thread), and inside another long work, Job runs where it is called.
    static void Run(const QString& Label, bool CanCancel, qint64 Total, const TJob& Job);

    // For the job: Done of Total is done. Raises EAbort once the work is cancelled.
    void Step(qint64 Done);

    // Whether a long work is running (its loop is on the stack).
    static bool Running();
    // Asks the running work to stop, if it may be cancelled. Returns whether it will stop.
    static bool Cancel();
    // Runs Then from the event loop once no long work is running (soon, when none is).
    static void WhenDone(std::function<void()> Then);

    // How long work runs before the progress shows, in ms.
    static constexpr int ShowAfter = 300;
    // For tests and the benchmark: runs on the job's thread at every step (a slow reader); and whether every job
    // runs where it is called, with no thread and no progress (the cost of the progress, measured).
    static inline std::function<void(qint64 Done)> OnStep;
    static inline bool Inline = false;

private:
    TLongWork(bool CanCancel, qint64 Total) : FCanCancel(CanCancel), FTotal(Total) {}
    class TDialog;
    class TInputBlock;

    const bool FCanCancel;
    const qint64 FTotal;
    std::atomic<qint64> FDone{0};
    std::atomic<bool> FCancelled{false};
};
