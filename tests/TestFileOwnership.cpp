// Saving as an ordinary user: whose file it is afterwards, who may still write it, whether its other names still
// share it, and that a failed save leaves the old bytes. The folders and files are made as root with the owners
// each case needs; every save then runs in a child process under an ordinary user's ids (setpriv), so that the
// kernel grants and refuses exactly what it would grant that user.
#include "platform/Exception.h"
#include "platform/TFileIO.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ids the saves run under, and those of the other user. None needs an entry in /etc/passwd.
constexpr uid_t Us = 4101;
constexpr gid_t OurGroup = 4102;
constexpr uid_t Other = 4103;
constexpr gid_t OtherGroup = 4104;
constexpr gid_t StrangeGroup = 4105;   // a group we are not in

const QByteArray OldText = "old text\r\n";

QByteArray NewText()
{
    return QByteArray("new text\r\n").repeated(4096);   // 40 KiB: more than the old file and the full disk hold
}

// The child: saves NewText() to Path as the program does, under a file-size limit when one is given, and prints
// what happened.
int SaveInChild(const char* Path, long long Limit)
{
    std::signal(SIGXFSZ, SIG_IGN);   // as the program does from its start
    if (Limit > 0) {
        const rlimit Bytes{rlim_t(Limit), rlim_t(Limit)};
        setrlimit(RLIMIT_FSIZE, &Bytes);
    }
    QTextStream Out(stdout);
    try {
        WriteFileBytes(QFile::decodeName(Path), NewText(), QStringLiteral("the file"));
        Out << "saved";
    } catch (const EFCreateError& E) {
        Out << E.Message();
    } catch (const EWriteError&) {
        Out << "Error writing file";
    }
    return 0;
}

struct TFileState {
    ino_t Inode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    int Mode = 0;
    nlink_t Links = 0;
};

TFileState StateOf(const QString& Path)
{
    struct stat Info {};
    if (::stat(QFile::encodeName(Path).constData(), &Info) != 0)
        return {};
    return {Info.st_ino, Info.st_uid, Info.st_gid, int(Info.st_mode & 07777), Info.st_nlink};
}

QByteArray Contents(const QString& Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestFileOwnership : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void Save_data();
    void Save();

private:
    std::unique_ptr<QTemporaryDir> Dir;
    QString Mounted;
};

void TestFileOwnership::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("making files of other users takes root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is missing");
}

void TestFileOwnership::cleanup()
{
    if (!Mounted.isEmpty())
        ::umount2(QFile::encodeName(Mounted).constData(), MNT_DETACH);
    Mounted.clear();
    Dir.reset();
}

void TestFileOwnership::Save_data()
{
    QTest::addColumn<uint>("FolderOwner");
    QTest::addColumn<uint>("FolderGroup");
    QTest::addColumn<int>("FolderMode");
    QTest::addColumn<uint>("FileOwner");
    QTest::addColumn<uint>("FileGroup");
    QTest::addColumn<int>("FileMode");
    QTest::addColumn<QString>("Fault");       // "hard link", "file-size limit", "full disk" or none
    QTest::addColumn<QString>("Result");      // what the save reports
    QTest::addColumn<bool>("InPlace");        // the same file afterwards, not a new one renamed over it

    const QString Saved = "saved";
    const QString Refused = "Cannot create file the file";
    const QString WriteError = "Error writing file";
    QTest::newRow("own file, own folder: replaced by a new file")
        << uint(Us) << uint(OurGroup) << 0755 << uint(Us) << uint(OurGroup) << 0640 << "" << Saved << false;
    QTest::newRow("group-shared file: owner and group kept")
        << uint(Other) << uint(OurGroup) << 0775 << uint(Other) << uint(OurGroup) << 0664 << "" << Saved << true;
    QTest::newRow("group-shared file in a setgid folder: owner kept")
        << uint(Other) << uint(OurGroup) << 02775 << uint(Other) << uint(OurGroup) << 0664 << "" << Saved << true;
    QTest::newRow("own file of a group we are not in: group kept")
        << uint(Us) << uint(OurGroup) << 0755 << uint(Us) << uint(StrangeGroup) << 0664 << "" << Saved << true;
    QTest::newRow("own file in a folder we may not write: saved")
        << uint(Other) << uint(OtherGroup) << 0755 << uint(Us) << uint(OurGroup) << 0644 << "" << Saved << true;
    QTest::newRow("world-writable file in a sticky folder: saved, owner kept")
        << uint(0) << uint(0) << 01777 << uint(Other) << uint(OtherGroup) << 0666 << "" << Saved << true;
    QTest::newRow("hard-linked file: stays linked")
        << uint(Us) << uint(OurGroup) << 0755 << uint(Us) << uint(OurGroup) << 0644 << "hard link" << Saved << true;
    QTest::newRow("another's file we may only read: refused, untouched")
        << uint(Us) << uint(OurGroup) << 0755 << uint(Other) << uint(OtherGroup) << 0644 << "" << Refused << true;
    QTest::newRow("in place over the file-size limit: old bytes kept")
        << uint(Other) << uint(OtherGroup) << 0755 << uint(Us) << uint(OurGroup) << 0644 << "file-size limit"
        << WriteError << true;
    QTest::newRow("in place on a full disk: old bytes kept")
        << uint(Other) << uint(OtherGroup) << 0755 << uint(Us) << uint(OurGroup) << 0644 << "full disk"
        << WriteError << true;
}

