/*
 * Builds converter arguments for four jobs on video files (converting, compressing, merging and
 * making a GIF) and hands them to runConverter. Converting and compressing first plan which
 * streams the target container can hold, from a prober answer passed in or from a fresh probe.
 * Merging derives one common frame size, frame rate and audio format from the prober answers of
 * its inputs and brings each clip to it in a filter graph. Each job tells the run where the output
 * path stands among the arguments, so an argument builder and the outputIndex of its caller must
 * change together.
 */
#include "tools/media/videoConvert.h"

#include "core/log.h"
#include "core/paths.h"
#include "tools/media/converter.h"
#include "tools/media/videoProbe.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace media {

namespace {

// Logs a finished run's exit code and whether its result exists; answers its success.
bool logReturn(const QString &phrase, const ConverterResult &result)
{
    // The placeholders are filled before the phrase is put in front, so a percent sign in the
    // phrase is not taken for one.
    qInfo().noquote() << phrase + QStringLiteral("%1, out file exist: %2")
                                      .arg(result.exitCode)
                                      .arg(result.outExists ? QStringLiteral("True") : QStringLiteral("False"));
    return result.ok;
}

// Inputs must be regular files: a FIFO or a device would keep the converter waiting.
bool checkInputs(const QStringList &paths)
{
    // Stops at the first unusable path, so only that one is logged.
    for (const QString &path : paths) {
        if (const QString problem = checkInput(path); !problem.isEmpty()) {
            qCritical().noquote() << "Video input: " + problem;
            return false;
        }
    }
    return true;
}

// A number member, cut to a whole number; 0 when it is missing or is no number. A number written
// as a string also gives 0 here, whereas jsonNumber reads it.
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
    // A lower crf means a better picture and a larger file, and a slower preset packs tighter at
    // the same crf. Any name other than these two, matched with case, gets the middle values.
    if (quality == QLatin1String("high"))
        return {QStringLiteral("18"), QStringLiteral("slow")};
    if (quality == QLatin1String("low"))
        return {QStringLiteral("35"), QStringLiteral("fast")};
    return {QStringLiteral("28"), QStringLiteral("medium")};
}

