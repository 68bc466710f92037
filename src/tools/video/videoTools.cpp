/*
 * Builds the video tool pages and runs their jobs. Each page's constructor lays out its option
 * widgets and then calls setUI to style them. Where a page has a condition override, it copies the
 * widgets' values into `option`, and doTask later takes its settings from the RunSettings it is
 * given, not from the widgets. The pages share one way of probing a video: getMeta stores the
 * prober's answer and duration in the record, and the tasks read them back from there. The cutting
 * and converting itself is left to the media functions, while the code here picks output names,
 * validates settings and reports failure by returning false.
 */
#include "tools/video/videoTools.h"

#include "core/log.h"
#include "core/output.h"
#include "platform/platform.h"
#include "tools/media/contactSheet.h"
#include "tools/media/split.h"
#include "tools/media/videoAudio.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoProbe.h"
#include "tools/media/videoTags.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"
#include "widgets/timeRange.h"
#include "widgets/ui.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIntValidator>
#include <QListView>
#include <QSet>
#include <QSpacerItem>

#include <stdexcept>

using namespace videopages;

namespace {

// A compile-time constant that videoToolClass copies into the `support` flag of each tool class
// built here.
constexpr bool VIDEO_TOOLS_SUPPORT = WIN || MAC || LINUX;

// Entries carry their leading dot; FormatChooser strips it for display and setOutExt puts it back.
// The order matters too: the first entry becomes the preselected output format of the merge and
// conversion pages.
const QStringList VIDEO_EXTS{QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".mov"),
                             QStringLiteral(".webm"), QStringLiteral(".avi")};

// The KEY_ names index a record's metadata, while the names from OUT_EXT to SPLIT_RANGES index a
// page's options. These strings must stay above RECORD_KEYS, which copies three of them while the
// file's globals are initialised from top to bottom. Title and author are left out of that set, so
// that a container's own tags can supply them to videoDisplay and gifName.
const QString KEY_ORIGIN = QStringLiteral("origin");
const QString KEY_DURATION = QStringLiteral("duration");
const QString KEY_EDIT_META = QStringLiteral("editMeta");
const QString KEY_TITLE = QStringLiteral("title");
const QString KEY_AUTHOR = QStringLiteral("author");
const QString OUT_EXT = QStringLiteral("outExt");
const QString QUALITY = QStringLiteral("quality");
const QString START = QStringLiteral("start");
const QString END = QStringLiteral("end");
const QString ROWS = QStringLiteral("rows");
const QString COLUMNS = QStringLiteral("columns");
const QString SPLIT_MODE = QStringLiteral("splitMode");
const QString SPLIT_STEP = QStringLiteral("splitStep");
const QString SPLIT_PARTS = QStringLiteral("splitParts");
const QString SPLIT_RANGES = QStringLiteral("splitRanges");
const QString COVER = QStringLiteral("cover");

// Names a container tag may not take in a record: the record's own keys and the video keys.
const QSet<QString> RECORD_KEYS{
    QStringLiteral("inPath"), QStringLiteral("outPath"),   QStringLiteral("size"),      QStringLiteral("status"),
    QStringLiteral("display"), QStringLiteral("hasProgress"), QStringLiteral("progress"), QStringLiteral("coverSize"),
    QStringLiteral("cover"),   QStringLiteral("hasThumbnail"), QStringLiteral("thumbnail"), QStringLiteral("hash"),
    KEY_ORIGIN,                KEY_DURATION,                KEY_EDIT_META,
};

// T is the page class that the entry stands for. The result is returned by value, so a caller can
// still adjust fields such as inExts or taskType before storing it in its own static.
template <class T>
ToolClass videoToolClass(const QString &className, const QString &name, const QString &description,
                         const Editions &category, bool hasProgress)
{
    // VIDEO_EXTS is read below, so a toolClass() function must not run from a global initialiser
    // in another source file, where this file's globals might not be constructed yet.
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = category;
    c.support = VIDEO_TOOLS_SUPPORT;
    c.inExts = VIDEO_EXTS;
    c.initItem = BaseTool::defaultItem(true, hasProgress);
    return c;
}

// Shared by the pages offered in these two editions alone; the pages that also belong to the image
// or audio edition spell out their own list.
const Editions VIDEO_EDITIONS{ProductList::Ultra, ProductList::Video};

// "h:m:s" without leading zeros of a time edit.
QString timeText(const QTimeEdit *edit)
{
    // The parts are not padded, so a time edit at 00:01:05 gives "0:1:5".
    const Hms t = timeEdit2hms(edit);
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second);
}

