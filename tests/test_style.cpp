/*
 * Pins down the texts that the theme, colour, icon and style sheet functions return, and checks
 * the bundled pictures behind the icon paths. The theme is one setting shared by the whole
 * process, so each test that switches it first creates a ThemeGuard, then sets the theme, then
 * reads. Two tables pair icon functions with picture sizes; tests call those functions after
 * setting a theme, so one table serves both themes. The text tests compare with literal values,
 * the picture tests open the resources themselves, and the last test draws all icons into one
 * image.
 */
#include <QtTest>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <atomic>

#include "widgets/style.h"

namespace {

// Restores the theme when a test ends.
struct ThemeGuard
{
    // Read when the guard is created, so a guard has to stand before the first setTheme() of its
    // scope; created later, it would restore the wrong theme.
    QString saved = Theme::theme();
    // QCOMPARE and QVERIFY leave the test function with a plain return on failure. Restoring in
    // the destructor covers that path too, so a failed test does not pass its theme on to the next
    // one.
    ~ThemeGuard() { Theme::setTheme(saved); }
};

using Entry = QString (*)();

// Theme entries of the icon table with their picture sizes.
QList<QPair<Entry, QSize>> themeIcons()
{
    const QSize s(64, 64);
    // Holds functions, not paths, because a path depends on the theme set at the moment of the
    // call. The 29 entries match the number of files that bundleLayout() expects in each theme
    // folder, so a new theme icon changes both, as well as the total in bundlePictures().
    return {{&Icons::taskSuccess, s}, {&Icons::home, s}, {&Icons::favorites, s},
            {&Icons::image, s},       {&Icons::audio, s}, {&Icons::video, s},
            {&Icons::book, s},        {&Icons::pdf, s},   {&Icons::tool, s},
            {&Icons::settings, s},    {&Icons::search, s}, {&Icons::clear, s},
            {&Icons::cover, QSize(64, 78)}, {&Icons::config, s}, {&Icons::output, s},
            {&Icons::success, s},     {&Icons::menu, QSize(48, 48)}, {&Icons::add, s},
            {&Icons::arrowUp, s},     {&Icons::arrowDown, s}, {&Icons::checkbox, s},
            {&Icons::checkboxOn, s},  {&Icons::checkboxPartial, s}, {&Icons::radiobox, s},
            {&Icons::radioboxOn, s},  {&Icons::append, s}, {&Icons::delete_, s},
            {&Icons::up, s},          {&Icons::down, s}};
}

// Entries whose path is the same in both themes. The order matters: the seven 84 x 84 pictures
// come first, and noClippedStrokes() drops them by position with mid(7).
QList<QPair<Entry, QSize>> fixedIcons()
{
    const QSize e(84, 84), s(64, 64);
    return {{&Icons::qoUltra, e}, {&Icons::qoImage, e}, {&Icons::qoAudio, e},
            {&Icons::qoVideo, e}, {&Icons::qoBook, e},  {&Icons::qoPDF, e},
            {&Icons::qoTool, e},  {&Icons::process, s}, {&Icons::update, s},
            {&Icons::star, s},    {&Icons::starFavorites, s}, {&Icons::remove, s},
            {&Icons::fail, s},    {&Icons::clean, s}};
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test of
// its own; it supplies the rows for the slot of the same name, which then runs once per row.
class TestStyle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void colors_data();
    void colors();
    void secondNamesFollow();
    void otherThemeTextsAreDark();
    void themeSwitchChangesNextRead();
    void iconPaths();
    void fixedIconsIgnoreTheme();
    void styleSheetTexts_data();
    void styleSheetTexts();
    void styleSheetFollowsTheme();
    void scrollAreaEmbedsScrollbar();
    void labelsAndToolbuttons();
    void fillGaps();
    void themeReadFromOtherThread();
    void svgSupported();
    void bundlePictures_data();
    void bundlePictures();
    void noClippedStrokes();
    void bundleLayout();
    void themePictureColours();
    void menuPictures();
    void busyAnimation();
    void iconSheet();
};

void TestStyle::initTestCase()
{
    // Qt Test calls initTestCase() once before the first test, so the bundle is registered before
    // a picture is opened.
    registerIconBundle();
}

void TestStyle::colors_data()
{
    QTest::addColumn<QString>("theme");
    // Each row holds 23 values, matched by position with the list built in colors(). Index 4, for
    // example, is the button colour: #005FB8 for light and #7DCAFA for dark. A colour added to one
    // list has to go to the same place in the others.
    QTest::addColumn<QStringList>("values");
    // Order: background … warning as the class declares them.
    QTest::newRow("light") << Theme::light << QStringList{
        "#F3F9FE", "#E6F3FD", "#FFFFFF", "#F5F5F5", "#005FB8", "#196FBF", "#3592E9", "#FFFFFF",
        "#CEE7FF", "#D5D5D6", "#196FBF", "#BDE0FF", "#222425", "#D5D5D6", "#D5D5D6", "#222425",
        "#606367", "#B0B0B7", "#BDE0FF", "#005FB8", "#FFFFFF", "#F5F5F5", "#E76F51"};
    QTest::newRow("dark") << Theme::dark << QStringList{
        "#20252B", "#161C25", "#2C3035", "#282B2F", "#7DCAFA", "#76BBE5", "#86B0CA", "#000000",
        "#3F5767", "#3F4246", "#76BBE5", "#1C5476", "#FFFFFF", "#3F4246", "#3F4246", "#FFFFFF",
        "#B2B4B8", "#54575B", "#2C3035", "#7DCAFA", "#282B2F", "#2C3035", "#E76F51"};
}

void TestStyle::colors()
{
    QFETCH(QString, theme);
    QFETCH(QStringList, values);
    ThemeGuard guard;
    Theme::setTheme(theme);
    // The functions are called after setTheme(), so the list holds the colours of the row's theme.
    // Comparing whole lists makes a failure report the first index that differs.
    const QStringList got{
        Colors::background(), Colors::blockBackground(), Colors::blockForeground(),
        Colors::blockForegroundHover(), Colors::button(), Colors::buttonHover(),
        Colors::buttonDisable(), Colors::buttonText(), Colors::buttonTextDisable(),
        Colors::progress(), Colors::progressBlock(), Colors::progressItem(), Colors::icon(),
        Colors::iconHover(), Colors::scrollbar(), Colors::text(), Colors::textLight(),
        Colors::textDisable(), Colors::textButtonHover(), Colors::textLink(), Colors::menu(),
        Colors::menuHover(), Colors::warning()};
    QCOMPARE(got, values);
}

// Some colours go by two names. colors() would accept a palette edit that changes only one of a
// pair, as long as its rows were edited too; this test keeps the five pairs equal in both themes.
void TestStyle::secondNamesFollow()
{
    ThemeGuard guard;
    for (const QString &theme : {Theme::light, Theme::dark}) {
        Theme::setTheme(theme);
        QCOMPARE(Colors::textLink(), Colors::button());
        QCOMPARE(Colors::progressBlock(), Colors::buttonHover());
        QCOMPARE(Colors::iconHover(), Colors::progress());
        QCOMPARE(Colors::scrollbar(), Colors::progress());
        QCOMPARE(Colors::text(), Colors::icon());
    }
}

void TestStyle::otherThemeTextsAreDark()
{
    ThemeGuard guard;
    // Differs from Theme::light only in its capital letter, which is enough to get the dark
    // colours. The icon path takes the theme text as given, so it names a folder Light, which
    // bundleLayout() shows is not in the bundle.
    Theme::setTheme("Light");
    QCOMPARE(Colors::button(), QString("#7DCAFA"));
    QCOMPARE(Colors::background(), QString("#20252B"));
    QCOMPARE(Icons::home(), QString(":/Light/home.svg"));
}

// Switches light, dark and light again, so a value kept from an earlier read would show up as the
// wrong colour or folder.
void TestStyle::themeSwitchChangesNextRead()
{
    ThemeGuard guard;
    Theme::setTheme(Theme::light);
    QCOMPARE(Colors::button(), QString("#005FB8"));
    Theme::setTheme(Theme::dark);
    QCOMPARE(Colors::button(), QString("#7DCAFA"));
    QCOMPARE(Icons::taskSuccess(), QString(":/dark/taskSuccess.svg"));
    Theme::setTheme(Theme::light);
    QCOMPARE(Icons::taskSuccess(), QString(":/light/taskSuccess.svg"));
}

void TestStyle::iconPaths()
{
    ThemeGuard guard;
    Theme::setTheme(Theme::light);
    QCOMPARE(Icons::home(), QString(":/light/home.svg"));
    // The function name ends in an underscore because delete is a C++ keyword; the file name has
    // none.
    QCOMPARE(Icons::delete_(), QString(":/light/delete.svg"));
    QCOMPARE(Icons::clear(), QString(":/light/clear.svg"));
    Theme::setTheme(Theme::dark);
    QCOMPARE(Icons::home(), QString(":/dark/home.svg"));
    QCOMPARE(Icons::checkboxPartial(), QString(":/dark/checkboxPartial.svg"));
    // The inner guard saves dark, and the path is built under light before that guard puts dark
    // back. The stored text therefore keeps the light folder, while the next call to cover() gives
    // the dark one: a path already read does not follow the theme.
    const QString stored = [] { ThemeGuard g; Theme::setTheme(Theme::light); return Icons::cover(); }();
    QCOMPARE(stored, QString(":/light/cover.svg"));
    QCOMPARE(Icons::cover(), QString(":/dark/cover.svg"));
}

void TestStyle::fixedIconsIgnoreTheme()
{
    ThemeGuard guard;
    // Calls all 14 functions anew each time it runs, so the two lists compared below are really
    // read under different themes.
    auto fixed = [] {
        return QStringList{Icons::qoUltra(), Icons::qoImage(), Icons::qoAudio(), Icons::qoVideo(),
                           Icons::qoBook(), Icons::qoPDF(), Icons::qoTool(), Icons::process(),
                           Icons::update(), Icons::star(), Icons::starFavorites(), Icons::remove(),
                           Icons::fail(), Icons::clean()};
    };
    Theme::setTheme(Theme::light);
    const QStringList light = fixed();
    Theme::setTheme(Theme::dark);
    QCOMPARE(fixed(), light);
    // These paths have no slash after the colon, unlike the theme paths. bundleLayout() checks
    // that both ways of writing reach the same root file, using qoTool.svg.
    QCOMPARE(Icons::process(), QString(":process.gif"));
    QCOMPARE(Icons::clean(), QString(":clean.svg"));
    QCOMPARE(Icons::qoPDF(), QString(":qoPDF.svg"));
}

// Builds 14 rows, seven style sheets in two themes. The expected texts are written out in full,
// with spaces and line breaks, so even a change of white space in a sheet fails. The colours are
// literals instead of calls to Colors, which keeps the expectation independent of the code under
// test.
void TestStyle::styleSheetTexts_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");

