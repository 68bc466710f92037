#pragma once
#include <QImage>
#include <QLabel>

// Picture label that reports presses of the left mouse button.
class CoverArea : public QLabel
{
    Q_OBJECT
public:
    explicit CoverArea(QWidget *parent = nullptr);

signals:
    void sigClicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
};

// The picture at path decoded at size (mode Qt::IgnoreAspectRatio), or fitted into size and
// never enlarged (Qt::KeepAspectRatio). A JPEG is decoded at a reduced scale (the whole picture
// is never made) and an SVG drawn at that size; other formats are read whole and scaled. Null
// when unreadable.
QImage scaledPicture(const QString &path, const QSize &size, Qt::AspectRatioMode mode);
