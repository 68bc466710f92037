// Converter runs with progress: the value search, the progress reading of one run (through
// convertAudio and a stub converter that prints chosen lines), the success test and what a
// failed run leaves.
#include "tools/media/audioConvert.h"
#include "tools/media/audioMeta.h"
#include "tools/media/audioTags.h"
#include "tools/media/converter.h"
#include "tools/media/exiftool.h"
#include "tools/media/videoAudio.h"
#include "tools/media/videoProbe.h"
#include "tools/media/videoTags.h"
#include "core/output.h"

#include "file_fixtures.h"
#include "logcapture.h"
#include "media_fixtures.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace media;

namespace {

// --full-disk <tmpfs|rlimit> <engine> <input> <dir>: runs the engine with no room for its result
// and prints whether it succeeded, its error lines and what dir holds. tmpfs: dir becomes a
// 1 MiB file system of this process (the input is copied into it first); rlimit: files may not
// grow past 512 KiB (the input is copied into dir first).
int fullDiskChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args[2], engine = args[3], input = args[4], dir = args[5];
    // This path lies inside dir, so the copy must wait until the mount is done: a file put there
    // earlier would be hidden beneath the new file system.
    const QString inPlace = dir + "/" + QFileInfo(input).fileName();
    // Standard output is a pipe here and would be buffered in blocks. Flushing after each line
    // gets the text to the parent even if the process ends abruptly later.
    const auto say = [](const QString &text) {
        std::printf("%s\n", qPrintable(text));
        std::fflush(stdout);
    };
    if (mode == "tmpfs") {
        // The order matters. The process first gets a mount namespace of its own, then marks all
        // mounts in it as private, so that the tmpfs mounted last doesn't spread to the rest of
        // the system. The first call that fails stops the chain.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m") != 0) {
            // The parent looks for this very text to skip the test. The two have to change
            // together.
            say("no mount");
            return 3;
        }
    }
    // The tag engines rewrite their input, so they get a copy inside dir. The conversion reads its
    // input from outside, which leaves the small file system to the result.
    if (engine != "convert" && !QFile::copy(input, inPlace))
        return 4;
    // The limit comes after the copy, because the inputs of the tag engines are larger than 512
    // KiB and couldn't be copied under it.
    if (mode == "rlimit") {
        std::signal(SIGXFSZ, SIG_IGN); // the converter inherits it: writes fail with EFBIG
        // Soft and hard limit are both 512 << 10 = 524288 bytes. Child processes inherit them, so
        // the limit reaches the converter as well.
        const rlimit limit{512 << 10, 512 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    LogCapture log;
    bool ok = false;
    TagEdits title;
    title.insert("title", "New");
    if (engine == "convert")
        ok = convertAudio(input, dir + "/out.wav", TaskControl::none());
    else if (engine == "audio tags")
        ok = setAudioMeta(inPlace, title);
    else
        ok = setVideoMeta(inPlace, title);
    // The parent reads these lines by position: success, errors, entries and then the state of the
    // input. A line added or moved here shifts what fullDisk() checks.
    say(QStringLiteral("ok: ") + (ok ? "true" : "false"));
    say("errors: " + log.all().filter("ERROR").join(" | "));
    say("entries: " + mediafx::entries(dir).join('|'));
    // The copy is compared byte by byte with the original, which lies outside dir and is untouched
    // by the engines. The conversion has no copy and prints no fourth line.
    if (engine != "convert")
        say(QStringLiteral("input: ") + (mediafx::readAll(inPlace) == mediafx::readAll(input) ? "unchanged" : "changed"));
    return 0;
}

// A stub converter: prints `err` on its error output (printf format), writes the output file
// (the argument naming a hidden temporary result) when `write` is set, and exits with `code`.
QString stubConverter(const QString &path, const QByteArray &err, bool write, int code)
{
    // The output is found by its hidden name and not by its place, since options may follow it on
    // the command line, as -hide_banner does in a compression.
    QByteArray body;
    if (write)
        body += "for a; do case \"$a\" in */.qo-*) echo data > \"$a\";; esac; done\n";
    // The text stands between single quotes as printf's format. The callers write \\n, \\r or
    // \\377 for printf to expand, and a percent sign or a single quote in err would break the
    // script.
    body += "printf '" + err + "' >&2\nexit " + QByteArray::number(code) + "\n";
    return mediafx::writeScript(path, body);
}

int countLines(const QStringList &lines, const QString &start)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(start);
    return n;
}

} // namespace

