#include "platform/signalstack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace platform {

namespace {

// 64 KiB and at least the system's minimum; the crash handler unwinds and formats on it.
std::size_t SignalStackSize() {
  const long minimum = SIGSTKSZ;
  return minimum > 64 * 1024 ? static_cast<std::size_t>(minimum) : 64 * 1024;
}

// The stack this thread was given; taken down and released when the thread ends.
struct ThreadSignalStack {
  void* memory = nullptr;
  std::size_t size = 0;
  ~ThreadSignalStack() {
    if (!memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, size);
  }
};

thread_local ThreadSignalStack t_stack;

}  // namespace

bool EnsureSignalStackForThisThread() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  if (!(current.ss_flags & SS_DISABLE) && current.ss_sp) return true;  // it has one
  const std::size_t size = SignalStackSize();
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(memory, size);
    return false;
  }
  t_stack.memory = memory;
  t_stack.size = size;
  return true;
}

}  // namespace platform