// Split pieces kept in an option as a list of (start, length) pairs.
QVariant piecesVariant(const QList<media::SplitPiece> &pieces)
{
    // A QVariant can hold a QStringList without registering a type, so each pair travels as a
    // two-element string list: start "5" and length "10" become ["5", "10"].
    QVariantList list;
    for (const auto &[start, length] : pieces)
        list << QVariant(QStringList{start, length});
    return list;
}

// The inverse of piecesVariant, used when the split task reads its ranges back from the options.
QList<media::SplitPiece> piecesOf(const QVariant &value)
{
    QList<media::SplitPiece> pieces;
    for (const QVariant &pair : value.toList()) {
        // value() yields an empty string for a missing element, so a short list gives an
        // incomplete piece instead of an out-of-range access.
        const QStringList both = pair.toStringList();
        pieces.append({both.value(0), both.value(1)});
    }
    return pieces;
}

// Why a piece cannot be cut from a video of `duration` whole seconds ("" when it can): the
// converter would exit 0 with an empty piece for these.
QString pieceProblem(const media::SplitPiece &piece, qint64 duration)
{
    // The editor writes whole seconds, a negative length with its sign.
    bool ok = false;
    // The sign is tested on the raw text first: "-5" reads as -5 and is refused here, before
    // pieceSeconds sees it. A text that is not a plain number, such as "0:0:5", leaves ok false
    // and goes on to the checks below.
    const double signedLength = piece.second.toDouble(&ok);
    if (ok && signedLength <= 0)
        return QStringLiteral("no length");
    const std::optional<double> start = media::pieceSeconds(piece.first);
    const std::optional<double> length = media::pieceSeconds(piece.second);
    if (!start || !length)
        return QStringLiteral("not a time");
    if (*length <= 0)
        return QStringLiteral("no length");
    // With a duration of 60, a start of 60 is refused and a start of 59 passes, whatever the
    // length. A duration of 0 skips the test, since there is no end to compare with.
    if (duration > 0 && *start >= double(duration))
        return QStringLiteral("starts at or after the end");
    return {};
}

} // namespace

// The catalogue receives the addresses of function-local statics. Each is built by its first
// toolClass() call and lasts until the program ends, and the page constructors use the same
// objects.
void loadVideoTools(ToolCatalogue &catalogue)
{
    catalogue.add(&VideoToGIF::toolClass());
    catalogue.add(&VideoThumbnail::toolClass());
    catalogue.add(&VideoMeta::toolClass());
    catalogue.add(&VideoSplit::toolClass());
    catalogue.add(&VideoMerge::toolClass());
    catalogue.add(&VideoCompression::toolClass());
    catalogue.add(&VideoExtractAudio::toolClass());
    catalogue.add(&VideoConv::toolClass());
}

// ---------------------------------------------------------------- shared

namespace videopages {

MetaMap videoMeta(const RecordPtr &item)
{
    // Everything below comes from this single probe, so the origin, duration and tags stored in a
    // record belong to the same reading of the file.
    const media::VideoRecord video = media::getVideoMeta(item->inPath, item->cover());
    MetaMap meta;
    meta.insert(KEY_ORIGIN, QVariant::fromValue(VideoOrigin{video.origin}));
    meta.insert(KEY_DURATION, video.duration);
    // Tags go in after the two fixed keys, and the filter keeps a container tag that is itself
    // called "duration" from replacing the value inserted above.
    for (const auto &[name, text] : video.tags)
        if (!RECORD_KEYS.contains(name))
            meta.insert(name, text);
    return meta;
}

Json originOf(const RecordPtr &item)
{
    const QVariant origin = item->meta(KEY_ORIGIN);
    // The type is checked first because the record may hold nothing under this key. Callers
    // therefore always get a JSON object or the stored answer, and can test it with contains().
    return origin.canConvert<VideoOrigin>() ? origin.value<VideoOrigin>().json : Json::object();
}

QStringList videoDisplay(const RecordPtr &item)
{
    const QString name = QFileInfo(item->inPath).fileName();
    // The test is for the presence of a title, not for its content: a title tag that exists but is
    // empty is shown as it is, without falling back to the stem.
    const QString title = item->hasMeta(KEY_TITLE) ? item->meta(KEY_TITLE).toString() : fileStem(name);
    // The order is relied on elsewhere: searchList takes entries 0 and 1 as title and author.
    // mid(1) drops the first character of the suffix, turning ".mp4" into "mp4".
    return {title, item->meta(KEY_AUTHOR).toString(), item->meta(KEY_DURATION).toString(),
            fileSuffix(name).mid(1), formatBytes(item->size)};
}

// Must run before quality() or setUI(), since both dereference the widgets created here.
void QualityChooser::build(QVBoxLayout *layArea)
{
    labQuality = new QLabel(::tr(QStringLiteral("Quality")));
    layArea->addWidget(labQuality);
    layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->setSpacing(20);
    radioHigh = new QRadioButton(::tr(QStringLiteral("High")));
    radioMedium = new QRadioButton(::tr(QStringLiteral("Medium")));
    radioLow = new QRadioButton(::tr(QStringLiteral("Low")));
    radioMedium->setChecked(true);
    // An explicit group keeps these three buttons exclusive among themselves. Without it, radio
    // buttons under the same parent widget exclude one another, so on the GIF page choosing a
    // quality would clear the range choice. The layout is its parent, so the group lives as long
    // as the layout.
    auto *group = new QButtonGroup(layQuality);
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow}) {
        group->addButton(radio);
        layQuality->addWidget(radio);
    }
    // The expanding spacer takes up the spare width and keeps the buttons together at the left.
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);
}