// Most converter tests follow one pattern: put a stub in the converter's place, run an engine in a
// folder of its own, then compare the log and the folder's entries. The tests that need real media
// or a real result run the real converter.
class TestMediaConverter : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void searchChapters();
    void muxedStatistics_data();
    void muxedStatistics();
    void invalidPattern();
    void progress_data();
    void progress();
    void callbackError();
    void missingConverter();
    void cancelled();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void fullDisk_data();
    void fullDisk();
    void notAFile_data();
    void notAFile();
    void compressArguments_data();
    void compressArguments();
    void chosenNameTakenMeanwhile_data();
    void chosenNameTakenMeanwhile();

private:
    // Stub scripts go here, apart from the folders whose entries are compared. The same stub name
    // is written anew for each row.
    QTemporaryDir tmp;
    fixtures::Folders folders;
    // Each call gives another folder, so a listing shows what one row left and nothing from the
    // rows before it.
    QString freshDir() { return folders.fresh(); }
};

// The groups in a pattern decide what is answered: with two, the last one; with one or none, the
// whole match. No match gives an empty string. The rows with the program's own two patterns also
// show that fractions of a second are left out.
void TestMediaConverter::search_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    const QString d = DURATION_PATTERN, t = TIME_PATTERN;
    QTest::newRow("duration") << d << "  Duration: 01:02:03.04, start: 0.0" << "01:02:03";
    QTest::newRow("duration in capitals") << d << "DURATION: 01:02:03" << "01:02:03";
    // Stream tags are printed in this form, with blanks before the colon. They must not be taken
    // for the length of the file.
    QTest::newRow("blanks before the colon") << d << "DURATION        : 00:03:25.4" << "";
    QTest::newRow("duration N/A") << d << "Duration: N/A, bitrate: N/A" << "";
    QTest::newRow("long hours") << d << "Duration: 101:02:03.50" << "101:02:03";
    QTest::newRow("time") << t << "size= 512kB time=00:00:29.50 bitrate= 142.3kbits/s speed=30.1x" << "00:00:29";
    // The size has to stand before the time on the line. That keeps a time in some other text from
    // counting as progress.
    QTest::newRow("time without size before it") << t << "time=00:00:29.50 size= 512kB" << "";
    QTest::newRow("Lsize counts as size") << t << "Lsize=  10kB time=01:00:00.00" << "01:00:00";
    // The lookbehind takes no part in the match, so group 1 is the blank and group 2 the number,
    // which is the one answered.
    QTest::newRow("bitrate: last of two groups") << "(?<=bitrate:)( )([0-9]+) kb" << "bitrate: 320 kb/s" << "320";
    QTest::newRow("bitrate N/A") << "(?<=bitrate:)( )([0-9]+) kb" << "bitrate: N/A" << "";
    QTest::newRow("one group: whole match") << "a(b)c" << "xabcx" << "abc";
    QTest::newRow("no group: whole match") << "b+" << "abbbc" << "bbb";
    // The search isn't tied to the start of a word, so "artist" is already found inside
    // "album_artist", and the first match ends the search.
    QTest::newRow("tag: first match, album artist wins") << "(artist *: *)(.*)"
                                                         << "album_artist : AA\nartist : A\n" << "AA";
    QTest::newRow("dot stops at a line feed") << "(title *: *)(.*)" << "TITLE: x y\nz" << "x y";
}

void TestMediaConverter::search()
{
    QFETCH(QString, pattern);
    QFETCH(QString, content);
    QFETCH(QString, expected);
    QCOMPARE(searchMediaMeta(pattern, content), expected);
}

void TestMediaConverter::searchChapters()
{
    const QString pattern = "(a)(b)(c*)(d)(e)( *f.*)";
    // A chapter is made of groups 3, 5 and 6, the last one trimmed. The first line gives c, e and
    // f1. In the second, c* matches nothing, so the first field is empty, and " F2 " becomes F2.
    // The trailing "ab" is no full match and adds no chapter.
    const QList<Chapter> chapters = searchMediaMetaChapters(pattern, "abcdef1\nABdE F2 \nab");
    QCOMPARE(chapters, (QList<Chapter>{{"c", "e", "f1"}, {"", "E", "F2"}}));
    QVERIFY(searchMediaMetaChapters(pattern, "nothing").isEmpty());
}

