#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TCharacterIndex.h"
#include "platform/Exception.h"
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The gap a text of Length bytes gets: room to type and to widen its line breaks without growing.
qsizetype Room(qsizetype Length)
{
    return std::max<qsizetype>(qsizetype(64) * 1024, Length / 32);
}

// Finds the line breaks in bytes and appends the start each one gives the next line, as an offset in the bytes
// once every break is CR LF: a byte moves up by the lone breaks before it in the run, which become two bytes each.
template <class TStarts> class TBreakScan {
public:
    explicit TBreakScan(TStarts& Starts) : FStarts(Starts) {}
    qsizetype Lone() const { return FLone; }
    // Added to every start found from here on: the lone breaks of earlier runs over bytes not widened in place.
    void Shift(qsizetype By) { FShift = By; }

    // Scans Data[From, To); returns where it stopped: To, or the position of a CR in the last byte whose LF may
    // come with the next block (unless Last). Lone() counts the lone breaks of this run.
    qsizetype Run(const char* Data, qsizetype From, qsizetype To, bool Last)
    {
        FNext = From;
        FLone = 0;
        qsizetype P = From;
#ifdef __SSE2__
        // 64 bytes at a time, as two 64-bit masks (of CRs, of LFs); the state kept in locals, stored back only
        // around the general case.
        const __m128i Cr = _mm_set1_epi8('\r');
        const __m128i Lf = _mm_set1_epi8('\n');
        const auto Masks = [&](const char* At, quint64& Crs, quint64& Lfs) {
            Crs = Lfs = 0;
            for (qsizetype Part = 0; Part < 4; ++Part) {
                const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + 16 * Part));
                Crs |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Cr)))) << (16 * Part);
                Lfs |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Lf)))) << (16 * Part);
            }
        };
        qsizetype Lone = 0, Next = FNext;
        const qsizetype Shift = FShift;
        for (; P + 64 <= To; P += 64) {
            quint64 Crs = 0, Lfs = 0;
            Masks(Data + P, Crs, Lfs);
            if (Next > P)
                Lfs &= ~quint64(1);   // the LF of a pair whose CR ended the 64 bytes before
            // The two common cases a bit at a time: only pairs, whole in these 64 bytes (a CR in the last byte
            // takes the general way); only LFs.
            if (Lfs == Crs << 1 && !(Crs >> 63)) {
                for (; Lfs; Lfs &= Lfs - 1)
                    FStarts.push_back(P + std::countr_zero(Lfs) + 1 + Lone + Shift);
                continue;
            }
            if (Crs == 0) {
                for (; Lfs; Lfs &= Lfs - 1)
                    FStarts.push_back(P + std::countr_zero(Lfs) + 1 + ++Lone + Shift);
                continue;
            }
            FLone = Lone;
            for (quint64 Mask = Crs | Lfs; Mask; Mask &= Mask - 1)
                if (!Break(Data, P + std::countr_zero(Mask), To, Last))
                    return FNext;
            Lone = FLone;
            Next = FNext;
        }
        FLone = Lone;
#endif
        for (; P < To; ++P)
            if ((Data[P] == '\r' || Data[P] == '\n') && !Break(Data, P, To, Last))
                return FNext;
        return To;
    }

private:
    // The CR or LF at P; false when it is a CR at the end of what is there so far.
    bool Break(const char* Data, qsizetype P, qsizetype To, bool Last)
    {
        if (P < FNext)
            return true;   // the LF of a pair already counted
        if (Data[P] == '\r') {
            if (P + 1 == To && !Last) {
                FNext = P;
                return false;
            }
            if (P + 1 < To && Data[P + 1] == '\n') {
                FStarts.push_back(P + 2 + FLone + FShift);
                FNext = P + 2;
                return true;
            }
        }
        ++FLone;
        FStarts.push_back(P + 1 + FLone + FShift);
        FNext = P + 1;
        return true;
    }

    TStarts& FStarts;
    qsizetype FLone = 0;
    qsizetype FNext = 0;
    qsizetype FShift = 0;
};

