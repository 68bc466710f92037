#include "widgets/cover.h"
#include <QMouseEvent>

CoverArea::CoverArea(QWidget *parent)
    : QLabel(parent)
{
}

void CoverArea::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        emit sigClicked();
    QLabel::mousePressEvent(e);
}