// The returned words are option values, not labels: they stay the same in every interface
// language. Medium is also the answer when no button is checked.
QString QualityChooser::quality() const
{
    if (radioHigh->isChecked())
        return QStringLiteral("high");
    if (radioLow->isChecked())
        return QStringLiteral("low");
    return QStringLiteral("medium");
}

void QualityChooser::setUI()
{
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        radio->setStyleSheet(StyleSheet::radiobox());
}

// Creates the widgets that setUI and the owning page use, so it has to come first in a page's
// constructor.
void FormatChooser::build(QVBoxLayout *layArea, const QStringList &outExts)
{
    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    layArea->addWidget(labFormat);
    cboxFormat = new QComboBox();
    // An explicit list view lets the style sheet reach the items of the drop-down; the combo box
    // takes ownership of it.
    cboxFormat->setView(new QListView());
    cboxFormat->setMinimumSize(150, 30);
    // Adding the first item to an empty combo box also selects it, so currentText() is already
    // valid when build returns. ".mp4" is listed as "mp4".
    for (const QString &ext : outExts)
        cboxFormat->addItem(ext.mid(1));
    layArea->addWidget(cboxFormat);
    layArea->addItem(fixedSpacer(10, 10));
}

void FormatChooser::setUI()
{
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

MetaMap VideoListPage::getMeta(const RecordPtr &item)
{
    return videoMeta(item);
}

QStringList VideoListPage::getDisplay(const RecordPtr &item)
{
    return videoDisplay(item);
}

QStringList VideoListPage::searchList(const RecordPtr &item)
{
    // Searches the texts already shown in the row, in videoDisplay's order. value() gives an empty
    // string when a record has no display texts yet.
    return {item->display.value(0), item->display.value(1)};
}

} // namespace videopages

// ---------------------------------------------------------------- Video to GIF

ToolClass &VideoToGIF::toolClass()
{
    // Built once, on the first call, and returned by reference, so a change made through it is
    // seen by the catalogue and by each later page.
    static ToolClass c = videoToolClass<VideoToGIF>(
        QStringLiteral("VideoToGIF"), QStringLiteral("Video to GIF"),
        QStringLiteral("Convert video file into a smooth, shareable GIF."),
        {ProductList::Ultra, ProductList::Video, ProductList::Image}, true);
    return c;
}

VideoToGIF::VideoToGIF(QObject *parent) : VideoListPage(toolClass(), parent)
{
    quality.build(layArea);
    layArea->addItem(fixedSpacer(10, 10));
    labRange = new QLabel(::tr(QStringLiteral("Duration")));
    layArea->addWidget(labRange);
    radioFullRange = new QRadioButton(::tr(QStringLiteral("Full Video")));
    radioFullRange->setChecked(true);
    layArea->addWidget(radioFullRange);
    layArea->addItem(fixedSpacer(5, 5));
    radioCustomRange = new QRadioButton(::tr(QStringLiteral("Custom Range")));
    layArea->addWidget(radioCustomRange);
    layArea->addItem(fixedSpacer(5, 5));
    // A second group, apart from the one inside `quality`, so that the range choice and the
    // quality choice do not clear each other.
    auto *btnsDuration = new QButtonGroup(this);
    btnsDuration->addButton(radioFullRange);
    btnsDuration->addButton(radioCustomRange);

    layRange = new QHBoxLayout();
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(6);
    labelFrom = new QLabel(::tr(QStringLiteral("From")));
    timeFrom = newTimeEdit(QTime(0, 0, 0));
    labelTo = new QLabel(::tr(QStringLiteral("To")));
    timeTo = newTimeEdit(QTime(0, 1, 0));
    layRange->addWidget(labelFrom);
    layRange->addWidget(timeFrom);
    layRange->addItem(fixedSpacer(10, 10));
    layRange->addWidget(labelTo);
    layRange->addWidget(timeTo);
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layArea->addLayout(layRange);

    // Both buttons rerun setUI, because the state of the two time edits depends on which of them
    // is checked.
    connect(radioFullRange, &QRadioButton::clicked, this, [this] { setUI(); });
    connect(radioCustomRange, &QRadioButton::clicked, this, [this] { setUI(); });
    // Comes last because setUI dereferences the widgets created above.
    setUI();
}

