#pragma once
// Who owns a piece of work left on disk: a running process, told apart from a later process
// that got the same number.
#include <QString>

namespace platform {

// This process: "<pid>-<start>-<boot>" (file-name safe), the same for the whole run.
QString processIdentity();
// Whether the process of an identity still runs. An identity of another form, or one whose
// owner cannot be told, counts as running (its work is never touched).
bool processRunning(const QString &identity);

} // namespace platform
