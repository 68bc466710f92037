/*
 * Builds argument lists for the ffmpeg converter and runs them to convert, compress or merge
 * audio. The list builders only put strings together, while convertAudio, compressAudio and
 * mergeAudio check the inputs, build the list, tell runConverter where in it the output path
 * stands, and return its verdict. Tag arguments are made separately and inserted just before the
 * output path, because the converter applies options to the file that follows them. A merge also
 * probes its inputs first, to find one sample rate and channel layout for all of them.
 */
#include "audioConvert.h"

#include "core/log.h"
#include "core/text.h"
#include "tools/media/videoProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace media {

namespace {

// Inputs the converter must not be pointed at; logs why.
bool inputsOk(const QString &phrase, const QStringList &inPaths)
{
    // Stops at the first bad input, so one line is logged at most; an empty list passes.
    for (const QString &in : inPaths) {
        if (const QString problem = checkInput(in); !problem.isEmpty()) {
            qCritical().noquote() << phrase + problem;
            return false;
        }
    }
    return true;
}

// A tag that tells how a file was made, not what it holds: the muxer's own (writtenByMuxer), a
// track's length, handler, vendor and language, Matroska's track statistics (also with a language
// suffix, "BPS-eng"), and the times and program names the converter leaves out of a container it
// copies by itself.
bool technicalTag(const QString &name)
{
    static const QStringList names{QStringLiteral("duration"), QStringLiteral("handler_name"),
                                   QStringLiteral("vendor_id"), QStringLiteral("language"),
                                   QStringLiteral("creation_time"), QStringLiteral("company_name"),
                                   QStringLiteral("product_name"), QStringLiteral("product_version"),
                                   QStringLiteral("bps"), QStringLiteral("number_of_frames"),
                                   QStringLiteral("number_of_bytes")};
    // The part before the first hyphen, so "BPS-eng" is looked up as "BPS" and matches "bps". The
    // muxer check and the prefix check below use the whole name.
    const QString base = name.section(QLatin1Char('-'), 0, 0);
    return writtenByMuxer(name) || names.contains(base, Qt::CaseInsensitive)
        || name.startsWith(QLatin1String("_statistics_"), Qt::CaseInsensitive);
}

// "-metadata <name>=" for every technicalTag under `owner` not in `cleared` yet (compared without
// case, as the converter does); "encoder" is left alone, the converter writes its own. A name
// holding "=" cannot be cleared so (the converter would set the part before it).
void clearTechnical(const Json &owner, QStringList &cleared, QStringList &args)
{
    // The probe's answer may lack any of these. The tests must come before the lookups, since
    // operator[] on a const Json may not be used with a missing key.
    if (!owner.is_object() || !owner.contains("tags") || !owner["tags"].is_object())
        return;
    for (const auto &[key, value] : owner["tags"].items()) {
        const QString name = QString::fromStdString(key);
        // The shared `cleared` list keeps a tag found in both the container and the stream from
        // being cleared twice, even when the case differs.
        if (!technicalTag(name) || name.compare(QLatin1String("encoder"), Qt::CaseInsensitive) == 0
            || name.contains(QLatin1Char('=')) || cleared.contains(name, Qt::CaseInsensitive))
            continue;
        cleared << name;
        // An empty value makes the converter delete the tag.
        args << QStringLiteral("-metadata") << name + QLatin1Char('=');
    }
}

} // namespace

// Sends the tags of both the container and one audio stream to the output's global tags, then
// clears the technical ones. For input 0 and stream 1 the sources are "0:g" and "0:s:a:1". The
// same number also indexes probe["streams"], so the probe must list audio streams only, in file
// order.
QStringList trackTagArguments(const Json &probe, int input, int stream)
{
    QStringList args{QStringLiteral("-map_metadata"), QStringLiteral("%1:g").arg(input),
                     QStringLiteral("-map_metadata"), QStringLiteral("%1:s:a:%2").arg(input).arg(stream)};
    // Without a usable probe the tags are still mapped, but none are cleared.
    if (!probe.is_object())
        return args;
    QStringList cleared;
    if (probe.contains("format"))
        clearTechnical(probe["format"], cleared, args);
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (probe.contains("streams") && probe["streams"].is_array() && stream >= 0
        && std::size_t(stream) < probe["streams"].size())
        clearTechnical(probe["streams"][stream], cleared, args);
    return args;
}

