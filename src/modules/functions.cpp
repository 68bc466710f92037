/*
 * Gathers shared helpers: start-up and logging, program locations, Python-compatible text and
 * JSON, output naming, temporary files, sizes and times, file removal and a blocking HTTP post.
 * The state they share sits in file-level variables, each group behind its own lock: program
 * overrides, the log file, claimed names and live temporary files. A result can go from a claimed
 * name through a registered temporary file, which is then committed or discarded; the exit step
 * removes what is left and refuses new ones.
 */
#include "functions.h"
#include "buildconfig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtNumeric>

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Windows paths go over as wide strings; elsewhere the bytes are those QFile itself uses, so both
// libraries name the same file.
fs::path toFs(const QString &path)
{
#if defined(Q_OS_WIN)
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromFs(const std::string &text)
{
    return QString::fromLocal8Bit(text);
}

// Whether anything (a dangling link too) exists at path; nullopt when the test itself fails.
std::optional<bool> entryExists(const QString &path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(toFs(path), ec);
    if (!ec)
        return st.type() != fs::file_type::not_found;
    // These errors prove that no entry can be reached: the name is missing, a parent is a file, or
    // links go round in circles. Other errors, such as a forbidden folder, prove nothing, so
    // callers get nullopt and stop.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
        || ec == std::errc::too_many_symbolic_link_levels)
        return false;
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Process set-up, folders, program locations

QString appDirPath()
{
    // applicationDirPath needs an application object. Before one exists, Linux can still resolve
    // the running program's link in /proc; the current folder is the last resort.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#if defined(Q_OS_LINUX)
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    return QDir::currentPath();
}

void initProcess()
{
    installLogHandler();
    // Looked up before setCurrent, because appDirPath may fall back on the current folder.
    const QString dir = appDirPath();
    QDir::setCurrent(dir);
    const QString plugins = QDir(dir).filePath(QStringLiteral("plugins"));
    const QByteArray old = qgetenv("PATH");
    const char sep = WIN ? ';' : ':';
    // The plugins folder goes in front, so a program lying directly in it wins over one of the
    // same name on the system. Child processes started afterwards inherit this PATH.
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(plugins)) + sep + old);
}

QString USERPATH()
{
    return platform::userPath();
}

QString PROFILEPATH()
{
    return platform::profilePath();
}

QString doc_path()
{
    return platform::docPath();
}

namespace {

// Counts on Magick being the last enumerator: this value sizes both tables below, which are
// indexed by the enum's number.
constexpr int PROGRAM_COUNT = int(Program::Magick) + 1;

// The table's order must follow the enum's, since the number of p picks the entry.
QString defaultProgram(Program p)
{
    // The same plugins layout on macOS and Linux, without the bundle folders on Linux.
    static const std::array<const char *, PROGRAM_COUNT> names = {
        "ffmpeg/ffmpeg",
        "ffmpeg/ffprobe",
        WIN ? "book/ebook-convert.exe" : MAC ? "book/Contents/MacOS/ebook-convert" : "book/ebook-convert",
        WIN ? "book/ebook-meta.exe" : MAC ? "book/Contents/MacOS/ebook-meta" : "book/ebook-meta",
        WIN ? "poppler/pdfinfo.exe" : MAC ? "poppler/Contents/MacOS/pdfinfo" : "poppler/pdfinfo",
        WIN ? "poppler/pdftoppm.exe" : MAC ? "poppler/Contents/MacOS/pdftoppm" : "poppler/pdftoppm",
        WIN ? "qpdf/qpdf.exe" : "qpdf/qpdf",
        WIN ? "exiftool/exiftool.exe" : "exiftool/exiftool",
        WIN ? "magick.exe" : "magick",
    };
    return QDir(appDirPath()).filePath(QStringLiteral("plugins/") + QLatin1String(names[size_t(p)]));
}

// Guards programOverrides: many threads may read at once, a change waits for them. An empty entry
// means the default location.
QReadWriteLock programLock;
std::array<QString, PROGRAM_COUNT> programOverrides;

} // namespace

QString programPath(Program p)
{
    {
        QReadLocker lock(&programLock);
        if (!programOverrides[size_t(p)].isEmpty())
            return programOverrides[size_t(p)];
    }
    return defaultProgram(p);
}

// An empty path takes the override away again. Whether the program exists is not tested here.
void setProgramPath(Program p, const QString &path)
{
    QWriteLocker lock(&programLock);
    programOverrides[size_t(p)] = path;
}

// ---------------------------------------------------------------------------------------------
// Logging

