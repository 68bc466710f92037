/*
 * Joins the pictures listed on a page into one result file: a PDF, an animation or an EPUB book.
 * Each page's doTask picks a file name and a join function and hands both to joinInto, which
 * gathers the input paths, runs the join and records the name of the result. The animation page
 * also has input fields: condition stores their text in the option mapping, and doTask reads the
 * same keys back from the run, so the key names in both must agree. Each toolClass keeps its
 * description in a function-local static, built at the first call and shared by later ones.
 */
#include "tools/images/imageJoinPages.h"

#include "core/taskcontrol.h"
#include "core/text.h"
#include "tools/images/imageEpub.h"
#include "tools/images/imageGif.h"
#include "tools/images/imagePdf.h"
#include "tools/images/imageTools.h"
#include "widgets/style.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QSpacerItem>

namespace {

// The layout that the spacer is added to takes ownership of it, so no caller deletes it.
QSpacerItem *fixedSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Expands sideways to take the free width of a row, which keeps the widgets before it packed
// together at its start.
QSpacerItem *stretchSpacer()
{
    return new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored);
}

QLineEdit *smallEdit(const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setFixedSize(75, 25);
    return edit;
}

} // namespace

// ---------------------------------------------------------------- shared hooks

MetaMap BaseImageIcon::getMeta(const RecordPtr &item)
{
    return imagepages::pictureMeta(item);
}

QStringList BaseImageIcon::getDisplay(const RecordPtr &item)
{
    return {QFileInfo(item->inPath).fileName()};
}

QStringList BaseImageIcon::searchList(const RecordPtr &item)
{
    return {pathStem(item->inPath)};
}

// Paths go to the join in the order of run.items. When no free name is found or the join answers
// false, run.outPaths stays as it was.
bool BaseImageIcon::joinInto(RunSettings &run, const QString &fileName, const Join &join)
{
    const QString out = run.uniqueFileName(QDir(run.outputPath).filePath(fileName));
    if (out.isEmpty())
        return false;
    QStringList paths;
    for (const RecordPtr &item : run.items)
        paths << item->inPath;
    // The name the result really got; `out` is only the name asked for. A join must fill this
    // before it answers true, or run.outPaths would hold an empty path.
    QString placed;
    if (!join(paths, out, run.control, &placed))
        return false;
    run.outPaths = {placed};
    return true;
}

// ---------------------------------------------------------------- PDF

ToolClass &ImageToPDF::toolClass()
{
    static ToolClass c = imagepages::imageToolClass<ImageToPDF>(
        QStringLiteral("ImageToPDF"), QStringLiteral("Image to PDF"), QStringLiteral("Convert images to one PDF file."),
        {ProductList::Ultra, ProductList::Image, ProductList::Pdf}, {".jpg", ".jpeg", ".png", ".webp", ".heic"});
    return c;
}

ImageToPDF::ImageToPDF(QObject *parent) : BaseImageIcon(toolClass(), parent)
{
    setUI();
}

bool ImageToPDF::doTask(RunSettings &run)
{
    // imageToPDF already has the signature of Join, so it is passed without a lambda.
    return joinInto(run, QStringLiteral("Images-to-pdf.pdf"), &imageToPDF);
}

// ---------------------------------------------------------------- GIF

ToolClass &ImageToAnimation::toolClass()
{
    // The inner `c` is a separate local: the output extensions are set on it before the static is
    // initialised, so no caller meets the class without them.
    static ToolClass c = [] {
        ToolClass c = imagepages::imageToolClass<ImageToAnimation>(
            QStringLiteral("ImageToAnimation"), QStringLiteral("Images to GIF"),
            QStringLiteral("Create GIFs in various formats for easy sharing."),
            {ProductList::Ultra, ProductList::Image}, {".svg", ".jpg", ".jpeg", ".png", ".webp", ".heic"});
        c.outExts = {".gif", ".webp", ".apng"};
        return c;
    }();
    return c;
}

ImageToAnimation::ImageToAnimation(QObject *parent) : BaseImageIcon(toolClass(), parent)
{
    // Starts from an empty mapping, so that nothing set before this point stays among the options
    // of this page.
    option = OptionMap();
    option.insert(QStringLiteral("outExt"), QStringLiteral(".gif"));
    QWidget *column = areaWidget;
    // One validator serves both size fields; the page is its parent and deletes it.
    sizeValidator = new QIntValidator(1, 99999, this);

    labSize = new QLabel(::tr("Size(px)"), column);
    layArea->addWidget(labSize);
    auto *laySize = new QHBoxLayout();
    laySize->setContentsMargins(0, 0, 0, 0);
    laySize->setSpacing(10);
    labWidth = new QLabel(::tr("Width"), column);
    txtWidth = smallEdit(QStringLiteral("64"), column);
    txtWidth->setValidator(sizeValidator);
    labHeight = new QLabel(::tr("Height"), column);
    txtHeight = smallEdit(QStringLiteral("64"), column);
    txtHeight->setValidator(sizeValidator);
    laySize->addWidget(labWidth);
    laySize->addWidget(txtWidth);
    laySize->addSpacerItem(fixedSpacer(5, 10));
    laySize->addWidget(labHeight);
    laySize->addWidget(txtHeight);
    laySize->addSpacerItem(stretchSpacer());
    layArea->addLayout(laySize);

    labDelay = new QLabel(::tr("Delay(ms)"), column);
    txtDelay = smallEdit(QStringLiteral("10"), column);
    layArea->addWidget(labDelay);
    layArea->addWidget(txtDelay);
    layArea->addSpacerItem(fixedSpacer(20, 10));

    labLoop = new QLabel(::tr("Loop"), column);
    layArea->addWidget(labLoop);
    auto *layLoop = new QHBoxLayout();
    layLoop->setContentsMargins(0, 0, 0, 0);
    layLoop->setSpacing(10);
    // The two radio buttons share a parent, so Qt makes them exclusive: checking one unchecks the
    // other.
    radioInfinite = new QRadioButton(::tr("Infinite"), column);
    radioInfinite->setChecked(true);
    radioTimes = new QRadioButton(::tr("Times"), column);
    txtTimes = smallEdit(QStringLiteral("1"), column);
    layLoop->addWidget(radioInfinite);
    layLoop->addSpacerItem(fixedSpacer(20, 10));
    layLoop->addWidget(radioTimes);
    layLoop->addWidget(txtTimes);
    layLoop->addSpacerItem(stretchSpacer());
    layArea->addLayout(layLoop);
    layArea->addSpacerItem(fixedSpacer(20, 10));
    layArea->addSpacerItem(fixedSpacer(10, 10));

    // Either click runs setUI again, which locks or unlocks the count field. Calling setChecked
    // from code does not emit clicked, so such code must call setUI itself.
    connect(radioInfinite, &QRadioButton::clicked, this, [this] { setUI(); });
    connect(radioTimes, &QRadioButton::clicked, this, [this] { setUI(); });
    // All option widgets exist from here on, so this call styles them and, with Infinite checked,
    // locks the count field.
    setUI();
}

