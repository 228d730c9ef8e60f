#include "pages/TextCodec.h"
#include <cstring>

namespace {

// The next Byte at or after P, or nullptr. memchr scans many bytes at a time, which a loop over bytes does not.
const char* Find(const char* P, const char* End, char Byte)
{
    return static_cast<const char*>(std::memchr(P, Byte, size_t(End - P)));
}

// The next CR or LF at or after P, or End.
const char* NextBreak(const char* P, const char* End)
{
    while (P < End && *P != '\r' && *P != '\n')
        ++P;
    return P;
}

} // namespace

QByteArray NormalizeLineBreaks(const QByteArray& Bytes)
{
    const char* const Begin = Bytes.data();
    const char* const End = Begin + Bytes.size();

    // First pass: how many LFs have no CR before them, and how many CRs no LF after them.
    qsizetype Lf = 0, Pairs = 0, Cr = 0;
    for (const char* Q = Find(Begin, End, '\n'); Q; Q = Find(Q + 1, End, '\n')) {
        ++Lf;
        Pairs += Q > Begin && Q[-1] == '\r';
    }
    for (const char* Q = Find(Begin, End, '\r'); Q; Q = Find(Q + 1, End, '\r'))
        ++Cr;
    const qsizetype LoneLf = Lf - Pairs, LoneCr = Cr - Pairs;
    if (LoneLf + LoneCr == 0)
        return Bytes;

    QByteArray Result(Bytes.size() + LoneLf + LoneCr, Qt::Uninitialized);
    char* Out = Result.data();
    const auto Copy = [&Out](const char* From, const char* To) {
        std::memcpy(Out, From, size_t(To - From));
        Out += To - From;
    };
    if (LoneCr == 0) {
        // Every CR has its LF (the usual case: LF text, or LF and CR LF mixed): a CR goes before each lone LF.
        const char* Done = Begin;
        for (const char* Q = Find(Begin, End, '\n'); Q; Q = Find(Q + 1, End, '\n'))
            if (Q == Begin || Q[-1] != '\r') {
                Copy(Done, Q);
                *Out++ = '\r';
                Done = Q;
            }
        Copy(Done, End);
        return Result;
    }
    for (const char* P = Begin; P < End;) {
        const char* Q = NextBreak(P, End);
        Copy(P, Q);
        if (Q == End)
            break;
        *Out++ = '\r';
        *Out++ = '\n';
        P = (*Q == '\r' && Q + 1 < End && Q[1] == '\n') ? Q + 2 : Q + 1;
    }
    return Result;
}

qsizetype CountLineBreaks(QByteArrayView Text)
{
    qsizetype Count = 0;
    const char* P = Text.data();
    const char* const End = P + Text.size();
    while (P < End) {
        P = static_cast<const char*>(std::memchr(P, '\n', size_t(End - P)));
        if (!P)
            break;
        if (P > Text.data() && P[-1] == '\r')
            ++Count;
        ++P;
    }
    return Count;
}
