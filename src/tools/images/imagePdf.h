#pragma once
// PDF from pictures: one page per picture (one per frame of a multi-frame picture), one point
// per pixel, written through libqpdf with the pixel data streamed while the file is written, so
// memory stays bounded by one picture.
#include <QString>
#include <QStringList>

#include <optional>

class TaskControl;

// Writes the pictures of inPaths, in order, as the pages of one PDF at outPath (a name where
// nothing exists). The file appears under outPath only when it is complete; on any error
// "Images to PDF: " and the reason are logged, nothing is left and the answer is false.
// JPEG files are embedded as they are once every scan decodes, their page dictionary (size,
// colours, depth) as the JPEG library reads their header; other pictures are decoded by
// the image library and compressed losslessly, an alpha channel becoming a soft mask. The EXIF
// orientation of a picture turns its page: the page takes the upright size and the picture is
// drawn upright.
// A page over 14400 points a side is measured in a user unit of several points.
// `placed`: outPath is a name the program chose (see commitResult).
bool imageToPDF(const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                QString *placed = nullptr);

// What the PDF writer takes from a JPEG file: the JPEG library's reading of its header (through
// the first scan header), as the decoding check reads it again (exposed for tests).
struct JpegHeader
{
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool progressive = false;
    bool arithmetic = false;
    int colorSpace = 0;      // the library's J_COLOR_SPACE of the coded data
    bool adobe = false;      // the library read an Adobe APP14 segment
    int adobeTransform = -1; // its colour transform (0 none, 1 YCbCr, 2 YCCK); -1 without one
    int orientation = 1;     // EXIF orientation, 1..8, from the APP1 segment the library read
    // A PDF reader's DCT filter can take the file as it is.
    bool embeddable() const;
    // The coded colours are RGB where a PDF reader's DCT filter takes YCbCr unless told.
    bool untransformedRgb() const;
    bool operator==(const JpegHeader &) const = default;
};
// The JPEG library's reading of a file's header; nullopt when the file does not start as a JPEG
// file does, or when the library refuses its header (its reason in *problem, which is left empty
// for a file that is no JPEG).
std::optional<JpegHeader> readJpegHeader(const QString &path, QString *problem = nullptr);

// The drawing matrix [a b c d e f] that puts a stored w x h picture upright on its page for an
// EXIF orientation (1..8; anything else counts as 1). The page size is the upright size.
struct PlacedPicture
{
    int a, b, c, d, e, f;
    int pageWidth, pageHeight;
};
PlacedPicture placePicture(int width, int height, int orientation);
