/*
 * Turns strings into shared record lists and back, and counts matching pixels where a rectangle
 * overlaps an image.
 */
#pragma once
// Fixtures of the view tests: record lists named by their input paths, pixel counting.
#include <QImage>

#include "core/record.h"

namespace viewtest {

inline RecordListPtr makeList(const QStringList &names)
{
    auto list = std::make_shared<RecordList>();
    for (const QString &name : names) {
        auto rec = std::make_shared<Record>();
        rec->inPath = name;
        list->append(rec);
    }
    return list;
}

// Tiles named "0" .. "n-1" (input path and name).
inline RecordListPtr makeList(int n)
{
    QStringList names;
    for (int i = 0; i < n; ++i)
        names << QString::number(i);
    RecordListPtr list = makeList(names);
    // The other overload sets only inPath, so display is filled here.
    for (const RecordPtr &rec : *list)
        rec->display = QStringList{rec->inPath};
    return list;
}

inline QStringList names(const RecordList &list)
{
    QStringList out;
    for (const RecordPtr &rec : list)
        out << rec->inPath;
    return out;
}

// Alpha plays no part in the match, since QColor::rgb() reports it as opaque.
inline int countColour(const QImage &img, const QRect &area, const QColor &colour)
{
    int n = 0;
    // Keeps pixelColor inside the image; without overlap bottom is top - 1, so the count is 0.
    const QRect a = area.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (img.pixelColor(x, y).rgb() == colour.rgb())
                ++n;
    return n;
}

inline int countNotWhite(const QImage &img, const QRect &area)
{
    // Clipped first so that the total covers real pixels only: a 10x5 area with 4 columns outside
    // starts from 30, not 50.
    const QRect a = area.intersected(img.rect());
    return a.width() * a.height() - countColour(img, a, Qt::white);
}

} // namespace viewtest