// Widens the Lone lone breaks of the bytes before End in place, from the end, guided by the line starts the scan
// found for them (First to Last, each as it will be): Data has room for End + Lone bytes. No byte is overwritten
// before it has moved.
void Widen(char* Data, qsizetype End, qsizetype Lone, const TLineStarts& Starts, size_t First, size_t Last)
{
    qsizetype Shift = Lone;
    qsizetype Rest = End;    // the bytes before Rest are still where they were read
    for (size_t K = Last; K-- != First && Shift > 0;) {
        const qsizetype Start = Starts[K];
        const qsizetype After = Start - Shift;       // just after this break, where it was read
        if (Data[After - 1] == '\n' && After >= 2 && Data[After - 2] == '\r')
            continue;                                // a pair: it moves with the bytes around it
        std::memmove(Data + After + Shift, Data + After, size_t(Rest - After));
        Data[Start - 2] = '\r';
        Data[Start - 1] = '\n';
        Rest = After - 1;
        --Shift;
    }
}

// The page boundary at or after P, and at or before it.
constexpr size_t PageSize = 4096;
char* PageUp(char* P)
{
    return P + (PageSize - reinterpret_cast<uintptr_t>(P) % PageSize) % PageSize;
}
char* PageDown(char* P)
{
    return P - reinterpret_cast<uintptr_t>(P) % PageSize;
}

// The pages for a text of Size bytes at Data made before the reads fill them, and as 2 MB pages where the kernel
// has them: one call instead of a page fault every 4 KB, which is most of what reading into fresh memory costs.
// (Either alone was tried: 4 KB pages made at once, or 2 MB pages as they are touched, opened 1 GiB in 1.4 s and
// 1.8 s of a virtual machine's time; both together in 0.8 s.) Older kernels refuse the advice; then the pages come
// as they are touched. Making pages holds the address space's lock, which any other thread of the program that
// maps memory (the window's, as it paints) then waits for: so they are made a piece at a time, just ahead of the
// reads.
// The advice of 2 MB pages covers the whole block (Capacity bytes at Block, and the page of its header before
// it), never a part of it: a part would split the block's mapping in the kernel, and realloc, which grows a large
// block by remapping its pages, could then only copy it (512 MB grown by a paste: 3.6 s instead of 23 ms).
class TPageMaker {
public:
    TPageMaker() = default;
    TPageMaker(char* Block, qsizetype Capacity, char* Data, qsizetype Size)
    {
        if (Size < (qsizetype(4) << 20))
            return;
        FNext = PageUp(Data);
        FEnd = PageDown(Data + Size);
        char* const First = PageDown(Block);
        ::madvise(First, size_t(PageUp(Block + Capacity + 1) - First), MADV_HUGEPAGE);
    }
    // The pages up to At made, and a piece beyond it.
    void Before(char* At)
    {
#ifdef MADV_POPULATE_WRITE
        if (At <= FNext || FNext >= FEnd)
            return;
        char* const To = std::min(FEnd, PageDown(std::max(At, FNext + Piece)));
        ::madvise(FNext, size_t(To - FNext), MADV_POPULATE_WRITE);
        FNext = To;
#else
        (void)At;
#endif
    }

private:
    static constexpr qsizetype Piece = qsizetype(32) << 20;
    char* FNext = nullptr;   // the first page not made yet
    char* FEnd = nullptr;
};

// A delete this large gives the memory of the gap back to the machine; bytes this many are freed Apart.
constexpr qsizetype ReleaseAbove = qsizetype(16) << 20;

// The whole pages of [From, To) handed back to the kernel: they read as zeros when touched again. A piece at a
// time, since each call holds the address space's lock, which another thread that maps memory waits for.
void GiveBack(char* From, char* To)
{
    constexpr qsizetype Piece = qsizetype(32) << 20;
    From = PageUp(From);
    To = PageDown(To);
    for (; From < To; From += std::min<qsizetype>(Piece, To - From))
        ::madvise(From, size_t(std::min<qsizetype>(Piece, To - From)), MADV_DONTNEED);
}

// Free memory is asked of the kernel only for growth above this; smaller fails as a failed allocation.
constexpr qsizetype AskAbove = qsizetype(1) << 20;

