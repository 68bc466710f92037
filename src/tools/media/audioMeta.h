#pragma once
// Readers of an audio file's tags, duration, chapters, bit rate and cover: through the
// converter's description of its input (getAudioMeta), through the prober's JSON
// (getAudioMeta2) and the cover piped out of the converter (getAudioCover). They never throw:
// errors are logged and a fallback is answered. Inputs that are not regular files are refused.
#include "converter.h"

#include "core/record.h"
#include "core/text.h"

#include <QList>
#include <QString>

namespace media {

// The chapter lines of the converter's description: start-and-end line, Metadata line, title.
inline const QString CHAPTER_PATTERN = QStringLiteral(
    "(Chapter *#[0-9]+:[0-9]+: *)(start *)([0-9]+\\.[0-9]{6})(, *end *)([0-9]+\\.[0-9]{6})"
    "\r*\n +Metadata:\r*\n +title +: +?(.*)?\n");

// What getAudioMeta reads; toMap() gives the ten keys in their fixed order (chapters as
// QList<Chapter>, every other value text).
struct AudioMeta
{
    QString title;
    QString author;
    QString description;
    QString album;
    QString date;
    QString copyright;
    QString genre;
    QString duration;
    QList<Chapter> chapters;
    QString bitrate;

    MetaMap toMap() const;
    bool operator==(const AudioMeta &) const = default;
};

// Time limit of one reader run (the Part waits for ever; a hung child is killed and reaped).
inline constexpr int READ_TIMEOUT_MS = 300000;

// Runs the converter on inPath, copying the attached picture (if any, and only that) to `cover`
// (overwritten), and reads the description it prints: tags from the input's metadata blocks,
// anchored at the start of their lines. Always complete: fallbacks for what is missing.
AudioMeta getAudioMeta(const QString &inPath, const QString &cover,
                       const TaskControl &control = TaskControl::none());
// The values getAudioMeta reads out of a converter description (chapters from the input's
// part only).
AudioMeta parseAudioMeta(const QString &description, const QString &inPath);
// The tag lines ("name : value", indentation removed) of the input's metadata blocks in a
// converter description: the input's own block, then its audio streams' (Ogg keeps its Vorbis
// comments there). Chapters, pictures and the converter's output part are left out.
QString inputTags(const QString &description);
// Keeps each chapter once, in first-seen order.
QList<Chapter> rm_repeat(const QList<Chapter> &chps);

// The prober's JSON (format, streams, chapters) in its own order; an empty object on failure.
// Saves the cover through getAudioCover when the prober succeeded.
Json getAudioMeta2(const QString &inPath, const QString &cover,
                   const TaskControl &control = TaskControl::none());
// The file's tags in a prober answer: the container's, or in Ogg files (where Vorbis comments
// live on the stream) the first audio stream's. An empty object when there are none.
Json fileTags(const Json &probe);
// Whether an edit of a tag among fileTags(probe) can take: a container gets the converter's own
// "encoder" (and MP4's brands) on every rewrite, while Ogg's Vorbis comments keep any value.
bool editableTag(const Json &probe, const QString &tag);
// Pipes the attached picture (one, never a video stream) out of the converter into `cover`;
// writes nothing without one.
void getAudioCover(const QString &file_path, const QString &cover,
                   const TaskControl &control = TaskControl::none());

} // namespace media
