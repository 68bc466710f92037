/*
 * Turns the current theme name into colours, icon paths and Qt style sheets. The shared state is
 * one name behind a mutex: colour getters use it to pick from two columns, theme icons put it into
 * a resource path, and the style sheet functions join fixed text with the results of those
 * getters. Results are built anew on each call, so a string fetched before setTheme keeps the old
 * look, and a widget has to fetch and set its sheet again. Some sheets hold %s gaps that must be
 * filled, as fillGaps does, before a widget can use them.
 */
#include "widgets/style.h"
#include <QMutex>
#include <QMutexLocker>

namespace {

// lock guards name; both Theme functions take it around their access. The theme is light until
// setTheme is called.
struct ThemeState
{
    QMutex lock;
    QString name = QStringLiteral("light");
};

// Function-local so that reads during static initialisation are safe too.
ThemeState &themeState()
{
    // Callers must share one mutex and one name, hence the reference. C++ runs this initialisation
    // once, even when two threads make the first call together.
    static ThemeState state;
    return state;
}

// Light column while the theme is exactly "light", dark column otherwise.
QString pick(QString light, QString dark)
{
    // Both strings are already built when the theme is tested. The test is an exact comparison, so
    // "Light" with a capital selects the dark column.
    return Theme::theme() == Theme::light ? light : dark;
}

// ":/<theme>/<name>.svg"
QString themeIcon(QLatin1StringView fileName)
{
    // Theme "dark" and "home.svg" give ":/dark/home.svg". The caller supplies the extension, and
    // the theme name goes in as it is, so it has to match a folder in the resources even though
    // pick would accept another name as dark.
    return QStringLiteral(":/") + Theme::theme() + QLatin1Char('/') + fileName;
}

} // namespace

QString Theme::theme()
{
    ThemeState &s = themeState();
    QMutexLocker locker(&s.lock);
    // The string is copied while the locker still holds the mutex, so the caller's copy is
    // unaffected by a later setTheme.
    return s.name;
}

// Stores the name without checking it and restyles nothing; pages pick up the change when their
// setUI, or similar code, sets the sheets again.
void Theme::setTheme(const QString &name)
{
    ThemeState &s = themeState();
    QMutexLocker locker(&s.lock);
    s.name = name;
}

// Colors

QString Colors::background()
{
    // Colours are "#RRGGBB" text because the style sheets paste them in directly; the semicolon
    // belongs to the surrounding literal, not to the colour.
    return pick(QStringLiteral("#F3F9FE"), QStringLiteral("#20252B"));
}

QString Colors::blockBackground()
{
    return pick(QStringLiteral("#E6F3FD"), QStringLiteral("#161C25"));
}

QString Colors::blockForeground()
{
    return pick(QStringLiteral("#FFFFFF"), QStringLiteral("#2C3035"));
}

QString Colors::blockForegroundHover()
{
    return pick(QStringLiteral("#F5F5F5"), QStringLiteral("#282B2F"));
}

QString Colors::button()
{
    return pick(QStringLiteral("#005FB8"), QStringLiteral("#7DCAFA"));
}

QString Colors::buttonHover()
{
    return pick(QStringLiteral("#196FBF"), QStringLiteral("#76BBE5"));
}

QString Colors::buttonDisable()
{
    return pick(QStringLiteral("#3592E9"), QStringLiteral("#86B0CA"));
}

QString Colors::buttonText()
{
    return pick(QStringLiteral("#FFFFFF"), QStringLiteral("#000000"));
}

QString Colors::buttonTextDisable()
{
    return pick(QStringLiteral("#CEE7FF"), QStringLiteral("#3F5767"));
}

QString Colors::progress()
{
    return pick(QStringLiteral("#D5D5D6"), QStringLiteral("#3F4246"));
}

QString Colors::progressBlock()
{
    // Follows the button hover colour, so a change there also recolours the filled part of
    // progress bars.
    return buttonHover();
}

