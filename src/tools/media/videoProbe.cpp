/*
 * Reads a video with the prober and grabs its cover frame with the converter, both run as child
 * processes. Probing comes first, because the time of the cover frame depends on the probed
 * duration. The duration functions throw on unusable values, while the record function catches and
 * logs them, so its caller gets a record with whatever was filled in. A new cover is written under
 * a temporary name and renamed over the old one only after a successful run.
 */
#include "tools/media/videoProbe.h"

#include "core/inputs.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"

#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace media {

namespace {

QString describeJsonError(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Where the cover frame is taken: at five seconds, or halfway through a clip that ends less
// than a second after them (its audio may outlast its last frame a little); 0: unknown length.
QString coverTime(double duration)
{
    // A clip of 4 seconds gives "2.000" and one of 5.9 seconds "2.950", while 6 seconds and more
    // take the fixed time, as does an unknown length of 0.
    if (duration > 0 && duration < 6)
        return QString::number(duration / 2, 'f', 3);
    return QStringLiteral("00:00:05");
}

// Writes the frame at the cover time to cover through a hidden name beside it, replacing an
// older cover only once the new one is complete.
void grabCover(const QString &inPath, const QString &cover, double duration, const TaskControl &control)
{
    const QString target = QFileInfo(cover).absoluteFilePath();
    const QString tmp = tempPathFor(target);
    if (tmp.isEmpty()) {
        qCritical().noquote() << "Get video cover: " + QStringLiteral("cannot write beside ") + target;
        return;
    }
    // The seek stands before the input, so ffmpeg jumps there instead of decoding everything up to
    // the frame. Without "-y" it could refuse a file already present at the temporary name.
    const ChildResult result = runQuiet(FFMPEG(),
                                        QStringList{QStringLiteral("-ss"), coverTime(duration), QStringLiteral("-i"),
                                                    inPath, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                    QStringLiteral("-y")}
                                            + singlePictureOutput(tmp),
                                        control, PROBE_TIMEOUT_MS);
    if (result.end == ChildResult::End::FailedToStart) {
        qCritical().noquote() << "Get video cover: " + result.startError;
        discardTemp(tmp);
        return;
    }
    // No frame there (no video stream): the old cover (if any) stays.
    if (!result.ok() || !isNonEmptyFile(tmp)) {
        discardTemp(tmp);
        return;
    }
    QString error;
    if (!replaceFile(tmp, target, &error)) {
        qCritical().noquote() << "Get video cover: " + error;
        discardTemp(tmp);
    }
}

} // namespace

double formatDuration(const Json &origin)
{
    if (!origin.is_object() || !origin.contains("format") || !origin["format"].is_object())
        return 0;
    const Json &format = origin["format"];
    if (!format.contains("duration"))
        return 0;
    const Json &value = format["duration"];
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // The prober gives the duration as text such as "12.500000". The conversion uses the C
        // locale, so the point is the decimal sign whatever the user's settings.
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        seconds = text.toDouble(&ok);
        if (!ok)
            throw std::invalid_argument("could not convert string to float: '" + value.get<std::string>() + "'");
    } else {
        throw std::invalid_argument("duration is not a number: " + value.dump());
    }
    if (!std::isfinite(seconds))
        throw std::invalid_argument("duration is not a finite number: " + value.dump());
    return seconds;
}

QString videoDurationText(const Json &origin)
{
    const double seconds = formatDuration(origin);
    // Casting a double beyond the qint64 range is undefined. This limit lies far inside it, and
    // just below 2^53, up to which doubles hold every whole number.
    if (std::fabs(seconds) > 9.0e15)
        throw std::invalid_argument("duration out of range");
    const Hms t = second2time(qint64(seconds)); // truncated toward zero
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second);
}

