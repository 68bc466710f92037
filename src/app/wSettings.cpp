/*
 * Builds the settings dialog, with a General page for the output folder and theme and an About
 * page, and writes each choice to the profile at once, with no confirm step. The constructor reads
 * PROFILE and APP, so both must be set first; it creates the widgets, shows the stored values and
 * ends with setUI(). That method holds all the styling and can be run again after a theme or page
 * change. A new theme is announced through signTheme() once it is in force.
 */
#include "app/wSettings.h"

#include "core/appearance.h"
#include "widgets/functionsUi.h"
#include "platform/platform.h"
#include "app/products.h"
#include "widgets/style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString KEY_OUTPUT = QStringLiteral("outputPath");
const QString KEY_THEME = QStringLiteral("theme");

// Function-local static, created at first use; the reference lets the setter and askAppearance()
// share one query.
WSettings::AppearanceQuery &appearanceQuery()
{
    static WSettings::AppearanceQuery query;
    return query;
}

QString askAppearance()
{
    const auto &query = appearanceQuery();
    // An empty std::function tests false, which selects the platform's own answer; calling it
    // would throw.
    return query ? query() : desktopAppearance();
}
} // namespace

void WSettings::setAppearanceQuery(AppearanceQuery query)
{
    appearanceQuery() = std::move(query);
}

WSettings::WSettings(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    resize(600, 400);
    setMinimumSize(550, 300);
    setWindowTitle(::tr("Settings"));

    preSelPath = USERPATH();

    grpSettings = new QButtonGroup(this);
    grpSettings->addButton(btnGeneral);
    grpSettings->addButton(btnAbout);
    for (QAbstractButton *btn : grpSettings->buttons())
        btn->setFixedHeight(30);
    connect(grpSettings, &QButtonGroup::buttonClicked, this, &WSettings::barButtonsClick);

    const QString outputPath = PROFILE->text(KEY_OUTPUT);
    // These widgets are created without a parent. They get one, and with it an owner, when their
    // layout is installed on the scroll area's content below.
    labOutput = new QLabel(::tr("Output directory"));
    btnOutput = new QPushButton(outputPath);
    btnOutput->setToolTip(outputPath);
    btnOutput->setCursor(Qt::PointingHandCursor);
    btnOutput->setMaximumWidth(300);
    btnChangeOut = new QPushButton(::tr("Change"));
    // The button is sized from its translated text plus a margin: a text measuring 40 by 16 gives
    // a button of 90 by 31.
    const QSize textSize = FONTMCS(btnChangeOut);
    btnChangeOut->setFixedSize(textSize.width() + 50, textSize.height() + 15);
    layOutput = new QHBoxLayout();
    layOutput->addWidget(btnOutput);
    layOutput->addWidget(btnChangeOut);
    layOutput->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Ignored));
    connect(btnOutput, &QPushButton::clicked, this, &WSettings::openOutput);
    connect(btnChangeOut, &QPushButton::clicked, this, &WSettings::changeOutput);

    labTheme = new QLabel(::tr("Appearance"));
    radioLight = new QRadioButton(::tr("Light"));
    radioDark = new QRadioButton(::tr("Dark"));
    radioAuto = new QRadioButton(::tr("Auto"));
    grpTheme = new QButtonGroup(this);
    grpTheme->addButton(radioLight);
    grpTheme->addButton(radioDark);
    grpTheme->addButton(radioAuto);
    // buttonClicked is not emitted by setChecked(), so showing the stored theme below does not run
    // themeChanged() or write the profile.
    connect(grpTheme, &QButtonGroup::buttonClicked, this, &WSettings::themeChanged);
    layTheme = new QHBoxLayout();
    layTheme->setContentsMargins(0, 0, 0, 0);
    layTheme->setSpacing(50);
    layTheme->addWidget(radioLight);
    layTheme->addWidget(radioDark);
    layTheme->addWidget(radioAuto);
    layTheme->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Any other stored value, or a missing one, leaves all three buttons unchecked.
    const QString theme = PROFILE->text(KEY_THEME);
    if (theme == QStringLiteral("light"))
        radioLight->setChecked(true);
    else if (theme == QStringLiteral("dark"))
        radioDark->setChecked(true);
    else if (theme == QStringLiteral("auto"))
        radioAuto->setChecked(true);

    layGeneral = new QVBoxLayout();
    layGeneral->setContentsMargins(0, 0, 0, 0);
    layGeneral->setSpacing(10);
    layGeneral->setAlignment(Qt::AlignTop);
    scrollAreaGeneral->setLayout(layGeneral);
    layGeneral->addWidget(labOutput);
    layGeneral->addLayout(layOutput);
    layGeneral->addWidget(labTheme);
    layGeneral->addLayout(layTheme);

    labAbout = new QLabel();
    // Lets the label open the mail and product links of htmlAbout() itself, with no slot needed.
    labAbout->setOpenExternalLinks(true);
    layAbout = new QVBoxLayout();
    layAbout->setContentsMargins(0, 0, 0, 0);
    layAbout->setSpacing(0);
    layAbout->setAlignment(Qt::AlignTop);
    scrollAreaAbout->setLayout(layAbout);
    btnTitle = new QPushButton(scrollAreaAbout);
    btnTitle->setText(QStringLiteral("    ") + APP->title + QStringLiteral(" v") + APP->ver);
    btnTitle->setIcon(QIcon(APP->icon));
    btnTitle->setIconSize(QSize(40, 40));
    layAbout->addWidget(btnTitle);
    layAbout->addWidget(labAbout);
    layAbout->addItem(new QSpacerItem(20, 20, QSizePolicy::Ignored, QSizePolicy::Fixed));

    // curBtn must be set before setUI(), which compares each bar button with it to style the
    // selected one. It has to match the page shown first.
    curBtn = btnGeneral;
    pages = {{btnGeneral, pageGeneral}, {btnAbout, pageAbout}};
    stackSettings->setCurrentWidget(pageGeneral);
    setUI();
}

