/*
 * Text helpers that split and fit file names, write numbers, strings, lists and JSON the way
 * Python does, and handle sizes, clock times, page ranges and versions. pyInt is the strict
 * integer parser beneath the time, page range and version code, where its nullopt either fails the
 * whole parse or, for versions, decides the comparison. pyFloat also serves the JSON writer, which
 * recurses through a value and appends to a single string. Apart from constant tables and
 * patterns, nothing is kept between calls.
 */
#include "core/text.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

QString tr(const QString &msg)
{
    return msg;
}

// ---- Python-style helpers

QString fileStem(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading or trailing dot starts no suffix: ".profile" and "name." are returned whole, while
    // "a.tar.gz" gives "a.tar". fileSuffix uses the same test, so stem and suffix always join up
    // to the full name.
    if (dot <= 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

QString pathStem(const QString &path)
{
    return fileStem(QFileInfo(path).fileName());
}

// Cuts the stem, never the tail, so that the name fits in 255 bytes of UTF-8, the usual limit for
// one file name. With the tail ".mp4" 251 bytes are left, enough for 83 characters of three bytes
// each. A tail that fills the limit by itself is returned alone.
QString fitFileName(const QString &stem, const QString &tail)
{
    qsizetype room = 255 - tail.toUtf8().size();
    qsizetype keep = 0;
    while (keep < stem.size()) {
        // A surrogate pair is measured and kept as one unit, since half of it would not be a valid
        // character.
        const qsizetype width = stem.at(keep).isHighSurrogate() && keep + 1 < stem.size() ? 2 : 1;
        const qsizetype bytes = stem.mid(keep, width).toUtf8().size();
        if (bytes > room)
            break;
        room -= bytes;
        keep += width;
    }
    return stem.left(keep) + tail;
}

QString fileSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

QString formatFixed(double value, int decimals)
{
    // Room for the largest double, which has 309 digits before the point, plus well over a hundred
    // decimals.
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
    // Tries one significant digit more each time until the text reads back equal; 17 digits are
    // enough for every double, so the loop ends with a usable buffer.
    int prec = 1;
    for (; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    // buf holds d.ddde±XX with `prec` significant digits.
    QString s = QString::fromLatin1(buf);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    const int exp = s.mid(e + 1).toInt();
    QString digits = s.left(e);
    const bool neg = digits.startsWith(QLatin1Char('-'));
    if (neg)
        digits.remove(0, 1);
    digits.remove(QLatin1Char('.'));
    QString out;
    // Python switches to exponent form below 1e-4 and from 1e16 on, with at least two exponent
    // digits: 1e16 becomes "1e+16".
    if (exp < -4 || exp >= 16) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        out += QStringLiteral("e%1%2").arg(exp < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(exp), 2, 10, QLatin1Char('0'));
    } else if (exp < 0) {
        // The point comes before all digits: 0.05 has the digits "5" and exponent -2, so one zero
        // is put in between.
        out = QStringLiteral("0.") + QString(-exp - 1, QLatin1Char('0')) + digits;
    } else if (digits.size() <= exp + 1) {
        // Whole numbers are padded up to the point and keep ".0": 100 has the digits "5" replaced
        // by "1" and exponent 2, giving "1", "00" and ".0".
        out = digits + QString(exp + 1 - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
    } else {
        out = digits.left(exp + 1) + QLatin1Char('.') + digits.mid(exp + 1);
    }
    return neg ? QLatin1Char('-') + out : out;
}

QString pyRepr(const QString &text)
{
    // Double quotes are used only when the text has a single quote and no double one, so it's
    // becomes "it's". With both kinds present, single quotes are used and the inner ones escaped.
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

// Accepts an optional sign and ASCII digits with white space around them. Empty text, a lone sign,
// other characters and values beyond 64 bits all give nullopt.
std::optional<qint64> pyInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    if (i == t.size())
        return std::nullopt;
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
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
            if (c < 0x20 || c > 0x7e)
                u(c); // surrogate pairs come out as two escapes
            else
                out += char(c);
        }
    }
    out += '"';
}

// Appends the value to out, calling itself for members and elements, so the depth of recursion
// follows the nesting. Separators are ", " and ": " as in Python's defaults, and object keys keep
// the order in which Json iterates them.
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
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // Handled before pyFloat, which would write "nan" and "inf" where Python's JSON writer
        // uses NaN and Infinity.
        out += std::isnan(d) ? std::string("NaN")
             : std::isinf(d) ? std::string(d > 0 ? "Infinity" : "-Infinity")
                             : pyFloat(d).toStdString();
        break;
    }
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

// Works on the text alone: repeated slashes, "." parts and a trailing slash go, so "/a//./b/"
// becomes "/a/b". A ".." part stays, because resolving it could change the meaning when links are
// involved.
QString pyNormPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral(".");
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QStringLiteral("."))
            parts << part;
    const QString joined = parts.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// ---- Sizes

