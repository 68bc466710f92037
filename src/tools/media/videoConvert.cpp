#include "tools/media/videoConvert.h"

#include "core/log.h"
#include "core/paths.h"
#include "tools/media/converter.h"
#include "tools/media/videoProbe.h"

#include <QFileInfo>

#include <functional>

namespace media {

namespace {

// Logs a finished run's exit code and whether its result exists; answers its success.
bool logReturn(const QString &phrase, const ConverterResult &result)
{
    qInfo().noquote() << phrase + QStringLiteral("%1, out file exist: %2")
                                      .arg(result.exitCode)
                                      .arg(result.outExists ? QStringLiteral("True") : QStringLiteral("False"));
    return result.ok;
}

// A converter may exit 0 with a file that holds no media.
std::function<bool(const QString &)> holdsMedia(const TaskControl &control)
{
    return [&control](const QString &tmp) { return hasMediaPackets(tmp, &control); };
}

// Inputs must be regular files: a FIFO or a device would keep the converter waiting.
bool checkInputs(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (const QString problem = checkInput(path); !problem.isEmpty()) {
            qCritical().noquote() << "Video input: " + problem;
            return false;
        }
    }
    return true;
}

qint64 jsonWhole(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_number())
        return 0;
    return object[key].get<qint64>();
}

} // namespace

// ---- Conversion and compression ----

VideoQuality videoQuality(const QString &quality)
{
    if (quality == QLatin1String("high"))
        return {QStringLiteral("18"), QStringLiteral("slow")};
    if (quality == QLatin1String("low"))
        return {QStringLiteral("35"), QStringLiteral("fast")};
    return {QStringLiteral("28"), QStringLiteral("medium")};
}

QStringList convertVideoArguments(const QString &inPath, const QString &outPath)
{
    return {QStringLiteral("-y"), QStringLiteral("-i"), inPath, outPath};
}

QStringList compressVideoArguments(const QString &inPath, const QString &outPath, const QString &quality)
{
    const VideoQuality q = videoQuality(quality);
    QStringList args{QStringLiteral("-i"), inPath};
    if (fileSuffix(QFileInfo(outPath).fileName()).toLower() == QLatin1String(".webm"))
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf") << q.crf
             << QStringLiteral("-b:v") << QStringLiteral("0");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf") << q.crf
             << QStringLiteral("-preset") << q.preset;
    args << QStringLiteral("-y") << outPath << QStringLiteral("-hide_banner");
    return args;
}

bool convertVideo(const QString &inPath, const QString &outPath, const TaskControl &control, QString *placed)
{
    if (!checkInputs({inPath}))
        return false;
    ConverterRun run;
    run.arguments = convertVideoArguments(absolutePath(inPath), absolutePath(outPath));
    run.outputIndex = 3;
    run.progressPhrase = QStringLiteral("Convert video progress: ");
    run.checkOutput = holdsMedia(control);
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality,
                   const TaskControl &control, QString *placed)
{
    if (!checkInputs({inPath}))
        return false;
    ConverterRun run;
    run.arguments = compressVideoArguments(absolutePath(inPath), absolutePath(outPath), quality);
    run.outputIndex = run.arguments.size() - 2;
    run.progressPhrase = QStringLiteral("Compress video progress: ");
    run.checkOutput = holdsMedia(control);
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

// ---- Merging ----

QSize mergeFrameSize(const QList<VideoInput> &items)
{
    qint64 width = 0, height = 0;
    for (const VideoInput &item : items) {
        const Json &origin = item.origin;
        if (!origin.is_object() || !origin.contains("streams") || !origin["streams"].is_array()
            || origin["streams"].empty())
            continue;
        const Json &first = origin["streams"][0];
        const qint64 w = jsonWhole(first, "width");
        if (w > width) {
            width = w;
            height = jsonWhole(first, "height");
        }
    }
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return {1920, 1080};
    return {int(width), int(height)};
}

QString mergeFilterGraph(int count, const QSize &frame)
{
    const QString w = QString::number(frame.width()), h = QString::number(frame.height());
    QString graph;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        graph += QStringLiteral("[%1:v]scale=%2:%3:force_original_aspect_ratio=decrease,"
                                "pad=%2:%3:(ow-iw)/2:(oh-ih)/2,setsar=1[v%1];")
                     .arg(n, w, h);
    }
    for (int i = 0; i < count; ++i)
        graph += QStringLiteral("[v%1][%1:a]").arg(i);
    graph += QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(count);
    return graph;
}

