#pragma once
// Contact sheet of a video: frames at evenly spaced whole seconds, grabbed by the converter
// (several at once) into a temporary folder, labelled with their times and joined under a title
// by ImageMagick's montage.
#include "core/taskcontrol.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <utility>

namespace media {

// The grid as the page's two fields give it: rows and columns, whole numbers as text.
struct SheetSize
{
    QString rows = QStringLiteral("5");
    QString columns = QStringLiteral("5");
};

// rows x columns offsets in whole seconds from 0 in equal whole-second steps, all before the
// end of a video of `duration` seconds (text of a number). Empty when the grid or duration
// cannot be used (logged "Invalid thumbnail size: "), or for a grid of 0 cells (not logged).
QList<qint64> getOffsets(const SheetSize &size, const QString &duration);

// h:m:s without leading zeros ("0:1:5").
QString timeText(qint64 seconds);

// ImageMagick's limits for one picture, as Debian configures them: a side, and the area up to
// which a sheet of full-size frames still fits the pixel cache.
inline constexpr int SHEET_MAX_SIDE = 16000;
inline constexpr qint64 SHEET_MAX_AREA = 56000000;
// Frames are not made narrower than this to fit a sheet; a grid that needs it is refused.
inline constexpr int SHEET_MIN_FRAME_WIDTH = 16;

// The sheet montage makes of `frames` pictures of one size, with its default grid, 5 pixels
// around each frame, labels and title at 30 points of DejaVu Sans.
QSize sheetSize(qint64 frames, const QSize &frame);
// The largest frame size, in frame's proportions and at most frame itself, for which that sheet
// stays within the limits above; an empty size when even SHEET_MIN_FRAME_WIDTH does not fit.
QSize fitSheetFrame(qint64 frames, const QSize &frame);

// Montage arguments (after the program path): labelled frames (path, time text), title, sheet.
QStringList montageArguments(const QList<std::pair<QString, QString>> &frames, const QString &title,
                             const QString &sheet);

// Makes the sheet of videoFile at thumbnailFile (picture format by its extension). True when
// montage succeeded and the sheet is in place; on false nothing is left behind. Grabs that
// write no frame are left out of the sheet. With `placed`, thumbnailFile is a name the program
// chose and `placed` gets the name the sheet was placed under (see commitResult).
bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const SheetSize &size = {}, const TaskControl &control = TaskControl::none(),
                       QString *placed = nullptr);
inline bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, double duration,
                              const SheetSize &size = {}, const TaskControl &control = TaskControl::none())
{
    return genVideoThumbnail(videoFile, thumbnailFile, QString::number(duration, 'f', 6), size, control);
}

} // namespace media
