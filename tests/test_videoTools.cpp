// Video pages: classes and catalogue order, records and row texts, and a run of every page on
// clips made at run time by the converter.
#include "video_fixtures.h"

#include "logcapture.h"
#include "pagetest.h"
#include "tools/video/videoTools.h"
#include "waitfor.h"
#include "widgets/style.h"
#include "widgets/timeRange.h"
#include "widgets/ui.h"

#include <QImageReader>
#include <QIntValidator>
#include <QTemporaryDir>
#include <QtTest>

using namespace videofx;
using pagetest::runPage;
using pagetest::statuses;

// Lets QVariant carry the pointer, which addColumn and QFETCH rely on in the classes test. It has
// to stand at global scope, before the first use.
Q_DECLARE_METATYPE(ToolClass *)

namespace {

// Container tags written so the prober reads them back under these exact names.
QStringList tagOptions(const QList<std::pair<QString, QString>> &tags)
{
    QStringList out;
    // Each pair becomes two arguments, for example "-metadata" and "title=Holiday".
    for (const auto &[name, value] : tags)
        out << QStringLiteral("-metadata") << name + QLatin1Char('=') + value;
    // Without this flag the MP4 muxer drops keys it does not know, and tags such as "origin" would
    // never reach the file.
    out << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags");
    return out;
}

// Lists hidden entries as well, so a leftover temporary file with a leading dot fails an exact
// comparison. Sorting goes by character code: "clip - 1.mkv" comes before "clip.mkv" because a
// space sorts before a dot, and "Holiday.gif" before "clip.gif". A folder that does not exist
// gives an empty list too.
QStringList fileNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Reads the container's duration, which the prober reports as text. The -1 for a missing duration
// lies outside the tolerances of the callers, so an unreadable result fails their checks.
double seconds(const QString &path)
{
    const Json answer = probeJson(path);
    if (!answer.contains("format") || !answer["format"].contains("duration"))
        return -1;
    return QString::fromStdString(answer["format"]["duration"].get<std::string>()).toDouble();
}

} // namespace

// Runs the video pages on real clips. A test usually calls newOutput, sets the page's fields,
// gives it files through addRecords (list pages) or load (single-file pages), calls runPage, and
// then compares statuses with the files in outDir. The clips made in initTestCase are shared, so a
// test that changes a file works on a copy.
class TestVideoTools : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // Covers go to a folder of their own, so they don't appear when a test lists its output
    // folder.
    QTemporaryDir thumbs;
    // Created in initTestCase, once the temporary root is known to be valid.
    std::unique_ptr<Folders> folders;
    // The host's callback reads this at the time of each call, so assigning it redirects the pages
    // without touching the host again.
    QString outDir;
    QString clip6;     // 6 s, 320x240, one tone, no tags
    QString tagged;    // 2 s, mp4 with title "Holiday" and author "Ann"

    // Has to come before the run, and before a test places files in the output folder, or the
    // results of an earlier test would mix with the new ones.
    QString newOutput()
    {
        outDir = folders->fresh();
        return outDir;
    }

    // A copy of a clip under another name in a fresh folder.
    QString copyAs(const QString &source, const QString &name)
    {
        // Only the name changes, not the content: an MP4 copied as "clip.mkv" still holds MP4
        // data. A failed copy gives an empty path.
        const QString path = QDir(folders->fresh()).filePath(name);
        return QFile::copy(source, path) ? path : QString();
    }

    // Keyed by path alone, so a file rewritten under the same path would keep its first record.
    QHash<QString, RecordPtr> listed; // path -> record made by a video list page

    // Lists files on a list page as the add thread does; a file listed before (on any video list
    // page: they describe files alike) is not probed again.
    void addRecords(BaseView &page, const QStringList &paths)
    {
        for (const QString &path : paths) {
            if (!listed.contains(path)) {
                pagetest::addRecords(page, {path});
                // The record just added is the last one. A clone is stored, so whatever the page
                // later does to its own record stays out of the cache.
                listed.insert(path, page.items.last()->clone());
                continue;
            }
            // Another clone, so two pages never share one record's status or output path.
            page.model()->appendRecord(listed.value(path)->clone());
        }
        // Brings the page to the state it has after files were added: it knows that it holds
        // items, shows the task page and refreshes its controls. It runs for cached and newly
        // probed files alike.
        page.hasItem = !page.items.isEmpty();
        page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
        page.setUI();
    }

    // Runs a list page over `inputs`, each of which must fail and leave nothing in the output folder.
    void failsLeavingNothing(BaseView &page, const QStringList &inputs)
    {
        // The caller must have called newOutput and set the page's options already.
        addRecords(page, inputs);
        // A true result means that the run started and finished; it does not mean success, which
        // the statuses tell.
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(inputs.size(), ToolViewStatus::failure));
        // Covers partial files and empty folders as well as finished results.
        QCOMPARE(fileNames(outDir), QStringList());
    }

    QHash<QString, RecordPtr> loaded; // class name + path -> record made by the page

    // Shows a file on a single-file page as the add thread does (cover in the thumbnail folder).
    // A file shown before on a page of the same class is not probed again.
    void load(BaseMultiplePage &page, const QString &path)
    {
        // The class name is part of the key because getMeta belongs to the page, and two classes
        // may describe the same file differently.
        const QString key = page.toolClass().className + QLatin1Char(':') + path;
        if (!loaded.contains(key)) {
            RecordPtr r = page.toolClass().newItem();
            // The path has to be set before getMeta, which receives nothing but the record. The
            // cover's name keeps the whole file name, so "film.mp4" gives "film.mp4.jpg" and does
            // not meet the cover of "film.mov".
            r->inPath = path;
            r->size = QFileInfo(path).size();
            r->setCover(QDir(thumbs.path()).filePath(QFileInfo(path).fileName() + QStringLiteral(".jpg")));
            r->mergeMeta(page.getMeta(r));
            // The stored record is never given to a page; each page gets a clone, so edits made in
            // one test don't reach the next.
            loaded.insert(key, r);
        }
        page.item = loaded.value(key)->clone();
        page.hasItem = true;
        page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
        // setItem shows the record, so item must already be assigned.
        page.setItem();
        page.setUI();
    }

