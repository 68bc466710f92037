#pragma once
// The icon pages that join the listed pictures, in the icon order, into one result:
// a PDF ("Image to PDF"), an animated GIF ("Images to GIF") and an EPUB book ("Image to Epub").
#include "widgets/tools.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <functional>

class TaskControl;

// What the three pages share: the picture itself as cover, its size from the image library,
// the file name as the caption and the stem as the search text.
class BaseImageIcon : public BaseViewIcon
{
    Q_OBJECT
public:
    using BaseViewIcon::BaseViewIcon;
    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    QStringList searchList(const RecordPtr &item) override;

protected:
    using Join = std::function<bool(const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                                    QString *placed)>;
    // Joins the run's pictures, in the icon order taken at Start, into a free name made of
    // fileName in the output folder; on success the name the result got is the run's result.
    bool joinInto(RunSettings &run, const QString &fileName, const Join &join);
};

class ImageToPDF : public BaseImageIcon
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageToPDF(QObject *parent = nullptr);
    bool doTask(RunSettings &run) override;
};

class ImageToAnimation : public BaseImageIcon
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageToAnimation(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(RunSettings &run) override;

    QIntValidator *sizeValidator = nullptr;
    QLabel *labSize = nullptr;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QLabel *labDelay = nullptr;
    QLineEdit *txtDelay = nullptr;
    QLabel *labLoop = nullptr;
    QRadioButton *radioInfinite = nullptr;
    QRadioButton *radioTimes = nullptr;
    QLineEdit *txtTimes = nullptr;
};

class ImageToEpub : public BaseImageIcon
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageToEpub(QObject *parent = nullptr);
    bool doTask(RunSettings &run) override;
};
