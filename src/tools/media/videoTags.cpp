/*
 * Sorts a video's tags into editable and fixed ones, and rewrites tags and cover picture by stream
 * copy, without re-encoding. Classification compares the file's tags with those of a copy made
 * without them. A rewrite claims the file, probes its streams, gathers what the command needs in
 * one MetaRewrite, writes a temporary file, reads that back and only then replaces the input. The
 * command builder works from the MetaRewrite alone, so its streams, pictures and paths must be
 * filled in before it is called.
 */
#include "tools/media/videoTags.h"

#include "core/inplace.h"
#include "core/leftovers.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tools/media/converter.h"
#include "tools/media/videoProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>

namespace media {

namespace {

// The three ways a cover is handled: as a video stream marked as picture (MP4 and MOV), as an
// attachment (Matroska), or not at all.
enum class Container { Mp4, Matroska, Other };

Container containerOf(const QString &path)
{
    // The extension alone decides, in any letter case: "A.MKV" is Matroska whatever the file
    // holds.
    const QString ext = fileSuffix(QFileInfo(path).fileName()).toLower();
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mov"))
        return Container::Mp4;
    if (ext == QLatin1String(".mkv"))
        return Container::Matroska;
    return Container::Other;
}

QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const Json &value = object[key];
    // A value that is not text comes back as its JSON form, so a number 5 gives "5", while a
    // missing key gives an empty text.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// Tag lookup with the case-insensitive names the converter itself uses.
const Json *findTag(const Json &tags, const QString &name)
{
    // The result points into tags and is valid only as long as that object lives and stays
    // unchanged; null means no such tag.
    if (!tags.is_object())
        return nullptr;
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (QString::fromStdString(it.key()).compare(name, Qt::CaseInsensitive) == 0)
            return &it.value();
    return nullptr;
}

QString tagText(const Json &tags, const char *name)
{
    const Json *value = findTag(tags, QString::fromLatin1(name));
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// Returns a reference into answer, or to a shared empty object when there are no tags, so callers
// can iterate without a test. The answer must outlive the reference; passing a temporary would
// leave it dangling.
const Json &formatTags(const Json &answer)
{
    static const Json empty = Json::object();
    if (answer.is_object() && answer.contains("format") && answer["format"].is_object()
        && answer["format"].contains("tags") && answer["format"]["tags"].is_object())
        return answer["format"]["tags"];
    return empty;
}

// The tag probe of the classification; an empty answer (logged) when it fails.
Json probeTags(const QString &path, const TaskControl &control)
{
    const ProbeResult probe = runProbe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"),
                                        QStringLiteral("json"), path},
                                       control);
    if (!probe.started || probe.answer.is_null()) {
        qCritical().noquote() << "Error getting video metadata in classifyVideoMeta(): " + probe.error;
        return Json::object();
    }
    return probe.answer;
}

// What the streams of a file should look like after the rewrite: every stream but the
// pictures by type and codec, and the number of pictures.
struct StreamShape
{
    QStringList streams;
    int pictures = 0;
    bool operator==(const StreamShape &) const = default;
};

// Reduces a stream list to what must survive a rewrite. H.264 video with AAC sound and one cover
// gives "audio/aac", "video/h264" and pictures 1. Pictures are only counted, because a new cover
// may have another codec than the old one.
StreamShape shapeOf(const QList<VideoStream> &streams)
{
    StreamShape shape;
    for (const VideoStream &s : streams) {
        if (s.picture)
            ++shape.pictures;
        else
            shape.streams << s.type + QLatin1Char('/') + s.codec;
    }
    // Sorted so that two files compare equal when they hold the same streams in a different order.
    std::sort(shape.streams.begin(), shape.streams.end());
    return shape;
}

// Copies every attached picture of a Matroska input into folder, to be attached again: the
// Matroska writer would otherwise keep them as one-frame video tracks.
bool keepPictures(const QString &input, const QList<VideoStream> &streams, const QString &folder,
                  QList<KeptPicture> *kept, const TaskControl &control)
{
    for (const VideoStream &s : streams) {
        if (!s.picture)
            continue;
        // The stream index makes the file name unique within the folder, and the same index
        // selects the stream in the command below.
        KeptPicture picture{QDir(folder).filePath(QStringLiteral("picture%1").arg(s.index)), s};
        // The name has no extension to choose a format from, so one is named. With a stream copy,
        // rawvideo writes the packet's bytes unchanged, which are the picture file itself.
        const ChildResult result =
            runQuiet(FFMPEG(),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), input, QStringLiteral("-map"),
                      QStringLiteral("0:%1").arg(s.index), QStringLiteral("-c"), QStringLiteral("copy"),
                      QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-y"), picture.file},
                     control);
        // One picture that cannot be saved stops the whole edit, since the rewrite would lose it.
        if (!result.ok() || !isNonEmptyFile(picture.file)) {
            qCritical().noquote() << "Error setting video metadata: cannot copy the attached picture: "
                    + result.describe();
            return false;
        }
        // The Matroska writer needs a MIME type for an attachment, so one the input does not name
        // is found from the picture's content.
        if (picture.stream.mimeType.isEmpty())
            picture.stream.mimeType = pictureMimeType(picture.file);
        kept->append(picture);
    }
    return true;
}

