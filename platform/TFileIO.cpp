#include "platform/TFileIO.h"
#include "platform/Exception.h"
#include "platform/TLongWork.h"
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const QString& Name)
{
    throw EFCreateError(QStringLiteral("Cannot create file ") + Name);
}

[[noreturn]] void WriteFailed()
{
    throw EWriteError(QString());
}

// Bytes written a call at a time: each call is a step of the progress.
constexpr qsizetype WriteBlock = qsizetype(8) << 20;

// Writes Bytes at Offset; each block written is a step of Work, when there is one.
bool WriteAt(int Fd, QByteArrayView Bytes, qsizetype Offset, TLongWork* Work)
{
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Put = ::pwrite(Fd, Bytes.data() + Done, size_t(std::min(Bytes.size() - Done, WriteBlock)),
                                     off_t(Offset + Done));
        if (Put < 0 && errno == EINTR)
            continue;
        if (Put <= 0)
            return false;
        Done += Put;
        if (Work)
            Work->Step(Offset + Done);
    }
    return true;
}

bool WriteAll(int Fd, const TFileBytes& Bytes, TLongWork* Work = nullptr)
{
    return WriteAt(Fd, Bytes.First, 0, Work) && WriteAt(Fd, Bytes.Second, Bytes.First.size(), Work);
}

