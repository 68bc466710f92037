#pragma once
// Reading videos with the prober: the video record of an added file (the prober's answer, the
// duration text and the container's tags), and the small helpers the other video operations
// share for prober runs and picture outputs.
#include "core/record.h"
#include "core/runner.h"
#include "core/taskcontrol.h"
#include "core/text.h"

#include <QString>
#include <QStringList>

namespace media {

// What getVideoMeta reads from a video. The container's tags are kept apart from the record's
// own keys: a file may carry tags named "origin", "duration" or "inPath".
struct VideoRecord
{
    Json origin = Json::object();          // the prober's answer: "streams" and "format"
    QString duration = QStringLiteral("0:0:0"); // whole h:m:s of the format's duration
    OrderedMap<QString> tags;              // the format's tags, names as the prober gives them

    // The tag's text, or fallback when the file has no such tag (names compared exactly).
    QString tag(const QString &name, const QString &fallback = {}) const
    {
        return tags.value(name, fallback);
    }
};

// Probes inPath and, when cover is not empty, writes the frame at five seconds to cover (the
// picture format follows its extension). Never fails: problems are logged and the record keeps
// what could be filled in. Inputs that are not regular files are refused (logged, no child run).
VideoRecord getVideoMeta(const QString &inPath, const QString &cover = {},
                         const TaskControl &control = TaskControl::none());

// The whole h:m:s text of origin -> "format" -> "duration" (0 when missing): "3725.9" gives
// "1:2:5". Throws std::invalid_argument when the duration is not a finite number.
QString videoDurationText(const Json &origin);
// origin -> "format" -> "duration" in seconds; 0 when missing; throws std::invalid_argument
// when present but not a finite number (text or JSON number).
double formatDuration(const Json &origin);

// Time limit of a prober run; on expiry the runner kills and reaps the child.
inline constexpr int PROBE_TIMEOUT_MS = 120000;

// One prober run whose standard output is JSON.
struct ProbeResult
{
    bool started = false;  // the prober ran to its end (exit code in exitCode)
    int exitCode = -1;
    Json answer;           // parsed standard output; null when it was not JSON
    QString error;         // why there is no answer (start failure, time-out, parse error)
    QString errorOutput;   // the tail of the prober's standard error
};
ProbeResult runProbe(const QStringList &arguments, const TaskControl &control = TaskControl::none());

// Runs a program whose standard output is not needed (discarded), waiting for its end; the
// error output's tail is kept in the result.
ChildResult runQuiet(const QString &program, const QStringList &arguments, const TaskControl &control,
                     int timeoutMs = -1);

// Arguments that make ffmpeg write one picture to exactly this path: its picture writer reads
// "%d" in a name as a frame number unless told to update one file.
QStringList singlePictureOutput(const QString &path);

// Renames a temporary result of tempPathFor over target in one step (an existing target is
// replaced), for rewrites of existing files; false (with the reason) when it cannot.
bool replaceFile(const QString &tmp, const QString &target, QString *error = nullptr);

// True for a regular file (links followed) with at least one byte.
bool isNonEmptyFile(const QString &path);

} // namespace media