ProbeResult runProbe(const QStringList &arguments, const TaskControl &control)
{
    ProbeResult out;
    ChildRequest request;
    request.program = FFPROBE();
    request.arguments = arguments;
    request.timeoutMs = PROBE_TIMEOUT_MS;
    request.control = &control;
    const ChildResult result = runChild(request);
    out.errorOutput = result.errorTail;
    if (result.end != ChildResult::End::Exited) {
        out.error = result.describe();
        return out;
    }
    // An exit code other than 0 is not an error here: the output is still parsed, and a caller
    // that cares tests exitCode itself.
    out.started = true;
    out.exitCode = result.exitCode;
    try {
        out.answer = Json::parse(decodeDroppingInvalid(result.stdOut).toStdString());
    } catch (const std::exception &e) {
        out.answer = Json();
        out.error = describeJsonError(e);
    }
    return out;
}

ChildResult runQuiet(const QString &program, const QStringList &arguments, const TaskControl &control, int timeoutMs)
{
    ChildRequest request;
    request.program = program;
    request.arguments = arguments;
    request.discardStdOut = true;
    request.timeoutMs = timeoutMs;
    request.control = &control;
    return runChild(request);
}

QStringList singlePictureOutput(const QString &path)
{
    // A path such as "50%.jpg" yields "-update", "1" and the path. The path must stay last, since
    // ffmpeg applies options to the file named after them.
    if (path.contains(QLatin1Char('%')))
        return {QStringLiteral("-update"), QStringLiteral("1"), path};
    return {path};
}

bool replaceFile(const QString &tmp, const QString &target, QString *error)
{
    std::error_code ec;
    // The overload with an error code reports failure without throwing. A rename cannot cross file
    // systems, which is why the temporary file has to lie beside its target.
    std::filesystem::rename(std::filesystem::path(tmp.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) {
        if (error)
            *error = QString::fromLocal8Bit(ec.message().c_str());
        return false;
    }
    // Reached only after the rename, so after a failure the temporary file is still the caller's
    // to discard.
    keepTemp(tmp);
    return true;
}

bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

VideoRecord getVideoMeta(const QString &inPath, const QString &cover, const TaskControl &control)
{
    VideoRecord record;
    const QFileInfo info(inPath);
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << "Get video meta: " + problem;
        return record;
    }
    // The absolute path also keeps a name that starts with "-" from being read as an option.
    const QString path = info.absoluteFilePath();

    const ProbeResult probe = runProbe({QStringLiteral("-v"), QStringLiteral("quiet"),
                                        QStringLiteral("-print_format"), QStringLiteral("json"),
                                        QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path},
                                       control);
    if (!probe.started) {
        qCritical().noquote() << "Get video meta: " + probe.error;
    } else {
        // Each step keeps its effect when a later one fails.
        try {
            // Thrown before origin is assigned, so the record keeps its empty object and the
            // duration lookup for the cover finds no format.
            if (probe.answer.is_discarded() || probe.answer.is_null())
                throw std::invalid_argument(probe.error.toStdString());
            record.origin = probe.answer;
            if (record.origin.is_object() && record.origin.contains("format")
                && record.origin["format"].is_object() && record.origin["format"].contains("tags")
                && record.origin["format"]["tags"].is_object()) {
                for (const auto &[name, value] : record.origin["format"]["tags"].items()) {
                    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                           : QString::fromStdString(value.dump());
                    record.tags.insert(QString::fromStdString(name), text);
                }
            }
            // Placed last because it can throw: a duration of "N/A" still leaves origin and tags
            // filled and the text at "0:0:0".
            record.duration = videoDurationText(record.origin);
        } catch (const std::exception &e) {
            qCritical().noquote() << "Parse video meta: " + QString::fromUtf8(e.what());
        }
    }

    if (!cover.isEmpty()) {
        double duration = 0;
        try {
            // A failed probe leaves an empty origin, which gives 0 here, so the cover is still
            // tried at five seconds.
            duration = formatDuration(record.origin);
        } catch (const std::exception &) {
            // Logged above: the usual time is used.
        }
        grabCover(path, cover, duration, control);
    }
    return record;
}

} // namespace media
