// vips (glib) before Qt: glib uses "signals".
#include <vips/vips.h>

#include "tools/images/imageGif.h"
#include "tools/images/imageLib.h"

#include "core/inputs.h"
#include "core/leftovers.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/taskcontrol.h"
#include "core/thumbnail.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// Builds an animated GIF in stages: the option texts are checked into a plan, the pictures become
// PNG frames of exactly the plan's canvas in a temporary folder, and one child process joins the
// frames. images2animation drives this; the helpers report trouble by throwing, and its catch
// blocks log the reason before the temporary output is discarded and false is returned. One
// deadline is shared by the SVG renderings and the final join, so a later child gets only the time
// its predecessors left. The output must start as a GIF before it is moved to its final name.
const QString FAILED = QStringLiteral("Convert images to animation image: ");
// Half an hour for the whole run, not per child: scaling done in this process also uses it up.
constexpr int TIMEOUT_MS = 1800 * 1000;
// The GIF stores delays and loop counts in 16 bits; delays in hundredths of a second.
constexpr int MAX_GIF_NUMBER = 65535;

// The text travels as UTF-8 inside the exception and is read back with fromStdString, so path
// names keep their characters. Callers rely on this not returning: they dereference the plan right
// after the check.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Surrounding blanks are dropped; a sign, a dot or an empty text gives nullopt. Both limits belong
// to the accepted range.
std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    // Nine digits at most keep toInt within 32 bits: 999999999 still fits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text.trimmed()).hasMatch())
        return std::nullopt;
    const int value = text.trimmed().toInt();
    return value >= low && value <= high ? std::optional<int>(value) : std::nullopt;
}

// Milliseconds (a whole or decimal number) in hundredths of a second.
std::optional<int> hundredths(const QString &text)
{
    // No sign, exponent or leading dot is accepted, so the value cannot be negative and needs no
    // lower check.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}(\\.[0-9]*)?$"));
    if (!number.match(text.trimmed()).hasMatch())
        return std::nullopt;
    // Rounded, with halves going up: "44" gives 4, "45" gives 5 and "4" gives 0. The C locale
    // keeps the dot as decimal separator whatever the user's settings are.
    const long long value = std::llround(QLocale::c().toDouble(text.trimmed()) / 10.0);
    return value <= MAX_GIF_NUMBER ? std::optional<int>(int(value)) : std::nullopt;
}

