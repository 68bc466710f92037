#pragma once
// Animated GIF from pictures through the image converter program (MAGICK()).
#include <QString>
#include <QStringList>

#include <optional>

class TaskControl;

// The option texts as the page takes them.
struct AnimationOption
{
    QString width;  // pixels
    QString height; // pixels
    QString delay;  // milliseconds between frames
    QString loop;   // plays; "0": forever
};

// The options checked and in the GIF's own units.
struct AnimationPlan
{
    int width = 0;
    int height = 0;
    int delay = 0; // hundredths of a second: the milliseconds rounded to the format's 10 ms steps
    int loop = 0;
};

// The plan for the option texts, or nullopt with the reason in *problem: the size must be whole
// pixels within the picture limit, the delay a number of milliseconds the format can hold
// (0 to 655350), the loop a whole number from 0 to 65535.
std::optional<AnimationPlan> animationPlan(const AnimationOption &option, QString *problem);

// The converter's arguments (after the program path): the frames, in order, into target.
QStringList animationArguments(const QStringList &frames, const QString &target, const AnimationPlan &plan);

// Joins the pictures, in order, into one animated GIF at outPath (a name where nothing exists).
// Every picture is scaled to fit the typed size, keeping its proportions, and centred on a
// transparent canvas of exactly that size; SVG pictures are rendered at that size first. The
// converter only sees these frames, under fixed names in a private folder, and writes under a
// hidden temporary name; the result is moved into place when the converter ended with 0 and
// wrote a GIF. True on success; nothing is left on failure (a picture that cannot be read fails
// the run). `placed`: outPath is a name the program chose (see commitResult).
bool images2animation(const QStringList &inPaths, const QString &outPath, const AnimationOption &option,
                      const TaskControl &control, QString *placed = nullptr);
