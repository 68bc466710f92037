#pragma once
// Audio tool pages: metadata, split, merge, compression, conversion.
#include "tools/media/split.h"
#include "widgets/timeRange.h"
#include "widgets/tools.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>

#include <functional>
#include <memory>

class WMeta;

// Adds the module's tool classes to the catalogue in definition order (the cards follow
// ORDEREDTOOLS).
void loadAudioTools(ToolCatalogue &catalogue);

// Shows the tags and cover of one audio file and writes the edited ones back into it, in place.
class AudioMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit AudioMeta(QObject *parent = nullptr);

    // The prober's description, and the panel's entries in editMeta.
    MetaMap getMeta(const RecordPtr &item) override;
    // True when the panel holds a pending edit (the run takes a copy of the edits).
    bool condition() override;
    bool doTask(RunSettings &run) override;
};

// Cuts one audio file into pieces in a new folder: by a fixed duration, into equal parts, by
// chapter markers or by the time ranges of its editor.
class AudioSplit : public MetaPanelPage
{
    Q_OBJECT
public:
    enum class SplitMode { Fixed, Equal, Chapters, Range };
    Q_ENUM(SplitMode)
    using TimeRange = ::TimeRange;

    static ToolClass &toolClass();
    explicit AudioSplit(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    // Takes the options into `option`. Refuses (false, logged) a fixed duration of 00:00:00.
    bool condition() override;
    bool doTask(RunSettings &run) override;

    // The pieces of a run: `option` as taken at Start, the file's duration in whole seconds and
    // its chapters. Throws media::MediaError when the mode cannot make pieces (a parts text that
    // is not a whole number, equal parts of a file shorter than a second, a step of 0).
    static QList<media::SplitPiece> splitPieces(const OptionMap &option, qint64 duration,
                                                const QList<media::Chapter> &chapters);

    QRadioButton *radioFixed = nullptr;
    QTimeEdit *timeFixed = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QRadioButton *radioChapters = nullptr;
    QRadioButton *radioRange = nullptr;
    std::unique_ptr<TimeRange> timeRange;
};

// What the three audio list pages share: records described by the converter, row texts, and
// the output-format chooser of the pages that have one.
class AudioListPage : public BaseViewList
{
    Q_OBJECT
public:
    AudioListPage(ToolClass &cls, QObject *parent);

    void setUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    // Title, author, duration, size.
    QStringList getDisplay(const RecordPtr &item) override;
    // Title and author.
    QStringList searchList(const RecordPtr &item) override;
    // `outExt` becomes "." + ext.
    void setOutExt(const QString &ext);

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

protected:
    // Adds the "Output format" label and chooser over the class's outExts to the option column.
    void addFormatChooser();
    // Claims the record's output name in the run's output folder: the input's stem + ext
    // (made free). Stored as the record's outPath; "" when no name could be claimed.
    static QString claimOutput(const RecordPtr &item, const RunSettings &run, const QString &ext);
    // Runs a record's conversion with its row showing the progress.
    bool withRowProgress(const RecordPtr &item, const RunSettings &run,
                         const std::function<bool(const TaskControl &control)> &operation);
};

// Joins the listed files, in list order, into one file of the chosen format.
class AudioMerge : public AudioListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit AudioMerge(QObject *parent = nullptr);

    bool doTask(RunSettings &run) override;

public slots:
    void slotCboxFormatTextChanged(const QString &text);
};

// Re-encodes each listed file as MP3 at the chosen quality.
class AudioCompression : public AudioListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit AudioCompression(QObject *parent = nullptr);

    void setUI() override;
    // The input's file name without its last extension.
    QStringList searchList(const RecordPtr &item) override;
    // Takes the chosen quality ("0", "5", "9") into `option`.
    bool condition() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    QLabel *labQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;
};

// Converts each listed file to the chosen format.
class AudioConv : public AudioListPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit AudioConv(QObject *parent = nullptr);

    bool doTask(const RecordPtr &item, const RunSettings &run) override;

public slots:
    void cboxFormatTextChanged(const QString &text);
};
