#pragma once
// The edit control's model checked against the plainest model there is: each edit is made on a TTextBuffer
// through its TUndoStack, and on a QByteArray with the same line-break rule, whose undo is a list of whole
// snapshots. Mismatch() says where the two differ: bytes, line starts, the line of an offset, character boundaries
// (decoded by Qt's UTF-8 decoder, not by the code under test), reads across the gap, what can be undone; and first
// the invariants the buffer, its line index and the history check of themselves.
// RandomEdit takes its choices from Choose(Bound), a number below Bound: a seeded generator in the model test,
// the input bytes in the fuzz target.
#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TUndoStack.h"
#include "platform/edit/CaretUnits.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <unicode/ubrk.h>
#include <vector>

class TEditModel {
public:
    TTextBuffer Buffer;
    TUndoStack Undo{Buffer};
    QByteArray Text;

    static QByteArray Normalized(QByteArrayView Bytes)
    {
        QByteArray Out;
        for (qsizetype I = 0; I < Bytes.size(); ++I) {
            if (Bytes[I] == '\r') {
                Out += "\r\n";
                if (I + 1 < Bytes.size() && Bytes[I + 1] == '\n')
                    ++I;
            } else if (Bytes[I] == '\n')
                Out += "\r\n";
            else
                Out += Bytes[I];
        }
        return Out;
    }

