#include <QtTest>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/paths.h"
#include "core/taskcontrol.h"
#include "logcapture.h"
#include "tools/images/imageGif.h"

namespace {

// What a GIF file holds: frames, their delays (1/100 s) and the loop count of its
// NETSCAPE2.0 block, repeats after the first play (-1 without one).
struct GifInfo
{
    bool valid = false;
    int frames = 0;
    QList<int> delays;
    int loops = -1;
    QSize size;
};

GifInfo readGif(const QString &path)
{
    GifInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info;
    const QByteArray d = f.readAll();
    const auto u8 = [&](qsizetype i) { return i < d.size() ? int(quint8(d[i])) : -1; };
    const auto u16 = [&](qsizetype i) { return u8(i) | u8(i + 1) << 8; };
    if (!d.startsWith("GIF89a") && !d.startsWith("GIF87a"))
        return info;
    info.size = QSize(u16(6), u16(8));
    qsizetype i = 13;
    if (u8(10) & 0x80)
        i += 3 * (1 << ((u8(10) & 7) + 1));
    const auto skipBlocks = [&](qsizetype at) {
        while (at < d.size() && u8(at) != 0)
            at += u8(at) + 1;
        return at + 1;
    };
    while (i < d.size()) {
        const int kind = u8(i);
        if (kind == 0x3B) {
            info.valid = true;
            break;
        }
        if (kind == 0x21) {
            const int label = u8(i + 1);
            if (label == 0xF9)
                info.delays << u16(i + 4);
            if (label == 0xFF && d.mid(i + 3, 11) == "NETSCAPE2.0")
                info.loops = u16(i + 16);
            i = skipBlocks(i + 2);
        } else if (kind == 0x2C) {
            ++info.frames;
            qsizetype at = i + 10;
            if (u8(i + 9) & 0x80)
                at += 3 * (1 << ((u8(i + 9) & 7) + 1));
            i = skipBlocks(at + 1);
        } else {
            break;
        }
    }
    return info;
}

QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

AnimationOption defaults()
{
    return {"64", "64", "10", "0"};
}

} // namespace

