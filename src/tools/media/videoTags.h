#pragma once
// Container tags of MP4, MOV and Matroska videos: which tags a user may edit, and the in-place
// rewrite that writes edited tags and a new cover by stream copy. The rewrite keeps every
// stream of the input, is written beside the input under a hidden name, and takes the input's
// place (keeping its permission bits and hard links) only after the tags and streams read back
// as written.
#include "core/record.h"
#include "core/taskcontrol.h"
#include "core/text.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace media {

// Splits the container tags of videoFile into (editable, non-editable), in the file's order:
// a tag that survives a copy with all metadata dropped is written by the muxer itself and is
// not editable. An unreadable file gives two empty lists. Throws MediaError when the converter
// cannot be started.
std::pair<QStringList, QStringList> classifyVideoMeta(const QString &videoFile,
                                                      const TaskControl &control = TaskControl::none());

// One stream of a video as the rewrite sees it.
struct VideoStream
{
    int index = 0;
    QString type;     // "video", "audio", "subtitle", "attachment", "data"
    QString codec;
    bool picture = false; // an attached picture (cover)
    QString fileName;     // Matroska attachment tags
    QString mimeType;
    bool operator==(const VideoStream &) const = default;
};
// The streams of a prober answer made with streamsProbeArguments().
QList<VideoStream> parseStreams(const Json &answer);
QStringList streamsProbeArguments(const QString &path);

// A Matroska picture copied out of the input, attached again to the rewrite.
struct KeptPicture
{
    QString file;
    VideoStream stream;
};

// Everything one rewrite needs.
struct MetaRewrite
{
    QString inFile;
    QString tmpPath;
    QList<VideoStream> streams;
    OrderedMap<QString> editMeta; // tag -> text; "cover" is not a tag
    QString cover;                // new cover picture, or empty
    QString coverMime;            // its MIME type (Matroska attachment)
    QList<KeptPicture> keptPictures;
    bool keyValueTags = false;    // MP4: tags in the key/value form (-movflags use_metadata_tags)
};
// The converter's arguments (after the program path) for a rewrite. A new cover replaces the
// input's attached pictures; other streams are all kept.
QStringList videoMetaArguments(const MetaRewrite &rewrite);

// MIME type of a picture by its content ("image/png", "image/jpeg", ...).
QString pictureMimeType(const QString &path);

// Writes the edits (and the new cover, MP4/MOV/Matroska only) into inFile in place. True when
// the rewritten file has replaced inFile; on false inFile is unchanged and nothing is left.
bool setVideoMeta(const QString &inFile, const OrderedMap<QString> &editMeta = {}, const QString &cover = {},
                  const TaskControl &control = TaskControl::none());

} // namespace media
