/*
 * Reports left presses on a label and loads pictures at a wanted size, passing the target to the
 * reader before decoding.
 */
#include "widgets/cover.h"
#include <QImageReader>
#include <QMouseEvent>

CoverArea::CoverArea(QWidget *parent)
    : QLabel(parent)
{
}

void CoverArea::mousePressEvent(QMouseEvent *e)
{
    // The signal goes out before the base class sees the press; other buttons just fall through to
    // QLabel.
    if (e->button() == Qt::LeftButton)
        emit sigClicked();
    QLabel::mousePressEvent(e);
}

QImage scaledPicture(const QString &path, const QSize &size, Qt::AspectRatioMode mode)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    QImageReader reader(path);
    QSize target = size;
    if (mode != Qt::IgnoreAspectRatio) {
        const QSize full = reader.size();
        if (full.isEmpty()) { // known only once decoded
            const QImage image = reader.read();
            if (image.isNull() || (image.width() <= size.width() && image.height() <= size.height()))
                return image;
            return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // 4000 x 3000 fitted into 200 x 200 gives 200 x 150; 5000 x 1 gives height 0, which
        // expandedTo raises to 1.
        target = full.width() <= size.width() && full.height() <= size.height()
                     ? full
                     : full.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // Readers that cannot decode smaller scale the whole picture smoothly themselves.
    reader.setScaledSize(target);
    return reader.read();
}
