/*
 * Builds five audio pages and passes their static ToolClass descriptions to a catalogue. Metadata
 * and split work on one record in a panel; merge, compression and conversion work on lists through
 * AudioListPage. The controls' choices are gathered in an option map, and doTask reads them from
 * the run's settings instead of the widgets. Metadata has to be read before a split or a merge,
 * because both take the duration from the record's meta text. The audio work itself is done by
 * functions in the media namespace, which get the run's control or one derived from it.
 */
#include "tools/audio/audioTools.h"

#include "core/text.h"
#include "platform/platform.h"
#include "tools/media/audioConvert.h"
#include "tools/media/audioMeta.h"
#include "tools/media/audioTags.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"
#include "widgets/ui.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QListView>
#include <QLocale>
#include <QSpacerItem>

#include <algorithm>

namespace {

// A compile-time constant, true when one of the three platform constants is true.
constexpr bool AUDIO_TOOLS_SUPPORT = WIN || MAC || LINUX;

// Keys of the option map. One method writes a value and another reads it back, for example
// condition() and doTask(), so both must go through the same constant.
const QString OUT_EXT = QStringLiteral("outExt");
const QString QUALITY = QStringLiteral("quality");
// AudioMerge::doTask puts the total seconds of its inputs under this key.
const QString ALL_DURATION = QStringLiteral("allDuration");
const QString SPLIT_MODE = QStringLiteral("splitMode");
const QString SPLIT_STEP = QStringLiteral("splitStep");
const QString SPLIT_PARTS = QStringLiteral("splitParts");
const QString SPLIT_RANGES = QStringLiteral("splitRanges");
// From here on the keys name metadata entries of a record, not options. KEY_COVER is a tag name
// among the metadata page's edits.
const QString KEY_TITLE = QStringLiteral("title");
const QString KEY_AUTHOR = QStringLiteral("author");
const QString KEY_DURATION = QStringLiteral("duration");
const QString KEY_CHAPTERS = QStringLiteral("chapters");
const QString KEY_COVER = QStringLiteral("cover");

// Inputs of the metadata and split pages, written with the leading dot. The list pages give lists
// of their own: merge leaves out .m4b, for example, and conversion adds .mp4.
const QStringList AUDIO_IN_EXTS = {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"};

// Fills in what the five audio classes share. It returns a plain copy, so a caller can still set
// outExts, taskType or flags before the copy becomes its static class.
template <class T>
ToolClass audioToolClass(const QString &className, const QString &name, const QString &description,
                         const QStringList &inExts, bool hasProgress)
{
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = {ProductList::Ultra, ProductList::Audio};
    c.support = AUDIO_TOOLS_SUPPORT;
    c.inExts = inExts;
    c.initItem = BaseTool::defaultItem(true, hasProgress);
    return c;
}

// Whole seconds of a record's "h:m:s" duration; throws when it is not that form.
qint64 durationSeconds(const RecordPtr &item)
{
    // "0:03:05" gives 185. A text that cannot be parsed raises an exception instead of passing for
    // a length of 0. AudioSplit::doTask catches it; AudioMerge::doTask lets it through to its
    // caller.
    const QString text = item->meta(KEY_DURATION).toString();
    const std::optional<qint64> seconds = time2second(text);
    if (!seconds)
        throw media::MediaError(QStringLiteral("invalid duration: ") + pyRepr(text));
    return *seconds;
}

// The option mapping as the log shows it: {'outExt': '.mp3'}.
QString optionText(const OptionMap &option)
{
    QStringList pairs;
    for (const auto &[key, value] : option) {
        // Only texts are quoted; numbers appear bare. A list has no text form in QVariant and
        // would show as nothing after its key.
        const QString shown = value.typeId() == QMetaType::QString ? pyRepr(value.toString()) : value.toString();
        pairs << pyRepr(key) + QStringLiteral(": ") + shown;
    }
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// A JSON string's text; any other value as JSON text.
QString jsonText(const Json &value)
{
    // get<std::string>() throws on a value of another type, so the type is tested first. The
    // number 44100 goes through dump() and becomes the text "44100".
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// A JSON value as a variant: objects as maps, arrays as lists, numbers, texts, truth values.
QVariant jsonValue(const Json &value)
{
    // Containers are converted by recursion, so a nested object becomes a map inside a map.
    if (value.is_object()) {
        QVariantMap map;
        for (const auto &[key, inner] : value.items())
            map.insert(QString::fromStdString(key), jsonValue(inner));
        return map;
    }
    if (value.is_array()) {
        QVariantList list;
        for (const Json &inner : value)
            list << jsonValue(inner);
        return list;
    }
    if (value.is_boolean())
        return value.get<bool>();
    // Integers must be tested before is_number(), which is true for them too; in the other order
    // they would come out as doubles.
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    if (value.is_number())
        return value.get<double>();
    // JSON null becomes an invalid QVariant, not the text "null" that jsonText would give.
    if (value.is_null())
        return {};
    // Strings end up here and are returned without JSON quotes.
    return jsonText(value);
}

} // namespace

// Each toolClass() returns a function-local static that is built on its first call, so the
// addresses handed over here stay valid until statics are destroyed at exit.
void loadAudioTools(ToolCatalogue &catalogue)
{
    catalogue.add(&AudioMeta::toolClass());
    catalogue.add(&AudioSplit::toolClass());
    catalogue.add(&AudioMerge::toolClass());
    catalogue.add(&AudioCompression::toolClass());
    catalogue.add(&AudioConv::toolClass());
}

// ---------------------------------------------------------------- one-file pages

// ---------------------------------------------------------------- metadata

ToolClass &AudioMeta::toolClass()
{
    // The constructor passes this same object to its base class, so a page and the catalogue refer
    // to one description.
    static ToolClass c = audioToolClass<AudioMeta>(
        QStringLiteral("AudioMeta"), QStringLiteral("Audio Metadata"),
        QStringLiteral("View, edit audio metadata for MP3, WAV, AAC, and more."), AUDIO_IN_EXTS, false);
    return c;
}

AudioMeta::AudioMeta(QObject *parent) : MetaPanelPage(toolClass(), parent)
{
    setUI();
}

// Produces two results from one probe: the returned map holds the probe's complete description,
// while the panel's entries are stored on the record through setEditMeta(). File facts go in
// first, then the tags.
MetaMap AudioMeta::getMeta(const RecordPtr &item)
{
    const Json probe = media::getAudioMeta2(item->inPath, item->cover());
    // Stays empty when the probe is not a JSON object; the method then still lists the path and
    // size and shows "0" for duration and bit rate.
    MetaMap meta;
    if (probe.is_object())
        for (const auto &[key, value] : probe.items())
            meta.insert(QString::fromStdString(key), jsonValue(value));

    // Reading a missing key with [] on a const Json is undefined behaviour, so each level is
    // checked before it is entered. The empty object keeps contains() usable when there is no
    // format section.
    const Json format = probe.is_object() && probe.contains("format") && probe["format"].is_object()
            ? probe["format"] : Json::object();
    auto formatText = [&format](const char *key) {
        return format.contains(key) ? jsonText(format[key]) : QStringLiteral("0");
    };
    // In each entry the second member tells whether it may be edited. It is false for these four
    // facts, while the tags below ask media::editableTag.
    EditMeta edit;
    edit.insert(QStringLiteral("file_path"), {item->inPath, false, true});
    edit.insert(QStringLiteral("size"), {item->size, false, true});
    edit.insert(QStringLiteral("duration"), {formatText("duration"), false, true});
    edit.insert(QStringLiteral("bit_rate"), {formatText("bit_rate"), false, true});
    // Kept in a variable because items() refers to the object it is called on; a temporary could
    // be gone before the loop body runs.
    const Json tags = media::fileTags(probe);
    for (const auto &[tag, value] : tags.items()) {
        const QString name = QString::fromStdString(tag);
        edit.insert(name, {jsonText(value), media::editableTag(probe, name), true});
    }
    item->setEditMeta(edit);
    return meta;
}

bool AudioMeta::condition()
{
    return !wMeta->writes.isEmpty();
}

// Writes the pending edits into the file and has three outcomes: success, a failure that names no
// tag and leaves the record as it was, and a partial failure. In the last case, with title written
// and author refused, only title is passed on to the record and the result is still false.
bool AudioMeta::doTask(RunSettings &run)
{
    const media::TagEdits edits = editsOf(run);
    if (edits.isEmpty() || !run.item)
        return false;
    QStringList notWritten;
    // The cover edit is passed on its own as well as being among the edits. notWritten collects
    // the tags that did not take.
    const bool ok = media::setAudioMeta(run.item->inPath, edits, edits.value(KEY_COVER), run.control, &notWritten);
    // A failure without named tags does not say what was written, so no value of the record is
    // changed.
    if (!ok && notWritten.isEmpty())
        return false;
    // The written texts become the record's values before the end is shown; an edit that did not
    // take stays pending (the run fails and names it).
    media::TagEdits written = edits;
    // std::as_const keeps the range loop from detaching, and so copying, the Qt list.
    for (const QString &tag : std::as_const(notWritten))
        written.remove(tag);
    WMeta::updateMetaLater(this, run.item, written);
    return ok;
}

// ---------------------------------------------------------------- split

ToolClass &AudioSplit::toolClass()
{
    // The lambda runs once, on the first call, so the fields that differ from the common ones are
    // set before the static object can be used.
    static ToolClass c = [] {
        ToolClass c = audioToolClass<AudioSplit>(
            QStringLiteral("AudioSplit"), QStringLiteral("Split Audio"),
            QStringLiteral("Easily split and trim audio files with precision, perfect for creating custom tracks "
                           "or isolating specific sections."),
            AUDIO_IN_EXTS, true);
        c.taskType = BaseTool::TaskType::singleProgress;
        return c;
    }();
    return c;
}

// Builds the four split modes from top to bottom. The order matters for setUI(), which takes an
// existing timeRange as the sign that the other controls exist.
AudioSplit::AudioSplit(QObject *parent) : MetaPanelPage(toolClass(), parent)
{
    // addSplitRows() creates the first two modes with their fields and returns the four controls
    // in exactly this order.
    std::tie(radioFixed, timeFixed, radioEqual, txtEqual) = addSplitRows(layArea);
    radioChapters = new QRadioButton(::tr(QStringLiteral("Split by chapter markers")));
    layArea->addWidget(radioChapters);
    layArea->addItem(fixedSpacer(20, 10));

    radioRange = new QRadioButton(::tr(QStringLiteral("Split by time range")));
    layArea->addWidget(radioRange);
    timeRange = std::make_unique<TimeRange>(layArea);

    // clicked is emitted for user action, not for setChecked(), so the first styling needs the
    // direct setUI() call below.
    for (QRadioButton *radio : {radioFixed, radioEqual, radioChapters, radioRange})
        connect(radio, &QRadioButton::clicked, this, &AudioSplit::setUI);
    setUI();
}

// Runs at construction and after a click on a mode. Each input field is told whether its own mode
// is the chosen one; chapter splitting has no field to update.
void AudioSplit::setUI()
{
    MetaPanelPage::setUI();
    // timeRange is made last in the constructor, so while it is null some of the pointers used
    // below may be null too.
    if (!timeRange)
        return;
    for (QRadioButton *radio : {radioFixed, radioEqual, radioChapters, radioRange})
        radio->setStyleSheet(StyleSheet::radiobox());
    styleTimeEdit(timeFixed, radioFixed->isChecked());
    styleLineEdit(txtEqual, radioEqual->isChecked());
    timeRange->setEnable(radioRange->isChecked());
}

// Drops the options together with the shown file; condition() fills them again before the next
// run.
void AudioSplit::clearUI()
{
    MetaPanelPage::clearUI();
    option.clear();
}

// Shows the metadata with no entry editable, since splitting does not change tags. The returned
// map is where doTask() later finds the duration and the chapters.
MetaMap AudioSplit::getMeta(const RecordPtr &item)
{
    MetaMap meta = media::getAudioMeta(item->inPath, item->cover()).toMap();
    EditMeta edit;
    for (const auto &[key, value] : meta)
        edit.insert(key, {value, false, true});
    item->setEditMeta(edit);
    return meta;
}

// Takes the fields of all modes into the option map, whichever mode is chosen, so splitPieces()
// needs no widget. Only the fixed step is checked here; a wrong parts text passes and is reported
// during the run.
bool AudioSplit::condition()
{
    // Range is the mode left over when none of the other three buttons is checked.
    SplitMode mode = SplitMode::Range;
    if (radioFixed->isChecked())
        mode = SplitMode::Fixed;
    else if (radioEqual->isChecked())
        mode = SplitMode::Equal;
    else if (radioChapters->isChecked())
        mode = SplitMode::Chapters;
    // A field of 00:01:30 becomes 90 seconds.
    const Hms step = timeEdit2hms(timeFixed);
    const qint64 splitStep = hms2second(step.hour, step.minute, step.second);
    if (mode == SplitMode::Fixed && splitStep <= 0) {
        // Pieces of no length would never reach the end of the file.
        qWarning().noquote() << "Split audio: a fixed duration of 00:00:00 cannot split a file.";
        return false;
    }
    // Each range is stored as a list of two texts, start then length; splitPieces() reads them
    // back by those positions.
    QVariantList ranges;
    for (const auto &[start, length] : timeRange->getRanges())
        ranges << QVariant(QStringList{start, length});
    option.clear();
    // The mode is stored as an int and cast back in splitPieces() and doTask(), so the enum's
    // numbering must be the same on both sides.
    option.insert(SPLIT_MODE, int(mode));
    option.insert(SPLIT_STEP, splitStep);
    option.insert(SPLIT_PARTS, txtEqual->text());
    option.insert(SPLIT_RANGES, ranges);
    return true;
}

// Depends on its arguments alone. A piece is a pair of texts, start and length: chapters give
// plain seconds, while ranges pass on the editor's texts unchanged.
QList<media::SplitPiece> AudioSplit::splitPieces(const OptionMap &option, qint64 duration,
                                                 const QList<media::Chapter> &chapters)
{
    QList<media::SplitPiece> pieces;
    switch (SplitMode(option.value(SPLIT_MODE).toInt())) {
    case SplitMode::Fixed:
        // Whole seconds of 0 would make no piece at all, and the run a success with nothing cut.
        if (duration < 1)
            throw media::MediaError(QStringLiteral("a file shorter than one second has no pieces of a fixed duration"));
        return media::genSplits(duration, option.value(SPLIT_STEP).toLongLong());
    case SplitMode::Equal: {
        const QString parts = option.value(SPLIT_PARTS).toString();
        const std::optional<qint64> n = pyInt(parts);
        if (!n)
            throw media::MediaError(QStringLiteral("number of parts is not a whole number: ") + pyRepr(parts));
        // A count below 1 or above the duration is replaced by the duration, which keeps the step
        // at one second or more. For 100 seconds, "3" gives a step of 100 / 3 = 33, while "0" and
        // "500" both give count 100 and step 1.
        const qint64 count = (*n < 1 || *n > duration) ? duration : *n;
        // With a duration of 0 the replacement above is itself 0, and the division below would be
        // by zero.
        if (count < 1)
            throw media::MediaError(QStringLiteral("a file shorter than one second has no equal parts"));
        return media::genSplits(duration, duration / count, true);
    }
    case SplitMode::Chapters:
        // The start is cut to whole seconds; the length is cut after the subtraction and then gets
        // one second more. A chapter from 12.0 to 30.5 gives start "12" and length 18 + 1 = "19".
        for (const media::Chapter &chapter : chapters) {
            const double start = chapter.start.toDouble();
            const double end = chapter.end.toDouble();
            pieces.append({QString::number(qint64(start)), QString::number(qint64(end - start) + 1)});
        }
        // Without chapter markers the whole file is the one piece (the second added covers the
        // fraction the duration leaves out).
        if (chapters.isEmpty())
            pieces.append({QStringLiteral("0"), QString::number(duration + 1)});
        return pieces;
    case SplitMode::Range:
        // value() returns an empty text for a missing position, where [] would be out of range.
        for (const QVariant &range : option.value(SPLIT_RANGES).toList()) {
            const QStringList both = range.toStringList();
            pieces.append({both.value(0), both.value(1)});
        }
        return pieces;
    }
    // Reached only when the stored number matches no SplitMode. The switch has no default, so a
    // compiler can warn about a mode added later without a case.
    return pieces;
}

// Cuts the record's file into a new folder named after the input, and reports that folder as the
// single output.
bool AudioSplit::doTask(RunSettings &run)
{
    const RecordPtr record = run.item;
    if (!record)
        return false;
    QDir().mkpath(run.outputPath);
    // uniquePath() is asked for a free name, so "song.mp3" gets a folder based on "song" and the
    // pieces of an earlier run are not mixed with the new ones.
    const QString folder = run.uniquePath(QDir(run.outputPath).filePath(pathStem(record->inPath)));
    if (folder.isEmpty())
        return false;
    record->setOutPath(folder);
    bool ok = false;
    // A bad duration text and a mode that can make no pieces both arrive as MediaError. Catching
    // it here lets the run go on to the folder cleanup below.
    try {
        const qint64 duration = durationSeconds(record);
        qInfo().noquote() << "Split audio duraiton: " + record->meta(KEY_DURATION).toString();
        const auto pieces = splitPieces(run.option, duration,
                                        record->meta(KEY_CHAPTERS).value<QList<media::Chapter>>());
        // Pieces of a fixed length and equal parts follow each other; chapters and ranges are
        // cut as named.
        const auto mode = SplitMode(run.option.value(SPLIT_MODE).toInt());
        // The cut must fit the way the pieces were made, so it is derived from the same stored
        // mode that splitPieces() used.
        const auto cut = mode == SplitMode::Fixed || mode == SplitMode::Equal ? media::SplitCut::Tile
                                                                               : media::SplitCut::Exact;
        ok = media::splitMedia(record->inPath, folder, duration, pieces, run.control, cut);
    } catch (const media::MediaError &e) {
        qCritical().noquote() << "Split audio: " + e.message();
    }
    // Covers a false result and a caught exception alike. QDir::rmdir() does not remove a folder
    // that has content, so pieces already cut survive a failure or a cancel.
    if (!ok) {
        // The folder made for the result stays only with pieces in it.
        QDir().rmdir(folder);
        return false;
    }
    run.outPaths = {folder};
    return true;
}

// ---------------------------------------------------------------- list pages

AudioListPage::AudioListPage(ToolClass &cls, QObject *parent) : BaseViewList(cls, parent)
{
}

// The label and chooser exist only on pages that called addFormatChooser(). The compression page
// does not, hence the null tests.
void AudioListPage::setUI()
{
    BaseViewList::setUI();
    if (labFormat)
        labFormat->setStyleSheet(StyleSheet::labelBlock());
    if (cboxFormat)
        cboxFormat->setStyleSheet(StyleSheet::combobox());
}

// Call it in the page's constructor before connecting to cboxFormat and before setUI(), which
// styles the new controls.
void AudioListPage::addFormatChooser()
{
    // Replaces the whole map, so options inserted before this call are lost.
    option = {};
    option.insert(OUT_EXT, QString());
    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    layArea->addWidget(labFormat);
    cboxFormat = new QComboBox();
    cboxFormat->setView(new QListView(cboxFormat));
    cboxFormat->setMinimumSize(150, 30);
    // The list shows "mp3" for ".mp3"; setOutExt() puts the dot back when the choice changes.
    for (const QString &ext : std::as_const(toolClass().outExts))
        cboxFormat->addItem(ext.mid(1));
    // A combo box selects its first item when it is filled, but no slot is connected yet. Without
    // this line the extension would stay empty until the user picked another format.
    option.insert(OUT_EXT, QLatin1Char('.') + cboxFormat->currentText().toLower().trimmed());
    layArea->addWidget(cboxFormat);
    layArea->addItem(fixedSpacer(10, 10));
}

MetaMap AudioListPage::getMeta(const RecordPtr &item)
{
    return media::getAudioMeta(item->inPath, item->cover()).toMap();
}

QStringList AudioListPage::getDisplay(const RecordPtr &item)
{
    return {item->meta(KEY_TITLE).toString(), item->meta(KEY_AUTHOR).toString(),
            item->meta(KEY_DURATION).toString(), formatBytes(item->size)};
}

QStringList AudioListPage::searchList(const RecordPtr &item)
{
    return {item->meta(KEY_TITLE).toString(), item->meta(KEY_AUTHOR).toString()};
}

// Expects the extension without its dot: "flac" is stored as ".flac".
void AudioListPage::setOutExt(const QString &ext)
{
    option.insert(OUT_EXT, QLatin1Char('.') + ext);
}

// An input "song.wav" with ext ".mp3" asks for "song.mp3". The folder is created first so that the
// name can be claimed inside it.
QString AudioListPage::claimOutput(const RecordPtr &item, const RunSettings &run, const QString &ext)
{
    QDir().mkpath(run.outputPath);
    // The leading :: selects the free function. Without it the call would find this member and
    // recurse without end.
    return ::claimOutput(item, run, pathStem(item->inPath) + ext);
}

// Derives a control for one record and runs the operation with it before returning. The control
// lives on this stack frame, so the operation must not keep a reference to it.
bool AudioListPage::withRowProgress(const RecordPtr &item, const RunSettings &run,
                                    const std::function<bool(const TaskControl &control)> &operation)
{
    // Inside the record's control (cancelled with the run); the row never shows more than 100.
    const TaskControl control([this, item](double percent) { progress(item, std::clamp(int(percent), 0, 100)); },
                              &run.controlFor(item));
    return operation(control);
}

// ---------------------------------------------------------------- merge

ToolClass &AudioMerge::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = audioToolClass<AudioMerge>(
            QStringLiteral("AudioMerge"), QStringLiteral("Merge Audio"),
            QStringLiteral("Merge multiple audio files into one seamlessly, supporting common formats with fast "
                           "processing and high-quality output."),
            {".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg"}, true);
        // The first entry is the chooser's starting choice, so merging begins with .mp3 selected.
        c.outExts = {".mp3", ".wav", ".flac"};
        c.taskType = BaseTool::TaskType::singleProgress;
        c.hasMovement = true;
        c.hasOutput = false;
        return c;
    }();
    return c;
}

AudioMerge::AudioMerge(QObject *parent) : AudioListPage(toolClass(), parent)
{
    addFormatChooser();
    // Connected after the chooser is filled, so filling it does not call the slot;
    // addFormatChooser() has already stored the first extension.
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioMerge::slotCboxFormatTextChanged);
    setUI();
}