QString Colors::progressItem()
{
    return pick(QStringLiteral("#BDE0FF"), QStringLiteral("#1C5476"));
}

QString Colors::icon()
{
    return pick(QStringLiteral("#222425"), QStringLiteral("#FFFFFF"));
}

QString Colors::iconHover()
{
    // Shares its value with the progress bar background and the scroll bar handle; editing
    // progress() changes the three together.
    return progress();
}

QString Colors::scrollbar()
{
    return progress();
}

QString Colors::text()
{
    // Text and icons use one colour, "#222425" in light and "#FFFFFF" in dark, so changing icon()
    // recolours the text of nearly every sheet below.
    return icon();
}

QString Colors::textLight()
{
    return pick(QStringLiteral("#606367"), QStringLiteral("#B2B4B8"));
}

QString Colors::textDisable()
{
    return pick(QStringLiteral("#B0B0B7"), QStringLiteral("#54575B"));
}

QString Colors::textButtonHover()
{
    // The light value equals that of progressItem, but the dark ones differ, so the two cannot be
    // merged into an alias.
    return pick(QStringLiteral("#BDE0FF"), QStringLiteral("#2C3035"));
}

QString Colors::textLink()
{
    return button();
}

QString Colors::menu()
{
    // In dark, this and menuHover hold the values of blockForegroundHover and blockForeground the
    // other way round: a hovered menu entry gets lighter, while a hovered block gets darker.
    return pick(QStringLiteral("#FFFFFF"), QStringLiteral("#282B2F"));
}

QString Colors::menuHover()
{
    return pick(QStringLiteral("#F5F5F5"), QStringLiteral("#2C3035"));
}

QString Colors::warning()
{
    // Both columns hold the same value, so warnings look alike in either theme.
    return pick(QStringLiteral("#E76F51"), QStringLiteral("#E76F51"));
}

// Icons: fixed entries

QString Icons::qoUltra()
{
    // The path has no theme folder, so this icon and the other fixed entries stay the same when
    // the theme changes.
    return QStringLiteral(":qoUltra.svg");
}

QString Icons::qoImage()
{
    return QStringLiteral(":qoImage.svg");
}

QString Icons::qoAudio()
{
    return QStringLiteral(":qoAudio.svg");
}

QString Icons::qoVideo()
{
    return QStringLiteral(":qoVideo.svg");
}

QString Icons::qoBook()
{
    return QStringLiteral(":qoBook.svg");
}

QString Icons::qoPDF()
{
    return QStringLiteral(":qoPDF.svg");
}

QString Icons::qoTool()
{
    return QStringLiteral(":qoTool.svg");
}

QString Icons::process()
{
    // A GIF among SVG files: a QIcon or QPixmap made from it shows a still picture, and any
    // movement needs QMovie.
    return QStringLiteral(":process.gif");
}

QString Icons::update()
{
    return QStringLiteral(":update.svg");
}

QString Icons::star()
{
    return QStringLiteral(":star.svg");
}

QString Icons::starFavorites()
{
    return QStringLiteral(":starFavorites.svg");
}

QString Icons::remove()
{
    return QStringLiteral(":remove.svg");
}

QString Icons::fail()
{
    return QStringLiteral(":fail.svg");
}

QString Icons::clean()
{
    return QStringLiteral(":clean.svg");
}

// Icons: theme entries

QString Icons::taskSuccess()
{
    // From here on the path depends on the theme at the time of the call, so a stored path goes
    // stale after setTheme.
    return themeIcon(QLatin1StringView("taskSuccess.svg"));
}

QString Icons::home()
{
    return themeIcon(QLatin1StringView("home.svg"));
}

QString Icons::favorites()
{
    return themeIcon(QLatin1StringView("favorites.svg"));
}

QString Icons::image()
{
    return themeIcon(QLatin1StringView("image.svg"));
}

QString Icons::audio()
{
    return themeIcon(QLatin1StringView("audio.svg"));
}

