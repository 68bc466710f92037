#include <QtTest>
#include <QImageReader>
#include <QMovie>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QThread>
#include <atomic>

#include "style.h"

namespace {

// Restores the theme when a test ends.
struct ThemeGuard
{
    QString saved = Theme::theme();
    ~ThemeGuard() { Theme::setTheme(saved); }
};

} // namespace

class TestStyle : public QObject
{
    Q_OBJECT
private slots:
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
};

void TestStyle::colors_data()
{
    QTest::addColumn<QString>("theme");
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
    Theme::setTheme("Light");
    QCOMPARE(Colors::button(), QString("#7DCAFA"));
    QCOMPARE(Colors::background(), QString("#20252B"));
    QCOMPARE(Icons::home(), QString(":/Light/home.svg"));
}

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
    QCOMPARE(Icons::delete_(), QString(":/light/delete.svg"));
    QCOMPARE(Icons::clear(), QString(":/light/clear.svg"));
    Theme::setTheme(Theme::dark);
    QCOMPARE(Icons::home(), QString(":/dark/home.svg"));
    QCOMPARE(Icons::checkboxPartial(), QString(":/dark/checkboxPartial.svg"));
    const QString stored = [] { ThemeGuard g; Theme::setTheme(Theme::light); return Icons::cover(); }();
    QCOMPARE(stored, QString(":/light/cover.svg"));
    QCOMPARE(Icons::cover(), QString(":/dark/cover.svg"));
}

void TestStyle::fixedIconsIgnoreTheme()
{
    ThemeGuard guard;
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
    QCOMPARE(Icons::process(), QString(":process.gif"));
    QCOMPARE(Icons::clean(), QString(":clean.svg"));
    QCOMPARE(Icons::qoPDF(), QString(":qoPDF.svg"));
}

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
    QVERIFY(before.contains("#005FB8") && !before.contains("#7DCAFA"));
    QVERIFY(after.contains("#7DCAFA") && after.contains("#76BBE5") && after.contains("#000000"));
    QVERIFY(!after.contains("#005FB8") && !after.contains("#196FBF"));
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
        QCOMPARE(StyleSheet::scrollArea(),
                 "\n    QFrame {\n        border: 0;\n    }\n\n    " + StyleSheet::scrollbar() + "\n    ");
        QVERIFY(StyleSheet::scrollbar().contains("background: " + Colors::scrollbar() + ";"));
    }
}

void TestStyle::labelsAndToolbuttons()
{
    QCOMPARE(StyleSheet::label(), StyleSheet::labelBlock());
    QString block = StyleSheet::toolbuttonBlock();
    QCOMPARE(block.replace("}\n\n    QToolButton::hover", "}\n    QToolButton::hover"), StyleSheet::toolbutton());
    QVERIFY(StyleSheet::toolbutton() != StyleSheet::toolbuttonBlock());
}

void TestStyle::fillGaps()
{
    const QString sheet = StyleSheet::widget();
    QVERIFY(sheet.contains("%s"));
    const QString filled = ::fillGaps(sheet, {"#wProgress"});
    QVERIFY(filled.startsWith("\n    #wProgress {\n"));
    QVERIFY(!filled.contains('%'));

    const QString search = ::fillGaps(StyleSheet::editSearch(), {"20", "30"});
    QVERIFY(search.contains("padding-left: 20px;\n"));
    QVERIFY(search.contains("padding-right: 30px;\n"));
    // A value that itself holds "%s" is not filled again; missing values leave the gap.
    QCOMPARE(::fillGaps("a%sb%sc", {"%s"}), QString("a%sb%sc"));
    QCOMPARE(::fillGaps("a%sb%sc", {"1", "2", "3"}), QString("a1b2c"));
}

void TestStyle::themeReadFromOtherThread()
{
    ThemeGuard guard;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    QThread *reader = QThread::create([&] {
        while (!stop) {
            const QString c = Icons::cover();
            if (c != ":/light/cover.svg" && c != ":/dark/cover.svg")
                ++bad;
        }
    });
    reader->start();
    for (int i = 0; i < 20000; ++i)
        Theme::setTheme(i % 2 ? Theme::dark : Theme::light);
    stop = true;
    reader->wait();
    delete reader;
    QCOMPARE(bad.load(), 0);
}

QTEST_MAIN(TestStyle)
#include "test_style.moc"
