#pragma once
// The bytes of one line as the buffer holds them, in one piece or in two around its gap, and any stretch of them in
// one piece (copied into a scratch buffer only when it straddles the gap).
#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <vector>

struct TLineText {
    QByteArrayView Head, Tail;
    TLineText() = default;
    TLineText(QByteArrayView Whole) : Head(Whole) {}
    TLineText(const QByteArray& Whole) : Head(Whole) {}
    TLineText(QByteArrayView First, QByteArrayView Second) : Head(First), Tail(Second) {}
    qsizetype Size() const { return Head.size() + Tail.size(); }

    // The bytes [From, From + Length), in Scratch when they straddle the gap (valid until Scratch is used again).
    QByteArrayView Slice(qsizetype From, qsizetype Length, std::vector<char>& Scratch) const
    {
        const qsizetype Split = Head.size();
        if (From + Length <= Split)
            return Head.sliced(From, Length);
        if (From >= Split)
            return Tail.sliced(From - Split, Length);
        Scratch.resize(size_t(Length));
        std::memcpy(Scratch.data(), Head.data() + From, size_t(Split - From));
        std::memcpy(Scratch.data() + (Split - From), Tail.data(), size_t(From + Length - Split));
        return {Scratch.data(), Length};
    }
};
