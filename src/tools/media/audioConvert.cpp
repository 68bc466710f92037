#include "audioConvert.h"

#include "core/log.h"
#include "core/text.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace media {

namespace {

// Inputs the converter must not be pointed at; logs why.
bool inputsOk(const QString &phrase, const QStringList &inPaths)
{
    for (const QString &in : inPaths) {
        if (!isRegularFile(in)) {
            qCritical().noquote() << phrase + "not a regular file: " + forLog(in);
            return false;
        }
    }
    return true;
}

} // namespace

QStringList convertAudioArgs(const QString &inPath, const QString &outPath)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath)};
    const QString ext = fileSuffix(QFileInfo(outPath).fileName()).toLower();
    if (ext != QLatin1String(".mp3") && ext != QLatin1String(".flac"))
        args << QStringLiteral("-vn");
    args << absolutePath(outPath);
    return args;
}

bool convertAudio(const QString &inPath, const QString &outPath, const TaskControl &control, QString *placed)
{
    if (!inputsOk(QStringLiteral("Convert audio: "), {inPath}))
        return false;
    ConverterRun run;
    run.arguments = convertAudioArgs(inPath, outPath);
    run.outputIndex = run.arguments.size() - 1;
    run.progressPhrase = QStringLiteral("Convert audio progress: ");
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality)
{
    return {QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath), QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), quality, absolutePath(outPath),
            QStringLiteral("-hide_banner")};
}

bool compressAudio(const QString &inPath, const QString &outPath, const TaskControl &control,
                   const QVariantMap &kwargs, QString *placed)
{
    const QString quality = kwargs.value(QStringLiteral("quality"), QStringLiteral("5")).toString();
    static const QRegularExpression oneDigit(QStringLiteral("^[0-9]$"));
    if (!oneDigit.match(quality).hasMatch()) {
        qCritical().noquote() << "Compress audio: invalid quality: " + forLog(quality);
        return false;
    }
    if (!inputsOk(QStringLiteral("Compress audio: "), {inPath}))
        return false;
    ConverterRun run;
    run.arguments = compressAudioArgs(inPath, outPath, quality);
    run.outputIndex = run.arguments.size() - 2;
    run.progressPhrase = QStringLiteral("Compress audio progress: ");
    run.control = &control;
    run.placed = placed;
    return runConverter(run).ok;
}

QString mergeFilter(qsizetype inputs)
{
    QString filter;
    for (qsizetype i = 0; i < inputs; ++i)
        filter += QLatin1Char('[') + QString::number(i) + QStringLiteral(":a]");
    return filter + QStringLiteral("concat=n=") + QString::number(inputs) + QStringLiteral(":v=0:a=1");
}

QStringList mergeAudioArgs(const QStringList &inPaths, const QString &outPath)
{
    QStringList args{QStringLiteral("-y")};
    for (const QString &in : inPaths)
        args << QStringLiteral("-i") << absolutePath(in);
    args << QStringLiteral("-filter_complex") << mergeFilter(inPaths.size()) << absolutePath(outPath)
         << QStringLiteral("-hide_banner");
    return args;
}

bool mergeAudio(const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                qint64 allDuration, QString *placed)
{
    qInfo().noquote() << "Start merge audio files";
    if (!inputsOk(QStringLiteral("Merge audio: "), inPaths))
        return false;
    ConverterRun run;
    run.arguments = mergeAudioArgs(inPaths, outPath);
    run.outputIndex = run.arguments.size() - 2;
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