void TestMediaConverter::muxedStatistics_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("kilobytes");
    // The streams are added up and the global headers left out: 1234 + 56 + 7 + 1 = 1298.
    QTest::newRow("video and audio")
        << "video:1234kB audio:56kB subtitle:7kB other streams:1kB global headers:3kB muxing overhead: 1.358422%"
        << qint64(1298);
    // Zero is a real answer, meaning that the converter wrote no stream data. A line that isn't
    // the statistics gives -1, so callers have to keep the two apart.
    QTest::newRow("nothing written")
        << "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:3kB muxing overhead: unknown" << qint64(0);
    // The same words inside a tag's value must not count, since a file's comment can hold any
    // text. Here other text comes before them on the line.
    QTest::newRow("a tag's text") << "    comment         : video:9kB audio:0kB subtitle:0kB other streams:0kB "
                                     "global headers:0kB muxing overhead: 1%"
                                  << qint64(-1);
    QTest::newRow("a progress line") << "frame=  250 fps=110 q=-1.0 Lsize=     768kB time=00:00:10.00" << qint64(-1);
    QTest::newRow("cut short") << "video:12kB audio:0kB" << qint64(-1);
}

void TestMediaConverter::muxedStatistics()
{
    QFETCH(QString, line);
    QFETCH(qint64, kilobytes);
    QCOMPARE(muxedKilobytes(line), kilobytes);
}

void TestMediaConverter::invalidPattern()
{
    LogCapture log;
    // A pattern that can't be compiled is answered like one without a match, with an empty string.
    // The log line is what tells the two apart.
    QCOMPARE(searchMediaMeta("(unclosed", "text"), QString());
    QCOMPARE(log.all().size(), 1);
    QVERIFY(log.all().first().startsWith("ERROR - Search pattern: (unclosed, content: text, error: "));
}

// The edge cases of a converter run: lines printed, whether the output is written, the exit
// code; the percentages reported, the result and how many progress errors are logged.
void TestMediaConverter::progress_data()
{
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("progressErrors");
    // The total is 1 min 40 s, so a time in seconds is also its percentage. The backslashes are
    // doubled because the stub's printf expands them, not the C++ compiler.
    const QByteArray total100 = "  Duration: 00:01:40.00, start: 0.000000, bitrate: 64 kb/s\\n";
    // The fraction of the time is dropped first, then 29 / 100 * 100 comes to 28.999999999999996
    // in floating point and is cut to 28; 58 gives 57 the same way. The second line would repeat
    // 28 and the last would fall back to 5, so neither is reported.
    QTest::newRow("29 of 100 gives 28, repeats and falls are dropped")
        << total100 + "size= 512kB time=00:00:29.50 bitrate= 142.3kbits/s speed=30.1x\\r"
                      "size= 512kB time=00:00:29.00\\rsize= 600kB time=00:00:58.00\\r"
                      "size= 700kB time=00:00:05.00\\n"
        << true << 0 << QList<int>{28, 57} << true << 0;
    // The share isn't capped: 150 s of 100 s is reported as 150, and whoever shows it has to cope
    // with that.
    QTest::newRow("past the total: above 100")
        << total100 + "size=1kB time=00:02:30.00\\n" << true << 0 << QList<int>{150} << true << 0;
    // The last line has no line end at all and still has to be reported once the converter's
    // output closes.
    QTest::newRow("progress lines split by CR only")
        << total100 + "size=1kB time=00:00:10.00\\rsize=1kB time=00:00:20.00\\rsize=1kB time=00:00:30.00"
        << true << 0 << QList<int>{10, 20, 30} << true << 0;
    QTest::newRow("CR LF pairs") << total100 + "size=1kB time=00:00:50.00\\r\\n" << true << 0 << QList<int>{50}
                                 << true << 0;
    // Without a duration the total stays zero, so each of the two time lines logs a division
    // error. Progress errors don't decide the result: the exit code and the output file do.
    QTest::newRow("duration N/A: every time line logged, result by success test")
        << QByteArray("Duration: N/A, bitrate: N/A\\nsize=1kB time=00:00:01.00\\nsize=1kB time=00:00:02.00\\n")
        << true << 0 << QList<int>{} << true << 2;
    // Half a second counts as 0 whole seconds, which leads to the same division by zero as no
    // duration at all.
    QTest::newRow("duration under a second")
        << QByteArray("Duration: 00:00:00.50, start\\nsize=1kB time=00:00:00.40\\n") << true << 0 << QList<int>{}
        << true << 1;
    // The 0 s from the first line doesn't count as a total, so the search goes on to 10 s and then
    // stops. 5 of 10 is 50; with the 20 s of the third line it would be 25.
    QTest::newRow("first whole-second duration is kept")
        << QByteArray("Duration: 00:00:00.50\\nDuration: 00:00:10.00\\nDuration: 00:00:20.00\\n"
                      "size=1kB time=00:00:05.00\\n")
        << true << 0 << QList<int>{50} << true << 0;
    // An exit code of 0 isn't enough for success: the output has to exist too. The progress seen
    // before that is still reported.
    QTest::newRow("exit 0 without an output file") << total100 + "size=1kB time=00:00:10.00\\n" << false << 0
                                                   << QList<int>{10} << false << 0;
    QTest::newRow("exit 1 with an output file") << total100 << true << 1 << QList<int>{} << false << 0;
    // Octal 377 is the byte 0xFF, which can't occur in UTF-8. Once it is dropped, "t" and "ime"
    // join up and the line is read as usual; a replacement character in its place would hide the
    // time.
    QTest::newRow("undecodable bytes dropped") << total100 + "size=1kB t\\377ime=00:00:40.00\\n" << true << 0
                                               << QList<int>{40} << true << 0;
}

