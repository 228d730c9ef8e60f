#include "pages/TextCodec.h"
#include <cstring>

namespace {

// The next Byte at or after P, or nullptr. memchr scans many bytes at a time, which a loop over bytes does not.
const char* Find(const char* P, const char* End, char Byte)
{
    return static_cast<const char*>(std::memchr(P, Byte, size_t(End - P)));
}

// The last Byte before End, or nullptr.
const char* FindBack(const char* Begin, const char* End, char Byte)
{
    return static_cast<const char*>(memrchr(Begin, Byte, size_t(End - Begin)));
}

} // namespace

QByteArray NormalizeLineBreaks(QByteArray Bytes)
{
    const char* Begin = Bytes.constData();
    const char* End = Begin + Bytes.size();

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

    // The text is widened where it is, from its end backwards, so that no second buffer of its size is made and
    // no byte is overwritten before it has been moved: each byte moves up by the breaks widened before it.
    const qsizetype Size = Bytes.size();
    Bytes.resize(Size + LoneLf + LoneCr);   // in place unless the buffer is shared
    char* const Data = Bytes.data();
    char* Out = Data + Bytes.size();
    const char* Rest = Data + Size;          // the bytes before Rest have not been moved yet
    const auto MoveFrom = [&](const char* From) {
        Out -= Rest - From;
        std::memmove(Out, From, size_t(Rest - From));
        Rest = From;
    };
    if (LoneCr == 0) {
        // Every CR has its LF (LF text, or LF and CR LF mixed): a CR goes before each lone LF.
        for (const char* Q = FindBack(Data, Rest, '\n'); Q; Q = FindBack(Data, Q, '\n'))
            if (Q == Data || Q[-1] != '\r') {
                MoveFrom(Q);
                *--Out = '\r';
            }
    } else {
        while (Rest > Data) {
            const char* Q = Rest;
            while (Q > Data && Q[-1] != '\r' && Q[-1] != '\n')
                --Q;
            MoveFrom(Q);
            if (Q == Data)
                break;
            // A CR LF, a lone LF or a lone CR (one met here has no LF after it): each becomes CR LF.
            Rest = Q[-1] == '\n' && Q - 1 > Data && Q[-2] == '\r' ? Q - 2 : Q - 1;
            Out -= 2;
            Out[0] = '\r';
            Out[1] = '\n';
        }
    }
    MoveFrom(Data);
    return Bytes;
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