void AudioMerge::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Handles all records of the run in one call, unlike the doTask() of compression and conversion,
// which gets one record at a time.
bool AudioMerge::doTask(RunSettings &run)
{
    qInfo().noquote() << "Merge audio option: " + optionText(run.option);
    QDir().mkpath(run.outputPath);
    // The name does not depend on the inputs: with .mp3 chosen, "Merge_audio.mp3" is the name that
    // uniqueFileName() starts from.
    const QString outPath = run.uniqueFileName(
        QDir(run.outputPath).filePath(QStringLiteral("Merge_audio") + run.option.value(OUT_EXT).toString()));
    if (outPath.isEmpty())
        return false;
    QStringList inputs;
    qint64 total = 0;
    // Inputs keep the order of the run's items. Durations of 0:01:30 and 0:02:00 add up to 90 +
    // 120 = 210 seconds. An unreadable duration throws here, before any merging starts.
    for (const RecordPtr &record : std::as_const(run.items)) {
        inputs << record->inPath;
        total += durationSeconds(record);
    }
    run.option.insert(ALL_DURATION, total);
    // Receives the path of the finished file from mergeAudio(); this path, not outPath, is
    // reported as the output.
    QString placed;
    if (!media::mergeAudio(inputs, outPath, run.control, total, &placed))
        return false;
    run.outPaths = {placed};
    return true;
}

