/*
 * Reads tags, duration, chapters, bit rate and cover from an audio file by running a child process
 * and parsing what it prints. One path takes the converter's description from standard error, cuts
 * off the part about its output, gathers the tag lines and searches them with regular expressions.
 * The other path takes the prober's JSON as it is and leaves the choice of the right tags to
 * fileTags. Both refuse a bad input first, and a failure ends in a log line and a fallback, not in
 * an exception. The text path gets the cover in the same converter run, the JSON path in a second
 * run after the prober succeeded.
 */
#include "audioMeta.h"

#include "core/log.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace media {

namespace {

// The lookbehind keeps "bitrate:" out of the match, so group 1 is the space and group 2 the
// digits: "bitrate: 128 kb/s" gives 128. Text without a number there, such as "bitrate: N/A", does
// not match.
const QString BITRATE_PATTERN = QStringLiteral("(?<=bitrate:)( )([0-9]+) kb");

// A tag's line in the text of inputTags: the name at the start of its line.
QString tagPattern(const char *tag)
{
    // The anchor keeps "artist" from matching inside "album_artist : x", and the colon after
    // optional spaces keeps "date" from matching a longer name. The value is group 2, up to the
    // end of the line. The tag name goes in unescaped, so it must hold no pattern characters.
    return QStringLiteral("(?m)^(%1 *: *)(.*)").arg(QLatin1String(tag));
}

// Arguments that copy the input's attached picture, and nothing else, as one picture: every
// video stream ("0:v") but those that are not attached pictures ("0:V"). Without one there is
// no output stream, and the converter writes nothing.
QStringList attachedPictureOnly()
{
    // The order counts: the first map selects, the second takes away from that selection. The
    // question marks keep a map that finds no stream from being an error of its own.
    return {QStringLiteral("-map"), QStringLiteral("0:v?"), QStringLiteral("-map"), QStringLiteral("-0:V?"),
            QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-frames:v"), QStringLiteral("1")};
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The part of a converter description that describes its inputs: chapters are listed again
// under "Output #", shifted by the output's start time.
QString inputPart(const QString &description)
{
    // Anchored at a line start, so a tag value with "Output #" in its middle does not cut the
    // description short. A run without an output has no such line and the whole text counts as
    // input.
    static const QRegularExpression output(QStringLiteral("^Output #"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = output.match(description);
    return m.hasMatch() ? description.left(m.capturedStart()) : description;
}

// Indentation of a description line.
qsizetype indentOf(const QString &line)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == QLatin1Char(' '))
        ++n;
    return n;
}

// The prober's answer describes an Ogg file (its tags live on the audio stream).
bool isOgg(const Json &probe)
{
    // The contains and is_object tests must come first: operator[] on a const object needs an
    // existing key, and value() throws on anything but an object. A missing format_name reads as
    // "" and so is not Ogg.
    return probe.is_object() && probe.contains("format") && probe["format"].is_object()
        && probe["format"].value("format_name", "") == "ogg";
}

} // namespace

// getAudioCover after the input check.
void writeCover(const QString &file_path, const QString &cover, const TaskControl &control);

// Works as a small state machine over the lines: owner tells whose header came last, block whether
// a Metadata block is open, and into which list takes its lines. The input's own lines come before
// the audio streams' in the answer.
QString inputTags(const QString &description)
{
    // The input's own block (right under "Input #0") first, then the audio streams' blocks.
    // Chapter titles and the blocks of pictures and other streams are not the file's tags.
    enum class Owner { Input, Audio, Other };
    QStringList own, audio;
    Owner owner = Owner::Other;
    qsizetype block = -1; // indentation of the open "Metadata:" line, -1 when none
    QStringList *into = nullptr;
    // The cut changes nothing for parseAudioMeta, which passes text already cut, but a direct
    // caller may pass the whole description.
    for (const QString &raw : inputPart(description).split(QLatin1Char('\n'))) {
        const QString line = QString(raw).remove(QLatin1Char('\r'));
        const QString text = line.trimmed();
        const qsizetype indent = indentOf(line);
        // Deeper indentation than the "Metadata:" line means the block is still open: with that
        // line at 2 spaces, "    title : x" at 4 is a tag and "  Duration: ..." at 2 closes the
        // block. This test precedes the header tests, so a tag line that reads like "Stream #" is
        // not taken for a header.
        if (block >= 0 && indent > block && !text.isEmpty()) {
            if (into)
                *into << raw.mid(indent); // values as found, only the indentation goes
            continue;
        }
        block = -1;
        if (text.startsWith(QLatin1String("Input #")))
            owner = Owner::Input;
        else if (text.startsWith(QLatin1String("Stream #")))
            owner = text.contains(QLatin1String(": Audio: ")) ? Owner::Audio : Owner::Other;
        else if (text.startsWith(QLatin1String("Chapter #")) || text.startsWith(QLatin1String("Chapters:")))
            owner = Owner::Other;
        else if (text == QLatin1String("Metadata:")) {
            block = indent;
            // With a null target the block is open all the same, so the tag lines of a picture or
            // chapter are consumed and dropped instead of being looked at as headers.
            into = owner == Owner::Input ? &own : owner == Owner::Audio ? &audio : nullptr;
        }
    }
    return (own + audio).join(QLatin1Char('\n'));
}

MetaMap AudioMeta::toMap() const
{
    MetaMap map;
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("author"), author);
    map.insert(QStringLiteral("description"), description);
    map.insert(QStringLiteral("album"), album);
    map.insert(QStringLiteral("date"), date);
    map.insert(QStringLiteral("copyright"), copyright);
    map.insert(QStringLiteral("genre"), genre);
    map.insert(QStringLiteral("duration"), duration);
    map.insert(QStringLiteral("chapters"), QVariant::fromValue(chapters));
    map.insert(QStringLiteral("bitrate"), bitrate);
    return map;
}

// Equality is Chapter's own operator==, so A, B, A gives A, B. Each chapter is looked up in the
// kept list, which makes the cost quadratic in the number of chapters.
QList<Chapter> rm_repeat(const QList<Chapter> &chps)
{
    QList<Chapter> kept;
    for (const Chapter &c : chps)
        if (!kept.contains(c))
            kept.append(c);
    return kept;
}

// Tags are searched only in the gathered tag lines, while duration, chapters and bit rate are
// searched in the whole input part, because they stand outside the blocks inputTags keeps. An
// empty description is accepted: it gives the file name's stem as title and the default duration.
AudioMeta parseAudioMeta(const QString &description, const QString &inPath)
{
    AudioMeta meta;
    const QString input = inputPart(description);
    const QString tags = inputTags(input);
    const auto search = [&](const char *tag) { return searchMediaMeta(tagPattern(tag), tags); };
    // Trimmed before the test for emptiness, so a title of blanks counts as missing and the file
    // name's stem takes its place.
    meta.title = search("title").trimmed();
    if (meta.title.isEmpty())
        meta.title = fileStem(QFileInfo(inPath).fileName());
    meta.author = search("artist");
    if (meta.author.isEmpty())
        meta.author = search("author");
    meta.description = search("description");
    if (meta.description.isEmpty())
        meta.description = search("comment");
    meta.album = search("album");
    meta.date = search("date");
    meta.copyright = search("copyright");
    meta.genre = search("genre");
    meta.duration = searchMediaMeta(DURATION_PATTERN, input);
    if (meta.duration.isEmpty())
        meta.duration = QStringLiteral("00:00:01");
    meta.chapters = rm_repeat(searchMediaMetaChapters(CHAPTER_PATTERN, input));
    meta.bitrate = searchMediaMeta(BITRATE_PATTERN, input);
    return meta;
}

AudioMeta getAudioMeta(const QString &inPath, const QString &cover, const TaskControl &control)
{
    // Declared outside the try block, so the lines gathered before an error or a timeout still
    // reach parseAudioMeta.
    QString description;
    try {
        if (const QString problem = checkInput(inPath); !problem.isEmpty())
            throw MediaError(problem);
        ChildRequest request;
        request.program = FFMPEG();
        request.arguments = {QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath),
                             QStringLiteral("-hide_banner")};
        // The attached picture, if any, goes to `cover` (never a video stream: a video's frames
        // are no cover, and copying them costs a whole read of the file); "-update 1" writes
        // that one name even when it holds "%".
        if (!cover.isEmpty())
            request.arguments << attachedPictureOnly() << QStringLiteral("-f") << QStringLiteral("image2")
                              << QStringLiteral("-update") << QStringLiteral("1") << absolutePath(cover);
        // Nothing on standard output is used here; the description arrives on standard error.
        request.onStdOutLine = [](const QString &) {};
        // The line break is needed later: inputTags splits on it, and CHAPTER_PATTERN spans three
        // lines.
        request.onStdErrLine = [&](const QString &line) {
            description += line;
            description += QLatin1Char('\n');
        };
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        // The exit code is deliberately not looked at. Without an output the converter prints the
        // description and then ends with an error, which is the normal course when `cover` is
        // empty or the file has no picture.
        if (result.end == ChildResult::End::FailedToStart) {
            description.clear();
            throw MediaError(result.describe());
        }
        if (result.end == ChildResult::End::TimedOut || result.end == ChildResult::End::Cancelled)
            qCritical().noquote() << "Get audio meta data: " + result.describe();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get audio meta data: " + errorText(e);
    }
    return parseAudioMeta(description, inPath);
}