// One read of up to Count bytes; EReadError when it fails.
qsizetype ReadSome(int Fd, char* To, qsizetype Count)
{
    for (;;) {
        const ssize_t Got = ::read(Fd, To, size_t(Count));
        if (Got >= 0)
            return Got;
        if (errno != EINTR)
            throw EReadError(QString());
    }
}

void CheckGrowth(qsizetype Bytes, qsizetype Capacity)
{
    if (Bytes > Capacity)
        TTextBuffer::OverCapacity();
}

} // namespace

TTextBuffer::TTextBuffer()
    : FCharacters(new TCharacterIndex(*this))
{
    Empty();
}

TTextBuffer::~TTextBuffer()
{
    for (TListener* Listener : std::vector(FListeners))
        Listener->BufferGone();
}

void TTextBuffer::Empty()
{
    FBlock = QByteArray(Room(0), Qt::Uninitialized);
    FData = FBlock.data();
    FCapacity = FGapLength = Room(0);
    FGapStart = 0;
}

void TTextBuffer::Own()
{
    if (FBlock.isDetached())
        return;
    // Shared with the bytes it was given: copied before its first change, if that fits.
    CheckGrowth(FBlock.size(), FreeMemory());
    FBlock.detach();
    FData = FBlock.data();
}

void TTextBuffer::OverCapacity()
{
    throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
}

namespace {
qsizetype MemoryLimit = std::numeric_limits<qsizetype>::max();
}

void TTextBuffer::SetMemoryLimit(qsizetype Limit)
{
    MemoryLimit = Limit;
}

qsizetype TTextBuffer::FreeMemory()
{
    return std::min(MemoryLimit, MachineFree());
}

qsizetype TTextBuffer::MachineFree()
{
    // Read without Qt's file classes or any allocation: a few hundred bytes at the start of /proc/meminfo.
    const int Fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return std::numeric_limits<qsizetype>::max();
    char Text[1024];
    const ssize_t Got = ::read(Fd, Text, sizeof Text - 1);
    ::close(Fd);
    if (Got <= 0)
        return std::numeric_limits<qsizetype>::max();
    Text[Got] = '\0';
    const char* Line = std::strstr(Text, "MemAvailable:");
    if (!Line)
        return std::numeric_limits<qsizetype>::max();
    return qsizetype(std::strtoll(Line + 13, nullptr, 10)) * 1024;
}