void WSettings::setUI()
{
    setStyleSheet(fillGaps(StyleSheet::widget(), {QStringLiteral("#wSettings")}));
    wBar->setStyleSheet(fillGaps(StyleSheet::widgetBlock(), {QStringLiteral("#wBar")}));
    for (QAbstractButton *btn : grpSettings->buttons())
        btn->setStyleSheet(btn == curBtn ? StyleSheet::buttonGrpSelect() : StyleSheet::buttonGrpNormal());
    areaGeneral->setStyleSheet(StyleSheet::scrollArea());
    areaAbout->setStyleSheet(StyleSheet::scrollArea());
    areaGeneral->widget()->setStyleSheet(
        fillGaps(StyleSheet::widget(), {QLatin1Char('#') + areaGeneral->widget()->objectName()}));
    labOutput->setStyleSheet(StyleSheet::label());
    btnOutput->setStyleSheet(StyleSheet::buttonText());
    btnChangeOut->setStyleSheet(StyleSheet::button());
    labTheme->setStyleSheet(StyleSheet::label());
    for (QAbstractButton *btn : grpTheme->buttons())
        btn->setStyleSheet(StyleSheet::radiobox());
    areaAbout->widget()->setStyleSheet(
        fillGaps(StyleSheet::widget(), {QLatin1Char('#') + areaAbout->widget()->objectName()}));
    labAbout->setStyleSheet(StyleSheet::label());
    btnTitle->setStyleSheet(StyleSheet::buttonIcon());
    // The link colour is written into the HTML, where the label's style sheet does not replace it,
    // so the text is rebuilt on each restyle.
    labAbout->setText(htmlAbout());
}

QString WSettings::htmlAbout() const
{
    // The colour sits on a span inside each link, so that it overrides the default link colour.
    const QString span = QStringLiteral("<span style=\"color:") + Colors::textLink() + QStringLiteral(";\">");
    const QString label = QStringLiteral("<td width=\"100%\" align=\"right\" style=\"padding: 5px\">");
    const QString value = QStringLiteral("<td width=\"100%\" align=\"left\" style=\"padding: 5px\">");
    // Escaped because the text goes both into the href attribute and between tags; a quote or an
    // ampersand would otherwise break the markup.
    const QString contact = APP->contact.toHtmlEscaped();
    QString html = QStringLiteral(
        "<table width=\"100%\" height=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">"
        "<tr><td width=\"100%\" align=\"center\" colspan=\"2\"></td></tr>");
    html += QStringLiteral("<tr>") + label + ::tr("Contact") + QStringLiteral(": </td>") + value
        + QStringLiteral("<a href=\"mailto:") + contact + QStringLiteral("\">") + span + contact
        + QStringLiteral("</span></a></td></tr>");
    html += QStringLiteral("<tr>") + label + ::tr("Help") + QStringLiteral(": </td>") + value
        + QStringLiteral("<a href=\"") + APP->productLink.toHtmlEscaped() + QStringLiteral("\">") + span
        + APP->title.toHtmlEscaped() + QStringLiteral("</span></a></td></tr>");
    html += QStringLiteral("</table>");
    return html;
}

void WSettings::barButtonsClick(QAbstractButton *button)
{
    curBtn = button;
    stackSettings->setCurrentWidget(pages.value(button));
    // Restyles the bar so that the selected look moves from the old button to the clicked one.
    setUI();
}

// Stores the choice first, then works out the theme to apply. Example: "light" is stored and
// running, and Auto is clicked while the desktop answers "Dark". The profile gets "auto", the
// answer becomes "dark", and since that differs from the running theme it is set and signalled.
void WSettings::themeChanged(QAbstractButton *button)
{
    const QString choice = button == radioLight ? QStringLiteral("light")
        : button == radioDark                   ? QStringLiteral("dark")
                                                : QStringLiteral("auto");
    // Clicking the choice already stored does nothing, so a second click on Auto does not ask the
    // desktop again.
    if (choice == PROFILE->text(KEY_THEME))
        return;
    PROFILE->set(KEY_THEME, choice.toStdString());

    QString theme = choice;
    if (choice == QStringLiteral("auto")) {
        theme = askAppearance().toLower();
        // Without a usable answer the running theme stays, but "auto" remains stored.
        if (theme != Theme::light && theme != Theme::dark)
            return;
    }
    // Auto may resolve to the theme already running, in which case nothing needs restyling. The
    // signal comes after setTheme() so that its receivers read the new theme; this method does not
    // call setUI() itself.
    if (theme != Theme::theme()) {
        Theme::setTheme(theme);
        emit signTheme();
    }
}

void WSettings::openOutput()
{
    // The folder is read from the profile at each click, so a change made in this dialog takes
    // effect at once.
    platform::openUrl(QUrl::fromLocalFile(PROFILE->text(KEY_OUTPUT)));
}

void WSettings::changeOutput()
{
    const QString path = selDlgDir(preSelPath, this);
    // An empty path means that no folder was chosen; the stored one is kept.
    if (path.isEmpty())
        return;
    PROFILE->set(KEY_OUTPUT, path.toStdString());
    // The next folder dialog starts from this choice instead of the user's folder.
    preSelPath = path;
    // Read back from the profile, so the button shows what openOutput() will open.
    const QString outputPath = PROFILE->text(KEY_OUTPUT);
    btnOutput->setText(outputPath);
    btnOutput->setToolTip(outputPath);
}