    for (const QString &t : {Theme::light, Theme::dark}) {
        const bool l = t == Theme::light;
        QTest::addRow("widget %s", qPrintable(t))
            << t << "widget"
            << QString("\n    %s {\n        background: ") + (l ? "#F3F9FE" : "#20252B")
                   + ";\n    }\n    ";
        // The pressed colour is the same as the normal one; only hover differs, for example
        // #196FBF against #005FB8 in light.
        QTest::addRow("button %s", qPrintable(t))
            << t << "button"
            << QString("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
                   + (l ? "#FFFFFF" : "#000000") + ";\n        background-color: "
                   + (l ? "#005FB8" : "#7DCAFA")
                   + ";\n    }\n\n    QPushButton::hover {\n        background-color: "
                   + (l ? "#196FBF" : "#76BBE5")
                   + ";\n    }\n\n    QPushButton::pressed {\n        background-color: "
                   + (l ? "#005FB8" : "#7DCAFA") + ";\n    }\n    ";
        QTest::addRow("radiobox %s", qPrintable(t))
            << t << "radiobox"
            << QString("\n    QRadioButton {\n        color: ") + (l ? "#222425" : "#FFFFFF")
                   + ";\n    }\n\n    QRadioButton::indicator {\n        width: 20px;\n        height: 20px;\n    }\n\n    QRadioButton::indicator::unchecked {\n        image: url(:/"
                   + t + "/radiobox.svg);\n    }\n\n    QRadioButton::indicator::checked {\n        image: url(:/"
                   + t + "/radioboxOn.svg);\n    }\n    ";
        // The two %s gaps for the paddings belong to the expected text: the sheet is returned
        // unfilled, and fillGaps() puts the numbers in later.
        QTest::addRow("editSearch %s", qPrintable(t))
            << t << "editSearch"
            << QString("\n    QLineEdit {\n        padding-left: %spx;\n        padding-right: %spx;\n        border-radius:5px;\n        background: ")
                   + (l ? "#FFFFFF" : "#2C3035") + ";\n        color: " + (l ? "#222425" : "#FFFFFF")
                   + ";\n    }\n    ";
        QTest::addRow("progressbar %s", qPrintable(t))
            << t << "progressbar"
            << QString("\n    QProgressBar {\n        border: 0;\n        border-radius: 5px;\n        background-color: ")
                   + (l ? "#D5D5D6" : "#3F4246")
                   + ";\n    }\n\n    QProgressBar::chunk {\n        border-radius: 5px;\n        background-color: "
                   + (l ? "#196FBF" : "#76BBE5") + ";\n    }\n    ";
        // Uses the disabled text colour, and takes both arrow pictures from the folder of the
        // row's theme.
        QTest::addRow("timeEditDisable %s", qPrintable(t))
            << t << "timeEditDisable"
            << QString("\n    QTimeEdit {\n        padding-right: 15px;\n        border-radius: 4px;\n        background: ")
                   + (l ? "#FFFFFF" : "#2C3035") + ";\n        color: " + (l ? "#B0B0B7" : "#54575B")
                   + ";\n    }\n\n    QTimeEdit::up-button, QTimeEdit::down-button {\n        subcontrol-origin: border;\n        width: 16px; \n    }\n\n    QTimeEdit::up-button {\n        subcontrol-position: top right;\n        border-top-right-radius: 4px;\n    }\n\n    QTimeEdit::down-button {\n        subcontrol-position: bottom right;\n        border-bottom-right-radius: 4px;\n    }\n\n    QTimeEdit::up-arrow {\n        image: url(:/"
                   + t + "/arrowUp.svg);\n        width: 10px;\n        height: 10px;\n    }\n\n    QTimeEdit::down-arrow {\n        image: url(:/"
                   + t + "/arrowDown.svg);\n        width: 10px;\n        height: 10px;\n    }\n    ";
        QTest::addRow("labelBlockBold %s", qPrintable(t))
            << t << "labelBlockBold"
            << QString("\n    QLabel {\n        color: ") + (l ? "#222425" : "#FFFFFF")
                   + ";\n        font: 14px bold;\n    }\n    ";
    }
}

void TestStyle::styleSheetTexts()
{
    QFETCH(QString, theme);
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    // Maps the names in the rows to functions. Each name used in styleSheetTexts_data() needs a
    // key here, because value() returns a null pointer for an unknown name and the result is
    // called at once.
    static const QHash<QString, QString (*)()> entries{
        {"widget", &StyleSheet::widget},           {"button", &StyleSheet::button},
        {"radiobox", &StyleSheet::radiobox},       {"editSearch", &StyleSheet::editSearch},
        {"progressbar", &StyleSheet::progressbar}, {"timeEditDisable", &StyleSheet::timeEditDisable},
        {"labelBlockBold", &StyleSheet::labelBlockBold}};
    ThemeGuard guard;
    Theme::setTheme(theme);
    QCOMPARE(entries.value(entry)(), expected);
}

void TestStyle::styleSheetFollowsTheme()
{
    ThemeGuard guard;
    Theme::setTheme(Theme::light);
    const QString before = StyleSheet::button();
    Theme::setTheme(Theme::dark);
    const QString after = StyleSheet::button();
    // Both sheets were read before these checks, so the first one still has to hold light colours
    // although dark is now set.
    QVERIFY(before.contains("#005FB8") && !before.contains("#7DCAFA"));
    QVERIFY(after.contains("#7DCAFA") && after.contains("#76BBE5") && after.contains("#000000"));
    QVERIFY(!after.contains("#005FB8") && !after.contains("#196FBF"));
    // Dark is still set here. These three sheets refer to pictures, so their url() paths have to
    // follow the theme as well as their colours.
    for (const QString &sheet : {StyleSheet::checkbox(), StyleSheet::combobox(), StyleSheet::timeEdit()}) {
        QVERIFY(sheet.contains("url(:/dark/"));
        QVERIFY(!sheet.contains("/light/"));
    }
}

void TestStyle::scrollAreaEmbedsScrollbar()
{
    ThemeGuard guard;
    for (const QString &theme : {Theme::light, Theme::dark}) {
        Theme::setTheme(theme);
        // The scroll area sheet is a frame rule followed by the complete scroll bar sheet, so a
        // change to the scroll bar sheet has to reach scroll areas unaltered.
        QCOMPARE(StyleSheet::scrollArea(),
                 "\n    QFrame {\n        border: 0;\n    }\n\n    " + StyleSheet::scrollbar() + "\n    ");
        QVERIFY(StyleSheet::scrollbar().contains("background: " + Colors::scrollbar() + ";"));
    }
}

// Sets no theme: both sides of each comparison are read under the same one, whichever that is.
void TestStyle::labelsAndToolbuttons()
{
    QCOMPARE(StyleSheet::label(), StyleSheet::labelBlock());
    QString block = StyleSheet::toolbuttonBlock();
    // The two tool button sheets differ only by one blank line before the hover rule. replace()
    // removes it from the block version, after which the texts have to be equal.
    QCOMPARE(block.replace("}\n\n    QToolButton::hover", "}\n    QToolButton::hover"), StyleSheet::toolbutton());
    // Without this check the comparison above would also pass if the blank line were gone and
    // replace() found nothing to change.
    QVERIFY(StyleSheet::toolbutton() != StyleSheet::toolbuttonBlock());
}

void TestStyle::fillGaps()
{
    const QString sheet = StyleSheet::widget();
    QVERIFY(sheet.contains("%s"));
    // The leading :: is needed because the test slot has the same name and would hide the free
    // function inside this class.
    const QString filled = ::fillGaps(sheet, {"#wProgress"});
    QVERIFY(filled.startsWith("\n    #wProgress {\n"));
    // The sheet has no other percent sign, so none may be left once the selector is filled in.
    QVERIFY(!filled.contains('%'));

    const QString search = ::fillGaps(StyleSheet::editSearch(), {"20", "30"});
    QVERIFY(search.contains("padding-left: 20px;\n"));
    QVERIFY(search.contains("padding-right: 30px;\n"));
    // A value that itself holds "%s" is not filled again; missing values leave the gap.
    QCOMPARE(::fillGaps("a%sb%sc", {"%s"}), QString("a%sb%sc"));
    // Surplus values are ignored: "1" and "2" fill the two gaps and "3" has no place to go.
    QCOMPARE(::fillGaps("a%sb%sc", {"1", "2", "3"}), QString("a1b2c"));
}

// Reads an icon path in one thread while another keeps switching the theme. Each read has to give
// a complete light or dark path, never a mixture or a damaged text; which of the two it gives does
// not matter.
void TestStyle::themeReadFromOtherThread()
{
    ThemeGuard guard;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // The thread only counts wrong paths, since QCOMPARE would merely return from the lambda. It
    // uses stop and bad by reference, so it has to end before this function does.
    QThread *reader = QThread::create([&] {
        while (!stop) {
            const QString c = Icons::cover();
            if (c != ":/light/cover.svg" && c != ":/dark/cover.svg")
                ++bad;
        }
    });
    reader->start();
    // Even steps set light and odd ones dark, so each call really changes the theme.
    for (int i = 0; i < 20000; ++i)
        Theme::setTheme(i % 2 ? Theme::dark : Theme::light);
    stop = true;
    // The wait comes before the delete, because a running QThread must not be destroyed, and
    // before the comparison, whose early return on failure would otherwise leave the thread using
    // dead variables.
    reader->wait();
    delete reader;
    QCOMPARE(bad.load(), 0);
}

void TestStyle::svgSupported()
{
    // Qt reads these formats through plugins found at run time. If one is missing, the picture
    // tests fail as well; this test names the cause.
    QVERIFY(QImageReader::supportedImageFormats().contains("svg"));
    QVERIFY(QImageReader::supportedImageFormats().contains("gif"));
}

void TestStyle::bundlePictures_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << Theme::light;
    QTest::newRow("dark") << Theme::dark;
}

