// Settings dialog: form, appearance choice, output folder, About page.
#include "formtree.h"
#include "widgets/functionsUi.h"
#include "platform/platform.h"
#include "app/products.h"
#include "widgets/style.h"
#include "app/wSettings.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

// Outside effects are replaced by lambdas that record: the folder chooser, the URL opener and, for
// theme choices, the question for the system's appearance. A test clicks the dialog's real buttons
// and then compares PROFILE, Theme and the records. PROFILE and Theme are shared by all tests and
// outlive each dialog, so stored values meant for a dialog are set before it is built.
class TestWSettings : public QObject
{
    Q_OBJECT

    QStringList chooserDirs;
    // What the stubbed chooser returns; an empty string plays the part of a cancelled dialog.
    QString chooserAnswer;
    QList<QUrl> opened;

    // Sets the stored choice and the theme in effect separately, because they may differ: init()
    // stores "auto" while "light" is in effect.
    void setTheme(const QString &stored, const QString &current)
    {
        PROFILE->set("theme", stored.toStdString());
        Theme::setTheme(current);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpEdition("QoTool"));
        qInstallMessageHandler(nullptr);
        setDirChooser([this](QWidget *, const QString &, const QString &dir) {
            chooserDirs << dir;
            return chooserAnswer;
        });
        platform::setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }

    // Runs before each test function and again before each data row, so openOutput can expect
    // exactly one opened URL per row.
    void init()
    {
        chooserDirs.clear();
        chooserAnswer.clear();
        opened.clear();
        // Drops the query installed by a themeChoice row. That lambda refers to locals of a call
        // that has ended, so using it again would read dead variables.
        WSettings::setAppearanceQuery({});
        setTheme("auto", "light");
    }

    void form()
    {
        WSettings dlg;
        QCOMPARE(dlg.objectName(), QStringLiteral("wSettings"));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(dlg.size(), QSize(600, 400));
        QCOMPARE(dlg.minimumSize(), QSize(550, 300));
        // The false argument gives a text without the spacing and margins, so the spacing is
        // compared on its own further down.
        QCOMPARE(describeLayout(dlg.horizontalLayout, false),
                 QStringLiteral("QHBoxLayout#horizontalLayout[wBar, stackSettings]"));
        QCOMPARE(dlg.horizontalLayout->stretch(0), 1);
        QCOMPARE(dlg.horizontalLayout->stretch(1), 3);
        QCOMPARE(describeLayout(dlg.verticalLayout, false),
                 QStringLiteral("QVBoxLayout#verticalLayout[btnGeneral, btnAbout, spacer 20x323 Expanding/Minimum]"));
        QCOMPARE(dlg.verticalLayout->spacing(), 10);
        // QSpacerItem reports 0 for a direction that may shrink. Expanding may, so the hint of 20
        // becomes 0; Minimum may not, so 323 stays.
        QCOMPARE(dlg.verticalSpacer->minimumSize(), QSize(0, 323));
        QCOMPARE(dlg.stackSettings->count(), 2);
        QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
        QCOMPARE(dlg.areaGeneral->widget(), dlg.scrollAreaGeneral);
        QCOMPARE(dlg.areaAbout->widget(), dlg.scrollAreaAbout);
        QVERIFY(dlg.areaGeneral->widgetResizable());
        QCOMPARE(dlg.btnGeneral->height(), 30);
        QVERIFY(!dlg.btnGeneral->isCheckable());

        // Rows built in code.
        QCOMPARE(dlg.layGeneral->count(), 4);
        QCOMPARE(dlg.layGeneral->itemAt(0)->widget(), dlg.labOutput);
        QCOMPARE(dlg.layGeneral->itemAt(1)->layout(), dlg.layOutput);
        QCOMPARE(dlg.layGeneral->itemAt(3)->layout(), dlg.layTheme);
        QCOMPARE(dlg.layTheme->spacing(), 50);
        QCOMPARE(dlg.btnOutput->text(), PROFILE->text("outputPath"));
        QCOMPARE(dlg.btnOutput->toolTip(), PROFILE->text("outputPath"));
        QCOMPARE(dlg.btnOutput->maximumWidth(), 300);
        // The expected size comes from the text measured in the running font, not from fixed
        // pixels: a text of 60x16 gives a button of 110x31.
        const QSize text = FONTMCS(dlg.btnChangeOut);
        QCOMPARE(dlg.btnChangeOut->size(), QSize(text.width() + 50, text.height() + 15));
        QCOMPARE(dlg.btnTitle->text(), QStringLiteral("    Ostrel qoTool v1.24"));
        QCOMPARE(dlg.btnTitle->iconSize(), QSize(40, 40));
        QCOMPARE(dlg.layAbout->count(), 3);

        // Running retranslateUi again brings the form's texts back.
        dlg.retranslateUi(&dlg);
        // The form's own title is "Dialog", so the "Settings" checked above is put in after the
        // form's texts, and a later retranslateUi overwrites it.
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(dlg.btnAbout->text(), QStringLiteral("About"));
    }

    void radioFromStoredTheme_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("checked");
        QTest::newRow("light") << "light" << "Light";
        QTest::newRow("dark") << "dark" << "Dark";
        QTest::newRow("auto") << "auto" << "Auto";
        QTest::newRow("unknown") << "blue" << "";
    }
    void radioFromStoredTheme()
    {
        QFETCH(QString, stored);
        QFETCH(QString, checked);
        PROFILE->set("theme", stored.toStdString());
        WSettings dlg;
        QAbstractButton *btn = dlg.grpTheme->checkedButton();
        // checkedButton() is null when nothing is checked; the empty QString then equals the "" of
        // the unknown row.
        QCOMPARE(btn ? btn->text() : QString(), checked);
        // Building the dialog must leave the stored value alone, even an unknown one.
        QCOMPARE(PROFILE->text("theme"), stored);
    }

    // stored and current describe the state before the click, os the system's answer. emitted
    // counts signTheme and follows the theme in effect, not the stored choice; asked counts the
    // queries, expected only for a click on Auto.
    void themeChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("os");       // answer of the appearance query
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("newStored");
        QTest::addColumn<QString>("newTheme");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<int>("asked");

        QTest::newRow("same choice") << "dark" << "dark" << "light" << "Dark" << "dark" << "dark" << 0 << 0;
        QTest::newRow("auto to light, light in effect") << "auto" << "light" << "light" << "Light" << "light" << "light" << 0 << 0;
        // The query answers dark, so the theme goes from light to dark: one query, one signal.
        // With a light answer, two rows down, the query still runs but no signal follows.
        QTest::newRow("light to auto, dark system") << "light" << "light" << "dark" << "Auto" << "auto" << "dark" << 1 << 1;
        QTest::newRow("light to auto, system says Dark") << "light" << "light" << "Dark" << "Auto" << "auto" << "dark" << 1 << 1;
        QTest::newRow("light to auto, light system") << "light" << "light" << "light" << "Auto" << "auto" << "light" << 0 << 1;
        // An empty answer stores "auto" and keeps the theme in effect, here dark.
        QTest::newRow("auto without answer") << "dark" << "dark" << "" << "Auto" << "auto" << "dark" << 0 << 1;
        QTest::newRow("dark while light") << "light" << "light" << "light" << "Dark" << "dark" << "dark" << 1 << 0;
        QTest::newRow("light while dark") << "auto" << "dark" << "dark" << "Light" << "light" << "light" << 1 << 0;
        QTest::newRow("unknown stored") << "blue" << "light" << "dark" << "Light" << "light" << "light" << 0 << 0;
    }
    void themeChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, current);
        QFETCH(QString, os);
        QFETCH(QString, click);
        QFETCH(QString, newStored);
        QFETCH(QString, newTheme);
        QFETCH(int, emitted);
        QFETCH(int, asked);

        int queries = 0;
        WSettings::setAppearanceQuery([&] {
            ++queries;
            return os;
        });
        setTheme(stored, current);
        WSettings dlg;
        QSignalSpy spy(&dlg, &WSettings::signTheme);
        QRadioButton *radio = click == "Light" ? dlg.radioLight : click == "Dark" ? dlg.radioDark : dlg.radioAuto;
        radio->click();
        QCOMPARE(PROFILE->text("theme"), newStored);
        QCOMPARE(Theme::theme(), newTheme);
        QCOMPARE(spy.size(), emitted);
        // The counter started before the dialog was built, so an expected 0 also means that
        // construction asks nothing.
        QCOMPARE(queries, asked);
    }

    void changeOutput()
    {
        const QString before = PROFILE->text("outputPath");
        WSettings dlg;
        QCOMPARE(dlg.preSelPath, USERPATH());

        // Cancelled: nothing changes.
        chooserAnswer = "";
        dlg.btnChangeOut->click();
        QCOMPARE(chooserDirs, QStringList{USERPATH()});
        QCOMPARE(PROFILE->text("outputPath"), before);
        QCOMPARE(dlg.btnOutput->text(), before);
        QCOMPARE(dlg.preSelPath, USERPATH());

        // Chosen: stored, shown, and the next chooser starts there.
        const QString chosen = QDir::tempPath() + "/out put #1";
        chooserAnswer = chosen;
        dlg.btnChangeOut->click();
        QCOMPARE(PROFILE->text("outputPath"), chosen);
        QCOMPARE(dlg.btnOutput->text(), chosen);
        QCOMPARE(dlg.btnOutput->toolTip(), chosen);
        // An empty answer again, so this click only records the start folder and leaves the chosen
        // one stored.
        chooserAnswer = "";
        dlg.btnChangeOut->click();
        QCOMPARE(chooserDirs.last(), chosen);

        // A new dialog starts at the home folder again and shows the stored folder.
        WSettings second;
        QCOMPARE(second.btnOutput->text(), chosen);
        second.btnChangeOut->click();
        QCOMPARE(chooserDirs.last(), USERPATH());
        // PROFILE outlives this test, so the folder found at the start goes back.
        PROFILE->set("outputPath", before.toStdString());
    }

    void openOutput_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/tmp/QoTool";
        // Read as URL text, # would start a fragment, ? a query, and %20 would turn into a blank;
        // as a local file all of them must stay part of the path.
        QTest::newRow("blanks and marks") << "/tmp/my out #1 ?x=%20";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/tmp/Ausgabe ä ☃");
    }
    void openOutput()
    {
        QFETCH(QString, path);
        PROFILE->set("outputPath", path.toStdString());
        WSettings dlg;
        dlg.btnOutput->click();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].isLocalFile());
        QCOMPARE(opened[0].toLocalFile(), path);
        QVERIFY(opened[0].query().isEmpty());
        QVERIFY(opened[0].fragment().isEmpty());
    }

    void barButtons()
    {
        WSettings dlg;
        QCOMPARE(dlg.curBtn, dlg.btnGeneral);
        // The buttons are not checkable; the style sheet alone marks the selected one, so
        // selecting one must also reset the other.
        QCOMPARE(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpSelect());
        QCOMPARE(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpNormal());
        dlg.btnAbout->click();
        QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageAbout);
        QCOMPARE(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpSelect());
        QCOMPARE(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpNormal());
        dlg.btnAbout->click();
        QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageAbout);
        dlg.btnGeneral->click();
        QCOMPARE(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
    }

    void aboutFollowsTheme()
    {
        Theme::setTheme("light");
        WSettings dlg;
        const QString lightLink = Colors::textLink();
        QVERIFY(dlg.labAbout->openExternalLinks());
        const QString html = dlg.labAbout->text();
        QCOMPARE(html, dlg.htmlAbout());
        QVERIFY(html.contains("href=\"mailto:" + APP->contact + "\""));
        QVERIFY(html.contains(">" + APP->contact + "</span></a>"));
        QVERIFY(html.contains("href=\"" + APP->productLink + "\""));
        QVERIFY(html.contains(">" + APP->title + "</span></a>"));
        QVERIFY(html.contains("Contact: </td>"));
        QVERIFY(html.contains("Help: </td>"));
        QVERIFY(html.contains("color:" + lightLink + ";"));
        QCOMPARE(dlg.styleSheet(), fillGaps(StyleSheet::widget(), {"#wSettings"}));

        Theme::setTheme("dark");
        // The link colour is written into the label's HTML, so after a theme change setUI() has to
        // build the text again.
        dlg.setUI();
        // Without different colours in the two themes the next check would pass even with the old
        // text.
        QVERIFY(Colors::textLink() != lightLink);
        QVERIFY(dlg.labAbout->text().contains("color:" + Colors::textLink() + ";"));
        QCOMPARE(dlg.scrollAreaAbout->styleSheet(), fillGaps(StyleSheet::widget(), {"#scrollAreaAbout"}));
        QCOMPARE(dlg.styleSheet(), fillGaps(StyleSheet::widget(), {"#wSettings"}));
    }
};

QTEST_MAIN(TestWSettings)
#include "test_wSettings.moc"
