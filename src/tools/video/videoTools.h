#pragma once
// Video tool pages: GIF, contact sheet, metadata, split, merge, compression, audio extraction
// and conversion.
#include "core/text.h"
#include "widgets/tools.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QRadioButton>
#include <QTimeEdit>

class TimeRange;
class WMeta;

// The prober's whole answer for a video, kept in a record under "origin".
struct VideoOrigin
{
    Json json = Json::object();
};
Q_DECLARE_METATYPE(VideoOrigin)

// Adds the module's tool classes to the catalogue in definition order (the cards follow
// ORDEREDTOOLS).
void loadVideoTools(ToolCatalogue &catalogue);

namespace videopages {

// The metadata of a video for its record: "origin" (VideoOrigin), "duration" (h:m:s without
// leading zeros) and the container's tags, except those named like one of the record's keys.
MetaMap videoMeta(const RecordPtr &item);
// The prober's answer kept in a record (an empty object when there is none).
Json originOf(const RecordPtr &item);
// Row texts of the video list pages: title (or stem), author, duration, extension, size.
QStringList videoDisplay(const RecordPtr &item);

// The quality radio buttons of the compression and GIF pages under their label.
struct QualityChooser
{
    QLabel *labQuality = nullptr;
    QHBoxLayout *layQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;

    void build(QVBoxLayout *layArea);
    // "high", "medium" or "low", after the checked button.
    QString quality() const;
    void setUI();
};

// The output-format chooser of the conversion and merge pages.
struct FormatChooser
{
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

    void build(QVBoxLayout *layArea, const QStringList &outExts);
    void setUI();
};

// The video list pages' shared record handling.
class VideoListPage : public BaseViewList
{
    Q_OBJECT
public:
    using BaseViewList::BaseViewList;
    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    // Title (or stem) and author.
    QStringList searchList(const RecordPtr &item) override;
};

} // namespace videopages

// Each listed video, whole or a time range, as an animated GIF at a chosen quality.
class VideoToGIF : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoToGIF(QObject *parent = nullptr);

    void setUI() override;
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    // The GIF's file name for a record: its title (path separators removed) or its stem.
    static QString gifName(const RecordPtr &item);

    videopages::QualityChooser quality;
    QLabel *labRange = nullptr;
    QRadioButton *radioFullRange = nullptr;
    QRadioButton *radioCustomRange = nullptr;
    QHBoxLayout *layRange = nullptr;
    QLabel *labelFrom = nullptr;
    QTimeEdit *timeFrom = nullptr;
    QLabel *labelTo = nullptr;
    QTimeEdit *timeTo = nullptr;
};

// One JPEG contact sheet of rows x columns frames per listed video.
class VideoThumbnail : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoThumbnail(QObject *parent = nullptr);

    void setUI() override;
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    QLabel *labSize = nullptr;
    QLabel *labRows = nullptr;
    QLineEdit *txtRows = nullptr;
    QLabel *labColumns = nullptr;
    QLineEdit *txtColumns = nullptr;
};

// Shows one video's container tags and cover and writes the edited ones back into it.
class VideoMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoMeta(QObject *parent = nullptr);

    MetaMap getMeta(const RecordPtr &item) override;
    // True while the panel holds a pending edit (the run takes a copy of the edits).
    bool condition() override;
    bool doTask(RunSettings &run) override;
};

// Cuts one video without re-encoding by a fixed duration, into equal parts or by time ranges.
class VideoSplit : public MetaPanelPage
{
    Q_OBJECT
public:
    enum class SplitMode { Fixed, Equal, Range };
    // The page's time-range editor (the one the audio split page uses).
    using TimeRange = ::TimeRange;

    static ToolClass &toolClass();
    explicit VideoSplit(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    // Takes the mode and its values into `option`; always true.
    bool condition() override;
    bool doTask(RunSettings &run) override;

    QRadioButton *radioFixed = nullptr;
    QTimeEdit *timeFixed = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QRadioButton *radioRange = nullptr;
    TimeRange *timeRange = nullptr;
};

// Joins the listed videos, in list order, into one file of the chosen format.
class VideoMerge : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoMerge(QObject *parent = nullptr);

    void setUI() override;
    bool doTask(RunSettings &run) override;
    void slotCboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);

    videopages::FormatChooser format;
};

// Re-encodes each listed video at a chosen quality into a file of the same name.
class VideoCompression : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoCompression(QObject *parent = nullptr);

    void setUI() override;
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    videopages::QualityChooser quality;
};

// Copies the audio tracks of each listed video into a folder named after it.
class VideoExtractAudio : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoExtractAudio(QObject *parent = nullptr);

    bool doTask(const RecordPtr &item, const RunSettings &run) override;
};

// Converts each listed video into the chosen container.
class VideoConv : public videopages::VideoListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit VideoConv(QObject *parent = nullptr);

    void setUI() override;
    // The first row text alone.
    QStringList searchList(const RecordPtr &item) override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
    void cboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);

    videopages::FormatChooser format;
};