    // The length of the code point at P, as the caret steps over them, by the decoder: a CR LF pair; the shortest
    // run of 2 to 4 bytes that decodes to one code point other than a replacement character; else one byte.
    qsizetype CodePointAt(qsizetype P) const
    {
        if (Text.mid(P, 2) == "\r\n")
            return 2;
        if (static_cast<unsigned char>(Text[P]) < 0x80)
            return 1;
        for (qsizetype K = 2; K <= 4 && P + K <= Text.size(); ++K) {
            const QByteArray Bytes = Text.mid(P, K);
            const QList<uint> Points = QString::fromUtf8(Bytes).toUcs4();
            if (Points.size() == 1 && (Points[0] != 0xFFFD || Bytes == "\xEF\xBF\xBD"))
                return K;
        }
        return 1;
    }
    // The boundaries of the characters a reader sees, by ICU's breaker over the whole text, its code points as
    // CodePointAt finds them (a byte that is not UTF-8 stands in as a control character).
    std::vector<qsizetype> Characters() const
    {
        QString String;
        std::vector<qsizetype> Starts;   // the byte offset of each UTF-16 position, and of the end
        for (qsizetype P = 0; P < Text.size();) {
            const qsizetype K = CodePointAt(P);
            const bool Valid = K > 1 || static_cast<unsigned char>(Text[P]) < 0x80;
            const QString One = Valid ? QString::fromUtf8(Text.mid(P, K)) : QString(QChar(u'\x01'));
            Starts.insert(Starts.end(), size_t(One.size()), P);
            String += One;
            P += K;
        }
        Starts.push_back(Text.size());
        std::vector<qsizetype> Out{0};
        UErrorCode Error = U_ZERO_ERROR;
        UBreakIterator* Breaker = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(String.utf16()),
                                            qint32(String.size()), &Error);
        for (qint32 At = ubrk_following(Breaker, 0); At != UBRK_DONE; At = ubrk_following(Breaker, At))
            Out.push_back(Starts[size_t(At)]);
        ubrk_close(Breaker);
        return Out;
    }
    // The code point boundaries in [From, To], From being one.
    std::vector<qsizetype> Boundaries(qsizetype From, qsizetype To) const
    {
        std::vector<qsizetype> Out;
        for (qsizetype P = From; P <= To; P += P < Text.size() ? CodePointAt(P) : 1)
            Out.push_back(P);
        return Out;
    }
    // A boundary at least Back bytes before Offset (or 0): no continuation byte, no LF after a CR.
    qsizetype SafeStart(qsizetype Offset, qsizetype Back = 8) const
    {
        qsizetype P = std::max<qsizetype>(0, Offset - Back);
        while (P > 0 && ((static_cast<unsigned char>(Text[P]) & 0xC0) == 0x80 || Text[P - 1] == '\r'))
            --P;
        return P;
    }
    qsizetype CodePointBefore(qsizetype Offset) const
    {
        const std::vector<qsizetype> Points = Boundaries(SafeStart(Offset), Offset);
        return Points.size() >= 2 ? Points[Points.size() - 2] : 0;
    }
    qsizetype CodePointAfter(qsizetype Offset) const
    {
        return Offset < Text.size() ? Offset + CodePointAt(Offset) : Offset;
    }
    std::vector<qsizetype> LineStarts() const
    {
        std::vector<qsizetype> Starts{0};
        for (qsizetype P = Text.indexOf('\n'); P >= 0; P = Text.indexOf('\n', P + 1))
            Starts.push_back(P + 1);
        Starts.push_back(Text.size());
        return Starts;
    }

    // The edits, each on both.
    void Fill(QByteArrayView Bytes)
    {
        Buffer.Load(Bytes);
        Undo.Reset();
        Text = Normalized(Bytes);
        FUndone.clear();
        FSnapshots.clear();
        FLast = TLast::None;
        Caret = Text.size();
    }
    void Insert(qsizetype Offset, QByteArrayView Bytes, TUndoStack::TMerge Merge)
    {
        const QByteArray Plain = Normalized(Bytes);
        if (Plain.isEmpty())
            return;
        const bool Merges = Merge == TUndoStack::TMerge::Typing && FLast == TLast::Typed && Offset == FLastEnd;
        if (!Merges && !(Merge == TUndoStack::TMerge::Joined && FLast != TLast::None))
            Snapshot();
        FUndone.clear();
        Undo.Insert(Offset, Bytes, Merge);
        Text.insert(Offset, Plain);
        FLast = Merge == TUndoStack::TMerge::Typing ? TLast::Typed : TLast::Other;
        FLastEnd = Offset + Plain.size();
        Caret = FLastEnd;
    }
    void Remove(qsizetype Offset, qsizetype Count, TUndoStack::TMerge Merge)
    {
        if (Count == 0)
            return;
        const bool Merges = Merge == TUndoStack::TMerge::Deleting && FLast == TLast::Deleted
            && (Offset + Count == FLastStart || Offset == FLastStart);
        if (!Merges && !(Merge == TUndoStack::TMerge::Joined && FLast != TLast::None))
            Snapshot();
        FUndone.clear();
        Undo.Remove(Offset, Count, Merge);
        Text.remove(Offset, Count);
        FLast = Merge == TUndoStack::TMerge::Deleting ? TLast::Deleted : TLast::Other;
        FLastStart = Offset;
        Caret = Offset;
    }
    void UndoStep()
    {
        Undo.Undo();
        if (!FSnapshots.empty()) {
            FUndone.push_back(Text);
            Text = FSnapshots.back();
            FSnapshots.pop_back();
        }
        Break();
    }
    void RedoStep()
    {
        Undo.Redo();
        if (!FUndone.empty()) {
            FSnapshots.push_back(Text);
            Text = FUndone.back();
            FUndone.pop_back();
        }
        Break();
    }
    void Break()
    {
        Undo.Break();
        FLast = TLast::None;
        Caret = std::min(Caret, Text.size());
        if (Caret > 0 && Caret < Text.size() && Text[Caret - 1] == '\r')
            --Caret;
    }

    // One random edit; returns what it did, for the message of a failure.
    template <typename TChoose>
    QString RandomEdit(TChoose&& Choose)
    {
        using M = TUndoStack::TMerge;
        const auto Offset = [&] {
            qsizetype At = qsizetype(Choose(quint32(Text.size() + 1)));
            if (At > 0 && At < Text.size() && Text[At - 1] == '\r')
                --At;   // never between CR and LF
            return At;
        };
        const auto Range = [&](qsizetype Longest) {
            const qsizetype From = Offset();
            qsizetype To = std::min(Text.size(), From + qsizetype(Choose(quint32(Longest))) + 1);
            if (To < Text.size() && Text[To - 1] == '\r')
                ++To;
            return std::pair{From, To - From};
        };
        const bool Big = Text.size() > 48 * 1024;
        const quint32 Kind = Choose(100);
        if (Kind < 30 && !Big) {
            const QByteArray Typed = Piece(Choose, false);
            Insert(Caret, Typed, M::Typing);
            return QStringLiteral("typed %1 at %2").arg(QString::fromLatin1(Typed.toHex()), QString::number(FLastEnd));
        }
        if (Kind < 38) {
            if (Caret == 0)
                return QStringLiteral("backspace at 0");
            const qsizetype From = CodePointBefore(Caret);
            Remove(From, Caret - From, M::Deleting);
            return QStringLiteral("backspace to %1").arg(From);
        }
        if (Kind < 43) {
            const qsizetype To = CodePointAfter(Caret);
            Remove(Caret, To - Caret, M::Deleting);
            return QStringLiteral("delete at %1").arg(Caret);
        }
        if (Kind < 51) {
            Caret = Offset();
            Break();
            return QStringLiteral("caret to %1").arg(Caret);
        }
        if (Kind < 61 && !Big) {
            const QByteArray Pasted = Run(Choose, 1 + qsizetype(Choose(4096)));
            const qsizetype At = Offset();
            Insert(At, Pasted, M::Step);
            return QStringLiteral("pasted %1 bytes at %2").arg(Pasted.size()).arg(At);
        }
        if (Kind < 71 || Big) {
            const auto [From, Count] = Range(Choose(4) == 0 ? 9000 : 40);
            Remove(From, Count, M::Step);
            return QStringLiteral("removed %1 at %2").arg(Count).arg(From);
        }
        if (Kind < 76) {
            const auto [From, Count] = Range(200);
            const QByteArray Pasted = Run(Choose, 1 + qsizetype(Choose(300)));
            Remove(From, Count, M::Step);
            Insert(From, Pasted, M::Joined);
            return QStringLiteral("replaced %1 at %2 by %3").arg(Count).arg(From).arg(Pasted.size());
        }
        if (Kind < 86) {
            UndoStep();
            return QStringLiteral("undo");
        }
        if (Kind < 93) {
            RedoStep();
            return QStringLiteral("redo");
        }
        if (Kind < 99) {
            static const char* const Breaks[] = {"\r", "\n", "\r\n", "\n\r", "\r\r", "\n\n"};
            const qsizetype At = Offset();
            Insert(At, Breaks[Choose(6)], M::Step);
            return QStringLiteral("line break at %1").arg(At);
        }
        Fill(Choose(3) == 0 ? QByteArray() : Run(Choose, qsizetype(Choose(20000))));
        return QStringLiteral("filled with %1 bytes").arg(Text.size());
    }

    // Empty when the buffer agrees with the model; Thorough also checks every character boundary and reads.
    QString Mismatch(bool Thorough) const
    {
        if (const QString Broken = Buffer.CheckInvariants(); !Broken.isEmpty())
            return QStringLiteral("buffer: ") + Broken;
        if (const QString Broken = Undo.CheckInvariants(); !Broken.isEmpty())
            return QStringLiteral("history: ") + Broken;
        if (Buffer.Length() != Text.size())
            return QStringLiteral("length %1, model %2").arg(Buffer.Length()).arg(Text.size());
        const QByteArray Bytes = Buffer.Text();
        if (Bytes != Text) {
            qsizetype P = 0;
            while (Bytes[P] == Text[P])
                ++P;
            return QStringLiteral("bytes differ from %1").arg(P);
        }
        const std::vector<qsizetype> Starts = LineStarts();
        const TLineIndex& Lines = Buffer.Lines();
        if (Lines.Count() != qsizetype(Starts.size()) - 1)
            return QStringLiteral("%1 lines, model %2").arg(Lines.Count()).arg(Starts.size() - 1);
        for (qsizetype Line = 0; Line < qsizetype(Starts.size()); ++Line) {
            if (Lines.Start(Line) != Starts[size_t(Line)])
                return QStringLiteral("line %1 starts at %2, model %3").arg(Line).arg(Lines.Start(Line))
                    .arg(Starts[size_t(Line)]);
            if (Line + 1 < qsizetype(Starts.size()) && Lines.LineOf(Starts[size_t(Line)]) != Line)
                return QStringLiteral("line of %1 is %2, model %3").arg(Starts[size_t(Line)])
                    .arg(Lines.LineOf(Starts[size_t(Line)])).arg(Line);
            if (Line > 0 && Line + 1 < qsizetype(Starts.size()) && Lines.LineOf(Starts[size_t(Line)] - 1) != Line - 1)
                return QStringLiteral("line of %1 is wrong").arg(Starts[size_t(Line)] - 1);
        }
        if (Undo.CanUndo() != !FSnapshots.empty() || Undo.CanRedo() != !FUndone.empty())
            return QStringLiteral("can undo %1, redo %2; model %3, %4").arg(Undo.CanUndo()).arg(Undo.CanRedo())
                .arg(!FSnapshots.empty()).arg(!FUndone.empty());
        if (!Thorough)
            return {};

        const std::vector<qsizetype> Points = Boundaries(0, Text.size());
        for (size_t I = 0; I + 1 < Points.size(); ++I)
            if (PreviousCodePoint(Buffer, Points[I + 1]) != Points[I])
                return QStringLiteral("code point before %1 starts at %2, model %3").arg(Points[I + 1])
                    .arg(PreviousCodePoint(Buffer, Points[I + 1])).arg(Points[I]);
        const std::vector<qsizetype> Clusters = Characters();
        for (size_t I = 0; I + 1 < Clusters.size(); ++I) {
            if (NextCharacter(Buffer, Clusters[I]) != Clusters[I + 1])
                return QStringLiteral("character after %1 ends at %2, model %3").arg(Clusters[I])
                    .arg(NextCharacter(Buffer, Clusters[I])).arg(Clusters[I + 1]);
            if (PreviousCharacter(Buffer, Clusters[I + 1]) != Clusters[I])
                return QStringLiteral("character before %1 starts at %2, model %3").arg(Clusters[I + 1])
                    .arg(PreviousCharacter(Buffer, Clusters[I + 1])).arg(Clusters[I]);
            // Inside a character: the bytes beside either end and the middle one.
            const qsizetype Inside[] = {Clusters[I] + 1, (Clusters[I] + Clusters[I + 1]) / 2, Clusters[I + 1] - 1};
            for (const qsizetype P : Inside)
                if (P > Clusters[I] && P < Clusters[I + 1] && CharacterStart(Buffer, P) != Clusters[I])
                    return QStringLiteral("character at %1 starts at %2, model %3").arg(P)
                        .arg(CharacterStart(Buffer, P)).arg(Clusters[I]);
        }
        QByteArray Scratch;
        for (qsizetype From = 0; From < Text.size(); From += 1 + From / 3) {
            const qsizetype Count = std::min<qsizetype>(Text.size() - From, 1 + From % 5000);
            if (Buffer.Range(From, Count, Scratch) != QByteArrayView(Text).sliced(From, Count))
                return QStringLiteral("range %1, %2 differs").arg(From).arg(Count);
        }
        return {};
    }

    qsizetype Caret = 0;