QString Icons::video()
{
    return themeIcon(QLatin1StringView("video.svg"));
}

QString Icons::book()
{
    return themeIcon(QLatin1StringView("book.svg"));
}

QString Icons::pdf()
{
    return themeIcon(QLatin1StringView("pdf.svg"));
}

QString Icons::tool()
{
    return themeIcon(QLatin1StringView("tool.svg"));
}

QString Icons::settings()
{
    return themeIcon(QLatin1StringView("settings.svg"));
}

QString Icons::search()
{
    return themeIcon(QLatin1StringView("search.svg"));
}

QString Icons::clear()
{
    return themeIcon(QLatin1StringView("clear.svg"));
}

QString Icons::cover()
{
    return themeIcon(QLatin1StringView("cover.svg"));
}

QString Icons::config()
{
    return themeIcon(QLatin1StringView("config.svg"));
}

QString Icons::output()
{
    return themeIcon(QLatin1StringView("output.svg"));
}

QString Icons::success()
{
    return themeIcon(QLatin1StringView("success.svg"));
}

QString Icons::menu()
{
    return themeIcon(QLatin1StringView("menu.svg"));
}

QString Icons::add()
{
    return themeIcon(QLatin1StringView("add.svg"));
}

QString Icons::arrowUp()
{
    return themeIcon(QLatin1StringView("arrowUp.svg"));
}

QString Icons::arrowDown()
{
    return themeIcon(QLatin1StringView("arrowDown.svg"));
}

QString Icons::checkbox()
{
    return themeIcon(QLatin1StringView("checkbox.svg"));
}

QString Icons::checkboxOn()
{
    return themeIcon(QLatin1StringView("checkboxOn.svg"));
}

QString Icons::checkboxPartial()
{
    // Used by StyleSheet::checkbox for the indeterminate state, which a select-all box shows when
    // some of its boxes are ticked.
    return themeIcon(QLatin1StringView("checkboxPartial.svg"));
}

QString Icons::radiobox()
{
    return themeIcon(QLatin1StringView("radiobox.svg"));
}

QString Icons::radioboxOn()
{
    return themeIcon(QLatin1StringView("radioboxOn.svg"));
}

QString Icons::append()
{
    return themeIcon(QLatin1StringView("append.svg"));
}

// The trailing underscore is needed because delete is a C++ keyword; the file name has none.
QString Icons::delete_()
{
    return themeIcon(QLatin1StringView("delete.svg"));
}

QString Icons::up()
{
    return themeIcon(QLatin1StringView("up.svg"));
}

QString Icons::down()
{
    return themeIcon(QLatin1StringView("down.svg"));
}

// StyleSheet

QString StyleSheet::widget()
{
    return QStringLiteral("\n    %s {\n        background: ")
        + Colors::background()
        + QStringLiteral(";\n    }\n    ");
}

QString StyleSheet::widgetBlock()
{
    return QStringLiteral("\n    %s {\n        background: ")
        + Colors::blockBackground()
        + QStringLiteral(";\n        border-radius: 5px;\n    }\n    ");
}

// Same as widgetBlock but without the rounded corners; the selector gap has to be filled here too.
QString StyleSheet::widgetBlockInside()
{
    return QStringLiteral("\n    %s {\n        background: ")
        + Colors::blockBackground()
        + QStringLiteral(";\n    }\n    ");
}

// The icon paths go into url() without quotes, so a theme name containing a space would break the
// rule.
QString StyleSheet::radiobox()
{
    return QStringLiteral("\n    QRadioButton {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QRadioButton::indicator {\n        width: 20px;\n        height: 20px;\n    }\n\n    QRadioButton::indicator::unchecked {\n        image: url(")
        + Icons::radiobox()
        + QStringLiteral(");\n    }\n\n    QRadioButton::indicator::checked {\n        image: url(")
        + Icons::radioboxOn()
        + QStringLiteral(");\n    }\n    ");
}

