/*
 * Reads a file whole with plain system calls and counts its LF line breaks, the least work any
 * program that shows a file must do. The floor programs and the in-process benchmarks time these
 * two steps against the program's own loading.
 */
#include "bench/Floors.h"
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The buffer is sized from fstat. A failed open or fstat gives an empty array. A read error or an
// early end stops the loop, and the truncate then keeps only the bytes actually read. A file that
// grows after the fstat gives only its first st_size bytes.
QByteArray ReadWhole(const QString& Path)
{
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat Info {};
    if (Fd < 0 || ::fstat(Fd, &Info) != 0) {
        if (Fd >= 0)
            ::close(Fd);
        return {};
    }
    // Qt::Uninitialized spares the zero fill, which would otherwise add a full pass over the
    // memory to the floor's time.
    QByteArray Bytes(qsizetype(Info.st_size), Qt::Uninitialized);
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Got = ::read(Fd, Bytes.data() + Done, size_t(Bytes.size() - Done));
        if (Got <= 0)
            break;
        Done += Got;
    }
    ::close(Fd);
    Bytes.truncate(Done);
    return Bytes;
}

// The condition both finds the next LF and ends the loop when memchr returns null; ++P then steps
// past the LF that was found. A last line with no LF is not counted: "a\nb" gives 1, and empty
// input gives 0.
qsizetype CountLines(QByteArrayView Bytes)
{
    qsizetype Lines = 0;
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data();
         P < End && (P = static_cast<const char*>(std::memchr(P, '\n', size_t(End - P)))); ++P)
        ++Lines;
    return Lines;
}