Json getAudioMeta2(const QString &inPath, const QString &cover, const TaskControl &control)
{
    qInfo().noquote() << "Use ffprobe to get audio meta";
    try {
        if (const QString problem = checkInput(inPath); !problem.isEmpty())
            throw MediaError(problem);
        ChildRequest request;
        request.program = FFPROBE();
        request.arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                             QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                             QStringLiteral("-print_format"), QStringLiteral("json"), absolutePath(inPath)};
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        // Must stand before the ok() test: a prober that ran and rejected the file gives an empty
        // object without a log line, while a failed start, a timeout or a cancellation is thrown
        // and logged below.
        if (result.end == ChildResult::End::Exited && result.exitCode != 0)
            return Json::object();
        if (!result.ok())
            throw MediaError(result.describe());
        // Runs before the JSON is parsed, so the cover is saved even when the answer turns out
        // unusable. It catches its own errors, so a missing cover does not cost the tags.
        writeCover(inPath, cover, control);
        // Json::parse throws on malformed UTF-8 as well as on broken syntax, hence the decoding
        // step before it.
        Json json = Json::parse(decodeDroppingInvalid(result.stdOut).toStdString());
        if (!json.is_object())
            throw MediaError(QStringLiteral("the prober's answer is not a JSON object"));
        return json;
    } catch (const std::exception &e) {
        qCritical().noquote() << "Use ffprobe to get audio meta: " + errorText(e);
    }
    return Json::object();
}