namespace {

// Held while a line is written and while the log file is swapped. It is not recursive, so code
// holding it must not log through Qt: the message handler would wait for itself.
QMutex logLock;
std::unique_ptr<QFile> logFile;

// The names are those of Python's logging levels, so QtCriticalMsg reads ERROR and only a fatal
// message reads CRITICAL.
const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "CRITICAL";
    }
    return "INFO";
}

// Sends each line to stderr and, once initLog has opened one, to the log file; debug messages are
// dropped. The text is built before the lock is taken, and one lock over both outputs keeps lines
// whole and in the same order in each.
void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg)
        return;
    const QByteArray line = formatLogLine(type, msg, QDateTime::currentDateTime()).toUtf8() + '\n';
    {
        QMutexLocker lock(&logLock);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (logFile) {
            logFile->write(line);
            // Handed to the system after each line, so a later crash of the program does not take
            // it along.
            logFile->flush();
        }
    }
    // Comes after both flushes, so the fatal line is on record before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString formatLogLine(QtMsgType type, const QString &msg, const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" - ")
        + QLatin1String(levelName(type)) + QStringLiteral(" - ") + msg;
}

QString logFileName(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMM")) + QStringLiteral(".log");
}

void installLogHandler()
{
    qInstallMessageHandler(messageHandler);
}

void initLog(const QString &logPath)
{
    installLogHandler();
    // The month's name is picked once, so a run that passes the month's end keeps writing to the
    // old file until initLog is called again.
    auto file = std::make_unique<QFile>(QDir(logPath).filePath(logFileName(QDate::currentDate())));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // Logged before logLock is taken, since the handler needs that lock itself. A log file
        // opened earlier stays in use.
        qCritical().noquote() << "ERR - open log file: " + file->fileName() + QStringLiteral(": ")
                + file->errorString();
        return;
    }
    QMutexLocker lock(&logLock);
    // Replacing the pointer closes an earlier file; under the lock no handler can be writing to
    // it.
    logFile = std::move(file);
}

// Keeps foreign text on one log line. maxLen counts characters after escaping, without the dots:
// "abcdef" with 4 becomes "abcd...". A negative maxLen switches the cut off.
QString forLog(const QString &text, int maxLen)
{
    QString t = text;
    // Backslashes go first; otherwise the backslash just written for a line break would be
    // doubled.
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    if (maxLen >= 0 && t.size() > maxLen)
        t = t.left(maxLen) + QStringLiteral("...");
    return t;
}

QString tr(const QString &msg)
{
    return msg;
}

// ---------------------------------------------------------------------------------------------
// Profile key

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passPhrase)
{
    // The numbers are written in decimal and joined without a separator: 1, 2 and "ab" give "12ab"
    // for the key and "ba21" for the IV.
    const QString text = QString::number(pid) + QString::number(plat) + passPhrase;
    QString reversed;
    reversed.reserve(text.size());
    for (auto it = text.crbegin(); it != text.crend(); ++it)
        reversed.append(*it);
    // The key takes all 32 bytes of its digest, the IV the first 16 of the other. Equal inputs
    // give an equal pair, so a change here would no longer fit data encrypted before.
    const QByteArray key = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray iv = QCryptographicHash::hash(reversed.toUtf8(), QCryptographicHash::Sha256).left(16);
    return {key, iv};
}

std::pair<QByteArray, QByteArray> key_iv(int pid, int plat)
{
    return key_iv(pid, plat, QStringLiteral(QO_PROFILE_PASSPHRASE));
}

// ---------------------------------------------------------------------------------------------
// Python-style helpers