class TestImageGif : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir tmp;
    QString red, green, blue;

    // A stand-in converter that records its arguments, writes a GIF header to its last argument
    // when `write` is set, and exits with code.
    QString stub(int code, bool write)
    {
        const QString path = tmp.filePath(QString("magick-%1-%2").arg(code).arg(write));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        QString script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp.filePath("args.txt") + "'\n";
        if (write)
            script += "for last; do :; done\nprintf 'GIF89a;' > \"$(printf '%s' \"$last\" | sed 's/%%/%/g')\"\n";
        script += QString("exit %1\n").arg(code);
        f.write(script.toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QStringList recordedArgs()
    {
        QFile f(tmp.filePath("args.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QString freshFolder(const QString &name)
    {
        const QString dir = tmp.filePath(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(tmp.filePath("in pictures")));
        const auto make = [&](const QString &name, const QColor &c) {
            QImage image(48, 32, QImage::Format_RGB32);
            image.fill(c);
            const QString path = tmp.filePath("in pictures/" + name);
            image.save(path);
            return path;
        };
        red = make("red.png", Qt::red);
        green = make("green one.png", Qt::green);
        blue = make("blue.jpg", Qt::blue);
    }

    void cleanup() { setProgramPath(Program::Magick, {}); }

    // The real converter: frames in order, delay and loop as given. The file's repeat count
    // follows the first play: "-loop 3" plays three times, stored as two repeats; 0 is forever.
    void realConverter_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<int>("loops");
        QTest::newRow("defaults, forever") << "10" << "0" << 0;
        QTest::newRow("three times") << "25" << "3" << 2;
    }
    void realConverter()
    {
        QFETCH(QString, delay);
        QFETCH(QString, loop);
        QFETCH(int, loops);
        const QString dir = freshFolder("out");
        AnimationOption option = defaults();
        option.delay = delay;
        option.loop = loop;
        LogCapture log;
        QVERIFY(images2animation({red, green, blue}, dir + "/animation.gif", option, TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        const GifInfo gif = readGif(dir + "/animation.gif");
        QVERIFY(gif.valid);
        QCOMPARE(gif.frames, 3);
        QCOMPARE(gif.delays, QList<int>(3, delay.toInt()));
        QCOMPARE(gif.loops, loops);
        const QStringList lines = LogCapture::all();
        QVERIFY(lines.contains("INFO - Start images to gif."));
        QVERIFY(lines.contains("INFO - Images to gif return code: 0"));
        QCOMPARE(lines.filter(QRegularExpression("^INFO - The full command: .*/magick -background none -dispose "
                                                 "background -size 64x64 -delay " + delay + " -loop " + loop
                                                 + " .*/red.png .*/green one.png .*/blue.jpg .*animation.gif$"))
                     .size(),
                 1);
    }

    // "%" in the output folder's name: the GIF lands in that folder, not in one the converter's
    // name patterns make of it.
    void percentInFolder()
    {
        const QString dir = freshFolder("100%d done");
        freshFolder("1000 done");
        QVERIFY(images2animation({red, blue}, dir + "/animation.gif", defaults(), TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        QCOMPARE(folderEntries(tmp.filePath("1000 done")), QStringList());
        QCOMPARE(readGif(dir + "/animation.gif").frames, 2);
    }

    // The argument list, with every picture as one argument, written under a hidden name.
    void arguments()
    {
        setProgramPath(Program::Magick, stub(0, true));
        const QString dir = freshFolder("out");
        QVERIFY(images2animation({green, red}, dir + "/animation.gif", defaults(), TaskControl::none()));
        const QStringList args = recordedArgs();
        QCOMPARE(args.mid(0, 12), (QStringList{"-background", "none", "-dispose", "background", "-size", "64x64",
                                               "-delay", "10", "-loop", "0", green, red}));
        QCOMPARE(args.size(), 13);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(dir) + "/\\.[^/]*animation\\.gif$")
                     .match(args.last()).hasMatch(), qPrintable(args.last()));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        QCOMPARE(animationArguments({"a.png"}, "/o/x%y.gif", {"", "5", "", "0"}).mid(4),
                 (QStringList{"-size", "x5", "-delay", "", "-loop", "0", QDir::current().absoluteFilePath("a.png"),
                              "/o/x%%y.gif"}));
    }

    // Failures leave nothing in the output folder.
    void failures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("logged");
        QTest::newRow("exit code 1") << 1 << true << "10" << "0" << true << "Images to gif return code: 1";
        QTest::newRow("exit 0, no output") << 0 << false << "10" << "0" << true << "the converter wrote no GIF";
        QTest::newRow("negative delay") << 0 << true << "-5" << "0" << false << "cannot be negative";
        QTest::newRow("negative loop") << 0 << true << "10" << " -1" << false << "cannot be negative";
        QTest::newRow("no converter") << -1 << false << "10" << "0" << false << "Convert images to animation image: failed to start";
    }
    void failures()
    {
        QFETCH(int, code);
        QFETCH(bool, writes);
        QFETCH(QString, delay);
        QFETCH(QString, loop);
        QFETCH(bool, runs);
        QFETCH(QString, logged);
        QFile::remove(tmp.filePath("args.txt"));
        setProgramPath(Program::Magick, code < 0 ? tmp.filePath("no-such-program") : stub(code, writes));
        const QString dir = freshFolder("out");
        AnimationOption option = defaults();
        option.delay = delay;
        option.loop = loop;
        LogCapture log;
        QVERIFY(!images2animation({red, blue}, dir + "/animation.gif", option, TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList());
        QCOMPARE(QFileInfo::exists(tmp.filePath("args.txt")), runs);
        QVERIFY2(!LogCapture::all().filter(logged).isEmpty(), qPrintable(LogCapture::all().join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestImageGif)
#include "test_imageGif.moc"
