/*
 * Takes pictures of four image tool pages in the light and the dark theme. The same generated
 * source files are added to every page, and each page is then grabbed inside a plain frame and
 * saved as a PNG, eight in all. The theme is set before the pages are built.
 */
#include "image_fixtures.h"
#include <QtTest>
#include <QApplication>
#include <QTemporaryDir>
#include "products.h"
#include "style.h"
#include "tools/images/imageTools.h"
#include "tools/images/imageLib.h"

class Shots : public QObject
{
    Q_OBJECT
private slots:
    void shots()
    {
        registerIconBundle();
        images::initImages();
        QTemporaryDir thumbs, in;
        BaseTool::host() = ToolHost{std::type_index(typeid(QoImage)), thumbs.path(), [] { return QString("/tmp/shots/out"); }};
        QStringList files;
        const QList<std::pair<QString, QString>> pics = {{"Holiday.Photo.jpg", "RGB"}, {"logo.png", "RGBA"},
                                                          {"scan.png", "L"}, {"banner.webp", "RGB"}};
        int n = 0;
        for (const auto &[name, mode] : pics) {
            // n runs from 0 to 3, so the pictures grow from 640x480 to 1600x780.
            QVERIFY(imgfix::makePicture(in.filePath(name), mode, 640 + 320 * n, 480 + 100 * n));
            files << in.filePath(name);
            ++n;
        }
        for (const QString theme : {"light", "dark"}) {
            Theme::setTheme(theme);
            ImageConv conv;
            ImageCompression comp;
            ImageResize res;
            ImageToIcon icon;
            QList<std::pair<QString, BaseView *>> pages = {{"ImageConv", &conv}, {"ImageCompression", &comp},
                                                           {"ImageResize", &res}, {"ImageToIcon", &icon}};
            for (auto &[name, page] : pages) {
                QWidget frame;
                frame.setStyleSheet(QString("background: %1;").arg(Colors::background()));
                auto *lay = new QVBoxLayout(&frame);
                lay->addWidget(page->pageTool);
                frame.resize(1100, 700);
                frame.show();
                page->addFiles(files);
                page->setUI();
                // Runs the event loop for 300 ms, so that pending layout and painting can happen
                // before the grab.
                QTest::qWait(300);
                frame.grab().save(QString("/tmp/shots/%1-%2.png").arg(name, theme));
                // addWidget() made the frame the parent; without this detaching, the frame's
                // destructor would delete a widget the page still points to.
                page->pageTool->setParent(nullptr);
            }
        }
    }
};
QTEST_MAIN(Shots)
#include "test_zz_shots.moc"
