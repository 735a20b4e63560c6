/*
 * Allocates buffers whose last byte sits right before an inaccessible page, so any access just
 * past the end faults at once, and reports how far past which buffer the access went.
 * AllocateGuarded maps the data pages plus one, protects the last, and records that guard page and
 * the size in a fixed table of 4096 slots under a mutex; FreeGuarded finds the slot by the
 * returned pointer, clears it and unmaps. The SIGSEGV handler is installed once, on the first
 * allocation, and reads the table without the lock, which is why the slot fields are atomics.
 */
#include "guardedmemory.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kctest {

namespace {

// The buffers alive, for freeing and for naming a fault: slots read by the signal handler
// without a lock (a guard address is written last and cleared first).
struct Slot {
  std::atomic<std::uintptr_t> guard{0};
  std::atomic<std::size_t> size{0};
};
constexpr int kSlots = 4096;
Slot g_slots[kSlots];
std::mutex g_slotsMutex;
struct sigaction g_previous;
std::once_flag g_handlerOnce;

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void OnFault(int sig, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const Slot& slot : g_slots) {
    const std::uintptr_t guard = slot.guard.load(std::memory_order_acquire);
    if (guard != 0 && address >= guard && address < guard + PageSize()) {
      char text[160];
      const int n = std::snprintf(text, sizeof text,
                                  "guarded memory: an access %zu bytes past the end of a %zu-byte buffer\n",
                                  static_cast<std::size_t>(address - guard) + 1, slot.size.load());
      if (n > 0) (void)!::write(2, text, static_cast<std::size_t>(n));
      break;
    }
  }
  // The fault happens again on return, for the handler that was there before (the sanitizer's,
  // or the default that ends the process).
  ::sigaction(SIGSEGV, &g_previous, nullptr);
  (void)sig;
  (void)context;
}

void InstallHandler() {
  struct sigaction sa{};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, &g_previous);
}

}  // namespace

std::uint8_t* AllocateGuarded(std::size_t size) {
  if (size == 0) size = 1;
  const std::size_t page = PageSize();
  // For size 5000 and 4096-byte pages, (5000 + 4095) / 4096 gives 2 data pages, plus 1 guard, so 3
  // pages are mapped.
  const std::size_t pages = (size + page - 1) / page + 1;
  void* base = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto* guard = static_cast<std::uint8_t*>(base) + (pages - 1) * page;
  if (::mprotect(guard, page, PROT_NONE) != 0) {
    ::munmap(base, pages * page);
    return nullptr;
  }
  std::call_once(g_handlerOnce, InstallHandler);
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  for (Slot& slot : g_slots)
    if (slot.guard.load(std::memory_order_relaxed) == 0) {
      slot.size.store(size, std::memory_order_relaxed);
      slot.guard.store(reinterpret_cast<std::uintptr_t>(guard), std::memory_order_release);
      // The buffer starts size bytes before the guard, so its end meets the guard exactly and its
      // start need not be page aligned.
      return guard - size;
    }
  ::munmap(base, pages * page);
  // With every slot taken, the mapping is released and the allocation fails.
  return nullptr;
}

void FreeGuarded(std::uint8_t* data) {
  if (!data) return;
  const std::size_t page = PageSize();
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  for (Slot& slot : g_slots) {
    const std::uintptr_t guard = slot.guard.load(std::memory_order_relaxed);
    const std::size_t size = slot.size.load(std::memory_order_relaxed);
    // The slot is matched by the buffer's start, guard minus size, which is what AllocateGuarded
    // returned.
    if (guard != 0 && guard - size == reinterpret_cast<std::uintptr_t>(data)) {
      slot.guard.store(0, std::memory_order_release);
      const std::size_t pages = (size + page - 1) / page + 1;
      ::munmap(reinterpret_cast<std::uint8_t*>(guard) - (pages - 1) * page, pages * page);
      return;
    }
  }
}

}  // namespace kctest