// Walks the streams in the prober's order and collects a -map, with a codec choice where one is
// needed, for each stream that the container of outExt can take. The others are described in
// dropped for the log. An answer without a streams array gives an empty plan: no -map is passed
// then, and the converter picks the streams by its own defaults.
StreamPlan planStreams(const Json &origin, const QString &outExt)
{
    StreamPlan plan;
    if (!origin.is_object() || !origin.contains("streams") || !origin["streams"].is_array())
        return plan;
    const QString ext = outExt.toLower();
    const bool matroska = ext == QLatin1String(".mkv");
    const bool mp4 = ext == QLatin1String(".mp4");
    const bool quickTime = mp4 || ext == QLatin1String(".mov");
    const bool webm = ext == QLatin1String(".webm");
    // Subtitles stored as text, which can be turned into another text format. Subtitles stored as
    // pictures cannot, so outside this list only a plain copy is possible.
    static const QStringList textCodecs{QStringLiteral("subrip"), QStringLiteral("srt"), QStringLiteral("ass"),
                                        QStringLiteral("ssa"), QStringLiteral("mov_text"), QStringLiteral("webvtt"),
                                        QStringLiteral("text"), QStringLiteral("microdvd"), QStringLiteral("subviewer"),
                                        QStringLiteral("jacosub"), QStringLiteral("realtext"), QStringLiteral("sami")};
    // Copied into .mkv as they are. A text codec missing here, such as mov_text, is converted to
    // srt instead.
    static const QStringList matroskaCodecs{QStringLiteral("subrip"), QStringLiteral("ass"), QStringLiteral("ssa"),
                                            QStringLiteral("webvtt"), QStringLiteral("dvd_subtitle"),
                                            QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("dvb_subtitle")};
    // These count streams of the output, since -c:v:<n> and -c:s:<n> number the output streams of
    // one kind. Plain video must therefore raise the count too: a cover that follows one video
    // stream is n = 1.
    int videoOut = 0, subtitleOut = 0;
    for (const Json &stream : origin["streams"]) {
        // Without a whole-number index the stream cannot be mapped; it is passed over and not
        // listed in dropped.
        if (!stream.is_object() || !stream.contains("index") || !stream["index"].is_number_integer())
            continue;
        const QString index = QString::number(stream["index"].get<qint64>());
        const QString type = QString::fromStdString(stream.value("codec_type", std::string()));
        const QString codec = QString::fromStdString(stream.value("codec_name", std::string()));
        // The prober reports a cover as a video stream, and only this disposition tells it from
        // real video.
        const bool picture = stream.contains("disposition") && stream["disposition"].is_object()
            && stream["disposition"].value("attached_pic", 0) == 1;
        const QString map = QStringLiteral("0:") + index;
        auto keep = [&](const QStringList &codecChoice = {}) {
            plan.arguments << QStringLiteral("-map") << map << codecChoice;
        };
        QString codecOut;
        // No codec is chosen here, so the -c:v of a compression, or the container's default
        // encoder in a conversion, applies to this stream.
        if (type == QLatin1String("video") && !picture) {
            keep();
            ++videoOut;
            continue;
        }
        // Only .mp4 keeps covers; for the other extensions they fall through to dropped. The copy
        // keeps the picture from being encoded as video, and the disposition marks it as a cover
        // in the output.
        if (type == QLatin1String("video") && mp4) {
            const QString n = QString::number(videoOut++);
            keep({QStringLiteral("-c:v:") + n, QStringLiteral("copy"), QStringLiteral("-disposition:v:") + n,
                  QStringLiteral("attached_pic")});
            continue;
        }
        if (type == QLatin1String("audio")) {
            keep();
            continue;
        }
        if (type == QLatin1String("attachment") && matroska) {
            keep();
            continue;
        }
        // For example, subrip becomes mov_text in .mp4 or .mov and webvtt in .webm, and is copied
        // into .mkv. A hdmv_pgs_subtitle stream is copied into .mkv and dropped elsewhere.
        if (type == QLatin1String("subtitle")) {
            const bool text = textCodecs.contains(codec);
            if (matroska)
                codecOut = matroskaCodecs.contains(codec) ? QStringLiteral("copy") : text ? QStringLiteral("srt") : QString();
            else if (quickTime && text)
                codecOut = QStringLiteral("mov_text");
            else if (webm && text)
                codecOut = QStringLiteral("webvtt");
            // An empty choice means the container has no form for this subtitle. The counter rises
            // only for kept streams, which keeps the -c:s numbers in step with the output.
            if (!codecOut.isEmpty()) {
                keep({QStringLiteral("-c:s:") + QString::number(subtitleOut++), codecOut});
                continue;
            }
        }
        // Reached by whatever no branch above kept, including kinds of stream that none of them
        // names.
        plan.dropped << QStringLiteral("stream %1 (%2 %3)").arg(index, picture ? QStringLiteral("cover") : type, codec);
    }
    return plan;
}

// No encoder is named, so the converter chooses by the extension of outPath. The output path must
// stay last: convertVideo points outputIndex at it.
QStringList convertVideoArguments(const QString &inPath, const QString &outPath, const QStringList &streams)
{
    return QStringList{QStringLiteral("-y"), QStringLiteral("-i"), inPath} + streams + QStringList{outPath};
}

QStringList compressVideoArguments(const QString &inPath, const QString &outPath, const QString &quality,
                                   const QStringList &streams)
{
    const VideoQuality q = videoQuality(quality);
    QStringList args{QStringLiteral("-i"), inPath};
    // WebM does not take H.264, so VP9 is used there. For that encoder, -b:v 0 makes crf a
    // constant-quality setting instead of one bounded by a bit rate. The preset belongs to libx264
    // and is left out.
    if (fileSuffix(QFileInfo(outPath).fileName()).toLower() == QLatin1String(".webm"))
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf") << q.crf
             << QStringLiteral("-b:v") << QStringLiteral("0");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf") << q.crf
             << QStringLiteral("-preset") << q.preset;
    // The plan must follow the general -c:v, because the last option that matches a stream counts:
    // the -c:v:1 copy of a cover has to win over libx264.
    args << streams << QStringLiteral("-y") << outPath << QStringLiteral("-hide_banner");
    return args;
}

