#pragma once
// Cutting audio and video files into pieces by stream copy.
#include "converter.h"

#include <QList>
#include <optional>
#include <QString>

#include <utility>

namespace media {

// A piece: (start, length) as the converter reads them: decimal seconds ("60", "12.5") or
// hours:minutes:seconds ("00:01:30").
using SplitPiece = std::pair<QString, QString>;

// Pieces of `step` seconds from 0 on, covering `dur` seconds; with `segment` the last piece
// takes the rest of the file (at least `step`, less than twice `step`). Throws MediaError for a
// step of 0 or less (the pieces would never advance).
QList<SplitPiece> genSplits(qint64 dur, qint64 step, bool segment = false);

// Seconds of a piece value, or nullopt when it is neither form above.
std::optional<double> pieceSeconds(const QString &value);

// How pieces are cut.
// Exact: at the given times (the converter seeks after reading the input; right for audio,
// where every packet starts a frame).
// KeyFrame: each piece starts at the key frame at or before its start (the converter seeks on
// the input) and ends at its end, so it holds its picture from the first frame and all that the
// range names; consecutive pieces may overlap by up to one key-frame interval.
// Tile: the pieces follow each other, as genSplits makes them, and only their starts count: the
// first starts at 0, every other on the first key frame at or after its start (every audio
// packet is one), and each ends where the next begins, the last at the end of the file. Every
// packet lands in exactly one piece: joined again, the pieces are the file. Pieces whose starts
// fall on the same key frame (or past the last one) are one piece; the pieces are numbered as
// made, and the log names the ones joined.
// KeyFrame and Tile pieces keep every stream of the input and, when the input has a video
// stream, must hold video. Every piece keeps the input's tags and attached pictures (covers).
enum class SplitCut { Exact, KeyFrame, Tile };

// Cuts every piece of `splits` out of inPath into the existing folder outPath, named
// "<stem> - <n><ext>" (n from 1; the stem shortened where the name would pass 255 bytes; made
// free like genUniqueFileName when taken, before the cut or during it). Each piece is written
// under a hidden temporary name (Tile: into a hidden folder, by one converter run) and takes its
// name only when the converter exited with 0 and the piece holds media. A failed piece does not
// stop the others; the answer is true when every piece was made, false for an empty list
// (nothing made is no success). Progress: whole percentages of the work, rising over the whole
// call. Throws MediaError when the converter cannot be started.
bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
                const QList<SplitPiece> &splits, const TaskControl &control, SplitCut cut = SplitCut::Exact);

// The converter's arguments for a Tile cut into the files "<folder>/<n><ext>" (n from 0): every
// stream of the input but its attached pictures, cut at `cuts` (seconds from the input's start,
// increasing; none: one piece).
QStringList tileArguments(const QString &inPath, const QList<int> &pictures, const QList<double> &cuts,
                          const QString &folder, const QString &ext);

// The converter's arguments for one piece of an Exact or KeyFrame cut (program excluded). An
// Exact cut of an input with attached pictures (their stream indexes) leaves them out: they
// are put back afterwards.
QStringList splitArguments(const QString &inPath, const SplitPiece &piece, const QString &outPath, SplitCut cut,
                           const QList<int> &pictures = {});

} // namespace media