// Has a picture for each of the three check states. The indeterminate rule is what sets a partly
// ticked select-all box apart from a ticked one.
QString StyleSheet::checkbox()
{
    return QStringLiteral("\n    QCheckBox {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QCheckBox::indicator {\n        width: 20px;\n        height: 20px;\n    }\n\n    QCheckBox::indicator::unchecked {\n        image: url(")
        + Icons::checkbox()
        + QStringLiteral(");\n    }\n\n    QCheckBox::indicator::checked {\n        image: url(")
        + Icons::checkboxOn()
        + QStringLiteral(");\n    }\n\n    QCheckBox::indicator:indeterminate {\n        image: url(")
        + Icons::checkboxPartial()
        + QStringLiteral(");\n    }\n    ");
}

// The pressed rule has to stay after the hover rule: a button held down under the mouse matches
// both, and with equal weight the later one wins. Pressing therefore switches back to the normal
// colour, which shows against the hover colour.
QString StyleSheet::button()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::buttonText()
        + QStringLiteral(";\n        background-color: ")
        + Colors::button()
        + QStringLiteral(";\n    }\n\n    QPushButton::hover {\n        background-color: ")
        + Colors::buttonHover()
        + QStringLiteral(";\n    }\n\n    QPushButton::pressed {\n        background-color: ")
        + Colors::button()
        + QStringLiteral(";\n    }\n    ");
}

// Without hover and pressed rules the button does not react visibly to the mouse. This changes the
// look alone; the sheet does not stop clicks.
QString StyleSheet::buttonDisable()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::buttonTextDisable()
        + QStringLiteral(";\n        background-color: ")
        + Colors::buttonDisable()
        + QStringLiteral(";\n    }\n    ");
}

// The fixed background is the colour buttonGrpNormal uses for hover, so a hovered button of the
// group looks like the selected one.
QString StyleSheet::buttonGrpSelect()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        background-color: ")
        + Colors::textButtonHover()
        + QStringLiteral(";\n    }\n    ");
}

// Sets no background at rest; it appears on hover and stays the same while pressed.
QString StyleSheet::buttonGrpNormal()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QPushButton::hover {\n        background-color: ")
        + Colors::textButtonHover()
        + QStringLiteral(";\n    }\n\n    QPushButton::pressed {\n        background-color: ")
        + Colors::textButtonHover()
        + QStringLiteral(";\n    }\n    ");
}

QString StyleSheet::buttonIcon()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        font: bold;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