QString fileStem(const QString &name)
{
    // Stem plus fileSuffix is again the whole name, which fileCandidate relies on to put a number
    // between them. "b.tar.gz" gives "b.tar" and ".gz"; "a." stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

QString fileSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Must stay the same test as in fileStem, or the two halves would overlap or leave a gap.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

QString formatFixed(double value, int decimals)
{
    // snprintf cuts off what does not fit. The largest double has 309 digits before the point,
    // which leaves room for about 200 decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return QString::fromLatin1(buf);
}

QString pyFloat(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest text that reads back to the same double, in Python's repr layout.
    char buf[64];
    // Precision grows until strtod gives back the same double. 17 digits are enough for any
    // double, so the loop ends by its break: 0.1 stops at once with "1e-01", 1234.5 at five digits
    // with "1.2345e+03".
    int prec = 1;
    for (; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    // buf holds d.ddde±XX with `prec` significant digits.
    QString s = QString::fromLatin1(buf);
    // The text is taken apart into bare digits and an exponent; the sign is put back at the end,
    // so negative zero stays "-0.0".
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    const int exp = s.mid(e + 1).toInt();
    QString digits = s.left(e);
    const bool neg = digits.startsWith(QLatin1Char('-'));
    if (neg)
        digits.remove(0, 1);
    digits.remove(QLatin1Char('.'));
    QString out;
    // Python uses the exponent form below 1e-4 and from 1e16 on, with at least two exponent
    // digits: 1.5e-7 gives "1.5e-07".
    if (exp < -4 || exp >= 16) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        out += QStringLiteral("e%1%2").arg(exp < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(exp), 2, 10, QLatin1Char('0'));
    } else if (exp < 0) {
        // 0.00123 has the digits 123 and the exponent -3, so two zeros go between "0." and the
        // digits.
        out = QStringLiteral("0.") + QString(-exp - 1, QLatin1Char('0')) + digits;
    } else if (digits.size() <= exp + 1) {
        // Digits that end before the point are padded: "12" with exponent 3 gives "1200.0".
        out = digits + QString(exp + 1 - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
    } else {
        // "12345" with exponent 3 is cut after four digits: "1234.5".
        out = digits.left(exp + 1) + QLatin1Char('.') + digits.mid(exp + 1);
    }
    return neg ? QLatin1Char('-') + out : out;
}

QString pyRepr(const QString &text)
{
    // Double quotes are used only when the text has a single quote and no double one. With both
    // present, single quotes are used and the inner single ones escaped.
    const QChar quote = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')) ? QLatin1Char('"')
                                                                                           : QLatin1Char('\'');
    QString out = quote;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == quote)
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + quote;
}

QString pyListText(const QStringList &items)
{
    QStringList parts;
    for (const QString &item : items)
        parts << pyRepr(item);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<qint64> pyInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    // Blank text or a lone sign is no number.
    if (i == t.size())
        return std::nullopt;
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    // The form is right by now, so a failure here means a value outside 64 bits, which Python's
    // int would take but this answers with nullopt.
    const qint64 v = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

namespace {

void appendJsonString(std::string &out, const std::string &utf8)
{
    static const char hex[] = "0123456789abcdef";
    auto u = [&](char32_t c) {
        out += "\\u";
        out += hex[(c >> 12) & 0xf];
        out += hex[(c >> 8) & 0xf];
        out += hex[(c >> 4) & 0xf];
        out += hex[c & 0xf];
    };
    out += '"';
    const QString s = QString::fromStdString(utf8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // 0x7f is escaped too, as in Python, whose plain range ends at "~".
            if (c < 0x20 || c > 0x7e)
                u(c); // surrogate pairs come out as two escapes
            else
                out += char(c);
        }
    }
    out += '"';
}

// Appends to one growing string and calls itself for nested values, so the stack grows with the
// nesting. Members come out in insertion order, which the ordered Json type keeps.
void dumpJson(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            appendJsonString(out, it.key());
            out += ": ";
            dumpJson(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &e : v) {
            if (!first)
                out += ", ";
            first = false;
            dumpJson(out, e);
        }
        out += ']';
        break;
    }
    case Json::value_t::string: appendJsonString(out, v.get_ref<const std::string &>()); break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    // Apart from the signed case, so numbers above the largest signed 64-bit one keep their value.
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // json.dumps has its own words for these, unlike repr. Other floats go through pyFloat and
        // keep their ".0", so 2.0 does not turn into an integer.
        out += std::isnan(d) ? std::string("NaN")
             : std::isinf(d) ? std::string(d > 0 ? "Infinity" : "-Infinity")
                             : pyFloat(d).toStdString();
        break;
    }
    // Covers null and the kinds JSON text cannot express, such as binary.
    default: out += "null"; break;
    }
}

} // namespace

std::string pyJsonDumps(const Json &value)
{
    std::string out;
    dumpJson(out, value);
    return out;
}

QString pyNormPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral(".");
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // "a//b/./c/" becomes "a/b/c". Parts ".." stay, since dropping them could name another place
    // when a link is involved.
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QStringLiteral("."))
            parts << part;
    const QString joined = parts.join(QLatin1Char('/'));
    // A path of slashes and dots alone leaves no parts: "/" when absolute, "." otherwise.
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// ---------------------------------------------------------------------------------------------
// Output names and the claim registry

