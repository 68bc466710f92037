#include "split.h"

#include "videoProbe.h"

#include "core/files.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace media {

QList<SplitPiece> genSplits(qint64 dur, qint64 step, bool segment)
{
    if (step <= 0)
        throw MediaError(QStringLiteral("the piece length must be positive, not ") + QString::number(step));
    QList<SplitPiece> pieces;
    qint64 start = 0;
    qint64 end = step;
    bool stop = false;
    while (start < dur && !stop) {
        if (end > dur)
            end = dur;
        if (segment && end + step > dur) {
            end = dur;
            stop = true;
        }
        pieces.append({QString::number(start), QString::number(end - start)});
        start += step;
        end += step;
    }
    return pieces;
}

std::optional<double> pieceSeconds(const QString &value)
{
    static const QRegularExpression seconds(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    static const QRegularExpression clock(QStringLiteral("^([0-9]+):([0-9]{1,2}):([0-9]{1,2}(\\.[0-9]+)?)$"));
    if (seconds.match(value).hasMatch())
        return value.toDouble();
    const QRegularExpressionMatch m = clock.match(value);
    if (m.hasMatch())
        return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    return std::nullopt;
}

QStringList splitArguments(const QString &inPath, const SplitPiece &piece, const QString &outPath, SplitCut cut,
                           const QList<int> &pictures)
{
    const QString y = QStringLiteral("-y"), banner = QStringLiteral("-hide_banner"), i = QStringLiteral("-i"),
                  ss = QStringLiteral("-ss"), t = QStringLiteral("-t"), c = QStringLiteral("-c"),
                  copy = QStringLiteral("copy"), map = QStringLiteral("-map");
    if (cut != SplitCut::KeyFrame) {
        QStringList args{y, banner, i, inPath, ss, piece.first, t, piece.second};
        // Pictures have no time: a cut after the start would drop them, so they are put back.
        if (!pictures.isEmpty()) {
            args << map << QStringLiteral("0");
            for (int picture : pictures)
                args << map << QStringLiteral("-0:%1").arg(picture);
        }
        return args + QStringList{c, copy, outPath};
    }
    // Seeking on the input lands on the key frame at or before the start; stream copy keeps
    // what lies between it and the start, so the piece opens with a decodable picture.
    return {y, banner, QStringLiteral("-ignore_unknown"), ss, piece.first, i, inPath, t, piece.second,
            map, QStringLiteral("0"), c, copy, QStringLiteral("-avoid_negative_ts"),
            QStringLiteral("make_zero"), outPath};
}

QStringList tileArguments(const QString &inPath, const QList<int> &pictures, const QList<double> &cuts,
                          const QString &folder, const QString &ext)
{
    // "+genpts": streams without presentation times (AVI with B-frames) get them, as the
    // prober gives them when the cuts are planned.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-fflags"),
                     QStringLiteral("+genpts"), QStringLiteral("-ignore_unknown"), QStringLiteral("-i"), inPath,
                     QStringLiteral("-map"), QStringLiteral("0")};
    for (int picture : pictures)
        args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(picture);
    // The segment writer starts a piece at the first key frame of the reference stream at or
    // after each time. Its clock must be the input's: no shift of negative times.
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("segment")
         << QStringLiteral("-avoid_negative_ts") << QStringLiteral("disabled");
    if (cuts.isEmpty()) {
        args << QStringLiteral("-segment_time") << QStringLiteral("1000000000");
    } else {
        QStringList times;
        for (double cut : cuts)
            times << QString::number(cut, 'f', 6);
        args << QStringLiteral("-segment_times") << times.join(QLatin1Char(','));
    }
    // The name is a pattern: "%d" numbers the pieces, a "%" of the path is doubled.
    const auto literal = [](QString text) { return text.replace(QLatin1Char('%'), QStringLiteral("%%")); };
    args << QStringLiteral("-reset_timestamps") << QStringLiteral("1")
         << literal(folder) + QStringLiteral("/%d") + literal(ext);
    return args;
}