QStringList tagArguments(const QString &inPath, int input)
{
    // For an input that is not Ogg, or cannot be opened, no mapping is added; the converter then
    // copies the container tags of its first input by default.
    QStringList args;
    // Ogg keeps a file's tags on its streams, never in the container.
    if (QFile file(inPath); file.open(QIODevice::ReadOnly) && file.read(4) == "OggS")
        args << QStringLiteral("-map_metadata") << QStringLiteral("%1:s:a:0").arg(input);
    // "encoder" is skipped because the converter writes its own value for it.
    for (const QString &name : muxerTags())
        if (name != QLatin1String("encoder"))
            args << QStringLiteral("-metadata") << name + QLatin1Char('=');
    return args;
}

QStringList audioWithPictures()
{
    // Takes the first audio stream and the cover pictures. "v" adds all video streams, then the
    // negative "V" removes those that are not attached pictures, so a cover stays and a film track
    // goes. The order matters, as a negative map only removes what was mapped before it. The
    // question marks keep a file without pictures from failing.
    return {QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-map"), QStringLiteral("0:v?"),
            QStringLiteral("-map"), QStringLiteral("-0:V?")};
}

QStringList convertAudioArgs(const QString &inPath, const QString &outPath, const QStringList &tagSource)
{
    // "-y" keeps the converter from stopping to ask about an existing output. An absolute path
    // also keeps a file name that begins with "-" from being read as an option.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath)};
    const QString ext = fileSuffix(QFileInfo(outPath).fileName()).toLower();
    // Only MP3 and FLAC outputs get the pictures along; the others get the first audio stream
    // alone.
    if (ext != QLatin1String(".mp3") && ext != QLatin1String(".flac"))
        // The stream's tags are not copied: Ogg would take them over the file's, M4A its handler.
        args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-map_metadata:s:a")
             << QStringLiteral("-1");
    else
        args << audioWithPictures();
    // The output path has to stay last: convertAudio finds it by position.
    args << tagSource << absolutePath(outPath);
    return args;
}

bool convertAudio(const QString &inPath, const QString &outPath, const TaskControl &control, QString *placed)
{
    if (!inputsOk(QStringLiteral("Convert audio: "), {inPath}))
        return false;
    ConverterRun run;
    run.arguments = convertAudioArgs(inPath, outPath, tagArguments(inPath, 0));
    // The output path is the last argument here.
    run.outputIndex = run.arguments.size() - 1;
    run.progressPhrase = QStringLiteral("Convert audio progress: ");
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality,
                              const QStringList &tagSource)
{
    // Encodes with LAME at a variable bit rate, where a lower quality number means better sound
    // and a larger file. "-hide_banner" follows the output path, which compressAudio allows for in
    // its index.
    return QStringList{QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath)} + audioWithPictures()
        + QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), quality}
        + tagSource + QStringList{absolutePath(outPath), QStringLiteral("-hide_banner")};
}

