#pragma once
// In-place edits by child programs: the program writes an edited copy beside the real file
// (tempPathFor), the copy is checked, then put in the file's place.
#include "platform/filehandle.h"

#include <QString>

#include <functional>

#include <optional>

// The file a path names with every link resolved; "" when it does not exist.
QString realFile(const QString &path);

// Puts `edited` (a temporary beside `target`, from tempPathFor) in the place of `target`, a real
// file (no link). A file with other names (hard links) is rewritten in place and keeps them: its
// space is reserved first, so a full disk fails before a byte of it changes, and the rewrite is
// journaled (noteRewrite) once `edited` is synced, so a kill during it is finished at the next
// start. A read-only one gets its owner's write bit for the rewrite and its exact bits back
// after; one this process may not open for writing nor lend the bit to (another user's) is left
// as it was and the edit fails. Otherwise, and where the file system cannot reserve space, the
// copy takes target's permission bits and is renamed over it. On success `edited` is gone. On
// failure (*error set) target is unchanged and `edited` is left for the caller to discard, but
// for a rewrite in place that failed once target had changed (a disk error, after a second
// try): that one stays journaled with `edited` (discardTemp keeps it) for the next start.
bool replaceWithEdited(const QString &edited, const QString &target, QString *error);

// Finishes a rewrite cut short (the sweep at start). Only an edited copy that still has the
// identity it was journaled with (editedId; unknown in journals of earlier versions) is used:
// while target is still the file `identity` names, the copy goes whole over it, synced, then is
// removed. Once target was renamed, removed or replaced, the copy is the only whole version: it
// is kept under a visible name beside target, "<stem> (recovered)<ext>" (never over anything),
// and that name is logged. A missing copy is a finished rewrite, unless target's folder is not
// there (a disk not mounted): false then, as when a step fails (error set, nothing removed). A
// read-only target is lent write permission as in a rewrite, and the bits a killed rewrite had
// lent are given back.
bool finishRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity,
                   const std::optional<platform::FileIdentity> &editedId, QString *error);

// Tests: called at each step of a rewrite in place, on its thread: Journaled (nothing of target
// changed yet), Copied (after each piece written into target), Synced (target whole and synced,
// edited not yet removed). An empty function removes it.
enum class RewriteStep { Journaled, Copied, Synced };
void setRewriteHook(std::function<void(RewriteStep)> hook);

// Whether the edit of one field took, judged from the field's text before and after (nullopt:
// the field is absent): a text reads back as written (compared with blanks simplified), or at
// least changed where the writer words values its own way ("de" -> "deu"); an empty text leaves
// the field absent, empty or changed.
bool editTook(const QString &written, const std::optional<QString> &before, const std::optional<QString> &after);