void VideoToGIF::setUI()
{
    VideoListPage::setUI();
    quality.setUI();
    for (QLabel *label : {labRange, labelFrom, labelTo})
        label->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioFullRange, radioCustomRange})
        radio->setStyleSheet(StyleSheet::radiobox());
    // The time edits are active only for a custom range; for the full video they keep their values
    // but have no effect on the run.
    const bool custom = !radioFullRange->isChecked() && radioCustomRange->isChecked();
    styleTimeEdit(timeFrom, custom);
    styleTimeEdit(timeTo, custom);
}

bool VideoToGIF::condition()
{
    option.insert(QUALITY, quality.quality());
    if (radioCustomRange->isChecked()) {
        option.insert(START, timeText(timeFrom));
        option.insert(END, timeText(timeTo));
    } else {
        // `option` outlives a single run, so the times of an earlier custom range have to be
        // removed. doTask decides by the presence of these keys whether a range applies.
        option.remove(START);
        option.remove(END);
    }
    return true;
}

QString VideoToGIF::gifName(const RecordPtr &item)
{
    // A title is free text and may contain separators that would turn the name into a path: "Part
    // 1/2" becomes "Part 12.gif". The backslash is removed on Windows alone, where it separates
    // folders; elsewhere it is an ordinary character in a name.
    QString name = item->hasMeta(KEY_TITLE) ? item->meta(KEY_TITLE).toString() : pathStem(item->inPath);
    name.remove(QLatin1Char('/'));
    if (WIN)
        name.remove(QLatin1Char('\\'));
    return name + QStringLiteral(".gif");
}

bool VideoToGIF::doTask(const RecordPtr &item, const RunSettings &run)
{
    // An empty result means that no output name could be had, and the record counts as failed
    // before any conversion starts.
    const QString out = claimOutput(item, run, gifName(item));
    if (out.isEmpty())
        return false;
    const QString q = run.option.value(QUALITY).toString();
    // The option holds "high", "medium" or "low", and the preset is looked up with a capital first
    // letter: "high" becomes "High".
    const media::GifPreset preset = media::gifPreset(q.left(1).toUpper() + q.mid(1));
    QString start = QStringLiteral("0:0:0");
    QString end = item->meta(KEY_DURATION).toString();
    // Both ends must be present for a custom range; otherwise the defaults above cover the video
    // from 0:0:0 to its stored duration.
    if (run.option.contains(START) && run.option.contains(END)) {
        start = run.option.value(START).toString();
        end = run.option.value(END).toString();
    }
    return placeOutput(item, [&](QString *placed) {
        return media::video2gif(item->inPath, out, start, end, preset.fps, preset.width, QStringLiteral("-1"),
                                run.controlFor(item), placed);
    });
}

// ---------------------------------------------------------------- contact sheet

ToolClass &VideoThumbnail::toolClass()
{
    static ToolClass c = videoToolClass<VideoThumbnail>(
        QStringLiteral("VideoThumbnail"), QStringLiteral("Create Video Thumbnail"),
        QStringLiteral("Create thumbnails for video files."),
        {ProductList::Ultra, ProductList::Video, ProductList::Image}, false);
    return c;
}

VideoThumbnail::VideoThumbnail(QObject *parent) : VideoListPage(toolClass(), parent)
{
    // One validator serves both fields. It belongs to the page because QLineEdit does not take
    // ownership of a validator.
    auto *validator = plainIntValidator(1, 99999, this);
    labSize = new QLabel(::tr(QStringLiteral("Thumbnail Grid (Rows x Columns)")));
    layArea->addWidget(labSize);
    auto *layGrid = new QHBoxLayout();
    layGrid->setContentsMargins(0, 0, 0, 0);
    layGrid->setSpacing(10);
    labRows = new QLabel(::tr(QStringLiteral("Rows")));
    txtRows = new QLineEdit(QStringLiteral("3"));
    txtRows->setFixedSize(75, 25);
    txtRows->setValidator(validator);
    labColumns = new QLabel(::tr(QStringLiteral("Columns")));
    txtColumns = new QLineEdit(QStringLiteral("3"));
    txtColumns->setFixedSize(75, 25);
    txtColumns->setValidator(validator);
    layGrid->addWidget(labRows);
    layGrid->addWidget(txtRows);
    layGrid->addItem(fixedSpacer(5, 10));
    layGrid->addWidget(labColumns);
    layGrid->addWidget(txtColumns);
    layGrid->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layGrid);
    setUI();
}

