/*
 * Opens a picture, converts its pixel mode to suit the format it came in, and saves it in that
 * same format through a temporary file that writeResult puts in place.
 */
#include "tools/images/imageCompress.h"
#include "tools/images/imageLib.h"

#include <QDebug>

using namespace images;

bool compressImage(const QString &inPath, const QString &outPath, const OrderedMap<QVariant> &option, QString *placed)
{
    return guarded(QStringLiteral("Compress image: "), [&] {
        Picture picture = openPicture(inPath);
        // Read before any conversion replaces `picture`, so the output format stays that of the
        // input.
        const QString format = picture.format();
        SaveOptions save;
        save.optimize = true;
        const QVariant quality = option.value(QStringLiteral("quality"));
        // A value that is present but not a number becomes 0 through toInt, not 75.
        save.quality = quality.isValid() ? quality.toInt() : 75;
        if (format == QLatin1String("PNG")) {
            if (picture.mode() == Mode::RGBA || picture.mode() == Mode::LA)
                picture = convert(flattenWhite(picture), Mode::RGB);
            // Also reached by a picture flattened just above: RGBA at quality 60 goes to RGB and
            // then to a palette, while at 70 it stays RGB.
            if (picture.mode() == Mode::RGB && *save.quality < 70)
                picture = convert(picture, Mode::P);
        } else if (format == QLatin1String("WEBP")) {
            save.method = 6;
            if (picture.mode() == Mode::P)
                picture = convert(picture, Mode::RGB);
        } else if (format == QLatin1String("JPEG")) {
            if (picture.mode() == Mode::RGBA || picture.mode() == Mode::P || picture.mode() == Mode::LA)
                picture = convert(picture, Mode::RGB);
        }
        writeResult(outPath, [&](const QString &tmp) { savePicture(picture, tmp, format, save); }, placed);
        return true;
    });
}