private slots:
    // Prepares what the later tests share: icons, folders, the host settings and two clips. The
    // host must be set before the first page runs, because it supplies the thumbnail and output
    // folders.
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(root.isValid() && thumbs.isValid());
        folders = std::make_unique<Folders>(root);
        // The lambda captures this and returns outDir as it is at the time of the call, which is
        // what makes newOutput work.
        BaseTool::host() = ToolHost{ProductList::Ultra, thumbs.path(), [this] { return outDir; }};
        newOutput();
        clip6 = QDir(folders->fresh()).filePath(QStringLiteral("clip.mp4"));
        // At 25 frames a second, "-g 25" puts key frames on whole seconds. The split tests depend
        // on it, as their pieces start on key frames.
        QVERIFY(makeClip(clip6, Clip().length(6).options({"-g", "25", "-bf", "2"}))); // a key frame a second
        // Uses the default length of 2 s and carries two tags, so tests can tell a title or author
        // from the file's stem.
        tagged = QDir(folders->fresh()).filePath(QStringLiteral("tagged.mp4"));
        QVERIFY(makeClip(tagged, Clip().options(tagOptions({{"title", "Holiday"}, {"author", "Ann"}}))));
    }

    // ---------------------------------------------------------------- classes

    void classes_data()
    {
        QTest::addColumn<ToolClass *>("cls");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("outExts");
        QTest::addColumn<QString>("editions"); // U ultra, V video, I image, A audio
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("hasMovement");
        QTest::addColumn<bool>("hasOutput");
        using B = ToolClass::Base;
        using T = BaseTool::TaskType;
        // The shared list of input extensions. The metadata tool has a shorter one of its own, and
        // the merge and convert rows use this list for output as well.
        const QStringList five{".mp4", ".mkv", ".mov", ".webm", ".avi"};
        QTest::newRow("gif") << &VideoToGIF::toolClass() << "VideoToGIF" << "Video to GIF"
                             << "Convert video file into a smooth, shareable GIF." << int(B::ViewList)
                             << int(T::sequence) << five << QStringList() << "UVI" << true << false << true;
        QTest::newRow("sheet") << &VideoThumbnail::toolClass() << "VideoThumbnail" << "Create Video Thumbnail"
                               << "Create thumbnails for video files." << int(B::ViewList) << int(T::sequence) << five
                               << QStringList() << "UVI" << false << false << true;
        QTest::newRow("meta") << &VideoMeta::toolClass() << "VideoMeta" << "Video Metadata"
                              << "View, edit Video metadata." << int(B::MultiplePage) << int(T::singleAnimation)
                              << QStringList{".mp4", ".mkv", ".mov"} << QStringList() << "UV" << false << false
                              << true;
        QTest::newRow("split") << &VideoSplit::toolClass() << "VideoSplit" << "Split Video"
                               << "Easily split and trim video files with precision, perfect for creating custom "
                                  "tracks or isolating specific sections."
                               << int(B::MultiplePage) << int(T::singleProgress) << five << QStringList() << "UV"
                               << true << false << true;
        // The one row with movable items and without hasOutput: all inputs go into a single
        // result, in the order of the list.
        QTest::newRow("merge") << &VideoMerge::toolClass() << "VideoMerge" << "Merge Video"
                               << "Merge multiple video files into one seamlessly, supporting common formats with "
                                  "fast processing and high-quality output."
                               << int(B::ViewList) << int(T::singleProgress) << five << five << "UV" << true << true
                               << false;
        QTest::newRow("compress") << &VideoCompression::toolClass() << "VideoCompression" << "Compress Video"
                                  << "Compress and optimize video to reduce video file size." << int(B::ViewList)
                                  << int(T::sequence) << five << QStringList() << "UV" << true << false << true;
        QTest::newRow("extract") << &VideoExtractAudio::toolClass() << "VideoExtractAudio"
                                 << "Extract Audio From Video"
                                 << "Extracts high-quality audio tracks from video format quickly and reliably."
                                 << int(B::ViewList) << int(T::sequence) << five << QStringList() << "UVA" << false
                                 << false << true;
        QTest::newRow("convert") << &VideoConv::toolClass() << "VideoConv" << "Convert Video"
                                 << "Convert videos with high quality and effortless batch processing."
                                 << int(B::ViewList) << int(T::sequence) << five << five << "UV" << true << false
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
        QFETCH(QString, editions);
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
        QVERIFY(cls->support);
        // Also holds the editions that no row names (B, P and T), so a video tool that turned up
        // in one of them would fail.
        const QList<std::pair<QChar, ProductList>> all{{'U', ProductList::Ultra}, {'V', ProductList::Video},
                                                       {'I', ProductList::Image}, {'A', ProductList::Audio},
                                                       {'B', ProductList::Book},  {'P', ProductList::Pdf},
                                                       {'T', ProductList::Tool}};
        // Compares both ways. For "UVI" the category must contain Ultra, Video and Image and must
        // not contain the other four.
        for (const auto &[letter, edition] : all)
            QCOMPARE(cls->category.contains(edition), editions.contains(letter));
        QVERIFY(cls->initItem->hasThumbnail);
        QCOMPARE(cls->initItem->hasProgress, hasProgress);
        QCOMPARE(cls->hasMovement, hasMovement);
        QCOMPARE(cls->hasOutput, hasOutput);
        QVERIFY(cls->hasRemove);
        QVERIFY(!cls->hasConfig);
        // The template is the tool's own: the framework's default stays as it was.
        QVERIFY(!BaseTool::defaultItem()->hasThumbnail);
    }

    // Loads the tools into a catalogue of its own and checks two orders: the order of definition,
    // and the order of the cards, which is its reverse.
    void catalogueOrder()
    {
        ToolCatalogue catalogue;
        loadVideoTools(catalogue);
        QStringList defined;
        for (const ToolClass *cls : catalogue.classes())
            defined << cls->className;
        QCOMPARE(defined, (QStringList{"VideoToGIF", "VideoThumbnail", "VideoMeta", "VideoSplit", "VideoMerge",
                                       "VideoCompression", "VideoExtractAudio", "VideoConv"}));
        // The cards show them the other way round.
        QStringList cards;
        // ORDEREDTOOLS may name tools that were not loaded here, so it is narrowed to the video
        // ones with its order kept.
        for (const QString &name : ORDEREDTOOLS)
            if (defined.contains(name))
                cards << name;
        // Reverses the list in place, so it has to come after the comparison with the order of
        // definition.
        std::reverse(defined.begin(), defined.end());
        QCOMPARE(cards, defined);
    }

    // ---------------------------------------------------------------- records

    void rowTexts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("tags"); // name, value, name, value...
        QTest::addColumn<QStringList>("firstFour");
        QTest::newRow("no tags") << "My.Holiday.MP4" << QStringList() << QStringList{"My.Holiday", "", "0:0:2", "MP4"};
        QTest::newRow("title and author") << "trip.mov" << QStringList{"title", "Sea", "author", "Ann"}
                                          << QStringList{"Sea", "Ann", "0:0:2", "mov"};
        QTest::newRow("empty title") << "x.mkv" << QStringList{"title", ""} << QStringList{"", "", "0:0:2", "mkv"};
    }
    void rowTexts()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, firstFour);
        RecordPtr r = VideoCompression::toolClass().newItem();
        r->inPath = QStringLiteral("/videos/") + fileName;
        // 812 * 1024 bytes are shown as "812.0 KB", the fifth text that the test adds to the four.
        r->size = 812 * 1024;
        // The record is filled by hand and nothing is probed, so the path need not exist.
        r->setMeta(QStringLiteral("duration"), QStringLiteral("0:0:2"));
        // Walks name and value pairs; the condition i + 1 < size keeps it from reading past an odd
        // end, and an empty list sets nothing.
        for (qsizetype i = 0; i + 1 < tags.size(); i += 2)
            r->setMeta(tags.at(i), tags.at(i + 1));
        VideoCompression page;
        QCOMPARE(page.getDisplay(r), firstFour + QStringList{"812.0 KB"});
    }

    // A file the prober cannot read is still listed, with its stem and no duration.
    void notAVideoIsListed()
    {
        const QString path = notAVideo(QDir(folders->fresh()).filePath(QStringLiteral("notes.mkv")));
        VideoExtractAudio page;
        addRecords(page, {path});
        QCOMPARE(page.items.size(), 1);
        // Compares the first four texts and leaves out the size.
        QCOMPARE(page.items.first()->display.mid(0, 4), (QStringList{"notes", "", "0:0:0", "mkv"}));
    }

    // Gives a clip tags named like keys that the record uses itself. Those must be dropped or
    // overruled, while an ordinary tag such as genre comes through.
    void tagsNeverReplaceRecordKeys()
    {
        const QString path = QDir(folders->fresh()).filePath(QStringLiteral("keys.mp4"));
        QVERIFY(makeClip(path, Clip().options(tagOptions({{"duration", "99"}, {"origin", "x"}, {"cover", "/etc/passwd"},
                                                          {"inPath", "/nowhere"}, {"genre", "Drama"}}))));
        VideoConv page;
        addRecords(page, {path});
        const RecordPtr r = page.items.first();
        // The measured duration wins over the tag's "99".
        QCOMPARE(r->meta("duration").toString(), QStringLiteral("0:0:2"));
        // The origin entry must still hold the page's own typed value, not the text "x".
        QVERIFY(r->meta("origin").canConvert<VideoOrigin>());
        QCOMPARE(r->meta("genre").toString(), QStringLiteral("Drama"));
        // A cover or inPath tag from a file must not lead the page to another path, so neither is
        // taken over.
        QVERIFY(!r->hasMeta("cover") && !r->hasMeta("inPath"));
        QCOMPARE(r->inPath, path);
    }

    // The file has the title "Holiday" and the author "Ann". The convert page searches titles and
    // not authors; the audio page searches authors and not extensions. Case does not matter in
    // either.
    void search_data()
    {
        QTest::addColumn<bool>("convPage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("conv title") << true << "holi" << true;
        QTest::newRow("conv author") << true << "ann" << false;
        QTest::newRow("extract author") << false << "ANN" << true;
        QTest::newRow("extract extension") << false << "mp4" << false;
    }
    void search()
    {
        QFETCH(bool, convPage);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        std::unique_ptr<BaseView> page;
        if (convPage)
            page = std::make_unique<VideoConv>();
        else
            page = std::make_unique<VideoExtractAudio>();
        // Searching hides rows and removes none, so row 0 exists in both outcomes.
        addRecords(*page, {tagged});
        page->search(text);
        QCOMPARE(!page->view()->isRowHidden(0), shown);
    }

    void numberFieldsTakeAsciiDigitsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("digits") << "12" << true;
        // These are the digits 1 and 2 in another script. A validator that follows an Arabic
        // locale could take them for 12.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << false;
        QTest::newRow("group separator") << "1,000" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("above the top") << "100000" << false;
    }
    void numberFieldsTakeAsciiDigitsOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        // A validator takes the default locale when it is constructed, so the Arabic one must be
        // in force while the two pages are built. It is put back straight after, before any check
        // can leave the test.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        VideoThumbnail sheet;
        VideoSplit split;
        QLocale::setDefault(QLocale::c());
        for (const QLineEdit *edit : {sheet.txtRows, sheet.txtColumns, split.txtEqual}) {
            // validate may change both the text and the position, so each field gets its own copy.
            QString value = text;
            int pos = 0;
            QCOMPARE(edit->validator()->validate(value, pos) == QValidator::Acceptable, acceptable);
        }
    }

    // ---------------------------------------------------------------- conversion

    void convert()
    {
        const QString a = copyAs(clip6, QStringLiteral("clip.mkv"));
        const QString b = copyAs(tagged, QStringLiteral("clip.avi"));
        // Two inputs with one stem, and a result of an earlier run already in the folder.
        newOutput();
        VideoConv page;
        QCOMPARE(page.option.value("outExt").toString(), QStringLiteral(".mp4"));
        // Choosing a format in the box updates the option at once, before any run.
        page.format.cboxFormat->setCurrentText(QStringLiteral("mkv"));
        QCOMPARE(page.option.value("outExt").toString(), QStringLiteral(".mkv"));
        QVERIFY(makeClip(QDir(outDir).filePath("clip.mkv"), Clip().length(1)));
        addRecords(page, {a, b});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success}));
        QCOMPARE(fileNames(outDir), (QStringList{"clip - 1.mkv", "clip - 2.mkv", "clip.mkv"}));
        QStringList outs{page.items.at(0)->outPath(), page.items.at(1)->outPath()};
        // Either input may get the lower number, so the paths are sorted before they are compared.
        outs.sort();
        QCOMPARE(outs, (QStringList{QDir(outDir).filePath("clip - 1.mkv"), QDir(outDir).filePath("clip - 2.mkv")}));
        // Either codec will do, because which one is used depends on the converter at hand.
        for (const QString &out : outs)
            QVERIFY(streamKinds(out).contains(QStringLiteral("audio/vorbis"))
                    || streamKinds(out).contains(QStringLiteral("audio/opus")));
    }

    void convertRunsNoProber_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("convert") << "VideoConv";
        QTest::newRow("compress") << "VideoCompression";
    }

    void convertRunsNoProber()
    {
        // The records hold the prober's answer from adding the files: the run itself starts
        // no prober, and its results hold the video and the sound.
        QFETCH(QString, page);
        newOutput();
        std::unique_ptr<BaseView> tool;
        if (page == QLatin1String("VideoConv"))
            tool = std::make_unique<VideoConv>();
        else
            tool = std::make_unique<VideoCompression>();
        // The files must be added before the override below: adding is the step that may probe.
        addRecords(*tool, {tagged});
        QTemporaryDir stub;
        // Replaces the prober with one that records its calls, for as long as this object lives.
        ProgramOverride ffprobe(Program::Ffprobe, countingProber(stub.path()));
        QVERIFY(runPage(*tool));
        // Read right after the run, before the helpers below look at the result.
        QCOMPARE(proberCalls(stub.path()), QStringList());
        QCOMPARE(statuses(*tool), QList<ToolViewStatus>{ToolViewStatus::success});
        const QString out = tool->items.first()->outPath();
        QCOMPARE(streamKinds(out).size(), 2);
        // 2 s at 25 frames a second make 50 frames, so none is lost or doubled.
        QCOMPARE(videoShape(out).frames, 50);
    }

    void convertFailureMarksOnlyItsRow()
    {
        const QString bad = notAVideo(QDir(folders->fresh()).filePath(QStringLiteral("bad.mov")));
        newOutput();
        VideoConv page;
        // The unreadable file comes first, which shows that its failure does not stop the row
        // after it.
        addRecords(page, {bad, tagged});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::failure, ToolViewStatus::success}));
        // Nothing of the failed row may remain, neither a partial file nor an empty one.
        QCOMPARE(fileNames(outDir), QStringList{"tagged.mp4"});
    }

    // ---------------------------------------------------------------- compression

    void compress()
    {
        newOutput();
        const QString inOutput = QDir(outDir).filePath(QStringLiteral("clip.mp4"));
        QVERIFY(QFile::copy(tagged, inOutput));
        // Read before the run, to prove afterwards that the input was not overwritten.
        const QByteArray before = readAll(inOutput);
        const QString webm = QDir(folders->fresh()).filePath(QStringLiteral("small.webm"));
        QVERIFY(makeClip(webm, Clip().length(1).frame("160x120")));
        VideoCompression page;
        QCOMPARE(page.option.value("quality").toString(), QStringLiteral("medium"));
        // Setting the radio button changes the page alone; the option is compared again after the
        // run, when it must say "low".
        page.quality.radioLow->setChecked(true);
        addRecords(page, {inOutput, webm});
        QVERIFY(runPage(page));
        QCOMPARE(page.option.value("quality").toString(), QStringLiteral("low"));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success}));
        // The input lies in the output folder: the result takes the next name, the input stays.
        QCOMPARE(fileNames(outDir), (QStringList{"clip - 1.mp4", "clip.mp4", "small.webm"}));
        QCOMPARE(readAll(inOutput), before);
        QVERIFY(streamKinds(QDir(outDir).filePath("clip - 1.mp4")).contains(QStringLiteral("video/h264")));
        // WebM holds no H.264: VP9 at the same quality.
        QVERIFY(streamKinds(QDir(outDir).filePath("small.webm")).contains(QStringLiteral("video/vp9")));
    }

    // ---------------------------------------------------------------- audio extraction

    void extractAudio()
    {
        const QString two = QDir(folders->fresh()).filePath(QStringLiteral("two.mkv"));
        QVERIFY(makeClip(two, Clip().audio(2)));
        const QString silent = QDir(folders->fresh()).filePath(QStringLiteral("silent.mp4"));
        QVERIFY(makeClip(silent, Clip().audio(0)));
        newOutput();
        // A plain file already has the first name: the folder takes the next one.
        QVERIFY(writeBytes(QDir(outDir).filePath("two"), "x"));
        VideoExtractAudio page;
        addRecords(page, {two, silent});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success}));
        // A clip without sound still counts as a success and leaves its folder, which stays empty.
        QCOMPARE(fileNames(outDir), (QStringList{"silent", "two", "two - 1"}));
        QCOMPARE(page.items.at(0)->outPath(), QDir(outDir).filePath("two - 1"));
        QCOMPARE(fileNames(QDir(outDir).filePath("two - 1")), (QStringList{"two_0.aac", "two_1.aac"}));
        QCOMPARE(fileNames(QDir(outDir).filePath("silent")), QStringList());
    }

    // Unlike the silent clip, an unreadable input is a failure, and even its folder must be gone.
    void extractAudioFailureLeavesNothing()
    {
        const QString bad = notAVideo(QDir(folders->fresh()).filePath(QStringLiteral("bad.mp4")));
        newOutput();
        VideoExtractAudio page;
        failsLeavingNothing(page, {bad});
    }

    // ---------------------------------------------------------------- merge

    void merge()
    {
        const QString wide = QDir(folders->fresh()).filePath(QStringLiteral("wide.mp4"));
        QVERIFY(makeClip(wide, Clip().frame("1280x720").length(1)));
        const QString small = QDir(folders->fresh()).filePath(QStringLiteral("small.mkv"));
        QVERIFY(makeClip(small, Clip().frame("640x480").length(2)));
        newOutput();
        VideoMerge page;
        page.format.cboxFormat->setCurrentText(QStringLiteral("mkv"));
        // Added in the wrong order on purpose: small is row 0 and wide is row 1, the row that is
        // then moved up.
        addRecords(page, {small, wide});
        // The wide one moved to the top: it plays first.
        page.slotBarBtns(int(DelegateList::RectItem::up), 1);
        QCOMPARE(page.items.first()->inPath, wide);
        QVERIFY(runPage(page));
        // The merge has one result, so success is read from the page and not from the rows.
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString out = QDir(outDir).filePath("Merge_video.mkv");
        QCOMPARE(page.outPaths, QStringList{out});
        QCOMPARE(fileNames(outDir), QStringList{"Merge_video.mkv"});
        // The result takes 1280x720 from the wide clip, which is both the first and the larger one
        // here.
        QCOMPARE(videoShape(out).size, QSize(1280, 720));
        // 1 s and 2 s add up to 3 s, with some slack for frame and audio packet edges.
        QVERIFY(qAbs(seconds(out) - 3.0) < 0.3);
        // No row shows a status of its own.
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::normal, ToolViewStatus::normal}));
    }

    void mergeSilentClip()
    {
        // A clip without sound after one with a tone: the result holds both, silent at the end.
        const QString silent = QDir(folders->fresh()).filePath(QStringLiteral("silent.mp4"));
        QVERIFY(makeClip(silent, Clip().audio(0).length(1)));
        newOutput();
        VideoMerge page;
        addRecords(page, {tagged, silent});
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString out = QDir(outDir).filePath("Merge_video.mp4");
        QCOMPARE(page.outPaths, QStringList{out});
        // The order is part of the check: video first, then audio.
        QCOMPARE(streamKinds(out), (QStringList{"video/h264", "audio/aac"}));
        QVERIFY(qAbs(seconds(out) - 3.0) < 0.1);
        // Measures from 0.2 s to 1.8 s, inside the first clip's 2 s. The next line measures from
        // 2.1 s to 2.9 s, inside the silent clip. Both stay clear of the join at 2 s, where the
        // tone may fade or smear.
        QVERIFY(loudness(out, 0.2, 1.6).peakDb > -30);
        QVERIFY(loudness(out, 2.1, 0.8).peakDb <= -90);
    }

    // ---------------------------------------------------------------- GIF

    void gifName_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("name");
        QTest::newRow("stem") << QStringList() << "clip.gif";
        QTest::newRow("title") << QStringList{"title", "Holiday"} << "Holiday.gif";
        QTest::newRow("separator") << QStringList{"title", "a/b"} << "ab.gif";
        QTest::newRow("only separators") << QStringList{"title", "//"} << ".gif";
        QTest::newRow("dots") << QStringList{"title", ".."} << "...gif";
    }
    void gifName()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, name);
        // gifName needs only a record, so neither a page nor a file is made.
        RecordPtr r = VideoToGIF::toolClass().newItem();
        r->inPath = QStringLiteral("/videos/clip.mp4");
        for (qsizetype i = 0; i + 1 < tags.size(); i += 2)
            r->setMeta(tags.at(i), tags.at(i + 1));
        QCOMPARE(VideoToGIF::gifName(r), name);
    }

    void gifOptions()
    {
        VideoToGIF page;
        QVERIFY(page.quality.radioMedium->isChecked() && page.radioFullRange->isChecked());
        QVERIFY(page.timeFrom->isReadOnly() && page.timeTo->isReadOnly());
        QCOMPARE(page.timeTo->time(), QTime(0, 1, 0));
        // click acts like the user and emits clicked, which setChecked would not do.
        page.radioCustomRange->click();
        QVERIFY(!page.timeFrom->isReadOnly() && !page.timeTo->isReadOnly());
        page.timeFrom->setTime(QTime(0, 0, 30));
        // condition moves the fields into the options, so it has to run before the options are
        // compared.
        QVERIFY(page.condition());
        // Times are written without padding: 30 s is "0:0:30" and one minute is "0:1:0".
        QCOMPARE(page.option.value("start").toString(), QStringLiteral("0:0:30"));
        QCOMPARE(page.option.value("end").toString(), QStringLiteral("0:1:0"));
        page.radioFullRange->click();
        QVERIFY(page.timeFrom->isReadOnly());
        // Going back to the full range locks the fields but keeps what was entered.
        QCOMPARE(page.timeFrom->time(), QTime(0, 0, 30));
        QVERIFY(page.condition());
        // The earlier start and end must be removed from the options; left in place, they would
        // still cut a full-range run.
        QVERIFY(!page.option.contains("start") && !page.option.contains("end"));
    }

    void gif()
    {
        // Two records with one title, written at the same time.
        const QString a = copyAs(tagged, QStringLiteral("a.mp4"));
        const QString b = copyAs(tagged, QStringLiteral("b.mov"));
        newOutput();
        VideoToGIF page;
        page.quality.radioLow->setChecked(true);
        page.radioCustomRange->click();
        // Ends the range at 1 s, inside the shortest clip of the list.
        page.timeTo->setTime(QTime(0, 0, 1));
        addRecords(page, {a, b, clip6});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success,
                                                        ToolViewStatus::success}));
        // The two tagged copies share the title "Holiday", so one takes " - 1". The third clip has
        // no title and falls back to its stem.
        QCOMPARE(fileNames(outDir), (QStringList{"Holiday - 1.gif", "Holiday.gif", "clip.gif"}));
        const VideoShape shape = videoShape(QDir(outDir).filePath("clip.gif"));
        // Low quality scales the clip's 320 pixels down to 240.
        QCOMPARE(shape.size.width(), 240);
        // One second at low quality gives about five frames; the bounds leave one frame of slack
        // on each side.
        QVERIFY2(shape.frames >= 4 && shape.frames <= 6, qPrintable(QString::number(shape.frames)));
        QCOMPARE(QImageReader(QDir(outDir).filePath("clip.gif")).format(), QByteArray("gif"));
    }

    void gifRangePastTheEndFails()
    {
        newOutput();
        VideoToGIF page;
        page.radioCustomRange->click();
        // The range starts at 30 s while the clip ends at 2 s, so there is no frame to write. The
        // run must report a failure and not leave an empty GIF.
        page.timeFrom->setTime(QTime(0, 0, 30));
        failsLeavingNothing(page, {tagged});
    }

    // A title longer than a file name may be gives a GIF whose name is shortened to fit.
    void gifNameTooLong()
    {
        newOutput();
        VideoToGIF page;
        addRecords(page, {tagged});
        // Changes the record already on the page, not the file or the cached record, so later
        // tests still see "Holiday".
        page.items.first()->setMeta(QStringLiteral("title"), QString(300, QLatin1Char('x')));
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::success});
        const QStringList names = fileNames(outDir);
        QCOMPARE(names.size(), 1);
        // Most file systems on Unix limit a name to 255 bytes, so the UTF-8 length counts, not the
        // number of characters. The extension must survive the shortening.
        QVERIFY2(names[0].startsWith(QStringLiteral("xxxx")) && names[0].endsWith(QStringLiteral(".gif"))
                     && names[0].toUtf8().size() <= 255,
                 qPrintable(names[0]));
        QVERIFY(videoShape(QDir(outDir).filePath(names[0])).frames > 0);
    }

    // ---------------------------------------------------------------- contact sheet

    void contactSheet()
    {
        // The same clip under another extension has the same stem, so the two sheets must take
        // different names.
        const QString other = copyAs(clip6, QStringLiteral("clip.mkv"));
        newOutput();
        VideoThumbnail page;
        page.txtRows->setText(QStringLiteral("2"));
        // The leading space checks trimming: the option must come out as "3".
        page.txtColumns->setText(QStringLiteral(" 3"));
        addRecords(page, {clip6, other});
        QVERIFY(runPage(page));
        QCOMPARE(page.option.value("columns").toString(), QStringLiteral("3"));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::success, ToolViewStatus::success}));
        QCOMPARE(fileNames(outDir), (QStringList{"clip - 1.jpg", "clip.jpg"}));
        // The reader identifies the data itself, so a file that only carries a .jpg name would not
        // pass for a JPEG.
        QImageReader sheet(QDir(outDir).filePath("clip.jpg"));
        QCOMPARE(sheet.format(), QByteArray("jpeg"));
        // Three frames of 320 pixels side by side, with their borders.
        QVERIFY(sheet.size().width() >= 3 * 320);
    }

    // Three grids that leave no frame to take: a single cell, an empty field and a zero. Each run
    // must fail without leaving a file.
    void contactSheetGridThatPlansNoFrame_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("columns");
        QTest::newRow("1 x 1") << "1" << "1";
        QTest::newRow("empty") << "" << "3";
        QTest::newRow("zero") << "0" << "3";
    }
    void contactSheetGridThatPlansNoFrame()
    {
        QFETCH(QString, rows);
        QFETCH(QString, columns);
        newOutput();
        VideoThumbnail page;
        // setText does not ask the validator, so values that a user could not finish typing still
        // reach the run.
        page.txtRows->setText(rows);
        page.txtColumns->setText(columns);
        failsLeavingNothing(page, {clip6});
    }

    // ---------------------------------------------------------------- metadata

    void metadata()
    {
        // Metadata is written into the file itself, so the test works on a copy and leaves the
        // shared clip alone.
        const QString path = copyAs(tagged, QStringLiteral("film.mp4"));
        VideoMeta page;
        load(page, path);
        const EditMeta rows = page.item->editMeta();
        // The first three rows describe the file itself and stand in a fixed order before the
        // tags.
        QCOMPARE(rows.keys().mid(0, 3), (QStringList{"file_path", "size", "duration"}));
        QCOMPARE(rows.value("file_path").value.toString(), path);
        QCOMPARE(rows.value("duration").value.toString(), QStringLiteral("0:0:2"));
        QVERIFY(rows.value("title").writable && rows.value("author").writable);
        // Written by the muxer itself: shown, not editable.
        QVERIFY(rows.contains("encoder") && !rows.value("encoder").writable);
        QVERIFY(rows.contains("major_brand") && !rows.value("major_brand").writable);
        // The record's internal entry must not be shown as if it were a tag.
        QVERIFY(!rows.contains("origin"));

        // Start without an edit does nothing.
        QVERIFY(!runPage(page));
        // The status is still the initial one, so the refused start has left no trace.
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Common);

        // Edit the title row as the user does.
        QLineEdit *titleEdit = nullptr;
        for (const WMeta::MetaRow &row : page.wMeta->wItems)
            if (row.tag == QLatin1String("title"))
                titleEdit = row.edit;
        // Stops here if the title has no row; the lines below use the pointer.
        QVERIFY(titleEdit);
        // setText does not emit textEdited, which stands for typing by a user, so the signal is
        // emitted by hand on the next line.
        titleEdit->setText(QStringLiteral("Winter"));
        emit titleEdit->textEdited(titleEdit->text());
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QCOMPARE(formatTag(path, "title"), QStringLiteral("Winter"));
        // Writing one tag must keep the others.
        QCOMPARE(formatTag(path, "author"), QStringLiteral("Ann"));
        // After the run the page's own record must show the new title, without the file being
        // loaded again.
        QCOMPARE(page.item->editMeta().value("title").value.toString(), QStringLiteral("Winter"));
        QVERIFY(page.item->editMeta().value("title").writable);
        // The file is the only one in its folder, so no temporary copy was left beside it.
        QCOMPARE(fileNames(QFileInfo(path).path()), QStringList{"film.mp4"});
    }

    void metadataNewCoverInMatroska()
    {
        const QString path = copyAs(clip6, QStringLiteral("film.mkv"));
        const QString picture = QDir(folders->fresh()).filePath(QStringLiteral("cover.jpg"));
        QVERIFY(makePicture(picture));
        VideoMeta page;
        // Replaces the file dialog, which would wait for a user. The lambda refers to picture,
        // which is declared before page and so outlives it.
        page.wMeta->setFileChooser([&](const QString &, const QStringList &, QWidget *) {
            return QStringList{picture};
        });
        load(page, path);
        page.wMeta->changeCover();
        // Choosing a cover only notes a pending write; the file changes during the run.
        QCOMPARE(page.wMeta->writes.value("cover"), picture);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // In the finished file the cover is a picture stream of its own.
        QVERIFY(streamKinds(path).contains(QStringLiteral("picture/mjpeg")));
    }

    void metadataFailureLeavesTheFile()
    {
        const QString path = copyAs(tagged, QStringLiteral("film.mov"));
        VideoMeta page;
        load(page, path);
        // Taken after load and before the run, so it is the state that the failed run must leave
        // behind.
        const QByteArray before = readAll(path);
        // A converter that fails.
        const QString stubDir = folders->fresh();
        // The converter is replaced for the rest of the test, so from here on a run cannot
        // succeed.
        ProgramOverride stub(Program::Ffmpeg, recorder(stubDir, 1, "no"));
        // Puts a pending edit straight into the map, without going through a row's field.
        page.wMeta->writes.insert(QStringLiteral("title"), QStringLiteral("Other"));
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(readAll(path), before);
        QCOMPARE(page.item->editMeta().value("title").value.toString(), QStringLiteral("Holiday"));
        // The edit is kept after the failure, so it is still there to start again, while the
        // record shows the old title.
        QCOMPARE(page.wMeta->writes.value("title"), QStringLiteral("Other"));
    }

    // ---------------------------------------------------------------- split

    void splitPage()
    {
        VideoSplit page;
        QVERIFY(page.radioFixed->isChecked());
        QVERIFY(!page.timeFixed->isReadOnly());
        QCOMPARE(page.timeFixed->time(), QTime(0, 1, 0));
        QVERIFY(page.txtEqual->isReadOnly());
        QCOMPARE(page.txtEqual->text(), QStringLiteral("3"));
        page.radioEqual->click();
        QVERIFY(page.timeFixed->isReadOnly() && !page.txtEqual->isReadOnly());
        page.radioRange->click();
        QVERIFY(page.timeFixed->isReadOnly() && page.txtEqual->isReadOnly());
    }

    // Rows for pieces that can be cut. For fixed, 6 s in steps of 4 s gives 0-4 and 4-6, so
    // lengths 4 and 2. For equal, 6 s in 3 parts gives 2 s each.
    void split_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QTime>("step");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QList<QTime>>("ranges"); // from, to, from, to...
        QTest::addColumn<QList<double>>("lengths");
        QTest::addColumn<bool>("shortClip"); // the 2-second clip instead of the 6-second one
        using M = VideoSplit::SplitMode;
        QTest::newRow("fixed") << int(M::Fixed) << QTime(0, 0, 4) << "3" << QList<QTime>() << QList<double>{4, 2}
                               << false;
        QTest::newRow("equal") << int(M::Equal) << QTime(0, 1, 0) << " 3 " << QList<QTime>()
                               << QList<double>{2, 2, 2} << false;
        // The 2 s clip has one key frame, at 0: no second piece can start after it, so the
        // two parts are one.
        QTest::newRow("equal clamped") << int(M::Equal) << QTime(0, 1, 0) << "50" << QList<QTime>()
                                       << QList<double>{2} << true;
        // Ranges are cut in the order given, not by time: piece 1 runs from 4 s to 6 s and piece 2
        // from 1 s to 2 s, hence lengths 2 and 1.
        QTest::newRow("ranges") << int(M::Range) << QTime(0, 1, 0) << "3"
                                << QList<QTime>{QTime(0, 0, 4), QTime(0, 0, 6), QTime(0, 0, 1), QTime(0, 0, 2)}
                                << QList<double>{2, 1} << false;
    }
    void split()
    {
        QFETCH(int, mode);
        QFETCH(QTime, step);
        QFETCH(QString, parts);
        QFETCH(QList<QTime>, ranges);
        QFETCH(QList<double>, lengths);
        QFETCH(bool, shortClip);
        newOutput();
        VideoSplit page;
        // Each row sets the values of all three modes, and the mode decides which of them counts.
        chooseSplit(page, mode, step, parts, ranges);
        const QString input = shortClip ? tagged : clip6;
        const QString stem = QFileInfo(input).completeBaseName();
        load(page, input);
        // Starts before the run, so that the run's own messages are caught.
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // The text has to match the log line letter for letter, including its spelling.
        QVERIFY(LogCapture::all().contains(QStringLiteral("INFO - Split audio duraiton: 0:0:%1").arg(shortClip ? 2 : 6)));
        const QString folder = QDir(outDir).filePath(stem);
        // The page reports the folder that holds the pieces, not the single pieces.
        QCOMPARE(page.outPaths, QStringList{folder});
        QStringList expected;
        for (qsizetype i = 0; i < lengths.size(); ++i)
            expected << QStringLiteral("%1 - %2.mp4").arg(stem).arg(i + 1);
        // fileNames sorts by text, so the expected names are sorted in the same way; from ten
        // pieces on, "10" would come before "2".
        expected.sort();
        QCOMPARE(fileNames(folder), expected);
        for (qsizetype i = 0; i < lengths.size(); ++i) {
            const QString piece = QDir(folder).filePath(QStringLiteral("%1 - %2.mp4").arg(stem).arg(i + 1));
            const double got = seconds(piece);
            // Cuts fall on key frames and audio packets, so a length may be off by a little; a
            // missing or extra second would still fail.
            QVERIFY2(qAbs(got - lengths.at(i)) < 0.6, qPrintable(QString::number(got)));
            // Every piece holds its picture: 25 frames a second.
            const int frames = videoShape(piece).frames;
            // A length alone could come from the sound, so the picture is counted too: a piece of
            // 2 s has about 50 frames.
            QVERIFY2(qAbs(frames - lengths.at(i) * 25) <= 3, qPrintable(QString::number(frames)));
        }
    }

    // Counts frames where cut times and key frames don't meet. In the first row 12 s make 300
    // frames with key frames at 0, 125 and 250, so steps at 4 s and 8 s move on to 5 s and 10 s.
    // In the second the last piece is 1.5 s long: 37.5 frames, rounded to 38.
    void splitPieceFrames_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("keyInterval"); // frames between key frames
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<int>>("frames"); // per piece, 25 a second
        // B-frames and a key frame every 5 s in 4 s pieces: each piece starts on the first key
        // frame at or after its start and ends where the next begins (0-5 s, 5-10 s, 10-12 s).
        QTest::newRow("camera") << 12.0 << 125 << 4 << QList<int>{125, 125, 50};
        // 5.5 s in 2 s pieces: the last runs from 4 s to the end, not to 5 s.
        QTest::newRow("fraction at the end") << 5.5 << 25 << 2 << QList<int>{50, 50, 38};
    }
    void splitPieceFrames()
    {
        // This variable hides the helper function of the same name, so seconds(path) cannot be
        // called in this test.
        QFETCH(double, seconds);
        QFETCH(int, keyInterval);
        QFETCH(int, step);
        QFETCH(QList<int>, frames);
        const QString clip = QDir(folders->fresh()).filePath(QStringLiteral("camera.mp4"));
        QVERIFY(makeClip(clip, Clip().length(seconds).options({"-g", QString::number(keyInterval), "-bf", "2"})));
        newOutput();
        VideoSplit page;
        chooseSplit(page, int(VideoSplit::SplitMode::Fixed), QTime(0, 0, step), "3", {});
        load(page, clip);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString folder = QDir(outDir).filePath(QStringLiteral("camera"));
        // Compares the number of pieces first, so the loop below never asks for one that is not
        // there.
        QCOMPARE(fileNames(folder).size(), frames.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QString piece = QDir(folder).filePath(QStringLiteral("camera - %1.mp4").arg(i + 1));
            const int got = videoShape(piece).frames;
            QVERIFY2(qAbs(got - frames[i]) <= 3, qPrintable(QStringLiteral("%1: %2").arg(piece).arg(got)));
            // Each piece must hold both the picture and the sound, in this order.
            QCOMPARE(streamKinds(piece), (QStringList{"video/h264", "audio/aac"}));
        }
    }

    void splitTruncatedClipMakesNothing()
    {
        // The first 300000 bytes of a clip: the prober finds no duration, so there is no piece;
        // the run fails and leaves no folder.
        const QString whole = QDir(folders->fresh()).filePath(QStringLiteral("whole.mp4"));
        // Long and large enough to exceed the 300000 bytes kept below; the check after it fails
        // the test if that ever stops being true.
        QVERIFY(makeClip(whole, Clip().length(8).frame(QStringLiteral("640x480"))));
        const QByteArray bytes = readAll(whole);
        QVERIFY(bytes.size() > 300000);
        const QString cut = QDir(folders->fresh()).filePath(QStringLiteral("cut.mp4"));
        QVERIFY(writeBytes(cut, bytes.left(300000)));
        // A fixed step needs the duration to count its pieces. A range brings its own times, yet
        // it must fail as well.
        for (int mode : {int(VideoSplit::SplitMode::Fixed), int(VideoSplit::SplitMode::Range)}) {
            newOutput();
            VideoSplit page;
            chooseSplit(page, mode, QTime(0, 0, 2), "3", {QTime(0, 0, 0), QTime(0, 0, 2)});
            load(page, cut);
            LogCapture log;
            QVERIFY(runPage(page));
            QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
            QVERIFY(page.outPaths.isEmpty());
            QCOMPARE(fileNames(outDir), QStringList());
        }
    }

    // Rows whose run must start and then fail without output. A single bad range refuses the whole
    // job: in the first row 1-3 s is fine, but 4-2 s runs backwards, so the good piece is not
    // written either.
    void splitRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QTime>("step");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QList<QTime>>("ranges");
        QTest::addColumn<bool>("shortClip");
        using M = VideoSplit::SplitMode;
        // Serves as the step in all rows, but it matters in fixed mode alone, where a step of zero
        // would never move forward.
        const QTime t0(0, 0, 0);
        QTest::newRow("reversed range") << int(M::Range) << t0 << "3"
                                        << QList<QTime>{QTime(0, 0, 1), QTime(0, 0, 3), QTime(0, 0, 4), QTime(0, 0, 2)}
                                        << false;
        QTest::newRow("zero-length range") << int(M::Range) << t0 << "3"
                                           << QList<QTime>{QTime(0, 0, 2), QTime(0, 0, 2)} << false;
        // A start at 6 s is exactly the end of the 6 s clip, so there is nothing after it; an end
        // beyond the clip does not help.
        QTest::newRow("range at the end") << int(M::Range) << t0 << "3"
                                          << QList<QTime>{QTime(0, 0, 6), QTime(0, 0, 9)} << false;
        QTest::newRow("range after the end") << int(M::Range) << t0 << "3"
                                             << QList<QTime>{QTime(0, 1, 0), QTime(0, 2, 0)} << false;
        QTest::newRow("fixed 00:00:00") << int(M::Fixed) << t0 << "3" << QList<QTime>() << false;
        QTest::newRow("equal, empty field") << int(M::Equal) << t0 << "" << QList<QTime>() << false;
        // Uses the clip of 0.5 s, which has no whole second to divide into parts.
        QTest::newRow("equal, duration 0") << int(M::Equal) << t0 << "3" << QList<QTime>() << true;
    }
    void splitRefused()
    {
        QFETCH(int, mode);
        QFETCH(QTime, step);
        QFETCH(QString, parts);
        QFETCH(QList<QTime>, ranges);
        QFETCH(bool, shortClip);
        QString input = clip6;
        if (shortClip) {
            input = QDir(folders->fresh()).filePath(QStringLiteral("short.mp4"));
            // Made here because neither of the shared clips is shorter than a second.
            QVERIFY(makeClip(input, Clip().length(0.5)));
        }
        newOutput();
        VideoSplit page;
        chooseSplit(page, mode, step, parts, ranges);
        load(page, input);
        // The run does start, so the refusal is a failed task and not an ignored click.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(fileNames(outDir), QStringList());
    }

    void splitWithoutRangesMakesNothing()
    {
        newOutput();
        VideoSplit page;
        page.radioRange->click();
        // Removes the rows that the editor may already hold, so range mode is left with nothing to
        // cut.
        setRanges(page, {});
        load(page, clip6);
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(fileNames(outDir), QStringList());
        // A filter is used because the message ends with the file's path, which changes from run
        // to run.
        QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Split video: no pieces to cut from ")).isEmpty());
        // Clear: the start page, no options, the mode kept.
        page.clearUI();
        // Clearing drops the options but leaves the chosen mode, so the next file starts in the
        // same mode.
        QVERIFY(page.option.isEmpty());
        QVERIFY(page.radioRange->isChecked());
        QCOMPARE(page.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(page.pageStart));
    }

    // Pictures of every page with files added and after a run, in both themes, for a person to
    // look at: written only when QO_SHOTS_DIR names a folder.
    void screenshots()
    {
        const QString shots = qEnvironmentVariable("QO_SHOTS_DIR");
        if (shots.isEmpty())
            QSKIP("QO_SHOTS_DIR is not set");
        // Remembered so that the tests after this one find the theme unchanged.
        const QString previous = Theme::theme();
        for (const QString &theme : {Theme::light, Theme::dark}) {
            Theme::setTheme(theme);
            // Takes one picture before the run and one after it. Inside a lambda QVERIFY returns
            // from the lambda alone, so one failing page is recorded and the remaining pages still
            // get their pictures.
            auto shoot = [&](BaseTool &page, const QString &name) {
                QVERIFY(pagetest::screenshot(page, QDir(shots).filePath(name + "-added-" + theme + ".png")));
                QVERIFY(runPage(page));
                QVERIFY(pagetest::screenshot(page, QDir(shots).filePath(name + "-run-" + theme + ".png")));
            };
            // Gives each list page an output folder of its own, so its results don't collide with
            // those of the page before.
            auto shootList = [&](BaseView &page, const QString &name) {
                newOutput();
                addRecords(page, {clip6, tagged});
                shoot(page, name);
            };
            // The pages are built inside the loop, after the theme is set, so they take its style
            // from the start.
            VideoToGIF gif;
            shootList(gif, "gif");
            VideoThumbnail sheet;
            shootList(sheet, "sheet");
            VideoMerge merge;
            shootList(merge, "merge");
            VideoCompression compression;
            shootList(compression, "compression");
            VideoExtractAudio extract;
            shootList(extract, "extract");
            VideoConv conv;
            shootList(conv, "conv");

            newOutput();
            VideoMeta meta;
            // A copy, because this run writes a new title into the file.
            load(meta, copyAs(tagged, QStringLiteral("film.mp4")));
            for (const WMeta::MetaRow &row : meta.wMeta->wItems) {
                if (row.tag == QLatin1String("title")) {
                    row.edit->setText(QStringLiteral("Shot Title"));
                    // The page takes an edit from textEdited, which setText does not emit; without
                    // it the run would not start.
                    emit row.edit->textEdited(row.edit->text());
                }
            }
            shoot(meta, "meta");
            newOutput();
            VideoSplit split;
            chooseSplit(split, int(VideoSplit::SplitMode::Range), QTime(0, 1), "3",
                        {QTime(0, 0, 0), QTime(0, 0, 2), QTime(0, 0, 2), QTime(0, 0, 5)});
            load(split, clip6);
            shoot(split, "split");
        }
        Theme::setTheme(previous);
    }

