#pragma once
#include <QString>

// Current theme name. Written on the main thread only; read from any thread.
class Theme
{
public:
    static inline const QString light = QStringLiteral("light");
    static inline const QString dark = QStringLiteral("dark");

    static QString theme();
    static void setTheme(const QString &name);
};

// Registers the compiled-in icon bundle (the ":/..." resource paths).
void registerIconBundle();