void VideoThumbnail::setUI()
{
    VideoListPage::setUI();
    for (QLabel *label : {labSize, labRows, labColumns})
        label->setStyleSheet(StyleSheet::labelBlock());
    txtRows->setStyleSheet(StyleSheet::edit());
    txtColumns->setStyleSheet(StyleSheet::edit());
}

bool VideoThumbnail::condition()
{
    // The numbers are stored as text and reach SheetSize as text, without any conversion on the
    // way.
    option.insert(ROWS, txtRows->text().trimmed());
    option.insert(COLUMNS, txtColumns->text().trimmed());
    return true;
}

bool VideoThumbnail::doTask(const RecordPtr &item, const RunSettings &run)
{
    const QString out = claimOutput(item, run, pathStem(item->inPath) + QStringLiteral(".jpg"));
    if (out.isEmpty())
        return false;
    // The prober's own duration text (seconds with a fraction); 0 when it gave none.
    QString duration = QStringLiteral("0");
    const Json origin = originOf(item);
    // Each level is tested before it is indexed, because reading a missing key from a const JSON
    // object with [] is undefined behaviour. The metadata's h:m:s duration would not do here, as
    // it has no fraction.
    if (origin.contains("format") && origin["format"].is_object() && origin["format"].contains("duration")) {
        const Json &value = origin["format"]["duration"];
        // A JSON string is unwrapped with get, since dump would keep its quotes; a number such as
        // 12.5 goes through dump and gives "12.5".
        duration = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QString::fromStdString(value.dump());
    }
    media::SheetSize size;
    size.rows = run.option.value(ROWS).toString();
    size.columns = run.option.value(COLUMNS).toString();
    return placeOutput(item, [&](QString *placed) {
        return media::genVideoThumbnail(item->inPath, out, duration, size, run.controlFor(item), placed);
    });
}

// ---------------------------------------------------------------- metadata

ToolClass &VideoMeta::toolClass()
{
    // The lambda finishes the entry before the static is initialised, so no caller can see it with
    // the default input extensions.
    static ToolClass c = [] {
        ToolClass c = videoToolClass<VideoMeta>(QStringLiteral("VideoMeta"), QStringLiteral("Video Metadata"),
                                                QStringLiteral("View, edit Video metadata."), VIDEO_EDITIONS, false);
        // Replaces the shared list with a shorter one: .webm and .avi files are not accepted by
        // this page.
        c.inExts = {QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".mov")};
        return c;
    }();
    return c;
}

VideoMeta::VideoMeta(QObject *parent) : MetaPanelPage(toolClass(), parent)
{
    setUI();
}

MetaMap VideoMeta::getMeta(const RecordPtr &item)
{
    MetaMap meta = videoMeta(item);
    // The first part of the classification names the tags that may be edited; it decides below
    // which rows the panel lets the user change.
    const QStringList editable = media::classifyVideoMeta(item->inPath).first;
    EditMeta rows;
    rows.insert(QStringLiteral("file_path"), MetaValue{item->inPath, false, true});
    rows.insert(QStringLiteral("size"), MetaValue{item->size, false, true});
    rows.insert(KEY_DURATION, MetaValue{meta.value(KEY_DURATION).toString(), false, true});
    for (const auto &[name, value] : meta) {
        // The origin is a whole JSON answer rather than a text to show, and the duration already
        // has its own read-only row.
        if (name == KEY_ORIGIN || name == KEY_DURATION || name == KEY_EDIT_META)
            continue;
        // A tag outside the editable list is still shown, but its row is read-only.
        rows.insert(name, MetaValue{value.toString(), editable.contains(name), true});
    }
    item->setEditMeta(rows);
    return meta;
}

bool VideoMeta::condition()
{
    return !wMeta->writes.isEmpty();
}

bool VideoMeta::doTask(RunSettings &run)
{
    // The edits come from the run and not from the panel, so typing in the panel while the task
    // works does not alter what is written.
    const WMeta::Writes written = editsOf(run);
    if (written.isEmpty() || !run.item)
        return false;
    // The cover is taken out of the copy and passed as an argument of its own, so it is not
    // written as a text tag. When the cover was not edited, value() gives an empty string.
    // `written` itself stays complete for the record update below.
    OrderedMap<QString> tags = written;
    tags.remove(COVER);
    if (!media::setVideoMeta(run.item->inPath, tags, written.value(COVER), run.control))
        return false;
    // The written texts become the record's values before the end is shown.
    WMeta::updateMetaLater(this, run.item, written);
    return true;
}

// ---------------------------------------------------------------- split

ToolClass &VideoSplit::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = videoToolClass<VideoSplit>(
            QStringLiteral("VideoSplit"), QStringLiteral("Split Video"),
            QStringLiteral("Easily split and trim video files with precision, perfect for creating custom tracks "
                           "or isolating specific sections."),
            VIDEO_EDITIONS, true);
        c.taskType = BaseTool::TaskType::singleProgress;
        return c;
    }();
    return c;
}

