#pragma once
// Image tool pages: what the eight pages share (record template, add-time hooks, class
// settings, registration) and the list pages Convert, Compress, Resize and Icon.
#include "platform/platform.h"
#include "widgets/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

class QIntValidator;

// Adds the image tool classes to the catalogue, in definition order (cards follow ORDEREDTOOLS).
void loadImageTools(ToolCatalogue &catalogue);

// ---- Shared by the image pages ----

namespace imagepages {

// Every image tool is offered on every desktop this build runs on.
inline constexpr bool SUPPORT = WIN || MAC || LINUX;

// The framework's record template with a thumbnail and "resolution" (0, 0).
RecordPtr imageItem();

// Class settings of an image page: name, description, editions, input extensions.
template <class T>
ToolClass imageToolClass(const QString &className, const QString &name, const QString &description,
                         Editions category, const QStringList &inExts)
{
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = category;
    c.support = SUPPORT;
    c.inExts = inExts;
    c.initItem = imageItem();
    return c;
}

// getMeta of the image pages: the picture is its own cover; its size from getImgMeta.
MetaMap pictureMeta(const RecordPtr &item);

} // namespace imagepages

// List pages of pictures: rows show stem, type, size and resolution; the stem is searched.
class BaseImageList : public BaseViewList
{
    Q_OBJECT
public:
    using BaseViewList::BaseViewList;
    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    QStringList searchList(const RecordPtr &item) override;
};

// ---- List pages ----

class ImageConv : public BaseImageList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageConv(QObject *parent = nullptr);
    void setUI() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
    void setOutExt(const QString &ext);

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void slotCboxFormatTextChanged(const QString &text);
};

class ImageCompression : public BaseImageList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageCompression(QObject *parent = nullptr);
    void setUI() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    QLabel *labQuality = nullptr;
    QHBoxLayout *layQuality = nullptr;
    QRadioButton *radioGeneral = nullptr;
    QRadioButton *radioLow = nullptr;

protected:
    // The quality of the checked button, taken at Start.
    void takeInput(RunSettings &run) override;
};

class ImageResize : public BaseImageList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageResize(QObject *parent = nullptr);
    void setUI() override;
    // Takes both fields as they read now; an empty field refuses Start.
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    // Width / height with at most two decimals (halves to even); 0 when no ratio is locked.
    double sizeRatio = 0;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QCheckBox *cboxRatio = nullptr;
    QIntValidator *validator = nullptr;

public slots:
    void clearUI() override;
    void changeRatio();
    void widthChanged(const QString &txt);
    void heightChanged(const QString &txt);
    void setOption();
};

class ImageToIcon : public BaseImageList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageToIcon(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    // Chooser text -> side in pixels, ascending.
    static const OrderedMap<int> &iconSizes();

    QLabel *labSize = nullptr;
    QComboBox *cboxSize = nullptr;
    QLabel *labDPI = nullptr;
    QLineEdit *txtDPI = nullptr;
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;
};