void TestStyle::bundlePictures()
{
    QFETCH(QString, theme);
    ThemeGuard guard;
    Theme::setTheme(theme);
    const auto all = themeIcons() + fixedIcons();
    // 29 theme entries and 14 fixed ones. The count catches an entry lost from either table, which
    // the loop alone would not notice.
    QCOMPARE(all.size(), 43);
    for (const auto &[entry, size] : all) {
        const QString path = entry();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QImageReader reader(path);
        // size() asks for the dimensions without decoding the picture. It is compared before
        // read(), and the decoded image is checked again below, so a header that disagrees with
        // the content is caught.
        QCOMPARE(reader.size(), size);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
        QCOMPARE(image.size(), size);
        // Also goes through QIcon, the way iconSheet() draws, which scales the picture to a small
        // size.
        QVERIFY2(!QIcon(path).pixmap(16, 16).isNull(), qPrintable(path));
    }
}

void TestStyle::noClippedStrokes()
{
    // Line pictures keep a clear margin: nothing is drawn on their outermost pixels.
    ThemeGuard guard;
    for (const QString &theme : {Theme::light, Theme::dark}) {
        Theme::setTheme(theme);
        // Leaves out the first seven fixed entries and keeps the other seven, from process on;
        // with the theme entries that makes 36 pictures per theme. For the GIF, QImage loads the
        // first frame only.
        auto all = themeIcons() + fixedIcons().mid(7);
        for (const auto &[entry, size] : all) {
            const QString path = entry();
            const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(path));
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1)
                        QVERIFY2(qAlpha(image.pixel(x, y)) == 0, qPrintable(path));
        }
    }
}

