// The character index's kept place against every edit near it that joins or splits a character, checked
// exhaustively over a small text. The model alone, no widgets; a test of its own because it makes over a million
// buffers (minutes under the address sanitizer).
#include "platform/edit/TCharacterIndex.h"
#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TextUnits.h"
#include <QTest>
#include <algorithm>
#include <iterator>

class TestCharacterMarks : public QObject {
    Q_OBJECT
private slots:
    void MarkNearPartialCharacters();
};

void TestCharacterMarks::MarkNearPartialCharacters()
{
    // The place kept after each answer, against every edit near it that joins or splits a character: after an
    // answer at each offset of a text of partial sequences, each piece inserted (or a few bytes deleted) at each
    // place, the first question after it, a byte's character or a character's byte, equals a count from the start.
    const QByteArray Text("a\xF0\x9F" "x\xE2" "bcdefgh\x82\xAC" "lm\xCC" "qr\xF0" "z\x9F\x98\x80" "st\xF0\x9F\x98" "yabcdefghij");
    static const QByteArray Pieces[] = {"\x98\x80", "\x80", "\xF0", "\xE2\x82", "\xAC", "\x81", "z"};
    for (qsizetype Asked = 0; Asked <= Text.size(); ++Asked)
        for (qsizetype At = 0; At <= Text.size(); ++At)
            for (qsizetype Piece = -3; Piece < qsizetype(std::size(Pieces)); ++Piece)
                for (qsizetype Next = std::max<qsizetype>(0, Asked - 12); Next <= Asked + 12; ++Next)
                    for (const bool ByByte : {true, false}) {
                        TTextBuffer Buffer;
                        Buffer.Load(Text, 1 << 20);
                        const TCharacterIndex& Index = Buffer.Characters();
                        Index.CharacterOf(Asked);
                        if (Piece < 0)   // a delete of one to three bytes
                            Buffer.Delete(At, std::min(-Piece, Text.size() - At));
                        else
                            Buffer.Insert(At, Pieces[Piece]);
                        const QByteArray Now = Buffer.Text();
                        const QList<uint> Points = TCharacterIndex::Decode(Now).toUcs4();
                        qsizetype Got = 0, Expected = 0;
                        if (ByByte && Next <= Now.size()) {
                            // The character that holds the byte, counted unit by unit from the start.
                            for (const char* P = Now.constData(); P < Now.constData() + Next; ++Expected)
                                P += TextUnits::Decode(P, Now.constData() + Now.size()).Length;
                            if (Next < Now.size() && !TextUnits::IsBoundary(Now.constData(), Now.constData() + Next,
                                                                            Now.constData() + Now.size()))
                                --Expected;
                            Got = Index.CharacterOf(Next);
                        } else if (!ByByte && Next <= Points.size()) {
                            const qsizetype Byte = Index.ByteOf(Next);
                            Got = TCharacterIndex::Decode(Now.first(Byte)).toUcs4().size();
                            Expected = Next;
                        }
                        if (Got != Expected)
                            QFAIL(qPrintable(QString("asked at %1, edit %2 at %3, then %4 %5: %6, not %7")
                                                 .arg(Asked).arg(Piece).arg(At)
                                                 .arg(ByByte ? "the character of byte" : "the byte of character")
                                                 .arg(Next).arg(Got).arg(Expected)));
                    }
}

QTEST_GUILESS_MAIN(TestCharacterMarks)
#include "TestCharacterMarks.moc"
