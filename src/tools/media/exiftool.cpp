/*
 * Runs exiftool as a child process to list a file's tags, to ask which tag names can be written,
 * and to write edits through a copy. When reading, a failure is thrown inside the try block,
 * logged and left as empty text, which the parsers turn into an empty result. When writing, the
 * tags are listed before the edit and again from the edited copy, and the file is replaced only if
 * comparing the two finds no lost edit. Descriptions such as "Image Description" lose their blanks
 * to become tag names such as ImageDescription, both for lookups and for arguments.
 */
#include "exiftool.h"

#include "converter.h"

#include "core/inplace.h"
#include "core/inputs.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace media {

// Blanks and capitals do not matter here, because parseWritableTags folds each entry before
// comparing: "f number" bars FNumber and "File Permissions" bars FilePermissions. An entry only
// takes the name out of the writable set. The tag is still listed, and setMeta does not consult
// this list.
const QStringList IMG_READONLY_TAGS = {
    "file name", "file size", "file type", "file type extension", "mime type", "jfif version",
    "exif byte order", "orientation", "x resolution", "y resolution", "resolution unit", "exposure time",
    "f number", "exposure program", "iso", "sensitivity type", "exif version", "components configuration",
    "shutter speed value", "aperture value", "exposure compensation", "max aperture value", "metering mode",
    "flash", "focal length", "sub sec time original", "sub sec time digitized", "flashpix version",
    "color space", "exif image width", "exif image height", "focal plane x resolution",
    "focal plane y resolution", "custom rendered", "exposure mode", "scene capture type", "saturation",
    "sharpness", "serial number", "lens info", "xmp toolkit", "camera profile", "version",
    "perspective scale", "parametric shadow split", "override look vignette", "parametric midtone split",
    "parametric highlight split", "texture", "has settings", "lens", "original document id", "instance id",
    "document id", "format", "look name", "derived from original document id", "derived from document id",
    "rights", "current iptc digest", "coded character set", "application record version", "object name",
    "digital creation time", "time created", "iptc digest", "image width", "image height",
    "encoding process", "bits per sample", "color components", "y cb cr sub sampling", "aperture",
    "image size", "megapixels", "scale factor35efl", "shutter speed", "date time created",
    "digital creation date time", "circle of confusion", "dof", "fov", "focal length35efl",
    "hyperfocal distance", "light value", "lens id", "category", "File Permissions"};

namespace {

// Only the space character goes; tabs and letter case stay, so a caller that wants a folded
// comparison must lower the case itself.
QString withoutBlanks(QString text)
{
    return text.remove(QLatin1Char(' '));
}

} // namespace

