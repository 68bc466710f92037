#pragma once
// Contact sheet of a video: frames at evenly spaced offsets, grabbed by the converter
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

// rows x columns offsets in seconds (to the millisecond), evenly spaced from 0: the i-th at
// i x duration / count, so every one lies before the end of a video of `duration` seconds (text
// of a number), apart by a fraction of a second in short videos. Empty when the grid or duration
// cannot be used (logged "Invalid thumbnail size: "), or for a grid of 0 cells (not logged).
QList<double> getOffsets(const SheetSize &size, const QString &duration);

// Labels of frames at these offsets: h:m:s without leading zeros, the seconds with as many
// decimals (up to three, truncated) as keep evenly spaced neighbours apart: "0:1:5" when they
// are a second or more apart, "0:0:0.2" when a tenth.
QStringList frameLabels(const QList<double> &offsets);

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