void TestStyle::bundleLayout()
{
    for (const char *path : {":/light/home.svg", ":/dark/home.svg", ":qoTool.svg", ":/qoTool.svg",
                             ":clean.svg", ":/light/clear.svg"})
        QVERIFY2(QFile::exists(path), path);
    // Theme pictures are not at the root, fixed ones are not in the theme folders, and folder
    // names are case-sensitive.
    for (const char *path : {":/home.svg", ":/light/qoTool.svg", ":/Light/home.svg"})
        QVERIFY2(!QFile::exists(path), path);

    // The two theme folders hold the same 29 names and nothing else; none of them at the root.
    const QStringList light = QDir(":/light").entryList(QDir::Files);
    QCOMPARE(light.size(), 29);
    // entryList() returns the names sorted, so the two lists can be compared as they are.
    QCOMPARE(QDir(":/dark").entryList(QDir::Files), light);
    const QStringList root = QDir(":/").entryList(QDir::Files);
    for (const QString &name : light)
        QVERIFY2(!root.contains(name), qPrintable(name));
    // The 14 fixed pictures and the two menu pictures. Further files at the root are accepted,
    // unlike in the theme folders, where the number is fixed.
    for (const char *name : {"qoUltra.svg", "qoImage.svg", "qoAudio.svg", "qoVideo.svg", "qoBook.svg",
                             "qoPDF.svg", "qoTool.svg", "process.gif", "update.svg", "star.svg",
                             "starFavorites.svg", "remove.svg", "fail.svg", "clean.svg",
                             "menuClassic.png", "menuModern.png"})
        QVERIFY2(root.contains(name), name);
}