// ---------------------------------------------------------------- compression

ToolClass &AudioCompression::toolClass()
{
    // Sets no outExts, since doTask() writes .mp3 for every accepted input.
    static ToolClass c = audioToolClass<AudioCompression>(
        QStringLiteral("AudioCompression"), QStringLiteral("Compress Audio"),
        QStringLiteral("Compress and optimize audio to reduce audio file size."), {".mp3", ".flac", ".wav"}, true);
    return c;
}

AudioCompression::AudioCompression(QObject *parent) : AudioListPage(toolClass(), parent)
{
    labQuality = new QLabel(::tr(QStringLiteral("Quality")));
    layArea->addWidget(labQuality);
    radioHigh = new QRadioButton(::tr(QStringLiteral("High")));
    radioMedium = new QRadioButton(::tr(QStringLiteral("Medium")));
    radioLow = new QRadioButton(::tr(QStringLiteral("Low")));
    // With a button checked from the start, condition() stores a quality even if the user touches
    // nothing.
    radioMedium->setChecked(true);
    auto *layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->addWidget(radioHigh);
    layQuality->addWidget(radioMedium);
    layQuality->addWidget(radioLow);
    layQuality->setSpacing(20);
    // The expanding spacer takes the spare width, which keeps the three buttons together at its
    // side.
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);
    setUI();
}

