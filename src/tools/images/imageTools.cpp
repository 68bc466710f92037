/*
 * Builds the option panels of four picture list pages and runs their work on one picture at a
 * time. Each page describes itself in a static ToolClass, which loadImageTools hands to the
 * catalogue together with those of the other image pages. Control values reach the option map
 * either as they change or at Start, through condition() or takeInput(); doTask then reads the
 * run's option map and not the widgets. Each doTask claims an output name first, gives up when
 * that name is empty, and otherwise lets placeOutput call the function that writes the picture.
 */
#include "tools/images/imageTools.h"

#include "tools/images/imageCompress.h"
#include "tools/images/imageIcon.h"
#include "tools/images/imageJoinPages.h"
#include "tools/images/imageMetaPage.h"
#include "tools/images/imageResize.h"
#include "tools/images/images.h"

#include "core/output.h"
#include "core/text.h"
#include "widgets/style.h"

#include <QDir>
#include <QFileInfo>
#include <QIntValidator>
#include <QListView>
#include <QSpacerItem>

using namespace imagepages;

namespace {

// Keys of the option map. The controls store under them and doTask reads them back, in part by
// passing the whole map on, so a renamed key must change on both sides.
const QString OUT_EXT = QStringLiteral("outExt");
const QString QUALITY = QStringLiteral("quality");
const QString WIDTH = QStringLiteral("width");
const QString HEIGHT = QStringLiteral("height");
const QString SIZES = QStringLiteral("sizes");
const QString DPI = QStringLiteral("dpi");
// A key of the record's meta, not of the options; it must stay equal to the "resolution" that
// getImgMeta writes.
const QString RESOLUTION = QStringLiteral("resolution");

const Editions IMAGE_EDITIONS{ProductList::Ultra, ProductList::Image};

// The layout that receives the spacer through addItem takes ownership of it.
QSpacerItem *fixedSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A chooser whose popup is a plain list view.
QComboBox *chooser(const QStringList &items)
{
    // Has no parent until it is added to a layout. Filling the empty box selects its first entry,
    // so currentText() is usable as soon as this returns.
    auto *box = new QComboBox();
    box->setView(new QListView());
    box->addItems(items);
    return box;
}

// outExts without their dots.
QStringList withoutDots(const QStringList &exts)
{
    QStringList out;
    // Cuts the first character whatever it is: ".webp" gives "webp". Code that stores the chosen
    // text puts the dot back.
    for (const QString &e : exts)
        out << e.mid(1);
    return out;
}

// Called from doTask, so the line appears once for each picture and not once for each run.
void logOption(const RunSettings &run)
{
    qInfo().noquote() << "Start task with option: " + images::optionText(run.option);
}

} // namespace

// ---------------------------------------------------------------- shared

namespace imagepages {

RecordPtr imageItem()
{
    RecordPtr item = BaseTool::defaultItem(true, false);
    // Gives the key a value before the picture has been read.
    item->setMeta(RESOLUTION, QSize(0, 0));
    return item;
}

MetaMap pictureMeta(const RecordPtr &item)
{
    // Changes the record itself; the size is only returned, for the caller to store.
    item->setCover(item->inPath);
    return getImgMeta(item->inPath);
}

} // namespace imagepages

MetaMap BaseImageList::getMeta(const RecordPtr &item)
{
    return pictureMeta(item);
}

QStringList BaseImageList::getDisplay(const RecordPtr &item)
{
    // For "photo.jpg" of 800 by 600 the row reads "photo", "JPG", the formatted byte count and
    // "800 * 600". A picture that could not be sized has (-1, -1) and shows "-1 * -1".
    const QString name = QFileInfo(item->inPath).fileName();
    const QSize resolution = item->meta(RESOLUTION).toSize();
    return {fileStem(name), fileSuffix(name).mid(1).toUpper(), formatBytes(item->size),
            QStringLiteral("%1 * %2").arg(resolution.width()).arg(resolution.height())};
}

QStringList BaseImageList::searchList(const RecordPtr &item)
{
    return {pathStem(item->inPath)};
}

