#include "platform/edit/TCharacterIndex.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Bytes read at a time while counting: each block is a view into the buffer, or a copy where it spans the gap.
constexpr qsizetype Block = qsizetype(64) << 10;

// Counts the units starting in [P, To) from the boundary P: Each(Unit start, its first byte) for each; returns the
// boundary where counting stopped (To, or past it when a unit reaches over To).
template <typename TEach>
qsizetype Walk(const TTextBuffer& Text, qsizetype P, qsizetype To, TEach&& Each)
{
    QByteArray Scratch;
    while (P < To) {
        const qsizetype Length = std::min(To - P, Block);
        // Three bytes more, so that a unit starting in the block is decoded whole.
        const QByteArrayView View = Text.Range(P, std::min(Text.Length() - P, Length + 3), Scratch);
        const char* const Begin = View.data();
        const char* const End = Begin + View.size();
        const char* const Stop = Begin + Length;
        const char* Q = Begin;
        while (Q < Stop) {
            const auto Lead = static_cast<unsigned char>(*Q);
            if (!Each(P + (Q - Begin), Lead))
                return P + (Q - Begin);
            Q += Lead < 0x80 ? 1 : TextUnits::Decode(Q, End).Length;
        }
        P += Q - Begin;
    }
    return P;
}

// How many of the positions [From, To) of Text are unit boundaries; any From.
qsizetype StartsIn(const TTextBuffer& Text, qsizetype From, qsizetype To)
{
    From = std::max<qsizetype>(0, From);
    To = std::min(To, Text.Length());
    if (From >= To)
        return 0;
    // A position inside a character lies at most three bytes before the character's end.
    const qsizetype Low = std::max<qsizetype>(0, From - 3);
    const QByteArray Near = Text.Copy(Low, std::min(Text.Length(), From + 6) - Low);
    const char* const Begin = Near.constData();
    qsizetype P = From;
    while (P < To && P < From + 3 && !TextUnits::IsBoundary(Begin, Begin + (P - Low), Begin + Near.size()))
        ++P;
    return P < To ? TCharacterIndex::CountIn(Text, P, To) : 0;
}

bool IsNonCharacter(char32_t Code)
{
    return (Code & 0xFFFE) == 0xFFFE || (Code >= 0xFDD0 && Code <= 0xFDEF);
}

} // namespace

qsizetype TCharacterIndex::CountIn(const TTextBuffer& Text, qsizetype From, qsizetype To)
{
    qsizetype Count = 0;
    Walk(Text, From, To, [&](qsizetype, unsigned char) { return ++Count; });
    return Count;
}

QString TCharacterIndex::Decode(QByteArrayView Bytes)
{
    QString Result;
    Result.reserve(Bytes.size());
    const char* const End = Bytes.data() + Bytes.size();
    for (const char* P = Bytes.data(); P < End;) {
        const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
        const char32_t Code = Unit.Valid && Unit.Code != 0 && !IsNonCharacter(Unit.Code) ? Unit.Code : 0xFFFD;
        if (Code > 0xFFFF) {
            Result.append(QChar(QChar::highSurrogate(Code)));
            Result.append(QChar(QChar::lowSurrogate(Code)));
        } else {
            Result.append(QChar(char16_t(Code)));
        }
        P += Unit.Length;
    }
    return Result;
}

void TCharacterIndex::Build() const
{
    Adopt(Count(*FText, {}));
}

TLineStarts TCharacterIndex::Count(const TTextBuffer& Text, const std::function<void(qsizetype)>& Step)
{
    // One pass over the text: a line starts after each LF.
    TLineStarts Starts;
    Starts.reserve(size_t(Text.Lines().Count()) + 1);
    Starts.push_back(0);
    qsizetype Count = 0;
    for (qsizetype From = 0; From < Text.Length();) {
        From = Walk(Text, From, std::min(Text.Length(), From + TTextBuffer::Slice), [&](qsizetype, unsigned char Lead) {
            ++Count;
            if (Lead == '\n')
                Starts.push_back(Count);
            return true;
        });
        if (Step)
            Step(From);
    }
    Starts.push_back(Count);
    return Starts;
}

