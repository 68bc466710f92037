#pragma once
// Small helpers of the file-utility tests: fixture files, folder listings, reference programs.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace fixtures {

// Deterministic bytes of the given size.
inline QByteArray patternBytes(qint64 size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 v = gen.generate();
        for (qint64 j = 0; j < 4 && i + j < size; ++j)
            data[i + j] = char(v >> (8 * j));
    }
    return data;
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), qint64(data.size()));
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Every entry of a folder, hidden ones included, sorted.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Runs a program found on PATH with an argument list; returns its standard output.
// Something other than a regular file at path: "fifo" a named pipe, "device" a link to
// /dev/zero, "folder" a folder; any other kind makes nothing. False when it cannot be made.
inline bool makeNotAFile(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("device"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    if (kind == QLatin1String("folder"))
        return QDir().mkpath(path);
    return true;
}

inline QByteArray run(const QString &program, const QStringList &args, bool *ok = nullptr)
{
    const QString exe = QStandardPaths::findExecutable(program);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(exe, args);
    const bool done = !exe.isEmpty() && p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
    if (ok)
        *ok = done;
    if (!done)
        qWarning() << program << args << p.readAllStandardError();
    return p.readAllStandardOutput();
}

// Fresh empty folders under one temporary folder, one per call.
class Folders
{
public:
    QString fresh()
    {
        const QString dir = m_tmp.filePath(QString::number(++m_count));
        QDir().mkpath(dir);
        return dir;
    }

private:
    QTemporaryDir m_tmp;
    int m_count = 0;
};

// The message of the error fn throws, or "" when it throws none.
template <typename ErrorType, typename Fn>
QString messageOf(Fn fn)
{
    try {
        fn();
    } catch (const ErrorType &e) {
        return e.message();
    }
    return QString();
}

} // namespace fixtures
