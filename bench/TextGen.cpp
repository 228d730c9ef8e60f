#include "bench/TextGen.h"
#include <array>
#include <cstdint>

namespace {

// xorshift64*: small, fast and the same everywhere.
class TRandom {
public:
    unsigned Next(unsigned Bound)
    {
        FState ^= FState >> 12;
        FState ^= FState << 25;
        FState ^= FState >> 27;
        return unsigned((FState * 0x2545F4914F6CDD1DULL) >> 33) % Bound;
    }

private:
    std::uint64_t FState = 0x9E3779B97F4A7C15ULL;
};

const std::array<QByteArrayView, 24> Latin = {
    "the", "editor", "keeps", "every", "byte", "of", "a", "file", "while", "pages", "switch", "and", "lines",
    "grow", "plain", "text", "window", "menu", "save", "open", "tab", "strip", "under", "load"};
const std::array<QByteArrayView, 20> Cyrillic = {
    "страница", "текст", "файл", "строка", "окно", "меню", "сохранить", "открыть", "и", "в", "не", "на",
    "редактор", "вкладка", "письмо", "отчёт", "список", "дом", "работа", "время"};
const std::array<QByteArrayView, 6> Tail = {".", ",", ";", ":", "!", "?"};

// Characters of several code points each, as a reader sees them: emoji joined into families and professions, flags,
// skin tones and the emoji presentation selector; letters with one combining mark and with stacked ones; Devanagari
// words with conjuncts (a virama between consonants) and vowel signs.
const std::array<QByteArrayView, 30> Clusters = {
    "👨‍👩‍👧‍👦", "👩‍❤️‍👨", "🧑🏽‍💻", "👩🏿‍🔬", "🏳️‍🌈", "👋🏽", "👍🏻", "🤝🏾", "❤️", "☺️", "✌🏼",
    "🇺🇦", "🇩🇪", "🇯🇵🇫🇷", "🇧🇷", "🏴󠁧󠁢󠁳󠁣󠁴󠁿",
    "e\u0301", "cafe\u0301", "a\u0301\u0323\u0308", "n\u0303o", "o\u0308\u0304\u0331", "Z\u0351\u036B\u0343\u0352",
    "नमस्ते", "क्षत्रिय", "श्रीमान्", "द्वार", "स्त्री", "हिन्दी", "ज्ञान", "र्क्ष्म्य"};

// Appends words until the line has about Width characters (a Cyrillic word counts its letters, not its bytes).
void AppendLine(QByteArray& Out, TRandom& Random, int Width)
{
    const bool Russian = Random.Next(4) == 0;   // one line in four is Russian
    int Chars = 0;
    bool First = true;
    while (Chars < Width) {
        if (!First) {
            Out.append(' ');
            ++Chars;
        }
        First = false;
        if (Random.Next(10) == 0) {
            const QByteArray Number = QByteArray::number(Random.Next(100000));
            Out.append(Number);
            Chars += int(Number.size());
            continue;
        }
        const QByteArrayView Word = Russian && Random.Next(5) != 0 ? Cyrillic[Random.Next(Cyrillic.size())]
                                                                   : Latin[Random.Next(Latin.size())];
        Out.append(Word);
        for (const char Byte : Word)
            Chars += (static_cast<unsigned char>(Byte) & 0xC0) != 0x80;
        if (Random.Next(8) == 0) {
            Out.append(Tail[Random.Next(Tail.size())]);
            ++Chars;
        }
    }
}

} // namespace

QByteArray MakeText(qsizetype Size, QByteArrayView LineBreak)
{
    QByteArray Out;
    Out.reserve(Size + 256);
    TRandom Random;
    while (Out.size() < Size) {
        AppendLine(Out, Random, 45 + int(Random.Next(31)));   // 45 to 75 characters, 60 on average
        Out.append(LineBreak);
    }
    return Out;
}

QByteArray MakeClusterLine(qsizetype Size)
{
    QByteArray Out;
    Out.reserve(Size + 256);
    TRandom Random;
    while (Out.size() < Size) {
        // A word of one to three such characters, one word in four Latin, one in ten followed by punctuation.
        if (Random.Next(4) == 0) {
            Out.append(Latin[Random.Next(Latin.size())]);
        } else {
            for (unsigned I = 1 + Random.Next(3); I > 0; --I)
                Out.append(Clusters[Random.Next(Clusters.size())]);
        }
        if (Random.Next(10) == 0)
            Out.append(Tail[Random.Next(Tail.size())]);
        Out.append(' ');
    }
    // Cut back to the last space: no character is left half made.
    Out.truncate(Out.lastIndexOf(' ', Size - 1) + 1);
    return Out;
}

QByteArray MakeLine(qsizetype Size)
{
    QByteArray Out;
    Out.reserve(Size + 256);
    TRandom Random;
    while (Out.size() < Size) {
        AppendLine(Out, Random, 60);
        Out.append(' ');
    }
    Out.truncate(Size);
    // Cut back to a whole UTF-8 character.
    while (!Out.isEmpty() && (static_cast<unsigned char>(Out.back()) & 0xC0) == 0x80)
        Out.chop(1);
    if (!Out.isEmpty() && static_cast<unsigned char>(Out.back()) >= 0xC0)
        Out.chop(1);
    return Out;
}