void TestMediaConverter::progress()
{
    QFETCH(QByteArray, err);
    QFETCH(bool, write);
    QFETCH(int, code);
    QFETCH(QList<int>, reports);
    QFETCH(bool, result);
    QFETCH(int, progressErrors);
    const QString dir = freshDir();
    const QString in = dir + "/in.mp3";
    // This leaves an empty file. That is enough, because the stub doesn't read its input.
    QFile(in).open(QIODevice::WriteOnly);
    // The object has to live until the conversion is over, so it needs a name: as an unnamed
    // temporary it would be gone at the end of this line.
    mediafx::ProgramOverride stub(Program::Ffmpeg, stubConverter(tmp.filePath("ffmpeg-stub"), err, write, code));
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    LogCapture log;
    QCOMPARE(convertAudio(in, dir + "/out.mp3", control), result);
    QCOMPARE(seen, reports);
    QCOMPARE(countLines(log.all(), "ERROR - Convert audio progress: float division by zero"), progressErrors);
    // A failed run logs why, once.
    QCOMPARE(countLines(log.all(), "ERROR - Converter error: Command ['" + FFMPEG()), result ? 0 : 1);
    // The total is compared as well, so an error of another kind can't slip in beside the two
    // counted above.
    QCOMPARE(countLines(log.all(), "ERROR"), progressErrors + (result ? 0 : 1));
    // Success leaves the result under its name; failure leaves nothing, no temporary either.
    const QStringList left = result ? QStringList{"in.mp3", "out.mp3"} : QStringList{"in.mp3"};
    QCOMPARE(mediafx::entries(dir), left);
}

void TestMediaConverter::callbackError()
{
    const QString dir = freshDir();
    QFile(dir + "/in.wav").open(QIODevice::WriteOnly);
    mediafx::ProgramOverride stub(
        Program::Ffmpeg,
        stubConverter(tmp.filePath("ffmpeg-stub"),
                      "Duration: 00:00:10.00\\nsize=1kB time=00:00:01.00\\nsize=1kB time=00:00:02.00\\n", true, 0));
    QList<int> seen;
    // The callback throws on its first call and works from then on, which shows whether the run
    // goes on reporting after an error.
    TaskControl control([&](double p) {
        seen << int(p);
        if (seen.size() == 1)
            throw std::runtime_error("callback failed");
    });
    LogCapture log;
    // An exception in the callback is logged and the conversion carries on: it still succeeds, and
    // the second report, 20, arrives.
    QVERIFY(compressAudio(dir + "/in.wav", dir + "/out.mp3", control));
    QCOMPARE(seen, (QList<int>{10, 20}));
    QCOMPARE(log.all(), QStringList{"ERROR - Compress audio progress: callback failed"});
}

void TestMediaConverter::missingConverter()
{
    const QString dir = freshDir();
    QFile(dir + "/in.mp3").open(QIODevice::WriteOnly);
    mediafx::ProgramOverride stub(Program::Ffmpeg, tmp.filePath("no-such-ffmpeg"));
    // A converter that can't be started throws, while one that runs and fails answers false.
    // Callers have to be ready for both.
    QVERIFY_THROWS_EXCEPTION(MediaError, convertAudio(dir + "/in.mp3", dir + "/out.mp3", TaskControl::none()));
    QVERIFY_THROWS_EXCEPTION(MediaError, compressAudio(dir + "/in.mp3", dir + "/out2.mp3", TaskControl::none()));
    QCOMPARE(mediafx::entries(dir), QStringList{"in.mp3"});
}