TLineStarts TCharacterIndex::Count(QByteArrayView Text, size_t Lines, const std::function<void(qsizetype)>& Step)
{
    TLineStarts Starts;
    Starts.reserve(Lines + 1);
    Starts.push_back(0);
    qsizetype Count = 0;
    const char* const Begin = Text.data();
    const char* const End = Begin + Text.size();
    for (const char* P = Begin; P < End;) {
        const char* const Stop = Begin + std::min(Text.size(), (P - Begin) + Block * 64);
        while (P < Stop) {
            const auto Lead = static_cast<unsigned char>(*P);
            ++Count;
            if (Lead == '\n')
                Starts.push_back(Count);
            P += Lead < 0x80 ? 1 : TextUnits::Decode(P, End).Length;
        }
        if (Step)
            Step(P - Begin);
    }
    Starts.push_back(Count);
    return Starts;
}

void TCharacterIndex::Take(TLineStarts&& Starts)
{
    Adopt(std::move(Starts));
}

void TCharacterIndex::Adopt(TLineStarts&& Starts) const
{
    FChars.Reset(std::move(Starts));
    FBuilt = true;
    FMark = {};
}

void TCharacterIndex::Drop()
{
    FChars = TLineIndex();
    FBuilt = false;
    FMark = {};
}

qsizetype TCharacterIndex::LineStart(qsizetype Line) const
{
    if (!FBuilt)
        Build();
    return FChars.Start(std::clamp<qsizetype>(Line, 0, FChars.Count()));
}

qsizetype TCharacterIndex::LineOf(qsizetype Character) const
{
    if (!FBuilt)
        Build();
    return FChars.LineOf(Character);
}

qsizetype TCharacterIndex::UnitStart(qsizetype Offset, qsizetype Low) const
{
    // A line's start is always a boundary, and a position inside a character lies at most three bytes past its
    // start.
    if (Offset <= Low || Offset >= FText->Length())
        return Offset;
    const qsizetype From = std::max(Low, Offset - 3);
    const QByteArray Near = FText->Copy(From, std::min(FText->Length(), Offset + 4) - From);
    const char* const Begin = Near.constData();
    while (Offset > From && !TextUnits::IsBoundary(Begin, Begin + (Offset - From), Begin + Near.size()))
        --Offset;
    return Offset;
}

void TCharacterIndex::Mark(qsizetype Offset, qsizetype Character, qsizetype LineStart) const
{
    // A little before the answer, so that typing, Backspace and Delete at Offset leave the mark standing.
    const qsizetype At = UnitStart(std::max(LineStart, Offset - 8), LineStart);
    FMark = {At, Character - CountIn(*FText, At, Offset)};
}

qsizetype TCharacterIndex::ByteOf(qsizetype Character) const
{
    const qsizetype Line = LineOf(Character);
    const TLineIndex& Lines = FText->Lines();
    const qsizetype Start = Lines.Start(Line);
    qsizetype From = Start, Rest = Character - FChars.Start(Line);
    if (FMark.Byte >= Start && FMark.Byte < Lines.Start(Line + 1) && FMark.Character <= Character) {
        From = FMark.Byte;
        Rest = Character - FMark.Character;
    }
    const qsizetype Byte =
        Rest <= 0 ? From : Walk(*FText, From, Lines.Start(Line + 1), [&](qsizetype, unsigned char) {
            return Rest-- > 0;
        });
    Mark(Byte, Character, Start);
    return Byte;
}

