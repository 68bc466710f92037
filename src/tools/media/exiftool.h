#pragma once
// The metadata tool (exiftool): a file's tags as an ordered mapping, the tool's writable tag
// names, the metadata panel's entries, and writing edits back into the file in place.
// None of these throws; failures are logged and answered with an empty result or false.
#include "core/record.h"

#include "core/taskcontrol.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace media {

// Tag names the metadata panel never offers for editing (compared folded: lower case, no blanks).
extern const QStringList IMG_READONLY_TAGS;

// Tag description (as the tool prints it, "Image Description") to value text, in the order of
// the tool's listing; a repeated description keeps its first place and takes the later value.
using FileMeta = OrderedMap<QString>;

// Time limit of a metadata write; the tool is then killed and its temporary file removed.
inline constexpr int SET_META_TIMEOUT_MS = 5000;
// Time limit of a read (the tool reads for ever on a file that never ends).
inline constexpr int FILE_META_TIMEOUT_MS = 120000;

// Runs the tool's default listing on inPath. Empty when the tool cannot run or lists nothing.
FileMeta getFileMeta(const QString &inPath, const TaskControl &control = TaskControl::none());
// The listing text split into entries ("name : value" lines; others skipped).
FileMeta parseFileMeta(const QString &listing);

// The tool's writable tag names ("-listw") minus IMG_READONLY_TAGS; empty on any error.
QSet<QString> getWritableTags(const TaskControl &control = TaskControl::none());
// The "-listw" answer split at white space, minus the read-only names.
QSet<QString> parseWritableTags(const QString &text);

// The metadata panel's view of a file: its tags, and for each its MetaValue (writable when the
// description without blanks is a writable name; "ExifTool Version Number" and "Directory"
// hidden).
struct UIMeta
{
    FileMeta meta;
    EditMeta editMeta;
};
UIMeta getUIMeta(const QString &inPath, const TaskControl &control = TaskControl::none());
// The same from a listing and a writable set already read.
EditMeta buildEditMeta(const FileMeta &meta, const QSet<QString> &writables);

// Writes the edits (tag description -> new text) into inPath. A link is followed: the file it
// names is edited and the link stays. The tool writes an edited copy under a short hidden name
// beside the file; the copy replaces the file (keeping its permission bits, and its hard links
// where it has some: see FileEdit) only when the tool exited with 0 within timeoutMs
// (tests on a busy machine allow more than the 5 seconds) and every edited tag reads back
// written. A tag name that is not a plain tag name (letters, digits, "-", "_", an optional
// "Group:" prefix) is refused before the tool runs. False on any failure, the file untouched.
bool setMeta(const QString &inPath, const OrderedMap<QString> &writes,
             const TaskControl &control = TaskControl::none(), int timeoutMs = SET_META_TIMEOUT_MS);
// The tool's arguments for setMeta (after the program): the file, "-o" and the edited copy's
// path, one "-Name=text" per edit; empty when a name is refused.
QStringList setMetaArgs(const QString &inPath, const QString &outPath, const OrderedMap<QString> &writes);
// "" when every edit took (editTook on the listings before and after), else "not written: "
// and the tags that did not.
QString unwrittenTags(const FileMeta &before, const FileMeta &after, const OrderedMap<QString> &writes);

} // namespace media