void TestStyle::themePictureColours()
{
    // Theme pictures use only their theme's ink; the marks only the warning colour.
    static const QRegularExpression colour("#[0-9A-Fa-f]{6}");
    // Collects the distinct six-digit colours from the text of an SVG file, in upper case so that
    // the spelling in the file does not matter. A file that cannot be opened gives a set that
    // equals no ink, so the comparison fails instead of passing on an empty result.
    auto colours = [](const QString &path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QSet<QString>{"unreadable"};
        QSet<QString> found;
        const QString text = QString::fromUtf8(f.readAll());
        for (const auto &m : colour.globalMatch(text))
            found.insert(m.captured().toUpper());
        return found;
    };
    ThemeGuard guard;
    for (const QString &theme : {Theme::light, Theme::dark}) {
        Theme::setTheme(theme);
        for (const auto &[entry, size] : themeIcons()) {
            const QString path = entry();
            // The icon colour is the rule, with two exceptions: taskSuccess uses the button colour
            // in both themes, and checkboxPartial is black in light but follows the rule in dark.
            QString ink = Colors::icon();
            if (path.endsWith("/taskSuccess.svg"))
                ink = Colors::button();
            else if (path.endsWith("/checkboxPartial.svg") && theme == Theme::light)
                ink = "#000000";
            QCOMPARE(colours(path), QSet<QString>{ink});
        }
    }
    for (Entry e : {&Icons::update, &Icons::star, &Icons::starFavorites, &Icons::remove, &Icons::fail,
                    &Icons::clean})
        QCOMPARE(colours(e()), QSet<QString>{"#E76F51"});
}