namespace {

QMutex claimLock;
// Names promised to running work, though nothing may exist on disk yet. Without it, two jobs
// started together could both find the same name free. It is known to this process only.
QSet<QString> claims;

// Relative and absolute spellings of one place must give one key. A relative path depends on the
// current folder, so changing that folder between a claim and its release would leave the claim
// standing.
QString claimKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Splits a normalised path into its folder part ("" when none) and its name.
std::pair<QString, QString> splitName(const QString &normal)
{
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), normal};
    // The slash stays with the folder, so the two parts join up again: "/a/b.mp3" gives "/a/" and
    // "b.mp3".
    return {normal.left(slash + 1), normal.mid(slash + 1)};
}

// Number 0 is the wished name itself. Later numbers go before the suffix: "/a/b.mp3" with 2 gives
// "/a/b - 2.mp3".
QString fileCandidate(const QString &normal, qint64 n)
{
    if (n == 0)
        return normal;
    const auto [folder, name] = splitName(normal);
    return folder + fileStem(name) + QStringLiteral(" - ") + QString::number(n) + fileSuffix(name);
}

// A folder has no suffix to keep, so the number goes to the very end: "v1.2" with 1 gives "v1.2 -
// 1".
QString dirCandidate(const QString &normal, qint64 n)
{
    return n == 0 ? normal : normal + QStringLiteral(" - ") + QString::number(n);
}

// First candidate that exists nowhere (and, when `claim` is set, is not claimed; it is then
// claimed under the registry's lock). "" when a test fails.
template <typename Candidate>
QString firstFree(const QString &wished, Candidate candidate, bool claim)
{
    const QString normal = pyNormPath(wished);
    // A locker without a mutex does nothing. With one, test and claim are a single step, so two
    // threads cannot take the same name.
    QMutexLocker lock(claim ? &claimLock : nullptr);
    for (qint64 n = 0;; ++n) {
        const QString c = candidate(normal, n);
        if (claim && claims.contains(claimKey(c)))
            continue;
        const std::optional<bool> exists = entryExists(c);
        // A failed test ends the search, because the loop has no upper bound and further names
        // could fail the same way.
        if (!exists)
            return {};
        if (!*exists) {
            if (claim)
                claims.insert(claimKey(c));
            return c;
        }
    }
}

} // namespace

// A snapshot only: nothing reserves the name, so another thread or program can take it before it
// is used. claimFileName reserves it within this process.
QString genUniqueFileName(const QString &filePath)
{
    return firstFree(filePath, fileCandidate, false);
}

QString genUniquePath(const QString &path)
{
    return firstFree(path, dirCandidate, false);
}

// The name stays claimed, even once the file exists, until releaseName is called for it. A failed
// search claims nothing.
QString claimFileName(const QString &filePath)
{
    return firstFree(filePath, fileCandidate, true);
}

// Also makes the folder, which settles a race with other programs. Only the last level is made, so
// the parent must exist. The claim stays after success and is given back on failure.
QString claimDirName(const QString &path)
{
    const QString normal = pyNormPath(path);
    for (qint64 start = 0;;) {
        QString dir;
        {
            // Covers the search and the claim only: releaseName below takes the same lock and
            // would otherwise wait for ever.
            QMutexLocker lock(&claimLock);
            for (qint64 n = start;; ++n) {
                const QString c = dirCandidate(normal, n);
                if (claims.contains(claimKey(c)))
                    continue;
                const std::optional<bool> exists = entryExists(c);
                if (!exists)
                    return {};
                if (!*exists) {
                    claims.insert(claimKey(c));
                    dir = c;
                    // If the name is lost to another program, the next round starts behind it:
                    // after "x - 2" comes "x - 3".
                    start = n + 1;
                    break;
                }
            }
        }
        // mkdir is exclusive: when another process took the name meanwhile, go on counting.
        std::error_code ec;
        if (fs::create_directory(toFs(dir), ec))
            return dir;
        releaseName(dir);
        // create_directory answers false without an error when the folder is already there, so
        // that case goes on counting as well.
        if (ec && ec != std::errc::file_exists)
            return {};
    }
}

// Does nothing for a name that is not claimed. Another spelling of the claimed path works too,
// since both go through claimKey.
void releaseName(const QString &path)
{
    QMutexLocker lock(&claimLock);
    claims.remove(claimKey(path));
}

bool isClaimed(const QString &path)
{
    QMutexLocker lock(&claimLock);
    return claims.contains(claimKey(path));
}

namespace {
// Temporary results not yet moved into place or discarded; removed when the program quits.
QMutex tempLock;
// Entries are matched by their exact text, so a file must be released under the same path it was
// registered with.
QSet<QString> liveTemps;
bool tempsClosed = false; // the program is quitting: no new result is started
} // namespace

