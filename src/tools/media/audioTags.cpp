/*
 * Changes the tags, and if asked the cover, of an audio file by copying its streams into a
 * temporary file and putting that in place of the original once it has been read back.
 * setAudioMeta takes hold of the file, probes it, runs the converter with the arguments from
 * setAudioMetaArgs, probes the result and compares the two. Changed audio streams or a missing
 * cover stop the replacement, while a tag that did not take stops it only when no cover was given
 * and no other tag took. The first probe also decides whether tags are written to the container or
 * to the audio streams.
 */
#include "audioTags.h"

#include "core/inplace.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/text.h"

#include <QFileInfo>

namespace media {

namespace {

const QString SET_ERROR = QStringLiteral("Error setting audio metadata: ");

// What the read-back compares: the audio streams, the tags and whether a cover is attached.
struct Probe
{
    // Codec names in stream order, so comparing two lists shows a dropped, added or exchanged
    // stream.
    QStringList audioCodecs;
    QList<std::pair<QString, QString>> tags; // format tags, then the audio streams' tags
    int covers = 0;
    bool streamTags = false; // Ogg: the tags are the audio streams' Vorbis comments
};

// Answers nullopt both when the prober fails and when its JSON does not have the expected shape;
// setAudioMeta treats either as a reason to leave the file alone.
std::optional<Probe> probe(const QString &path, const TaskControl &control)
{
    ChildRequest request;
    request.program = FFPROBE();
    request.arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                         QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"),
                         absolutePath(path)};
    request.timeoutMs = 120000;
    request.control = &control;
    const ChildResult result = runChild(request);
    if (!result.ok())
        return std::nullopt;
    try {
        const Json json = Json::parse(decodeDroppingInvalid(result.stdOut).toStdString());
        Probe p;
        // Format tags and stream tags go into one list, so a name can occur more than once;
        // notTaken has to look at all its occurrences. Values that are not strings are passed
        // over.
        const auto addTags = [&p](const Json &tags) {
            if (!tags.is_object())
                return;
            for (const auto &[key, value] : tags.items())
                if (value.is_string())
                    p.tags.append({QString::fromStdString(key), QString::fromStdString(value.get<std::string>())});
        };
        if (json.contains("format") && json["format"].contains("tags"))
            addTags(json["format"]["tags"]);
        if (json.contains("format"))
            p.streamTags = json["format"].value("format_name", "") == "ogg";
        for (const Json &stream : json.value("streams", Json::array())) {
            const std::string type = stream.value("codec_type", "");
            if (type == "audio") {
                p.audioCodecs << QString::fromStdString(stream.value("codec_name", ""));
                if (stream.contains("tags"))
                    addTags(stream["tags"]);
            }
            // Counted on streams of any type; a stream without the flag reads as 0.
            if (stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1)
                ++p.covers;
        }
        return p;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool writable(const QString &key)
{
    // The converter splits its metadata argument at the first "=", so the name "a=b" with the
    // value "c" would set tag "a" to "b=c". "cover" is a reserved key, not a tag. The argument
    // builder, the read-back and the count of edits share this test and must go on agreeing.
    return !key.isEmpty() && key != QLatin1String("cover") && !key.contains(QLatin1Char('='));
}

// What of the file itself the rewrite lost ("" when nothing): its audio streams or its cover.
QString damage(const Probe &in, const Probe &out, bool cover)
{
    if (out.audioCodecs != in.audioCodecs)
        return QStringLiteral("the audio streams changed (") + in.audioCodecs.join(QLatin1Char(',')) + " -> "
            + out.audioCodecs.join(QLatin1Char(',')) + ")";
    // A cover is expected when one was given or the input had one. Only its presence is tested,
    // not the number, because a new cover takes the place of all the old pictures and two may
    // rightly become one.
    if ((cover || in.covers > 0) && out.covers == 0)
        return QStringLiteral("the cover was not written");
    return {};
}

// The tags of editMeta that do not read back as written.
QStringList notTaken(const Probe &out, const TagEdits &editMeta)
{
    QStringList lost;
    for (const auto &[key, value] : editMeta) {
        if (!writable(key))
            continue;
        // An empty value asks for removal, so it starts as taken and any non-empty tag of that
        // name refutes it. A set value starts as not taken and one equal text confirms it: title
        // "New" is confirmed by TITLE "New", since names are compared without case but values
        // exactly.
        bool stuck = value.isEmpty();
        for (const auto &[tag, text] : out.tags) {
            if (tag.compare(key, Qt::CaseInsensitive) != 0)
                continue;
            if (value.isEmpty() && !text.isEmpty())
                stuck = false;
            else if (!value.isEmpty() && text == value)
                stuck = true;
        }
        if (!stuck)
            lost << key;
    }
    return lost;
}

QString namesForLog(const QStringList &names)
{
    QStringList shown;
    for (const QString &name : names)
        shown << forLog(name, 80);
    return shown.join(QStringLiteral(", "));
}

} // namespace

QStringList setAudioMetaArgs(const QString &inFile, const TagEdits &editMeta, const QString &cover,
                             const QString &outPath, bool streamTags)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-i"), absolutePath(inFile)};
    // Options before an "-i" belong to that input, so the image format must stand between the two
    // inputs. The maps take only the audio of the file and the picture of the cover, which drops
    // the pictures the file had.
    if (!cover.isEmpty()) {
        // "-f image2 -pattern_type none": a "%" in the picture's name is no image sequence.
        args << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-pattern_type")
             << QStringLiteral("none") << QStringLiteral("-i") << absolutePath(cover) << QStringLiteral("-map")
             << QStringLiteral("0:a") << QStringLiteral("-map") << QStringLiteral("1:v")
             << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
        // Asks for ID3v2.3 instead of the muxer's default 2.4, which some players do not read. The
        // test looks at the output's name, in setAudioMeta the temporary one.
        if (outPath.toLower().endsWith(QLatin1String(".mp3")))
            args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    }
    args << QStringLiteral("-c") << QStringLiteral("copy");
    // An edit with an empty value becomes "title=", which makes the converter delete the tag. For
    // Ogg the edit goes to all audio streams, where the tags live.
    for (const auto &[key, value] : editMeta)
        if (writable(key))
            args << (streamTags ? QStringLiteral("-metadata:s:a") : QStringLiteral("-metadata"))
                 << key + QLatin1Char('=') + value;
    args << outPath;
    return args;
}

// True means the file was replaced and all writable edits took. False does not mean the file is
// unchanged: it may have been replaced with some tags missing. notWritten is filled only after a
// replacement, with an empty list when nothing was lost.
bool setAudioMeta(const QString &inFile, const TagEdits &editMeta, const QString &cover, const TaskControl &control,
                  QStringList *notWritten)
{
    // A skipped name only causes this warning and does not fail the edit; "cover" is passed over
    // silently.
    for (const auto &[key, value] : editMeta) {
        Q_UNUSED(value);
        if (key != QLatin1String("cover") && !writable(key))
            qWarning().noquote() << "Set audio meta: tag name skipped: " + forLog(key);
    }
    // A link is followed: the file it names is rewritten and the link stays.
    if (const QString problem = checkInput(inFile); !problem.isEmpty()) {
        qCritical().noquote() << SET_ERROR + problem;
        return false;
    }
    const QString target = QFileInfo(inFile).canonicalFilePath();
    // The edit owns the file from before ffmpeg reads it until the result is in place.
    FileEdit edit;
    if (QString why; !edit.begin(target, control, &why)) {
        qCritical().noquote() << SET_ERROR + "the file cannot be edited: " + forLog(why);
        return false;
    }
    if (const QString problem = cover.isEmpty() ? QString() : checkInput(cover); !problem.isEmpty()) {
        qCritical().noquote() << SET_ERROR + "the cover: " + problem;
        return false;
    }
    // Needed before the run: it supplies streamTags for the arguments and the baseline that
    // damage() compares with.
    const std::optional<Probe> before = probe(target, control);
    if (!before) {
        qCritical().noquote() << SET_ERROR + "cannot read the streams of " + forLog(inFile);
        return false;
    }
    const QString tmp = tempPathFor(target);
    if (tmp.isEmpty()) {
        qCritical().noquote() << SET_ERROR + "cannot create a temporary file beside " + forLog(inFile);
        return false;
    }

    // From here on the temporary file has to be cleaned up, so no branch below returns early; the
    // outcome goes into these two flags and the discard at the end is reached.
    bool result = false, replaced = false;
    ChildRequest request;
    request.program = FFMPEG();
    request.arguments = setAudioMetaArgs(target, editMeta, cover, tmp, before->streamTags);
    request.control = &control;
    const QStringList command = QStringList{request.program} + request.arguments;
    qInfo().noquote() << "Set audio meta command: " + forLog(command.join(QLatin1Char(' ')), 1 << 20);
    const ChildResult run = runChild(request);
    // Each branch relies on the ones before it having passed: the result is probed only after a
    // clean exit without a write error, and `after` is dereferenced only where it holds a value.
    if (run.end == ChildResult::End::FailedToStart) {
        qCritical().noquote() << "FFmpeg not found: " + run.describe();
    } else if (run.end == ChildResult::End::Exited && run.exitCode != 0) {
        qCritical().noquote() << "Call error: " + commandError(command, run);
    } else if (!run.ok()) {
        qCritical().noquote() << SET_ERROR + run.describe();
    } else if (const QString writeError = outputWriteError(run.errorTail); !writeError.isEmpty()) {
        // ffmpeg 5.1 exits 0 after a failed trailer write.
        qCritical().noquote() << SET_ERROR + forLog(writeError, 1000);
    } else if (const std::optional<Probe> after = probe(tmp, control); !after) {
        qCritical().noquote() << SET_ERROR + "the written file cannot be read";
    } else if (const QString damaged = damage(*before, *after, !cover.isEmpty()); !damaged.isEmpty()) {
        qCritical().noquote() << SET_ERROR + damaged;
    } else {
        // A tag the container cannot keep does not hold back the edits that took.
        const QStringList lost = notTaken(*after, editMeta);
        // Counts the edits notTaken could report, so that the two numbers can be compared.
        qsizetype tags = 0;
        for (const QString &key : editMeta.keys())
            tags += writable(key) ? 1 : 0;
        // With two edits and both lost, the rewrite would change nothing asked for, so the
        // original stays. With three edits and one lost, or with a new cover, the file is replaced
        // and the lost names are reported. With no edits `lost` is empty and the replacement goes
        // ahead.
        if (cover.isEmpty() && !lost.isEmpty() && lost.size() == tags) {
            qCritical().noquote() << SET_ERROR + "tags not written: " + namesForLog(lost);
        } else {
            QString error;
            replaced = edit.replaceWith(tmp, &error);
            if (!replaced)
                qCritical().noquote() << SET_ERROR + error;
            else if (!lost.isEmpty())
                qCritical().noquote() << SET_ERROR + "tags not written: " + namesForLog(lost)
                        + "; the other edits were written";
            if (replaced && notWritten)
                *notWritten = lost;
            result = replaced && lost.isEmpty();
        }
    }
    // After a replacement the temporary file has become the target, so there is nothing left to
    // discard.
    if (!replaced)
        discardTemp(tmp);
    return result;
}

} // namespace media
