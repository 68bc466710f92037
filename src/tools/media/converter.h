#pragma once
// Converter runs with progress, shared by the audio and video functions: ffmpeg started through
// the runner, its error output read line by line for the total ("Duration:") and the elapsed
// time ("time="), whole-number percentages reported through the task control only when they
// grow, and the result written under a hidden temporary name beside the destination, renamed
// into place only when the run succeeded. Also the regular-expression search that reads values
// out of the converter's and the prober's text.
#include "core/inputs.h"
#include "core/runner.h"
#include "core/taskcontrol.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace media {

// An error that ends a media operation (the converter could not be started, a percentage could
// not be formed where that is not tolerated). Pages count it as the task's failure.
class MediaError : public std::runtime_error
{
public:
    explicit MediaError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Hours, minutes and whole seconds after "Duration: ".
inline const QString DURATION_PATTERN = QStringLiteral("(?<=Duration: )([0-9]+:){2}[0-9]{2}");
// Elapsed output time of a progress line ("size=" somewhere before "time="); third group.
inline const QString TIME_PATTERN = QStringLiteral("(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})");

// One chapter as the converter describes it: start and end as printed (seconds, six decimals),
// the title stripped.
struct Chapter
{
    QString start;
    QString end;
    QString title;
    bool operator==(const Chapter &) const = default;
};

// Case-insensitive, unanchored search ("." stops at a line feed). Answers the last capturing
// group when the pattern has more than one, else the whole match; "" when nothing matches or
// the pattern is invalid (logged as "Search pattern: …").
QString searchMediaMeta(const QString &pattern, const QString &content);
// Chapter mode: every match, as (group 3, group 5, group 6 stripped); empty when none.
QList<Chapter> searchMediaMetaChapters(const QString &pattern, const QString &content);

// Absolute form of a path handed to a child program (never read as an option or a protocol).
QString absolutePath(const QString &path);
// Whole seconds of a converter time text; 0 when it is empty or cannot be read.
qint64 timeSeconds(const QString &text);
// True when the prober finds at least one packet in the file (ffmpeg exits 0 with an empty
// result for pieces that start past the end or have no length); with `streams` (a stream
// specifier such as "V"), one packet of those streams.
bool hasMediaPackets(const QString &path, const TaskControl *control = nullptr, const QString &streams = {});

// Log text of a failed child run: "Command ['…', '…'] returned non-zero exit status 1." (or how
// it ended otherwise), followed by the child's last error lines when there are any.
QString commandError(const QStringList &command, const ChildResult &result);

// The converter's report of an output it could not write ("Error writing trailer of …: No space
// left on device" and the like) among its error lines; "" when there is none. ffmpeg 5.1 exits
// with 0 after some of these, leaving a truncated result.
QString outputWriteError(const QString &errorLines);
// The system's reason in such a report: "No space left on device".
QString writeErrorReason(const QString &writeError);

// Container tags the converter's muxer writes by itself on every run ("encoder", MP4's brands):
// a value given for them does not take.
bool writtenByMuxer(const QString &name);
// Their names, in lower case.
const QStringList &muxerTags();

// Kilobytes of packets the converter wrote, from its final statistics line ("video:1234kB
// audio:56kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: …"): video,
// audio, subtitle and other streams added up, header data left out. -1 when the line is not
// one of these.
qint64 muxedKilobytes(const QString &line);

// One converter run.
struct ConverterRun
{
    QString program;            // empty: FFMPEG()
    QStringList arguments;      // after the program
    // Index in arguments of the output path: the run writes to a hidden temporary name beside
    // it and renames that into place only when the run succeeded (never over an existing entry).
    qsizetype outputIndex = -1;
    // Not nullptr: the output path is a name the program chose, and gets the name the output was
    // placed under (see commitResult).
    QString *placed = nullptr;
    qint64 total = 0;           // total seconds; while 0 and findTotal, "Duration:" lines set it
    bool findTotal = true;
    // Percentage from the elapsed seconds of a progress line; default: elapsed / total * 100,
    // truncated. May throw (the default throws on a total of 0).
    std::function<qint64(qint64 elapsed, qint64 total)> percent;
    // Highest percentage reported so far, shared by the runs of one call (a split's pieces);
    // nullptr: the run keeps its own, starting at 0.
    qint64 *highest = nullptr;
    // Not empty: an error forming or reporting a percentage is logged with this phrase and the
    // reading goes on. Empty: such an error stops the child and the run throws MediaError.
    QString progressPhrase;
    // Not empty: the command as run (temporary output included) is logged at info level after
    // this phrase, its parts joined with blanks.
    QString commandPhrase;
    // Extra test of the finished output before it is renamed into place.
    std::function<bool(const QString &tmpPath)> checkOutput;
    // The output must hold media: the converter's final statistics show packets written, else
    // (none or 0 kB shown) the prober finds a packet in it. ffmpeg exits 0 with an empty result
    // for a range past the end.
    bool requireMedia = false;
    // Progress (setProgress with rising whole percentages) and cancellation. nullptr: none.
    const TaskControl *control = nullptr;
};

struct ConverterResult
{
    bool ok = false;       // exit code 0, output written, checked and renamed into place
    int exitCode = -1;     // -1 when the child did not exit normally
    bool outExists = false; // the final output (under the name it was placed under) exists after the run
    qint64 muxedKB = -1;   // kilobytes of packets written (see muxedKilobytes); -1: no statistics line
    QStringList command;   // program and arguments as run (temporary output path included)
    ChildResult child;
};

// Runs the converter, reading its error output for progress. Throws MediaError when the
// converter cannot be started, and in the unprotected mode above; the child is stopped and
// reaped and the temporary output removed first. A cancelled run answers ok == false.
ConverterResult runConverter(const ConverterRun &run);

// elapsed / total * 100 truncated toward zero; throws MediaError("float division by zero") for
// a total of 0.
qint64 progressPercent(qint64 elapsed, qint64 total);

} // namespace media

Q_DECLARE_METATYPE(media::Chapter)