Json fileTags(const Json &probe)
{
    const Json none = Json::object();
    if (!probe.is_object() || !probe.contains("format") || !probe["format"].is_object())
        return none;
    const Json &format = probe["format"];
    if (!isOgg(probe))
        return format.contains("tags") && format["tags"].is_object() ? format["tags"] : none;
    // The first audio stream decides alone: if it has no tags the answer is empty, and later audio
    // streams are not consulted.
    if (probe.contains("streams") && probe["streams"].is_array())
        for (const Json &stream : probe["streams"])
            if (stream.is_object() && stream.value("codec_type", "") == "audio")
                return stream.contains("tags") && stream["tags"].is_object() ? stream["tags"] : none;
    return none;
}

bool editableTag(const Json &probe, const QString &tag)
{
    // An empty probe is not Ogg, so after a failed read the names the muxer writes count as not
    // editable.
    return isOgg(probe) || !writtenByMuxer(tag);
}

void writeCover(const QString &file_path, const QString &cover, const TaskControl &control)
{
    try {
        ChildRequest request;
        request.program = FFMPEG();
        // The picture goes to standard output and is held in memory, so `cover` is not touched
        // until the run has succeeded and delivered bytes.
        request.arguments = QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                        absolutePath(file_path)}
            + attachedPictureOnly() + QStringList{QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-")};
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        // This is the ordinary end for a file without an attached picture, since the converter
        // refuses an output with no streams. It is logged and not thrown.
        if (result.end == ChildResult::End::Exited && result.exitCode != 0) {
            qCritical().noquote() << "There is no cover in audio: "
                    + commandError(QStringList{request.program} + request.arguments, result);
            return;
        }
        if (!result.ok())
            throw MediaError(result.describe());
        if (result.stdOut.isEmpty())
            return;
        // QSaveFile writes to a temporary file and commit() renames it over `cover`. A failed
        // open, a short write or a failed commit leaves an earlier cover as it was.
        QSaveFile file(cover);
        if (!file.open(QIODevice::WriteOnly) || file.write(result.stdOut) != result.stdOut.size() || !file.commit())
            throw MediaError(cover + QStringLiteral(": ") + file.errorString());
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get audio cover:  " + errorText(e);
    }
}

void getAudioCover(const QString &file_path, const QString &cover, const TaskControl &control)
{
    // getAudioMeta2 has checked its input already and calls writeCover directly; other callers get
    // the check here.
    if (const QString problem = checkInput(file_path); !problem.isEmpty()) {
        qCritical().noquote() << "Get audio cover:  " + problem;
        return;
    }
    writeCover(file_path, cover, control);
}

} // namespace media
