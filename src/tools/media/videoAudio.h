#pragma once
// Copying the audio tracks of a video out, one file per track, without re-encoding.
#include "core/taskcontrol.h"

#include <QString>

namespace media {

// File extension (without the dot) for an audio codec as the prober names it; "mka" for any
// codec not in the table (the lookup is exact, case included).
QString audioExtension(const QString &codecName);

// Copies every audio stream of inFile into outPath (created with its parents when missing) as
// <stem>_<i>.<ext>, i counting the audio streams from 0 (the stem shortened where the name would
// pass 255 bytes), with the video's tags and the track's where the video has none of that name,
// never the facts of the track or the container (see trackTagArguments). True when every stream
// was copied, and for a video without audio. On a failure the files this call wrote, and the folders it made,
// are removed again; nothing is written over an existing file.
bool extractAudioFromVideo(const QString &inFile, const QString &outPath,
                           const TaskControl &control = TaskControl::none());

} // namespace media