namespace {

// What a split needs to know of the input's streams.
struct InputStreams
{
    QList<int> pictures;  // attached pictures (covers)
    // The stream whose key frames may start a piece, as the segment writer picks it: the first
    // video stream that is no picture, else the first audio stream; -1 when there is neither.
    int reference = -1;
    double startTime = 0; // the prober's time at which the converter's clock starts
};

std::optional<InputStreams> probeStreams(const QString &path, const TaskControl &control)
{
    const ProbeResult probe =
        runProbe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-fflags"), QStringLiteral("+genpts"),
                  QStringLiteral("-show_entries"),
                  QStringLiteral("format=start_time:stream=index,codec_type:stream_disposition=attached_pic"),
                  QStringLiteral("-of"), QStringLiteral("json"), path},
                 control);
    if (!probe.started || probe.exitCode != 0 || !probe.answer.is_object()) {
        qCritical().noquote() << "Split media: cannot read the streams of " + forLog(path) + ": "
                + forLog(probe.error.isEmpty() ? probe.errorOutput.trimmed() : probe.error, 500);
        return std::nullopt;
    }
    InputStreams in;
    int video = -1, audio = -1;
    for (const Json &stream : probe.answer.value("streams", Json::array())) {
        if (!stream.is_object() || !stream.contains("index") || !stream["index"].is_number_integer())
            continue;
        const int index = stream["index"].get<int>();
        const std::string type = stream.value("codec_type", "");
        const Json disposition = stream.value("disposition", Json::object());
        if (disposition.is_object() && disposition.value("attached_pic", 0) == 1)
            in.pictures << index;
        else if (type == "video" && video < 0)
            video = index;
        else if (type == "audio" && audio < 0)
            audio = index;
    }
    in.reference = video >= 0 ? video : audio;
    const Json format = probe.answer.value("format", Json::object());
    if (format.is_object() && format.contains("start_time") && format["start_time"].is_string())
        in.startTime = QString::fromStdString(format["start_time"].get<std::string>()).toDouble();
    return in;
}

struct Packet
{
    double time; // seconds on the converter's clock
    bool key;
};

// The reference stream's packets in presentation order.
std::optional<QList<Packet>> referencePackets(const QString &path, const InputStreams &in, const TaskControl &control)
{
    QList<Packet> packets;
    ChildRequest request;
    request.program = FFPROBE();
    request.arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-fflags"), QStringLiteral("+genpts"),
                         QStringLiteral("-select_streams"), QString::number(in.reference), QStringLiteral("-show_entries"),
                         QStringLiteral("packet=pts_time,dts_time,flags"), QStringLiteral("-of"),
                         QStringLiteral("csv=p=0"), path};
    request.control = &control;
    request.onStdOutLine = [&](const QString &line) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 3)
            return;
        bool ok = false;
        double time = fields[0].toDouble(&ok);
        if (!ok)
            time = fields[1].toDouble(&ok);
        if (ok)
            packets.append({time - in.startTime, fields[2].startsWith(QLatin1Char('K'))});
    };
    const ChildResult result = runChild(request);
    if (!result.ok() || packets.isEmpty()) {
        if (result.end != ChildResult::End::Cancelled)
            qCritical().noquote() << "Split media: cannot read the key frames of " + forLog(path) + ": "
                    + (result.ok() ? QStringLiteral("no packets") : result.describe());
        return std::nullopt;
    }
    std::stable_sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.time < b.time; });
    return packets;
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

// Where the pieces of a Tile cut begin: the first at the file's start, every other on the
// first key packet at or after its start. A piece that would begin where the one before it
// does (or after the last key packet) is part of that piece.
struct TilePlan
{
    QList<double> cuts;   // times between the packet before each start and the start
    QList<double> starts; // the first piece's start, then the key packets the others begin on
};

TilePlan planTiles(const QList<double> &starts, const QList<Packet> &packets)
{
    // Times read with six decimals on both sides.
    constexpr double slack = 1e-4;
    TilePlan plan;
    plan.starts << 0;
    double begins = packets.front().time; // where the last piece so far begins
    for (qsizetype i = 1; i < starts.size(); ++i) {
        const auto from = std::lower_bound(packets.begin(), packets.end(), starts[i] - slack,
                                           [](const Packet &p, double t) { return p.time < t; });
        const auto key = std::find_if(from, packets.end(), [](const Packet &p) { return p.key; });
        if (key == packets.end()) {
            qWarning().noquote() << QStringLiteral("Split media: no key frame at or after %1 s: the piece from there "
                                                   "is part of the piece before it")
                                        .arg(secondsText(starts[i]));
            continue;
        }
        if (key->time <= begins + slack) {
            qWarning().noquote() << QStringLiteral("Split media: the piece from %1 s would begin on the key frame at "
                                                   "%2 s like the piece before it: they are one piece")
                                        .arg(secondsText(starts[i]), secondsText(key->time));
            continue;
        }
        auto before = key;
        while (before != packets.begin() && std::prev(before)->time >= key->time)
            --before;
        const double previous = before == packets.begin() ? begins : std::prev(before)->time;
        plan.cuts << (previous + key->time) / 2;
        plan.starts << key->time;
        begins = key->time;
    }
    return plan;
}

// Progress over the converter runs of one call: each run does `share` seconds of the work.
struct Work
{
    double total = 0;
    double done = 0;
    qint64 highest = 0;

