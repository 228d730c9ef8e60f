#include "platform/TFileIO.h"
#include "platform/Exception.h"
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() { if (FFd >= 0) ::close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

[[noreturn]] void CannotCreate(const QString& Name)
{
    throw EFCreateError(QStringLiteral("Cannot create file ") + Name);
}

} // namespace

QByteArray ReadFileBytes(const QString& Path, qsizetype Capacity)
{
    const QByteArray Native = QFile::encodeName(Path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like any non-regular file.
    TFd Fd(::open(Native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat Info {};
    if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
        throw EFOpenError(QStringLiteral("Cannot open file ") + Path);
    if (Info.st_size > Capacity)
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));

    QByteArray Bytes(qsizetype(Info.st_size), Qt::Uninitialized);
    qsizetype Done = 0;
    for (;;) {
        if (Done == Bytes.size()) {
            // The file may be longer than it said (it grows, or its size is not known, as in /proc).
            if (Bytes.size() >= Capacity + 1)
                throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
            Bytes.resize(std::min(Capacity + 1, std::max<qsizetype>(Bytes.size() * 2, qsizetype(64) * 1024)));
        }
        const ssize_t Got = ::read(Fd.Get(), Bytes.data() + Done, size_t(Bytes.size() - Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            throw EReadError(QString());
        if (Got == 0)
            break;
        Done += Got;
    }
    if (Done > Capacity)
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
    Bytes.truncate(Done);
    return Bytes;
}

void WriteFileBytes(const QString& Path, QByteArrayView Bytes, const QString& Name)
{
    // A symbolic link keeps pointing where it did: the file it names is the one rewritten.
    QString Target = Path;
    for (int Hops = 0; Hops < 40 && QFileInfo(Target).isSymLink(); ++Hops)
        Target = QFileInfo(Target).symLinkTarget();

    const QByteArray Native = QFile::encodeName(Target);
    struct stat Info {};
    const bool Exists = ::stat(Native.constData(), &Info) == 0;
    // Only regular files are replaced: a FIFO or device would be swapped for a plain file, or block.
    // A file without its owner's write bit is read-only, for root too.
    if (Exists && (!S_ISREG(Info.st_mode) || !(Info.st_mode & S_IWUSR)))
        CannotCreate(Name);

    QSaveFile File(Target);
    File.setDirectWriteFallback(false);
    if (!File.open(QIODevice::WriteOnly))
        CannotCreate(Name);
    if (Exists) {
        // Keep the file's owner and group where this process may set them (a non-root writer keeps its own),
        // then its mode, which a change of owner may have cleared.
        if (::fchown(File.handle(), Info.st_uid, Info.st_gid) != 0) {
        }
        ::fchmod(File.handle(), Info.st_mode & 07777);
    }
    // QSaveFile::commit() does not notice a failure to flush its last buffered bytes, and would then replace
    // the file with a truncated one: check every step before committing.
    const bool Written = File.write(Bytes.data(), Bytes.size()) == Bytes.size() && File.flush()
        && File.error() == QFileDevice::NoError;
    if (!Written) {
        File.cancelWriting();
        throw EWriteError(QString());
    }
    if (!File.commit())
        throw EWriteError(QString());
}