private:
    // Leaves exactly these rows in the page's range editor.
    void setRanges(VideoSplit &page, const QList<QTime> &times);
    // Chooses a mode (as its radio button's click) and sets every mode's values.
    void chooseSplit(VideoSplit &page, int mode, const QTime &step, const QString &parts, const QList<QTime> &ranges)
    {
        // The mode number is the index, so the buttons must stand in the order of the SplitMode
        // values: fixed, equal, range.
        const QList<QRadioButton *> radios{page.radioFixed, page.radioEqual, page.radioRange};
        radios.at(mode)->click();
        page.timeFixed->setTime(step);
        // A read-only field refuses typing but not setText, so the values can be set whatever mode
        // is chosen.
        page.txtEqual->setText(parts);
        setRanges(page, ranges);
    }
};

void TestVideoTools::setRanges(VideoSplit &page, const QList<QTime> &times)
{
    TimeRange *editor = page.timeRange;
    // Removes the first row until none is left, and identifies it by the id stored beside it. The
    // loop ends because each call takes a row out of the list.
    while (!editor->ranges.isEmpty())
        editor->delItem(editor->ranges.first().first);
    // The times come in pairs of from and to; the bound leaves out a last time without a partner.
    for (qsizetype i = 0; i + 1 < times.size(); i += 2) {
        editor->addRange();
        // addRange appends, so the new row is the last one. The reference is fetched anew after
        // each addition, as a growing list may move its elements.
        const TimeRange::Row &row = editor->ranges.last().second;
        row.timeFrom->setTime(times.at(i));
        row.timeTo->setTime(times.at(i + 1));
    }
    // Adding a row unlocks the editor; the page locks it again unless ranges are chosen.
    page.setUI();
}

// Gives main a QApplication for the widgets. The generated moc file is included here because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestVideoTools)
#include "test_videoTools.moc"
