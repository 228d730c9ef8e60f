#include "pages/TextCodec.h"
#include <cstring>

namespace {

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
    const char* P = Bytes.data();
    const char* const End = P + Bytes.size();

    // First pass: the size of the result, and whether anything changes at all.
    qsizetype Added = 0;
    for (const char* Q = NextBreak(P, End); Q < End; Q = NextBreak(Q, End)) {
        if (*Q == '\r' && Q + 1 < End && Q[1] == '\n')
            Q += 2;
        else {
            ++Added;
            ++Q;
        }
    }
    if (Added == 0)
        return Bytes;

    QByteArray Result(Bytes.size() + Added, Qt::Uninitialized);
    char* Out = Result.data();
    while (P < End) {
        const char* Q = NextBreak(P, End);
        std::memcpy(Out, P, size_t(Q - P));
        Out += Q - P;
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