VideoSplit::VideoSplit(QObject *parent) : MetaPanelPage(toolClass(), parent)
{
    // The tuple is unpacked by position. The two radio buttons have the same type, so a changed
    // order would still compile but would swap the modes.
    std::tie(radioFixed, timeFixed, radioEqual, txtEqual) = addSplitRows(layArea);
    radioRange = new QRadioButton(::tr(QStringLiteral("Split by time range")));
    layArea->addWidget(radioRange);
    timeRange = new TimeRange(layArea);
    // Ties the editor's lifetime to the page, which deletes it as its child.
    timeRange->setParent(this);
    for (QRadioButton *radio : {radioFixed, radioEqual, radioRange})
        connect(radio, &QRadioButton::clicked, this, [this] { setUI(); });
    setUI();
}

void VideoSplit::setUI()
{
    MetaPanelPage::setUI();
    for (QRadioButton *radio : {radioFixed, radioEqual, radioRange})
        radio->setStyleSheet(StyleSheet::radiobox());
    // Only the input that belongs to the checked mode is active. The clicked handlers rerun this
    // function to keep it so.
    styleTimeEdit(timeFixed, radioFixed->isChecked());
    styleLineEdit(txtEqual, radioEqual->isChecked());
    timeRange->setEnable(radioRange->isChecked());
}

void VideoSplit::clearUI()
{
    MetaPanelPage::clearUI();
    // Nothing is lost for the next run, as condition() writes all four split options again.
    option.clear();
}

MetaMap VideoSplit::getMeta(const RecordPtr &item)
{
    const MetaMap meta = videoMeta(item);
    EditMeta rows;
    // Every row is read-only, since this page cuts the file and does not write tags back.
    for (const auto &[name, value] : meta)
        rows.insert(name, MetaValue{value, false, true});
    item->setEditMeta(rows);
    return meta;
}

bool VideoSplit::condition()
{
    // Range is the mode that remains when neither of the other two buttons is checked.
    SplitMode mode = SplitMode::Range;
    if (radioFixed->isChecked())
        mode = SplitMode::Fixed;
    else if (radioEqual->isChecked())
        mode = SplitMode::Equal;
    // The values of all three modes are stored, whichever is chosen, and doTask reads only those
    // of the stored mode. The step is kept in seconds, so 00:01:30 becomes 90.
    const Hms step = timeEdit2hms(timeFixed);
    option.insert(SPLIT_MODE, int(mode));
    option.insert(SPLIT_STEP, hms2second(step.hour, step.minute, step.second));
    option.insert(SPLIT_PARTS, txtEqual->text());
    option.insert(SPLIT_RANGES, piecesVariant(timeRange->getRanges()));
    return true;
}