// Creates an empty file in the target's own folder, so a later rename stays on one file system. It
// is closed on return but stays registered until commitFile succeeds or keepTemp or discardTemp
// gets the returned path.
QString tempPathFor(const QString &finalPath)
{
    const QFileInfo fi(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".qo-%1-%2")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                 .arg(fi.fileName());
        QFile f(fi.dir().filePath(name));
        if (openHeld(f, QIODevice::WriteOnly | QIODevice::NewOnly))
            return f.fileName();
        // openHeld refused without trying to open the file, which shows in the file having no
        // error.
        if (!f.isOpen() && f.error() == QFileDevice::NoError)
            return {}; // quitting
        // The name was taken, so another is drawn. Other failures, such as a missing or read-only
        // folder, would meet the next name too.
        if (f.exists())
            continue;
        return {};
    }
    return {};
}

// On failure tmp stays registered, so the caller can try another name or discard it. error may be
// null and is written only on failure.
bool commitFile(const QString &tmp, const QString &finalPath, QString *error)
{
    // Never replaces an existing entry and never falls back to copying (QFile::rename copies
    // over a destination that appears after its own existence test).
#ifdef Q_OS_UNIX
    const QByteArray from = QFile::encodeName(tmp), to = QFile::encodeName(finalPath);
    bool done = false, tryLink = true;
#ifdef Q_OS_LINUX
    // RENAME_NOREPLACE makes the existence test and the move one step in the kernel.
    done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    // Only these codes lead to the second way. Other failures, such as an existing destination,
    // are final and leave errno for the message below.
    tryLink = !done && (errno == EINVAL || errno == ENOSYS);
#endif
    if (tryLink) {
        // File systems without renameat2: link() refuses an existing destination.
        done = ::link(from.constData(), to.constData()) == 0;
        // Both names lead to the same file for a moment; removing the old one completes the move.
        if (done)
            ::unlink(from.constData());
    }
    if (!done && error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
#else
    QFile f(tmp);
    const bool done = !QFileInfo::exists(finalPath) && f.rename(finalPath);
    if (!done && error)
        *error = f.errorString();
#endif
    if (done) {
        QMutexLocker lock(&tempLock);
        // Unregistered only after the move: until then the exit step must still find the file
        // under its temporary name.
        liveTemps.remove(tmp);
    }
    return done;
}

bool openHeld(QFile &file, QIODevice::OpenMode mode)
{
    // Under the lock: a file is either created before the exit step removes it, or not at all.
    QMutexLocker lock(&tempLock);
    // False with no error on the file means that the program is quitting; tempPathFor depends on
    // this.
    if (tempsClosed || !file.open(mode))
        return false;
    liveTemps.insert(file.fileName());
    return true;
}

// Registers a file or folder the caller has already made. After the exit step nothing would clean
// it up later, so it is removed at once and false tells the caller to stop.
bool holdTemp(const QString &path)
{
    QMutexLocker lock(&tempLock);
    if (tempsClosed) {
        if (QFileInfo(path).isDir())
            QDir().rmdir(path);
        else
            QFile::remove(path);
        return false;
    }
    liveTemps.insert(path);
    return true;
}

// Only forgets the path; the file stays. It serves callers that rename the file into place
// themselves.
void keepTemp(const QString &path)
{
    QMutexLocker lock(&tempLock);
    liveTemps.remove(path);
}

void discardTemp(const QString &tmp)
{
    // Removed first, unregistered after: the other way round, a quit in between could leave the
    // file behind.
    QFile::remove(tmp);
    keepTemp(tmp);
}

// The exit step. It holds the lock throughout, so no file can be registered halfway, and it keeps
// new ones out until reopenTempFiles.
void removeTempFiles()
{
    QMutexLocker lock(&tempLock);
    QStringList folders;
    for (const QString &path : std::as_const(liveTemps)) {
        const QFileInfo info(path);
        // A link to a folder is removed as a link; the folder behind it is left alone.
        if (info.isDir() && !info.isSymLink())
            folders << path;
        else
            QFile::remove(path);
    }
    // Deepest first, and only when nothing else was put there.
    std::sort(folders.begin(), folders.end(), std::greater<>());
    // A longer path sorts after its own beginning, so in descending order "/t/a/b" goes before
    // "/t/a". rmdir refuses a folder that still holds something.
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);
    liveTemps.clear();
    tempsClosed = true;
}

// Brings back nothing that was removed; openHeld and holdTemp merely accept new entries again.
void reopenTempFiles()
{
    QMutexLocker lock(&tempLock);
    tempsClosed = false;
}

// ---------------------------------------------------------------------------------------------
// Sizes