// May run any number of times, since it only derives styles and the read-only state from the
// current choice. labSize stands for the whole set of option widgets, so nothing may call this
// between the creation of labSize and that of txtTimes.
void ImageToAnimation::setUI()
{
    BaseImageIcon::setUI();
    if (!labSize)
        return; // the base constructor's call, before the options exist
    for (QLabel *label : {labSize, labWidth, labHeight, labDelay, labLoop})
        label->setStyleSheet(StyleSheet::labelBlock());
    for (QLineEdit *edit : {txtWidth, txtHeight, txtDelay})
        edit->setStyleSheet(StyleSheet::edit());
    radioInfinite->setStyleSheet(StyleSheet::radiobox());
    radioTimes->setStyleSheet(StyleSheet::radiobox());
    if (radioInfinite->isChecked()) {
        // Read-only keeps the text, so the number typed before is still there when the user
        // returns to Times.
        txtTimes->setReadOnly(true);
        txtTimes->setStyleSheet(StyleSheet::editDisable());
    } else if (radioTimes->isChecked()) {
        txtTimes->setReadOnly(false);
        txtTimes->setStyleSheet(StyleSheet::edit());
    }
}

// Stores the fields as trimmed text without turning them into numbers, and lets the run start in
// every case.
bool ImageToAnimation::condition()
{
    option.insert(QStringLiteral("width"), txtWidth->text().trimmed());
    option.insert(QStringLiteral("height"), txtHeight->text().trimmed());
    option.insert(QStringLiteral("delay"), txtDelay->text().trimmed());
    // The text "0" stands for endless repetition; with Times checked the typed count goes in, for
    // example "3".
    if (radioInfinite->isChecked())
        option.insert(QStringLiteral("loop"), QStringLiteral("0"));
    else if (radioTimes->isChecked())
        option.insert(QStringLiteral("loop"), txtTimes->text().trimmed());
    option.insert(QStringLiteral("outExt"), QStringLiteral(".gif"));
    return true;
}

bool ImageToAnimation::doTask(RunSettings &run)
{
    // Takes the values from the run and not from the widgets, so the fields play no part once the
    // task is running.
    AnimationOption animation;
    animation.width = run.option.value(QStringLiteral("width")).toString();
    animation.height = run.option.value(QStringLiteral("height")).toString();
    animation.delay = run.option.value(QStringLiteral("delay")).toString();
    animation.loop = run.option.value(QStringLiteral("loop")).toString();
    // With outExt ".gif" the name asked for is animation.gif.
    const QString name = QStringLiteral("animation") + run.option.value(QStringLiteral("outExt")).toString();
    // Capturing `animation` by reference works because joinInto calls the join before it returns.
    return joinInto(run, name, [&](const QStringList &inPaths, const QString &outPath, const TaskControl &control,
                                   QString *placed) {
        return images2animation(inPaths, outPath, animation, control, placed);
    });
}

// ---------------------------------------------------------------- EPUB

ToolClass &ImageToEpub::toolClass()
{
    static ToolClass c = imagepages::imageToolClass<ImageToEpub>(
        QStringLiteral("ImageToEpub"), QStringLiteral("Image to Epub"),
        QStringLiteral("Convert multiple images into a single EPUB eBook quickly and easily."),
        {ProductList::Ultra, ProductList::Image, ProductList::Book}, {".jpg", ".jpeg", ".png", ".webp", ".heic"});
    return c;
}

ImageToEpub::ImageToEpub(QObject *parent) : BaseImageIcon(toolClass(), parent)
{
    setUI();
}

bool ImageToEpub::doTask(RunSettings &run)
{
    // The first picture is also the cover.
    return joinInto(run, QStringLiteral("Images.epub"),
                    [](const QStringList &inPaths, const QString &outPath, const TaskControl &control, QString *placed) {
                        // value(0) answers an empty string for an empty list, where at(0) would be
                        // out of range.
                        return imageToEpub(inPaths, outPath, control, inPaths.value(0), placed);
                    });
}