// Hovering strengthens the text from textLight to text, and no background is set.
QString StyleSheet::buttonText()
{
    return QStringLiteral("\n    QPushButton {\n        border: 0;\n        color: ")
        + Colors::textLight()
        + QStringLiteral(";\n    }\n\n    QPushButton::hover {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

QString StyleSheet::toolbutton()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    QToolButton::hover {\n        background: ")
        + Colors::iconHover()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

// Holds the same rules as toolbutton, so a change of look has to be made in both to keep them
// alike.
QString StyleSheet::toolbuttonBlock()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        border-radius: 5px;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QToolButton::hover {\n        background: ")
        + Colors::iconHover()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

// The 2px line is present at rest too, in the block background colour, so it blends into a block
// behind it. Hover merely recolours the line; adding it on hover would change the button's
// geometry and shift the text.
QString StyleSheet::toolbuttonProduct()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        border-bottom: 2px solid ")
        + Colors::blockBackground()
        + QStringLiteral(";\n    }\n\n    QToolButton::hover {\n        border-bottom: 2px solid ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

// Draws the line in the text colour permanently, matching the hovered look of toolbuttonProduct
// with the same 2px, so switching between the two sheets does not move the content.
QString StyleSheet::toolbuttonProductSelect()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        border-bottom: 2px solid ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

QString StyleSheet::toolbuttonIcon()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

// Differs from toolbuttonIcon in the text colour, which is the accent colour of buttons.
QString StyleSheet::toolbuttonIconLink()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        color: ")
        + Colors::textLink()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

QString StyleSheet::toolbuttonIconWarning()
{
    return QStringLiteral("\n    QToolButton {\n        border: 0;\n        color: ")
        + Colors::warning()
        + QStringLiteral(";\n    }\n\n    QToolButton::pressed {\n        padding: 0;\n    }\n    ");
}

QString StyleSheet::edit()
{
    return QStringLiteral("\n    QLineEdit {\n        border-radius: 5px;\n        padding-left: 5px;\n        padding-right: 5px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

// Same box and background as edit with a paler text. The sheet does not block typing;
// styleLineEdit sets read-only alongside it.
QString StyleSheet::editDisable()
{
    return QStringLiteral("\n    QLineEdit {\n        border-radius: 5px;\n        padding-left: 5px;\n        padding-right: 5px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n        color: ")
        + Colors::textDisable()
        + QStringLiteral(";\n    }\n    ");
}

// Two gaps, filled in order, left padding first. Values are bare numbers because px follows each
// gap: "30" and "40" give padding-left: 30px and padding-right: 40px.
QString StyleSheet::editSearch()
{
    return QStringLiteral("\n    QLineEdit {\n        padding-left: %spx;\n        padding-right: %spx;\n        border-radius:5px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

// Selects QPlainTextEdit, which the QLineEdit sheets above do not match. The scroll bar is not
// covered, so CleanDisk sets scrollbar() on it separately.
QString StyleSheet::editTask()
{
    return QStringLiteral("\n    QPlainTextEdit {\n        border: none;\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        background-color: ")
        + Colors::background()
        + QStringLiteral(";\n        margin: 150px;\n    }\n    ");
}

// The item margin separates the tiles, and the view's own background shows through between them.
QString StyleSheet::viewSetIcon()
{
    return QStringLiteral("\n    QListView {\n        border: 0;\n        outline: 0;\n        background: ")
        + Colors::background()
        + QStringLiteral(";\n    }\n\n    QListView::item {\n        border-radius: 10px;\n        margin: 10px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n    }\n\n    QListView::item:hover {\n        background: ")
        + Colors::blockForegroundHover()
        + QStringLiteral(";\n    }\n    ");
}

// Items share the view's background until hovered or selected. Both states use one colour, so
// hovering a selected item changes nothing, and outline: 0 drops the focus frame.
QString StyleSheet::viewIcon()
{
    return QStringLiteral("\n    QListView {\n        background: ")
        + Colors::background()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        outline: 0;\n    }\n\n    QListView::item {\n        background: ")
        + Colors::background()
        + QStringLiteral(";\n        outline: 0;\n    }\n\n    QListView::item:selected {\n        background: ")
        + Colors::blockForegroundHover()
        + QStringLiteral(";\n        outline: 0;\n    }\n\n    QListView::item:hover {\n        background: ")
        + Colors::blockForegroundHover()
        + QStringLiteral(";\n    }\n    ");
}

// There is no hover or selected rule here, so items keep the block background; the bottom margin
// sets the distance between them.
QString StyleSheet::viewList()
{
    return QStringLiteral("\n    QListView {\n        border: 0;\n        outline: 0;\n        background: ")
        + Colors::background()
        + QStringLiteral(";\n    }\n\n    QListView::item {\n        border-radius: 10px;\n        margin-bottom: 50px;\n        background: ")
        + Colors::blockBackground()
        + QStringLiteral(";\n    }\n    ");
}

QString StyleSheet::label()
{
    return QStringLiteral("\n    QLabel {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

// Gives the same text as label(), yet remains a separate entry, so labels on blocks can be
// restyled without touching the others.
QString StyleSheet::labelBlock()
{
    return QStringLiteral("\n    QLabel {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

QString StyleSheet::labelBlockBold()
{
    return QStringLiteral("\n    QLabel {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        font: 14px bold;\n    }\n    ");
}

QString StyleSheet::labelLarge()
{
    return QStringLiteral("\n    QLabel {\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        font: 14px;\n    }\n    ");
}

QString StyleSheet::labelWarning()
{
    return QStringLiteral("\n    QLabel {\n        color: ")
        + Colors::warning()
        + QStringLiteral(";\n    }\n    ");
}

// The chunk repeats the 5px radius because Qt does not clip it to the rounded corners of the bar.
QString StyleSheet::progressbar()
{
    return QStringLiteral("\n    QProgressBar {\n        border: 0;\n        border-radius: 5px;\n        background-color: ")
        + Colors::progress()
        + QStringLiteral(";\n    }\n\n    QProgressBar::chunk {\n        border-radius: 5px;\n        background-color: ")
        + Colors::progressBlock()
        + QStringLiteral(";\n    }\n    ");
}

// The line and page parts are transparent, leaving just the handle visible. Of the 15px width 5px
// is left padding, so 10px remain for the bar, and min-height keeps the handle from shrinking
// below 60px in long content.
QString StyleSheet::scrollbar()
{
    return QStringLiteral("\n    QScrollBar {\n        background:transparent;\n        width: 15px;\n        padding-left: 5px;\n    }\n\n    QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {\n        background: transparent;\n    }\n\n    QScrollBar::handle {\n        background: ")
        + Colors::scrollbar()
        + QStringLiteral(";\n        border:2px solid transparent;\n        border-radius:5px;\n        min-height: 60px;\n    }\n\n    QScrollBar::handle:hover {\n        background: ")
        + Colors::scrollbar()
        + QStringLiteral(";\n    }\n\n    QScrollBar::sub-line {\n        background:transparent;\n    }\n\n    QScrollBar::add-line {\n        background:transparent;\n    }\n    ");
}

// A QFrame type selector also matches subclasses such as QLabel, so framed children of the area
// lose their border too. The scroll bar rules are appended because this one sheet has to style the
// area's bars as well.
QString StyleSheet::scrollArea()
{
    return QStringLiteral("\n    QFrame {\n        border: 0;\n    }\n\n    ")
        + StyleSheet::scrollbar()
        + QStringLiteral("\n    ");
}

// The selected state is the highlighted entry, whether it was reached by mouse or keyboard.
QString StyleSheet::menu()
{
    return QStringLiteral("\n    QMenu {\n        background-color: ")
        + Colors::menu()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QMenu::item {\n        padding: 3px;\n        height: 25px;\n    }\n\n    QMenu::item:selected {\n        background: ")
        + Colors::menuHover()
        + QStringLiteral(";\n    }\n    ");
}

// The open popup is a QListView inside the combo box, so it is styled through descendant
// selectors. The arrow's on state applies while the popup is open and turns the arrow up. Selected
// and hover rules are equal, so keyboard and mouse highlights look alike.
QString StyleSheet::combobox()
{
    return QStringLiteral("\n    QComboBox {\n        border: 0;\n        margin: 0;\n        padding-left: 10px;\n        padding-right: 10px;\n        background: ")
        + Colors::menu()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n        border-radius: 3px;\n    }\n\n    QComboBox::drop-down {\n        subcontrol-position: top right;\n        width: 30px;\n        background: transparent;\n    }\n\n    QComboBox::down-arrow {\n        image: url(")
        + Icons::arrowDown()
        + QStringLiteral(");\n        width: 16px;\n        height: 16px;\n    }\n\n    QComboBox::down-arrow:on {\n        image: url(")
        + Icons::arrowUp()
        + QStringLiteral(");\n    }\n\n    QComboBox QListView {\n        outline: 0;\n        border: 0;\n        margin: 0;\n        background-color: ")
        + Colors::menu()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QComboBox QListView::item {\n        border: 0;\n        padding-left: 10px;\n        padding-right: 10px;\n        height: 30px;\n    }\n\n    QComboBox QListView::item:selected {\n        background-color: ")
        + Colors::menuHover()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QComboBox QListView::item:hover {\n        background-color: ")
        + Colors::menuHover()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n    ");
}

// Once a sheet styles the box, Qt no longer draws the native step buttons properly, so their
// position, size and arrow pictures are given here. The right padding keeps the digits clear of
// the 16px buttons.
QString StyleSheet::timeEdit()
{
    return QStringLiteral("\n    QTimeEdit {\n        padding-right: 15px;\n        border-radius: 4px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n        color: ")
        + Colors::text()
        + QStringLiteral(";\n    }\n\n    QTimeEdit::up-button, QTimeEdit::down-button {\n        subcontrol-origin: border;\n        width: 16px; \n    }\n\n    QTimeEdit::up-button {\n        subcontrol-position: top right;\n        border-top-right-radius: 4px;\n    }\n\n    QTimeEdit::down-button {\n        subcontrol-position: bottom right;\n        border-bottom-right-radius: 4px;\n    }\n\n    QTimeEdit::up-arrow {\n        image: url(")
        + Icons::arrowUp()
        + QStringLiteral(");\n        width: 10px;\n        height: 10px;\n    }\n\n    QTimeEdit::down-arrow {\n        image: url(")
        + Icons::arrowDown()
        + QStringLiteral(");\n        width: 10px;\n        height: 10px;\n    }\n    ");
}

// Repeats timeEdit with the disabled text colour; the step arrows are still drawn. Layout changes
// belong in both, or a field would shift when styleTimeEdit switches between them.
QString StyleSheet::timeEditDisable()
{
    return QStringLiteral("\n    QTimeEdit {\n        padding-right: 15px;\n        border-radius: 4px;\n        background: ")
        + Colors::blockForeground()
        + QStringLiteral(";\n        color: ")
        + Colors::textDisable()
        + QStringLiteral(";\n    }\n\n    QTimeEdit::up-button, QTimeEdit::down-button {\n        subcontrol-origin: border;\n        width: 16px; \n    }\n\n    QTimeEdit::up-button {\n        subcontrol-position: top right;\n        border-top-right-radius: 4px;\n    }\n\n    QTimeEdit::down-button {\n        subcontrol-position: bottom right;\n        border-bottom-right-radius: 4px;\n    }\n\n    QTimeEdit::up-arrow {\n        image: url(")
        + Icons::arrowUp()
        + QStringLiteral(");\n        width: 10px;\n        height: 10px;\n    }\n\n    QTimeEdit::down-arrow {\n        image: url(")
        + Icons::arrowDown()
        + QStringLiteral(");\n        width: 10px;\n        height: 10px;\n    }\n    ");
}


// Replaces the %s gaps from left to right, one value per gap. Surplus gaps stay in the text and
// surplus values are ignored: "%s-%s" with the single value "a" gives "a-%s".
QString fillGaps(const QString &text, const QStringList &values)
{
    static const QString gap = QStringLiteral("%s");
    QString out;
    qsizetype from = 0;
    for (const QString &value : values) {
        // The search runs over the original text, not over out, so a value that itself contains %s
        // is not filled again: "%s-%s" with "%s" and "b" gives "%s-b".
        const qsizetype at = text.indexOf(gap, from);
        if (at < 0)
            break;
        // For "w: %spx" the gap is at 3: "w: " is copied, then the value, and from becomes 5, the
        // start of "px".
        out += QStringView(text).mid(from, at - from);
        out += value;
        from = at + gap.size();
    }
    // Copies what follows the last filled gap; with no values or no gap this is the whole text.
    out += QStringView(text).mid(from);
    return out;
}

// Needed when the resources sit in a static library, where the linker can drop their automatic
// registration. Call it before the first icon is loaded. The macro declares an external function,
// so this one has to stay outside any namespace.
void registerIconBundle()
{
    Q_INIT_RESOURCE(res_images);
}