namespace {

// True when origin describes the streams of inPath as it is now (its size has not changed).
bool describesFile(const Json &origin, const QString &inPath)
{
    if (!origin.is_object() || !origin.contains("streams") || !origin["streams"].is_array()
        || !origin.contains("format") || !origin["format"].is_object())
        return false;
    // The prober gives the size as a string of digits, so the comparison is made on text. A
    // missing size does not match, which makes keptStreams probe again.
    const Json &size = origin["format"].value("size", Json());
    return size.is_string()
        && QString::fromStdString(size.get<std::string>()) == QString::number(QFileInfo(inPath).size());
}

// The streams the conversion of inPath into outPath keeps; the others are logged. The plan
// comes from origin when it describes the file, else from a prober run.
QStringList keptStreams(const QString &phrase, const QString &inPath, const QString &outPath, const Json &origin,
                        const TaskControl &control)
{
    // A probe that yields no streams is not treated as an error: the plan is then empty and the
    // job goes on with the converter's own choice of streams.
    Json answer = origin;
    if (!describesFile(origin, inPath))
        answer = runProbe({QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                           QStringLiteral("json"), QStringLiteral("-show_streams"), inPath},
                          control)
                     .answer;
    const StreamPlan plan = planStreams(answer, fileSuffix(QFileInfo(outPath).fileName()));
    for (const QString &stream : plan.dropped)
        qWarning().noquote() << phrase + QStringLiteral("%1 cannot hold %2 of %3: left out")
                                             .arg(fileSuffix(QFileInfo(outPath).fileName()), stream, forLog(inPath));
    return plan.arguments;
}

// Runs a conversion or compression (a failed run is logged by the converter run).
bool runVideoJob(ConverterRun &run, const QString &phrase, const TaskControl &control, QString *placed)
{
    // Sets what both jobs share; the caller has already filled in the arguments and outputIndex.
    // Unlike mergeVideo and video2gif, which know their length beforehand, this leaves total and
    // findTotal at their defaults.
    run.progressPhrase = phrase + QStringLiteral("progress: ");
    run.requireMedia = true;
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

} // namespace

bool convertVideo(const QString &inPath, const QString &outPath, const TaskControl &control, QString *placed,
                  const Json &origin)
{
    if (!checkInputs({inPath}))
        return false;
    // An absolute path cannot be mistaken for an option, as a bare name beginning with a dash
    // could.
    const QString in = absolutePath(inPath), out = absolutePath(outPath);
    const QString phrase = QStringLiteral("Convert video ");
    ConverterRun run;
    run.arguments = convertVideoArguments(in, out, keptStreams(phrase, in, out, origin, control));
    run.outputIndex = run.arguments.size() - 1;
    return runVideoJob(run, phrase, control, placed);
}

bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality,
                   const TaskControl &control, QString *placed, const Json &origin)
{
    if (!checkInputs({inPath}))
        return false;
    const QString in = absolutePath(inPath), out = absolutePath(outPath);
    const QString phrase = QStringLiteral("Compress video ");
    ConverterRun run;
    run.arguments = compressVideoArguments(in, out, quality, keptStreams(phrase, in, out, origin, control));
    // The output path is last but one, because compressVideoArguments puts -hide_banner after it.
    run.outputIndex = run.arguments.size() - 2;
    return runVideoJob(run, phrase, control, placed);
}

// ---- Merging ----

QSize mergeFrameSize(const QList<VideoInput> &items)
{
    // Takes the size of the widest input as a pair, not the greatest width and height separately:
    // 1280x720 with 720x1280 gives 1280x720. Among equal widths the earliest input wins.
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
    // Also reached when no input has a usable size, or when the widest one lacks a height. The
    // upper bound keeps the conversion to int below from losing anything.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return {1920, 1080};
    return {int(width), int(height)};
}

