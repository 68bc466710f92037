#pragma once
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
