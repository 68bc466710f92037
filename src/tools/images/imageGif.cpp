#include "tools/images/imageGif.h"

#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/taskcontrol.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString FAILED = QStringLiteral("Convert images to animation image: ");
constexpr int TIMEOUT_MS = 1800 * 1000;

// A count the converter reads as unsigned: "-5" would become a huge delay or loop count.
bool negative(const QString &text)
{
    return text.trimmed().startsWith(QLatin1Char('-'));
}

// The converter replaces "%" sequences in an output name; "%%" stands for one "%".
QString literalOutput(const QString &path)
{
    QString out = path;
    return out.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

bool isGif(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(6);
    return head == "GIF87a" || head == "GIF89a";
}

} // namespace

QStringList animationArguments(const QStringList &inPaths, const QString &target, const AnimationOption &option)
{
    QStringList args{QStringLiteral("-background"), QStringLiteral("none"),
                     QStringLiteral("-dispose"), QStringLiteral("background"),
                     QStringLiteral("-size"), option.width + QLatin1Char('x') + option.height,
                     QStringLiteral("-delay"), option.delay,
                     QStringLiteral("-loop"), option.loop};
    for (const QString &path : inPaths)
        args << QFileInfo(path).absoluteFilePath();
    args << literalOutput(target);
    return args;
}

bool images2animation(const QStringList &inPaths, const QString &outPath, const AnimationOption &option,
                      const TaskControl &control, QString *placed)
{
    qInfo().noquote() << QStringLiteral("Start images to gif.");
    if (inPaths.isEmpty()) {
        qCritical().noquote() << FAILED + QStringLiteral("no pictures");
        return false;
    }
    if (negative(option.delay) || negative(option.loop)) {
        qCritical().noquote() << FAILED + QStringLiteral("the delay and the loop count cannot be negative (delay ")
                + forLog(option.delay) + QStringLiteral(", loop ") + forLog(option.loop) + QLatin1Char(')');
        return false;
    }
    const QString temp = tempPathFor(outPath);
    if (temp.isEmpty()) {
        qCritical().noquote() << FAILED + QStringLiteral("cannot create a file beside ") + forLog(outPath, 1000);
        return false;
    }
    ChildRequest request;
    request.program = MAGICK();
    request.arguments = animationArguments(inPaths, temp, option);
    request.timeoutMs = TIMEOUT_MS;
    request.control = &control;
    qInfo().noquote() << QStringLiteral("The full command: ")
            + forLog(QStringList(QStringList{request.program} + request.arguments).join(QLatin1Char(' ')), 1 << 20);

    const ChildResult result = runChild(request);
    if (result.end == ChildResult::End::Exited)
        qInfo().noquote() << QStringLiteral("Images to gif return code: %1").arg(result.exitCode);
    bool ok = false;
    if (!result.ok()) {
        qCritical().noquote() << FAILED + result.describe();
    } else if (!isGif(temp)) {
        qCritical().noquote() << FAILED + QStringLiteral("the converter wrote no GIF");
    } else {
        QString error;
        ok = commitResult(temp, outPath, placed, &error);
        if (!ok)
            qCritical().noquote() << FAILED + error;
    }
    if (!ok)
        discardTemp(temp);
    return ok;
}
