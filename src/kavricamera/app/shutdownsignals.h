// SIGTERM, SIGINT and SIGHUP end the application in order.
//
// The handler only notes the signal and wakes a watcher thread (async-signal-safe); the watcher
// posts WM_KC_END_SESSION (signal, 0) to the window given to SetShutdownTarget, which closes
// without asking; a file chooser open meanwhile (a program the UI thread waits for) is cancelled
// so the window gets the message. The window's destruction then stops the exports (their partial outputs and
// lens-map folders go with them) before the process exits. A signal that arrives before there is
// a window is kept (PendingShutdownSignal) for the start-up to act on. A second signal while the
// orderly end is under way ends the process at once with 128 + its number.
#pragma once

#include "platform/messages.h"

// Installs the handlers and starts the watcher; once per process, on the main thread.
bool InstallShutdownSignals();
// The window that is told (nullptr: none; the signal is only kept).
void SetShutdownTarget(HWND window);
// The first termination signal received, or 0.
int PendingShutdownSignal();