void TestStyle::menuPictures()
{
    const QImage classic(":menuClassic.png");
    const QImage modern(":menuModern.png");
    QCOMPARE(classic.size(), QSize(291, 307));
    QCOMPARE(modern.size(), QSize(266, 447));
    QVERIFY(!classic.hasAlphaChannel());
    QVERIFY(!modern.hasAlphaChannel());
}

void TestStyle::busyAnimation()
{
    QImageReader reader(Icons::process());
    QCOMPARE(reader.format(), QByteArray("gif"));
    QCOMPARE(reader.imageCount(), 9);
    // Qt reports -1 for an animation that repeats without end.
    QCOMPARE(reader.loopCount(), -1);
    for (int i = 0; i < 9; ++i) {
        // Each read() moves on to the next frame, so the loop sees all nine in order. The
        // transparent corner shows that the frames have no filled background.
        const QImage frame = reader.read();
        QVERIFY(!frame.isNull());
        QCOMPARE(frame.size(), QSize(64, 64));
        QVERIFY(frame.hasAlphaChannel());
        QCOMPARE(frame.pixelColor(0, 0).alpha(), 0);
    }
    QMovie movie(Icons::process());
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 9);
}

// Draws every icon of both themes at the sizes the interface uses into
// <build>/style-icons.png, for looking over by eye.
void TestStyle::iconSheet()
{
    ThemeGuard guard;
    const QList<int> sizes{16, 20, 32, 64};
    QWidget window;
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    for (const QString &theme : {Theme::light, Theme::dark}) {
        Theme::setTheme(theme);
        // The panel has no parent yet; adding it to the outer layout hands it to the window, which
        // deletes it with everything inside. The window itself is on the stack.
        auto *panel = new QWidget;
        panel->setObjectName("panel");
        // The object name fills the selector gap, so the theme background applies to this panel
        // and is not set on its child widgets.
        panel->setStyleSheet(::fillGaps(StyleSheet::widget(), {"#panel"}) + StyleSheet::label());
        auto *grid = new QGridLayout(panel);
        grid->setSpacing(6);
        const auto all = themeIcons() + fixedIcons();
        const int columns = 11;
        for (int i = 0; i < all.size(); ++i) {
            const QString path = all[i].first();
            auto *cell = new QWidget;
            auto *lay = new QVBoxLayout(cell);
            lay->setContentsMargins(2, 2, 2, 2);
            auto *row = new QHBoxLayout;
            row->setSpacing(4);
            for (int size : sizes) {
                auto *pic = new QLabel;
                // Keeps the proportions inside the square: the 64 x 78 cover becomes 13 x 16 at
                // size 16. The label below stays square, so the columns line up.
                const QSize box = all[i].second.scaled(size, size, Qt::KeepAspectRatio);
                pic->setPixmap(QIcon(path).pixmap(box));
                pic->setFixedSize(size, size);
                pic->setAlignment(Qt::AlignCenter);
                pic->setStyleSheet(QString("QLabel { background: %1; }").arg(Colors::blockForeground()));
                row->addWidget(pic, 0, Qt::AlignBottom);
            }
            lay->addLayout(row);
            // Handles both forms of path: ":/light/home.svg" is cut at the last slash to
            // "home.svg", and ":process.gif", which has no slash, at the colon to "process.gif".
            auto *name = new QLabel(path.section('/', -1).section(':', -1));
            name->setAlignment(Qt::AlignCenter);
            lay->addWidget(name);
            // Fills the grid row by row: with 43 icons the last one, index 42, lands in row 3,
            // column 9.
            grid->addWidget(cell, i / columns, i % columns);
        }
        // Busy animation frames and the two menu pictures.
        auto *extra = new QHBoxLayout;
        QImageReader gif(Icons::process());
        for (int i = 0; i < gif.imageCount(); ++i) {
            auto *frame = new QLabel;
            frame->setPixmap(QPixmap::fromImage(gif.read()));
            extra->addWidget(frame);
        }
        for (const char *menu : {":menuClassic.png", ":menuModern.png"}) {
            auto *pic = new QLabel;
            pic->setPixmap(QPixmap(menu));
            extra->addWidget(pic);
        }
        extra->addStretch();
        // Placed below the icons across all columns: 43 / 11 + 1 gives row 4, the first free one.
        grid->addLayout(extra, all.size() / columns + 1, 0, 1, columns);
        outer->addWidget(panel);
    }
    // The window is never shown, so it has to be given the size its layout asks for before grab()
    // renders it.
    window.adjustSize();
    const QImage shot = window.grab().toImage();
    QVERIFY(!shot.isNull());
    const QString out = QCoreApplication::applicationDirPath() + "/../style-icons.png";
    QVERIFY(shot.save(out));
    // canonicalFilePath() is empty for a file that does not exist, so the path is printed after
    // saving.
    qInfo() << "icon sheet:" << QFileInfo(out).canonicalFilePath();
}

// Widgets and pixmaps need a full application object, which the guiless variant of this macro does
// not create.
QTEST_MAIN(TestStyle)
#include "test_style.moc"