template <typename TRead>
TTextBuffer::TIncoming TTextBuffer::ReadWith(TRead&& Read, qsizetype SizeHint, qsizetype Capacity)
{
    // The new text is made in a block of its own; the old one goes only once the new one is whole.
    Capacity = std::min(Capacity, std::numeric_limits<qsizetype>::max() / 4);
    CheckGrowth(SizeHint, Capacity);
    // The gap goes before the text, where the caret is when a text arrives, so that the first key there moves
    // nothing; the room after the text is for widening its line breaks and for a longer read than announced.
    const qsizetype Front = Room(SizeHint) / 2;
    qsizetype TextRoom = SizeHint + Room(SizeHint);   // for the text, after Front
    // A QByteArray, so that the text can be handed over whole (Take) without a copy; it grows with realloc.
    QByteArray Block;
    try {
        Block.resize(Front + TextRoom);
    } catch (const std::bad_alloc&) {
        OverCapacity();
    }
    char* Data = Block.data();
    char* Text = Data + Front;
    TPageMaker Pages(Data, Block.capacity(), Text, SizeHint);
    const auto Grow = [&](qsizetype Need) {
        Pages = TPageMaker();   // a text longer than it said: its pages come as they are touched
        try {
            Block.resize(Front + Need);
        } catch (const std::bad_alloc&) {
            OverCapacity();
        }
        Data = Block.data();
        Text = Data + Front;
        TextRoom = Need;
    };

    // Room for a line start every 16 bytes: address space only, until used; so the starts are seldom copied.
    TLineStarts Starts;
    Starts.reserve(size_t(SizeHint / 16 + 64));
    Starts.push_back(0);
    TBreakScan Scan(Starts);
    // Each block is read at the end of the text so far, and its lone breaks are widened at once, from its end,
    // while it is in the cache; so no byte is moved after it has left the cache.
    qsizetype End = 0, Scanned = 0;   // the bytes before Scanned are final
    for (bool Last = false; !Last;) {
        // A block may double once widened, and one byte more (a CR held over from the block before).
        qsizetype Want = std::min(ReadBlock, (TextRoom - End - 1) / 2);
        if (Want < 4096) {
            // Longer than it said (a growing file, a pipe, /proc), or widened past the room it had.
            Grow(std::max(TextRoom + TextRoom / 2, End + 2 * ReadBlock + 1));
            Want = std::min(ReadBlock, (TextRoom - End - 1) / 2);
        }
        Pages.Before(Text + End + Want);
        const qsizetype Got = Read(Text + End, Want);
        Last = Got == 0;
        End += Got;
        // The line starts count too: a text of nothing but line breaks takes four bytes a line for them.
        const auto Taken = [&] { return End + qsizetype(Starts.size() * Starts.EntryBytes()); };
        CheckGrowth(Taken(), Capacity);
        const size_t First = Starts.size();
        const qsizetype Stop = Scan.Run(Text, Scanned, End, Last);
        if (Scan.Lone() > 0) {
            Widen(Text, End, Scan.Lone(), Starts, First, Starts.size());
            End += Scan.Lone();
            CheckGrowth(Taken(), Capacity);
        }
        Scanned = Stop + Scan.Lone();
    }
    Starts.push_back(End);
    // What the text takes, with its line index.
    CheckGrowth(End + qsizetype(Starts.size() * Starts.EntryBytes()), Capacity);
    TIncoming Made;
    Made.FBlock = std::move(Block);
    Made.FFront = Front;
    Made.FLength = End;
    Made.FStarts = std::move(Starts);
    return Made;
}

void TTextBuffer::Adopt(TIncoming&& Text)
{
    // The block ends with the text (what lies after it is never touched, so it takes no memory).
    FBlock = std::move(Text.FBlock);
    FData = FBlock.data();
    FCapacity = Text.FFront + Text.FLength;
    FGapStart = 0;
    FGapLength = Text.FFront;
    const qsizetype Removed = FLines.Start(FLines.Count());
    FLines.Reset(std::move(Text.FStarts));
    Notify({0, Removed, Length(), TChange::TKind::Load}, Text.FCounted ? &Text.FCharacters : nullptr);
}

void TTextBuffer::TIncoming::CountCharacters(const TReadStep& Step)
{
    FCharacters = TCharacterIndex::Count(QByteArrayView(Text(), FLength), FStarts.size(), Step);
    FCounted = true;
}

template <typename TRead>
bool TTextBuffer::LoadWith(TRead&& Read, qsizetype SizeHint, qsizetype Capacity)
{
    TIncoming Text = ReadWith(std::forward<TRead>(Read), SizeHint, Capacity);
    if (Equals(Text))
        return false;
    Adopt(std::move(Text));
    return true;
}

bool TTextBuffer::Equals(const char* Data, qsizetype Count) const
{
    if (Count != Length())
        return false;
    if (Count == 0)
        return true;
    const auto [First, Second] = Parts(0, Count);
    return std::memcmp(Data, First.data(), size_t(First.size())) == 0
           && (Second.isEmpty() || std::memcmp(Data + First.size(), Second.data(), size_t(Second.size())) == 0);
}

QByteArrayView TTextBuffer::Flat()
{
    MoveGap(Length());
    return QByteArrayView(FData, Length());
}

QByteArray TTextBuffer::Take()
{
    // The gap goes to the nearer end: at the front the array begins after it (Qt moves its start, not the
    // bytes), at the back it is cut off; its memory stays the array's room either way.
    const bool Front = FGapStart <= Length() - FGapStart;
    MoveGap(Front ? 0 : Length());
    QByteArray Text = std::move(FBlock);
    if (Front)
        Text.remove(0, FGapLength);
    Text.resize(Length());
    const qsizetype Removed = Length();
    Empty();
    TLineStarts Starts;
    Starts.push_back(0);
    Starts.push_back(0);
    FLines.Reset(std::move(Starts));
    Notify({0, Removed, 0, TChange::TKind::Load});
    return Text;
}

