#pragma once
// Runs of this test program as a child of itself, for what a test cannot do in its own process:
// a full disk (a private 1 MiB tmpfs on the output folder, or RLIMIT_FSIZE), the peak memory
// of one operation (getrusage in the child), and a run killed at a chosen point (Stopped). The
// child's main() hands its arguments to the test's own handler; lines "<key>: <value>" on
// standard output carry the answers.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace childrun {

inline void say(const QString &key, const QString &value)
{
    std::printf("%s: %s\n", qPrintable(key), qPrintable(value));
    std::fflush(stdout);
}

// Makes writes into folder fail: "tmpfs" mounts a file system of `mib` MiB (1 by default) of
// this process's own on it, "rlimit" limits every file to 1 MiB. False (and "no mount" said) when
// this cannot be done.
inline bool fillDisk(const QString &mode, const QString &folder, int mib = 1)
{
    if (mode == QLatin1String("tmpfs")) {
        const QByteArray size = "size=" + QByteArray::number(mib) + "m";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, size.constData()) != 0) {
            say(QStringLiteral("error"), QStringLiteral("no mount"));
            return false;
        }
        return true;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Fills the file system of folder with a file "filler" in it, but for `free` bytes. False when
// the filler cannot be made.
inline bool fillUp(const QString &folder, qint64 free = 0)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    return free <= 0 || QFile::resize(filler.fileName(), std::max<qint64>(0, QFileInfo(filler).size() - free));
}

// Drops what lets root open or change any file, or keep a file's set-ID bits when it writes it,
// for this process and the programs it starts (the test may run as root, and root's programs get
// every capability back when they start): they meet permission bits as an ordinary user does,
// the owner of root's files only. False when that cannot be done.
inline bool dropFileAccess()
{
    const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID};
    if (::geteuid() == 0)
        for (const int cap : caps)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : caps) {
        const quint32 bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// CPU seconds this process (its threads) and its reaped children have used so far.
inline double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The peak resident size of this process so far, in MiB.
inline double peakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Runs this program with args and collects its "<key>: <value>" lines. It runs as the child of
// timeout(1), not of this process: a process forked from this one would count this one's
// memory in its own peak (Linux keeps the larger peak across exec).
struct Child
{
    QMap<QString, QString> answers;
    int exitCode = -1;

    explicit Child(const QStringList &args, int timeoutMs = 120000)
    {
        QProcess p;
        p.setProgram(QStringLiteral("/usr/bin/timeout"));
        p.setArguments(QStringList{QString::number(timeoutMs / 1000), QCoreApplication::applicationFilePath()}
                       + args);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start();
        if (!p.waitForFinished(timeoutMs))
            p.kill();
        p.waitForFinished(10000);
        exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QString text = QString::fromUtf8(line);
            const qsizetype colon = text.indexOf(QStringLiteral(": "));
            if (colon > 0 && !answers.contains(text.left(colon)))
                answers.insert(text.left(colon), text.mid(colon + 2));
        }
    }
    QString value(const QString &key) const { return answers.value(key, QStringLiteral("<no %1>").arg(key)); }
};

// In the child: says "at: <point>" and waits to be killed.
[[noreturn]] inline void stopAt(const QString &point)
{
    say(QStringLiteral("at"), point);
    for (;;)
        ::pause();
}

// Runs this program with args until it says "at: <point>" (stopAt), for a test that then kills
// it with SIGKILL: the state a killed run leaves. Lines "<key>: <value>" said before that are
// kept in answers.
struct Stopped
{
    QMap<QString, QString> answers;
    QProcess process;

    explicit Stopped(const QStringList &args, int timeoutMs = 120000)
    {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments(args);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        QElapsedTimer waited;
        waited.start();
        while (!answers.contains(QStringLiteral("at")) && process.state() != QProcess::NotRunning
               && waited.elapsed() < timeoutMs) {
            process.waitForReadyRead(100);
            take();
        }
    }
    ~Stopped() { kill(); }
    // The point the child stopped at; "" when it ended or timed out first.
    QString point() const { return answers.value(QStringLiteral("at")); }
    bool running() const { return process.state() != QProcess::NotRunning; }
    // Waits for a child still running after the time given (one that says no point) to end, and
    // keeps what it said; false when it did not end in time.
    bool finish(int timeoutMs = 120000)
    {
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
        take();
        return ended;
    }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
    }

private:
    QByteArray out;
    void take()
    {
        out += process.readAllStandardOutput();
        for (qsizetype end; (end = out.indexOf('\n')) >= 0; out.remove(0, end + 1)) {
            const QString text = QString::fromUtf8(out.left(end));
            const qsizetype colon = text.indexOf(QStringLiteral(": "));
            if (colon > 0)
                answers.insert(text.left(colon), text.mid(colon + 2));
        }
    }
};

// main() of a test program that is also its own child: a first argument `flag` hands the
// arguments to `child`, otherwise the tests of Test run; both under an App.
template <class App, class Test>
int testMain(int argc, char **argv, const char *flag, int (*child)(const QStringList &))
{
    App app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], flag) == 0)
        return child(app.arguments());
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace childrun
