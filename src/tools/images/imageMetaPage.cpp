#include "tools/images/imageMetaPage.h"

#include "tools/images/imageTools.h"
#include "tools/media/exiftool.h"
#include "widgets/ui.h"

ToolClass &ImageMeta::toolClass()
{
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
    if (wMeta->writes.isEmpty())
        return false;
    option = OptionMap();
    for (const auto &[tag, text] : wMeta->snapshot())
        option.insert(tag, text);
    return true;
}

bool ImageMeta::doTask(RunSettings &run)
{
    if (run.option.isEmpty() || !run.item)
        return false;
    WMeta::Writes writes;
    for (const auto &[tag, text] : run.option)
        writes.insert(tag, text.toString());
    if (!media::setMeta(run.item->inPath, writes, run.control))
        return false;
    // The record's own lock keeps this apart from the panel's reads on the main thread.
    WMeta::updateMeta(run.item, writes);
    return true;
}
