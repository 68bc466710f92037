// Painting a list page of 10,000 file records: the time to paint one screen of rows, cold and
// warm, and a scroll over the whole list twice, the second time with the thumbnail files gone
// (every picture must come from the cache, none from the disk).
#include "widgets/style.h"
#include "widgets/views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Each record takes the picture at its index modulo Pictures, so with these values 20 records
// share one file and record 500 shows the same picture as record 0.
constexpr int Records = 10000;
constexpr int Pictures = 500; // distinct thumbnails (records share them by content hash)

double msSince(const QElapsedTimer &t)
{
    // Nanoseconds keep the fraction that whole milliseconds would lose: 2,500,000 ns gives 2.5.
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept. The variable must be set before QApplication is
    // built, which reads it to load the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerIconBundle();

    QTemporaryDir dir;
    QStringList thumbs;
    for (int i = 0; i < Pictures; ++i) {
        QImage img(100, 55, QImage::Format_RGB32);
        // The hue stays within the 0 to 359 that fromHsv accepts: the last picture gets 499 * 360
        // / 500 = 359.
        img.fill(QColor::fromHsv(i * 360 / Pictures, 200, 220));
        thumbs << dir.filePath(QString("%1.thumbnail.jpg").arg(i, 8, 16, QLatin1Char('0')));
        img.save(thumbs.last(), "JPG");
    }

    auto items = std::make_shared<RecordList>();
    for (int i = 0; i < Records; ++i) {
        auto rec = std::make_shared<Record>();
        rec->inPath = QString("/data/video_%1.mp4").arg(i);
        rec->display = {QString("video_%1.mp4").arg(i), "1920x1080", "00:03:12", "48.2 MB"};
        rec->hasThumbnail = true;
        rec->thumbnail = thumbs[i % Pictures];
        rec->coverSize = QSize(100, 55);
        rec->hasProgress = true;
        // Status cycles through the values 1 to 4 and progress through 0 to 100, so neighbouring
        // rows differ in what they paint.
        rec->status = ToolViewStatus((i % 4) + 1);
        rec->progress = i % 101;
        items->append(rec);
    }

    ViewList view(nullptr, true);
    ModelList model(&view, items);
    DelegateList delegate(&view, items);
    delegate.setBarBtns(true, true, true, true);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.setStyleSheet(StyleSheet::viewList());
    view.resize(900, 720);
    view.show();
    // Handles the pending show and resize events before the viewport height and the scroll bar are
    // read below.
    QCoreApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    const int rowsPerScreen = view.viewport()->height() / 140 + 1;

    QElapsedTimer t;
    t.start();
    view.viewport()->grab();
    const double cold = msSince(t);

    const int repeats = 200;
    t.restart();
    for (int i = 0; i < repeats; ++i)
        view.viewport()->grab();
    const double warm = msSince(t) / repeats;

    // Pages through the list; keeps a digest of every screen.
    auto scrollAll = [&](QList<size_t> *shots) {
        // Both passes start at 0 and move by one page step, so they stop at the same positions and
        // their digests can be compared pair by pair. The measured time includes the image
        // conversion and the hashing.
        int screens = 0;
        QElapsedTimer timer;
        timer.start();
        for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
            bar->setValue(v);
            const QImage img = view.viewport()->grab().toImage();
            shots->append(qHash(QByteArrayView(img.constBits(), img.sizeInBytes())));
            ++screens;
        }
        return std::make_pair(screens, msSince(timer));
    };
    QList<size_t> first, second;
    const auto [screens1, ms1] = scrollAll(&first);

    // The files may go only now, after the first pass has shown the pictures; a picture that
    // needed its file again would change the digest of its screen.
    for (const QString &path : thumbs)
        QFile::remove(path);
    const auto [screens2, ms2] = scrollAll(&second);
    // Unequal screen counts already mean a difference; otherwise the loop ends at the first
    // unequal pair. The result also becomes the exit code, 0 for equal and 1 for different.
    bool same = first.size() == second.size();
    for (int i = 0; same && i < first.size(); ++i)
        same = first[i] == second[i];

    std::printf("records: %d, distinct thumbnails: %d, rows per screen: %d\n", Records, Pictures, rowsPerScreen);
    std::printf("first screen (thumbnails loaded): %8.3f ms\n", cold);
    std::printf("one screen of rows, repaint:      %8.3f ms  (mean of %d)\n", warm, repeats);
    std::printf("scroll %d rows, first pass:     %8.3f ms per screen  (%d screens)\n", Records, ms1 / screens1, screens1);
    std::printf("scroll again, thumbnail files deleted: %8.3f ms per screen, %s\n", ms2 / screens2,
                same ? "identical pictures (no file read)" : "PICTURES DIFFER (files were read)");
    return same ? 0 : 1;
}