struct ReadBack
{
    QString problem;   // empty when the rewrite holds what was asked
    bool tags = false; // the problem is a tag that was not kept or not written
};

// The rewritten file must hold the edits, every other tag of the input and every stream.
ReadBack readBack(const MetaRewrite &rewrite, const Json &inputTags, const TaskControl &control)
{
    const ProbeResult probe = runProbe(streamsProbeArguments(rewrite.tmpPath), control);
    if (!probe.started || probe.exitCode != 0 || probe.answer.is_null())
        return {QStringLiteral("cannot read the rewritten file: ")
                + forLog(probe.error.isEmpty() ? probe.errorOutput.trimmed() : probe.error, 500)};
    const Json &tags = formatTags(probe.answer);
    // A missing tag and an empty one both read as empty text. An edit that sets a tag to ""
    // therefore passes when ffmpeg has removed the tag.
    auto textOf = [](const Json *value) {
        return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
    };
    for (const auto &[key, value] : rewrite.editMeta) {
        // The "cover" key is skipped here as it is in the command, where it is not written as a
        // tag. The true in the result marks a tag problem, which lets setVideoMeta try the
        // key/value form.
        if (key != QLatin1String("cover") && textOf(findTag(tags, key)) != value)
            return {QStringLiteral("the tag %1 does not read back as written").arg(forLog(key)), true};
    }
    // Looks for losses among the tags nobody edited: with title and artist in the input and only
    // title edited, artist must read back with its old text. Tags for which writtenByMuxer holds
    // are not compared.
    for (auto it = inputTags.begin(); it != inputTags.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        bool edited = false;
        // Letter case is ignored, so an edit of "title" also accounts for an input tag named
        // "TITLE".
        for (const auto &entry : rewrite.editMeta)
            edited = edited || entry.first.compare(name, Qt::CaseInsensitive) == 0;
        if (!edited && !writtenByMuxer(name) && textOf(findTag(tags, name)) != textOf(&it.value()))
            return {QStringLiteral("the tag %1 was not kept").arg(forLog(name)), true};
    }
    // A new cover replaces all old pictures, so exactly one is expected then; otherwise the
    // input's number must be found again.
    StreamShape expected = shapeOf(rewrite.streams);
    if (!rewrite.cover.isEmpty())
        expected.pictures = 1;
    // The tag flag stays false here, so a lost stream ends the edit without a second attempt.
    if (shapeOf(parseStreams(probe.answer)) != expected)
        return {QStringLiteral("the rewritten file does not hold every stream")};
    return {};
}

} // namespace

// ---- Classification ----

