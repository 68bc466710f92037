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

// The arguments that give a result the tags of inPath (input number `input`), the recording's
// own: an Ogg file keeps them on its audio stream, never in the container, so the first audio
// stream's are mapped ("-map_metadata <input>:s:a:0"); any other file's container tags are
// copied by the converter itself. The muxer's bookkeeping an MP4 container shows as tags
// (its brands, writtenByMuxer) is cleared ("-metadata major_brand="); the converter writes
// its own "encoder". No prober runs.
QStringList tagArguments(const QString &inPath, int input);
// The arguments that give the copy of audio stream `stream` (counted among the audio streams) of
// input `input` its tags: the container's, and the track's where the container has none of
// that name (so the container's title wins over the track's). Tags that tell how the file was
// made, not what it holds, present in either (a track's DURATION, language, handler_name and
// vendor_id, Matroska's statistics, MP4's brands, creation_time) are cleared. The track's tags
// are not copied onto the result's stream. `probe` is the prober's answer with the format's tags
// and the input's audio streams only, in order.
QStringList trackTagArguments(const Json &probe, int input, int stream);

// Converts the input's first audio stream into the format named by outPath's extension, with
// the input's tags (tagArguments). MP3 and FLAC outputs get the attached pictures too
// (audioWithPictures): a video's frames are not encoded only to be dropped. The other containers
// cannot carry a cover (.m4a fails, .ogg would gain a video stream); their audio stream gets no
// tags of the input's stream (an Ogg result would take a track's over the file's).
bool convertAudio(const QString &inPath, const QString &outPath, const TaskControl &control,
                  QString *placed = nullptr);
// "-map" arguments that take the input's first audio stream and its attached pictures, no
// other video.
QStringList audioWithPictures();
// The argument list of convertAudio (after the program); tagSource: see tagArguments.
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
