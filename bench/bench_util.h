#pragma once
// Helpers of the benchmarks: a large fixture file, reference programs run by argument list, and
// the comparison every benchmark uses: ours and the reference run in turns, each run timed, then
// the median, minimum and maximum of each side, the ratio of the medians against its goal and the
// reference's command.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace bench {

inline constexpr qint64 GiB = qint64(1) << 30;

// CPU seconds (user and system) used so far by this process's threads (RUSAGE_SELF) or by its
// reaped children (RUSAGE_CHILDREN).
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Size of the fixture: 1 GiB unless BENCH_SIZE_MB says otherwise.
inline qint64 fixtureSize()
{
    const QByteArray env = qgetenv("BENCH_SIZE_MB");
    return env.isEmpty() ? GiB : env.toLongLong() << 20;
}

// Writes size pseudo-random bytes (xorshift) and reads the file once so it sits in the cache.
inline void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray buf(4 << 20, Qt::Uninitialized);
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (qint64 done = 0; done < size;) {
        auto *words = reinterpret_cast<quint64 *>(buf.data());
        for (qsizetype i = 0; i < buf.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = std::min<qint64>(buf.size(), size - done);
        f.write(buf.constData(), n);
        done += n;
    }
    f.close();
    QFile in(path);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    while (in.read(buf.data(), buf.size()) > 0) {
    }
}

// The fixture "data.bin" in dir, announced on standard output.
inline QString fixture(const QTemporaryDir &dir)
{
    const QString file = dir.filePath(QStringLiteral("data.bin"));
    makeFile(file, fixtureSize());
    std::printf("file: %lld MiB\n", fixtureSize() >> 20);
    return file;
}

// The absolute path of a program on PATH (the program itself when it is absolute already).
inline QString which(const QString &program)
{
    const QString found = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        std::fprintf(stderr, "%s is not installed\n", qPrintable(program));
        std::exit(1);
    }
    return found;
}

// This process's environment with the NAME=value pairs of `env` added.
inline QProcessEnvironment environmentWith(const QStringList &env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : env)
        e.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return e;
}

// Runs a program (from PATH or by absolute path) with an argument list and waits for it; stdout
// to a file when given, else discarded; `env` extends the environment. Ends the benchmark when
// the program fails.
inline void runTool(const QString &program, const QStringList &args, const QString &stdoutFile = {},
                    const QStringList &env = {})
{
    QProcess p;
    p.setProcessEnvironment(environmentWith(env));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(stdoutFile.isEmpty() ? QProcess::nullDevice() : stdoutFile);
    p.start(which(program), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::exit(1);
    }
}

// Writes out every dirty page, so that no run pays for an earlier one's write-back.
inline void syncAll()
{
    runTool(QStringLiteral("sync"), {});
}

// A command as a shell would take it, for the report only (nothing runs through a shell). Lists
// longer than `keep` arguments show their first keep - 1 and their last one.
inline QString commandText(const QStringList &argv, int keep = 16)
{
    const auto quoted = [](const QString &arg) {
        if (!arg.isEmpty() && arg.indexOf(QRegularExpression(QStringLiteral("[^A-Za-z0-9_@%+=:,./-]"))) < 0)
            return arg;
        QString out = arg;
        out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + out + QLatin1Char('\'');
    };
    QStringList shown;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        if (argv.size() > keep && i == keep - 1) {
            shown << QStringLiteral("… (%1 arguments in all) …").arg(argv.size() - 1);
            i = argv.size() - 1;
        }
        shown << quoted(argv.at(i));
    }
    return shown.join(QLatin1Char(' '));
}

// Runs `command` (program and leading arguments) once per group of `perCall` items, `jobs` at a
// time, through xargs: `xargs -0 -P jobs -n perCall command…` fed the items on its standard input.
// Ends the benchmark when a call fails.
inline void xargs(int jobs, int perCall, const QStringList &command, const QStringList &items,
                  const QStringList &env = {})
{
    QProcess p;
    p.setProcessEnvironment(environmentWith(env));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(which(QStringLiteral("xargs")), QStringList{QStringLiteral("-0"), QStringLiteral("-P"), QString::number(jobs),
                                                        QStringLiteral("-n"), QString::number(perCall), which(command.first())}
                                                + command.mid(1));
    for (const QString &item : items)
        p.write(QFile::encodeName(item) + '\0');
    p.closeWriteChannel();
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "xargs %s failed: %s\n", qPrintable(command.first()), p.readAllStandardError().constData());
        std::exit(1);
    }
}