void TestMediaConverter::cancelled()
{
    const QString dir = freshDir();
    QFile(dir + "/in.mp3").open(QIODevice::WriteOnly);
    // With exec the shell is replaced by sleep, so stopping the started process stops the sleep
    // itself. Otherwise the sleep could live on and hold the output pipes open.
    mediafx::ProgramOverride stub(
        Program::Ffmpeg, mediafx::writeScript(tmp.filePath("hang-stub"), "for a; do out=\"$a\"; done\n"
                                                                         "echo partial > \"$out\"\nexec sleep 60\n"));
    TaskControl control;
    // The conversion blocks this thread, so the cancel has to come from another one. The 300 ms
    // give the stub time to start and write its partial result.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.cancel();
    });
    QElapsedTimer timer;
    timer.start();
    const bool ok = convertAudio(dir + "/in.mp3", dir + "/out.mp3", control);
    // The join comes before the checks: a failed QVERIFY returns from the function, and destroying
    // a thread that hasn't been joined ends the whole program.
    canceller.join();
    QVERIFY(!ok);
    QVERIFY(timer.elapsed() < 15000); // not the stub's 60 seconds
    QCOMPARE(mediafx::entries(dir), QStringList{"in.mp3"});
}

// A failed run logs the exit code and the converter's last error lines (not its progress
// lines); a write error after which the converter still exits with 0 is a failure that names it.
void TestMediaConverter::failureSaysWhy_data()
{
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason"); // what comes before "Command [" (the result's path follows it)
    QTest::addColumn<QString>("logged");
    // A progress line is part of each row's output, which lets the test check that such lines stay
    // out of the logged error.
    const QByteArray start = "  Duration: 00:00:10.00, start: 0.000000\\nsize=1kB time=00:00:01.00\\r";
    // An error that isn't about writing names no reason in front. Its text is found among the
    // converter's last lines, after the command.
    QTest::newRow("unknown encoder, exit 1")
        << start + "Unknown encoder \"nope\"\\nsize=2kB time=00:00:02.00\\n" << 1 << ""
        << "Unknown encoder \"nope\"";
    // The converter claims success here, so its error output alone reveals the failure. Two lines
    // name the same reason, and the first of them is the one quoted.
    QTest::newRow("trailer not written, exit 0")
        << start + "Error writing trailer of /x/.qo-1.mp3: No space left on device\\n"
                   "Error closing file /x/.qo-1.mp3: No space left on device\\n"
        << 0 << "No space left on device"
        << "could not write its output: Error writing trailer of /x/.qo-1.mp3: No space left on device";
    // The reason is what follows the closing colon of the message. The later line ends without one
    // and must not replace it.
    QTest::newRow("header not written, exit 1")
        << start + "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\\n"
                   "Error initializing output stream 0:1 -- \\n"
        << 1 << "No space left on device" << "Could not write header for output file #0";
    QTest::newRow("packet not written, exit 0")
        << start + "av_interleaved_write_frame(): File too large\\n" << 0 << "File too large"
        << "could not write its output: av_interleaved_write_frame(): File too large";
    // The reason scrolls away behind the encoder's statistics before the converter gives up.
    QTest::newRow("packet not written, exit 1")
        << start + "av_interleaved_write_frame(): No space left on device\\n    Last message repeated 29 times\\n"
                   "Error writing trailer of /x/.qo-1.mp3: No space left on device\\n"
                   "[libmp3lame @ 0x1] stats 1\\n[libmp3lame @ 0x1] stats 2\\n[libmp3lame @ 0x1] stats 3\\n"
                   "[libmp3lame @ 0x1] stats 4\\n[libmp3lame @ 0x1] stats 5\\nConversion failed!\\n"
        << 1 << "No space left on device" << "Conversion failed!";
}

void TestMediaConverter::failureSaysWhy()
{
    QFETCH(QByteArray, err);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    const QString dir = freshDir();
    QFile(dir + "/in.wav").open(QIODevice::WriteOnly);
    // The stub writes an output file in each row, so a missing file can't be the cause of the
    // failure: that has to come from the exit code or the error text.
    mediafx::ProgramOverride stub(Program::Ffmpeg, stubConverter(tmp.filePath("ffmpeg-stub"), err, true, code));
    LogCapture log;
    QVERIFY(!convertAudio(dir + "/in.wav", dir + "/out.mp3", TaskControl::none()));
    const QStringList errors = log.all().filter("ERROR");
    QCOMPARE(errors.size(), 1);
    // The path in front is the result's final name, not the hidden temporary one that the
    // converter's own messages mention.
    const QString named = reason.isEmpty() ? QString() : reason + ": " + dir + "/out.mp3; ";
    QVERIFY2(errors.first().startsWith("ERROR - Converter error: " + named + "Command ['" + FFMPEG() + "', '-y', '-i', "),
             qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(logged), qPrintable(errors.first()));
    // With an exit code of 0 there is no status to quote, so those rows rest on the write error
    // alone.
    if (code != 0)
        QVERIFY(errors.first().contains("returned non-zero exit status " + QString::number(code) + "."));
    QVERIFY(!errors.first().contains("time="));
    QCOMPARE(mediafx::entries(dir), QStringList{"in.wav"});
}

// No room for the result: the run fails, names the write error and leaves nothing; a tag rewrite
// leaves its input as it was.
void TestMediaConverter::fullDisk_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("reason");
    // The two modes fail with different system errors: a full file system gives "No space left on
    // device", and a file over the size limit "File too large". With three engines that makes six
    // rows.
    for (const auto &[mode, reason] : {std::pair<QString, QString>{"tmpfs", "No space left on device"},
                                       std::pair<QString, QString>{"rlimit", "File too large"}}) {
        for (const QString engine : {"convert", "audio tags", "video tags"})
            QTest::addRow("%s, %s", qPrintable(mode), qPrintable(engine)) << mode << engine << reason;
    }
}