qsizetype TCharacterIndex::CharacterOf(qsizetype Offset) const
{
    const TLineIndex& Lines = FText->Lines();
    Offset = std::clamp<qsizetype>(Offset, 0, FText->Length());
    const qsizetype Line = Lines.LineOf(Offset);
    const qsizetype Start = Lines.Start(Line);
    const qsizetype First = LineStart(Line);
    // From the start of the character that holds the byte; counted from the mark when it is nearer.
    Offset = UnitStart(Offset, Start);
    qsizetype Character = 0;
    if (FMark.Byte >= Start && FMark.Byte <= Offset)
        Character = FMark.Character + CountIn(*FText, FMark.Byte, Offset);
    else if (FMark.Byte > Offset && FMark.Byte <= Lines.Start(Line + 1) && FMark.Byte - Offset < Offset - Start)
        Character = FMark.Character - CountIn(*FText, Offset, FMark.Byte);
    else
        Character = First + CountIn(*FText, Start, Offset);
    Mark(Offset, Character, Start);
    return Character;
}

qsizetype TCharacterIndex::Changing(qsizetype Offset, qsizetype Removed) const
{
    // Only the unit starts within three bytes of the edit can change: their count before it.
    return FBuilt ? StartsIn(*FText, Offset - 3, Offset + Removed + 3) : 0;
}

void TCharacterIndex::Changed(qsizetype Offset, qsizetype Removed, qsizetype Inserted, qsizetype OldStarts)
{
    if (!FBuilt || (Removed == 0 && Inserted == 0))
        return;
    const qsizetype NewStarts = StartsIn(*FText, Offset - 3, Offset + Inserted + 3);
    // The mark stands while the edit leaves the unit starts before it as they were, and moves when the edit lies
    // wholly before it.
    if (Offset + Removed + 3 <= FMark.Byte) {
        FMark.Byte += Inserted - Removed;
        FMark.Character += NewStarts - OldStarts;
    } else if (Offset < FMark.Byte + 3) {
        FMark = {};
    }

    // Lines [Line, Line + OldBreaks] before the edit are [Line, Line + NewBreaks] after it.
    const TLineIndex& Lines = FText->Lines();
    const qsizetype Line = Lines.LineOf(Offset);
    qsizetype NewBreaks = 0;
    if (Inserted > 0) {
        const auto [Head, Tail] = FText->Parts(Offset, Inserted);
        NewBreaks = std::count(Head.begin(), Head.end(), '\n') + std::count(Tail.begin(), Tail.end(), '\n');
    }
    const qsizetype OldBreaks = NewBreaks - (Lines.Count() - FChars.Count());
    const qsizetype OldTotal = FChars.Start(Line + OldBreaks + 1) - FChars.Start(Line);
    const qsizetype NewTotal = OldTotal - OldStarts + NewStarts;
    FChars.RemoveLines(Line + 1, OldBreaks);
    FChars.InsertText(Line, NewTotal - OldTotal);
    if (NewBreaks == 0)
        return;

    // The new lines: those inside the inserted text counted, and of the first and the last, which run on into
    // old text, the shorter one; the other is what is left of the total.
    std::vector<qsizetype> Lengths(size_t(NewBreaks) + 1);
    qsizetype Inner = 0;
    for (qsizetype I = 1; I < NewBreaks; ++I) {
        Lengths[size_t(I)] = CountIn(*FText, Lines.Start(Line + I), Lines.Start(Line + I + 1));
        Inner += Lengths[size_t(I)];
    }
    const qsizetype First = Lines.Start(Line), Second = Lines.Start(Line + 1);
    const qsizetype Last = Lines.Start(Line + NewBreaks), End = Lines.Start(Line + NewBreaks + 1);
    if (Second - First <= End - Last) {
        Lengths.front() = CountIn(*FText, First, Second);
        Lengths.back() = NewTotal - Inner - Lengths.front();
    } else {
        Lengths.back() = CountIn(*FText, Last, End);
        Lengths.front() = NewTotal - Inner - Lengths.back();
    }
    qsizetype At = FChars.Start(Line);
    for (qsizetype I = 1; I <= NewBreaks; ++I) {
        At += Lengths[size_t(I) - 1];
        FChars.InsertLine(Line + I, At);
    }
}