// How xargs() runs a command, for the report: the command and its first group of items.
inline QString xargsText(int jobs, int perCall, const QStringList &command, const QStringList &items,
                         const QStringList &env = {})
{
    QString text = env.join(QLatin1Char(' ')) + (env.isEmpty() ? "" : " ")
                   + commandText(QStringList{QStringLiteral("xargs"), QStringLiteral("-0"), QStringLiteral("-P"),
                                             QString::number(jobs), QStringLiteral("-n"), QString::number(perCall),
                                             which(command.first())}
                                 + command.mid(1));
    return text + QStringLiteral("  <<< %1 NUL-separated groups of %2: %3 …")
                      .arg(items.size() / std::max(1, perCall))
                      .arg(perCall)
                      .arg(commandText(items.mid(0, perCall)));
}

// One side of a comparison: what it runs and, for a reference, the command a user would type.
struct Side
{
    QString name;
    std::function<void()> run;
    QString command{}; // empty for ours
    std::vector<double> times{};
};

struct Stats
{
    double median = 0, min = 0, max = 0;
};

inline Stats stats(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// Runs every side `rounds` times, in turns: the order rotates from round to round, so each side
// goes first as often as the others and load changes hit all of them. Before each run every
// dirty page is written out; `after` (untimed) follows each run, to remove its results.
inline void alternate(const std::vector<Side *> &sides, int rounds, const std::function<void()> &after = {})
{
    const int n = int(sides.size());
    for (int r = 0; r < rounds; ++r) {
        std::printf("  round %d:", r + 1);
        for (int k = 0; k < n; ++k) {
            Side &side = *sides[(r + k) % n];
            syncAll();
            QElapsedTimer t;
            t.start();
            side.run();
            side.times.push_back(t.nsecsElapsed() / 1e9);
            if (after)
                after();
            std::printf("%s %s %.3f s", k ? "," : "", qPrintable(side.name), side.times.back());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

enum class Goal { AtMost, Below };

// Prints both sides (median, min and max of their runs), the ratio of the medians against the
// goal (none when goal <= 0) and the reference's command; returns the ratio.
inline double report(const QString &what, const Side &ours, const Side &reference, double goal,
                     Goal kind = Goal::AtMost)
{
    const Stats a = stats(ours.times), b = stats(reference.times);
    const double ratio = a.median / b.median;
    const bool met = kind == Goal::AtMost ? ratio <= goal : ratio < goal;
    std::printf("%s\n", qPrintable(what));
    const int width = int(std::max(ours.name.size(), reference.name.size()));
    for (const auto &[side, s] : {std::pair{&ours, a}, std::pair{&reference, b}})
        std::printf("    %-*s  median %8.3f s   min %8.3f s   max %8.3f s   (%zu runs)\n", width,
                    qPrintable(side->name), s.median, s.min, s.max, side->times.size());
    if (goal > 0)
        std::printf("    ratio of medians %.3fx   (goal %s %.2fx) %s\n", ratio, kind == Goal::AtMost ? "<=" : "<",
                    goal, met ? "ok" : "MISSED");
    else
        std::printf("    ratio of medians %.3fx   (no goal: shown for comparison)\n", ratio);
    if (!reference.command.isEmpty())
        std::printf("    %s: %s\n", qPrintable(reference.name), qPrintable(reference.command));
    std::fflush(stdout);
    return ratio;
}

// The usual case: ours against one reference, `rounds` runs each in turns, then the report.
inline double compare(const QString &what, int rounds, const std::function<void()> &ours, const QString &refName,
                      const QString &refCommand, const std::function<void()> &reference,
                      const std::function<void()> &after, double goal, Goal kind = Goal::AtMost)
{
    Side a{QStringLiteral("ours"), ours, {}}, b{refName, reference, refCommand};
    alternate({&a, &b}, rounds, after);
    return report(what, a, b, goal, kind);
}

// Rounds per side: BENCH_ROUNDS when set, else `fallback`.
inline int rounds(int fallback)
{
    const int env = qEnvironmentVariableIntValue("BENCH_ROUNDS");
    return env > 0 ? env : fallback;
}

// The first argument as the number of rounds, else rounds(fallback).
inline int roundsFrom(int argc, char **argv, int fallback)
{
    return argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : rounds(fallback);
}

} // namespace bench