void TestMediaConverter::fullDisk()
{
    QFETCH(QString, mode);
    QFETCH(QString, engine);
    QFETCH(QString, reason);
    // The input is made in one folder and the child works in the other, so the original stays
    // available for the comparison at the end.
    const QString dir = freshDir(), out = freshDir();
    // Tag rewrites of about 600 KB: room for one copy in 1 MiB, not for two; a result over
    // 512 KiB. The conversion writes 1.4 MB.
    QString input;
    if (engine == "convert") {
        input = dir + "/noise.wav";
        // 16 s at 44100 samples of 2 bytes make about 1.41 MB, more than the 1 MiB file system and
        // the 512 KiB limit allow.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=16:r=44100", "-ac", "1", input}));
    } else if (engine == "audio tags") {
        input = dir + "/song.mp3";
        // 40 s at 128 kbit/s come to about 640000 bytes, or 625 KiB, within the range checked
        // below.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=40", "-b:a", "128k", "-metadata", "title=Old",
                                 input}));
    } else {
        input = dir + "/clip.mp4";
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-metadata", "title=Old", input}));
    }
    const qint64 size = QFileInfo(input).size();
    // The lower bound keeps the result over the 512 KiB limit and makes two copies, at least 1040
    // KiB, too big for 1 MiB. The upper bound leaves room for the first copy. An encoder that
    // produced other sizes would make the test pass or fail for the wrong reason.
    if (engine != "convert")
        QVERIFY2(size > (520 << 10) && size < (700 << 10), qPrintable(QString::number(size)));
    // A process of its own is needed because the lowered limit and the private mount can't simply
    // be undone, and the tests after this one would suffer from them.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--full-disk", mode, engine, input, out});
    QVERIFY(child.waitForFinished(300000));
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    // The skip comes before the exit code is checked, since a child without the right to mount
    // leaves with 3.
    if (lines.contains("no mount"))
        QSKIP("no private mounts here");
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(lines.value(0), QStringLiteral("ok: false"));
    QVERIFY2(lines.value(1).contains(reason), qPrintable(lines.value(1)));
    // The conversion names the system's reason and its result, whatever the converter's exit.
    if (engine == "convert")
        QVERIFY2(lines.value(1).startsWith("errors: ERROR - Converter error: " + reason + ": " + out + "/out.wav; "),
                 qPrintable(lines.value(1)));
    QVERIFY2(!lines.value(1).contains("read back"), qPrintable(lines.value(1)));
    // Nothing but the input copy of a tag rewrite is left, and that copy is unchanged.
    QCOMPARE(lines.value(2), engine == "convert" ? QString("entries: ") : "entries: " + QFileInfo(input).fileName());
    // A conversion prints three lines, and the line feed after the third leaves an empty string at
    // index 3 of the split text.
    QCOMPARE(lines.value(3), engine == "convert" ? QString() : QString("input: unchanged"));
}

// A named pipe or a link to a device as the input of a reader, converter or tag writer: refused
// at once with the reason and the path, no child program started, nothing written.
void TestMediaConverter::notAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason");
    // These names are matched one by one in notAFile(). One without a branch there would leave ok
    // at true and fail, so a new name can't pass untested.
    const QStringList operations{"getAudioMeta", "getAudioMeta2", "getAudioCover", "convertAudio", "compressAudio",
                                 "mergeAudio", "setAudioMeta", "setAudioMeta cover", "setVideoMeta",
                                 "setVideoMeta cover", "classifyVideoMeta", "getVideoMeta", "extractAudioFromVideo",
                                 "getFileMeta", "setMeta"};
    for (const auto &[kind, reason] : {std::pair<QString, QString>{"fifo", "Not a regular file (a named pipe)"},
                                       std::pair<QString, QString>{"device", "Not a regular file (a device)"}})
        for (const QString &operation : operations)
            QTest::addRow("%s, %s", qPrintable(kind), qPrintable(operation)) << kind << operation << reason;
}