void loadImageTools(ToolCatalogue &catalogue)
{
    // Comes before the first add, so no image page can be reached through the catalogue until it
    // has run.
    images::initImages();
    catalogue.add(&ImageToEpub::toolClass());
    catalogue.add(&ImageMeta::toolClass());
    catalogue.add(&ImageToPDF::toolClass());
    catalogue.add(&ImageToAnimation::toolClass());
    catalogue.add(&ImageConv::toolClass());
    catalogue.add(&ImageCompression::toolClass());
    catalogue.add(&ImageResize::toolClass());
    catalogue.add(&ImageToIcon::toolClass());
}

// ---------------------------------------------------------------- Convert Image

ToolClass &ImageConv::toolClass()
{
    // Built on the first call and then shared: the catalogue keeps being given the address of this
    // one object, so it has to be static. The lambda is there because imageToolClass takes no
    // output extensions.
    static ToolClass c = [] {
        ToolClass c = imageToolClass<ImageConv>(
            QStringLiteral("ImageConv"), QStringLiteral("Convert Image"),
            QStringLiteral("Convert various image formats."), IMAGE_EDITIONS,
            {".jpg", ".jpeg", ".png", ".webp", ".svg", ".ico", ".icns", ".heic"});
        // The order is that of the chooser, and the first entry is the default format.
        c.outExts = {".jpg", ".png", ".webp", ".heic"};
        return c;
    }();
    return c;
}

ImageConv::ImageConv(QObject *parent) : BaseImageList(toolClass(), parent)
{
    // Starts from an empty map, whereas Compress and Resize add to what the base constructor left.
    option = OptionMap();
    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    layArea->addWidget(labFormat);
    cboxFormat = chooser(withoutDots(toolClass().outExts));
    cboxFormat->setMinimumSize(150, 30);
    // Stored by hand because the chooser was filled before the signal below is connected, so its
    // first selection reaches no slot. Without this line, a run with the untouched default would
    // have no extension.
    option.insert(OUT_EXT, QLatin1Char('.') + cboxFormat->currentText().toLower().trimmed());
    layArea->addWidget(cboxFormat);
    layArea->addItem(fixedSpacer(10, 10));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &ImageConv::slotCboxFormatTextChanged);
    setUI();
}

void ImageConv::setUI()
{
    // The base restyle runs first, then the controls this class added. The constructor calls this
    // last, since the pointers used here must be set.
    BaseImageList::setUI();
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
}

void ImageConv::slotCboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Expects the extension without its dot, as the chooser shows it: "png" is stored as ".png".
void ImageConv::setOutExt(const QString &ext)
{
    option.insert(OUT_EXT, QLatin1Char('.') + ext);
}

bool ImageConv::doTask(const RecordPtr &item, const RunSettings &run)
{
    logOption(run);
    // The input's stem plus the chosen extension is only the wish; claimOutput returns the path to
    // use, or an empty string, which ends this picture as failed. convImage later reads the format
    // from that path.
    const QString out = claimOutput(item, run, pathStem(item->inPath) + run.option.value(OUT_EXT).toString());
    return !out.isEmpty() && placeOutput(item, [&](QString *placed) { return convImage(item->inPath, out, placed); });
}

// ---------------------------------------------------------------- Compress Image

ToolClass &ImageCompression::toolClass()
{
    static ToolClass c = imageToolClass<ImageCompression>(
        QStringLiteral("ImageCompression"), QStringLiteral("Compress Image"),
        QStringLiteral("Compress and optimize image to reduce image file size."), IMAGE_EDITIONS,
        {".jpg", ".jpeg", ".png", ".webp", ".ico", ".icns", ".heic"});
    return c;
}

ImageCompression::ImageCompression(QObject *parent) : BaseImageList(toolClass(), parent)
{
    // Matches the General button, which starts checked.
    option.insert(QUALITY, 75);
    labQuality = new QLabel(::tr(QStringLiteral("Image quality")));
    layArea->addWidget(labQuality);
    // One row in the column; both buttons get the column's widget as parent, so exactly one
    // of them is checked.
    layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->setSpacing(20);
    radioGeneral = new QRadioButton(::tr(QStringLiteral("General")));
    radioGeneral->setChecked(true);
    radioLow = new QRadioButton(::tr(QStringLiteral("Low")));
    layQuality->addWidget(radioGeneral);
    layQuality->addWidget(radioLow);
    // Takes up the spare width, which keeps both buttons together at the left.
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);
    setUI();
}