QString formatBytes(qint64 fileSize)
{
    // Powers by whole-number multiplication: a count of 2 gives 1048576, and 1024^4 still fits
    // easily into 64 bits.
    auto byteIndices = [](int count, qint64 base = 1024) {
        qint64 v = 1;
        for (int i = 0; i < count; ++i)
            v *= base;
        return double(v);
    };
    const double kb = byteIndices(1), mb = byteIndices(2), gb = byteIndices(3), tb = byteIndices(4);
    const double size = double(fileSize);
    // Negative sizes end here as well. A size of 1536 goes on and gives "1.5 KB".
    if (fileSize < 1024)
        return QString::number(fileSize) + QStringLiteral(" Btyes");
    if (size < mb)
        return formatFixed(size / kb, 1) + QStringLiteral(" KB");
    if (size < gb)
        return formatFixed(size / mb, 1) + QStringLiteral(" MB");
    if (size < tb)
        return formatFixed(size / gb, 1) + QStringLiteral(" GB");
    return formatFixed(size / tb, 1) + QStringLiteral(" TB");
}

QSize adjustSize(const QSize &inSize, const QSize &outSize)
{
    const int w = inSize.width(), h = inSize.height(), bw = outSize.width(), bh = outSize.height();
    if (w == 0 || h == 0 || bw == 0 || bh == 0)
        return outSize;
    if (w < bw && h < bh)
        return inSize;
    // At least one side reaches the box here, so the ratio is at most 1. The smaller one makes
    // both sides fit: 4000 x 3000 in 200 x 200 takes 0.05, giving 200 x 150. Fractions are cut
    // off.
    const double ratio = std::min(double(bw) / double(w), double(bh) / double(h));
    return QSize(int(w * ratio), int(h * ratio));
}