// Adds the quality controls to the styling of the base class; labQuality is null until the
// constructor has made them.
void AudioCompression::setUI()
{
    AudioListPage::setUI();
    if (!labQuality)
        return;
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        radio->setStyleSheet(StyleSheet::radiobox());
}

// Replaces the base class's title and author, so a search here goes by file name.
QStringList AudioCompression::searchList(const RecordPtr &item)
{
    return {pathStem(item->inPath)};
}

// The stored number rises as the quality falls: High is "0", Medium "5" and Low "9".
bool AudioCompression::condition()
{
    if (radioHigh->isChecked())
        option.insert(QUALITY, QStringLiteral("0"));
    else if (radioMedium->isChecked())
        option.insert(QUALITY, QStringLiteral("5"));
    else if (radioLow->isChecked())
        option.insert(QUALITY, QStringLiteral("9"));
    return true;
}

bool AudioCompression::doTask(const RecordPtr &item, const RunSettings &run)
{
    const QString outPath = claimOutput(item, run, QStringLiteral(".mp3"));
    if (outPath.isEmpty())
        return false;
    // Passes on the run's options under their own keys; the quality chosen in condition() reaches
    // compressAudio() this way.
    QVariantMap kwargs;
    for (const auto &[key, value] : run.option)
        kwargs.insert(key, value);
    // placeOutput() supplies the placed pointer and withRowProgress() the control, and the inner
    // call needs both. The lambdas capture locals by reference, so they have to run before this
    // method returns.
    return placeOutput(item, [&](QString *placed) {
        return withRowProgress(item, run, [&](const TaskControl &control) {
            return media::compressAudio(item->inPath, outPath, control, kwargs, placed);
        });
    });
}