void TestMediaConverter::notAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, operation);
    QFETCH(QString, reason);
    const QString dir = freshDir(), out = freshDir(), stubs = freshDir();
    // In the cover cases the odd file is the picture and the song a plain file, so the refusal has
    // to come from the check of the cover and not of the input.
    const bool coverCase = operation.endsWith(" cover");
    const QString odd = dir + (coverCase ? "/odd.jpg" : "/odd.mp3");
    QVERIFY(fixtures::makeNotAFile(kind, odd));
    const QString song = dir + "/song.mp3";
    fixtures::writeFile(song, "not read");
    const QString input = coverCase ? song : odd;
    const QString recorder = mediafx::recorder(stubs);
    // One recorder stands in for all three programs, so a single args file shows whether one of
    // them was started.
    mediafx::ProgramOverride ffmpeg(Program::Ffmpeg, recorder), ffprobe(Program::Ffprobe, recorder),
        exiftool(Program::Exiftool, recorder);
    OrderedMap<QString> title;
    title.insert("title", "T");
    LogCapture log;
    // Opening a named pipe that has no writer blocks, so an engine that opened the file before
    // checking it would hang. The time limit below tells a quick refusal from a long wait.
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    // The title falls back to the file's base name when nothing can be read, so "odd" here means
    // that no tags were found.
    if (operation == "getAudioMeta")
        ok = getAudioMeta(input, out + "/cover.jpg").title != "odd";
    else if (operation == "getAudioMeta2")
        ok = !getAudioMeta2(input, out + "/cover.jpg").empty();
    else if (operation == "getAudioCover")
        ok = (getAudioCover(input, out + "/cover.jpg"), QFile::exists(out + "/cover.jpg"));
    else if (operation == "convertAudio")
        ok = convertAudio(input, out + "/out.flac", TaskControl::none());
    else if (operation == "compressAudio")
        ok = compressAudio(input, out + "/out.mp3", TaskControl::none());
    else if (operation == "mergeAudio")
        ok = mergeAudio({song, input}, out + "/Merge_audio.mp3", TaskControl::none(), 2);
    else if (operation.startsWith("setAudioMeta"))
        ok = setAudioMeta(input, title, coverCase ? odd : QString());
    else if (operation.startsWith("setVideoMeta"))
        ok = setVideoMeta(input, title, coverCase ? odd : QString());
    else if (operation == "classifyVideoMeta")
        ok = !classifyVideoMeta(input).first.isEmpty();
    else if (operation == "getVideoMeta")
        ok = !getVideoMeta(input, out + "/cover.jpg").origin.empty();
    else if (operation == "extractAudioFromVideo")
        ok = extractAudioFromVideo(input, out + "/tracks");
    else if (operation == "getFileMeta")
        ok = !getFileMeta(input).isEmpty();
    else if (operation == "setMeta")
        ok = setMeta(input, title);
    QVERIFY(!ok);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(!QFile::exists(stubs + "/args"), qPrintable(mediafx::recordedArgs(stubs).join(' ')));
    QCOMPARE(mediafx::entries(out), QStringList());
    // The odd file itself has to survive as well: a refusal must neither replace nor remove it.
    QCOMPARE(mediafx::entries(dir), (QStringList{"odd" + QString(coverCase ? ".jpg" : ".mp3"), "song.mp3"}));
    const QString message = reason + ": " + odd;
    // One line has to hold both the reason and the path of the odd file, and it has to be logged
    // once, even where an engine handles several files.
    QVERIFY2(log.all().filter(message).size() == 1, qPrintable(log.all().join('\n')));
}

void TestMediaConverter::compressArguments_data()
{
    QTest::addColumn<QVariantMap>("kwargs");
    QTest::addColumn<QString>("quality"); // "" when refused
    // A missing quality means 5. A number and a text are both taken as long as they come to a
    // single digit.
    QTest::newRow("no quality: 5") << QVariantMap{} << "5";
    QTest::newRow("number 9") << QVariantMap{{"quality", 9}} << "9";
    QTest::newRow("text 0, other keys ignored") << QVariantMap{{"quality", "0"}, {"other", 1}} << "0";
    // "10" is a number but has two digits, so it is refused and not cut down or capped at 9.
    QTest::newRow("not one digit") << QVariantMap{{"quality", "10"}} << "";
    QTest::newRow("an option") << QVariantMap{{"quality", "-f"}} << "";
}