bool ReadAll(int Fd, QByteArray& Bytes)
{
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Got = ::pread(Fd, Bytes.data() + Done, size_t(Bytes.size() - Done), off_t(Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Done += Got;
    }
    return true;
}

QByteArray RealPath(const QByteArray& Path)
{
    char Resolved[PATH_MAX];
    return ::realpath(Path.constData(), Resolved) ? QByteArray(Resolved) : QByteArray();   // errno as realpath set it
}

// The file a write of Path reaches, as the kernel resolves every link on the way, and whether it is there yet.
struct TTarget {
    QByteArray Path;
    bool Exists = false;
    bool MadeThroughLink = false;   // a link to nothing, whose file was made empty here
};

TTarget Resolve(const QString& Path, const QString& Name)
{
    const QByteArray Native = QFile::encodeName(Path);
    if (QByteArray Real = RealPath(Native); !Real.isEmpty())
        return {Real, true, false};
    if (errno != ENOENT)
        CannotCreate(Name);   // a link loop, a name too long, a folder that may not be searched
    struct stat Link {};
    if (::lstat(Native.constData(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
        // A link to nothing yet: the file it names is made, where the kernel puts it, as for any writer
        // through the link.
        TFd Made(::open(Native.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
        QByteArray Real = Made.Get() >= 0 ? RealPath(Native) : QByteArray();
        if (Real.isEmpty())
            CannotCreate(Name);
        return {Real, true, true};
    }
    // A new file, in the folder the path's folder really is.
    const qsizetype Slash = Native.lastIndexOf('/');
    const QByteArray Folder = RealPath(Slash < 0 ? QByteArray(".") : Slash == 0 ? QByteArray("/")
                                                                                : Native.left(Slash));
    if (Folder.isEmpty())
        CannotCreate(Name);
    return {(Folder == "/" ? Folder : Folder + '/') + Native.mid(Slash + 1), false, false};
}

// A new, empty file beside Target under a short hidden name, so that it fits however long Target's name is.
// Old: the file it is to replace, whose owner, group and mode it takes; or none for a file not there yet.
// Returns -1, nothing made, when it cannot be made or cannot take all of those.
int MakeTemporary(const QByteArray& Target, const struct stat* Old, QByteArray& Temp)
{
    const QByteArray Folder = Target.left(Target.lastIndexOf('/') + 1);
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int Fd = -1;
    for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
        Temp = Folder + ".listar-";
        for (int I = 0; I < 6; ++I)
            Temp += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
        // A new file gets the mode the umask and the folder's default ACL give it.
        Fd = ::open(Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    Old ? 0600 : 0666);
        if (Fd < 0 && errno != EEXIST)
            return -1;
    }
    if (Fd < 0 || !Old)
        return Fd;
    // The owner first: changing it may clear the set-id bits, which the mode then sets again. Either may be
    // refused (a user gives a file only to itself and its own groups) or be done only in part: what counts is
    // what the new file has afterwards.
    if (::fchown(Fd, Old->st_uid, Old->st_gid) != 0) {
    }
    struct stat New {};
    if (::fchmod(Fd, Old->st_mode & 07777) == 0 && ::fstat(Fd, &New) == 0 && New.st_uid == Old->st_uid
        && New.st_gid == Old->st_gid && (New.st_mode & 07777) == (Old->st_mode & 07777))
        return Fd;
    ::close(Fd);
    ::unlink(Temp.constData());
    return -1;
}

// Writes Bytes to the temporary file and renames it over Target.
void ReplaceWith(int Fd, const QByteArray& Temp, const QByteArray& Target, const TFileBytes& Bytes, TLongWork& Work)
{
    const bool Written = WriteAll(Fd, Bytes, &Work) && ::fsync(Fd) == 0;
    if (::close(Fd) != 0 || !Written || ::rename(Temp.constData(), Target.constData()) != 0) {
        ::unlink(Temp.constData());
        WriteFailed();
    }
}

// Rewrites the open file Fd, of Size bytes, with Bytes, keeping the file itself: its owner, group, mode, other
// names and everything else about it. The old bytes are kept safe from a failed write as far as can be done
// without a second file: a file-size limit and a full disk or quota are found before the first byte is changed
// (the room for the growth is reserved), and the bytes that are overwritten are kept in memory and put back
// should the write fail all the same.
void RewriteInPlace(int Fd, bool Readable, off_t Size, const TFileBytes& Bytes, TLongWork& Work)
{
    const off_t NewSize = off_t(Bytes.Size());
    rlimit Limit {};
    if (::getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY
        && rlim_t(NewSize) > Limit.rlim_cur)
        WriteFailed();
    if (NewSize > Size) {
        int Reserved = 0;
        do
            Reserved = ::fallocate(Fd, FALLOC_FL_KEEP_SIZE, Size, NewSize - Size);
        while (Reserved != 0 && errno == EINTR);
        // A file system that cannot reserve room leaves it to the copy below.
        if (Reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            WriteFailed();
    }
    QByteArray Before;
    if (Readable) {
        Before.resize(qsizetype(std::min(Size, NewSize)));
        if (!ReadAll(Fd, Before))
            WriteFailed();
    }
    if (!WriteAll(Fd, Bytes, &Work) || ::fsync(Fd) != 0) {
        // Put back what was overwritten; it takes no new room. Nothing more can be done should that fail too.
        [[maybe_unused]] const bool Restored = Readable && WriteAll(Fd, {Before, {}})
                                               && (NewSize <= Size || ::ftruncate(Fd, Size) == 0) && ::fsync(Fd) == 0;
        WriteFailed();
    }
    // Only now is a longer old text cut to the new length.
    if (NewSize < Size && (::ftruncate(Fd, NewSize) != 0 || ::fsync(Fd) != 0))
        WriteFailed();
}

void WriteFile(const QString& Path, const TFileBytes& Bytes, const QString& Name, TLongWork& Work);

} // namespace

TFd::~TFd()
{
    if (FFd >= 0)
        ::close(FFd);
}

TFd OpenForReading(const QString& Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like any non-regular file.
    TFd Fd(::open(Native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat Info {};
    if (Fd.Get() < 0 || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
        throw EFOpenError(QStringLiteral("Cannot open file ") + Path);
    return Fd;
}

void WriteFileBytes(const QString& Path, QByteArrayView Bytes, const QString& Name)
{
    WriteFileBytes(Path, TFileBytes{Bytes, {}}, Name);
}

void WriteFileBytes(const QString& Path, const TFileBytes& Bytes, const QString& Name)
{
    // A write is never cancelled midway: the old file is whole until the new one is.
    TLongWork::Run(QStringLiteral("Writing file"), false, Bytes.Size(),
                   [&](TLongWork& Work) { WriteFile(Path, Bytes, Name, Work); });
}

namespace {

void WriteFile(const QString& Path, const TFileBytes& Bytes, const QString& Name, TLongWork& Work)
{
    const TTarget Target = Resolve(Path, Name);
    try {
        QByteArray Temp;
        if (!Target.Exists) {
            const int Fd = MakeTemporary(Target.Path, nullptr, Temp);
            if (Fd < 0)
                CannotCreate(Name);
            ReplaceWith(Fd, Temp, Target.Path, Bytes, Work);
            return;
        }

        // Only regular files are replaced: a FIFO or device would be swapped for a plain file, or block.
        // A file without its owner's write bit is read-only, for root too.
        struct stat Old {};
        if (::stat(Target.Path.constData(), &Old) != 0 || !S_ISREG(Old.st_mode) || !(Old.st_mode & S_IWUSR))
            CannotCreate(Name);
        // Opening it for writing asks the kernel whether this user may change the file at all.
        bool Readable = true;
        int Opened = ::open(Target.Path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (Opened < 0 && errno == EACCES) {
            Readable = false;
            Opened = ::open(Target.Path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        }
        const TFd File(Opened);
        if (File.Get() < 0 || ::fstat(File.Get(), &Old) != 0 || !S_ISREG(Old.st_mode))
            CannotCreate(Name);

        // A new file renamed over the old one is atomic, but it is another file: it is used only where nobody
        // can tell, that is where the file has no other name and the new one can take its owner, group and
        // mode (which also needs a folder this user may write). Otherwise the file itself is rewritten.
        if (Old.st_nlink == 1) {
            if (const int Fd = MakeTemporary(Target.Path, &Old, Temp); Fd >= 0) {
                ReplaceWith(Fd, Temp, Target.Path, Bytes, Work);
                return;
            }
        }
        RewriteInPlace(File.Get(), Readable, Old.st_size, Bytes, Work);
    } catch (...) {
        if (Target.MadeThroughLink)
            ::unlink(Target.Path.constData());
        throw;
    }
}

} // namespace
