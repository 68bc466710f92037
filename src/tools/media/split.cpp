#include "split.h"

#include "core/log.h"
#include "core/output.h"
#include "core/text.h"

#include <QDir>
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

QStringList splitArguments(const QString &inPath, const SplitPiece &piece, const QString &outPath, SplitCut cut)
{
    const QString y = QStringLiteral("-y"), banner = QStringLiteral("-hide_banner"), i = QStringLiteral("-i"),
                  ss = QStringLiteral("-ss"), t = QStringLiteral("-t"), c = QStringLiteral("-c"),
                  copy = QStringLiteral("copy");
    if (cut == SplitCut::Exact)
        return {y, banner, i, inPath, ss, piece.first, t, piece.second, c, copy, outPath};
    // Seeking on the input lands on the key frame at or before the start; stream copy keeps
    // what lies between it and the start, so the piece opens with a decodable picture.
    return {y, banner, QStringLiteral("-ignore_unknown"), ss, piece.first, i, inPath, t, piece.second,
            QStringLiteral("-map"), QStringLiteral("0"), c, copy, QStringLiteral("-avoid_negative_ts"),
            QStringLiteral("make_zero"), outPath};
}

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
    // A video's pieces must hold video (not only the sound after a cut).
    const QString required =
        cut == SplitCut::KeyFrame && hasMediaPackets(inPath, &control, QStringLiteral("V")) ? QStringLiteral("V")
                                                                                           : QString();

    // The share of each piece in the progress: its length, as far as it lies inside the input.
    QList<double> shares;
    double sum = 0;
    for (const SplitPiece &piece : splits) {
        const double start = pieceSeconds(piece.first).value_or(0);
        double length = std::max(0.0, pieceSeconds(piece.second).value_or(0));
        if (duration > 0)
            length = std::clamp(double(duration) - start, 0.0, length);
        shares.append(length);
        sum += length;
    }

    const QString name = QFileInfo(inPath).fileName();
    const QString stem = fileStem(name), ext = fileSuffix(name);
    qint64 highest = 0;
    double done = 0;
    qsizetype good = 0;
    for (qsizetype i = 0; i < splits.size() && !control.cancelled(); ++i) {
        const SplitPiece &piece = splits[i];
        const double share = shares[i];
        const auto length = pieceSeconds(piece.second);
        if (!pieceSeconds(piece.first) || !length || *length <= 0) {
            qCritical().noquote() << "Split media: invalid piece (" + forLog(piece.first) + ", "
                    + forLog(piece.second) + ")";
            done += share;
            continue;
        }
        const NameClaim claim(claimFileName(
            QDir(outPath).filePath(fitFileName(stem, QStringLiteral(" - ") + QString::number(i + 1) + ext))));
        if (claim.isEmpty()) {
            qCritical().noquote() << "Split media: no free name in " + forLog(outPath);
            done += share;
            continue;
        }
        ConverterRun run;
        run.arguments = splitArguments(absolutePath(inPath), piece, absolutePath(claim.path()), cut);
        run.outputIndex = run.arguments.size() - 1;
        run.findTotal = false;
        run.total = duration;
        run.highest = &highest;
        run.percent = [&](qint64 elapsed, qint64) -> qint64 {
            if (sum <= 0)
                return 0;
            return qint64(std::trunc((done + std::min(double(elapsed), share)) / sum * 100.0));
        };
        run.commandPhrase = QStringLiteral("Split media command: ");
        run.checkOutput = [&](const QString &tmp) { return hasMediaPackets(tmp, &control, required); };
        run.control = &control;
        QString placed;
        run.placed = &placed;
        const ConverterResult result = runConverter(run);
        qInfo().noquote() << "Split media return code: " + QString::number(result.exitCode)
                + ", out file exist: " + (result.outExists ? "True" : "False");
        if (result.ok)
            ++good;
        done += share;
    }
    return good == splits.size();
}

} // namespace media
