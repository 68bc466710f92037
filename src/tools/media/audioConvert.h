#pragma once
// Audio conversion, compression and merging through the converter, with progress. Each writes
// its result under a hidden temporary name beside outPath and renames it into place (never over
// an existing entry) only when the converter exited with 0 and wrote it; a failed or cancelled
// run leaves nothing. Progress goes to control.setProgress() as rising whole percentages.
// A converter that cannot be started throws MediaError (the page counts the task as failed).
// With `placed`, outPath is a name the program chose and `placed` gets the name the result was
// placed under (see commitResult).
#include "converter.h"

#include "core/text.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace media {

// Where a result's tags come from: "-map_metadata <input>:s:a:<stream>" when the input keeps its
// tags on that audio stream and none in its container (Ogg's Vorbis comments, a Matroska track's
// title), which the converter would otherwise leave out of a result whose container holds the
// tags (FLAC, MP3, WAV, M4A). A container or a track whose only tags are its muxer's own
// ("encoder", MP4's brands, a track's duration, handler and language) counts as having none; the
// track's own tags present are cleared from the result's ("-metadata DURATION="). Empty when the
// container has tags of its own: the converter copies those by itself. `probe` is the prober's
// answer with the format's tags and the input's audio streams only, in order.
QStringList streamTagSource(const Json &probe, int input, int stream = 0);
// The same for inPath's first audio stream without a prober run: an Ogg file (the one kind that
// always keeps its tags there) gets the mapping, other files none.
QStringList streamTagSource(const QString &inPath, int input);

// Converts into the format named by outPath's extension. Outputs other than .mp3 and .flac get
// "-vn": their containers cannot carry an input's cover picture (.m4a fails, .ogg would gain a
// video stream). MP3 and FLAC outputs get the first audio stream and the attached pictures only
// (audioWithPictures): a video's frames are not encoded only to be dropped.
bool convertAudio(const QString &inPath, const QString &outPath, const TaskControl &control,
                  QString *placed = nullptr);
// "-map" arguments that take the input's first audio stream and its attached pictures, no
// other video.
QStringList audioWithPictures();
// The argument list of convertAudio (after the program); tagSource: see streamTagSource.
QStringList convertAudioArgs(const QString &inPath, const QString &outPath, const QStringList &tagSource = {});

// Re-encodes as MP3 (audioWithPictures) with LAME at kwargs["quality"] ("0" best … "9" smallest; "5" when missing;
// a number is taken as its decimal text). Any other quality text fails before the converter runs.
bool compressAudio(const QString &inPath, const QString &outPath, const TaskControl &control,
                   const QVariantMap &kwargs = {}, QString *placed = nullptr);
QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality,
                              const QStringList &tagSource = {});

// Joins the inputs in order with the concat filter, each brought to the highest sample rate and
// widest channel layout among them (mergeFormat), and encodes the result into outPath's format
// with the first input's tags. allDuration is the total of the inputs in whole seconds, the base of the progress;
// with 0 no progress is reported and the merge runs to its end all the same.
bool mergeAudio(const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                qint64 allDuration = 0, QString *placed = nullptr);
// The format every input is brought to before the join: the highest sample rate and the widest
// channel layout among the inputs (the output's encoder may still narrow both, e.g. MP3 to
// 48 kHz stereo). A rate of 0: the inputs are joined as they are.
struct AudioMergeFormat
{
    int rate = 0;
    int channels = 0;
    QString layout; // "stereo", "5.1(side)"; "<n>c" when the input names none
};
// Probes the first audio stream of every input; nullopt (logged) when an input has none.
std::optional<AudioMergeFormat> mergeFormat(const QStringList &inPaths, const TaskControl &control);
// "[0:a]aformat=sample_rates=44100:channel_layouts=stereo[a0];[1:a]aformat=…[a1];
// [a0][a1]concat=n=2:v=0:a=1" for two inputs; without a format "[0:a][1:a]concat=n=2:v=0:a=1".
QString mergeFilter(qsizetype inputs, const AudioMergeFormat &format = {});
QStringList mergeAudioArgs(const QStringList &inPaths, const QString &outPath, const AudioMergeFormat &format = {},
                           const QStringList &tagSource = {});

} // namespace media
