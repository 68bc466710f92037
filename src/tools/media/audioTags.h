#pragma once
// Rewriting an audio file's tags and cover in place, without re-encoding.
#include "converter.h"

#include "core/record.h"

#include <QString>
#include <QStringList>

namespace media {

// Tag name to new text, in the order to write.
using TagEdits = OrderedMap<QString>;

// Writes editMeta's tags (the key "cover", keys holding "=" and empty keys are skipped; in Ogg
// files on the audio streams, where Vorbis comments live) and,
// when cover is not empty, that picture as the attached cover (replacing an embedded one).
// The converter writes a hidden temporary file beside the input; it takes the input's place
// (FileEdit: the permission bits and hard links stay) only when the converter exited
// with 0 and the temporary file reads back with the input's audio streams, the written tags and
// the cover.
// Otherwise the input is untouched, nothing is left behind and the answer is false (logged).
// Tags that do not read back as written (a container's "encoder", which the converter writes
// itself; a name WAV cannot store) are named in the log and do not hold back the other edits:
// when any other edit or the cover took, the file takes them, the answer is false and
// notWritten gets the names of the tags that did not take (left empty in every other case).
bool setAudioMeta(const QString &inFile, const TagEdits &editMeta = {}, const QString &cover = {},
                  const TaskControl &control = TaskControl::none(), QStringList *notWritten = nullptr);

// The converter's arguments (after the program) writing into outPath. streamTags: the tags
// live on the audio streams (Ogg: Vorbis comments), not in the container.
QStringList setAudioMetaArgs(const QString &inFile, const TagEdits &editMeta, const QString &cover,
                             const QString &outPath, bool streamTags = false);

} // namespace media