QString formatBytes(qint64 fileSize)
{
    // Gives base to the power of count. The largest used, 1024^4 or 2^40, fits qint64 and is exact
    // as a double.
    auto byteIndices = [](int count, qint64 base = 1024) {
        qint64 v = 1;
        for (int i = 0; i < count; ++i)
            v *= base;
        return double(v);
    };
    const double kb = byteIndices(1), mb = byteIndices(2), gb = byteIndices(3), tb = byteIndices(4);
    const double size = double(fileSize);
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

// Shrinks to fit and keeps the proportions, but never enlarges: 4000×2000 into 1000×1000 takes the
// smaller ratio 0.25 and gives 1000×500. A zero side would make the ratio meaningless, so outSize
// is returned then.
QSize adjustSize(const QSize &inSize, const QSize &outSize)
{
    const int w = inSize.width(), h = inSize.height(), bw = outSize.width(), bh = outSize.height();
    if (w == 0 || h == 0 || bw == 0 || bh == 0)
        return outSize;
    if (w < bw && h < bh)
        return inSize;
    const double ratio = std::min(double(bw) / double(w), double(bh) / double(h));
    return QSize(int(w * ratio), int(h * ratio));
}

// Removes unwanted characters instead of replacing them, slashes and spaces included, so "a/b c"
// becomes "abc". The result can be empty.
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

// ---- Times and page ranges

qint64 hms2second(qint64 hour, qint64 minute, qint64 second)
{
    return hour * 3600 + minute * 60 + second;
}

// Empty text counts as 0, not as an error. Parts are not held to clock limits: "1:90:5" is 3600 +
// 5400 + 5 = 9005.
std::optional<qint64> time2second(const QString &val)
{
    if (val.isEmpty())
        return 0;
    const QStringList parts = val.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto h = pyInt(parts[0]), m = pyInt(parts[1]), s = pyInt(parts[2]);
    if (!h || !m || !s)
        return std::nullopt;
    // Parts too large for the sum are not a time either.
    qint64 hours = 0, minutes = 0, total = 0;
    if (qMulOverflow(*h, qint64(3600), &hours) || qMulOverflow(*m, qint64(60), &minutes)
        || qAddOverflow(hours, minutes, &total) || qAddOverflow(total, *s, &total))
        return std::nullopt;
    return total;
}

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
        return hms2second(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    };
    const auto a = seconds(start), b = seconds(end);
    if (!a || !b)
        return std::nullopt;
    qint64 diff = *b - *a;
    QString prefix;
    // An end before the start is taken as the next day and written like a negative Python
    // timedelta: 23:00:00 to 01:00:00 is -79200, plus 86400 is 7200, giving "-1 day, 2:00:00".
    // Without the added day second2time would return negative parts.
    if (diff < 0) {
        prefix = QStringLiteral("-1 day, ");
        diff += 86400;
    }
    const Hms t = second2time(diff);
    return prefix + QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute, 2, 10, QLatin1Char('0'))
                        .arg(t.second, 2, 10, QLatin1Char('0'));
}

// Checks the form only, after taking out spaces: "1 - 3, 5" passes, and so does the descending
// "9-2", which getRangeList walks downwards.
bool isValidPageRange(const QString &rangeText)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(?:-[0-9]+)?(?:,[0-9]+(?:-[0-9]+)?)*\\z"));
    QString text = rangeText;
    text.remove(QLatin1Char(' '));
    return pattern.match(text).hasMatch();
}

// Pages come out in the order written, duplicates included. One malformed part, even an empty one,
// makes the whole result nullopt.
std::optional<QList<int>> getRangeList(const QString &text, int maxValue)
{
    QList<int> out;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.contains(QLatin1Char('-'))) {
            const QStringList ends = part.split(QLatin1Char('-'));
            // No negative page gets through: "-3" splits into an empty end and "3", and pyInt
            // refuses the empty one.
            if (ends.size() != 2)
                return std::nullopt;
            const auto first = pyInt(ends[0]), last = pyInt(ends[1]);
            if (!first || !last)
                return std::nullopt;
            // Only the pages up to maxValue are walked, in the range's direction.
            const qint64 low = std::min(*first, *last), high = std::min<qint64>(std::max(*first, *last), maxValue);
            // With maxValue 4, "2-5" gives 2, 3, 4 and "5-2" gives 4, 3, 2. A range wholly above
            // maxValue has low above high and adds nothing. Clamping high also keeps a huge upper
            // end from being walked.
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

// ---- Versions

bool cmpVersion(const QString &server, const QString &local, int layer)
{
    const QStringList s = server.split(QLatin1Char('.'));
    const QStringList l = local.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (i + 1 > layer)
            return false;
        // All shared parts were equal, so the server's extra part makes it newer: 1.2.1 against
        // 1.2 with layer 3.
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
    return false;
}
