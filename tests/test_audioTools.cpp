// Audio pages: classes and registration, option columns, row texts and search, and runs of each
// page on short media made by the converter at run time.
#include "file_fixtures.h"
#include "logcapture.h"
#include "media_fixtures.h"
#include "pagetest.h"
#include "tools/audio/audioTools.h"
#include "tools/media/audioMeta.h"
#include "waitfor.h"
#include "widgets/style.h"
#include "widgets/ui.h"
#include "widgets/wProgress.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;
using pagetest::addRecords;
using pagetest::runPage;
using pagetest::statuses;
using Pieces = QList<media::SplitPiece>;
using Mode = AudioSplit::SplitMode;
using Status = BaseTool::TaskStatus;

// Qt Test stores table cells as QVariant, so these two types need metatype entries before
// addColumn and QFETCH can carry them: ToolClass * in the classes table, OptionMap in the
// splitPieces table. The macro specialises a Qt template and has to stand at global scope, outside
// the anonymous namespace below.
Q_DECLARE_METATYPE(ToolClass *)
Q_DECLARE_METATYPE(OptionMap)

namespace {

// The prober's format section of a file.
QJsonObject formatOf(const QString &path)
{
    // Unparsable prober output gives a null document, and each further step of the chain then
    // gives an empty object. Callers therefore read "" or 0 from an unreadable file, and their
    // comparisons fail instead of crashing.
    return QJsonDocument::fromJson(mediafx::probe(path)).object().value("format").toObject();
}

double durationOf(const QString &path)
{
    return formatOf(path).value("duration").toString().toDouble();
}

QString tagOf(const QString &path, const QString &tag)
{
    // Looks at the container's tags only. Ogg keeps its tags on the audio stream, so metaOgg and
    // metaEncoder walk to the stream themselves for such files.
    return formatOf(path).value("tags").toObject().value(tag).toString();
}

QString codecOf(const QString &path)
{
    const QJsonDocument doc = QJsonDocument::fromJson(mediafx::probe(path));
    // Takes the first stream, so it answers for files whose sound comes first. With no streams at
    // all, first() is an undefined value and the result is an empty string.
    return doc.object().value("streams").toArray().first().toObject().value("codec_name").toString();
}

QStringList boxItems(const QComboBox *box)
{
    // Reads the entries in box order, so comparing with a literal list also checks the order in
    // which the formats are offered.
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Adds files to a list page through its add thread and waits for them.
bool addMany(BaseView &page, const QStringList &paths)
{
    // addFiles returns before the records exist. Waiting for the count alone could end while the
    // add thread is still busy, so the progress widget must be hidden again too. The count is
    // compared with this call's paths, so the page has to be empty beforehand.
    page.addFiles(paths);
    return waitFor([&] { return page.items.size() == paths.size() && page.wProgress && !page.wProgress->isVisible(); });
}

// Adds one file to a single-file page through its add thread and waits for it.
bool addOne(BaseMultiplePage &page, const QString &path)
{
    // The page may already hold an earlier file, as in metaPanel, so hasItem alone proves nothing:
    // the item's path has to be the new one. Unlike addMany, a page without a progress widget is
    // accepted here.
    page.addFiles({path});
    return waitFor([&] { return page.hasItem && page.item && page.item->inPath == path
                                && (!page.wProgress || !page.wProgress->isVisible()); });
}

// Types into a panel row as the user does.
void editRow(WMeta *panel, const QString &tag, const QString &text)
{
    // setText() emits textChanged but not textEdited, the signal Qt keeps for typing. It is
    // emitted by hand so that the panel records the edit as it would for a user. The first row
    // with the tag is taken and the loop ends there.
    for (const WMeta::MetaRow &row : std::as_const(panel->wItems))
        if (row.tag == tag) {
            row.edit->setText(text);
            emit row.edit->textEdited(text);
            return;
        }
    // QFAIL marks the running test as failed and returns from this helper; the test that called it
    // still goes on with its next line.
    QFAIL(qPrintable("no row " + tag));
}

// Builds the option map in the shape AudioSplit::condition() leaves behind, so that splitPieces
// can be tested without a page. All four keys are set whatever the mode, because the page hands
// them all over too; splitColumn checks that side. A range is a list of two texts, start and
// length, not start and end: From 0 To 9 is {"0", "9"}, and From 120 To 90 would be {"120",
// "-30"}.
OptionMap splitOption(Mode mode, qint64 step, const QString &parts, const Pieces &ranges = {})
{
    QVariantList list;
    for (const auto &[start, length] : ranges)
        list << QVariant(QStringList{start, length});
    OptionMap o;
    o.insert("splitMode", int(mode));
    o.insert("splitStep", step);
    o.insert("splitParts", parts);
    o.insert("splitRanges", list);
    return o;
}

} // namespace

// Tests of the five audio pages against real files. initTestCase makes the fixtures once and
// installs a host whose output folder is the member outDir; a run test first calls newOutput(),
// then adds files, runs the page and compares the complete folder listing. Comparing complete
// listings is what catches leftovers, so a test that skipped newOutput() would see the results of
// an earlier one. Pages that write into their input get a copy from copyAs(), which keeps the
// shared fixtures unchanged for the tests that follow.
class TestAudioTools : public QObject
{
    Q_OBJECT

    QTemporaryDir thumbs;
    Folders folders;
    // The host's lambda reads this member when it is called, not when it is installed. Assigning a
    // new folder therefore redirects pages that already exist, which the second run in convertRun
    // depends on.
    QString outDir;
    QString media; // fixtures made once
    // Paths filled by initTestCase and read by later tests and data functions. Tests that edit a
    // file in place must work on a copy.
    QString toneWav, toneOgg, silence, chaptered, tagged, picture, adts, broken, shortA, shortB;