FileMeta parseFileMeta(const QString &listing)
{
    FileMeta meta;
    for (QString line : listing.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        // The first colon separates, so colons in the value survive: "Create Date : 2024:01:02
        // 03:04:05" gives "Create Date" and "2024:01:02 03:04:05".
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Empty text splits into one empty line, which is skipped here, so a failed read ends as
        // an empty mapping.
        if (colon < 0)
            continue;
        meta.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return meta;
}

FileMeta getFileMeta(const QString &inPath, const TaskControl &control)
{
    QString listing;
    try {
        // The throws in this block do not leave the function: the handler below logs them and the
        // listing stays empty.
        if (const QString problem = checkInput(inPath); !problem.isEmpty())
            throw MediaError(forLog(problem));
        ChildRequest request;
        request.program = EXIFTOOL();
        request.arguments = {absolutePath(inPath)};
        request.timeoutMs = FILE_META_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        // The exit code is not tested, so whatever the tool printed is kept even when it ended
        // with an error code.
        if (result.end == ChildResult::End::FailedToStart || result.end == ChildResult::End::TimedOut
            || result.end == ChildResult::End::Cancelled)
            throw MediaError(result.describe());
        // Undecodable bytes become U+FFFD here, as the listing is shown, not parsed further.
        listing = QString::fromUtf8(result.stdOut);
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get file meta: " + QString::fromUtf8(e.what());
    }
    return parseFileMeta(listing);
}

QSet<QString> parseWritableTags(const QString &text)
{
    QSet<QString> readOnly;
    for (const QString &name : IMG_READONLY_TAGS)
        readOnly.insert(withoutBlanks(name.toLower()));
    QSet<QString> writables;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Only the comparison is folded. The word is stored with its own capitals, because
    // buildEditMeta looks names up exactly as the descriptions spell them.
    for (const QString &word : text.split(space, Qt::SkipEmptyParts))
        if (!readOnly.contains(word.toLower()))
            writables.insert(word);
    return writables;
}

QSet<QString> getWritableTags(const TaskControl &control)
{
    QString text;
    try {
        ChildRequest request;
        request.program = EXIFTOOL();
        request.arguments = {QStringLiteral("-listw")};
        request.timeoutMs = FILE_META_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        // Stricter than getFileMeta: an end other than a normal exit discards the list, since a
        // partial one would show writable tags as read-only.
        if (result.end != ChildResult::End::Exited)
            throw MediaError(result.describe());
        // Stateless makes a multi-byte character cut off at the end count as an error, instead of
        // being held back for a next call that does not come.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder(result.stdOut);
        // The decoder works during the assignment above, so its error state means something only
        // from here on. The text is cleared because it already holds the part that was decoded.
        if (decoder.hasError()) {
            text.clear();
            throw MediaError(QStringLiteral("the list is not valid UTF-8"));
        }
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get writable tags: " + QString::fromUtf8(e.what());
    }
    return parseWritableTags(text);
}

EditMeta buildEditMeta(const FileMeta &meta, const QSet<QString> &writables)
{
    EditMeta editMeta;
    // Hidden entries are inserted too, merely marked, so the result has the same descriptions as
    // the listing. Writable and visible are decided independently.
    for (const auto &[description, value] : meta) {
        const bool writable = writables.contains(withoutBlanks(description));
        const bool visible = description != QLatin1String("ExifTool Version Number")
            && description != QLatin1String("Directory");
        editMeta.insert(description, MetaValue{value, writable, visible});
    }
    return editMeta;
}

UIMeta getUIMeta(const QString &inPath, const TaskControl &control)
{
    UIMeta ui;
    ui.meta = getFileMeta(inPath, control);
    // A refused input has no tags to mark: the tool's list is not asked for.
    if (ui.meta.isEmpty() && !checkInput(inPath).isEmpty())
        return ui;
    ui.editMeta = buildEditMeta(ui.meta, getWritableTags(control));
    return ui;
}

QStringList setMetaArgs(const QString &inPath, const QString &outPath, const OrderedMap<QString> &writes)
{
    // Starting with a letter or digit and leaving out "=", "<" and "+" keeps a description from
    // turning into another option or assignment form of the tool. "EXIF:Artist" passes, "-Artist"
    // does not.
    static const QRegularExpression tagName(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*(:[A-Za-z0-9][A-Za-z0-9_-]*)?$"));
    QStringList args{absolutePath(inPath), QStringLiteral("-o"), absolutePath(outPath)};
    for (const auto &[description, text] : writes) {
        // One refused name empties the whole list. That cannot be mistaken for a list without
        // edits, which still holds the input, "-o" and the output.
        const QString name = withoutBlanks(description);
        if (!tagName.match(name).hasMatch())
            return {};
        // Name and text form a single argument, so blanks in the text need no quoting: "Image
        // Description" with "A cat" becomes "-ImageDescription=A cat". An empty text gives
        // "-ImageDescription=", which tells the tool to delete the tag.
        args << QLatin1Char('-') + name + QLatin1Char('=') + text;
    }
    return args;
}

QString unwrittenTags(const FileMeta &before, const FileMeta &after, const OrderedMap<QString> &writes)
{
    QStringList lost;
    for (const auto &[description, text] : writes) {
        // A missing tag is passed on as no value rather than as empty text, so that editTook can
        // tell the two apart.
        const auto field = [&description](const FileMeta &meta) {
            return meta.contains(description) ? std::optional<QString>(meta.value(description)) : std::nullopt;
        };
        if (!editTook(text, field(before), field(after)))
            lost << description;
    }
    return lost.isEmpty() ? QString() : QStringLiteral("not written: ") + forLog(lost.join(QStringLiteral(", ")));
}

bool setMeta(const QString &inPath, const OrderedMap<QString> &writes, const TaskControl &control, int timeoutMs)
{
    const auto fail = [](const QString &why) {
        qCritical().noquote() << "Set meta: " + why;
        return false;
    };
    if (const QString problem = checkInput(inPath); !problem.isEmpty())
        return fail(forLog(problem));
    // A link is followed: the file it names is edited and the link stays.
    const QString target = realFile(inPath);
    // The edit owns the file from before the tool reads it until the result is in place.
    FileEdit edit;
    if (QString why; !edit.begin(target, control, &why))
        return fail(QStringLiteral("the file cannot be edited: ") + forLog(why));
    // Only the names are tested here, hence the target standing in for the output path. Doing it
    // before the temporary file is made means a refusal leaves nothing to clean up.
    if (setMetaArgs(target, target, writes).isEmpty())
        return fail(QStringLiteral("a tag name is not a tag name: ") + forLog(writes.keys().join(", ")));
    // Must be read before the replacement, since afterwards the old values are gone and
    // unwrittenTags has nothing to compare with.
    const FileMeta before = getFileMeta(target, control);
    // The tool writes the edited file under our own short temporary name (never its
    // "<file>_exiftool_tmp", which a killed run leaves behind and which is too long for a long
    // name); it refuses an existing output, so the empty placeholder goes first.
    const QString tmp = tempPathFor(target);
    if (tmp.isEmpty())
        return fail(QStringLiteral("cannot create a temporary file beside ") + forLog(target));
    QFile::remove(tmp);
    ChildRequest request;
    request.program = EXIFTOOL();
    request.arguments = setMetaArgs(target, tmp, writes);
    // This limit covers the write alone. The listings before and after run under
    // FILE_META_TIMEOUT_MS, so the whole call can take longer.
    request.timeoutMs = timeoutMs;
    request.control = &control;
    request.onStdOutLine = [](const QString &) {};
    const ChildResult result = runChild(request);
    // Empty means no failure so far, and each later step depends on it. The tags are read back
    // from the temporary copy, so an edit that did not take is found while the original is still
    // in place.
    QString problem;
    if (result.end != ChildResult::End::Exited) {
        problem = result.describe();
    } else {
        qInfo().noquote() << "Set meta return code: " + QString::number(result.exitCode);
        if (result.exitCode != 0) {
            // The tool says only that it could not write, and removes its cut copy; a full
            // disk is named by the system, asked (after a failed write) for room for a copy of
            // the file.
            const bool unwritten = result.errorTail.contains(QLatin1String("Error writing output file"));
            problem = writeProblem(QFileInfo(target).absolutePath(), target, unwritten ? QFileInfo(target).size() : 0);
            if (problem.isEmpty())
                problem = result.describe();
        } else if (!QFileInfo(tmp).isFile())
            problem = QStringLiteral("no output written");
        else
            problem = unwrittenTags(before, getFileMeta(tmp, control), writes);
    }
    // The replacement is tried only when nothing has failed before, and it puts its own reason
    // into the same text, which then gets the prefix.
    if (problem.isEmpty() && !edit.replaceWith(tmp, &problem))
        problem = QStringLiteral("cannot replace the file: ") + problem;
    if (problem.isEmpty())
        return true;
    // Every failure after the temporary name was made comes through here, so that no edited copy
    // stays beside the file.
    discardTemp(tmp);
    return fail(problem);
}

} // namespace media
