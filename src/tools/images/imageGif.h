#pragma once
// Animated GIF from pictures through the image converter program (MAGICK()).
#include <QString>
#include <QStringList>

class TaskControl;

// The option texts as the page takes them; they reach the converter unchanged.
struct AnimationOption
{
    QString width;
    QString height;
    QString delay;
    QString loop; // "0": forever
};

// The converter's arguments (after the program path) for writing target.
QStringList animationArguments(const QStringList &inPaths, const QString &target, const AnimationOption &option);

// Joins the pictures, in order, into one animated GIF at outPath (a name where nothing exists).
// Refuses a negative delay or loop count (the converter would wrap it round and succeed).
// The converter writes under a hidden temporary name; the result is moved into place when the
// converter ended with 0 and wrote a GIF. True on success; nothing is left on failure.
// `placed`: outPath is a name the program chose (see commitResult).
bool images2animation(const QStringList &inPaths, const QString &outPath, const AnimationOption &option,
                      const TaskControl &control, QString *placed = nullptr);