std::pair<QStringList, QStringList> classifyVideoMeta(const QString &videoFile, const TaskControl &control)
{
    if (const QString problem = checkInput(videoFile); !problem.isEmpty()) {
        qCritical().noquote() << "Error getting video metadata in classifyVideoMeta(): " + problem;
        return {};
    }
    const QString input = absolutePath(videoFile);
    const Json original = probeTags(input, control);

    Json stripped = Json::object();
    {
        // The copy gets the input's extension because ffmpeg chooses the container by it, and each
        // container's writer adds tags of its own.
        QTemporaryFile tmp(runTempTemplate(QStringLiteral("strip")) + fileSuffix(QFileInfo(input).fileName()));
        if (!tmp.open())
            throw MediaError(QStringLiteral("cannot create a temporary file: ") + tmp.errorString());
        // Closing keeps the file and its name for ffmpeg to write to. It is deleted when tmp goes
        // out of scope, so the probe of the copy has to stay inside this block.
        tmp.close();
        // "-map_metadata -1" carries over none of the input's global tags, so a tag found in the
        // copy was put there by the writer itself.
        const ChildResult result =
            runQuiet(FFMPEG(),
                     {QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                      QStringLiteral("-c"), QStringLiteral("copy"), QFileInfo(tmp.fileName()).absoluteFilePath()},
                     control);
        if (result.end == ChildResult::End::FailedToStart)
            throw MediaError(result.startError);
        stripped = probeTags(QFileInfo(tmp.fileName()).absoluteFilePath(), control);
    }

    const Json &kept = formatTags(stripped);
    QStringList editable, fixed;
    // Both calls return a reference to the same object inside original, which is what makes the
    // two iterators a valid pair.
    for (auto it = formatTags(original).begin(); it != formatTags(original).end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        // For an MP4 with title and major_brand, the copy has a major_brand again but no title:
        // major_brand is fixed and title editable.
        if (kept.contains(it.key()))
            fixed << name;
        else
            editable << name;
    }
    return {editable, fixed};
}

// ---- Rewrite ----

QStringList streamsProbeArguments(const QString &path)
{
    // The input and the rewritten file are both probed with these entries, so their shapes can be
    // compared. The index, disposition and attachment tags are what the command builder needs.
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=index,codec_type,codec_name:stream_disposition=attached_pic:"
                           "stream_tags=filename,mimetype:format_tags"),
            QStringLiteral("-of"), QStringLiteral("json"), path};
}

QList<VideoStream> parseStreams(const Json &answer)
{
    QList<VideoStream> streams;
    if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array())
        return streams;
    for (const Json &s : answer["streams"]) {
        VideoStream stream;
        // The index is the number ffmpeg expects in "0:<index>". Without one, the position in the
        // list stands in, which equals the number of streams read so far.
        stream.index = s.contains("index") && s["index"].is_number() ? s["index"].get<int>() : int(streams.size());
        stream.type = jsonText(s, "codec_type");
        stream.codec = jsonText(s, "codec_name");
        stream.picture = s.contains("disposition") && s["disposition"].is_object()
            && s["disposition"].contains("attached_pic") && s["disposition"]["attached_pic"] == 1;
        if (s.contains("tags")) {
            stream.fileName = tagText(s["tags"], "filename");
            stream.mimeType = tagText(s["tags"], "mimetype");
        }
        streams << stream;
    }
    return streams;
}

QString pictureMimeType(const QString &path)
{
    // Only the content is looked at, not the name: pictures saved by keepPictures have no
    // extension, and a cover's extension may not match its data.
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
}

