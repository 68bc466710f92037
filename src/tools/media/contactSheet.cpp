/*
 * Turns a video into one labelled picture: genVideoThumbnail derives offsets from the grid and
 * duration, grabs one JPEG per offset into a temporary folder, shrinks the frames if the sheet
 * would pass the limits, has montage join them and moves the sheet to its destination. getOffsets
 * uses the size arithmetic to refuse a hopeless grid before any grab; genVideoThumbnail repeats it
 * with the real frame size. Offsets, grab results and labels are matched by index, so their order
 * must not change. The sheet reaches its target through a temporary file beside it, which
 * commitResult puts in place.
 */
#include "tools/media/contactSheet.h"
#include "core/leftovers.h"

#include "core/files.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/text.h"
#include "tools/media/converter.h"
#include "tools/media/videoProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

namespace media {

namespace {

// Frames grabbed at the same time.
constexpr int GRAB_THREADS = 4;
// Montage's additions to each frame and the sheet, at 30 points of DejaVu Sans.
constexpr int TILE_BORDER = 10;
// Counted once per row by sheetSize, while TITLE_HEIGHT is added once per sheet. Both depend on
// the font and point size in montageArguments, so they have to change together.
constexpr int LABEL_HEIGHT = 40;
constexpr int TITLE_HEIGHT = 82;

// Floor of the square root, for n of zero or more. A double cannot hold every large qint64
// exactly, so the loops step the estimate to the exact value: 24 gives 4, 25 gives 5.
qint64 integerSqrt(qint64 n)
{
    auto r = qint64(std::sqrt(double(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

bool fitsLimits(const QSize &sheet)
{
    // Both tests are needed: 16000 x 16000 passes each side but has 256 million pixels. 25 frames
    // of 1920 x 1080 make 9650 x 5732, or 55,313,800, which just fits.
    return sheet.isValid() && sheet.width() <= SHEET_MAX_SIDE && sheet.height() <= SHEET_MAX_SIDE
        && qint64(sheet.width()) * sheet.height() <= SHEET_MAX_AREA;
}

// The whole seconds of a duration text; nullopt when it is no finite number.
std::optional<double> durationSeconds(const QString &duration)
{
    bool ok = false;
    const double d = duration.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return d;
}

QString offsetsText(const QList<double> &offsets)
{
    QStringList parts;
    for (double offset : offsets)
        parts << pyFloat(offset);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString framesText(const QList<std::pair<QString, QString>> &frames)
{
    QStringList parts;
    for (const auto &[path, time] : frames)
        parts << QStringLiteral("(%1, %2)").arg(pyRepr(path), pyRepr(time));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Grabs the frame at each offset into folder/image<i>.jpg, GRAB_THREADS at a time. Answers, per
// offset, whether a frame was written; startError is set when the converter cannot be started.
QList<bool> grabFrames(const QString &video, const QList<double> &offsets, const QString &folder,
                       const TaskControl &control, QString *startError)
{
    // Bytes instead of vector<bool>, whose packed bits would make writes to neighbouring entries
    // from several threads a data race.
    std::vector<char> written(offsets.size(), 0); // one writer per entry
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stop{false};
    QMutex errorLock;
    auto work = [&] {
        try {
            // Each worker claims the next index atomically, so no offset is grabbed twice. An
            // index claimed after a stop or a cancel keeps its 0 and counts as not written.
            for (qsizetype i = next++; i < offsets.size() && !stop && !control.cancelled(); i = next++) {
                const QString frame = QDir(folder).filePath(QStringLiteral("image%1.jpg").arg(i));
                // With -ss before -i the converter seeks in the input instead of decoding
                // everything up to the offset. Three decimals match the millisecond rounding in
                // getOffsets.
                const ChildResult result =
                    runQuiet(FFMPEG(),
                             QStringList{QStringLiteral("-ss"), QString::number(offsets[i], 'f', 3), QStringLiteral("-i"), video,
                                         QStringLiteral("-frames:v"), QStringLiteral("1")}
                                 + singlePictureOutput(frame),
                             control);
                // A program that cannot start would fail for the remaining offsets too, so the
                // other workers are told to stop claiming them.
                if (result.end == ChildResult::End::FailedToStart) {
                    QMutexLocker lock(&errorLock);
                    *startError = result.startError;
                    stop = true;
                }
                // Exit status 0 alone does not prove a picture was written, so the file itself is
                // checked.
                written[i] = result.ok() && isNonEmptyFile(frame);
            }
        } catch (const std::exception &e) {
            // An exception leaving a thread's function would end the whole program, so it is
            // handed to the caller as text.
            QMutexLocker lock(&errorLock);
            *startError = QString::fromUtf8(e.what());
            stop = true;
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works as well, so one thread fewer is started: 2 offsets start one extra
    // thread, 25 start three.
    const qsizetype count = std::min<qsizetype>(offsets.size(), GRAB_THREADS);
    for (qsizetype t = 1; t < count; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    return QList<bool>(written.begin(), written.end());
}

// Scales every frame to `size` in place (sheets that would pass ImageMagick's limits).
bool scaleFrames(const QList<std::pair<QString, QString>> &frames, const QSize &size)
{
    for (const auto &frame : frames) {
        // Frames are overwritten under their own names, so the paths in the list stay valid. The
        // aspect ratio can be ignored because fitSheetFrame already kept the proportions, and
        // every frame must end up at the one size the sheet was calculated for.
        const QImage image(frame.first);
        if (image.isNull())
            return false;
        if (!image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(frame.first, "JPEG", 90))
            return false;
    }
    return true;
}

// Moves the finished sheet into the empty temporary result beside its destination.
bool moveInto(const QString &from, const QString &to)
{
    // The error_code form does not throw. A rename cannot cross file systems, and the temporary
    // folder may be on another one than the target.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()), ec);
    if (!ec)
        return true;
    // Another file system: copy the bytes.
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // An empty chunk before the end means a read error; without that test the loop would never
    // finish.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    // Written bytes may still sit in QFile's buffer, so a full disk can show up only at this
    // flush.
    return out.flush();
}

} // namespace

QString timeText(qint64 seconds)
{
    const Hms t = second2time(seconds);
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second);
}

QSize sheetSize(qint64 frames, const QSize &frame)
{
    if (frames <= 0 || frame.isEmpty())
        return {};
    // Rows are rounded down and columns up, so the grid holds all frames. 7 frames of 320 x 180
    // give 2 rows and 4 columns: 4 x 330 = 1320 wide, 2 x 230 + 82 = 542 high.
    const qint64 rows = integerSqrt(frames);
    const qint64 columns = (frames + rows - 1) / rows;
    const qint64 width = columns * (frame.width() + TILE_BORDER);
    const qint64 height = rows * (frame.height() + TILE_BORDER + LABEL_HEIGHT) + TITLE_HEIGHT;
    // Too large for a QSize: INT_MAX on both sides fails fitsLimits, whereas a plain cast could
    // wrap to a small size that passes.
    if (width > INT_MAX || height > INT_MAX)
        return {INT_MAX, INT_MAX};
    return {int(width), int(height)};
}

QSize fitSheetFrame(qint64 frames, const QSize &frame)
{
    if (frame.isEmpty())
        return {};
    if (fitsLimits(sheetSize(frames, frame)))
        return frame;
    // The height is at least 1, as a very flat frame would otherwise vanish: 1000 x 10 at width 16
    // rounds to 0.
    auto scaledTo = [&](int width) {
        return QSize(width, std::max(1, int(std::lround(double(frame.height()) * width / frame.width()))));
    };
    // The frame's own width has already failed, so the search ends one below it. A frame no wider
    // than the minimum leaves no range and is refused.
    int low = SHEET_MIN_FRAME_WIDTH, high = frame.width() - 1;
    if (low > high || !fitsLimits(sheetSize(frames, scaledTo(low))))
        return {};
    // The widest frame that still fits; the sheet grows with the frame width.
    while (low < high) {
        // The middle is rounded up. With low 16 and high 17, rounding down would give 16 again and
        // the loop would not end.
        const int mid = low + (high - low + 1) / 2;
        if (fitsLimits(sheetSize(frames, scaledTo(mid))))
            low = mid;
        else
            high = mid - 1;
    }
    return scaledTo(low);
}

QList<double> getOffsets(const SheetSize &size, const QString &duration)
{
    auto invalid = [&](const QString &error) {
        qCritical().noquote() << QStringLiteral("Invalid thumbnail size: (%1, %2), error: %3")
                                     .arg(pyRepr(size.rows), pyRepr(size.columns), error);
        return QList<double>();
    };
    const std::optional<qint64> rows = pyInt(size.rows), columns = pyInt(size.columns);
    if (!rows)
        return invalid(QStringLiteral("invalid literal for int() with base 10: ") + pyRepr(size.rows));
    if (!columns)
        return invalid(QStringLiteral("invalid literal for int() with base 10: ") + pyRepr(size.columns));
    qint64 count = 0;
    // Two huge fields could wrap to a small or negative count, so the product is checked before it
    // is used.
    if (qMulOverflow(*rows, *columns, &count))
        return invalid(QStringLiteral("too many frames for one sheet"));
    const std::optional<double> seconds = durationSeconds(duration);
    if (!seconds)
        return invalid(QStringLiteral("could not convert string to float: ") + pyRepr(duration));
    // One cell is refused with a logged error, while a count of zero or less gives an empty list
    // without a log line.
    if (count == 1)
        return invalid(QStringLiteral("integer division or modulo by zero"));
    if (count <= 0)
        return {};
    // Tries the smallest frame there can be, 16 x 1. If even that does not fit, no real frame
    // will, and the count is refused before memory is reserved or a grab starts.
    if (!fitSheetFrame(count, QSize(SHEET_MIN_FRAME_WIDTH, 1)).isValid())
        return invalid(QStringLiteral("too many frames for one sheet"));

    // Evenly spaced, none at or past the end (a grab there finds no frame), to the millisecond.
    const double span = std::max(0.0, *seconds);
    QList<double> offsets;
    offsets.reserve(count);
    // 4 frames over 10 seconds give 0, 2.5, 5 and 7.5. A negative duration counts as 0, which puts
    // every offset at the start.
    for (qint64 i = 0; i < count; ++i)
        offsets << std::round(double(i) * span / double(count) * 1000.0) / 1000.0;
    return offsets;
}

QStringList frameLabels(const QList<double> &offsets)
{
    // The smallest gap between neighbours decides the decimals.
    double gap = 0;
    // Equal neighbours are passed over, since no number of decimals could tell them apart.
    for (qsizetype i = 1; i < offsets.size(); ++i) {
        const double step = offsets[i] - offsets[i - 1];
        if (step > 0 && (gap == 0 || step < gap))
            gap = step;
    }
    int decimals = 0;
    // A gap of 0.4 needs one decimal, as 0.4 x 10 is at least 1. The tolerance absorbs binary
    // rounding: 0.3 - 0.2 falls just below 0.1 and would otherwise ask for a second decimal.
    while (gap > 0 && decimals < 3 && gap * std::pow(10.0, decimals) < 1 - 1e-9)
        ++decimals;
    const double scale = std::pow(10.0, decimals);
    QStringList labels;
    for (double offset : offsets) {
        // The small addition keeps exact values from dropping a step: 0.29 x 100 is 28.999... in
        // binary and would be cut to 0.28.
        const double truncated = std::floor(std::max(0.0, offset) * scale + 1e-6) / scale;
        const auto whole = qint64(truncated);
        const Hms t = second2time(whole);
        QString secondText = QString::number(t.second);
        // The fraction is formatted as "0.2", and mid(1) drops its zero, so 5 seconds become
        // "5.2".
        if (decimals > 0)
            secondText += QString::number(truncated - double(whole), 'f', decimals).mid(1);
        labels << QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(secondText);
    }
    return labels;
}

QStringList montageArguments(const QList<std::pair<QString, QString>> &frames, const QString &title,
                             const QString &sheet)
{
    // "montage" selects the tool within the ImageMagick program. A label applies to pictures read
    // after it, so it must stand before its path. "+5+5" gives no size, only 5 pixels on each
    // side, the 10 of TILE_BORDER.
    QStringList args{QStringLiteral("montage")};
    for (const auto &[path, time] : frames)
        args << QStringLiteral("-label") << time << path;
    args << QStringLiteral("-title") << title << QStringLiteral("-geometry") << QStringLiteral("+5+5")
         << QStringLiteral("-pointsize") << QStringLiteral("30") << QStringLiteral("-font")
         << QStringLiteral("DejaVu-Sans") << sheet;
    return args;
}

bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const SheetSize &size, const TaskControl &control, QString *placed)
{
    const QList<double> offsets = getOffsets(size, duration);
    QTemporaryDir tmpDir(runTempTemplate(QStringLiteral("sheet")));
    if (!tmpDir.isValid()) {
        qCritical().noquote() << "Error generating video thumbnail: " + tmpDir.errorString();
        return false;
    }
    qInfo().noquote() << "Extract video thumbnail with offsets: " + offsetsText(offsets);

    bool result = false;
    auto error = [](const QString &text) {
        qCritical().noquote() << "Error generating video thumbnail: " + text;
        return false;
    };
    // The steps run in a lambda so that a return at any of them still reaches the removal of the
    // folder below. result turns true only after the last step.
    [&] {
        if (offsets.isEmpty()) {
            qInfo().noquote() << "Create video thumbnail from images: []";
            return;
        }
        if (const QString problem = checkInput(videoFile); !problem.isEmpty())
            return void(error(problem));
        const QString video = absolutePath(videoFile);
        QString startError;
        const QList<bool> written = grabFrames(video, offsets, tmpDir.path(), control, &startError);
        if (!startError.isEmpty())
            return void(error(startError));
        // A cancel leaves only part of the frames; without this test they would go on towards an
        // incomplete sheet.
        if (control.cancelled())
            return void(error(QStringLiteral("cancelled")));

        QList<std::pair<QString, QString>> frames;
        QSize frameSize;
        const QStringList labels = frameLabels(offsets);
        // i names both the grabbed file and its label, so a skipped frame does not shift the times
        // of those after it.
        for (qsizetype i = 0; i < offsets.size(); ++i) {
            if (!written[i])
                continue;
            const QString path = QDir(tmpDir.path()).filePath(QStringLiteral("image%1.jpg").arg(i));
            frames.append({path, labels[i]});
            // Takes the largest width and height seen. The reader can get the size from the file's
            // header without decoding the picture.
            frameSize = frameSize.expandedTo(QImageReader(path).size());
        }
        qInfo().noquote() << "Create video thumbnail from images: " + framesText(frames);
        if (frames.isEmpty())
            return;

        // The count is of frames that were really grabbed, which may be fewer than the grid asked
        // for.
        const QSize fit = fitSheetFrame(frames.size(), frameSize);
        if (!fit.isValid())
            return void(error(QStringLiteral("too many frames for one sheet")));
        if (fit != frameSize && !scaleFrames(frames, fit))
            return void(error(QStringLiteral("cannot scale the frames")));

        // The optional holds a value here, because offsets are non-empty only when getOffsets
        // could read the same text. The cast cuts the fraction: 65.9 becomes 65.
        const qint64 seconds = qint64(*durationSeconds(duration));
        const QString title = timeText(seconds) + QStringLiteral(" - ") + formatBytes(QFileInfo(video).size());
        // ImageMagick reads "%" sequences in output names: a fixed name, renamed afterwards.
        const QString sheet = QDir(tmpDir.path()).filePath(QStringLiteral("sheet") + fileSuffix(QFileInfo(thumbnailFile).fileName()));
        const ChildResult montage = runQuiet(MAGICK(), montageArguments(frames, title, sheet), control);
        if (!montage.ok() || !isNonEmptyFile(sheet))
            return void(error(QStringLiteral("montage: ") + montage.describe()));

        const QString target = QFileInfo(thumbnailFile).absoluteFilePath();
        const QString tmp = tempPathFor(target);
        if (tmp.isEmpty())
            return void(error(QStringLiteral("cannot write beside ") + forLog(target)));
        QString problem;
        if (!moveInto(sheet, tmp)) {
            // The copy names no reason; its cut bytes still stand beside the target, so a write
            // of our own there tells.
            problem = writeProblem(QFileInfo(target).absolutePath(), forLog(target));
            if (problem.isEmpty())
                problem = QStringLiteral("cannot place the sheet: cannot copy it beside ") + forLog(target);
        } else if (QString commitError; !commitResult(tmp, target, placed, &commitError)) {
            problem = QStringLiteral("cannot place the sheet: ") + commitError;
        }
        // Covers a failed copy and a failed commit alike: the temporary file beside the target
        // must not stay behind.
        if (!problem.isEmpty()) {
            discardTemp(tmp);
            return void(error(problem));
        }
        result = true;
    }();

    // Removing the folder here, ahead of tmpDir's destructor, lets the log line tell whether it is
    // really gone.
    const QString folder = tmpDir.path();
    rmDir(folder);
    qInfo().noquote() << QStringLiteral("tmpDir: %1, exist: %2")
                             .arg(folder, QFileInfo::exists(folder) ? QStringLiteral("True") : QStringLiteral("False"));
    return result;
}

} // namespace media
