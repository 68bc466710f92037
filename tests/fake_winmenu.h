#pragma once
// A fake user registry and command shell for the context-menu switch.
#include "tools/files/winmenu.h"

#include <QList>
#include <QMap>
#include <QStringList>

class FakeRegistry : public misc::UserRegistry
{
public:
    QMap<QString, QString> keys; // key -> default value
    bool available = true;
    QString undeletable;

    void open() override
    {
        if (!available)
            throw misc::OSError("no registry here");
    }
    void setEmptyDefault(const QString &key) override { keys[key] = QString(); }
    void deleteKey(const QString &key) override
    {
        if (key == undeletable)
            throw misc::OSError("Access is denied.");
        if (!keys.contains(key))
            throw misc::KeyNotFoundError("The system cannot find the file specified.");
        keys.remove(key);
    }
};

// Records the commands (and their start flags) instead of running them; may run on a task thread.
class FakeShell : public misc::CommandShell
{
public:
    QStringList commands;
    QList<unsigned long> flags;
    bool broken = false;
    void run(const QString &command, unsigned long startFlags) override
    {
        if (broken)
            throw misc::OSError("cannot start the shell");
        commands << command;
        flags << startFlags;
    }
};
