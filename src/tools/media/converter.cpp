/*
 * Runs the converter as a child process and interprets what it prints. runConverter redirects the
 * output to a temporary file beside the destination, reads the error stream line by line for
 * duration, progress and write errors, and commits the file only after its checks pass. The
 * pattern helpers pick values out of those lines, and others word failures for the log. Callers
 * get a ConverterResult, or a MediaError when the program cannot start or when a progress error
 * occurs without a progressPhrase.
 */
#include "converter.h"

#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/text.h"

#include <QFile>

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace media {

namespace {

// Compiled patterns, one cache per thread (the searches run on many workers at once).
const QRegularExpression &compiled(const QString &pattern)
{
    // No lock is needed with a cache per thread. The returned reference holds only until the next
    // call on the same thread, which may clear or regrow the table.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        if (cache.size() > 64)
            cache.clear();
        it = cache.insert(pattern, QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption));
    }
    return *it;
}

void logSearchError(const QString &pattern, const QString &content, const QString &error)
{
    qCritical().noquote() << "Search pattern: " + pattern + ", content: " + forLog(content)
            + ", error: " + error;
}

} // namespace

// With two or more groups the answer is the last one, otherwise the whole match: "(a)(b)" on "ab"
// gives "b", "(a)b" gives "ab". No match, a bad pattern and an empty last group all give an empty
// string.
QString searchMediaMeta(const QString &pattern, const QString &content)
{
    const QRegularExpression &re = compiled(pattern);
    if (!re.isValid()) {
        logSearchError(pattern, content, re.errorString());
        return {};
    }
    const QRegularExpressionMatch m = re.match(content);
    if (!m.hasMatch())
        return {};
    return re.captureCount() > 1 ? m.captured(re.captureCount()) : m.captured(0);
}

QList<Chapter> searchMediaMetaChapters(const QString &pattern, const QString &content)
{
    QList<Chapter> chapters;
    const QRegularExpression &re = compiled(pattern);
    if (!re.isValid()) {
        logSearchError(pattern, content, re.errorString());
        return chapters;
    }
    // Groups 3, 5 and 6 are read below, so a pattern with fewer than six is logged and gives no
    // chapters.
    if (re.captureCount() < 6) {
        logSearchError(pattern, content, QStringLiteral("no such group"));
        return chapters;
    }
    auto it = re.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        chapters.append({m.captured(3), m.captured(5), m.captured(6).trimmed()});
    }
    return chapters;
}