QStringList mergeVideoArguments(const QList<VideoInput> &items, const QString &outPath, const QSize &frame)
{
    QStringList args{QStringLiteral("-y")};
    for (const VideoInput &item : items)
        args << QStringLiteral("-i") << item.inPath;
    args << QStringLiteral("-filter_complex") << mergeFilterGraph(int(items.size()), frame)
         << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("[a]")
         << outPath << QStringLiteral("-hide_banner");
    return args;
}

qint64 mergeTotalSeconds(const QList<VideoInput> &items)
{
    qint64 total = 0;
    for (const VideoInput &item : items) {
        try {
            total += qint64(formatDuration(item.origin));
        } catch (const std::exception &e) {
            throw MediaError(QString::fromUtf8(e.what()));
        }
    }
    return total;
}

bool mergeVideo(const QList<VideoInput> &items, const QString &outPath, const TaskControl &control, QString *placed)
{
    qInfo().noquote() << "Start merge video files";
    QStringList paths;
    for (const VideoInput &item : items)
        paths << item.inPath;
    if (!checkInputs(paths))
        return false;
    QList<VideoInput> inputs = items;
    for (VideoInput &item : inputs)
        item.inPath = absolutePath(item.inPath);

    const QSize frame = mergeFrameSize(inputs);
    qInfo().noquote() << QStringLiteral("Merge video scale width: %1, height: %2").arg(frame.width()).arg(frame.height());
    ConverterRun run;
    run.arguments = mergeVideoArguments(inputs, absolutePath(outPath), frame);
    run.outputIndex = run.arguments.size() - 2;
    qInfo().noquote() << "Merge video command: " + forLog((QStringList{FFMPEG()} + run.arguments).join(QLatin1Char(' ')), 4000);
    run.total = mergeTotalSeconds(inputs);
    qInfo().noquote() << "Merge video all duration: " + QString::number(run.total);
    run.findTotal = false;
    run.control = &control;
    run.placed = placed;
    run.checkOutput = holdsMedia(control);
    const ConverterResult result = runConverter(run);
    return logReturn(QStringLiteral("Merge audio return code: "), result);
}

// ---- GIF ----

GifPreset gifPreset(const QString &name)
{
    if (name == QLatin1String("High"))
        return {QStringLiteral("15"), QStringLiteral("640")};
    if (name == QLatin1String("Low"))
        return {QStringLiteral("5"), QStringLiteral("240")};
    return {QStringLiteral("10"), QStringLiteral("320")};
}

QString gifFilter(const QString &fps, const QString &width, const QString &height)
{
    return QStringLiteral("fps=%1,scale=%2:%3:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse")
        .arg(fps, width, height);
}

QStringList video2gifArguments(const QString &inFile, const QString &outFile, const QString &start,
                               const QString &end, const QString &fps, const QString &width,
                               const QString &height)
{
    return {QStringLiteral("-nostdin"), QStringLiteral("-i"), inFile, QStringLiteral("-ss"), start,
            QStringLiteral("-to"), end, QStringLiteral("-vf"), gifFilter(fps, width, height),
            QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-y"), outFile};
}

bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const TaskControl &control,
               QString *placed)
{
    const std::optional<qint64> from = time2second(start), to = time2second(end);
    if (!from || !to)
        throw MediaError(QStringLiteral("invalid time range: %1 to %2").arg(forLog(start), forLog(end)));
    if (!checkInputs({inFile}))
        return false;
    ConverterRun run;
    run.arguments = video2gifArguments(absolutePath(inFile), absolutePath(outFile), start, end, fps, width, height);
    run.outputIndex = run.arguments.size() - 1;
    run.total = *to - *from;
    run.findTotal = false;
    run.control = &control;
    run.placed = placed;
    // A range past the end of the video: the converter exits 0 and writes nothing.
    run.checkOutput = holdsMedia(control);
    const ConverterResult result = runConverter(run);
    return logReturn(QStringLiteral("Video to gif return code: "), result);
}

} // namespace media