void TTextBuffer::Share(const QByteArray& Text, qsizetype Capacity)
{
    Capacity = std::min(Capacity, std::numeric_limits<qsizetype>::max() / 4);
    // Only the line starts are new: found a block at a time, each block's count checked against Capacity.
    TLineStarts Starts;
    Starts.reserve(size_t(Text.size() / 16 + 64));
    Starts.push_back(0);
    TBreakScan Scan(Starts);
    for (qsizetype Scanned = 0; Scanned < Text.size();) {
        const qsizetype From = Scanned;
        const qsizetype To = std::min(Text.size(), Scanned + ReadBlock);
        Scanned = Scan.Run(Text.constData(), Scanned, To, To == Text.size());
        if (Scan.Lone() > 0) {
            // Not all CR LF: widened in a copy of its own.
            Load(QByteArrayView(Text), Capacity);
            return;
        }
        CheckGrowth(qsizetype(Starts.size()) * qsizetype(Starts.EntryBytes()), Capacity);
        if (Sliced)
            Sliced(Scanned - From);
    }
    Starts.push_back(Text.size());
    // Where a screen reader has had the characters counted, the shared text's are counted here too, in slices:
    // left to its next question, they would be counted at once on the loop's thread (2 s for 2 GiB).
    TLineStarts Characters;
    const bool Count = FCharacters->Built();
    if (Count) {
        qsizetype Counted = 0;
        Characters = TCharacterIndex::Count(QByteArrayView(Text), Starts.size(), [&](qsizetype Done) {
            if (Sliced)
                Sliced(Done - Counted);
            Counted = Done;
        });
    }
    // The block is written to only once nothing else shares it (Own), or after a copy of its own.
    FBlock = Text;
    FData = const_cast<char*>(FBlock.constData());
    FCapacity = FGapStart = FBlock.size();
    FGapLength = 0;
    const qsizetype Removed = FLines.Start(FLines.Count());
    FLines.Reset(std::move(Starts));
    Notify({0, Removed, Length(), TChange::TKind::Load}, Count ? &Characters : nullptr);
}

bool TTextBuffer::Load(int Fd, qsizetype Capacity)
{
    struct stat Info {};
    const qsizetype Size = ::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) ? qsizetype(Info.st_size) : 0;
    return LoadWith([Fd](char* To, qsizetype Count) { return ReadSome(Fd, To, Count); }, Size, Capacity);
}

TTextBuffer::TIncoming TTextBuffer::Read(int Fd, qsizetype Capacity, const TReadStep& Step)
{
    struct stat Info {};
    const qsizetype Size = ::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) ? qsizetype(Info.st_size) : 0;
    qsizetype Done = 0;
    return ReadWith([&](char* To, qsizetype Count) {
        const qsizetype Got = ReadSome(Fd, To, Count);
        Done += Got;
        if (Step)
            Step(Done);
        return Got;
    }, Size, Capacity);
}

bool TTextBuffer::Load(QByteArrayView Bytes, qsizetype Capacity)
{
    qsizetype Done = 0;
    return LoadWith([&](char* To, qsizetype Count) {
        const qsizetype Part = std::min(Count, Bytes.size() - Done);
        if (Part > 0)   // an empty view may have no data at all
            std::memcpy(To, Bytes.data() + Done, size_t(Part));
        Done += Part;
        return Part;
    }, Bytes.size(), Capacity);
}

void TTextBuffer::Clear()
{
    Load(QByteArrayView());
}

void TTextBuffer::CheckRange(qsizetype From, qsizetype Count) const
{
    if (From < 0 || Count < 0 || From > Length() - Count)
        throw std::out_of_range("text range out of bounds");
}

QByteArrayView TTextBuffer::Range(qsizetype From, qsizetype Count, QByteArray& Scratch) const
{
    CheckRange(From, Count);
    if (From + Count <= FGapStart)
        return QByteArrayView(FData + From, Count);
    if (From >= FGapStart)
        return QByteArrayView(FData + From + FGapLength, Count);
    Scratch.resize(Count);
    CopyTo(From, Count, Scratch.data());
    return Scratch;
}

