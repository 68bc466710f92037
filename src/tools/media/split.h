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

// How pieces are cut. Exact: at the given times (the converter seeks after reading the input;
// right for audio, where every packet starts a frame). KeyFrame: each piece starts at the key
// frame at or before its start (the converter seeks on the input) and ends at its end, so it
// holds its picture from the first frame; consecutive pieces overlap by at most one key-frame
// interval and together cover the whole file. KeyFrame pieces keep every stream of the input
// and, when the input has a video stream, must hold video.
enum class SplitCut { Exact, KeyFrame };

// Cuts every piece of `splits` out of inPath into the existing folder outPath, named
// "<stem> - <n><ext>" (n from 1; the stem shortened where the name would pass 255 bytes; made
// free like genUniqueFileName when taken, before the cut or during it). Each piece is written
// under a hidden temporary name and renamed into place only when the converter exited with 0
// and the piece holds media. A failed piece does not stop the others; the answer is true
// when every piece was made, false for an empty list (nothing made is no success). Progress:
// whole percentages of the pieces' total length, rising over the whole call. Throws MediaError
// when the converter cannot be started.
bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
                const QList<SplitPiece> &splits, const TaskControl &control, SplitCut cut = SplitCut::Exact);

// The converter's arguments for one piece (program excluded).
QStringList splitArguments(const QString &inPath, const SplitPiece &piece, const QString &outPath, SplitCut cut);

} // namespace media
