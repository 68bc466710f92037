#pragma once
// "Image Metadata": one picture's tags in the metadata panel; Start writes the edited ones into
// the picture itself through the metadata tool.
#include "widgets/tools.h"

class WMeta;

class ImageMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit ImageMeta(QObject *parent = nullptr);
    MetaMap getMeta(const RecordPtr &item) override;
    // True when the panel holds an edit (the run takes a copy of the edits).
    bool condition() override;
    bool doTask(RunSettings &run) override;
};
