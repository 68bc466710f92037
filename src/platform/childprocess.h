#pragma once
// How a child program is started on each system.
class QProcess;

namespace platform {

// Prepares a process before start(). Linux: the child gets SIGKILL when the thread that starts it
// ends (PR_SET_PDEATHSIG), so no child outlives the program; call it on the thread that waits for
// the child. Windows: no console window. Elsewhere nothing.
void prepareChild(QProcess &process);

} // namespace platform