private:
    // One character or short piece of every kind the editor meets; line breaks only when Breaks.
    template <typename TChoose>
    static QByteArray Piece(TChoose&& Choose, bool Breaks)
    {
        static const char* const Pieces[] = {
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "\xE2\x80\x8D",
            "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xA9", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xCC\x81",
            "\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", "\xE1\x84\x80\xE1\x85\xA1",
            "a", "z", "Q", "7", " ", "\t", "_", ".", "word", "\xC3\xA9", "e\xCC\x81", "\xD0\xB6",
            "\xE6\xBC\xA2", "\xE5\xAD\x97", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
            "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xFF", "\xC3",
            "\x80", "\xED\xA0\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80",
            "\xEF\xBF\xBD", "\x01", "", "\r", "\n", "\r\n", "\n\r"};
        constexpr quint32 Plain = 37, All = 41, Nul = 36;
        const quint32 Index = Choose(Breaks ? All : Plain);
        return Index == Nul ? QByteArray(1, '\0') : QByteArray(Pieces[Index]);
    }
    template <typename TChoose>
    static QByteArray Run(TChoose&& Choose, qsizetype Size)
    {
        QByteArray Out;
        while (Out.size() < Size)
            Out += Piece(Choose, true);
        return Out;
    }
    void Snapshot()
    {
        FSnapshots.push_back(Text);
    }

    enum class TLast { None, Typed, Deleted, Other };
    std::vector<QByteArray> FSnapshots;   // the text before each step, oldest first
    std::vector<QByteArray> FUndone;      // the text after each undone step, the last undone last
    TLast FLast = TLast::None;
    qsizetype FLastStart = 0;
    qsizetype FLastEnd = 0;
};
