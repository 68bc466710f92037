/*
 * Shows one picture's tags and writes edits back into that same file: getMeta fills both the
 * record and the returned map from a single read, condition tells whether edits are pending, and
 * doTask writes them before the record is updated.
 */
#include "tools/images/imageMetaPage.h"

#include "tools/images/imageTools.h"
#include "tools/media/exiftool.h"
#include "widgets/ui.h"

ToolClass &ImageMeta::toolClass()
{
    // Built on the first call; later calls return this same object.
    static ToolClass c = imagepages::imageToolClass<ImageMeta>(
        QStringLiteral("ImageMeta"), QStringLiteral("Image Metadata"),
        QStringLiteral("View or edit various image files metadata, such as jpg/png/webp/heic, etc."),
        {ProductList::Ultra, ProductList::Image}, {".jpg", ".jpeg", ".png", ".webp", ".svg", ".heic"});
    return c;
}

ImageMeta::ImageMeta(QObject *parent) : MetaPanelPage(toolClass(), parent, false)
{
    setUI();
}

MetaMap ImageMeta::getMeta(const RecordPtr &item)
{
    item->setCover(item->inPath);
    const media::UIMeta tags = media::getUIMeta(item->inPath);
    item->setEditMeta(tags.editMeta);
    MetaMap meta;
    for (const auto &[description, value] : tags.meta)
        meta.insert(description, value);
    return meta;
}

bool ImageMeta::condition()
{
    return !wMeta->writes.isEmpty();
}

bool ImageMeta::doTask(RunSettings &run)
{
    // Takes the edits from the run, not from wMeta->writes, which condition() tests.
    const WMeta::Writes writes = editsOf(run);
    if (writes.isEmpty() || !run.item)
        return false;
    // A failed write returns before the record is updated, so it keeps its earlier values.
    if (!media::setMeta(run.item->inPath, writes, run.control))
        return false;
    // The written texts become the record's values before the end is shown.
    WMeta::updateMetaLater(this, run.item, writes);
    return true;
}