// Builds the argument list without running anything. The order matters to ffmpeg: inputs come
// first, then maps and options, and the output path last.
QStringList videoMetaArguments(const MetaRewrite &rewrite)
{
    QStringList args{QStringLiteral("-i"), rewrite.inFile};
    const bool hasCover = !rewrite.cover.isEmpty();
    auto dropPictures = [&] {
        if (!hasCover && containerOf(rewrite.inFile) == Container::Mp4)
            return;
        // A negative map such as "-0:3" takes stream 3 out of what was selected before it, so this
        // must follow "-map 0".
        for (const VideoStream &s : rewrite.streams)
            if (s.picture)
                args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(s.index);
    };
    switch (containerOf(rewrite.inFile)) {
    case Container::Mp4:
        if (hasCover) {
            // The new picture follows every kept stream; it is video stream number `videos`.
            const auto videos = std::count_if(rewrite.streams.begin(), rewrite.streams.end(), [](const VideoStream &s) {
                return s.type == QLatin1String("video") && !s.picture;
            });
            // "-pattern_type none": a "%" in the picture's name is no image sequence.
            args << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-pattern_type")
                 << QStringLiteral("none") << QStringLiteral("-i") << rewrite.cover << QStringLiteral("-map")
                 << QStringLiteral("0");
            dropPictures();
            // Mapped after the old pictures are dropped. With one film stream and an old cover,
            // videos is 1, so the new picture is "v:1" and the film, "v:0", is not marked as a
            // picture.
            args << QStringLiteral("-map") << QStringLiteral("1") << QStringLiteral("-c") << QStringLiteral("copy")
                 << QStringLiteral("-disposition:v:%1").arg(videos) << QStringLiteral("attached_pic");
        } else {
            args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c") << QStringLiteral("copy");
        }
        break;
    case Container::Matroska: {
        args << QStringLiteral("-map") << QStringLiteral("0");
        dropPictures();
        // Attachments added here follow the input's own (fonts and the like).
        auto attachment = std::count_if(rewrite.streams.begin(), rewrite.streams.end(), [](const VideoStream &s) {
            // With two fonts in the input this gives 2, so a new cover is described by "s:t:2",
            // and pictures attached again take "s:t:2", "s:t:3" and so on.
            return s.type == QLatin1String("attachment");
        });
        if (hasCover) {
            args << QStringLiteral("-attach") << rewrite.cover << QStringLiteral("-metadata:s:t:%1").arg(attachment)
                 << QStringLiteral("mimetype=") + rewrite.coverMime;
        } else {
            for (const KeptPicture &picture : rewrite.keptPictures) {
                // Counted up once for each picture, because the MIME type and the file name below
                // must both go to the same attachment.
                const QString spec = QStringLiteral("-metadata:s:t:%1").arg(attachment++);
                args << QStringLiteral("-attach") << picture.file << spec
                     << QStringLiteral("mimetype=") + picture.stream.mimeType;
                if (!picture.stream.fileName.isEmpty())
                    args << spec << QStringLiteral("filename=") + picture.stream.fileName;
            }
        }
        args << QStringLiteral("-c") << QStringLiteral("copy");
        break;
    }
    case Container::Other:
        // No cover is handled here; setVideoMeta refuses one for these containers before it builds
        // a command.
        args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c") << QStringLiteral("copy");
        break;
    }
    // Each edit is a single argument, and ffmpeg splits it at the first "=", so a value may
    // contain more of them: title set to "a=b" is passed as "title=a=b".
    for (const auto &[key, value] : rewrite.editMeta)
        if (key != QLatin1String("cover"))
            args << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
    if (rewrite.keyValueTags)
        args << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags");
    args << QStringLiteral("-y") << rewrite.tmpPath;
    return args;
}