// Characters are taken out, not replaced: "a b/c?.mp3" gives "abc.mp3". Slashes go too, so it
// takes a bare name, not a path. The result may be empty.
QString valid_filename(const QString &filepath)
{
    static const QString banned = QStringLiteral("/:*?<>|\n\r \"'\\");
    QString out;
    out.reserve(filepath.size());
    for (const QChar c : filepath)
        if (c.unicode() > 31 && !banned.contains(c))
            out += c;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Times and page ranges

qint64 hms2second(qint64 hour, qint64 minute, qint64 second)
{
    return hour * 3600 + minute * 60 + second;
}

std::optional<qint64> time2second(const QString &val)
{
    if (val.isEmpty())
        return 0;
    const QStringList parts = val.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    // The parts have no upper limit of 59: "0:90:0" is 5400 seconds.
    const auto h = pyInt(parts[0]), m = pyInt(parts[1]), s = pyInt(parts[2]);
    if (!h || !m || !s)
        return std::nullopt;
    // Parts too large for the sum are not a time either.
    qint64 hours = 0, minutes = 0, total = 0;
    // Each step is tested, because signed overflow is undefined in C++.
    if (qMulOverflow(*h, qint64(3600), &hours) || qMulOverflow(*m, qint64(60), &minutes)
        || qAddOverflow(hours, minutes, &total) || qAddOverflow(total, *s, &total))
        return std::nullopt;
    return total;
}

// 3725 gives 1, 2 and 5. Hours do not wrap at 24.
Hms second2time(qint64 seconds)
{
    return {seconds / 60 / 60, seconds / 60 % 60, seconds % 60};
}

std::optional<QString> calcTimeRange(const QString &start, const QString &end)
{
    // strptime "%H:%M:%S": one or two digits per part, within the clock's range.
    static const QRegularExpression clock(
        QStringLiteral("\\A(2[0-3]|[0-1][0-9]|[0-9]):([0-5][0-9]|[0-9]):([0-5][0-9]|[0-9])\\z"));
    auto seconds = [](const QString &t) -> std::optional<qint64> {
        const auto m = clock.match(t);
        if (!m.hasMatch())
            return std::nullopt;
        // The pattern allows two digits a part at most, so neither toInt nor the sum can fail.
        return hms2second(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    };
    const auto a = seconds(start), b = seconds(end);
    if (!a || !b)
        return std::nullopt;
    qint64 diff = *b - *a;
    QString prefix;
    // An end before the start counts as the next day, written like a negative Python timedelta:
    // 23:00:00 to 01:30:00 is -77400, plus 86400 makes 9000, hence "-1 day, 2:30:00".
    if (diff < 0) {
        prefix = QStringLiteral("-1 day, ");
        diff += 86400;
    }
    const Hms t = second2time(diff);
    return prefix + QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute, 2, 10, QLatin1Char('0'))
                        .arg(t.second, 2, 10, QLatin1Char('0'));
}

bool isValidPageRange(const QString &rangeText)
{
    // \A and \z hold the whole text; a "$" would let a final line break pass. Values are not
    // compared, so "5-3" and "0" pass.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(?:-[0-9]+)?(?:,[0-9]+(?:-[0-9]+)?)*\\z"));
    QString text = rangeText;
    text.remove(QLatin1Char(' '));
    return pattern.match(text).hasMatch();
}

// Pages keep the order of the text, repeats included. Empty text is one empty part and so gives
// nullopt. Page 0 is not filtered out.
std::optional<QList<int>> getRangeList(const QString &text, int maxValue)
{
    QList<int> out;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.contains(QLatin1Char('-'))) {
            const QStringList ends = part.split(QLatin1Char('-'));
            // Negative numbers cannot get through: "-3" splits into "" and "3", and pyInt refuses
            // the empty part.
            if (ends.size() != 2)
                return std::nullopt;
            const auto first = pyInt(ends[0]), last = pyInt(ends[1]);
            if (!first || !last)
                return std::nullopt;
            // Only the pages up to maxValue are walked, in the range's direction.
            const qint64 low = std::min(*first, *last), high = std::min<qint64>(std::max(*first, *last), maxValue);
            // "8-3" with maxValue 5 has low 3 and high 5, so 5, 4, 3 come out. A range wholly
            // above maxValue has high below low and adds nothing.
            if (*last >= *first)
                for (qint64 n = low; n <= high; ++n)
                    out << int(n);
            else
                for (qint64 n = high; n >= low; --n)
                    out << int(n);
        } else {
            const auto n = pyInt(part);
            if (!n)
                return std::nullopt;
            if (*n <= maxValue)
                out << int(*n);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files

QString fileHash(const QString &inPath, qint64 bufferSize)
{
    QFile file(inPath);
    // Frees the hash state on every way out. The seed is 0, and the buffer size affects the speed,
    // not the hash.
    const std::unique_ptr<XXH32_state_t, decltype(&XXH32_freeState)> state(XXH32_createState(), XXH32_freeState);
    bool ok = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && state && XXH32_reset(state.get(), 0) == XXH_OK;
    QByteArray buffer(qMax<qint64>(bufferSize, 1), Qt::Uninitialized);
    // read gives 0 at the end and a negative number on an error; the latter clears ok, so a partly
    // read file yields no hash.
    for (qint64 n = 0; ok && (n = file.read(buffer.data(), buffer.size())) != 0;)
        ok = n > 0 && XXH32_update(state.get(), buffer.constData(), size_t(n)) == XXH_OK;
    if (!ok) {
        qCritical().noquote() << QStringLiteral("ERR - calculate file hash: ") + file.errorString();
        return {};
    }
    return QStringLiteral("%1").arg(XXH32_digest(state.get()), 8, 16, QLatin1Char('0'));
}

// Removes a regular file or a link to one. Folders, devices and dangling links stay, without a
// message, and a missing file is no error.
void rmFile(const QString &filePath)
{
    std::error_code ec;
    const fs::path p = toFs(filePath);
    const fs::file_status link = fs::symlink_status(p, ec);
    if (ec)
        return;
    if (link.type() == fs::file_type::symlink) {
        // Remove the link itself; its target keeps its permission.
        if (fs::is_regular_file(p, ec) && !fs::remove(p, ec))
            qCritical().noquote() << QStringLiteral("Delete file: ") + fromFs(ec.message()) + QLatin1Char(' ');
        return;
    }
    if (link.type() != fs::file_type::regular)
        return;
    // Windows refuses to delete a read-only file, so write permission comes first.
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!ec)
        fs::remove(p, ec);
    if (ec)
        qCritical().noquote() << QStringLiteral("Delete file: ") + fromFs(ec.message()) + QLatin1Char(' ');
}

void rmDir(const QString &directory)
{
    std::error_code ec;
    const fs::path p = toFs(directory);
    const fs::file_status link = fs::symlink_status(p, ec);
    if (ec)
        return;
    // A link to a folder is refused, as Python's rmtree does, so nothing behind it is deleted.
    if (link.type() == fs::file_type::symlink) {
        if (fs::is_directory(p, ec))
            qCritical().noquote() << QStringLiteral("Delete directory: Cannot call rmtree on a symbolic link");
        return;
    }
    if (link.type() != fs::file_type::directory)
        return;
    fs::remove_all(p, ec);
    if (ec)
        qCritical().noquote() << QStringLiteral("Delete directory: ") + fromFs(ec.message()) + QStringLiteral(": '")
                + directory + QLatin1Char('\'');
}

bool isDirEmpty(const QString &directory)
{
    std::error_code ec;
    fs::directory_iterator it(toFs(directory), ec);
    if (ec) {
        qCritical().noquote() << QStringLiteral("Check if directory is empty: ") + fromFs(ec.message())
                + QStringLiteral(": '") + directory + QLatin1Char('\'');
        // An unreadable folder counts as empty, so true does not prove that nothing is in it; the
        // log tells the cases apart.
        return true;
    }
    return it == fs::directory_iterator();
}

// Makes the filter text of a Qt file dialog. Extensions come with their dot: ".mp3" and ".wav"
// give "All files(*.mp3 *.wav);;MP3 files(*.mp3);;WAV files(*.wav)".
QString genFilter(const QStringList &filter)
{
    if (filter.isEmpty())
        return LINUX ? QStringLiteral("All files(*)") : QStringLiteral("All files(*.*)");
    QStringList patterns;
    for (const QString &ext : filter)
        patterns << QLatin1Char('*') + ext;
    QString text = QStringLiteral("All files(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;");
    for (const QString &ext : filter)
        text += ext.mid(1).toUpper() + QStringLiteral(" files(*") + ext + QStringLiteral(");;");
    text.chop(2);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Revealing results

void openPaths(const QStringList &files)
{
    QString err;
    // A single folder is opened itself; other lists go to the platform's way of showing files.
    if (files.size() == 1 && QFileInfo(files.constFirst()).isDir()) {
        platform::openUrl(QUrl::fromLocalFile(files.constFirst()));
        return;
    }
    if (files.isEmpty())
        return;
    if (WIN)
        err = platform::win::openOnWin(files);
    else if (MAC)
        err = platform::mac::openOnMac(files);
    else
        err = platform::revealFiles(files);
    if (!err.isEmpty())
        qCritical().noquote() << QStringLiteral("ERR - select files failed: ") + err;
}

// ---------------------------------------------------------------------------------------------
// Network and versions

QString httpPost(const QString &url, const Json &data, int timeoutMs)
{
    const QUrl address(url, QUrl::StrictMode);
    // QUrl accepts a text without a scheme as a relative address, so the scheme is tested
    // separately.
    if (!address.isValid() || address.scheme().isEmpty()) {
        qCritical().noquote() << QStringLiteral("Http post error: unknown url type: ") + forLog(url);
        return {};
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(timeoutMs);
    const QByteArray body = QByteArray::fromStdString(pyJsonDumps(data));

    // Declared after manager and therefore destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks the caller, yet this thread's other events go on running, so callers may be
    // re-entered. The test avoids waiting for a signal already sent; a timeout aborts the reply
    // and so ends the wait too.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (reply->error() != QNetworkReply::NoError) {
        // Tells an answer with a failing status from no usable answer, such as a refused
        // connection or one broken off after a 200.
        if (status.isValid() && (code < 200 || code > 299))
            qCritical().noquote() << QStringLiteral("Http post http error: HTTP Error %1: ").arg(code)
                    + forLog(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        else
            qCritical().noquote() << QStringLiteral("Http post error: ") + forLog(reply->errorString());
        return {};
    }
    qInfo().noquote() << QStringLiteral("http post response code: %1").arg(code);
    const QByteArray raw = reply->readAll();
    // Stateless, so a character cut off at the end counts as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(raw);
    if (decoder.hasError()) {
        qCritical().noquote() << QStringLiteral("Http post error: the answer is not valid UTF-8");
        return {};
    }
    qInfo().noquote() << QStringLiteral("http post response content: ") + forLog(text);
    return text;
}

bool cmpVersion(const QString &server, const QString &local, int layer)
{
    const QStringList s = server.split(QLatin1Char('.'));
    const QStringList l = local.split(QLatin1Char('.'));
    // Parts are compared as numbers and the first difference decides, so "1.10" is newer than
    // "1.9".
    for (qsizetype i = 0; i < s.size(); ++i) {
        // With layer 2, "2.0.5" against "2.0.1" ends here as not newer.
        if (i + 1 > layer)
            return false;
        // Equal so far, and server has more parts: "2.0.1" is newer than "2.0", and so is "2.0.0".
        if (i >= l.size())
            return true;
        const auto a = pyInt(s[i]), b = pyInt(l[i]);
        if (!a || !b)
            return true; // a part that is not a number (or too long) counts as newer
        if (*a > *b)
            return true;
        if (*a < *b)
            return false;
    }
    // All parts of server are equal to local's, which may have more: "2.0" is not newer than
    // "2.0.1".
    return false;
}