    QString newOutput()
    {
        // Call this before a run whose folder listing is compared; the former folder and its
        // contents simply stop being looked at.
        outDir = folders.fresh();
        return outDir;
    }
    // A copy of a fixture under another name in a fresh folder.
    QString copyAs(const QString &fixture, const QString &name)
    {
        // A failed copy returns an empty path, which the caller's later checks trip over. Some
        // tests use the copy only to get a path with a certain name and then let makeTone write
        // real content of the right format over it.
        const QString path = QDir(folders.fresh()).filePath(name);
        return QFile::copy(fixture, path) ? path : QString();
    }
    // Valid only once initTestCase has set media; before that the name would be resolved against
    // the current directory.
    QString in(const QString &name) const { return QDir(media).filePath(name); }

private slots:
    void initTestCase()
    {
        // Qt Test calls initTestCase once before the other tests and their data functions, and a
        // failure in it keeps them from running. Icons and host are set up first, before any page
        // is constructed.
        registerIconBundle();
        QVERIFY(thumbs.isValid());
        // The lambda captures this and returns outDir as it is at that moment, so later
        // newOutput() calls need no change to the host.
        BaseTool::host() = ToolHost{ProductList::Ultra, thumbs.path(), [this] { return outDir; }};
        newOutput();
        media = folders.fresh();
        toneWav = in("tone.wav");
        toneOgg = in("tone.ogg");
        silence = in("silence.mp3");
        chaptered = in("talk.mp3");
        tagged = in("song.mp3");
        picture = in("cover.jpg");
        adts = in("raw.aac");
        broken = in("broken.mp3");
        shortA = in("short a.wav");
        shortB = in("short b.wav");
        QVERIFY(mediafx::makeTone(toneWav, 5));
        QVERIFY(mediafx::makeTone(toneOgg, 1));
        // Two seconds of silence without a title. In mergeRun it is the middle length of 1 + 2 + 1
        // seconds, which makes the expected total of 4 s depend on all three inputs being present.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "2", silence}));
        // Both clips are shorter than one second, so their length in whole seconds is 0.
        // mergeWithoutTotal and splitRefusals need exactly that edge.
        QVERIFY(mediafx::makeTone(shortA, 0.4));
        QVERIFY(mediafx::makeTone(shortB, 0.4));
        QVERIFY(mediafx::makeTone(adts, 1));
        QVERIFY(mediafx::makePicture(picture, "blue"));
        // The text carries an .mp3 name, so the pages take it by its extension and the failure
        // comes only when the content is read.
        writeFile(broken, QByteArray("this is no audio at all\n").repeated(40));
        const QString ffmeta = in("meta.txt");
        // The time base of 1/1000 makes the marks milliseconds: Opening runs from 0 to 2 s and
        // Rest from 2 to 5 s, together the full five seconds of the tone they are attached to.
        writeFile(ffmeta, ";FFMETADATA1\ntitle=Talk\n"
                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=5000\ntitle=Rest\n");
        // The second input holds no sound, only metadata. The two map options take tags and
        // chapters from input 1, while the audio comes from the generated sine.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=5", "-i", ffmeta, "-map_metadata", "1",
                                 "-map_chapters", "1", chaptered}));
        // The picture is copied without encoding and marked as an attached picture, which makes it
        // a cover rather than a video track. There is a title but no artist, so rows of this file
        // show an empty artist column, and MY_TAG stands for tags outside the usual set.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", picture, "-map", "0:a", "-map", "1:v",
                                 "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3",
                                 "-metadata", "title=Old Title", "-metadata", "album=Album", "-metadata",
                                 "MY_TAG=Mine", tagged}));
    }

    // ---------------------------------------------------------------- classes

    void classes_data()
    {
        // One row per page class, with the expected texts written out in full, so a change to a
        // class's name, description or extensions has to be repeated here. Base and task type
        // travel as int, which needs no metatype for the enums and lets a failed comparison print
        // its values.
        QTest::addColumn<ToolClass *>("cls");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("outExts");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("hasMovement");
        QTest::addColumn<bool>("hasOutput");
        using B = ToolClass::Base;
        using T = BaseTool::TaskType;
        // Shared by the metadata and split rows only. Merging takes no .m4b, and conversion also
        // takes .mp4, so those rows spell out their own lists.
        const QStringList all{".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"};
        QTest::newRow("meta") << &AudioMeta::toolClass() << "AudioMeta" << "Audio Metadata"
                              << "View, edit audio metadata for MP3, WAV, AAC, and more." << int(B::MultiplePage)
                              << int(T::singleAnimation) << all << QStringList() << false << false << true;
        QTest::newRow("split") << &AudioSplit::toolClass() << "AudioSplit" << "Split Audio"
                               << "Easily split and trim audio files with precision, perfect for creating custom "
                                  "tracks or isolating specific sections."
                               << int(B::MultiplePage) << int(T::singleProgress) << all << QStringList() << true
                               << false << true;
        QTest::newRow("merge") << &AudioMerge::toolClass() << "AudioMerge" << "Merge Audio"
                               << "Merge multiple audio files into one seamlessly, supporting common formats with "
                                  "fast processing and high-quality output."
                               << int(B::ViewList) << int(T::singleProgress)
                               << QStringList{".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg"}
                               << QStringList{".mp3", ".wav", ".flac"} << true << true << false;
        QTest::newRow("compression") << &AudioCompression::toolClass() << "AudioCompression" << "Compress Audio"
                                     << "Compress and optimize audio to reduce audio file size." << int(B::ViewList)
                                     << int(T::sequence) << QStringList{".mp3", ".flac", ".wav"} << QStringList()
                                     << true << false << true;
        QTest::newRow("conversion") << &AudioConv::toolClass() << "AudioConv" << "Convert Audio"
                                    << "Supports a wide range of audio formats, allowing files to be converted "
                                       "between MP3, WAV, FLAC, and more."
                                    << int(B::ViewList) << int(T::sequence)
                                    << QStringList{".mp3", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".m4a", ".m4b"}
                                    << QStringList{".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"} << true << false
                                    << true;
    }
    void classes()
    {
        QFETCH(ToolClass *, cls);
        QFETCH(QString, className);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(int, base);
        QFETCH(int, taskType);
        QFETCH(QStringList, inExts);
        QFETCH(QStringList, outExts);
        QFETCH(bool, hasProgress);
        QFETCH(bool, hasMovement);
        QFETCH(bool, hasOutput);
        QCOMPARE(cls->className, className);
        QCOMPARE(cls->name, name);
        QCOMPARE(cls->description, description);
        QCOMPARE(int(cls->base), base);
        QCOMPARE(int(cls->taskType), taskType);
        QCOMPARE(cls->inExts, inExts);
        QCOMPARE(cls->outExts, outExts);
        // From here on the values without a column are the same for all five classes: both
        // editions, a thumbnail, removal allowed, no configuration and an initial item with no
        // metadata.
        QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Audio}));
        QVERIFY(cls->support);
        QVERIFY(cls->initItem->hasThumbnail);
        QCOMPARE(cls->initItem->hasProgress, hasProgress);
        QCOMPARE(cls->hasMovement, hasMovement);
        QCOMPARE(cls->hasOutput, hasOutput);
        QVERIFY(!cls->hasConfig);
        QVERIFY(cls->hasRemove);
        QVERIFY(cls->initItem->metaMap().isEmpty());
    }

    // Defined (and registered) as Meta, Split, Merge, Compression, Conv; shown in card order.
    void registration()
    {
        // Checks two orders separately: allTools() lists the classes as registered, orderedTools()
        // as the cards show them. For these five the second is the exact reverse of the first, so
        // adding a class means placing it in both lists.
        loadAudioTools(ToolCatalogue::instance());
        BaseTool::registerTools();
        QStringList registered, shown;
        for (const ToolClass *c : BaseTool::allTools())
            registered << c->className;
        for (const ToolClass *c : BaseTool::orderedTools())
            shown << c->className;
        QCOMPARE(registered, (QStringList{"AudioMeta", "AudioSplit", "AudioMerge", "AudioCompression", "AudioConv"}));
        QCOMPARE(shown, (QStringList{"AudioConv", "AudioCompression", "AudioMerge", "AudioSplit", "AudioMeta"}));
    }

    // ---------------------------------------------------------------- list pages

    void formatChoosers()
    {
        // The box shows bare names such as "ogg" while the option stores the extension with its
        // dot, ".ogg". The option is already filled on construction, so a page started without
        // touching the box has a format.
        AudioConv conv;
        QCOMPARE(boxItems(conv.cboxFormat), (QStringList{"mp3", "wav", "aac", "flac", "ogg", "m4a"}));
        QCOMPARE(conv.cboxFormat->currentText(), QString("mp3"));
        QCOMPARE(conv.option.keys(), QStringList{"outExt"});
        QCOMPARE(conv.option.value("outExt").toString(), QString(".mp3"));
        QCOMPARE(conv.cboxFormat->minimumSize(), QSize(150, 30));
        QVERIFY(qobject_cast<QListView *>(conv.cboxFormat->view()));
        QCOMPARE(conv.labFormat->text(), QString("Output format"));
        conv.cboxFormat->setCurrentText("ogg");
        QCOMPARE(conv.option.value("outExt").toString(), QString(".ogg"));
        // Going back to the first entry has to update the option as well, not just moves away from
        // the default.
        conv.cboxFormat->setCurrentText("mp3");
        QCOMPARE(conv.option.value("outExt").toString(), QString(".mp3"));

        AudioMerge merge;
        QCOMPARE(boxItems(merge.cboxFormat), (QStringList{"mp3", "wav", "flac"}));
        QCOMPARE(merge.option.value("outExt").toString(), QString(".mp3"));
        merge.cboxFormat->setCurrentText("flac");
        QCOMPARE(merge.option.value("outExt").toString(), QString(".flac"));

        AudioCompression compression;
        // Compression offers no format, so its box pointer is null and code shared between list
        // pages must allow for that. The quality is missing from the options at this point because
        // condition() puts it there; the quality test covers that step.
        QVERIFY(!compression.cboxFormat);
        QCOMPARE(compression.labQuality->text(), QString("Quality"));
        QVERIFY(compression.radioMedium->isChecked());
        QVERIFY(!compression.option.contains("quality"));
    }

    void quality_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("quality");
        // An empty label matches no radio button, so nothing is clicked in this row and the
        // default, Medium with "5", has to come through by itself.
        QTest::newRow("untouched") << "" << "5";
        QTest::newRow("high") << "High" << "0";
        QTest::newRow("medium") << "Medium" << "5";
        QTest::newRow("low") << "Low" << "9";
    }
    void quality()
    {
        QFETCH(QString, radio);
        QFETCH(QString, quality);
        AudioCompression page;
        // The button is found by its visible text, so the labels are tested along with the values.
        // The number falls as the quality rises: High gives "0", Low gives "9".
        for (QRadioButton *r : {page.radioHigh, page.radioMedium, page.radioLow})
            if (r->text() == radio)
                r->click();
        // condition() is the check made before a start, and it also copies the checked button into
        // the options. Without this call the key would still be absent.
        QVERIFY(page.condition());
        QCOMPARE(page.option.value("quality").toString(), quality);
        // Adds the three states as 0 or 1; a sum of 1 shows that the buttons exclude each other
        // and that one stays checked.
        QCOMPARE(int(page.radioHigh->isChecked()) + page.radioMedium->isChecked() + page.radioLow->isChecked(), 1);
    }

    // Row texts of a tagged and an untagged file; what the search boxes match.
    void rowsAndSearch()
    {
        AudioConv conv;
        const QString plain = copyAs(toneOgg, "Field Recording.ogg");
        addRecords(conv, {tagged, plain});
        // The columns are title, artist, duration and size. The first file is called song.mp3 but
        // shows its tag "Old Title"; the second has no title tag, so its name without the
        // extension stands in.
        QCOMPARE(conv.items[0]->display, (QStringList{"Old Title", "", "00:00:02", formatBytes(QFileInfo(tagged).size())}));
        QCOMPARE(conv.items[1]->display, (QStringList{"Field Recording", "", "00:00:01", formatBytes(QFileInfo(plain).size())}));
        // Outer blanks and letter case must not matter: "  old TITLE " still finds "Old Title".
        conv.search("  old TITLE ");
        QVERIFY(!conv.viewList->isRowHidden(0));
        QVERIFY(conv.viewList->isRowHidden(1));
        conv.search("song"); // the file name is not searched here
        QVERIFY(conv.viewList->isRowHidden(0));
        conv.search("recording");
        QVERIFY(!conv.viewList->isRowHidden(1));
        // The extension is not part of the shown title, so "ogg" hides even the row of an Ogg
        // file.
        conv.search("ogg");
        QVERIFY(conv.viewList->isRowHidden(1));

        AudioCompression compression;
        addRecords(compression, {copyAs(tagged, "song.mp3")});
        // Compression searches the other way round: the file name "song.mp3" matches and the title
        // tag does not. The two pages must not be given one common search rule.
        compression.search("SONG");
        QVERIFY(!compression.viewList->isRowHidden(0));
        compression.search("old title");
        QVERIFY(compression.viewList->isRowHidden(0));
    }

    // Names made free (also against each other in one run), a failing row alone, nothing
    // else left in the output folder.
    void convertRun()
    {
        newOutput();
        // Takes the name that a.wav and a.ogg would both be converted to. The expected results are
        // then "a - 1.mp3" and "a - 2.mp3", and this file must still hold its text after the run.
        writeFile(QDir(outDir).filePath("a.mp3"), "taken");
        AudioConv page;
        const QString wav = copyAs(toneOgg, "a.wav");
        // The copy before only supplied a path ending in .wav with Ogg data in it; this writes
        // real WAV sound there.
        QVERIFY(mediafx::makeTone(wav, 1));
        const QString ogg = copyAs(toneOgg, "a.ogg");
        // Only the last extension may be replaced: "my.live.set.ogg" becomes "my.live.set.mp3",
        // not "my.mp3".
        const QString dotted = copyAs(toneOgg, "my.live.set.ogg");
        const QString bad = copyAs(broken, "broken.mp3");
        addRecords(page, {wav, ogg, bad, dotted});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success,
                                                         ToolViewStatus::failure, ToolViewStatus::success}));
        QCOMPARE(entries(outDir), (QStringList{"a - 1.mp3", "a - 2.mp3", "a.mp3", "my.live.set.mp3"}));
        QCOMPARE(readFile(QDir(outDir).filePath("a.mp3")), QByteArray("taken"));
        const QStringList outs{page.items[0]->outPath(), page.items[1]->outPath()};
        // Compared as sets because the test does not fix which of the two rows gets which number,
        // only that they never share one.
        QCOMPARE(QSet<QString>(outs.begin(), outs.end()),
                 (QSet<QString>{QDir(outDir).filePath("a - 1.mp3"), QDir(outDir).filePath("a - 2.mp3")}));
        // Row 2 is the broken file and has no result to look at.
        for (int row : {0, 1, 3}) {
            QCOMPARE(codecOf(page.items[row]->outPath()), QString("mp3"));
            QCOMPARE(page.items[row]->progress.load(), 0); // reset when the row is done
        }
        QCOMPARE(page.items[3]->outPath(), QDir(outDir).filePath("my.live.set.mp3"));

        // Another format, chosen between runs.
        newOutput();
        // The same page and rows are run again in an empty folder. Nothing occupies the plain name
        // now, so the two files called "a" become a.flac and "a - 1.flac", and the broken row
        // again leaves nothing.
        page.cboxFormat->setCurrentText("flac");
        QVERIFY(runPage(page));
        QCOMPARE(entries(outDir), (QStringList{"a - 1.flac", "a.flac", "my.live.set.flac"}));
        QCOMPARE(codecOf(QDir(outDir).filePath("a.flac")), QString("flac"));
    }

    // A video and an MP3 with a cover and an artist but no title in Convert Audio: rows show the
    // stems and the artist (never the converter's statistics); FLAC results hold the sound and
    // only the attached picture.
    void convertVideoAndUntitled()
    {
        newOutput();
        const QString clip = QDir(folders.fresh()).filePath("Holiday clip.mp4");
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                                 "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip}));
        const QString untitled = QDir(folders.fresh()).filePath("untitled song.mp3");
        // Copying the picture stream keeps the JPEG bytes as they are, which allows the extracted
        // cover to be compared byte for byte with the source picture below.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", picture, "-map", "0:a", "-map", "1:v",
                                 "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3",
                                 "-metadata", "artist=The Artist", untitled}));
        AudioConv page;
        QVERIFY(addMany(page, {clip, untitled}));
        // The rows are looked up by path, so the test does not depend on the order in which the
        // add thread delivers the two files.
        const bool clipFirst = page.items[0]->inPath == clip;
        const RecordPtr video = page.items[clipFirst ? 0 : 1], song = page.items[clipFirst ? 1 : 0];
        QCOMPARE(video->display.mid(0, 3), (QStringList{"Holiday clip", "", "00:00:02"}));
        QCOMPARE(song->display.mid(0, 3), (QStringList{"untitled song", "The Artist", "00:00:02"}));
        QCOMPARE(song->meta("description").toString(), QString());
        // The video's record names a cover path although no file lies there, so code that shows
        // covers has to cope with a path that leads to nothing.
        QVERIFY(!video->cover().isEmpty() && !QFile::exists(video->cover()));
        QCOMPARE(readFile(song->cover()), readFile(picture));
        page.cboxFormat->setCurrentText("flac");
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(2, ToolViewStatus::success));
        QCOMPARE(entries(outDir), (QStringList{"Holiday clip.flac", "untitled song.flac"}));
        // The number is the count of picture streams expected after the sound: the video's result
        // has one stream in all, the song's has two. A video track carried over from the clip
        // would raise the first count and fail here.
        for (const auto &[name, pictures] : {std::pair<QString, int>{"Holiday clip.flac", 0}, {"untitled song.flac", 1}}) {
            const QJsonArray streams =
                QJsonDocument::fromJson(mediafx::probe(QDir(outDir).filePath(name))).object().value("streams").toArray();
            QCOMPARE(streams.size(), 1 + pictures);
            QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("flac"));
            if (pictures)
                QCOMPARE(streams[1].toObject().value("disposition").toObject().value("attached_pic").toInt(), 1);
        }
    }

    void compressRun()
    {
        // An input lying in the output folder is never overwritten.
        newOutput();
        // The input sits where its own result "song.mp3" would go, so the result must become "song
        // - 1.mp3". The bytes read before the run prove the input was not touched.
        const QString song = QDir(outDir).filePath("song.mp3");
        QVERIFY(QFile::copy(tagged, song));
        const QByteArray before = readFile(song);
        const QString takeWav = copyAs(toneOgg, "take.wav");
        QVERIFY(mediafx::makeTone(takeWav, 1));
        // take.wav and take.flac both end up as MP3, so they compete for "take.mp3" and one of
        // them has to become "take - 1.mp3".
        const QString takeFlac = copyAs(toneOgg, "take.flac");
        QVERIFY(mediafx::makeTone(takeFlac, 1));
        AudioCompression page;
        page.radioLow->click();
        addRecords(page, {song, takeWav, takeFlac});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(3, ToolViewStatus::success));
        QCOMPARE(page.option.value("quality").toString(), QString("9"));
        QCOMPARE(entries(outDir), (QStringList{"song - 1.mp3", "song.mp3", "take - 1.mp3", "take.mp3"}));
        QCOMPARE(readFile(song), before);
        QCOMPARE(codecOf(QDir(outDir).filePath("take - 1.mp3")), QString("mp3"));
        QVERIFY(qAbs(durationOf(QDir(outDir).filePath("song - 1.mp3")) - 2.0) < 0.1);
    }

    // Inputs in list order after a reorder; the result named Merge_audio, made free; failures
    // leave nothing and offer nothing.
    void mergeRun()
    {
        newOutput();
        AudioMerge page;
        const QString wav = copyAs(toneOgg, "first.wav");
        QVERIFY(mediafx::makeTone(wav, 1));
        addRecords(page, {wav, silence, toneOgg});
        page.cboxFormat->setCurrentText("flac");
        // The last row moves to the top.
        page.slotBarBtns(int(DelegateList::RectItem::up), 2);
        // Traced from [wav, silence, ogg]: moving row 2 up gives [wav, ogg, silence], moving row 1
        // up gives [ogg, wav, silence]. The merge has to follow this order, not the order of
        // adding.
        page.slotBarBtns(int(DelegateList::RectItem::up), 1);
        QCOMPARE(page.items[0]->inPath, toneOgg);

        // The capture is created before the run, since the input order is read from the command
        // line that the merge writes to the log.
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        const QString merged = QDir(outDir).filePath("Merge_audio.flac");
        QCOMPARE(page.outPaths, QStringList{merged});
        QVERIFY(LogCapture::all().contains("INFO - Merge audio option: {'outExt': '.flac'}"));
        QString command;
        for (const QString &line : LogCapture::all())
            if (line.startsWith("INFO - Merge audio command: "))
                command = line;
        // The order of the inputs is taken from the arguments following each "-i". Splitting at
        // blanks works only while no input path contains one, so keep the file names in this test
        // free of spaces.
        const QStringList parts = command.split(' ');
        QStringList inputs;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            if (parts[i] == "-i")
                inputs << parts[i + 1];
        QCOMPARE(inputs, (QStringList{toneOgg, wav, silence}));
        QCOMPARE(codecOf(merged), QString("flac"));
        // One second of Ogg, one of WAV and two of silence give 4 s; the tolerance leaves room for
        // encoder padding.
        QVERIFY(qAbs(durationOf(merged) - 4.0) < 0.15);
        QCOMPARE(page.items.size(), 3);

        // Again: a new name, the first result kept.
        QVERIFY(runPage(page));
        QCOMPARE(page.outPaths, QStringList{QDir(outDir).filePath("Merge_audio - 1.flac")});

        // A corrupt input: failure, nothing offered, nothing written.
        addRecords(page, {broken});
        // The broken file joins the three good ones as a fourth row, and one bad input fails the
        // merge as a whole. The listing below still holds just the two earlier results, so no
        // partial file may remain.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(outDir), (QStringList{"Merge_audio - 1.flac", "Merge_audio.flac"}));
    }

    // Files shorter than a second add up to 0: no percentage, the merge still ends and succeeds.
    void mergeWithoutTotal()
    {
        newOutput();
        AudioMerge page;
        addRecords(page, {shortA, shortB});
        // Each clip lasts 0.4 s but is kept as whole seconds, so the total is 0 + 0 = 0 and
        // dividing by it for a percentage must be avoided. The real result is 0.8 s long.
        QCOMPARE(page.items[0]->meta("duration").toString(), QString("00:00:00"));
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        QVERIFY(qAbs(durationOf(page.outPaths.value(0)) - 0.8) < 0.1);
    }

    // ---------------------------------------------------------------- split

    void splitPieces_data()
    {
        // Expected pieces are pairs of start and length in whole seconds, held as text. The last
        // column says whether the call must throw; the pieces of such a row are not compared.
        QTest::addColumn<OptionMap>("option");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QList<media::Chapter>>("chapters");
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<bool>("fails");
        const QList<media::Chapter> none;
        // Full steps first, then the rest: 60 + 60 + 30 = 150.
        QTest::newRow("fixed 150 by 60") << splitOption(Mode::Fixed, 60, "3") << qint64(150) << none
                                         << Pieces{{"0", "60"}, {"60", "60"}, {"120", "30"}} << false;
        // The step is 100 / 3 = 33 in whole seconds. The one second left over is less than a step,
        // so it is added to the last piece, making it 34, instead of becoming a piece of its own.
        QTest::newRow("100 into 3") << splitOption(Mode::Equal, 60, "3") << qint64(100) << none
                                    << Pieces{{"0", "33"}, {"33", "33"}, {"66", "34"}} << false;
        // Here 10 / 4 gives a step of 2, and four steps leave 2 seconds, enough for another full
        // step. The result therefore has five pieces although four were asked for. The blanks
        // around the 4 are ignored.
        QTest::newRow("10 into 4: five pieces")
            << splitOption(Mode::Equal, 60, " 4 ") << qint64(10) << none
            << Pieces{{"0", "2"}, {"2", "2"}, {"4", "2"}, {"6", "2"}, {"8", "2"}} << false;
        // A part count of zero or less, or more parts than seconds, ends in the smallest step of
        // one second: five pieces for a five second file.
        const Pieces fiveSeconds{{"0", "1"}, {"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", "1"}};
        QTest::newRow("5 into 0") << splitOption(Mode::Equal, 60, "0") << qint64(5) << none << fiveSeconds << false;
        QTest::newRow("5 into 10") << splitOption(Mode::Equal, 60, "10") << qint64(5) << none << fiveSeconds << false;
        QTest::newRow("5 into -2") << splitOption(Mode::Equal, 60, "-2") << qint64(5) << none << fiveSeconds << false;
        // Text that is no whole number throws, unlike 0 or -2 above, which are numbers and only
        // lead to the smallest step.
        QTest::newRow("parts emptied") << splitOption(Mode::Equal, 60, "") << qint64(5) << none << Pieces() << true;
        QTest::newRow("parts not a number") << splitOption(Mode::Equal, 60, "2.5") << qint64(5) << none << Pieces()
                                            << true;
        QTest::newRow("equal parts of no second") << splitOption(Mode::Equal, 60, "3") << qint64(0) << none
                                                  << Pieces() << true;
        QTest::newRow("fixed step 0") << splitOption(Mode::Fixed, 0, "3") << qint64(5) << none << Pieces() << true;
        QTest::newRow("fixed pieces of no second") << splitOption(Mode::Fixed, 60, "3") << qint64(0) << none
                                                   << Pieces() << true;
        QTest::newRow("fixed step past the end") << splitOption(Mode::Fixed, 60, "3") << qint64(30) << none
                                                 << Pieces{{"0", "30"}} << false;
        // Starts are cut to whole seconds and lengths get one second on top of their whole part.
        // Chapter A: 12.5 becomes 12 + 1 = 13. Chapter B starts at 12 and lasts 30 - 12.5 = 17.5,
        // which becomes 17 + 1 = 18. Neighbouring pieces can overlap slightly.
        QTest::newRow("chapters") << splitOption(Mode::Chapters, 60, "3") << qint64(30)
                                  << QList<media::Chapter>{{"0.000000", "12.500000", "A"},
                                                           {"12.500000", "30.000000", "B"}}
                                  << Pieces{{"0", "13"}, {"12", "18"}} << false;
        // The same extra second applies to the whole file, so 30 becomes 31; the cut then ends
        // with the sound.
        QTest::newRow("no chapters: the whole file") << splitOption(Mode::Chapters, 60, "3") << qint64(30) << none
                                                     << Pieces{{"0", "31"}} << false;
        // Ranges are passed through without any check, even with a zero or negative length. They
        // are turned down later, when the cut is made, as splitFailures shows.
        QTest::newRow("ranges unchanged")
            << splitOption(Mode::Range, 60, "3", {{"90", "30"}, {"120", "-30"}, {"5", "0"}}) << qint64(30) << none
            << Pieces{{"90", "30"}, {"120", "-30"}, {"5", "0"}} << false;
        // An empty list is returned without an error here. The run itself has to treat it as a
        // failure, which splitFailures tests.
        QTest::newRow("no ranges") << splitOption(Mode::Range, 60, "3") << qint64(30) << none << Pieces() << false;
    }
    void splitPieces()
    {
        QFETCH(OptionMap, option);
        QFETCH(qint64, duration);
        QFETCH(QList<media::Chapter>, chapters);
        QFETCH(Pieces, pieces);
        QFETCH(bool, fails);
        try {
            // Works in both directions: a row that should throw but returns is caught by the check
            // on the next line, and one that throws unexpectedly is caught in the handler. Another
            // exception type is not handled here and fails the test.
            QCOMPARE(AudioSplit::splitPieces(option, duration, chapters), pieces);
            QVERIFY(!fails);
        } catch (const media::MediaError &) {
            QVERIFY(fails);
        }
    }

    void splitColumn()
    {
        AudioSplit page;
        QVERIFY(page.radioFixed->isChecked());
        // QTime(0, 1) is one minute, 00:01:00, which comes back as a splitStep of 60 further down.
        QCOMPARE(page.timeFixed->time(), QTime(0, 1));
        QCOMPARE(page.timeFixed->displayFormat(), QString("HH:mm:ss"));
        QVERIFY(!page.timeFixed->isReadOnly());
        QCOMPARE(page.txtEqual->text(), QString("3"));
        QVERIFY(page.txtEqual->isReadOnly());
        QCOMPARE(page.txtEqual->styleSheet(), StyleSheet::editDisable());
        QCOMPARE(page.timeRange->ranges.size(), 1);
        QVERIFY(!page.timeRange->btnAdd->isEnabled());

        // Choosing another mode locks the fields of the others and changes their style, but must
        // not clear them.
        page.radioEqual->click();
        QVERIFY(page.timeFixed->isReadOnly());
        QCOMPARE(page.timeFixed->styleSheet(), StyleSheet::timeEditDisable());
        QVERIFY(!page.txtEqual->isReadOnly());
        QCOMPARE(page.txtEqual->styleSheet(), StyleSheet::edit());
        page.radioRange->click();
        QVERIFY(page.timeRange->btnAdd->isEnabled());
        QVERIFY(page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1)); // values kept
        QCOMPARE(page.txtEqual->text(), QString("3"));

        // Start takes every option; the parts text unchanged.
        page.txtEqual->setText("7");
        // From stays at 0, so To 9 gives the range {"0", "9"}: start 0, length 9.
        page.timeRange->ranges.first().second.timeTo->setTime(QTime(0, 0, 9));
        // condition() collects the fields of the inactive modes as well. The keys are compared in
        // the order of insertion, so a changed order fails the test too.
        QVERIFY(page.condition());
        QCOMPARE(page.option.keys(), (QStringList{"splitMode", "splitStep", "splitParts", "splitRanges"}));
        QCOMPARE(page.option.value("splitMode").toInt(), int(Mode::Range));
        QCOMPARE(page.option.value("splitStep").toLongLong(), 60);
        QCOMPARE(page.option.value("splitParts").toString(), QString("7"));
        QCOMPARE(page.option.value("splitRanges").toList().value(0).toStringList(), (QStringList{"0", "9"}));

        // Clear empties the options, keeps the column.
        page.clearUI();
        QVERIFY(page.option.isEmpty());
        QVERIFY(page.radioRange->isChecked());
        QCOMPARE(page.pageTool->stackTool->currentWidget(), page.pageStart);
    }

    // The parts field and the times read as written whatever the user's locale.
    void splitFieldsInAnyLocale()
    {
        const QLocale saved;
        // Arabic as used in Egypt writes numbers with other digits and separators, so a widget
        // that followed the default locale would show or accept different text here.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        {
            // The page lives in its own block, so it is created and destroyed while the changed
            // locale is in force, before the old one is put back.
            AudioSplit page;
            QCOMPARE(page.timeFixed->text(), QString("00:01:00"));
            QCOMPARE(page.timeRange->ranges.first().second.timeTo->text(), QString("00:00:00"));
            int pos = 0;
            // validate() takes its text by reference and may change it, so it needs a variable and
            // not a literal.
            QString typed = "1234";
            QCOMPARE(page.txtEqual->validator()->validate(typed, pos), QValidator::Acceptable);
            // A group separator must be refused: text with a comma would not parse as a whole
            // number later.
            typed = "1,234";
            QVERIFY(page.txtEqual->validator()->validate(typed, pos) != QValidator::Acceptable);
            page.radioEqual->click();
            page.txtEqual->setText("12");
            QVERIFY(page.condition());
            QCOMPARE(page.option.value("splitParts").toString(), QString("12"));
        }
        QLocale::setDefault(saved);
    }

    // Folders named by the stem, pieces numbered from 1, durations per mode.
    void splitRun_data()
    {
        // The input word serves twice: it picks the fixture and, being the file's stem, is the
        // expected name of the result folder. Setup is a small script that splitRun takes apart at
        // the blanks.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<double>>("durations");
        QTest::newRow("fixed 2 s") << "tone" << "fixed 2" << QStringList{"tone - 1.wav", "tone - 2.wav", "tone - 3.wav"}
                                   << QList<double>{2, 2, 1};
        // 5 / 2 gives a step of 2, and the odd second goes to the last piece, so the lengths are 2
        // and 3.
        QTest::newRow("two equal parts") << "tone" << "equal 2" << QStringList{"tone - 1.wav", "tone - 2.wav"}
                                         << QList<double>{2, 3};
        // Each word is from-to in seconds: 1-3 lasts two seconds, 0-1 lasts one. The pieces keep
        // the order of the rows, not the order in time.
        QTest::newRow("ranges") << "tone" << "ranges 1-3 0-1" << QStringList{"tone - 1.wav", "tone - 2.wav"}
                                << QList<double>{2, 1};
        // The first chapter asks for 2 + 1 = 3 s from 0. The second asks for 3 + 1 = 4 s from 2,
        // but the five second file ends after 3 of them.
        QTest::newRow("chapters") << "talk" << "chapters" << QStringList{"talk - 1.mp3", "talk - 2.mp3"}
                                  << QList<double>{3, 3};
        QTest::newRow("no chapters") << "tone" << "chapters" << QStringList{"tone - 1.wav"} << QList<double>{5};
    }
    void splitRun()
    {
        QFETCH(QString, input);
        QFETCH(QString, setup);
        QFETCH(QStringList, files);
        QFETCH(QList<double>, durations);
        newOutput();
        AudioSplit page;
        QVERIFY(addOne(page, input == "tone" ? toneWav : chaptered));
        const QStringList words = setup.split(' ');
        if (words[0] == "fixed") {
            // Fixed is the default mode of a new page, so only its time has to be set.
            page.timeFixed->setTime(QTime(0, 0, words[1].toInt()));
        } else if (words[0] == "equal") {
            page.radioEqual->click();
            page.txtEqual->setText(words[1]);
        } else if (words[0] == "chapters") {
            page.radioChapters->click();
        } else {
            page.radioRange->click();
            // A new page already has one range. It is removed first, otherwise it would become
            // piece 1 and shift the numbers of the others. The first half of each entry is the key
            // that delItem expects.
            while (!page.timeRange->ranges.isEmpty())
                page.timeRange->delItem(page.timeRange->ranges.first().first);
            for (const QString &range : words.mid(1)) {
                page.timeRange->addRange();
                // The row is fetched again in each round, because adding a row can move the list's
                // storage and leave an older reference dangling.
                const auto &row = page.timeRange->ranges.last().second;
                row.timeFrom->setTime(QTime(0, 0, range.section('-', 0, 0).toInt()));
                row.timeTo->setTime(QTime(0, 0, range.section('-', 1, 1).toInt()));
            }
        }
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        const QString folder = QDir(outDir).filePath(input);
        QCOMPARE(page.outPaths, QStringList{folder});
        QCOMPARE(page.item->outPath(), folder);
        // The listing is compared whole, so a missing piece, an extra one or a leftover fails
        // here, before the lengths are measured.
        QCOMPARE(entries(folder), files);
        for (qsizetype i = 0; i < files.size(); ++i)
            QVERIFY2(qAbs(durationOf(QDir(folder).filePath(files[i])) - durations[i]) < 0.1, qPrintable(files[i]));
        QVERIFY(LogCapture::all().contains("INFO - Split audio duraiton: 00:00:05"));
        // Pieces of a fixed length and equal parts follow each other (one cut of the whole file).
        const bool tiled = words[0] == "fixed" || words[0] == "equal";
        QCOMPARE(LogCapture::all().filter(QRegularExpression("^INFO - Split media: \\d+ pieces, from ")).size(),
                 tiled ? 1 : 0);
    }

    // Pieces that cannot be cut fail the task; nothing is left when no piece was made, the
    // made pieces stay otherwise. Splitting again makes a new folder.
    void splitFailures()
    {
        newOutput();
        AudioSplit page;
        QVERIFY(addOne(page, toneWav));
        page.radioRange->click();
        // Adds rows until the wanted one exists and then overwrites its times. It therefore works
        // both after all ranges were removed and on rows set by an earlier case.
        auto setRow = [&](int row, int from, int to) {
            while (page.timeRange->ranges.size() <= row)
                page.timeRange->addRange();
            page.timeRange->ranges[row].second.timeFrom->setTime(QTime(0, 0, from));
            page.timeRange->ranges[row].second.timeTo->setTime(QTime(0, 0, to));
        };
        // Every range removed: nothing to cut is no success.
        while (!page.timeRange->ranges.isEmpty())
            page.timeRange->delItem(page.timeRange->ranges.first().first);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QCOMPARE(entries(outDir), QStringList());
        // To equal to From, To before From, a start past the end.
        for (const auto &[from, to] : QList<std::pair<int, int>>{{3, 3}, {3, 1}, {6, 8}}) {
            setRow(0, from, to);
            QVERIFY(runPage(page));
            QCOMPARE(page.taskStatus.load(), Status::Fail);
            QVERIFY(page.outPaths.isEmpty());
            QCOMPARE(entries(outDir), QStringList());
        }
        // One good piece and one empty one: the good piece stays, the task fails.
        setRow(0, 1, 2);
        // A start at 9 s lies past the end of the tone, so this second piece fails after the first
        // has already been written.
        setRow(1, 9, 10);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QCOMPARE(entries(QDir(outDir).filePath("tone")), QStringList{"tone - 1.wav"});
        // A second split of the same file gets its own folder.
        page.timeRange->delItem(page.timeRange->ranges.last().first);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        QCOMPARE(entries(outDir), (QStringList{"tone", "tone - 1"}));

        // Equal parts with the field emptied: failure, nothing left.
        newOutput();
        page.radioEqual->click();
        // An empty parts field makes splitPieces throw, as its "parts emptied" row shows; here the
        // same case runs through the page.
        page.txtEqual->clear();
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QCOMPARE(entries(outDir), QStringList());

        // A corrupt input reads as one second long: nothing can be cut from it.
        AudioSplit other;
        QVERIFY(addOne(other, broken));
        QVERIFY(runPage(other));
        QCOMPARE(other.taskStatus.load(), Status::Fail);
        QCOMPARE(entries(outDir), QStringList());
    }

    void splitRefusals()
    {
        newOutput();
        AudioSplit page;
        QVERIFY(addOne(page, shortA));
        // A fixed duration of 00:00:00 never starts.
        page.timeFixed->setTime(QTime(0, 0));
        LogCapture log;
        // The button is clicked directly because no run may begin. A refusal before the start logs
        // a warning and leaves the status at Common, whereas a failure during a run logs an error
        // and sets Fail.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        QCOMPARE(page.taskStatus.load(), Status::Common);
        QVERIFY(LogCapture::all().contains("WARNING - Split audio: a fixed duration of 00:00:00 cannot split a file."));
        // Equal parts of a file shorter than a second: an explicit failure.
        page.radioEqual->click();
        // The 0.4 s clip counts as 0 whole seconds, which equal parts cannot divide.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QVERIFY(LogCapture::all().contains("ERROR - Split audio: a file shorter than one second has no equal parts"));
        QCOMPARE(entries(outDir), QStringList());
        // By chapters it is cut whole.
        page.radioChapters->click();
        // Without chapters the piece is the whole file plus one second, here 0 + 1 = 1 s, so even
        // a clip of 0 whole seconds is cut in full.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        QVERIFY(qAbs(durationOf(QDir(outDir).filePath("short a/short a - 1.wav")) - 0.4) < 0.05);
    }

    // ---------------------------------------------------------------- metadata

    void metaPanel()
    {
        AudioMeta page;
        const QString song = copyAs(tagged, "song.mp3");
        QVERIFY(addOne(page, song));
        const EditMeta rows = page.item->editMeta();
        // The entries about the file itself come first in a fixed order, with the tags after them.
        QCOMPARE(rows.keys().mid(0, 4), (QStringList{"file_path", "size", "duration", "bit_rate"}));
        QVERIFY(rows.keys().contains("title") && rows.keys().contains("MY_TAG") && rows.keys().contains("album"));
        // The two flags are writable and visible, in this order: the path is shown but cannot be
        // edited, while the title below can.
        QCOMPARE(rows.value("file_path"), (MetaValue{song, false, true}));
        QCOMPARE(rows.value("duration").value.toString(), formatOf(song).value("duration").toString());
        QCOMPARE(rows.value("bit_rate").value.toString(), formatOf(song).value("bit_rate").toString());
        QCOMPARE(rows.value("title"), (MetaValue{QString("Old Title"), true, true}));
        QVERIFY(page.item->meta("format").toMap().contains("tags"));
        // Shown: every text entry (not the size); labels from the tag names.
        QStringList labels;
        for (const WMeta::StyleRow &row : std::as_const(page.wMeta->wStyles))
            labels << row.label->text();
        // "Size" would stand second if it were shown; its value is not text, so the panel leaves
        // it out.
        QCOMPARE(labels.mid(0, 3), (QStringList{"File path", "Duration", "Bit rate"}));
        QVERIFY(labels.contains("My tag") && labels.contains("Encoder"));
        // Editable: the tags but the converter's encoder.
        QCOMPARE(page.wMeta->wItems.size(), rows.size() - 5);

        // No edit, or an edit typed back: Start does nothing.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        editRow(page.wMeta, "title", "Other");
        // Typing the old text back has to remove the pending edit, not store one that equals the
        // present value; otherwise Start would rewrite the file for nothing.
        editRow(page.wMeta, "title", "Old Title");
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
        // An edit of this file is dropped when another file comes.
        editRow(page.wMeta, "title", "Other");
        QVERIFY(addOne(page, copyAs(tagged, "second.mp3")));
        // Pending writes belong to the file they were typed for. If they survived the change,
        // Start would put the first song's title into the second file.
        QVERIFY(page.wMeta->writes.isEmpty());
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);
    }

    // Edited tags and a new cover written in one run and read back; the record takes the texts;
    // the same edits can be written again.
    void metaWrite()
    {
        AudioMeta page;
        const QString song = copyAs(tagged, "song.mp3");
        QVERIFY(addOne(page, song));
        const QString newCover = QDir(folders.fresh()).filePath("new cover.png");
        QVERIFY(mediafx::makePicture(newCover, "green"));
        // The chooser replaces the file dialog, which would block the test. The lambda holds
        // newCover by reference, so that variable has to outlive the use of the panel.
        page.wMeta->setFileChooser([&](const QString &, const QStringList &, QWidget *) { return QStringList{newCover}; });
        page.wMeta->changeCover();
        editRow(page.wMeta, "MY_TAG", "Changed mine");
        editRow(page.wMeta, "title", "New Title");
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        QCOMPARE(tagOf(song, "MY_TAG"), QString("Changed mine"));
        QCOMPARE(tagOf(song, "title"), QString("New Title"));
        // The album was not edited, so this catches a writer that replaces the whole tag set
        // instead of the changed entries.
        QCOMPARE(tagOf(song, "album"), QString("Album"));
        const QString readCover = QDir(folders.fresh()).filePath("read.png");
        media::getAudioCover(song, readCover);
        // Equal bytes show that the cover was embedded as it is, without being encoded again.
        QCOMPARE(readFile(readCover), readFile(newCover));
        QCOMPARE(page.item->editMeta().value("title").value.toString(), QString("New Title"));
        QCOMPARE(page.item->editMeta().value("MY_TAG"), (MetaValue{QString("Changed mine"), true, true}));
        QCOMPARE(page.item->cover(), newCover);
        // Still pending; a second Start writes them again.
        QCOMPARE(page.wMeta->writes.size(), 3);
        QCOMPARE(page.wMeta->writes.value("cover"), newCover);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        QCOMPARE(tagOf(song, "title"), QString("New Title"));
        // The file is edited in place, so its folder must end with that one file and no temporary
        // one beside it.
        QCOMPARE(entries(QFileInfo(song).path()), QStringList{"song.mp3"});
    }

    // An Ogg file's tags are the Vorbis comments of its audio stream: shown, edited and read back
    // there.
    void metaOgg()
    {
        AudioMeta page;
        const QString ogg = QDir(folders.fresh()).filePath("tagged.ogg");
        QVERIFY(mediafx::makeTone(ogg, 1, {"-metadata", "title=Ogg Title", "-metadata", "artist=Someone"}));
        QVERIFY(addOne(page, ogg));
        const EditMeta rows = page.item->editMeta();
        QCOMPARE(rows.value("title"), (MetaValue{QString("Ogg Title"), true, true}));
        QCOMPARE(rows.value("artist"), (MetaValue{QString("Someone"), true, true}));
        editRow(page.wMeta, "title", "New Ogg Title");
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Success);
        // Reads the tags of the first stream, since this is where an Ogg file keeps them; the
        // format section used by tagOf() is the wrong place for it. The unedited artist has to
        // survive the write.
        const QJsonObject stream =
            QJsonDocument::fromJson(mediafx::probe(ogg)).object().value("streams").toArray().first().toObject();
        QCOMPARE(stream.value("tags").toObject().value("title").toString(), QString("New Ogg Title"));
        QCOMPARE(stream.value("tags").toObject().value("artist").toString(), QString("Someone"));
    }

    // Title, date and encoder edited together. A container's encoder is the converter's own:
    // shown read-only, and an edit of it (as a panel that offered it would hand over) fails the
    // run by name while the title and date are written. Ogg's Vorbis comments take all three.
    void metaEncoder_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("editable");
        // In MP3 and FLAC the encoder entry is refused; in Ogg it can be changed like any other
        // comment. The flag also decides where the tags are read from and which status the run
        // ends with.
        QTest::newRow("mp3") << ".mp3" << false;
        QTest::newRow("flac") << ".flac" << false;
        QTest::newRow("ogg") << ".ogg" << true;
    }
    void metaEncoder()
    {
        QFETCH(QString, ext);
        QFETCH(bool, editable);
        const QString file = QDir(folders.fresh()).filePath("dated" + ext);
        QVERIFY(mediafx::makeTone(file, 1, {"-metadata", "title=Old", "-metadata", "date=2020"}));
        AudioMeta page;
        QVERIFY(addOne(page, file));
        const MetaValue encoder = page.item->editMeta().value("encoder");
        // The fixture is made by FFmpeg, whose libraries sign their files with a text starting
        // with "Lav", so an encoder entry exists before any edit.
        QVERIFY(encoder.visible && encoder.value.toString().startsWith("Lav"));
        QCOMPARE(encoder.writable, editable);
        bool shown = false;
        for (const WMeta::StyleRow &row : std::as_const(page.wMeta->wStyles))
            if (row.label->text() == "Encoder") {
                shown = true;
                QCOMPARE(row.edit->isReadOnly(), !editable);
            }
        QVERIFY(shown);

        editRow(page.wMeta, "title", "New");
        editRow(page.wMeta, "date", "2024-05-01");
        if (editable)
            editRow(page.wMeta, "encoder", "My Encoder");
        else
            page.wMeta->writes.insert("encoder", "My Encoder");
        LogCapture log;
        QVERIFY(runPage(page));
        // A single tag that is not written makes the whole run a failure, even though the title
        // and the date checked below did reach the file.
        QCOMPARE(page.taskStatus.load(), editable ? Status::Success : Status::Fail);
        // The file's tags: the container's, or the audio stream's in Ogg.
        const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(file)).object();
        const QJsonObject tags = editable
            ? root["streams"].toArray().first().toObject()["tags"].toObject()
            : root["format"].toObject()["tags"].toObject();
        QCOMPARE(tags["title"].toString(), QString("New"));
        QCOMPARE(tags["date"].toString(), QString("2024-05-01"));
        // Compares two truth values: the new text must be present exactly when the encoder is
        // editable, so a silent write in MP3 fails as well as a missing one in Ogg.
        QCOMPARE(tags["encoder"].toString() == "My Encoder", editable);
        const EditMeta rows = page.item->editMeta();
        QCOMPARE(rows.value("title").value.toString(), QString("New"));
        QCOMPARE(rows.value("date").value.toString(), QString("2024-05-01"));
        // The record follows what is really in the file: the accepted edits are taken over, the
        // refused encoder keeps its former text.
        QCOMPARE(rows.value("encoder").value.toString(), editable ? QString("My Encoder") : encoder.value.toString());
        if (!editable) {
            QVERIFY2(log.all().contains("ERROR - Error setting audio metadata: tags not written: encoder; "
                                        "the other edits were written"),
                     qPrintable(log.all().join('\n')));
            // The refused edit stays pending, so it is not lost from the panel after the failure.
            QCOMPARE(page.wMeta->writes.value("encoder"), QString("My Encoder"));
        }
        QCOMPARE(entries(QFileInfo(file).path()), QStringList{"dated" + ext});
    }

    // Edits that do not stick (ADTS keeps no cover) and a corrupt file: failure, the file
    // unchanged, the edits kept.
    void metaFailures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("tag"); // "" changes the cover
        // The paths are already set here, because Qt Test runs initTestCase before it asks for a
        // table's rows.
        QTest::newRow("ADTS cover") << adts << "";
        QTest::newRow("corrupt file") << broken << "";
    }
    void metaFailures()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, tag);
        AudioMeta page;
        const QString path = copyAs(fixture, QFileInfo(fixture).fileName());
        QVERIFY(addOne(page, path));
        const QByteArray before = readFile(path);
        if (tag.isEmpty()) {
            page.wMeta->setFileChooser([&](const QString &, const QStringList &, QWidget *) { return QStringList{picture}; });
            page.wMeta->changeCover();
        } else {
            editRow(page.wMeta, tag, "Lost");
        }
        // Edits and rows are copied before the run, to compare with the state afterwards. With the
        // file's bytes they show that a failed write changes neither the disk, nor the record, nor
        // the panel.
        const auto pending = page.wMeta->writes;
        const EditMeta rows = page.item->editMeta();
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), Status::Fail);
        QCOMPARE(readFile(path), before);
        QCOMPARE(page.wMeta->writes, pending);
        QCOMPARE(page.item->editMeta(), rows);
        QCOMPARE(entries(QFileInfo(path).path()), QStringList{QFileInfo(path).fileName()});
    }

    // Pictures of every page with files added and after a run, in both themes, for a person to
    // look at: written only when QO_SHOTS_DIR names a folder.
    void screenshots()
    {
        const QString shots = qEnvironmentVariable("QO_SHOTS_DIR");
        // Without the variable the test counts as skipped, not as passed, and no page is built.
        if (shots.isEmpty())
            QSKIP("QO_SHOTS_DIR is not set");
        // The theme is global to the process, so the former one is remembered and set again at the
        // end.
        const QString previous = Theme::theme();
        for (const QString &theme : {Theme::light, Theme::dark}) {
            Theme::setTheme(theme);
            // A QVERIFY inside a lambda returns from the lambda only: a picture that cannot be
            // written fails the test, but the remaining pictures are still tried.
            auto save = [&](BaseTool &page, const QString &name) {
                QVERIFY(pagetest::screenshot(page, QDir(shots).filePath(name + "-" + theme + ".png")));
            };
            // A fresh folder for each theme keeps the result names the same in both sets, without
            // added numbers.
            newOutput();
            AudioConv conv;
            // The broken file is included so that the picture after the run shows a failed row
            // next to successful ones.
            QVERIFY(addMany(conv, {tagged, toneOgg, broken}));
            save(conv, "conv-added");
            QVERIFY(runPage(conv));
            save(conv, "conv-run");
            AudioCompression compression;
            QVERIFY(addMany(compression, {tagged, toneWav}));
            save(compression, "compression-added");
            QVERIFY(runPage(compression));
            save(compression, "compression-run");
            AudioMerge merge;
            QVERIFY(addMany(merge, {tagged, toneOgg, silence}));
            save(merge, "merge-added");
            QVERIFY(runPage(merge));
            save(merge, "merge-run");
            AudioSplit split;
            QVERIFY(addOne(split, chaptered));
            split.radioRange->click();
            // Sets up two ranges that meet, 0 to 2 s and 2 to 5 s, matching the fixture's chapters
            // and covering the whole file.
            split.timeRange->ranges.first().second.timeTo->setTime(QTime(0, 0, 2));
            split.timeRange->addRange();
            split.timeRange->ranges.last().second.timeFrom->setTime(QTime(0, 0, 2));
            split.timeRange->ranges.last().second.timeTo->setTime(QTime(0, 0, 5));
            save(split, "split-added");
            QVERIFY(runPage(split));
            save(split, "split-run");
            AudioMeta meta;
            // The metadata page writes into its input, so it works on a copy; the shared fixture
            // must still have its old title for the second theme.
            QVERIFY(addOne(meta, copyAs(tagged, "song.mp3")));
            editRow(meta.wMeta, "title", "Shot Title");
            save(meta, "meta-added");
            QVERIFY(runPage(meta));
            save(meta, "meta-run");
        }
        Theme::setTheme(previous);
    }
};

// Supplies main() with an application object, which the widgets of the pages need. The include
// after it brings in the code moc generates for the Q_OBJECT class above; since that class is
// defined in a .cpp file, the include has to follow its definition.
QTEST_MAIN(TestAudioTools)
#include "test_audioTools.moc"