bool setVideoMeta(const QString &inFile, const OrderedMap<QString> &editMeta, const QString &cover,
                  const TaskControl &control)
{
    auto fail = [](const QString &why) {
        qCritical().noquote() << "Error setting video metadata: " + why;
        return false;
    };
    // A link is rewritten at its target.
    const QFileInfo info(inFile);
    // Must come before the canonical path is used, because that path is empty for a file that does
    // not exist. The container is later judged by the extension of the link's target.
    if (const QString problem = checkInput(inFile); !problem.isEmpty())
        return fail(problem);
    MetaRewrite rewrite;
    rewrite.inFile = info.canonicalFilePath();
    // The edit owns the file from before ffmpeg reads it until the result is in place.
    FileEdit edit;
    if (QString why; !edit.begin(rewrite.inFile, control, &why))
        return fail(QStringLiteral("the file cannot be edited: ") + forLog(why));
    rewrite.editMeta = editMeta;
    if (!cover.isEmpty()) {
        if (const QString problem = checkInput(cover); !problem.isEmpty())
            return fail(QStringLiteral("the cover: ") + problem);
        // Refused before any child process is started, since the command for other containers
        // would leave the cover out without notice.
        if (containerOf(rewrite.inFile) == Container::Other)
            return fail(QStringLiteral("covers are written into MP4, MOV and Matroska files only"));
        rewrite.cover = absolutePath(cover);
        rewrite.coverMime = pictureMimeType(rewrite.cover);
    }

    const ProbeResult probe = runProbe(streamsProbeArguments(rewrite.inFile), control);
    // The stream list is what the result is checked against, so an edit does not go ahead on a
    // failed or partial probe.
    if (!probe.started || probe.exitCode != 0 || probe.answer.is_null())
        return fail(QStringLiteral("cannot read the video: ") + (probe.error.isEmpty() ? probe.errorOutput : probe.error));
    rewrite.streams = parseStreams(probe.answer);

    // Declared outside the condition so that the saved pictures exist until the function returns;
    // ffmpeg reads them while it writes the output.
    QTemporaryDir pictures(runTempTemplate(QStringLiteral("pictures")));
    // With a new cover the old pictures are dropped, so saving them is needed only without one.
    if (containerOf(rewrite.inFile) == Container::Matroska && rewrite.cover.isEmpty()) {
        if (!pictures.isValid())
            return fail(QStringLiteral("cannot create a temporary folder"));
        if (!keepPictures(rewrite.inFile, rewrite.streams, pictures.path(), &rewrite.keptPictures, control))
            return false;
    }

    // MP4 keeps tags outside its standard set only in its key/value form, which other players
    // read less: that form is used only when the standard one loses tags.
    const Json &inputTags = formatTags(probe.answer);
    // Runs at most twice: attempt 0 writes the standard form and attempt 1 the key/value form.
    // Every path except the continue below returns. Each attempt asks for its own temporary name,
    // because the one before was discarded.
    for (int attempt = 0;; ++attempt) {
        rewrite.tmpPath = tempPathFor(rewrite.inFile);
        if (rewrite.tmpPath.isEmpty())
            return fail(QStringLiteral("cannot write beside ") + forLog(rewrite.inFile));
        rewrite.keyValueTags = attempt > 0;
        const QStringList args = videoMetaArguments(rewrite);
        qInfo().noquote() << "Set video meta command: " + forLog((QStringList{FFMPEG()} + args).join(QLatin1Char(' ')), 4000);

        const ChildResult result = runQuiet(FFMPEG(), args, control);
        // The checks below form a chain in which the first failure sets the problem. An empty
        // problem is the only sign of success, so the file is read back only after a run that left
        // output and reported no write error.
        ReadBack check;
        const QString writeError = outputWriteError(result.errorTail);
        if (!result.ok())
            check.problem = writeError.isEmpty() ? result.describe() : writeError;
        else if (!writeError.isEmpty())
            check.problem = writeError; // ffmpeg 5.1 exits 0 after a failed trailer write
        else if (!isNonEmptyFile(rewrite.tmpPath))
            check.problem = QStringLiteral("no output written");
        else
            check = readBack(rewrite, inputTags, control);
        // The input is replaced only when every check has passed. On failure replaceWith puts its
        // reason into the problem, and the next line sets the context before it.
        if (check.problem.isEmpty() && !edit.replaceWith(rewrite.tmpPath, &check.problem))
            check.problem = QStringLiteral("cannot replace the input: ") + check.problem;
        if (check.problem.isEmpty())
            return true;
        discardTemp(rewrite.tmpPath);
        // Only a tag problem in an MP4 or MOV file is worth a second attempt. A custom tag "mood"
        // that the standard form drops is found missing by readBack and then written as a
        // key/value tag; other problems would not change with the form.
        if (check.tags && attempt == 0 && containerOf(rewrite.inFile) == Container::Mp4) {
            qInfo().noquote() << "Set video meta: " + check.problem + QStringLiteral(", writing key/value tags");
            continue;
        }
        return fail(check.problem);
    }
}

} // namespace media
