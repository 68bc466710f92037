#pragma once
// Video re-encoding with the converter, following its progress: conversion into another
// container, compression, merging several videos into one, and a GIF from a time range.
// Each result is written under a hidden temporary name beside its destination and renamed into
// place only when the run succeeded; progress goes to the task control as rising whole
// percentages. Errors that end an operation (the converter cannot be started, a percentage
// that cannot be formed where the operation does not tolerate it) are thrown as MediaError.
// With `placed`, the destination is a name the program chose and `placed` gets the name the
// result was placed under (see commitResult).
#include "core/taskcontrol.h"
#include "core/text.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace media {

// Constant-rate factor and encoder preset of a compression quality ("high", "medium", "low";
// anything else, capitalised forms included, counts as "medium").
struct VideoQuality
{
    QString crf;
    QString preset;
};
VideoQuality videoQuality(const QString &quality);

// Which streams of an input a conversion into a container keeps: every video stream, every
// audio track, subtitles where the container holds them (Matroska by copy, text converted to
// SubRip when Matroska has no room for its codec; MP4 and MOV as mov_text when they are text;
// WebM as WebVTT when they are text), attachments in Matroska and cover pictures in MP4 (copied).
// What the container cannot hold is left out and described in `dropped`.
struct StreamPlan
{
    QStringList arguments; // "-map 0:<index>" and per-stream codec choices, in stream order
    QStringList dropped;   // "stream 3 (subtitle hdmv_pgs_subtitle)"
};
// `origin` is the prober's answer (its "streams"); an answer without streams plans nothing
// (the converter's own choice then applies). outExt is the output's extension with its dot.
StreamPlan planStreams(const Json &origin, const QString &outExt);

// Argument lists after the program path; `streams` (a plan's arguments) go before the output.
QStringList convertVideoArguments(const QString &inPath, const QString &outPath, const QStringList &streams = {});
// H.264 with the quality's CRF and preset; a ".webm" output takes VP9 with the same CRF in
// constant-quality mode (WebM holds no H.264).
QStringList compressVideoArguments(const QString &inPath, const QString &outPath, const QString &quality,
                                   const QStringList &streams = {});

// Re-encodes inPath into outPath, keeping the streams planStreams keeps (what it drops is
// logged); the converter picks the container and its default codecs by the extension of
// outPath. True when the converter exited with 0 and the result, holding media, is in place.
// `origin` is the prober's answer for inPath (with "streams" and "format"), when the caller
// holds one: the plan is taken from it while the file still has the size it gives; otherwise the
// prober runs first.
bool convertVideo(const QString &inPath, const QString &outPath,
                  const TaskControl &control = TaskControl::none(), QString *placed = nullptr,
                  const Json &origin = Json());
bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality,
                   const TaskControl &control = TaskControl::none(), QString *placed = nullptr,
                   const Json &origin = Json());

// ---- Merging ----

// One input of a merge: its path and the prober's answer (VideoRecord::origin).
struct VideoInput
{
    QString inPath;
    Json origin = Json::object();
};

// The common frame: the first stream of the widest input (the first of equal widths), or
// 1920 x 1080 when no input gives a width and a height.
QSize mergeFrameSize(const QList<VideoInput> &items);
// What every input is brought to before the join: the concatenation of clips of different
// rates or time bases would otherwise run towards a microsecond time base and never end.
struct MergeFormat
{
    QString frameRate = QStringLiteral("30");   // a rational text: "25", "30000/1001"
    int sampleRate = 48000;
    QString channelLayout = QStringLiteral("stereo");
    bool operator==(const MergeFormat &) const = default;
};
// The highest frame rate among the inputs' first video streams (the average rate, else the
// nominal one; rates above 120 or unreadable count as none), 30 when none gives one; the
// highest sample rate and the layout with the most channels among their first audio streams,
// 48000 and stereo when none gives them.
MergeFormat mergeFormat(const QList<VideoInput> &items);
// False when the prober's answer lists streams and none of them is sound (an answer without
// streams counts as sound).
bool hasSound(const Json &origin);
// The graph that scales and pads every input into the frame, brings it to the merge format and
// concatenates video and audio. An input without sound gets silence of its length (its format
// duration); when no input has sound, only the video is joined and the result has no audio.
// Throws MediaError when a silent input's duration is not a number.
QString mergeFilterGraph(const QList<VideoInput> &items, const QSize &frame, const MergeFormat &format = {});
QStringList mergeVideoArguments(const QList<VideoInput> &items, const QString &outPath, const QSize &frame,
                                const MergeFormat &format = {});
// Sum of the inputs' durations, each truncated to whole seconds; throws MediaError when one is
// not a number.
qint64 mergeTotalSeconds(const QList<VideoInput> &items);

// Joins the inputs, in this order, into outPath (re-encoded; every input needs a video stream,
// inputs without sound are silent in the result). A progress line while the total is 0 ends the
// run with MediaError.
bool mergeVideo(const QList<VideoInput> &items, const QString &outPath,
                const TaskControl &control = TaskControl::none(), QString *placed = nullptr);

// ---- GIF ----

// Quality presets of the GIF page: frames per second and width (the height is always "-1").
struct GifPreset
{
    QString fps;
    QString width;
};
GifPreset gifPreset(const QString &name); // "High", "Medium", "Low"; anything else: "Medium"

QString gifFilter(const QString &fps, const QString &width, const QString &height);
QStringList video2gifArguments(const QString &inFile, const QString &outFile, const QString &start,
                               const QString &end, const QString &fps, const QString &width,
                               const QString &height);

// The range start..end (h:m:s texts) of inFile as an endlessly looping GIF. Throws MediaError
// for a start or end that is not h:m:s, or a progress line when the range has no length. A
// range that starts past the end of the video gives no GIF: false.
bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height,
               const TaskControl &control = TaskControl::none(), QString *placed = nullptr);

} // namespace media