std::pair<QByteArrayView, QByteArrayView> TTextBuffer::Parts(qsizetype From, qsizetype Count) const
{
    CheckRange(From, Count);
    if (From + Count <= FGapStart)
        return {QByteArrayView(FData + From, Count), {}};
    if (From >= FGapStart)
        return {QByteArrayView(FData + From + FGapLength, Count), {}};
    return {QByteArrayView(FData + From, FGapStart - From),
            QByteArrayView(FData + FGapStart + FGapLength, From + Count - FGapStart)};
}

void TTextBuffer::CopyTo(qsizetype From, qsizetype Count, char* To) const
{
    const auto [First, Second] = Parts(From, Count);
    for (const QByteArrayView Part : {First, Second})
        for (qsizetype Done = 0; Done < Part.size();) {
            const qsizetype Size = std::min(Slice, Part.size() - Done);
            std::memcpy(To, Part.data() + Done, size_t(Size));
            To += Size;
            Done += Size;
            if (Sliced)
                Sliced(Size);
        }
}

QByteArray TTextBuffer::Copy(qsizetype From, qsizetype Count) const
{
    CheckRange(From, Count);
    QByteArray Bytes(Count, Qt::Uninitialized);
    CopyTo(From, Count, Bytes.data());
    return Bytes;
}

void TTextBuffer::MoveGap(qsizetype To)
{
    if (To != FGapStart)
        Own();
    // A long way a slice at a time: after each the text is whole, only its gap elsewhere.
    if (Sliced)
        while (std::abs(To - FGapStart) > Slice) {
            ShiftGap(To < FGapStart ? FGapStart - Slice : FGapStart + Slice);
            Sliced(Slice);
        }
    ShiftGap(To);
}

void TTextBuffer::ShiftGap(qsizetype To)
{
    if (To < FGapStart)
        std::memmove(FData + To + FGapLength, FData + To, size_t(FGapStart - To));
    else if (To > FGapStart)
        std::memmove(FData + FGapStart, FData + FGapStart + FGapLength, size_t(To - FGapStart));
    FGapStart = To;
}

void TTextBuffer::Reserve(qsizetype Count)
{
    if (FGapLength >= Count)
        return;
    const qsizetype Gap = Count + Room(Length());
    const qsizetype Grown = Length() + Gap;
    if (Grown - FCapacity > AskAbove)
        CheckGrowth(Grown - FCapacity, FreeMemory());
    Own();
    // In slices the gap first goes to the end, so that no byte moves at once below.
    if (Sliced)
        MoveGap(Length());
    // realloc moves a large block by remapping its pages; then only the bytes after the gap move up.
    if (FBlock.size() < Grown) {
        try {
            FBlock.resize(Grown);
        } catch (const std::bad_alloc&) {
            OverCapacity();
        }
    }
    FData = FBlock.data();
    const qsizetype After = FCapacity - FGapStart - FGapLength;
    std::memmove(FData + FGapStart + Gap, FData + FGapStart + FGapLength, size_t(After));
    FCapacity = Grown;
    FGapLength = Gap;
}

