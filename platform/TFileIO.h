#pragma once
// Reading and writing whole files, with the error kinds of Exception.h.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <utility>

// A file descriptor, closed when it goes.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(TFd&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    ~TFd();
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// The regular file Path opened for reading. A file that is missing, unreadable or not a regular file (a folder,
// FIFO, socket or device) raises EFOpenError "Cannot open file " + Path. Never blocks.
TFd OpenForReading(const QString& Path);

// Replaces the contents of the file Path with Bytes. Links are followed as the kernel follows them: the file
// rewritten is the one the path reaches, and the links stay as they are; a link to nothing gets the file it names.
// Where nobody can tell the difference (the file has one name, and a new file in its folder can take its owner,
// group and mode), a new file is written and renamed over it, so that any failure leaves the old one whole;
// otherwise the file itself is rewritten, after checking the file-size limit and reserving the room, with the old
// bytes put back should the write still fail. A file that cannot be created or replaced (a missing or read-only
// folder for a new file, a read-only file or one this user may not write, a target that is not a regular file)
// raises EFCreateError "Cannot create file " + Name; a failure while writing (a full disk) EWriteError.
// Work that lasts shows its progress and keeps the windows answering (TLongWork); it is never cancelled.
void WriteFileBytes(const QString& Path, QByteArrayView Bytes, const QString& Name);

// Bytes in up to two pieces, written one after the other: the editor's text either side of its gap, which need
// not be moved to be written.
struct TFileBytes {
    QByteArrayView First, Second;
    qsizetype Size() const { return First.size() + Second.size(); }
};
void WriteFileBytes(const QString& Path, const TFileBytes& Bytes, const QString& Name);