void TestFileOwnership::Save()
{
    QFETCH(uint, FolderOwner);
    QFETCH(uint, FolderGroup);
    QFETCH(int, FolderMode);
    QFETCH(uint, FileOwner);
    QFETCH(uint, FileGroup);
    QFETCH(int, FileMode);
    QFETCH(QString, Fault);
    QFETCH(QString, Result);
    QFETCH(bool, InPlace);

    // The temporary folder is root's and private: the user must be able to pass through it.
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    QCOMPARE(::chmod(QFile::encodeName(Dir->path()).constData(), 0755), 0);
    const QString Folder = Dir->filePath("folder");
    const QByteArray FolderNative = QFile::encodeName(Folder);
    QCOMPARE(::mkdir(FolderNative.constData(), 0700), 0);
    if (Fault == u"full disk") {
        // A disk of 16 pages, most of them taken by another file.
        if (::mount("tmpfs", FolderNative.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a small tmpfs here");
        Mounted = Folder;
    }
    const QString Path = Folder + "/notes.txt";
    const QByteArray Native = QFile::encodeName(Path);
    {
        QFile F(Path);
        QVERIFY(F.open(QIODevice::WriteOnly));
        QCOMPARE(F.write(OldText), OldText.size());
    }
    QCOMPARE(::chown(Native.constData(), FileOwner, FileGroup), 0);
    QCOMPARE(::chmod(Native.constData(), mode_t(FileMode)), 0);
    QStringList Entries{"notes.txt"};
    if (Fault == u"hard link") {
        QCOMPARE(::link(Native.constData(), QFile::encodeName(Folder + "/twin.txt").constData()), 0);
        Entries << "twin.txt";
    } else if (Fault == u"full disk") {
        QFile Filler(Folder + "/filler");
        QVERIFY(Filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray Page(4096, 'f');
        while (Filler.write(Page) == Page.size()) {
        }
        Entries << "filler";
    }
    QCOMPARE(::chown(FolderNative.constData(), FolderOwner, FolderGroup), 0);
    QCOMPARE(::chmod(FolderNative.constData(), mode_t(FolderMode)), 0);
    const TFileState Before = StateOf(Path);

    QProcess Child;
    Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(Us), QStringLiteral("--regid=%1").arg(OurGroup),
                 QStringLiteral("--groups=%1").arg(OurGroup), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--save"), Path, Fault == u"file-size limit" ? "1024" : "0"});
    QVERIFY(Child.waitForFinished(60000));
    QCOMPARE(Child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(Child.readAllStandardOutput()), Result);

    // Whose file it is, and what it holds.
    const TFileState After = StateOf(Path);
    QCOMPARE(After.Owner, Before.Owner);
    QCOMPARE(After.Group, Before.Group);
    QCOMPARE(After.Mode, Before.Mode);
    QCOMPARE(After.Links, Before.Links);
    QCOMPARE(After.Inode == Before.Inode, InPlace);
    QCOMPARE(Contents(Path), Result == u"saved" ? NewText() : OldText);
    if (Fault == u"hard link")
        QCOMPARE(Contents(Folder + "/twin.txt"), NewText());
    // Nothing left behind.
    Entries.sort();
    QCOMPARE(QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name),
             Entries);
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--save") == 0)
        return SaveInChild(argv[2], QByteArray(argv[3]).toLongLong());
    QCoreApplication App(argc, argv);
    TestFileOwnership Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "TestFileOwnership.moc"