qsizetype TTextBuffer::Insert(qsizetype Offset, QByteArrayView Bytes)
{
    CheckRange(Offset, 0);
    if (SplitsLineBreak(Offset))
        throw std::out_of_range("insert between CR and LF");
    // Everything up to the change itself goes in slices (the scan of the bytes, the gap's moves and growth, the
    // bytes written into the gap), each leaving the text as it was.
    FScratch.clear();
    // Room for a line start every 16 bytes, as a load makes (address space only, until used): grown by doubling,
    // the starts were copied within a slice (0.7 s once the first gigabyte's had come).
    if (Bytes.size() > Slice)
        FScratch.reserve(size_t(Bytes.size() / 16 + 64));
    TBreakScan Scan(FScratch);
    qsizetype Lone = 0;
    for (qsizetype From = 0; From < Bytes.size();) {
        const qsizetype To = std::min(Bytes.size(), From + Slice);
        Scan.Shift(Lone);
        const qsizetype Stop = Scan.Run(Bytes.data(), From, To, To == Bytes.size());
        Lone += Scan.Lone();
        if (Sliced)
            Sliced(Stop - From);
        From = Stop;
    }
    const qsizetype Count = Bytes.size() + Lone;
    if (Count == 0)
        return 0;
    TellListeners([&](TListener& Listener) { Listener.TextInserting(Offset); });
    Own();
    Reserve(Count);
    MoveGap(Offset);
    const qsizetype Line = FLines.LineOf(Offset);
    const size_t NewLines = FScratch.size();
    if (NewLines > 0)
        FLines.Prepare(Line, qsizetype(NewLines), Length() + Count);

    char* const Out = FData + FGapStart;
    qsizetype Unsliced = 0;   // bytes copied since the last slice
    const auto Copy = [this, &Unsliced](char* To, const char* From, qsizetype Size) {
        std::memcpy(To, From, size_t(Size));
        Unsliced += Size;
        if (Sliced && Unsliced >= Slice)
            Sliced(std::exchange(Unsliced, 0));
    };
    if (Lone == 0) {
        for (qsizetype Done = 0; Done < Count; Done += Slice)
            Copy(Out + Done, Bytes.data() + Done, std::min(Slice, Count - Done));
    } else {
        // Each break written as CR LF; the bytes between breaks copied as they are.
        qsizetype In = 0, Written = 0;
        for (const qsizetype Start : FScratch) {
            const qsizetype Plain = Start - 2 - Written;
            Copy(Out + Written, Bytes.data() + In, Plain);
            In += Plain;
            In += Bytes[In] == '\r' && In + 1 < Bytes.size() && Bytes[In + 1] == '\n' ? 2 : 1;
            Out[Start - 2] = '\r';
            Out[Start - 1] = '\n';
            Written = Start;
        }
        Copy(Out + Written, Bytes.data() + In, Bytes.size() - In);
    }
    if (Sliced && Unsliced > 0)
        Sliced(Unsliced);
    // The new lines' starts too (8 M lines of a gigabyte took 0.1 s one at a time), into room the index does not
    // read until they are taken in.
    constexpr size_t LineSlice = size_t(Slice) / sizeof(qsizetype);
    for (size_t From = 0; From < NewLines; From += LineSlice) {
        const size_t To = std::min(NewLines, From + LineSlice);
        FLines.PutLines(FScratch, Offset, From, To);
        if (Sliced)
            Sliced(qsizetype(To - From) * qsizetype(sizeof(qsizetype)));
    }

    const qsizetype OldStarts = FCharacters->Changing(Offset, 0);
    FGapStart += Count;
    FGapLength -= Count;
    FLines.InsertText(Line, Count);
    FLines.InsertLines(qsizetype(NewLines));
    if (FScratch.capacity() > size_t(Slice))
        std::vector<qsizetype>().swap(FScratch);   // a huge insert's starts are not kept
    FCharacters->Changed(Offset, 0, Count, OldStarts);
    Notify({Offset, 0, Count});
    return Count;
}

void TTextBuffer::Delete(qsizetype Offset, qsizetype Count)
{
    CheckRange(Offset, Count);
    if (SplitsLineBreak(Offset) || SplitsLineBreak(Offset + Count))
        throw std::out_of_range("delete between CR and LF");
    if (Count == 0)
        return;
    Own();
    TellListeners([&](TListener& Listener) { Listener.TextRemoving(Offset, Count); });
    // The gap moves to whichever end of the range is nearer (in slices, the text as it was), then takes the
    // range in.
    const bool Front = std::abs(FGapStart - Offset) <= std::abs(FGapStart - (Offset + Count));
    MoveGap(Front ? Offset : Offset + Count);
    const qsizetype OldStarts = FCharacters->Changing(Offset, Count);
    const qsizetype First = FLines.LineOf(Offset);
    const qsizetype Last = FLines.LineOf(Offset + Count);
    FLines.RemoveLines(First + 1, Last - First);
    FLines.InsertText(First, -Count);
    FGapStart = Offset;
    FGapLength += Count;
    FCharacters->Changed(Offset, Count, 0, OldStarts);
    Notify({Offset, Count, 0});
    // After the listeners are told: while it goes Apart the windows may paint, and they paint the text as it is.
    if (Count >= ReleaseAbove)
        ReleaseGap();
}