struct Unref
{
    // Libvips images hold references to their inputs, so a step's input can be released here as
    // soon as the next step's image exists.
    void operator()(VipsImage *image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// One step of the frame pipeline, op(&out) a library call: its image, or a failure with the
// library's reason.
template <typename Op>
Image step(const QString &path, Op op)
{
    // The reference the call stores here passes to the returned Image; a failed call leaves
    // through fail instead.
    VipsImage *out = nullptr;
    if (op(&out) != 0)
        fail(path + QStringLiteral(": ") + images::vipsError());
    return Image(out);
}

// The picture at `path` scaled to fit the canvas (up or down, upright by its orientation tag),
// centred on a transparent canvas of exactly the plan's size, saved as PNG at framePath.
void writeFrame(const QString &path, const QString &framePath, const AnimationPlan &plan)
{
    try {
        images::openPicture(path); // the header: refuses what is not a picture, or too large
    } catch (const images::ImageError &e) {
        // Adds the path unless the message already names it, so the log tells which of many
        // pictures failed.
        fail(e.message().contains(path) ? e.message() : path + QStringLiteral(": ") + e.message());
    }
    // Decoded as every image tool decodes (failing on the loader's warnings: a truncated or
    // damaged picture), through the loader's options: the thumbnail's own fail_on does not reach
    // the loader it opens.
    Image image = step(path, [&](VipsImage **out) {
        VipsSource *source = vips_source_new_from_file(QFile::encodeName(path).constData());
        if (!source)
            return -1;
        // Keeps the proportions inside the box: 400 x 200 on a 100 x 100 canvas becomes 100 x 50.
        // The argument list must end with nullptr.
        const int status = vips_thumbnail_source(source, out, plan.width, "height", plan.height, "size", VIPS_SIZE_BOTH,
                                                 "option_string", "fail_on=warning", nullptr);
        // The thumbnail holds its own reference to the source, so ours is dropped whether the call
        // worked or not.
        g_object_unref(source);
        return status;
    });
    // The order of the next steps matters. sRGB turns a grey picture into three bands, the cast
    // brings 8-bit values, and only then does 255 mean opaque in the added alpha band. The result
    // has the four bands that the background below is written for.
    image = step(path, [&](VipsImage **out) { return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr); });
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
        image = step(path, [&](VipsImage **out) { return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
    if (!vips_image_hasalpha(image.get()))
        image = step(path, [&](VipsImage **out) { return vips_bandjoin_const1(image.get(), out, 255.0, nullptr); });
    image = step(path, [&](VipsImage **out) {
        // One value per band, RGBA: fully transparent black.
        VipsArrayDouble *clear = vips_array_double_newv(4, 0.0, 0.0, 0.0, 0.0);
        // Pads without scaling: 100 x 50 on a 100 x 100 canvas gets 25 clear rows above and 25
        // below.
        const int status = vips_gravity(image.get(), out, VIPS_COMPASS_DIRECTION_CENTRE, plan.width, plan.height,
                                        "extend", VIPS_EXTEND_BACKGROUND, "background", clear, nullptr);
        vips_area_unref(VIPS_AREA(clear));
        return status;
    });
    // Libvips works lazily, so damage further into the picture may surface only here, when the
    // pixels are pulled through; hence the same error handling as in the steps. The frame is a
    // short-lived intermediate, so light compression is enough.
    if (vips_pngsave(image.get(), QFile::encodeName(framePath).constData(), "compression", 1, nullptr) != 0)
        fail(path + QStringLiteral(": ") + images::vipsError());
}

// Decided by the name alone, in either letter case; the content is not looked at.
bool isSvg(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("svg") || suffix == QStringLiteral("svgz");
}

// An expired deadline has 0 left, which is raised to 1 so that a child request always carries a
// positive limit.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

// An SVG picture rendered (by librsvg, out of process) to fit the canvas, as PNG at pngPath.
void renderSvg(const QString &path, const QString &pngPath, const AnimationPlan &plan, const QDeadlineTimer &deadline,
               const TaskControl &control)
{
    ChildRequest request;
    request.program = RSVG();
    // The absolute path keeps a file name that begins with "-" from being read as an option. With
    // the ratio kept, the rendering may be smaller than the canvas in one direction; writeFrame
    // pads it afterwards.
    request.arguments = {QStringLiteral("--width"), QString::number(plan.width), QStringLiteral("--height"),
                         QString::number(plan.height), QStringLiteral("--keep-aspect-ratio"), QStringLiteral("--format"),
                         QStringLiteral("png"), QStringLiteral("--output"), pngPath,
                         QFileInfo(path).absoluteFilePath()};
    request.timeoutMs = remainingMs(deadline);
    request.control = &control;
    request.discardStdOut = true;
    const ChildResult result = runChild(request);
    if (!result.ok())
        fail(path + QStringLiteral(": the SVG renderer failed: ") + result.describe());
}

// Looks at the first six bytes only. A file that is empty, shorter or cannot be opened counts as
// no GIF.
bool isGif(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(6);
    return head == "GIF87a" || head == "GIF89a";
}

} // namespace

std::optional<AnimationPlan> animationPlan(const AnimationOption &option, QString *problem)
{
    AnimationPlan plan;
    const auto width = wholeNumber(option.width, 1, MAX_PICTURE_SIDE);
    const auto height = wholeNumber(option.height, 1, MAX_PICTURE_SIDE);
    // The product is taken in 64 bits, since two sides accepted one by one could overflow an int
    // when multiplied.
    if (!width || !height || qint64(*width) * *height > MAX_PICTURE_PIXELS) {
        *problem = QStringLiteral("the size must be whole pixels from 1 to %1 a side and %2 in all (width %3, height %4)")
                       .arg(MAX_PICTURE_SIDE).arg(MAX_PICTURE_PIXELS).arg(forLog(option.width), forLog(option.height));
        return std::nullopt;
    }
    const auto delay = hundredths(option.delay);
    if (!delay) {
        *problem = QStringLiteral("the delay must be a number of milliseconds from 0 to %1 (delay %2)")
                       .arg(MAX_GIF_NUMBER * 10).arg(forLog(option.delay));
        return std::nullopt;
    }
    const auto loop = wholeNumber(option.loop, 0, MAX_GIF_NUMBER);
    if (!loop) {
        *problem = QStringLiteral("the loop count must be a whole number from 0 to %1 (loop %2)")
                       .arg(MAX_GIF_NUMBER).arg(forLog(option.loop));
        return std::nullopt;
    }
    plan.width = *width;
    plan.height = *height;
    plan.delay = *delay;
    plan.loop = *loop;
    return plan;
}

QStringList animationArguments(const QStringList &frames, const QString &target, const AnimationPlan &plan)
{
    // The settings stand before the frames because the converter applies them to the images it
    // reads afterwards. Disposal to the background clears a frame before the next is drawn;
    // otherwise the old picture would show through the new one's transparent margins.
    return QStringList{QStringLiteral("-background"), QStringLiteral("none"),
                       QStringLiteral("-dispose"), QStringLiteral("background"),
                       QStringLiteral("-delay"), QString::number(plan.delay),
                       QStringLiteral("-loop"), QString::number(plan.loop)}
        + frames + QStringList{target};
}

bool images2animation(const QStringList &inPaths, const QString &outPath, const AnimationOption &option,
                      const TaskControl &control, QString *placed)
{
    qInfo().noquote() << QStringLiteral("Start images to gif.");
    // Declared outside the try so that the cleanup at the end can see it; it stays empty until a
    // temporary file has been made.
    QString temp;
    try {
        if (inPaths.isEmpty())
            fail(QStringLiteral("no pictures"));
        QString problem;
        const std::optional<AnimationPlan> plan = animationPlan(option, &problem);
        if (!plan)
            fail(problem);
        // All inputs are checked before the first is decoded, so a bad last path does not cost the
        // work on the others.
        for (const QString &path : inPaths)
            if (const QString problem = checkInput(path); !problem.isEmpty())
                fail(problem);
        const QDeadlineTimer deadline(TIMEOUT_MS);
        // The converter takes names as patterns ("[1]", "?", "*", "{ }", "%d"): it sees only
        // fixed names in a folder of our own.
        QTemporaryDir work(runTempTemplate(QStringLiteral("gif")));
        // The folder is removed when work leaves the try block, also when something throws.
        if (!work.isValid())
            fail(QStringLiteral("cannot create a work folder: ") + work.errorString());
        QStringList frames;
        for (int i = 0; i < inPaths.size(); ++i) {
            // Asked between pictures: one being scaled in this process is finished first, while
            // child processes are handed the control itself.
            if (control.cancelled())
                fail(QStringLiteral("cancelled"));
            const QString &path = inPaths[i];
            // Numbered from 1 with five digits, as in frame-00001.png. The playing order comes
            // from the list, not from these names.
            const QString frame = work.filePath(QStringLiteral("frame-%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
            if (isSvg(path)) {
                const QString rendered = work.filePath(QStringLiteral("svg-%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
                renderSvg(path, rendered, *plan, deadline, control);
                writeFrame(rendered, frame, *plan);
                // Removed at once, so the renderings do not pile up beside the frames.
                QFile::remove(rendered);
            } else {
                writeFrame(path, frame, *plan);
            }
            frames << frame;
        }
        temp = tempPathFor(outPath);
        if (temp.isEmpty())
            fail(QStringLiteral("cannot create a file beside ") + outPath);
        const QString target = work.filePath(QStringLiteral("animation.gif"));
        // The converter writes to a plain name ending in .gif, which also tells it the format, and
        // the link leads the bytes to temp beside the target. That is why the checks below read
        // temp.
        if (!QFile::link(temp, target))
            fail(QStringLiteral("cannot link the result into the work folder"));

        ChildRequest request;
        request.program = MAGICK();
        request.arguments = animationArguments(frames, target, *plan);
        request.timeoutMs = remainingMs(deadline);
        request.control = &control;
        qInfo().noquote() << QStringLiteral("The full command: ")
                + forLog(QStringList(QStringList{request.program} + request.arguments).join(QLatin1Char(' ')), 1 << 20);
        const ChildResult result = runChild(request);
        if (result.end == ChildResult::End::Exited)
            qInfo().noquote() << QStringLiteral("Images to gif return code: %1").arg(result.exitCode);
        // When the converter exited but failed or left no GIF, a problem with writing at the
        // target is looked for first, because it explains more than the exit code. A child that
        // ended in another way skips this.
        if (result.end == ChildResult::End::Exited && (result.exitCode != 0 || !isGif(temp)))
            if (const QString problem = writeProblem(QFileInfo(outPath).path(), outPath); !problem.isEmpty())
                fail(problem);
        if (!result.ok())
            fail(result.describe());
        if (!isGif(temp))
            fail(QStringLiteral("the converter wrote no GIF"));
        QString error;
        if (!commitResult(temp, outPath, placed, &error))
            fail(error);
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << FAILED + forLog(QString::fromStdString(e.what()), 1000);
    } catch (...) {
        qCritical().noquote() << FAILED + QStringLiteral("unknown error");
    }
    // Reached only after a failure, since success returns inside the try.
    if (!temp.isEmpty())
        discardTemp(temp);
    return false;
}
