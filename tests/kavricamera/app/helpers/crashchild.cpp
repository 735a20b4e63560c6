// A process that installs the crash log and then fails the way its argument says; the crash log
// tests run it (a copy of it, in a folder of their own) and read the log it leaves.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kavricamera/app/crashlog.h"
#include "platform/sync.h"

__attribute__((noinline)) void KcWriteThroughNull(int* target) {
  asm volatile("" : "+r"(target));
  *target = 42;  // the faulting line
}

__attribute__((noinline)) int KcDivide(int a, int b) {
  asm volatile("" : "+r"(b));
  return a / b;
}

__attribute__((noinline)) void KcThrowUncaught() { throw std::runtime_error("export queue broken"); }

__attribute__((noinline)) void KcIllegalInstruction() { __builtin_trap(); }

// Reads a mapped page of a file that was cut short after it was mapped: SIGBUS.
__attribute__((noinline)) int KcReadPastTheFile(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::ftruncate(fd, 8192) != 0) return 1;
  auto* mapped = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (mapped == MAP_FAILED || ::ftruncate(fd, 0) != 0) return 1;
  return mapped[4096];
}

// Recursion that ends only far beyond any thread's stack: the thread runs out of stack.
__attribute__((noinline)) int KcRecurseForever(volatile char* previous, long depth) {
  volatile char frame[512];
  frame[0] = previous ? previous[0] : 1;
  if (depth > (1L << 40)) return frame[0];
  return KcRecurseForever(frame, depth + 1) + frame[1];
}

// A thread started the way the application starts its workers.
unsigned KcOverflowWorker(void*) { return static_cast<unsigned>(KcRecurseForever(nullptr, 0)); }

namespace {
pthread_barrier_t g_barrier;
void* FailTogether(void*) {
  pthread_barrier_wait(&g_barrier);
  KcWriteThroughNull(nullptr);
  return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  if (RunCrashSymbolizer(argc, argv)) return 0;
  if (!InstallCrashExceptionFilter()) std::fprintf(stderr, "no crash log\n");
  const char* how = argc > 1 ? argv[1] : "";
  if (!std::strcmp(how, "segv")) KcWriteThroughNull(nullptr);
  if (!std::strcmp(how, "fpe")) return KcDivide(1, 0);
  if (!std::strcmp(how, "abort")) std::abort();
  if (!std::strcmp(how, "terminate")) KcThrowUncaught();
  if (!std::strcmp(how, "worker")) {
    std::thread t([] { KcWriteThroughNull(nullptr); });
    t.join();
  }
  if (!std::strcmp(how, "ill")) KcIllegalInstruction();
  if (!std::strcmp(how, "segv-without-helper")) {
    ::unlink(argv[0]);  // the symbol helper is a copy of this executable: it cannot start now
    KcWriteThroughNull(nullptr);
  }
  if (!std::strcmp(how, "bus") && argc > 2) return KcReadPastTheFile(argv[2]);
  if (!std::strcmp(how, "overflow")) return KcRecurseForever(nullptr, 0);
  if (!std::strcmp(how, "worker-overflow")) {
    unsigned id = 0;
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &KcOverflowWorker, nullptr, 0, &id));
    ::WaitForSingleObject(t, INFINITE);
  }
  if (!std::strcmp(how, "two-threads")) {
    pthread_barrier_init(&g_barrier, nullptr, 3);
    pthread_t a, b;
    pthread_create(&a, nullptr, FailTogether, nullptr);
    pthread_create(&b, nullptr, FailTogether, nullptr);
    pthread_barrier_wait(&g_barrier);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
  }
  std::puts("no crash");
  return 0;
}
