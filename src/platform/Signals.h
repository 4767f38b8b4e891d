#pragma once

#include <csignal>

namespace platform {

// What the process does on SIGINT, SIGTERM and SIGHUP once HandleQuitSignals
// has run.
enum class QuitSignalAction {
    // The handler only notes the signal. The program ends as on a close
    // request: every loop that runs for long, waits for events or shows a box
    // checks QuitSignalled() at least every few tens of milliseconds and
    // returns (a box as if cancelled). Nothing wakes a thread blocked in
    // SDL_WaitEvent, so such loops wait in slices (SDL_WaitEventTimeout).
    // The viewer, which must still write its recording, works this way. A
    // second quit signal ends the process as RemoveOutputsAndEnd does, for
    // when something does not return (a blocking system box).
    NoteAndReturn,
    // The handler removes every registered temporary output (below) and then
    // ends the process by the same signal with its default action, so a shell
    // sees status 128 + the signal. For runs whose only state worth keeping is
    // a finished output: the companion tool.
    RemoveOutputsAndEnd,
};

// Installs the handlers, replacing earlier ones (SDL's included: SDL is told
// not to install its own). Call it early in main, before any thread starts, so
// that the signals reach no thread with another disposition.
void HandleQuitSignals(QuitSignalAction action);

// True once one of the three signals has arrived.
bool QuitSignalled();
// The first quit signal that arrived, or 0.
int QuitSignalNumber();

// Temporary outputs the RemoveOutputsAndEnd handler unlinks. RegisterTemporary
// copies `path` and returns its slot, or -1 when the path is too long or all
// slots are taken (the file is then left behind by a signal). Unregister once
// the file is renamed or removed. Used by OutputFile; the handler only calls
// unlink(), which is safe in a signal handler.
int RegisterTemporaryOutput(const char* path);
void UnregisterTemporaryOutput(int slot);

// While one lives, a quit signal also ends (SIGKILL) the child processes of
// the process's main thread. SDL shows its own message box in a child process
// and waits for it without ever returning to us; ending the child ends the
// box, so that the program sees the signal and ends as on a close request. Put
// it around such a blocking call on the main thread only.
class QuitSignalEndsChildren {
public:
    QuitSignalEndsChildren();
    ~QuitSignalEndsChildren();
    QuitSignalEndsChildren(const QuitSignalEndsChildren&) = delete;
    QuitSignalEndsChildren& operator=(const QuitSignalEndsChildren&) = delete;
};

// Blocks the three signals on the calling thread while it lives, so that a
// file is created and registered as one step.
class QuitSignalsBlocked {
public:
    QuitSignalsBlocked();
    ~QuitSignalsBlocked();
    QuitSignalsBlocked(const QuitSignalsBlocked&) = delete;
    QuitSignalsBlocked& operator=(const QuitSignalsBlocked&) = delete;

private:
    sigset_t previous;
};

} // namespace platform
