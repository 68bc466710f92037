/*
 * CleanFixture builds two temporary folders and hands out a CleanEnv whose home, temp folder and
 * tool paths lie in the first. A test can fill that folder with the static helpers, run a cleaner
 * on the environment, and check the result with gone and there. canaryIntact then compares the
 * second folder with the snapshot taken at construction. CleanLog works separately: while it lives
 * it replaces Qt's message handler and gathers messages in one static list, which count, has and
 * dump read.
 */
#pragma once
// Fixture folders for the cleaner tests: a fixture root that the cleaners work in, a canary
// folder outside it that must survive, and a log capture.

#include "tools/clean/cleanfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Also spelled out in the canary entries .Trashes/1000 and 1000/files, so the numbers must change
// together.
constexpr uint kFixtureUid = 1000;

class CleanFixture
{
public:
    CleanFixture()
    {
        QVERIFY(root_.isValid());
        QVERIFY(canary_.isValid());
        QVERIFY(!cleanfs::isWithin(canary_.path(), root_.path()));
        QDir().mkpath(home());
        // What a cleaner would find if it went through a link into the canary.
        for (const char *rel : {"keep.txt", "Caches/keep", "Logs/keep", "files/keep", "info/keep.trashinfo",
                                "CacheStorage/keep", "Cache/keep", ".Trashes/1000/keep", "1000/files/keep",
                                "Favicons.db", "places.sqlite", "sub/deep/keep"})
            file(canary_.path() + "/" + rel, 64);
        // Taken after the files exist; an earlier one would make canaryIntact fail.
        before_ = snapshot();
    }

    QString root() const { return root_.path(); }
    QString home() const { return root_.path() + "/home"; }
    QString canary() const { return canary_.path(); }
    QString at(const QString &rel) const { return root_.path() + "/" + rel; }

    // An environment confined to the fixture, for the cleaners of `os`.
    CleanEnv env(const QString &os) const
    {
        CleanEnv e;
        e.os = os;
        e.fixtureRoot = root();
        e.home = home();
        e.tempDir = at("T");
        e.uid = kFixtureUid;
        e.hostName = QStringLiteral("fixture-host");
        // Ownership goes by name: foreign.txt belongs to someone else, and the uid is ignored.
        e.isOwn = [](const QString &path, uint) { return !QFileInfo(path).fileName().startsWith("foreign"); };
        e.processAlive = [](qint64) { return false; };
        e.mountPoints = [] { return QStringList(); };
        e.osascript = at("bin/osascript");
        e.chflags = at("bin/chflags");
        return e;
    }

    // The macOS environment with a chflags stub that does nothing.
    CleanEnv macEnv() const
    {
        CleanEnv e = env("Darwin");
        // env only names the path; the stub has to be written before anything runs it.
        script(e.chflags, "exit 0");
        return e;
    }

    static void file(const QString &path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(size), 'x'));
    }
    static void dir(const QString &path) { QVERIFY(QDir().mkpath(path)); }
    // A link at `path` to `target`; returns the link's own length.
    static qint64 link(const QString &target, const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        // QVERIFY contains a plain return, which does not compile in a function with a result,
        // hence qFatal.
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
            qFatal("symlink failed");
        // A link's size is the byte length of its target, so a/b gives 3.
        return QFile::encodeName(target).size();
    }
    static void script(const QString &path, const QString &body)
    {
        file(path, 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static bool gone(const QString &path)
    {
        // lstat does not follow links, so a dangling link still counts as there.
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) != 0;
    }
    static bool there(const QString &path) { return !gone(path); }

    bool canaryIntact() const { return snapshot() == before_; }

private:
    QMap<QString, qint64> snapshot() const
    {
        QMap<QString, qint64> m;
        QDirIterator it(canary_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Records path and size, so a removed, added or resized entry is noticed but a
            // same-size rewrite is not.
            m.insert(it.filePath(), it.fileInfo().size());
        }
        return m;
    }

    QTemporaryDir root_;
    QTemporaryDir canary_;
    QMap<QString, qint64> before_;
};

// Collects the log lines written while it lives, debug lines included, as "level: text".
class CleanLog
{
public:
    CleanLog()
    {
        lines().clear();
        previous_ = qInstallMessageHandler(&CleanLog::handle);
    }
    ~CleanLog() { qInstallMessageHandler(previous_); }

    static QStringList &lines()
    {
        // Static because the handler is a plain function pointer with no object; the lines stay
        // until the next CleanLog clears them.
        static QStringList l;
        return l;
    }
    int count(const QString &start) const
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.startsWith(start);
        return n;
    }
    bool has(const QString &line) const { return lines().contains(line); }
    QString dump() const { return lines().join('\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        // Indexed by QtMsgType, where info is 4, after fatal.
        static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
        lines() << QString::fromLatin1(names[type]) + ": " + msg;
    }
    QtMessageHandler previous_ = nullptr;
};