bool compressAudio(const QString &inPath, const QString &outPath, const TaskControl &control,
                   const QVariantMap &kwargs, QString *placed)
{
    // A caller that gives no quality gets "5".
    const QString quality = kwargs.value(QStringLiteral("quality"), QStringLiteral("5")).toString();
    static const QRegularExpression oneDigit(QStringLiteral("^[0-9]$"));
    // A value such as "10" or "high" is refused here, before the input is looked at and before it
    // can reach the command line.
    if (!oneDigit.match(quality).hasMatch()) {
        qCritical().noquote() << "Compress audio: invalid quality: " + forLog(quality);
        return false;
    }
    if (!inputsOk(QStringLiteral("Compress audio: "), {inPath}))
        return false;
    ConverterRun run;
    run.arguments = compressAudioArgs(inPath, outPath, quality, tagArguments(inPath, 0));
    // Second to last, since "-hide_banner" comes after the output path.
    run.outputIndex = run.arguments.size() - 2;
    run.progressPhrase = QStringLiteral("Compress audio progress: ");
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

// Two inputs without a format give "[0:a][1:a]concat=n=2:v=0:a=1". With 48000 and stereo, each
// input first passes through aformat and gets a label, and concat joins "[a0][a1]" instead,
// because it needs the same parameters in all its segments. The result has no label, so the
// converter adds it to the output file by itself and no "-map" is needed.
QString mergeFilter(qsizetype inputs, const AudioMergeFormat &format)
{
    QString filter, segments;
    for (qsizetype i = 0; i < inputs; ++i) {
        const QString in = QLatin1Char('[') + QString::number(i) + QStringLiteral(":a]");
        if (format.rate <= 0) {
            segments += in;
            continue;
        }
        const QString label = QStringLiteral("[a") + QString::number(i) + QLatin1Char(']');
        filter += in + QStringLiteral("aformat=sample_rates=") + QString::number(format.rate)
            + QStringLiteral(":channel_layouts=") + format.layout + label + QLatin1Char(';');
        segments += label;
    }
    return filter + segments + QStringLiteral("concat=n=") + QString::number(inputs) + QStringLiteral(":v=0:a=1");
}

QStringList mergeAudioArgs(const QStringList &inPaths, const QString &outPath, const AudioMergeFormat &format,
                           const QStringList &tagSource)
{
    // The order of the inputs is the order in which they are joined, and it gives the numbers that
    // mergeFilter uses.
    QStringList args{QStringLiteral("-y")};
    for (const QString &in : inPaths)
        args << QStringLiteral("-i") << absolutePath(in);
    args << QStringLiteral("-filter_complex") << mergeFilter(inPaths.size(), format) << tagSource
         << absolutePath(outPath) << QStringLiteral("-hide_banner");
    return args;
}

// Finds the highest sample rate and the largest channel count, each on its own: 44100 stereo with
// 48000 mono gives 48000 stereo. An input without a readable audio stream ends the search with
// nullopt, which stops the merge.
std::optional<AudioMergeFormat> mergeFormat(const QStringList &inPaths, const TaskControl &control)
{
    AudioMergeFormat widest;
    for (const QString &in : inPaths) {
        const ProbeResult probe = runProbe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=sample_rate,channels,channel_layout"),
                                            QStringLiteral("-of"), QStringLiteral("json"), absolutePath(in)},
                                           control);
        const Json none = Json::object();
        // A missing "streams" or an answer that is no object becomes an empty object, which then
        // fails the array test below.
        const Json &streams = probe.answer.is_object() ? probe.answer.value("streams", none) : none;
        if (!probe.started || probe.exitCode != 0 || !streams.is_array() || streams.empty()
            || !streams[0].is_object()) {
            qCritical().noquote() << "Merge audio: no audio stream in " + forLog(in) + ": "
                    + forLog(probe.error.isEmpty() ? probe.errorOutput.trimmed() : probe.error);
            return std::nullopt;
        }
        const Json &stream = streams[0];
        // The probe writes the sample rate as a string but the channel count as a number, hence
        // the two type checks. An unusable value counts as 0 and cannot raise the maximum.
        const int rate = stream.contains("sample_rate") && stream["sample_rate"].is_string()
            ? QString::fromStdString(stream["sample_rate"].get<std::string>()).toInt() : 0;
        const int channels = stream.contains("channels") && stream["channels"].is_number_integer()
            ? stream["channels"].get<int>() : 0;
        widest.rate = std::max(widest.rate, rate);
        // Strictly greater, so among inputs with equal counts the first one names the layout.
        // Without a name the count stands in for it: 6 channels become "6c".
        if (channels > widest.channels) {
            widest.channels = channels;
            widest.layout = stream.contains("channel_layout") && stream["channel_layout"].is_string()
                ? QString::fromStdString(stream["channel_layout"].get<std::string>())
                : QString::number(channels) + QLatin1Char('c');
        }
    }
    // A layout name the converter would read as more than a name is not used.
    static const QRegularExpression plainLayout(QStringLiteral("^[A-Za-z0-9.()+-]+$"));
    // Returns a default format and not nullopt, so mergeAudio goes on with it. The name is checked
    // because it goes straight into the filter text, where characters such as ":" or ";" have a
    // meaning.
    if (widest.rate <= 0 || widest.channels <= 0 || !plainLayout.match(widest.layout).hasMatch())
        return AudioMergeFormat{};
    return widest;
}

bool mergeAudio(const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                qint64 allDuration, QString *placed)
{
    qInfo().noquote() << "Start merge audio files";
    if (!inputsOk(QStringLiteral("Merge audio: "), inPaths))
        return false;
    // Probing comes after the input check, so no file that failed it is probed.
    const std::optional<AudioMergeFormat> format = mergeFormat(inPaths, control);
    if (!format)
        return false;
    ConverterRun run;
    // The result has the first input's tags.
    run.arguments = mergeAudioArgs(inPaths, outPath, *format,
                                   inPaths.isEmpty() ? QStringList() : tagArguments(inPaths.first(), 0));
    // The path again stands before the closing "-hide_banner".
    run.outputIndex = run.arguments.size() - 2;
    // Progress is measured against the length of all inputs together, so the total is given here
    // and the run is told not to look for one.
    run.total = allDuration;
    run.findTotal = false;
    // Inputs shorter than a second each add up to 0: no percentage, the merge still runs.
    if (allDuration <= 0)
        run.percent = [](qint64, qint64) { return qint64(0); };
    run.control = &control;
    run.placed = placed;
    run.commandPhrase = QStringLiteral("Merge audio command: ");
    const ConverterResult result = runConverter(run);
    qInfo().noquote() << "Merge audio return code: " + QString::number(result.exitCode)
            + ", out file exist: " + (result.outExists ? "True" : "False");
    return result.ok;
}

} // namespace media
