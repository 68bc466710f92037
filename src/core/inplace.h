#pragma once
// In-place edits by child programs: the program writes an edited copy beside the real file
// (tempPathFor), the copy is checked, then put in the file's place.
#include "core/leftovers.h"
#include "platform/filehandle.h"

#include <QString>

#include <functional>

#include <optional>

// The file a path names with every link resolved; "" when it does not exist.
QString realFile(const QString &path);

class TaskControl;

// One edit of a file by a child program (it writes an edited copy beside the file, tempPathFor),
// which owns the file from before the program first reads it until the result is in place and
// synced: it holds the file's lock (flock) all along, so another edit of the file, in this
// instance or another, waits for it and is then made from its result. Ended (the lock given up)
// when destroyed.
class FileEdit
{
public:
    FileEdit() = default;
    FileEdit(const FileEdit &) = delete;
    FileEdit &operator=(const FileEdit &) = delete;

    // Takes the file at target, a real file (no link): waits while another edit holds its lock
    // (until control is cancelled), then finishes a rewrite of it that failed half-way in this
    // process, or that a process which is gone left (finishRewrite), so that the edit starts from
    // its whole version, and notes the file's state (identity, size, modification and change
    // time). False (error set) when cancelled, when target is not a regular file, while another
    // running process has an unfinished rewrite of it, or when one cannot be finished: the edit
    // must not run then.
    bool begin(const QString &target, const TaskControl &control, QString *error);

    // Puts `edited` (from tempPathFor(target)) in the file's place, once the file is checked to
    // be the one begin() noted, unchanged (else nothing changes and the edit fails: another
    // program wrote it meanwhile). A file with other names (hard links) is rewritten in place and
    // keeps them: the rewrite is journaled (noteRewrite) with the file's fingerprint and edited's
    // hash once `edited` is synced, before the file's write bit is lent or a byte of it changes,
    // so a kill during it is finished at the next start; its space is reserved (or, where the
    // file system cannot, its free space checked) so a full disk fails before a byte of it
    // changes, and the bytes in place are noted after each piece. A read-only one gets its
    // owner's write bit for the rewrite, and every one its exact bits back after (set-ID bits
    // too, which the kernel clears at a write by a user who is not root); one this process may
    // not open for writing nor lend the bit to (another user's), or whose rewrite cannot be
    // journaled, is left as it was and the edit fails. A file with one name: the copy takes its
    // permission bits, is synced and renamed over it, and the folder synced. On success `edited`
    // is gone. On failure (*error set) the file is unchanged and `edited` is left for the caller
    // to discard, but for a rewrite in place that failed once the file had changed (a disk
    // error, after a second try): that one stays journaled with `edited` (discardTemp keeps it)
    // for the next start, or for the next edit's begin().
    bool replaceWith(const QString &edited, QString *error);

private:
    QString path;
    platform::FileHandle file; // holds the lock
    platform::FileIdentity read; // the file as begin() noted it
};

// Finishes a rewrite cut short (the sweep at start, or an edit's begin: owned, the identity of
// the file it holds the lock of), only from the edited copy journaled (its
// bytes unchanged) and only on a file every byte of which is the run's: edited's first bytes,
// at least as many as the run noted, then the original's by its fingerprint (taken before the
// first byte changed). It looks under the file's name, then under its other names in its
// folder, so that every name ends whole (in a folder brought back as a copy, at every file in
// such a state, but another name holding only the original). A finished file is synced before
// the copy goes; a write bit the run had lent and set-ID bits a write cleared are given back.
// Anything else (a later edit, the user's bytes, a rewrite journaled by an earlier version) is
// left as it is: the copy is kept under a visible name beside it, "<stem> (recovered)<ext>"
// (never over anything), and the log names both; so it is when the file is gone. A missing copy
// is a finished rewrite. False (error set, nothing removed, the journal kept for a later start)
// while the folder is not there or not the one journaled (a folder brought back from another
// disk, with the copy beside the file, counts as back), while only something that is not a
// regular file stands under the name, or when a step fails (a sync, the copy's removal). A copy
// that is gone is a finished rewrite while its folder is the one journaled; in another folder
// with a regular file at the file's name (one restored from a backup, or brought back without
// its hidden files) nothing can finish it: the rewrite is given up, with a log line that says
// from the fingerprint what each name of the file there holds.
bool finishRewrite(const RewriteRecord &rewrite, QString *error, const platform::FileIdentity *owned = nullptr);

// Tests: called at each step of an edit, on its thread: Owned (begin() holds the file, before
// the child program reads it), Replacing (replaceWith called, the file not yet checked), and in a
// rewrite in place: Journaled (nothing of target changed yet), Reserving (its write bit lent
// where it was read-only, its space not yet reserved), Piece (a piece written into target, its
// state not yet noted), Copied (noted), Synced (target whole and synced, edited not yet
// removed). An empty function removes it.
enum class RewriteStep { Owned, Replacing, Journaled, Reserving, Piece, Copied, Synced };
void setRewriteHook(std::function<void(RewriteStep)> hook);

// Whether the edit of one field took, judged from the field's text before and after (nullopt:
// the field is absent): a text reads back as written (compared with blanks simplified), or at
// least changed where the writer words values its own way ("de" -> "deu"); an empty text leaves
// the field absent, empty or changed.
bool editTook(const QString &written, const std::optional<QString> &before, const std::optional<QString> &after);