namespace {

// The first stream of a kind in a prober answer (attached pictures are no video); null when none.
const Json *firstStream(const Json &origin, const char *type)
{
    // The pointer returned leads into origin, so it is good only as long as origin lives
    // unchanged.
    if (!origin.is_object() || !origin.contains("streams") || !origin["streams"].is_array())
        return nullptr;
    for (const Json &stream : origin["streams"]) {
        if (!stream.is_object() || stream.value("codec_type", std::string()) != type)
            continue;
        if (stream.contains("disposition") && stream["disposition"].is_object()
            && stream["disposition"].value("attached_pic", 0) == 1)
            continue;
        return &stream;
    }
    return nullptr;
}

// A frame rate "n/d" of the prober, as its value; 0 when it is none or out of range.
double rateValue(const Json &stream, const char *key, QString *text)
{
    if (!stream.contains(key) || !stream[key].is_string())
        return 0;
    const QString rate = QString::fromStdString(stream[key].get<std::string>());
    const QStringList parts = rate.split(QLatin1Char('/'));
    // okD starts as true because a rate without a slash, such as "25", has no second part to parse
    // and counts as 25/1.
    bool okN = false, okD = true;
    const qint64 n = parts.value(0).toLongLong(&okN);
    const qint64 d = parts.size() == 2 ? parts[1].toLongLong(&okD) : 1;
    // The prober writes 0/0 when it knows no rate, and that ends here, while 30000/1001 goes on
    // and gives about 29.97. The text is set only on success, as the exact fraction rather than a
    // rounded decimal.
    if (parts.size() > 2 || !okN || !okD || n <= 0 || d <= 0)
        return 0;
    const double value = double(n) / double(d);
    if (value > 120)
        return 0;
    *text = d == 1 ? QString::number(n) : QStringLiteral("%1/%2").arg(n).arg(d);
    return value;
}

// The prober writes some numbers as strings (a sample_rate of "48000") and others as plain numbers
// (channels), so both forms are read. Anything else gives 0, which mergeFormat passes over.
qint64 jsonNumber(const Json &object, const char *key)
{
    if (!object.contains(key))
        return 0;
    const Json &value = object[key];
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).toLongLong();
    return 0;
}

} // namespace

// Takes the highest usable frame rate, sample rate and channel count, each on its own, from the
// first video and first audio stream of each input. A clip with 25 frames and 48000 Hz stereo and
// one with 30 frames and 44100 Hz 5.1 give 30, 48000 and 5.1. What no input supplies keeps the
// default of MergeFormat.
MergeFormat mergeFormat(const QList<VideoInput> &items)
{
    MergeFormat format;
    double bestRate = 0;
    qint64 sampleRate = 0, channels = 0;
    QString layout;
    for (const VideoInput &item : items) {
        if (const Json *video = firstStream(item.origin, "video")) {
            QString text;
            double rate = rateValue(*video, "avg_frame_rate", &text);
            // The second key is a fallback for an average rate that is missing, 0/0 or above 120.
            if (rate <= 0)
                rate = rateValue(*video, "r_frame_rate", &text);
            if (rate > bestRate) {
                bestRate = rate;
                format.frameRate = text;
            }
        }
        if (const Json *audio = firstStream(item.origin, "audio")) {
            const qint64 rate = jsonNumber(*audio, "sample_rate");
            if (rate > sampleRate && rate <= 768000)
                sampleRate = rate;
            const qint64 n = jsonNumber(*audio, "channels");
            // The layout changes only together with the channel count, so the two stay matched;
            // among equal counts the first clip's layout is kept.
            if (n > channels && n <= 64) {
                channels = n;
                // The name goes into the filter graph unescaped, so it must not hold characters
                // that have a meaning there, such as a comma, semicolon or square bracket.
                // "5.1(side)" passes; a name with a space or a plus sign is replaced, by "2c" for
                // two channels.
                const std::string name = audio->value("channel_layout", std::string());
                // A layout name of the prober; otherwise the default layout of that many channels.
                const bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.()_-")
                                                        == std::string::npos;
                layout = plain ? QString::fromStdString(name) : QStringLiteral("%1c").arg(n);
            }
        }
    }
    if (sampleRate > 0)
        format.sampleRate = int(sampleRate);
    if (!layout.isEmpty())
        format.channelLayout = layout;
    return format;
}