void ImageCompression::setUI()
{
    BaseImageList::setUI();
    labQuality->setStyleSheet(StyleSheet::labelBlock());
    radioGeneral->setStyleSheet(StyleSheet::radiobox());
    radioLow->setStyleSheet(StyleSheet::radiobox());
}

void ImageCompression::takeInput(RunSettings &run)
{
    BaseImageList::takeInput(run);
    // Low stands for 50, General for 75. The buttons have no slot, so this is where a change of
    // choice is picked up. The value is put into run as well because the base call above has
    // already been made by then.
    option.insert(QUALITY, radioLow->isChecked() ? 50 : 75);
    run.option.insert(QUALITY, option.value(QUALITY));
}

bool ImageCompression::doTask(const RecordPtr &item, const RunSettings &run)
{
    // The name keeps the input's extension, so the format stays the same unless claimOutput
    // changes it.
    const QString out = claimOutput(item, run, QFileInfo(item->inPath).fileName());
    return !out.isEmpty()
           && placeOutput(item, [&](QString *placed) { return compressImage(item->inPath, out, run.option, placed); });
}

// ---------------------------------------------------------------- Resize Image

ToolClass &ImageResize::toolClass()
{
    static ToolClass c = imageToolClass<ImageResize>(
        QStringLiteral("ImageResize"), QStringLiteral("Resize Image"),
        QStringLiteral("Resize image in BMP, GIF, JPEG, PNG, TIFF, etc."), IMAGE_EDITIONS,
        {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff"});
    return c;
}

ImageResize::ImageResize(QObject *parent) : BaseImageList(toolClass(), parent)
{
    // 0 in both means "not set yet" and is what lets setUI fill the fields from the first picture.
    option.insert(WIDTH, 0);
    option.insert(HEIGHT, 0);
    labWidth = new QLabel(::tr(QStringLiteral("Width(px)")));
    txtWidth = new QLineEdit();
    labHeight = new QLabel(::tr(QStringLiteral("Height(px)")));
    txtHeight = new QLineEdit();
    cboxRatio = new QCheckBox(::tr(QStringLiteral("Keep aspect ratio")));
    layArea->addWidget(labWidth);
    layArea->addWidget(txtWidth);
    layArea->addItem(fixedSpacer(10, 10));
    layArea->addWidget(labHeight);
    layArea->addWidget(txtHeight);
    layArea->addItem(fixedSpacer(10, 10));
    layArea->addWidget(cboxRatio);
    cboxRatio->setChecked(true);
    // One validator serves both fields and belongs to the page. It limits typing only: text set by
    // code, such as a side worked out from the ratio, does not pass through it.
    validator = new QIntValidator(0, 99999, this);
    txtWidth->setValidator(validator);
    txtHeight->setValidator(validator);
    // textChanged also fires for setText, so each slot checks the focus to tell typing from a
    // computed value. The check box uses clicked, which fires for the user's clicks and not for
    // setChecked.
    connect(txtWidth, &QLineEdit::textChanged, this, &ImageResize::widthChanged);
    connect(txtHeight, &QLineEdit::textChanged, this, &ImageResize::heightChanged);
    connect(cboxRatio, &QCheckBox::clicked, this, &ImageResize::changeRatio);
    setUI();
}

void ImageResize::setUI()
{
    BaseImageList::setUI();
    labWidth->setStyleSheet(StyleSheet::label());
    labHeight->setStyleSheet(StyleSheet::label());
    txtWidth->setStyleSheet(StyleSheet::edit());
    txtWidth->setFixedSize(150, 25);
    txtHeight->setStyleSheet(StyleSheet::edit());
    txtHeight->setFixedSize(150, 25);
    cboxRatio->setStyleSheet(StyleSheet::checkbox());
    // Goes on only when neither side is set and the list has a picture, so a later restyle does
    // not overwrite sizes that were already entered.
    if (option.value(WIDTH).toInt() != 0 || option.value(HEIGHT).toInt() != 0 || items.isEmpty())
        return;
    // The first picture fills both fields.
    const QSize first = items.first()->meta(RESOLUTION).toSize();
    // Both options are stored before either text. Setting the width text runs widthChanged and so
    // setOption while the height field may still be empty; an empty field leaves its option alone,
    // so the height is still there to be shown next.
    option.insert(WIDTH, first.width());
    option.insert(HEIGHT, first.height());
    txtWidth->setText(QString::number(option.value(WIDTH).toInt()));
    txtHeight->setText(QString::number(option.value(HEIGHT).toInt()));
    // Comes last because it works from both stored options; until it has run, the sides are not
    // linked.
    changeRatio();
}

// Works from the stored options, not from the texts. 1920 by 1080 gives 1.777..., kept as 1.78. An
// unchecked box or a height of 0 gives 0, which the field slots take as "no ratio" and which also
// keeps them from dividing by zero.
void ImageResize::changeRatio()
{
    const int width = option.value(WIDTH).toInt(), height = option.value(HEIGHT).toInt();
    if (cboxRatio->isChecked() && height != 0)
        sizeRatio = formatFixed(double(width) / height, 2).toDouble();
    else
        sizeRatio = 0;
}

void ImageResize::widthChanged(const QString &txt)
{
    const std::optional<qint64> value = pyInt(txt);
    // Text without a number changes nothing, so the option keeps its last value: deleting "1280"
    // character by character leaves a width of 1 stored. condition() therefore reads the fields
    // again at Start.
    if (txt.isEmpty() || !value)
        return;
    // Only the field being typed in drives the other. Without the focus test, the new height would
    // set the width in turn and change what the user is typing. With a ratio of 1.78, a width of
    // 1280 gives 719.1, cut to 719.
    if (txtWidth->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtHeight->setText(QString::number(qint64(double(*value) / sizeRatio)));
    setOption();
}

void ImageResize::heightChanged(const QString &txt)
{
    const std::optional<qint64> value = pyInt(txt);
    if (txt.isEmpty() || !value)
        return;
    // The reverse of widthChanged, also cut and not rounded: a height of 720 at 1.78 gives 1281.6,
    // so 1281. Because the ratio itself is rounded, going back and forth need not return the first
    // number.
    if (txtHeight->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtWidth->setText(QString::number(qint64(double(*value) * sizeRatio)));
    setOption();
}

// Each field is taken on its own, so one that is empty or not a number does not stop the other
// from being stored.
void ImageResize::setOption()
{
    if (const std::optional<qint64> w = pyInt(txtWidth->text()); w && !txtWidth->text().isEmpty())
        option.insert(WIDTH, int(*w));
    if (const std::optional<qint64> h = pyInt(txtHeight->text()); h && !txtHeight->text().isEmpty())
        option.insert(HEIGHT, int(*h));
}

bool ImageResize::condition()
{
    // Start's restyle comes first: it fills both fields from the first picture when nothing
    // was set yet.
    setUI();
    // The fields as they read now (not the last number each held); an empty one refuses Start.
    const std::optional<qint64> width = pyInt(txtWidth->text()), height = pyInt(txtHeight->text());
    // Both fields are tested before either is stored, so a refused Start does not leave one new
    // side beside an old one.
    if (!width || !height)
        return false;
    option.insert(WIDTH, int(*width));
    option.insert(HEIGHT, int(*height));
    return true;
}

void ImageResize::clearUI()
{
    BaseImageList::clearUI();
    // With both sides back at 0, setUI can fill the fields again from the next list's first
    // picture.
    option.insert(WIDTH, 0);
    option.insert(HEIGHT, 0);
    sizeRatio = 0;
    for (QLineEdit *field : {txtWidth, txtHeight}) {
        // Clearing sends an empty text to the slots, which ignore it, so the zeros above stay.
        // Dropping the focus keeps a later fill by setUI from being taken for typing.
        field->clear();
        field->clearFocus();
    }
}

bool ImageResize::doTask(const RecordPtr &item, const RunSettings &run)
{
    logOption(run);
    // resizeImage takes the format from the extension of this path, hence the full file name with
    // its suffix.
    const QString out = claimOutput(item, run, QFileInfo(item->inPath).fileName());
    return !out.isEmpty() && placeOutput(item, [&](QString *placed) {
               return resizeImage(item->inPath, out, run.option.value(WIDTH).toInt(), run.option.value(HEIGHT).toInt(),
                                  placed);
           });
}

// ---------------------------------------------------------------- Image to Icon

ToolClass &ImageToIcon::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = imageToolClass<ImageToIcon>(
            QStringLiteral("ImageToIcon"), QStringLiteral("Image to Icon"),
            QStringLiteral("Convert image to icon format, such as ico, icns."), IMAGE_EDITIONS,
            {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff", ".heic"});
        // ".ico" comes first and is therefore the default choice.
        c.outExts = {".ico", ".icns"};
        return c;
    }();
    return c;
}

const OrderedMap<int> &ImageToIcon::iconSizes()
{
    static const OrderedMap<int> sizes = [] {
        OrderedMap<int> m;
        // Must stay ascending: the chooser shows this order, its default is picked by index, and
        // condition() stops at the first side that is too large. arg() replaces both markers, so
        // 16 becomes "16x16".
        for (int side : {16, 32, 48, 64, 128, 256, 512, 1024})
            m.insert(QStringLiteral("%1x%1").arg(side), side);
        return m;
    }();
    return sizes;
}

ImageToIcon::ImageToIcon(QObject *parent) : BaseImageList(toolClass(), parent)
{
    option = OptionMap();
    labSize = new QLabel(::tr(QStringLiteral("Icon size")));
    cboxSize = chooser(iconSizes().keys());
    cboxSize->setFixedSize(150, 30);
    // The fifth entry, "128x128".
    cboxSize->setCurrentIndex(4);
    layArea->addWidget(labSize);
    layArea->addWidget(cboxSize);
    layArea->addItem(fixedSpacer(20, 10));
    labDPI = new QLabel(::tr(QStringLiteral("DPI")));
    txtDPI = new QLineEdit(QStringLiteral("96"));
    txtDPI->setFixedSize(75, 25);
    txtDPI->setValidator(new QIntValidator(1, 99999, txtDPI));
    layArea->addWidget(labDPI);
    layArea->addWidget(txtDPI);
    layArea->addItem(fixedSpacer(20, 10));
    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    cboxFormat = chooser(withoutDots(toolClass().outExts));
    cboxFormat->setFixedSize(150, 30);
    // The choosers and the DPI field have no slots here; condition() reads all three at Start and
    // replaces this first value.
    option.insert(OUT_EXT, QLatin1Char('.') + cboxFormat->currentText().toLower().trimmed());
    layArea->addWidget(labFormat);
    layArea->addWidget(cboxFormat);
    layArea->addItem(fixedSpacer(10, 10));
    setUI();
}

void ImageToIcon::setUI()
{
    BaseImageList::setUI();
    cboxSize->setStyleSheet(StyleSheet::combobox());
    cboxFormat->setStyleSheet(StyleSheet::combobox());
    labSize->setStyleSheet(StyleSheet::labelBlock());
    labDPI->setStyleSheet(StyleSheet::labelBlock());
    labFormat->setStyleSheet(StyleSheet::labelBlock());
    txtDPI->setStyleSheet(StyleSheet::edit());
}

bool ImageToIcon::condition()
{
    const int chosen = iconSizes().value(cboxSize->currentText().trimmed());
    QVariantList sizes;
    // Collects every side up to the chosen one: "64x64" gives 16, 32, 48 and 64. The early break
    // relies on the ascending order of iconSizes().
    for (const auto &[text, side] : iconSizes()) {
        if (side > chosen)
            break;
        sizes << QSize(side, side);
    }
    option.insert(SIZES, sizes);
    // Kept as text, not as a number.
    option.insert(DPI, txtDPI->text().trimmed());
    option.insert(OUT_EXT, QLatin1Char('.') + cboxFormat->currentText().toLower().trimmed());
    return true;
}

bool ImageToIcon::doTask(const RecordPtr &item, const RunSettings &run)
{
    logOption(run);
    // The extension chosen at Start decides between the two icon formats; the sizes and DPI go
    // along in run.option.
    const QString out = claimOutput(item, run, pathStem(item->inPath) + run.option.value(OUT_EXT).toString());
    return !out.isEmpty()
           && placeOutput(item, [&](QString *placed) { return image2icon(item->inPath, out, run.option, placed); });
}
