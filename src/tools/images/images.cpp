#include "tools/images/images.h"
#include "tools/images/imageLib.h"

#include "core/inputs.h"
#include "core/output.h"
#include "core/text.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>

using namespace images;

MetaMap getImgMeta(const QString &inPath)
{
    MetaMap record;
    // Checked once for both readers: a pipe or a device never reaches one. Like a file that
    // neither reader can size, it gives (-1, -1) after the image library's error line.
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << "Get image meta with " + libraryName().toLower() + ": " + problem;
        record.insert(QStringLiteral("resolution"), QSize(-1, -1));
        return record;
    }
    try {
        record.insert(QStringLiteral("resolution"), pictureSize(inPath));
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get image meta with " + libraryName().toLower() + ": " + QString::fromUtf8(e.what());
        record.clear();
    }
    if (!record.isEmpty())
        return record;
    try {
        // An invalid size, (-1, -1), when Qt cannot size the file.
        QImageReader reader(inPath);
        record.insert(QStringLiteral("resolution"), reader.size());
    } catch (const std::exception &e) {
        qCritical().noquote() << "Get image meta with qt: " + QString::fromUtf8(e.what());
        record.clear();
    }
    return record;
}

bool convImage(const QString &inPath, const QString &outPath, QString *placed)
{
    return guarded(QStringLiteral("Convert image: "), [&] {
        Picture picture = openPicture(inPath);
        const QString ext = fileSuffix(QFileInfo(outPath).fileName()).toLower();
        if ((ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg")) && picture.mode() != Mode::RGB)
            picture = convert(picture, Mode::RGB);
        const QString format = formatForPath(outPath);
        return QFileInfo::exists(writeResult(outPath, [&](const QString &tmp) { savePicture(picture, tmp, format); }, placed));
    });
}
