#pragma once
// Disk cleaners: trash, temporary files and the targets of the Clean Disk page.
#include "core/taskcontrol.h"
#include "platform/platform.h"
#include "tools/clean/cleanfs.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Every cleaner returns (success, bytes freed). The overloads without an environment clean the
// running system; the others work in the environment given (tests: a fixture folder).
// Errors in setting up a cleaner's work are thrown; failures of single entries are logged.

// Temporary, cache and log folders of macOS.
CleanResult cleanTmpMac(bool include_logs = true, bool include_caches = true);
CleanResult cleanTmpMac(const CleanEnv &env, bool include_logs = true, bool include_caches = true);
// The user's Trash on macOS: through the Finder, by hand when that fails.
CleanResult cleanTrashMac();
CleanResult cleanTrashMac(const CleanEnv &env);
// Temporary folders of Windows.
CleanResult cleanTmpWin();
CleanResult cleanTmpWin(const CleanEnv &env);

// The shell's recycle bins of all drives (real only on Windows).
using RecycleBin = platform::win::RecycleBin;
std::unique_ptr<RecycleBin> systemRecycleBin();
CleanResult cleanRecyleWin();
CleanResult cleanRecyleWin(RecycleBin &bin);

// The freedesktop trash: the home trash and the user's trash folders of mounted volumes.
CleanResult cleanTrashLinux();
CleanResult cleanTrashLinux(const CleanEnv &env);
// The user's cache folder and the user's own entries in the shared temporary folders.
CleanResult cleanTmpLinux();
CleanResult cleanTmpLinux(const CleanEnv &env);

// Targets of the Clean Disk page.
enum class CleanPlatform { Windows, MacOS, Linux };
CleanPlatform cleanPlatform();

struct CleanTarget
{
    QString label;
    std::function<CleanResult()> func;
    bool checked = false; // the box's state when the page is built
};
QList<CleanTarget> cleanTargets(CleanPlatform platform = cleanPlatform());
// "<label> - Success, free size <size>" or "<label> - Failed".
QString cleanLogLine(const QString &label, const CleanResult &result);
// Runs the targets in order, handing each log line to `line`. True only when every target
// succeeded; a target that throws ends the run (logged) with false, and so does a cancelled
// control (checked before each target).
bool runCleanTargets(const QList<CleanTarget> &targets, const std::function<void(const QString &)> &line,
                     const TaskControl &control = TaskControl::none());