bool VideoSplit::doTask(RunSettings &run)
{
    const RecordPtr record = run.item;
    const QString durationText = record->meta(KEY_DURATION).toString();
    const std::optional<qint64> seconds = time2second(durationText);
    // An unreadable duration throws, unlike the other failures here, which log a message and
    // return false. It happens before any folder is created.
    if (!seconds)
        throw std::invalid_argument("not a duration: " + forLog(durationText).toStdString());
    const qint64 duration = *seconds;
    qInfo().noquote() << "Split audio duraiton: " + durationText;

    // The piece list first: a list that cannot be cut leaves nothing behind.
    QList<media::SplitPiece> pieces;
    switch (SplitMode(run.option.value(SPLIT_MODE).toInt())) {
    case SplitMode::Fixed: {
        const qint64 step = run.option.value(SPLIT_STEP).toLongLong();
        // A zero step would never advance through the video, so it is refused before genSplits is
        // called.
        if (step < 1) {
            qCritical().noquote() << "Split video: a fixed duration of 00:00:00 cuts nothing";
            return false;
        }
        pieces = media::genSplits(duration, step);
        break;
    }
    case SplitMode::Equal: {
        const QString parts = run.option.value(SPLIT_PARTS).toString();
        // The field is free text, so the parse can fail; the message quotes the text to make
        // blanks and odd characters visible.
        std::optional<qint64> equal = pyInt(parts);
        if (!equal) {
            qCritical().noquote() << "Split video: not a number of parts: " + pyRepr(forLog(parts));
            return false;
        }
        // Pieces are at least one whole second long, so a video of 10 s asked for 20 parts is cut
        // into steps of 1 s. A count below 1 is replaced in the same way.
        if (*equal < 1 || *equal > duration)
            equal = duration;
        // Still below 1 only when the duration itself is 0; stopping here prevents a division by
        // zero below.
        if (*equal < 1) {
            qCritical().noquote() << "Split video: equal parts need a duration of at least one second";
            return false;
        }
        // Integer division gives a step in whole seconds: 10 s in 3 parts gives a step of 3. The
        // limit above keeps the step at 1 or more.
        pieces = media::genSplits(duration, duration / *equal, true);
        break;
    }
    case SplitMode::Range:
        pieces = piecesOf(run.option.value(SPLIT_RANGES));
        // All ranges are checked before the first cut, and one bad range refuses the whole job. An
        // empty list passes through this loop and is caught after the switch.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString problem = pieceProblem(pieces.at(i), duration);
            if (!problem.isEmpty()) {
                // The three texts are filled in by one arg call, so a percent sign inside a
                // piece's text is not taken for a placeholder. Ranges are counted from 1 in the
                // message.
                qCritical().noquote() << QStringLiteral("Split video: time range %1 (%2, %3): %4")
                                             .arg(i + 1)
                                             .arg(pieces.at(i).first, pieces.at(i).second, problem);
                return false;
            }
        }
        break;
    }

    // No piece (no duration from the prober, or no range): nothing to make is no success.
    if (pieces.isEmpty()) {
        qCritical().noquote() << "Split video: no pieces to cut from " + forLog(record->inPath)
                + " (duration " + forLog(durationText) + ")";
        return false;
    }

    // Reached only with a checked, non-empty piece list. The parent folder is created first, and
    // the pieces then get a folder of their own, named after the video.
    QDir().mkpath(run.outputPath);
    const QString folder = run.uniquePath(QDir(run.outputPath).filePath(pathStem(record->inPath)));
    if (folder.isEmpty())
        return false;
    record->setOutPath(folder);
    // Pieces of a fixed length and equal parts follow each other; a range is cut from the key
    // frame at or before its start, so that the piece holds all of it.
    const media::SplitCut cut = SplitMode(run.option.value(SPLIT_MODE).toInt()) == SplitMode::Range
        ? media::SplitCut::KeyFrame
        : media::SplitCut::Tile;
    // rmdir removes a folder only when it is empty, so pieces finished before a failure are kept.
    if (!media::splitMedia(record->inPath, folder, duration, pieces, run.control, cut)) {
        // The folder claimed for the result stays only with the pieces in it.
        QDir().rmdir(folder);
        return false;
    }
    // The result is reported as the folder, not as the single pieces in it.
    run.outPaths = {folder};
    return true;
}

// ---------------------------------------------------------------- merge

ToolClass &VideoMerge::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = videoToolClass<VideoMerge>(
            QStringLiteral("VideoMerge"), QStringLiteral("Merge Video"),
            QStringLiteral("Merge multiple video files into one seamlessly, supporting common formats with fast "
                           "processing and high-quality output."),
            VIDEO_EDITIONS, true);
        // The constructor fills the format chooser from this list, so each accepted input format
        // is offered as output too.
        c.outExts = VIDEO_EXTS;
        c.taskType = BaseTool::TaskType::singleProgress;
        c.hasMovement = true;
        c.hasOutput = false;
        return c;
    }();
    return c;
}

VideoMerge::VideoMerge(QObject *parent) : VideoListPage(toolClass(), parent)
{
    option = OptionMap();
    option.insert(OUT_EXT, QString());
    format.build(layArea, toolClass().outExts);
    // The chooser was filled before the signal was connected, so its first selection reached no
    // slot. This call stores it and replaces the empty value inserted above.
    setOutExt(format.cboxFormat->currentText());
    connect(format.cboxFormat, &QComboBox::currentTextChanged, this, &VideoMerge::slotCboxFormatTextChanged);
    setUI();
}

void VideoMerge::setUI()
{
    VideoListPage::setUI();
    format.setUI();
}

void VideoMerge::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

void VideoMerge::setOutExt(const QString &ext)
{
    // Puts back the dot that the chooser strips: "mkv" is stored as ".mkv", ready to be appended
    // to a file name.
    option.insert(OUT_EXT, QLatin1Char('.') + ext);
}

bool VideoMerge::doTask(RunSettings &run)
{
    // The inputs keep the order of run.items, which is the order of the joined video. Each carries
    // its stored probe answer, an empty object when the record has none.
    QList<media::VideoInput> inputs;
    for (const RecordPtr &record : std::as_const(run.items))
        inputs.append({record->inPath, originOf(record)});
    // The name does not depend on the inputs: with .mp4 chosen it is based on "Merge_video.mp4".
    const QString out = run.uniqueFileName(
        QDir(run.outputPath).filePath(QStringLiteral("Merge_video") + run.option.value(OUT_EXT).toString()));
    if (out.isEmpty())
        return false;
    QString placed;
    if (!media::mergeVideo(inputs, out, run.control, &placed))
        return false;
    // Reports the path that mergeVideo filled in, not the one requested in `out`.
    run.outPaths = {placed};
    return true;
}