    std::function<qint64(qint64, qint64)> percent(double share)
    {
        return [this, share](qint64 elapsed, qint64) -> qint64 {
            if (total <= 0)
                return 0;
            return qint64(std::trunc((done + std::min(double(elapsed), share)) / total * 100.0));
        };
    }
};

// Everything one call shares while it places its pieces.
struct Splitter
{
    QString inPath;   // absolute
    QString outPath;
    QString stem, ext;
    InputStreams in;
    QString required; // streams every piece must hold packets of
    const TaskControl &control;
    Work work;

    // The claimed name of piece n (from 1).
    NameClaim claim(qsizetype n) const
    {
        return NameClaim(claimFileName(
            QDir(outPath).filePath(fitFileName(stem, QStringLiteral(" - ") + QString::number(n) + ext))));
    }

    bool holdsMedia(const QString &path) const
    {
        return QFileInfo(path).size() > 0 && hasMediaPackets(path, &control, required);
    }

    void logResult(int exitCode, bool exists) const
    {
        qInfo().noquote() << "Split media return code: " + QString::number(exitCode)
                + ", out file exist: " + (exists ? "True" : "False");
    }

    // Puts a piece written in a work folder under the claimed name: as it is, or, when the
    // input has attached pictures, through a second copy that adds them. True when placed.
    bool place(const QString &piece, const NameClaim &name, int exitCode, double share)
    {
        if (in.pictures.isEmpty()) {
            bool placed = false;
            QString where = name.path(), error;
            if (holdsMedia(piece)) {
                placed = commitResult(piece, name.path(), &where, &error);
                if (!placed)
                    qCritical().noquote() << "Cannot move the result into place: " + forLog(name.path()) + ": " + error;
            }
            logResult(exitCode, placed && QFileInfo::exists(where));
            work.done += share;
            return placed;
        }
        QStringList arguments{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), piece,
                              QStringLiteral("-i"), inPath, QStringLiteral("-map"), QStringLiteral("0")};
        for (int picture : std::as_const(in.pictures))
            arguments << QStringLiteral("-map") << QStringLiteral("1:%1").arg(picture);
        arguments << QStringLiteral("-c") << QStringLiteral("copy") << absolutePath(name.path());
        const ConverterResult result = convert(arguments, true, share, QStringLiteral("Split media cover command: "));
        logResult(result.exitCode, result.outExists);
        return result.ok;
    }

    // One converter run doing `share` seconds of the work. With `toName` its last argument is a
    // claimed name that the result takes when it holds media (through a hidden temporary file).
    ConverterResult convert(const QStringList &arguments, bool toName, double share,
                            const QString &phrase = QStringLiteral("Split media command: "))
    {
        ConverterRun run;
        run.arguments = arguments;
        run.outputIndex = toName ? arguments.size() - 1 : -1;
        run.findTotal = false;
        run.highest = &work.highest;
        run.percent = work.percent(share);
        run.commandPhrase = phrase;
        run.checkOutput = [this](const QString &tmp) { return holdsMedia(tmp); };
        run.control = &control;
        QString placed;
        run.placed = &placed;
        const ConverterResult result = runConverter(run);
        work.done += share;
        return result;
    }

    bool tile(const QList<SplitPiece> &splits, qint64 duration);
    bool cutEach(const QList<SplitPiece> &splits, qint64 duration, SplitCut cut);
};

bool Splitter::tile(const QList<SplitPiece> &splits, qint64 duration)
{
    QList<double> starts;
    for (const SplitPiece &piece : splits) {
        const auto start = pieceSeconds(piece.first);
        if (!start) {
            qCritical().noquote() << "Split media: invalid piece (" + forLog(piece.first) + ", "
                    + forLog(piece.second) + ")";
            return false;
        }
        starts << *start;
    }
    if (in.reference < 0) {
        qCritical().noquote() << "Split media: " + forLog(inPath) + " has no video or audio stream";
        return false;
    }
    const std::optional<QList<Packet>> packets = referencePackets(inPath, in, control);
    if (!packets)
        return false;
    const TilePlan plan = planTiles(starts, *packets);
    QStringList from;
    for (double start : plan.starts)
        from << secondsText(start);
    qInfo().noquote() << QStringLiteral("Split media: %1 pieces, from %2 s").arg(plan.starts.size()).arg(from.join(", "));

    WorkFolder folder(QDir(outPath).filePath(stem));
    if (folder.path().isEmpty()) {
        qCritical().noquote() << "Split media: cannot make a temporary folder in " + forLog(outPath);
        return false;
    }
    // Each piece's share of the work: its length, once for the cut and once more for the copy
    // that adds the pictures.
    QList<double> shares;
    for (qsizetype i = 0; i < plan.starts.size(); ++i) {
        const double end = i + 1 < plan.starts.size() ? plan.starts[i + 1] : double(duration);
        shares << std::max(0.0, end - std::max(0.0, plan.starts[i]));
    }
    work.total = double(duration) * (in.pictures.isEmpty() ? 1 : 2);

    const ConverterResult result =
        convert(tileArguments(inPath, in.pictures, plan.cuts, folder.path(), ext), false, double(duration));
    if (!result.ok) {
        logResult(result.exitCode, false);
        return false;
    }

    QStringList pieces;
    for (QString piece; QFileInfo::exists(piece = QDir(folder.path()).filePath(QString::number(pieces.size()) + ext));)
        pieces << piece;
    bool good = pieces.size() == plan.starts.size();
    if (!good)
        qCritical().noquote() << QStringLiteral("Split media: the converter made %1 pieces, not %2")
                                     .arg(pieces.size())
                                     .arg(plan.starts.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (control.cancelled())
            return false;
        const NameClaim name = claim(i + 1);
        if (name.isEmpty()) {
            qCritical().noquote() << "Split media: no free name in " + forLog(outPath);
            good = false;
            continue;
        }
        good = place(pieces[i], name, result.exitCode, shares.value(i)) && good;
    }
    return good && !control.cancelled();
}

