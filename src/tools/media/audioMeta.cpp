#include "audioMeta.h"

#include "core/log.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace media {

namespace {

const QString TITLE_PATTERN = QStringLiteral("(title *: *)(.*)");
const QString BITRATE_PATTERN = QStringLiteral("(?<=bitrate:)( )([0-9]+) kb");

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The part of a converter description that describes its inputs: chapters are listed again
// under "Output #", shifted by the output's start time.
QString inputPart(const QString &description)
{
    static const QRegularExpression output(QStringLiteral("^Output #"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = output.match(description);
    return m.hasMatch() ? description.left(m.capturedStart()) : description;
}

} // namespace

MetaMap AudioMeta::toMap() const
{
    MetaMap map;
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("author"), author);
    map.insert(QStringLiteral("description"), description);
    map.insert(QStringLiteral("album"), album);
    map.insert(QStringLiteral("date"), date);
    map.insert(QStringLiteral("copyright"), copyright);
    map.insert(QStringLiteral("genre"), genre);
    map.insert(QStringLiteral("duration"), duration);
    map.insert(QStringLiteral("chapters"), QVariant::fromValue(chapters));
    map.insert(QStringLiteral("bitrate"), bitrate);
    return map;
}

QList<Chapter> rm_repeat(const QList<Chapter> &chps)
{
    QList<Chapter> kept;
    for (const Chapter &c : chps)
        if (!kept.contains(c))
            kept.append(c);
    return kept;
}

AudioMeta parseAudioMeta(const QString &description, const QString &inPath)
{
    AudioMeta meta;
    const auto search = [&](const char *tag) {
        return searchMediaMeta(QStringLiteral("(%1 *: *)(.*)").arg(QLatin1String(tag)), description);
    };
    meta.title = searchMediaMeta(TITLE_PATTERN, description).trimmed();
    if (meta.title.isEmpty())
        meta.title = fileStem(QFileInfo(inPath).fileName());
    meta.author = search("artist");
    if (meta.author.isEmpty())
        meta.author = search("author");
    meta.description = search("description");
    if (meta.description.isEmpty())
        meta.description = search("comment");
    meta.album = search("album");
    meta.date = search("date");
    meta.copyright = search("copyright");
    meta.genre = search("genre");
    meta.duration = searchMediaMeta(DURATION_PATTERN, description);
    if (meta.duration.isEmpty())
        meta.duration = QStringLiteral("00:00:01");
    meta.chapters = rm_repeat(searchMediaMetaChapters(CHAPTER_PATTERN, inputPart(description)));
    meta.bitrate = searchMediaMeta(BITRATE_PATTERN, description);
    return meta;
}

AudioMeta getAudioMeta(const QString &inPath, const QString &cover, const TaskControl &control)
{
    QString description;
    try {
        if (!isRegularFile(inPath))
            throw MediaError(QStringLiteral("not a regular file: ") + forLog(inPath));
        ChildRequest request;
        request.program = FFMPEG();
        request.arguments = {QStringLiteral("-y"), QStringLiteral("-i"), absolutePath(inPath),
                             QStringLiteral("-hide_banner")};
        // The picture goes to `cover`; "-update 1" writes that one name even when it holds "%".
        if (!cover.isEmpty())
            request.arguments << QStringLiteral("-an") << QStringLiteral("-vcodec") << QStringLiteral("copy")
                              << QStringLiteral("-update") << QStringLiteral("1") << absolutePath(cover);
        request.onStdOutLine = [](const QString &) {};
        request.onStdErrLine = [&](const QString &line) {
            description += line;
            description += QLatin1Char('\n');
        };
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        if (result.end == ChildResult::End::FailedToStart) {
            description.clear();
            throw MediaError(result.describe());
        }
        if (result.end == ChildResult::End::TimedOut || result.end == ChildResult::End::Cancelled)
            qCritical().noquote() << "Get audio meta data: " + result.describe();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get audio meta data: " + errorText(e);
    }
    return parseAudioMeta(description, inPath);
}

Json getAudioMeta2(const QString &inPath, const QString &cover, const TaskControl &control)
{
    qInfo().noquote() << "Use ffprobe to get audio meta";
    try {
        if (!isRegularFile(inPath))
            throw MediaError(QStringLiteral("not a regular file: ") + forLog(inPath));
        ChildRequest request;
        request.program = FFPROBE();
        request.arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                             QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                             QStringLiteral("-print_format"), QStringLiteral("json"), absolutePath(inPath)};
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        if (result.end == ChildResult::End::Exited && result.exitCode != 0)
            return Json::object();
        if (!result.ok())
            throw MediaError(result.describe());
        getAudioCover(inPath, cover, control);
        Json json = Json::parse(decodeDroppingInvalid(result.stdOut).toStdString());
        if (!json.is_object())
            throw MediaError(QStringLiteral("the prober's answer is not a JSON object"));
        return json;
    } catch (const std::exception &e) {
        qCritical().noquote() << "Use ffprobe to get audio meta: " + errorText(e);
    }
    return Json::object();
}

Json fileTags(const Json &probe)
{
    const Json none = Json::object();
    if (!probe.is_object() || !probe.contains("format") || !probe["format"].is_object())
        return none;
    const Json &format = probe["format"];
    if (format.value("format_name", "") != "ogg")
        return format.contains("tags") && format["tags"].is_object() ? format["tags"] : none;
    if (probe.contains("streams") && probe["streams"].is_array())
        for (const Json &stream : probe["streams"])
            if (stream.is_object() && stream.value("codec_type", "") == "audio")
                return stream.contains("tags") && stream["tags"].is_object() ? stream["tags"] : none;
    return none;
}

void getAudioCover(const QString &file_path, const QString &cover, const TaskControl &control)
{
    try {
        if (!isRegularFile(file_path))
            throw MediaError(QStringLiteral("not a regular file: ") + forLog(file_path));
        ChildRequest request;
        request.program = FFMPEG();
        request.arguments = {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                             absolutePath(file_path), QStringLiteral("-an"), QStringLiteral("-c:v"),
                             QStringLiteral("copy"), QStringLiteral("-map"), QStringLiteral("0:v"),
                             QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-")};
        request.timeoutMs = READ_TIMEOUT_MS;
        request.control = &control;
        const ChildResult result = runChild(request);
        if (result.end == ChildResult::End::Exited && result.exitCode != 0) {
            qCritical().noquote() << "There is no cover in audio: "
                    + commandError(QStringList{request.program} + request.arguments, result);
            return;
        }
        if (!result.ok())
            throw MediaError(result.describe());
        if (result.stdOut.isEmpty())
            return;
        QSaveFile file(cover);
        if (!file.open(QIODevice::WriteOnly) || file.write(result.stdOut) != result.stdOut.size() || !file.commit())
            throw MediaError(cover + QStringLiteral(": ") + file.errorString());
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get audio cover:  " + errorText(e);
    }
}

} // namespace media