// ---------------------------------------------------------------- conversion

ToolClass &AudioConv::toolClass()
{
    // .mp4 and .m4b are accepted as inputs but are not offered as output formats.
    static ToolClass c = [] {
        ToolClass c = audioToolClass<AudioConv>(
            QStringLiteral("AudioConv"), QStringLiteral("Convert Audio"),
            QStringLiteral("Supports a wide range of audio formats, allowing files to be converted between MP3, "
                           "WAV, FLAC, and more."),
            {".mp3", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".m4a", ".m4b"}, true);
        c.outExts = {".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"};
        return c;
    }();
    return c;
}

AudioConv::AudioConv(QObject *parent) : AudioListPage(toolClass(), parent)
{
    addFormatChooser();
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioConv::cboxFormatTextChanged);
    setUI();
}

void AudioConv::cboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// The extension comes from the run's options, not from the chooser, and already carries its dot.
// The nesting is the same as in AudioCompression::doTask(), without extra arguments.
bool AudioConv::doTask(const RecordPtr &item, const RunSettings &run)
{
    const QString outPath = claimOutput(item, run, run.option.value(OUT_EXT).toString());
    if (outPath.isEmpty())
        return false;
    return placeOutput(item, [&](QString *placed) {
        return withRowProgress(item, run, [&](const TaskControl &control) {
            return media::convertAudio(item->inPath, outPath, control, placed);
        });
    });
}
