/*
 * Scales the picture in memory, then has writeResult call back with the path to save to, so the
 * format must be worked out from outPath beforehand.
 */
#include "tools/images/imageResize.h"
#include "tools/images/imageLib.h"

#include <QDebug>
#include <QFileInfo>

using namespace images;

bool resizeImage(const QString &inPath, const QString &outPath, int width, int height, QString *placed)
{
    return guarded(QStringLiteral("Resize image: "), [&] {
        const Picture picture = resize(openPicture(inPath), width, height);
        const QString format = formatForPath(outPath);
        return QFileInfo::exists(writeResult(outPath, [&](const QString &tmp) { savePicture(picture, tmp, format); }, placed));
    });
}