bool Splitter::cutEach(const QList<SplitPiece> &splits, qint64 duration, SplitCut cut)
{
    // An exact cut drops the pictures (they have no time): the piece is cut into a work folder
    // and copied once more with them.
    const bool again = cut == SplitCut::Exact && !in.pictures.isEmpty();
    std::optional<WorkFolder> folder;
    if (again) {
        folder.emplace(QDir(outPath).filePath(stem));
        if (folder->path().isEmpty()) {
            qCritical().noquote() << "Split media: cannot make a temporary folder in " + forLog(outPath);
            return false;
        }
    }

    // The share of each piece in the progress: its length, as far as it lies inside the input.
    QList<double> shares;
    for (const SplitPiece &piece : splits) {
        const double start = pieceSeconds(piece.first).value_or(0);
        double length = std::max(0.0, pieceSeconds(piece.second).value_or(0));
        if (duration > 0)
            length = std::clamp(double(duration) - start, 0.0, length);
        shares.append(length);
        work.total += again ? 2 * length : length;
    }

    qsizetype good = 0;
    for (qsizetype i = 0; i < splits.size() && !control.cancelled(); ++i) {
        const SplitPiece &piece = splits[i];
        const double share = shares[i];
        const auto length = pieceSeconds(piece.second);
        if (!pieceSeconds(piece.first) || !length || *length <= 0) {
            qCritical().noquote() << "Split media: invalid piece (" + forLog(piece.first) + ", "
                    + forLog(piece.second) + ")";
            work.done += again ? 2 * share : share;
            continue;
        }
        const NameClaim name = claim(i + 1);
        if (name.isEmpty()) {
            qCritical().noquote() << "Split media: no free name in " + forLog(outPath);
            work.done += again ? 2 * share : share;
            continue;
        }
        const QString cutPath =
            again ? QDir(folder->path()).filePath(QString::number(i) + ext) : absolutePath(name.path());
        const ConverterResult result = convert(splitArguments(inPath, piece, cutPath, cut, in.pictures), !again, share);
        if (!again) {
            logResult(result.exitCode, result.outExists);
            good += result.ok ? 1 : 0;
        } else if (!result.ok || control.cancelled() || !holdsMedia(cutPath)) {
            logResult(result.exitCode, false);
            work.done += share;
        } else {
            good += place(cutPath, name, result.exitCode, share) ? 1 : 0;
        }
        if (again)
            QFile::remove(cutPath);
    }
    return good == splits.size();
}

} // namespace

bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
                const QList<SplitPiece> &splits, const TaskControl &control, SplitCut cut)
{
    qInfo().noquote() << "Start split media file";
    if (splits.isEmpty()) {
        qCritical().noquote() << "Split media: no pieces to cut";
        return false;
    }
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << "Split media: " + problem;
        return false;
    }
    const QString input = absolutePath(inPath);
    const std::optional<InputStreams> in = probeStreams(input, control);
    if (!in)
        return false;
    const QString name = QFileInfo(inPath).fileName();
    Splitter splitter{input, outPath, fileStem(name), fileSuffix(name), *in, {}, control, {}};
    // A video's pieces must hold video (not only the sound after a cut).
    if (cut != SplitCut::Exact && hasMediaPackets(input, &control, QStringLiteral("V")))
        splitter.required = QStringLiteral("V");
    if (cut == SplitCut::Tile)
        return splitter.tile(splits, duration);
    return splitter.cutEach(splits, duration, cut);
}

} // namespace media