// ---------------------------------------------------------------- compression

ToolClass &VideoCompression::toolClass()
{
    static ToolClass c = videoToolClass<VideoCompression>(
        QStringLiteral("VideoCompression"), QStringLiteral("Compress Video"),
        QStringLiteral("Compress and optimize video to reduce video file size."), VIDEO_EDITIONS, true);
    return c;
}

VideoCompression::VideoCompression(QObject *parent) : VideoListPage(toolClass(), parent)
{
    // Matches the button that QualityChooser checks at first, so the option and the widgets agree
    // even before condition() runs.
    option.insert(QUALITY, QStringLiteral("medium"));
    quality.build(layArea);
    setUI();
}

void VideoCompression::setUI()
{
    VideoListPage::setUI();
    quality.setUI();
}

bool VideoCompression::condition()
{
    option.insert(QUALITY, quality.quality());
    return true;
}

bool VideoCompression::doTask(const RecordPtr &item, const RunSettings &run)
{
    // The input's full name is kept, extension included, so the result has the same file type as
    // its source.
    const QString out = claimOutput(item, run, QFileInfo(item->inPath).fileName());
    if (out.isEmpty())
        return false;
    return placeOutput(item, [&](QString *placed) {
        return media::compressVideo(item->inPath, out, run.option.value(QUALITY).toString(), run.controlFor(item),
                                    placed, originOf(item));
    });
}

// ---------------------------------------------------------------- audio extraction

ToolClass &VideoExtractAudio::toolClass()
{
    static ToolClass c = videoToolClass<VideoExtractAudio>(
        QStringLiteral("VideoExtractAudio"), QStringLiteral("Extract Audio From Video"),
        QStringLiteral("Extracts high-quality audio tracks from video format quickly and reliably."),
        {ProductList::Ultra, ProductList::Video, ProductList::Audio}, false);
    return c;
}

VideoExtractAudio::VideoExtractAudio(QObject *parent) : VideoListPage(toolClass(), parent)
{
    // This page has no settings of its own, and its task reads nothing from the options.
    option = OptionMap();
    setUI();
}

bool VideoExtractAudio::doTask(const RecordPtr &item, const RunSettings &run)
{
    // One video can give several tracks, so the output is a folder named after the video rather
    // than a single claimed file.
    QDir().mkpath(run.outputPath);
    const QString folder = run.uniquePath(QDir(run.outputPath).filePath(pathStem(item->inPath)));
    item->setOutPath(folder);
    if (folder.isEmpty())
        return false;
    if (!media::extractAudioFromVideo(item->inPath, folder, run.controlFor(item))) {
        // A failed extraction leaves nothing: the folder goes when it is empty.
        QDir().rmdir(folder);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- conversion

ToolClass &VideoConv::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = videoToolClass<VideoConv>(QStringLiteral("VideoConv"), QStringLiteral("Convert Video"),
                                                QStringLiteral("Convert videos with high quality and effortless batch "
                                                               "processing."),
                                                VIDEO_EDITIONS, true);
        c.outExts = VIDEO_EXTS;
        return c;
    }();
    return c;
}

VideoConv::VideoConv(QObject *parent) : VideoListPage(toolClass(), parent)
{
    option = OptionMap();
    option.insert(OUT_EXT, QString());
    format.build(layArea, toolClass().outExts);
    // Stores the initial selection by hand, because the signal is connected only on the next line.
    setOutExt(format.cboxFormat->currentText());
    connect(format.cboxFormat, &QComboBox::currentTextChanged, this, &VideoConv::cboxFormatTextChanged);
    setUI();
}

void VideoConv::setUI()
{
    VideoListPage::setUI();
    format.setUI();
}

QStringList VideoConv::searchList(const RecordPtr &item)
{
    // Names BaseViewList explicitly to bypass the VideoListPage override, which would add the
    // author to the searched texts.
    return BaseViewList::searchList(item);
}

void VideoConv::cboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

void VideoConv::setOutExt(const QString &ext)
{
    option.insert(OUT_EXT, QLatin1Char('.') + ext);
}

bool VideoConv::doTask(const RecordPtr &item, const RunSettings &run)
{
    // Only the extension changes: "clip.mov" with ".mp4" chosen asks for "clip.mp4".
    const QString out = claimOutput(item, run, pathStem(item->inPath) + run.option.value(OUT_EXT).toString());
    if (out.isEmpty())
        return false;
    return placeOutput(item, [&](QString *placed) {
        return media::convertVideo(item->inPath, out, run.controlFor(item), placed, originOf(item));
    });
}
