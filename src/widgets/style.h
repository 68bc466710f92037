#pragma once
#include <QString>
#include <QStringList>

// Current theme name. Written on the main thread only; read from any thread.
class Theme
{
public:
    static inline const QString light = QStringLiteral("light");
    static inline const QString dark = QStringLiteral("dark");

    static QString theme();
    static void setTheme(const QString &name);
};

// Colour table: every entry is recomputed from Theme::theme() on each call
// (light column when the theme is exactly "light", dark column otherwise).
class Colors
{
public:
    Colors() = delete;

    static QString background();
    static QString blockBackground();
    static QString blockForeground();
    static QString blockForegroundHover();
    static QString button();
    static QString buttonHover();
    static QString buttonDisable();
    static QString buttonText();
    static QString buttonTextDisable();
    static QString progress();
    static QString progressBlock();   // same as buttonHover()
    static QString progressItem();
    static QString icon();
    static QString iconHover();       // same as progress()
    static QString scrollbar();       // same as progress()
    static QString text();            // same as icon()
    static QString textLight();
    static QString textDisable();
    static QString textButtonHover();
    static QString textLink();        // same as button()
    static QString menu();
    static QString menuHover();
    static QString warning();
};

// Icon table: resource paths into the compiled-in bundle. Fixed entries are
// constant root paths (":name"); theme entries are ":/<theme>/<name>.svg",
// built from Theme::theme() on each call.
class Icons
{
public:
    Icons() = delete;

    // fixed
    static QString qoUltra();
    static QString qoImage();
    static QString qoAudio();
    static QString qoVideo();
    static QString qoBook();
    static QString qoPDF();
    static QString qoTool();
    static QString process();
    static QString update();
    static QString star();
    static QString starFavorites();
    static QString remove();
    static QString fail();
    static QString clean();

    // theme
    static QString taskSuccess();
    static QString home();
    static QString favorites();
    static QString image();
    static QString audio();
    static QString video();
    static QString book();
    static QString pdf();
    static QString tool();
    static QString settings();
    static QString search();
    static QString clear();
    static QString cover();
    static QString config();
    static QString output();
    static QString success();
    static QString menu();
    static QString add();
    static QString arrowUp();
    static QString arrowDown();
    static QString checkbox();
    static QString checkboxOn();
    static QString checkboxPartial();
    static QString radiobox();
    static QString radioboxOn();
    static QString append();
    static QString delete_();         // "delete.svg" ("delete" is a C++ keyword)
    static QString up();
    static QString down();
};

// Style-sheet table, built from Colors and Icons on each call.
// widget(), widgetBlock() and widgetBlockInside() hold one "%s" for an id
// selector ("#objectName"); editSearch() holds two, the left and right
// paddings in pixels. Fill them with fillGaps().
class StyleSheet
{
public:
    StyleSheet() = delete;

    static QString widget();
    static QString widgetBlock();
    static QString widgetBlockInside();
    static QString radiobox();
    static QString checkbox();
    static QString button();
    static QString buttonDisable();
    static QString buttonGrpSelect();
    static QString buttonGrpNormal();
    static QString buttonIcon();
    static QString buttonText();
    static QString toolbutton();
    static QString toolbuttonBlock();
    static QString toolbuttonProduct();
    static QString toolbuttonProductSelect();
    static QString toolbuttonIcon();
    static QString toolbuttonIconLink();
    static QString toolbuttonIconWarning();
    static QString edit();
    static QString editDisable();
    static QString editSearch();
    static QString editTask();
    static QString viewSetIcon();
    static QString viewIcon();
    static QString viewList();
    static QString label();
    static QString labelBlock();
    static QString labelBlockBold();
    static QString labelLarge();
    static QString labelWarning();
    static QString progressbar();
    static QString scrollbar();
    static QString scrollArea();
    static QString menu();
    static QString combobox();
    static QString timeEdit();
    static QString timeEditDisable();
};

// Replaces each "%s" of `text`, in order, with the next value; gaps beyond
// the values given stay as they are.
// Example: fillGaps(StyleSheet::widget(), {"#wMainWindow"}).
QString fillGaps(const QString &text, const QStringList &values);

// Registers the compiled-in icon bundle (the ":/..." resource paths).
void registerIconBundle();