void TestMediaConverter::compressArguments()
{
    QFETCH(QVariantMap, kwargs);
    QFETCH(QString, quality);
    const QString dir = freshDir();
    const QString in = dir + "/in.wav", out = dir + "/out.mp3";
    QFile(in).open(QIODevice::WriteOnly);
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
    LogCapture log;
    QCOMPARE(compressAudio(in, out, TaskControl::none(), kwargs), false); // the stub writes nothing
    if (quality.isEmpty()) {
        // The recorder writes the args file when it is started. Its absence proves that a bad
        // quality is refused before the converter runs.
        QVERIFY(!QFile::exists(dir + "/args"));
        QVERIFY(log.all().first().startsWith("ERROR - Compress audio: invalid quality: "));
        return;
    }
    QStringList args = mediafx::recordedArgs(dir);
    // This comes before args[19] is used: a shorter list ends the test here and doesn't lead to an
    // index out of range.
    QCOMPARE(args.size(), 21);
    // The converter writes a hidden temporary name beside the result.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(dir) + "/\\.qo-[0-9a-f]{16}\\.mp3$")
                 .match(args[19])
                 .hasMatch(),
             qPrintable(args[19]));
    // The temporary name differs from run to run. Once its form has been checked, it is replaced
    // by the final name so that the whole list can be compared.
    args[19] = out;
    // The maps take the first audio stream and add the video streams if there are any, then -0:V?
    // takes out those that aren't attached pictures. What remains is the sound with its cover, and
    // the question marks keep a file without pictures from failing.
    QCOMPARE(args, (QStringList{"-y", "-i", in, "-map", "0:a:0", "-map", "0:v?", "-map", "-0:V?", "-c:a", "libmp3lame",
                                "-q:a", quality, "-metadata", "major_brand=", "-metadata", "minor_version=",
                                "-metadata", "compatible_brands=", out, "-hide_banner"}));
}

// A name the program chose (claimed) that another process takes while the converter runs: the
// result goes to the next free " - n" name, which is answered; the other file stays as it was.
void TestMediaConverter::chosenNameTakenMeanwhile_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("conversion") << "convert";
    QTest::newRow("compression") << "compress";
    QTest::newRow("merge") << "merge";
}

void TestMediaConverter::chosenNameTakenMeanwhile()
{
    QFETCH(QString, operation);
    const QString dir = freshDir();
    const QString in = dir + "/in/tone.wav";
    QVERIFY(QDir().mkpath(dir + "/in"));
    // A real tone and the real converter are used here, because the result is probed at the end.
    QVERIFY(mediafx::makeTone(in, 1));
    const QString out = dir + "/out";
    QVERIFY(QDir().mkpath(out));
    // The name is free at this point, so the claim gets tone.mp3 itself. It is held until the end
    // of the test, and writing the file next plays the part of the other process.
    const NameClaim claim(claimFileName(out + "/tone.mp3"));
    fixtures::writeFile(claim.path(), "other");
    QString placed;
    bool ok = false;
    if (operation == "convert")
        ok = convertAudio(in, claim.path(), TaskControl::none(), &placed);
    else if (operation == "compress")
        ok = compressAudio(in, claim.path(), TaskControl::none(), {}, &placed);
    else
        ok = mergeAudio({in, in}, claim.path(), TaskControl::none(), 2, &placed);
    QVERIFY(ok);
    QCOMPARE(placed, out + "/tone - 1.mp3");
    // The name the result ended up with must not stay claimed after the run.
    QVERIFY(!isClaimed(placed));
    QCOMPARE(mediafx::readAll(claim.path()), QByteArray("other"));
    QCOMPARE(mediafx::entries(out), (QStringList{"tone - 1.mp3", "tone.mp3"}));
    // The codec is probed so that an empty placeholder under the new name wouldn't pass for a
    // result.
    QVERIFY(mediafx::probe(placed).contains("\"codec_name\": \"mp3\""));
}

int main(int argc, char **argv)
{
    // The child's call has the program name, the flag and four values, six in all. It branches off
    // before the application object below is made, because fullDiskChild() creates its own and a
    // process may hold just one.
    if (argc > 1 && QByteArray(argv[1]) == "--full-disk" && argc == 6)
        return fullDiskChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestMediaConverter test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_media_converter.moc"