QString absolutePath(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// Unreadable text counts as 0, which runConverter takes as a total not yet found.
qint64 timeSeconds(const QString &text)
{
    return time2second(text).value_or(0);
}

QString commandError(const QStringList &command, const ChildResult &result)
{
    QString text = QStringLiteral("Command ") + pyListText(command);
    // Only a normal exit has a status to quote and gets the error text added, cut by forLog at
    // 2000; for other endings describe() gives the reason.
    if (result.end == ChildResult::End::Exited)
        text += QStringLiteral(" returned non-zero exit status ") + QString::number(result.exitCode) + QLatin1Char('.');
    else
        text += QStringLiteral(": ") + result.describe();
    if (result.end == ChildResult::End::Exited && !result.errorTail.trimmed().isEmpty())
        text += QLatin1Char(' ') + forLog(result.errorTail.trimmed(), 2000);
    return text;
}

QString outputWriteError(const QString &errorLines)
{
    // Multiline mode lets ^ and $ match at each line, so a single line or a whole block can be
    // passed; the first matching line is returned.
    static const QRegularExpression written(
        QStringLiteral("^(Could not write header for output file |Error writing trailer of |Error closing file "
                       "|av_interleaved_write_frame\\(\\): ).*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = written.match(errorLines);
    return m.hasMatch() ? m.captured(0).trimmed() : QString();
}

QString writeErrorReason(const QString &writeError)
{
    // The last ": " is used because file names may hold one too: "Error closing file a: b.mp4: No
    // space left on device" gives "No space left on device".
    const qsizetype colon = writeError.lastIndexOf(QLatin1String(": "));
    return (colon < 0 ? writeError : writeError.mid(colon + 2)).trimmed();
}

const QStringList &muxerTags()
{
    static const QStringList names{QStringLiteral("encoder"), QStringLiteral("major_brand"),
                                   QStringLiteral("minor_version"), QStringLiteral("compatible_brands")};
    return names;
}

bool writtenByMuxer(const QString &name)
{
    // Case is ignored, so "Encoder" matches as well.
    return muxerTags().contains(name, Qt::CaseInsensitive);
}

// Adds up the four stream sizes: 100, 20, 0 and 0 give 120. Headers and overhead are left out,
// since they say nothing about media. -1 means another kind of line, as distinct from a real sum
// of 0. The limit of 15 digits keeps the sum within qint64.
qint64 muxedKilobytes(const QString &line)
{
    static const QRegularExpression stats(
        QStringLiteral("^video:([0-9]{1,15})kB audio:([0-9]{1,15})kB subtitle:([0-9]{1,15})kB "
                       "other streams:([0-9]{1,15})kB global headers:[0-9]+kB muxing overhead: "));
    const QRegularExpressionMatch m = stats.match(line);
    if (!m.hasMatch())
        return -1;
    qint64 sum = 0;
    for (int i = 1; i <= 4; ++i)
        sum += m.captured(i).toLongLong();
    return sum;
}

qint64 progressPercent(qint64 elapsed, qint64 total)
{
    if (total == 0)
        throw MediaError(QStringLiteral("float division by zero"));
    // Cut, not rounded: 119 of 120 seconds is 99. Nothing caps the value, so 130 of 120 gives 108.
    return qint64(std::trunc(double(elapsed) / double(total) * 100.0));
}

bool hasMediaPackets(const QString &path, const TaskControl *control, const QString &streams)
{
    ChildRequest request;
    request.program = FFPROBE();
    request.arguments = {QStringLiteral("-v"), QStringLiteral("error")};
    if (!streams.isEmpty())
        request.arguments << QStringLiteral("-select_streams") << streams;
    // "%+#1" stops after one packet, so a long file need not be read through. Each packet found
    // prints its stream index; empty output therefore means no media, and a timeout or failed run
    // also answers false.
    request.arguments << QStringLiteral("-read_intervals") << QStringLiteral("%+#1") << QStringLiteral("-show_entries")
                      << QStringLiteral("packet=stream_index") << QStringLiteral("-of") << QStringLiteral("csv=p=0")
                      << absolutePath(path);
    request.timeoutMs = 60000;
    request.control = control;
    const ChildResult result = runChild(request);
    return result.ok() && !result.stdOut.trimmed().isEmpty();
}

ConverterResult runConverter(const ConverterRun &run)
{
    ConverterResult result;
    QStringList args = run.arguments;
    QString finalOut, tmp;
    const QString program = run.program.isEmpty() ? FFMPEG() : run.program;
    // An index outside the arguments means there is no temporary file: the converter then writes
    // directly, and the size, content and commit steps are not run.
    if (run.outputIndex >= 0 && run.outputIndex < args.size()) {
        finalOut = args[run.outputIndex];
        tmp = tempPathFor(finalOut);
        if (tmp.isEmpty()) {
            qCritical().noquote() << "Cannot create a temporary file beside " + forLog(finalOut);
            result.command = QStringList{program} + args;
            return result;
        }
        args[run.outputIndex] = tmp;
    }
    result.command = QStringList{program} + args;
    if (!run.commandPhrase.isEmpty())
        qInfo().noquote() << run.commandPhrase + forLog(result.command.join(QLatin1Char(' ')), 1 << 20);

    // A control of the run's own: stopping the child on an error leaves the caller's alone.
    TaskControl stop({}, run.control);
    qint64 total = run.total;
    qint64 ownHighest = 0;
    // With a caller's counter the highest percentage carries over between runs that share it, so a
    // later run does not set the progress back.
    qint64 &highest = run.highest ? *run.highest : ownHighest;
    QString failure;
    // The last error lines that are not progress lines, for the log of a failed run.
    QStringList lastLines;
    QString writeError;

    ChildRequest request;
    request.program = program;
    request.arguments = args;
    request.control = &stop;
    request.onStdOutLine = [](const QString &) {};
    request.onStdErrLine = [&](const QString &line) {
        // Once a failure is noted the child is being stopped, and its remaining lines no longer
        // matter.
        if (!failure.isEmpty())
            return;
        // The first duration that is not 0 fixes the total; later ones, such as an output's own,
        // do not replace it.
        if (run.findTotal && total == 0)
            total = timeSeconds(searchMediaMeta(DURATION_PATTERN, line));
        if (line.isEmpty())
            return;
        const QString time = searchMediaMeta(TIME_PATTERN, line);
        if (time.isEmpty()) {
            // The first write error is kept, as later ones may only follow from it.
            if (writeError.isEmpty())
                writeError = outputWriteError(line);
            if (const qint64 kb = muxedKilobytes(line); kb >= 0)
                result.muxedKB = kb;
            if (!line.trimmed().isEmpty()) {
                lastLines << line;
                if (lastLines.size() > 5)
                    lastLines.removeFirst();
            }
            return;
        }
        const qint64 elapsed = timeSeconds(time);
        try {
            const qint64 percent = run.percent ? run.percent(elapsed, total) : progressPercent(elapsed, total);
            // Only a rise is passed on, so repeated or falling times do not move the caller's
            // progress.
            if (percent > highest) {
                highest = percent;
                if (run.control)
                    run.control->setProgress(double(percent));
            }
        } catch (const std::exception &e) {
            const QString text = QString::fromUtf8(e.what());
            if (!run.progressPhrase.isEmpty()) {
                qCritical().noquote() << run.progressPhrase + text;
            } else {
                // The error is stored and the child stopped through the run's own control; the
                // throw waits until runChild has returned. With a progressPhrase the error is only
                // logged and the conversion goes on.
                failure = text;
                stop.cancel();
            }
        } catch (...) {
            if (!run.progressPhrase.isEmpty()) {
                qCritical().noquote() << run.progressPhrase + "unknown error";
            } else {
                failure = QStringLiteral("unknown error");
                stop.cancel();
            }
        }
    };
    result.child = runChild(request);

    // The temporary file has to go before the throw, since the caller never learns its name.
    if (!failure.isEmpty() || result.child.end == ChildResult::End::FailedToStart) {
        if (!tmp.isEmpty())
            discardTemp(tmp);
        throw MediaError(failure.isEmpty() ? result.child.describe() : failure);
    }
    if (result.child.end == ChildResult::End::Exited)
        result.exitCode = result.child.exitCode;

    // A failure says why: how the converter ended and its last error lines.
    ChildResult logged = result.child;
    // Replaces the raw tail with the last five lines that are not progress, so the log shows the
    // cause.
    logged.errorTail = lastLines.join(QLatin1Char('\n'));
    // A write error counts even with exit status 0. A cancelled run is not logged as an error.
    if (!writeError.isEmpty() && result.child.end != ChildResult::End::Cancelled) {
        // The system's reason and the result it was meant for (never the hidden temporary name).
        QString named = finalOut;
        if (named.isEmpty()) {
            // Without a known output the file name is taken from the message itself. It stays
            // empty for messages that name no file, and the log then gives only the reason.
            static const QRegularExpression file(
                QStringLiteral("^(?:Error writing trailer of |Error closing file )(.*): [^:]*$"));
            named = file.match(writeError).captured(1);
        }
        const QString reason = writeErrorReason(writeError) + (named.isEmpty() ? QString() : ": " + forLog(named));
        if (result.child.ok())
            qCritical().noquote() << "Converter error: " + reason + "; Command " + pyListText(result.command)
                    + " could not write its output: " + forLog(writeError, 2000);
        else
            qCritical().noquote() << "Converter error: " + reason + "; " + commandError(result.command, logged);
    } else if (result.child.ok() && !tmp.isEmpty() && QFileInfo(tmp).size() <= 0)
        qCritical().noquote() << "Converter error: Command " + pyListText(result.command) + " wrote no output. "
                + forLog(logged.errorTail, 2000);
    else if (!result.child.ok() && result.child.end != ChildResult::End::Cancelled)
        qCritical().noquote() << "Converter error: " + commandError(result.command, logged);

    if (tmp.isEmpty()) {
        result.ok = result.child.ok() && writeError.isEmpty();
        return result;
    }
    // The checks run from cheap to costly, each only if those before it passed.
    bool written = result.child.ok() && writeError.isEmpty() && QFileInfo(tmp).size() > 0;
    if (written && run.checkOutput)
        written = run.checkOutput(tmp);
    // A missing or zero sum does not prove the output empty, as a tiny one may round to 0 kB, so
    // the file is probed for a packet.
    if (written && run.requireMedia && result.muxedKB <= 0)
        written = hasMediaPackets(tmp, run.control);
    if (written) {
        QString error;
        // The destination is first touched here. If a name was chosen on placing, finalOut follows
        // it, so that outExists below looks at the right file.
        if (commitResult(tmp, finalOut, run.placed, &error)) {
            result.ok = true;
            if (run.placed)
                finalOut = *run.placed;
        } else {
            qCritical().noquote() << "Cannot move the result into place: " + forLog(finalOut) + ": " + error;
            discardTemp(tmp);
        }
    } else {
        discardTemp(tmp);
    }
    // Can be true on a failed run as well, when an earlier file still stands at the destination;
    // ok tells whether this run succeeded.
    result.outExists = QFileInfo::exists(finalOut);
    return result;
}

} // namespace media
