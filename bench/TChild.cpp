/*
 * Starts a program with the probe library preloaded and a pipe on descriptor 100, gathers the
 * lines the child writes there, and turns each line into a mark. The child's stdout goes to
 * /dev/null and its stderr is appended to the log. Run.Error is set when the pipe or the spawn
 * fails, the deadline passes, the exit is not a clean zero, or no painted mark arrives. RunProbed
 * preloads whatever path SetProbeLibrary last stored.
 */
#include "bench/TChild.h"
#include "bench/Stats.h"
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
QString ProbeLibrary;
constexpr int ProbeFd = 100;   // the report channel's number in the child
} // namespace

void SetProbeLibrary(const QString& Path)
{
    ProbeLibrary = Path;
}

const TMark* TChildRun::Find(const QByteArray& What) const
{
    for (const TMark& Mark : Marks)
        if (Mark.What == What)
            return &Mark;
    return nullptr;
}

TChildRun RunProbed(const QString& Program, const QStringList& Args, const QString& Log, double Timeout)
{
    TChildRun Run;
    int Pipe[2];
    // O_CLOEXEC closes both ends in the child on exec; only the dup2 copy at ProbeFd survives,
    // since dup2 does not copy the flag.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) {
        Run.Error = QStringLiteral("pipe failed");
        return Run;
    }

    // Storage owns the bytes that Argv points into, so it must live until the spawn.
    std::vector<QByteArray> Storage = {QFile::encodeName(Program)};
    for (const QString& Arg : Args)
        Storage.push_back(Arg.toLocal8Bit());
    std::vector<char*> Argv;
    for (QByteArray& Arg : Storage)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    std::vector<QByteArray> EnvStorage;
    // Any inherited preload or probe setting is dropped, so the child sees exactly one of each.
    for (char** E = environ; *E; ++E)
        if (qstrncmp(*E, "LD_PRELOAD=", 11) != 0 && qstrncmp(*E, "LISTAR_PROBE_FD=", 16) != 0)
            EnvStorage.emplace_back(*E);
    EnvStorage.push_back("LD_PRELOAD=" + QFile::encodeName(ProbeLibrary));
    EnvStorage.push_back("LISTAR_PROBE_FD=" + QByteArray::number(ProbeFd));
    std::vector<char*> Envp;
    for (QByteArray& E : EnvStorage)
        Envp.push_back(E.data());
    Envp.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], ProbeFd);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray LogName = QFile::encodeName(Log);
    posix_spawn_file_actions_addopen(&Actions, 2, LogName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    pid_t Pid = 0;
    Run.Started = Now();
    const int Failed = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    if (Failed) {
        ::close(Pipe[0]);
        Run.Error = QStringLiteral("cannot start ") + Program;
        return Run;
    }

    QByteArray Output;
    // Started is taken before the spawn, so the child's start-up counts toward the timeout.
    const double Deadline = Run.Started + Timeout;
    for (;;) {
        const double Left = Deadline - Now();
        if (Left <= 0) {
            ::kill(Pid, SIGKILL);   // our own child, by its id
            Run.Error = QStringLiteral("timed out");
            break;
        }
        pollfd Poll{Pipe[0], POLLIN, 0};
        // The added millisecond keeps a remainder under one millisecond from becoming a zero-wait
        // poll.
        const int Ready = ::poll(&Poll, 1, int(Left * 1000) + 1);
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0)
            continue;
        char Buffer[4096];
        const ssize_t Got = ::read(Pipe[0], Buffer, sizeof Buffer);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            break;   // the program has ended (or closed the channel)
        Output.append(Buffer, Got);
    }
    ::close(Pipe[0]);
    int Status = 0;
    // Reaps the child, killed or not, retrying when a signal interrupts the wait.
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // A timeout keeps its own message rather than the exit status.
    if (Run.Error.isEmpty() && !(WIFEXITED(Status) && WEXITSTATUS(Status) == 0))
        Run.Error = QStringLiteral("%1 ended with status %2").arg(Program).arg(Status);

    for (const QByteArray& Line : Output.split('\n')) {
        const QList<QByteArray> Fields = Line.split(' ');
        // Lines without exactly four fields, such as the empty one after the last newline, are
        // dropped; fields that do not parse become 0.
        if (Fields.size() == 4)
            Run.Marks.push_back({Fields[0], Fields[1].toDouble(), Fields[2].toDouble(), Fields[3].toDouble()});
    }
    if (Run.Error.isEmpty() && !Run.Find("painted"))
        Run.Error = Program + QStringLiteral(" never painted");
    return Run;
}
