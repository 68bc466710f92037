#pragma once
// Settings dialog: output folder, appearance and the About page.
#include "ui_wSettings.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

class WSettings : public QDialog, public Ui_wSettings
{
    Q_OBJECT
public:
    explicit WSettings(QWidget *parent = nullptr);

    // Rich text of the About page, built anew at each call.
    QString htmlAbout() const;

    // The desktop's appearance as asked when "Auto" is chosen ("light", "dark" or "" for no
    // answer). Tests replace it; an empty function restores the platform query.
    using AppearanceQuery = std::function<QString()>;
    static void setAppearanceQuery(AppearanceQuery query);

    QString preSelPath;
    QButtonGroup *grpSettings = nullptr;
    QAbstractButton *curBtn = nullptr;
    QHash<QAbstractButton *, QWidget *> pages;
    QButtonGroup *grpTheme = nullptr;

    QVBoxLayout *layGeneral = nullptr;
    QLabel *labOutput = nullptr;
    QHBoxLayout *layOutput = nullptr;
    QPushButton *btnOutput = nullptr;
    QPushButton *btnChangeOut = nullptr;
    QLabel *labTheme = nullptr;
    QHBoxLayout *layTheme = nullptr;
    QRadioButton *radioLight = nullptr;
    QRadioButton *radioDark = nullptr;
    QRadioButton *radioAuto = nullptr;

    QVBoxLayout *layAbout = nullptr;
    QPushButton *btnTitle = nullptr;
    QLabel *labAbout = nullptr;

signals:
    void signTheme();

public slots:
    void setUI();
    void barButtonsClick(QAbstractButton *button);
    void themeChanged(QAbstractButton *button);
    void openOutput();
    void changeOutput();
};