bool hasSound(const Json &origin)
{
    if (!origin.is_object() || !origin.contains("streams") || !origin["streams"].is_array())
        return true; // not known: the input's own audio is asked for
    return firstStream(origin, "audio") != nullptr;
}

namespace {

// One clip with sound is enough to give the merged file an audio track, and the silent clips are
// then filled with silence. Graph and arguments both ask here, so they agree on whether [a]
// exists.
bool anySound(const QList<VideoInput> &items)
{
    return std::any_of(items.begin(), items.end(), [](const VideoInput &item) { return hasSound(item.origin); });
}

// Seconds of silence standing in for the sound of a clip without audio: its length.
QString silenceSeconds(const Json &origin)
{
    double seconds = 0;
    try {
        seconds = formatDuration(origin);
    } catch (const std::exception &e) {
        throw MediaError(QString::fromUtf8(e.what()));
    }
    // Fixed notation keeps an exponent out of the filter graph: 12.5 becomes "12.500000". The
    // clamp turns a negative length into 0.
    return QString::number(std::clamp(seconds, 0.0, 1e9), 'f', 6);
}

} // namespace

// Each clip gets its own chain to labels [v<n>] and [a<n>], and concat then joins them. Concat
// needs the same kinds of stream from each clip, with matching properties, hence the common frame,
// rate and audio format.
QString mergeFilterGraph(const QList<VideoInput> &items, const QSize &frame, const MergeFormat &format)
{
    const QString w = QString::number(frame.width()), h = QString::number(frame.height());
    const QString rate = QString::number(format.sampleRate);
    const bool sound = anySound(items);
    QString graph, pairs;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString n = QString::number(i);
        // Fits the picture into the frame without distortion and centres it on padding. A 640x480
        // clip in a 1920x1080 frame is scaled to 1440x1080 and gets (1920-1440)/2 = 240 pixels on
        // each side. setsar evens out the pixel shape, which concat would otherwise reject as a
        // mismatch.
        graph += QStringLiteral("[%1:v]scale=%2:%3:force_original_aspect_ratio=decrease,"
                                "pad=%2:%3:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=%4[v%1];")
                     .arg(n, w, h, format.frameRate);
        pairs += QStringLiteral("[v%1]").arg(n);
        if (!sound)
            continue;
        // A clip whose streams are unknown also takes this branch, and its own audio is then
        // required to exist.
        if (hasSound(items[i].origin))
            graph += QStringLiteral("[%1:a]aformat=sample_rates=%2:channel_layouts=%3[a%1];")
                         .arg(n, rate, format.channelLayout);
        else
            graph += QStringLiteral("anullsrc=r=%2:cl=%3:d=%4[a%1];")
                         .arg(n, rate, format.channelLayout, silenceSeconds(items[i].origin));
        pairs += QStringLiteral("[a%1]").arg(n);
    }
    // Concat reads its inputs clip by clip, video before audio. Two clips with sound end in
    // [v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]; without sound, a=0 and there is no [a] label.
    graph += pairs + QStringLiteral("concat=n=%1:v=1:a=%2[v]").arg(items.size()).arg(sound ? 1 : 0);
    if (sound)
        graph += QStringLiteral("[a]");
    return graph;
}

QStringList mergeVideoArguments(const QList<VideoInput> &items, const QString &outPath, const QSize &frame,
                                const MergeFormat &format)
{
    QStringList args{QStringLiteral("-y")};
    // The converter numbers its inputs in this order and the graph refers to them by position in
    // items, so both must walk the list alike.
    for (const VideoInput &item : items)
        args << QStringLiteral("-i") << item.inPath;
    args << QStringLiteral("-filter_complex") << mergeFilterGraph(items, frame, format) << QStringLiteral("-map")
         << QStringLiteral("[v]");
    // Mapped under the same condition that makes the graph produce [a]; mapping a label that does
    // not exist would fail the run.
    if (anySound(items))
        args << QStringLiteral("-map") << QStringLiteral("[a]");
    args << outPath << QStringLiteral("-hide_banner");
    return args;
}

