// The document model without widgets: tab captions, the file codec, text <-> lines.
#include "pages/PageTable.h"
#include "pages/TextCodec.h"
#include "pages/TStringList.h"
#include <QTest>

class TestPages : public QObject {
    Q_OBJECT
private slots:
    void Caption_data();
    void Caption();
    void StoredName();
    void Normalize_data();
    void Normalize();
    void Lines_data();
    void Lines();
    void LongLine();
};

void TestPages::Caption_data()
{
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Caption");
    QTest::newRow("capitals made small")   << "C:\\Work\\Notes.TXT"          << "Notes.txt";
    QTest::newRow("slash separates")       << "/home/u/Notes.TXT"            << "Notes.txt";
    QTest::newRow("cut at 12")             << "/x/ConfigurationFile.pas"     << "Configuratio";
    QTest::newRow("exactly 12")            << "/x/abcdefgh.txt"              << "Abcdefgh.txt";
    QTest::newRow("Cyrillic keeps case")   << "C:\\Тексты\\отчёт.txt"        << "отчёт.txt";
    QTest::newRow("Cyrillic capital kept") << "/Тексты/Отчёт.txt"            << "Отчёт.txt";
    QTest::newRow("colon separates")       << "C:readme.txt"                 << "Readme.txt";
    QTest::newRow("forward slash")         << "c:/dir/file.txt"              << "File.txt";
    QTest::newRow("digit first")           << "/x/2024-report-final.txt"     << "2024-report-";
    QTest::newRow("punctuation first")     << "/x/.bashrc"                   << ".bashrc";
    QTest::newRow("ends in separator")     << "/tmp/"                        << "";
    QTest::newRow("empty")                 << ""                             << "";
    QTest::newRow("no separator")          << "notes"                        << "Notes";
    QTest::newRow("twelve code points")    << "/x/😀😀😀😀😀😀😀😀😀😀😀😀😀.txt" << "😀😀😀😀😀😀😀😀😀😀😀😀";
    QTest::newRow("untitled name")         << "Страница"                     << "Страница";
}

void TestPages::Caption()
{
    QFETCH(QString, Name);
    QTEST(TabCaption(LowerAscii(Name)), "Caption");
}

void TestPages::StoredName()
{
    QCOMPARE(LowerAscii("C:\\Work\\Notes.TXT"), QString("c:\\work\\notes.txt"));
    QCOMPARE(LowerAscii("C:\\Тексты\\ОТЧЁТ.txt"), QString("c:\\Тексты\\ОТЧЁТ.txt"));
    QCOMPARE(CreatedFileName("/Tmp/Dir/New.TXT"), QString("/Tmp/Dir/new.txt"));
    QCOMPARE(CreatedFileName("New.TXT"), QString("new.txt"));
}

void TestPages::Normalize_data()
{
    QTest::addColumn<QByteArray>("In");
    QTest::addColumn<QByteArray>("Out");
    QTest::newRow("empty")              << QByteArray()                   << QByteArray();
    QTest::newRow("CR LF kept")         << QByteArray("a\r\nb\r\n")       << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone LF")            << QByteArray("a\nb\n")           << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR")            << QByteArray("a\rb")             << QByteArray("a\r\nb");
    QTest::newRow("LF CR is two")       << QByteArray("a\n\rb")           << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR CR LF")           << QByteArray("\r\r\n")           << QByteArray("\r\n\r\n");
    QTest::newRow("CR at end")          << QByteArray("x\r")              << QByteArray("x\r\n");
    QTest::newRow("NUL kept")           << QByteArray("a\0b\nc", 5)       << QByteArray("a\0b\r\nc", 6);
    QTest::newRow("invalid UTF-8 kept") << QByteArray("\xff\xfe\xc3\n")   << QByteArray("\xff\xfe\xc3\r\n");
    QTest::newRow("BOM kept")           << QByteArray("\xef\xbb\xbfx")    << QByteArray("\xef\xbb\xbfx");
    QTest::newRow("control chars kept") << QByteArray("\x01\x1b\x7f\t")   << QByteArray("\x01\x1b\x7f\t");
}

void TestPages::Normalize()
{
    QFETCH(QByteArray, In);
    QTEST(NormalizeLineBreaks(In), "Out");
}

void TestPages::Lines_data()
{
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QByteArrayList>("Lines");
    QTest::addColumn<QByteArray>("Shown");
    QTest::newRow("empty")            << QByteArray() << QByteArrayList{} << QByteArray();
    QTest::newRow("one line")         << QByteArray("abc") << QByteArrayList{"abc"} << QByteArray("abc\r\n");
    QTest::newRow("line and break")   << QByteArray("abc\r\n") << QByteArrayList{"abc"} << QByteArray("abc\r\n");
    QTest::newRow("two breaks")       << QByteArray("abc\r\n\r\n") << QByteArrayList{"abc", ""}
                                      << QByteArray("abc\r\n\r\n");
    QTest::newRow("lone break")       << QByteArray("\r\n") << QByteArrayList{""} << QByteArray("\r\n");
    QTest::newRow("two lines")        << QByteArray("a\r\nb") << QByteArrayList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR before break")  << QByteArray("a\r\r\n") << QByteArrayList{"a\r"} << QByteArray("a\r\r\n");
    QTest::newRow("NUL in a line")    << QByteArray("a\0b", 3) << QByteArrayList{QByteArray("a\0b", 3)}
                                      << QByteArray("a\0b\r\n", 5);
}

void TestPages::Lines()
{
    QFETCH(QByteArray, Text);
    QFETCH(QByteArrayList, Lines);
    TStringList List;
    List.SetText(Text);
    QCOMPARE(List.Count(), Lines.size());
    for (qsizetype I = 0; I < Lines.size(); ++I)
        QCOMPARE(List.Strings(I), Lines[I]);
    QTEST(List.Text(), "Shown");
    // Told the breaks, as the editor tells them, it makes the same lines.
    TStringList Told;
    Told.SetText(Text, Text.count("\r\n"));
    QCOMPARE(Told.Count(), Lines.size());
    QCOMPARE(Told.Text(), List.Text());

    TStringList Built;
    for (const QByteArray& Line : Lines)
        Built.Add(Line);
    QCOMPARE(Built.Text(), List.Text());
}

void TestPages::LongLine()
{
    const QByteArray Line(200000, 'x');
    TStringList List;
    List.SetText(Line);
    QCOMPARE(List.Count(), 1);
    QCOMPARE(List.Strings(0), Line);
}

QTEST_GUILESS_MAIN(TestPages)
#include "TestPages.moc"
