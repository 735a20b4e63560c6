// Alternate signal stacks.
//
// A handler installed with SA_ONSTACK runs on the calling thread's alternate stack, so it still
// runs after that thread overflowed its own stack; but a thread has none until it asks for one.
// The crash log's handler needs it on every thread that may fail, so the threads the system
// starts ask for one first thing.
#pragma once

namespace platform {

// Gives the calling thread an alternate signal stack of its own, unless it has one already (one
// given earlier, or the sanitizers'). Once per thread; the stack is released when the thread
// ends. Any thread; returns false when no stack could be set.
bool EnsureSignalStackForThisThread();

}  // namespace platform