// Each length is cut to whole seconds before it is added, so 12.9 and 7.8 give 19. An unreadable
// length leaves as MediaError, which in mergeVideo ends the call before the converter starts.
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
    // A copy, since items is const; the prober answers travel with the paths, and the steps below
    // read them.
    QList<VideoInput> inputs = items;
    for (VideoInput &item : inputs)
        item.inPath = absolutePath(item.inPath);

    const QSize frame = mergeFrameSize(inputs);
    qInfo().noquote() << QStringLiteral("Merge video scale width: %1, height: %2").arg(frame.width()).arg(frame.height());
    const MergeFormat format = mergeFormat(inputs);
    qInfo().noquote() << QStringLiteral("Merge video frame rate: %1, sample rate: %2, channel layout: %3")
                             .arg(format.frameRate)
                             .arg(format.sampleRate)
                             .arg(format.channelLayout);
    ConverterRun run;
    run.arguments = mergeVideoArguments(inputs, absolutePath(outPath), frame, format);
    run.outputIndex = run.arguments.size() - 2;
    qInfo().noquote() << "Merge video command: " + forLog((QStringList{FFMPEG()} + run.arguments).join(QLatin1Char(' ')), 4000);
    run.total = mergeTotalSeconds(inputs);
    qInfo().noquote() << "Merge video all duration: " + QString::number(run.total);
    // The total was added up from the inputs just above, so the run need not look for one itself.
    run.findTotal = false;
    run.control = &control;
    run.placed = placed;
    run.requireMedia = true;
    const ConverterResult result = runConverter(run);
    return logReturn(QStringLiteral("Merge audio return code: "), result);
}

// ---- GIF ----

GifPreset gifPreset(const QString &name)
{
    // These names begin with a capital and are matched with case, unlike the lower-case ones of
    // videoQuality. Any other name gets the middle preset.
    if (name == QLatin1String("High"))
        return {QStringLiteral("15"), QStringLiteral("640")};
    if (name == QLatin1String("Low"))
        return {QStringLiteral("5"), QStringLiteral("240")};
    return {QStringLiteral("10"), QStringLiteral("320")};
}

// A GIF frame holds at most 256 colours. The frames are therefore split in two: one copy goes to
// palettegen, which works out a palette for this clip, and paletteuse draws the other copy with
// it.
QString gifFilter(const QString &fps, const QString &width, const QString &height)
{
    return QStringLiteral("fps=%1,scale=%2:%3:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse")
        .arg(fps, width, height);
}

QStringList video2gifArguments(const QString &inFile, const QString &outFile, const QString &start,
                               const QString &end, const QString &fps, const QString &width,
                               const QString &height)
{
    // With -ss and -to after the input, both times are counted on the input's own timeline: 10 to
    // 15 gives five seconds. -loop 0 repeats the GIF without end, and -nostdin keeps the converter
    // from reading the terminal.
    return {QStringLiteral("-nostdin"), QStringLiteral("-i"), inFile, QStringLiteral("-ss"), start,
            QStringLiteral("-to"), end, QStringLiteral("-vf"), gifFilter(fps, width, height),
            QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-y"), outFile};
}

bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const TaskControl &control,
               QString *placed)
{
    // Both times are parsed before anything else, so a bad one throws even when the input file is
    // unusable too. The parsed values serve only this check and the total; the converter gets the
    // original text.
    const std::optional<qint64> from = time2second(start), to = time2second(end);
    if (!from || !to)
        throw MediaError(QStringLiteral("invalid time range: %1 to %2").arg(forLog(start), forLog(end)));
    if (!checkInputs({inFile}))
        return false;
    ConverterRun run;
    run.arguments = video2gifArguments(absolutePath(inFile), absolutePath(outFile), start, end, fps, width, height);
    run.outputIndex = run.arguments.size() - 1;
    // The length of the range, not of the whole video, is the total: 00:00:10 to 00:00:15 gives 5.
    run.total = *to - *from;
    run.findTotal = false;
    run.control = &control;
    run.placed = placed;
    // A range past the end of the video: the converter exits 0 and writes nothing.
    run.requireMedia = true;
    const ConverterResult result = runConverter(run);
    return logReturn(QStringLiteral("Video to gif return code: "), result);
}

} // namespace media
