#pragma once
// Text helpers: Python-style texts that show in outputs, sizes, times, page ranges, versions.
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

// Translation hook: answers the text unchanged. (Inside QObject classes, QObject::tr hides it;
// call ::tr there, or QObject::tr, which answers the same text while no translator is loaded.)
QString tr(const QString &msg);

// ---- Python-style text helpers ----
// Stem and suffix by the last dot; a dot at the first or last position is no suffix.
QString fileStem(const QString &name);
QString fileSuffix(const QString &name); // with its dot, or ""
// fileStem of the last part of a path ("/a/b.tar.gz" -> "b.tar").
QString pathStem(const QString &path);
// stem + tail as one file name of at most 255 bytes: the stem is cut by whole characters where
// the name would be longer ("<stem> - 2.mp4" keeps its " - 2.mp4").
QString fitFileName(const QString &stem, const QString &tail);
// printf-style "%1.1f" etc. (round half to even on the exact binary value, as C printf does).
QString formatFixed(double value, int decimals);
// Python float text (repr): 1.0, 0.1, 1e+16, inf, nan.
QString pyFloat(double value);
// Python repr of a text ('a.mp3', "it's") and str of a list of texts (['a', 'b']), for log lines.
QString pyRepr(const QString &text);
QString pyListText(const QStringList &items);
// Python int(text): blanks around, an optional sign, ASCII decimal digits. nullopt otherwise.
std::optional<qint64> pyInt(const QString &text);
// JSON text as Python's json.dumps writes it: ", " and ": " separators, non-ASCII as \uXXXX.
std::string pyJsonDumps(const Json &value);
// Python's normal form of a path: repeated "/", "." parts and a trailing "/" dropped.
QString pyNormPath(const QString &path);

// ---- Sizes ----
// "%s Btyes" below 1024, then "%1.1f KB/MB/GB/TB" in steps of 1024.
QString formatBytes(qint64 fileSize);
// Fits inSize into the box outSize keeping the ratio; never enlarges; a zero anywhere -> outSize.
QSize adjustSize(const QSize &inSize, const QSize &outSize);
// Removes control characters and / : * ? < > | blank " ' \ from a file name.
QString valid_filename(const QString &filepath);

// ---- Times and page ranges ----
struct Hms
{
    qint64 hour = 0, minute = 0, second = 0;
    bool operator==(const Hms &) const = default;
};
qint64 hms2second(qint64 hour, qint64 minute, qint64 second);
// "h:m:s" (any digits per part) -> seconds; "" -> 0; nullopt for any other form.
std::optional<qint64> time2second(const QString &val);
Hms second2time(qint64 seconds);
// "HH:MM:SS" end minus start as "H:MM:SS", or "-1 day, H:MM:SS"; nullopt on a bad clock time.
std::optional<QString> calcTimeRange(const QString &start, const QString &end);
// "1,3-5" style text (blanks ignored); form only.
bool isValidPageRange(const QString &rangeText);
// Page numbers of a range text, those above maxValue left out; nullopt on a bad part.
std::optional<QList<int>> getRangeList(const QString &text, int maxValue);

// ---- Versions ----
// True when server is newer than local, comparing at most `layer` dotted parts.
bool cmpVersion(const QString &server, const QString &local, int layer = 10);
