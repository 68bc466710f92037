/*
 * Asks the prober for the audio streams of a video, then copies each one to a file of its own in a
 * separate converter run. Each output is first written under a temporary name and gets its target
 * name only when the run exited with 0 and left a non-empty file. A record of the committed files
 * and the newly made folders goes along through the loop, so a failure at one stream also takes
 * back the streams done before it.
 */
#include "tools/media/videoAudio.h"

#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/text.h"
#include "tools/media/audioConvert.h"
#include "tools/media/converter.h"
#include "tools/media/videoProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace media {

namespace {

// Folders from path up to (not including) its first existing ancestor, deepest first.
QStringList missingFolders(const QString &path)
{
    QStringList missing;
    QString dir = QDir::cleanPath(path);
    while (!dir.isEmpty() && !QFileInfo::exists(dir)) {
        missing << dir;
        // The root is its own parent. Without the stop below, a path whose root does not exist
        // would keep the loop running for ever.
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return missing;
}

// Undoes a failed extraction: the files it committed and the folders it made.
struct Written
{
    // Holds committed targets only. A temporary file is not known here, so the caller discards its
    // own before it calls failed().
    QStringList files;
    QStringList folders;
    // Logs the line, undoes the work and answers false, so that the caller can return the result
    // directly.
    bool failed(const QString &line)
    {
        qCritical().noquote() << line;
        for (const QString &file : std::as_const(files))
            QFile::remove(file);
        // The list is deepest first, so a parent is reached after its children are gone. rmdir
        // refuses a folder that still holds something, so one that received other files meanwhile
        // stays.
        for (const QString &folder : std::as_const(folders))
            QDir().rmdir(folder);
        return false;
    }
};

} // namespace

QString audioExtension(const QString &codecName)
{
    static const QHash<QString, QString> codecExt{
        {QStringLiteral("aac"), QStringLiteral("aac")},         {QStringLiteral("mp3"), QStringLiteral("mp3")},
        {QStringLiteral("opus"), QStringLiteral("opus")},       {QStringLiteral("vorbis"), QStringLiteral("ogg")},
        {QStringLiteral("flac"), QStringLiteral("flac")},       {QStringLiteral("alac"), QStringLiteral("m4a")},
        {QStringLiteral("ac3"), QStringLiteral("ac3")},         {QStringLiteral("eac3"), QStringLiteral("eac3")},
        {QStringLiteral("dts"), QStringLiteral("dts")},         {QStringLiteral("truehd"), QStringLiteral("thd")},
        {QStringLiteral("pcm_s16le"), QStringLiteral("wav")},   {QStringLiteral("pcm_s24le"), QStringLiteral("wav")},
        {QStringLiteral("pcm_f32le"), QStringLiteral("wav")},
    };
    // Matroska audio takes nearly any codec, so a stream copy still has a container to go to when
    // the table has no entry.
    return codecExt.value(codecName, QStringLiteral("mka"));
}

bool extractAudioFromVideo(const QString &inFile, const QString &outPath, const TaskControl &control)
{
    if (const QString problem = checkInput(inFile); !problem.isEmpty()) {
        qCritical().noquote() << "Video file is not exist.";
        qCritical().noquote() << problem;
        return false;
    }
    const QString input = absolutePath(inFile);
    const QString folder = absolutePath(outPath);

    Written written;
    // Must come before mkpath, after which new folders cannot be told from old ones. With only /a
    // existing, /a/b/c gives /a/b/c and then /a/b.
    written.folders = missingFolders(folder);
    if (!QDir().mkpath(folder))
        return written.failed("Read video with error: " + QStringLiteral("cannot create the folder ") + forLog(folder));

    // The answer holds audio streams alone, so a position in it is also the number in the
    // converter's 0:a:<i>. The format tags are asked for as well because trackTagArguments gets
    // this answer.
    const ProbeResult probe = runProbe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("a"), QStringLiteral("-show_streams"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format_tags"), QStringLiteral("-of"), QStringLiteral("json"), input},
                                       control);
    if (!probe.started)
        return written.failed("Read video with error: " + probe.error);
    if (probe.exitCode != 0)
        return written.failed("Read video result: " + forLog(probe.errorOutput, 2000));
    // An empty array passes: the loop then runs zero times and the call succeeds, leaving the new
    // folder in place.
    if (!probe.answer.is_object() || !probe.answer.contains("streams") || !probe.answer["streams"].is_array())
        return written.failed("Read video with error: "
                              + (probe.error.isEmpty() ? QStringLiteral("no streams in the answer") : probe.error));

    const QString stem = fileStem(QFileInfo(input).fileName());
    const Json &streams = probe.answer["streams"];
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Json &stream = streams[i];
        if (!stream.is_object() || !stream.contains("codec_name") || !stream["codec_name"].is_string())
            return written.failed("Read video with error: " + QStringLiteral("audio stream %1 has no codec name").arg(i));
        const QString ext = audioExtension(QString::fromStdString(stream["codec_name"].get<std::string>()));
        // The stream number keeps tracks of the same codec apart, as in clip_0.aac and clip_1.aac.
        const QString target = QDir(folder).filePath(fitFileName(stem, QStringLiteral("_%1.%2").arg(i).arg(ext)));
        const QString tmp = tempPathFor(target);
        if (tmp.isEmpty())
            return written.failed("Extract audio from video with error: " + QStringLiteral("cannot write ") + forLog(target));

        // The video's tags, and the track's where the video has none of that name.
        const QStringList args = QStringList{QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-map"),
                                             QStringLiteral("0:a:%1").arg(i)}
            + trackTagArguments(probe.answer, 0, int(i)) + QStringList{QStringLiteral("-c"), QStringLiteral("copy"), tmp};
        const ChildResult result = runQuiet(FFMPEG(), args, control);
        if (result.end != ChildResult::End::Exited) {
            discardTemp(tmp);
            return written.failed("Extract audio from video with error: " + result.describe());
        }
        // The exit code alone does not decide: a run that ends with 0 but leaves an empty file is
        // a failure too.
        if (result.exitCode != 0 || !isNonEmptyFile(tmp)) {
            discardTemp(tmp);
            return written.failed("Extract audio from video result: " + forLog(result.errorTail, 2000));
        }
        QString error;
        if (!commitFile(tmp, target, &error)) {
            discardTemp(tmp);
            return written.failed("Extract audio from video with error: " + error);
        }
        // Recorded only after the commit succeeded, so failed() does not remove a file that this
        // call did not place.
        written.files << target;
    }
    return true;
}

} // namespace media