void TTextBuffer::ReleaseGap() const
{
    // Only whole pages inside the gap go; they read as zeros if the gap is used again. Nothing reads the gap, so
    // another thread may hand them back while the windows read the text.
    char* const From = FData + FGapStart;
    char* const To = From + FGapLength;
    if (Apart)
        Apart([From, To] { GiveBack(From, To); });
    else
        GiveBack(From, To);
}

void TTextBuffer::Free(QByteArray&& Bytes) const
{
    QByteArray Going = std::move(Bytes);
    if (!Apart || Going.size() < ReleaseAbove) {
        Going = QByteArray();
        return;
    }
    // The pages first, a piece at a time, while nothing else holds the bytes; unmapping the block then costs
    // little.
    Apart([&Going] {
        if (Going.isDetached())
            GiveBack(Going.data(), Going.data() + Going.size());
        Going = QByteArray();
    });
}

void TTextBuffer::AddListener(TListener* Listener) const
{
    FListeners.push_back(Listener);
}

void TTextBuffer::RemoveListener(TListener* Listener) const
{
    FListeners.erase(std::remove(FListeners.begin(), FListeners.end(), Listener), FListeners.end());
}

void TTextBuffer::Notify(TChange Change, TLineStarts* Characters)
{
    if (Change.Kind == TChange::TKind::Load && Characters)
        FCharacters->Take(std::move(*Characters));
    else if (Change.Kind == TChange::TKind::Load)
        FCharacters->Drop();
    FChange = Change;
    // Until every listener has been told, nothing may read the text as changed: no slices.
    struct TUnsliced {
        TTextBuffer& Buffer;
        std::function<void(qsizetype)> Held = std::exchange(Buffer.Sliced, nullptr);
        ~TUnsliced() { Buffer.Sliced = std::move(Held); }
    } Unsliced{*this};
    TellListeners([&](TListener& Listener) { Listener.TextChanged(Change.Offset, Change.Removed, Change.Inserted); });
}

template <typename TTell>
void TTextBuffer::TellListeners(TTell&& Tell) const
{
    const std::vector<TListener*> Listeners = FListeners;
    for (TListener* Listener : Listeners)
        if (std::find(FListeners.begin(), FListeners.end(), Listener) != FListeners.end())
            Tell(*Listener);
}

QString TTextBuffer::CheckInvariants() const
{
    if (FCapacity < 0 || FGapStart < 0 || FGapLength < 0 || FGapStart + FGapLength > FCapacity)
        return QStringLiteral("gap [%1, +%2) outside the block of %3").arg(FGapStart).arg(FGapLength).arg(FCapacity);
    if (QString Broken = FLines.CheckInvariants(); !Broken.isEmpty())
        return QStringLiteral("line index: ") + Broken;
    if (FLines.Start(FLines.Count()) != Length())
        return QStringLiteral("the line index ends at %1, the text at %2").arg(FLines.Start(FLines.Count())).arg(Length());
    qsizetype Line = 0;
    for (qsizetype P = 0; P < Length(); ++P) {
        if (At(P) == '\r' && (P + 1 == Length() || At(P + 1) != '\n'))
            return QStringLiteral("a lone CR at %1").arg(P);
        if (At(P) != '\n')
            continue;
        if (P == 0 || At(P - 1) != '\r')
            return QStringLiteral("a lone LF at %1").arg(P);
        if (++Line >= FLines.Count())
            return QStringLiteral("more line breaks than the %1 lines").arg(FLines.Count());
        if (FLines.Start(Line) != P + 1)
            return QStringLiteral("line %1 starts at %2, its break ends at %3").arg(Line).arg(FLines.Start(Line)).arg(P + 1);
    }
    if (Line != FLines.Count() - 1)
        return QStringLiteral("%1 line breaks, %2 lines").arg(Line).arg(FLines.Count());
    return {};
}
