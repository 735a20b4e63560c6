// Kernel objects and message queues share one lock and one condition variable (see sync.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/messages.h"
#include "platform/signalstack.h"
#include "platform/sync.h"
#include "platform/text.h"

using Clock = std::chrono::steady_clock;

// The one record behind every HANDLE: the HANDLE is a pointer to it, and only the fields of its
// kind are used.
struct KernelObject {
  enum class Kind { Event, Semaphore, Mutex, Thread };
  explicit KernelObject(Kind k) : kind(k) {}
  Kind kind;
  // Starts at 1 for the creator's handle; each DuplicateHandleRef and each wait in progress adds
  // one, and the object is deleted when it reaches 0.
  int refs = 1;  // under the global lock
  // event
  bool manualReset = false;
  bool signalled = false;
  // semaphore
  LONG count = 0;
  LONG maximum = 0;
  // mutex
  DWORD owner = 0;
  unsigned recursion = 0;
  std::wstring name;
  // Descriptor of the file flock'd for a named mutex, held until the object is destroyed; closing
  // it releases the lock for other processes.
  int lockFd = -1;
  // thread
  bool finished = false;
  // Reported by GetExitCodeThread until the thread's start routine returns.
  DWORD exitCode = STILL_ACTIVE;
};

namespace {

// Leaked on purpose: detached threads and exit-time destructors may still use them.
std::mutex& globalLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& globalCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}
// A handle is accepted only while its pointer is in this set; destroyLocked removes it before
// deleting.
std::unordered_set<KernelObject*>& liveObjects() {
  static auto* s = new std::unordered_set<KernelObject*>;
  return *s;
}
// Names open in this process; another process holding the same name is seen only through the lock
// file.
std::unordered_map<std::wstring, KernelObject*>& namedMutexes() {
  static auto* m = new std::unordered_map<std::wstring, KernelObject*>;
  return *m;
}

thread_local DWORD tlsLastError = 0;
// 0 until the thread is given an id, either by _beginthreadex before it starts or lazily by
// GetCurrentThreadId.
thread_local DWORD tlsThreadId = 0;
std::atomic<DWORD> nextThreadId{1};

using Lock = std::unique_lock<std::mutex>;

HANDLE registerObject(KernelObject* o) {
  std::lock_guard<std::mutex> lock(globalLock());
  liveObjects().insert(o);
  return o;
}

bool validLocked(HANDLE h) { return h && liveObjects().count(h) != 0; }

void destroyLocked(KernelObject* o) {
  liveObjects().erase(o);
  // The name entry is erased only when it still refers to this object.
  if (o->kind == KernelObject::Kind::Mutex && !o->name.empty()) {
    auto it = namedMutexes().find(o->name);
    if (it != namedMutexes().end() && it->second == o) namedMutexes().erase(it);
  }
  if (o->lockFd >= 0) ::close(o->lockFd);
  delete o;
}

void unrefLocked(KernelObject* o) {
  if (--o->refs == 0) destroyLocked(o);
}

bool isSignalledLocked(const KernelObject* o, DWORD tid) {
  switch (o->kind) {
    case KernelObject::Kind::Event: return o->signalled;
    case KernelObject::Kind::Semaphore: return o->count > 0;
    // A mutex counts as signalled to its own owner, which makes waits on it recursive.
    case KernelObject::Kind::Mutex: return o->owner == 0 || o->owner == tid;
    case KernelObject::Kind::Thread: return o->finished;
  }
  return false;
}

void acquireLocked(KernelObject* o, DWORD tid) {
  switch (o->kind) {
    case KernelObject::Kind::Event:
      // An auto-reset event is consumed by the one waiter that takes it; a manual-reset event
      // stays signalled for every waiter.
      if (!o->manualReset) o->signalled = false;
      break;
    case KernelObject::Kind::Semaphore: --o->count; break;
    case KernelObject::Kind::Mutex:
      o->owner = tid;
      ++o->recursion;
      break;
    case KernelObject::Kind::Thread: break;
  }
}

// Sleeps on the global condition variable until the deadline; false when it has passed.
bool waitUntil(Lock& lock, bool infinite, Clock::time_point deadline) {
  if (infinite) {
    globalCv().wait(lock);
    return true;
  }
  // True on a notification or spurious wake before the deadline; the caller rechecks its condition
  // either way.
  return globalCv().wait_until(lock, deadline) != std::cv_status::timeout || Clock::now() < deadline;
}

// ---- message queues ------------------------------------------------------------------------

struct SentMessage {
  // Lives on the sender's stack; the sender waits until done is set by the handling thread or by
  // endThreadQueue when the target thread ends.
  MSG msg;
  LRESULT result = 0;
  bool done = false;
};

struct QueuedMessage {
  MSG msg;
  // Called once to free the payload carried in wParam and lParam, whether the message is
  // dispatched, dropped or refused.
  PayloadRelease release = nullptr;
};

struct ThreadQueue {
  DWORD threadId = 0;
  // Set to false when the thread ends; posts and sends to its windows are refused from then on.
  bool alive = true;
  std::deque<QueuedMessage> posted;
  std::deque<SentMessage*> sent;
  bool quit = false;
  int quitCode = 0;
};

struct WindowEntry {
  std::shared_ptr<ThreadQueue> queue;
  // Held by shared_ptr so a call already running keeps its procedure when SetWindowProc replaces
  // it.
  std::shared_ptr<WindowProc> proc;
};

std::unordered_map<HWND, WindowEntry>& windows() {
  static auto* w = new std::unordered_map<HWND, WindowEntry>;
  return *w;
}
// Steps by 0x10: the first windows are 0x100, 0x110, 0x120.
std::uintptr_t nextWindowId = 0x100;  // under the global lock; handles are never reused

void releasePayload(const QueuedMessage& q) {
  if (q.release) q.release(q.msg.message, q.msg.wParam, q.msg.lParam);
}

// The thread's queue; on thread exit it is marked dead and its undelivered payloads released.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder();
};
thread_local QueueHolder tlsQueue;

// A message retrieved but not yet dispatched; released by DispatchMessageW or the next retrieval.
thread_local QueuedMessage tlsPendingRelease;

// The slot is emptied before the release runs, so it is already empty while the release routine
// runs.
void flushPendingRelease() {
  QueuedMessage q = tlsPendingRelease;
  tlsPendingRelease = QueuedMessage{};
  releasePayload(q);
}

// Marks the calling thread's queue dead and releases its undelivered payloads. Runs when a thread
// started by _beginthreadex returns (before its handle is signalled) and again, for any queue
// made later, when the thread's storage goes.
void endThreadQueue() {
  flushPendingRelease();
  std::shared_ptr<ThreadQueue> queue = std::move(tlsQueue.queue);
  tlsQueue.queue = nullptr;
  if (!queue) return;
  std::deque<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(globalLock());
    queue->alive = false;
    dropped.swap(queue->posted);
    // Each waiting sender wakes with its result still 0.
    for (SentMessage* s : queue->sent) s->done = true;
    queue->sent.clear();
  }
  globalCv().notify_all();
  // Released outside the lock, so a release routine may call functions here that take it.
  for (auto& q : dropped) releasePayload(q);
}

QueueHolder::~QueueHolder() { endThreadQueue(); }

// Caller holds the global lock.
std::shared_ptr<ThreadQueue> currentQueueLocked() {
  // A thread gets its queue the first time it posts, waits with pumping, creates a window or asks
  // for messages.
  if (!tlsQueue.queue) {
    tlsQueue.queue = std::make_shared<ThreadQueue>();
    tlsQueue.queue->threadId = GetCurrentThreadId();
  }
  return tlsQueue.queue;
}

std::shared_ptr<WindowProc> procOfLocked(HWND hwnd) {
  auto it = windows().find(hwnd);
  return it == windows().end() ? nullptr : it->second.proc;
}

// Handles every message sent to the calling thread's windows; the lock is dropped around calls.
void handleSentLocked(Lock& lock, const std::shared_ptr<ThreadQueue>& queue) {
  while (!queue->sent.empty()) {
    SentMessage* s = queue->sent.front();
    queue->sent.pop_front();
    auto proc = procOfLocked(s->msg.hwnd);
    // A message this thread retrieved and has not dispatched yet stays alive while the handler
    // runs; one the handler retrieves and leaves undispatched is released when it returns.
    const QueuedMessage retrieved = tlsPendingRelease;
    tlsPendingRelease = QueuedMessage{};
    lock.unlock();
    // The lock is dropped so the handler may itself send, post or wait.
    LRESULT r = (proc && *proc) ? (*proc)(s->msg.hwnd, s->msg.message, s->msg.wParam, s->msg.lParam) : 0;
    flushPendingRelease();
    tlsPendingRelease = retrieved;
    lock.lock();
    // The result is stored before done, both under the lock, so the sender reads it only after the
    // handler has returned.
    s->result = r;
    s->done = true;
    globalCv().notify_all();
  }
}

bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  // lo and hi both 0 take every message; otherwise the range is inclusive, and a null hwnd matches
  // every window.
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Takes the first matching posted message, or WM_QUIT once no posted message matches.
bool takeMessageLocked(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(it->msg, hwnd, lo, hi)) continue;
    *out = it->msg;
    if (remove) {
      // A removed message's payload moves to the pending slot until DispatchMessageW or the next
      // retrieval; a peek without removal leaves it in the queue.
      tlsPendingRelease = *it;
      q.posted.erase(it);
    }
    return true;
  }
  // WM_QUIT is reported only when no posted message matches, ignores the window filter, and is
  // cleared only when removed.
  if (q.quit && (lo == 0 && hi == 0 ? true : (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quitCode);
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

BOOL post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadRelease release) {
  QueuedMessage q{MSG{hwnd, message, wParam, lParam, GetTickCount()}, release};
  {
    std::lock_guard<std::mutex> lock(globalLock());
    auto it = windows().find(hwnd);
    if (it != windows().end() && it->second.queue->alive) {
      it->second.queue->posted.push_back(q);
      globalCv().notify_all();
      return TRUE;
    }
  }
  // A message to an unknown window or to a thread that has ended has its payload released at once.
  releasePayload(q);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

DWORD waitImpl(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, bool pump, bool wakeOnMessage) {
  if (count == 0 && !wakeOnMessage) {
    // No handles, no message wake and no timeout could never return, so it is refused; with a
    // finite timeout it simply sleeps and returns WAIT_TIMEOUT.
    if (ms == INFINITE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const DWORD tid = GetCurrentThreadId();
  const bool infinite = ms == INFINITE;
  // The deadline is unused when infinite.
  const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);
  Lock lock(globalLock());
  for (DWORD i = 0; i < count; ++i) {
    if (!validLocked(handles[i])) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  // Keep the objects alive while waiting, even if another thread closes them.
  for (DWORD i = 0; i < count; ++i) ++handles[i]->refs;
  std::shared_ptr<ThreadQueue> queue = (pump || wakeOnMessage) ? currentQueueLocked() : nullptr;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (pump) handleSentLocked(lock, queue);
    if (waitAll) {
      // With no handles a wait-all is never satisfied, so MsgWaitForMultipleObjects with count 0
      // ends only on a message or the timeout.
      bool all = count > 0;
      for (DWORD i = 0; i < count; ++i) all = all && isSignalledLocked(handles[i], tid);
      if (all) {
        // All objects are taken together under the lock, so none is taken unless every one is
        // signalled.
        for (DWORD i = 0; i < count; ++i) acquireLocked(handles[i], tid);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      bool found = false;
      for (DWORD i = 0; i < count; ++i) {
        // The first signalled handle in array order wins; WAIT_OBJECT_0 + i tells which one.
        if (isSignalledLocked(handles[i], tid)) {
          acquireLocked(handles[i], tid);
          result = WAIT_OBJECT_0 + i;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    // Objects are checked before messages; with count 2 a message gives WAIT_OBJECT_0 + 2.
    if (wakeOnMessage && (!queue->posted.empty() || queue->quit)) {
      result = WAIT_OBJECT_0 + count;
      break;
    }
    // Checked after one pass, so a timeout of 0 polls once.
    if (!infinite && Clock::now() >= deadline) {
      result = WAIT_TIMEOUT;
      break;
    }
    waitUntil(lock, infinite, deadline);
  }
  // Drops the refs taken above; an object closed during the wait is deleted here.
  for (DWORD i = 0; i < count; ++i) unrefLocked(handles[i]);
  lock.unlock();
  globalCv().notify_all();  // a taken mutex or semaphore may change what others wait for
  return result;
}

std::string runtimeLockPath(const std::wstring& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string base = (dir && *dir) ? dir : "/tmp";
  std::string safe;
  for (char c : WideToUtf8(name)) safe += (c == '/' || c == '\\') ? '_' : c;
  // With XDG_RUNTIME_DIR "/run/user/1000", uid 1000 and the name "Global\Kavri", the path is
  // "/run/user/1000/kavricamera-1000-Global_Kavri.lock".
  return base + "/kavricamera-" + std::to_string(::getuid()) + "-" + safe + ".lock";
}

}  // namespace

// ---- kernel objects --------------------------------------------------------------------------

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
  // The name argument is ignored; events are never shared by name.
  auto* o = new KernelObject(KernelObject::Kind::Event);
  o->manualReset = manualReset != FALSE;
  o->signalled = initialState != FALSE;
  return registerObject(o);
}

BOOL SetEvent(HANDLE h) {
  {
    std::lock_guard<std::mutex> lock(globalLock());
    if (!validLocked(h) || h->kind != KernelObject::Kind::Event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    h->signalled = true;
  }
  globalCv().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  std::lock_guard<std::mutex> lock(globalLock());
  if (!validLocked(h) || h->kind != KernelObject::Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // No notification is needed, since nothing can become signalled.
  h->signalled = false;
  return TRUE;
}

HANDLE CreateSemaphoreW(void*, LONG initialCount, LONG maximumCount, const wchar_t*) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* o = new KernelObject(KernelObject::Kind::Semaphore);
  o->count = initialCount;
  o->maximum = maximumCount;
  return registerObject(o);
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  {
    std::lock_guard<std::mutex> lock(globalLock());
    if (!validLocked(h) || h->kind != KernelObject::Kind::Semaphore) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (releaseCount <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Written as a difference so that count + releaseCount cannot overflow; with maximum 4 and
    // count 3, a release of 2 fails.
    if (releaseCount > h->maximum - h->count) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previousCount) *previousCount = h->count;
    h->count += releaseCount;
  }
  globalCv().notify_all();
  return TRUE;
}

HANDLE CreateMutexW(void*, BOOL initialOwner, const wchar_t* name) {
  const DWORD tid = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(globalLock());
  if (name && *name) {
    auto it = namedMutexes().find(name);
    if (it != namedMutexes().end()) {
      // The same object comes back with one more ref and ERROR_ALREADY_EXISTS; initialOwner is
      // ignored in this case.
      ++it->second->refs;
      tlsLastError = ERROR_ALREADY_EXISTS;
      return it->second;
    }
  }
  auto* o = new KernelObject(KernelObject::Kind::Mutex);
  DWORD error = ERROR_SUCCESS;
  if (name && *name) {
    o->name = name;
    // The name is registered in this process even when another process holds the lock file.
    namedMutexes()[o->name] = o;
    int fd = ::open(runtimeLockPath(o->name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The mutex is still created and returned, but not owned even with initialOwner, and
        // GetLastError reports the clash.
        error = ERROR_ALREADY_EXISTS;  // another process holds the name
        ::close(fd);
        fd = -1;
      }
    }
    // -1 when the file could not be opened; the mutex then works within the process only and
    // reports success.
    o->lockFd = fd;
  }
  if (initialOwner && error == ERROR_SUCCESS) {
    o->owner = tid;
    o->recursion = 1;
  }
  // Inserted directly because the global lock is already held here.
  liveObjects().insert(o);
  tlsLastError = error;
  return o;
}

BOOL ReleaseMutex(HANDLE h) {
  {
    std::lock_guard<std::mutex> lock(globalLock());
    if (!validLocked(h) || h->kind != KernelObject::Kind::Mutex || h->owner != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Each wait by the owner added one level; the mutex is freed only when the last level is
    // released.
    if (--h->recursion == 0) h->owner = 0;
  }
  globalCv().notify_all();
  return TRUE;
}

// Waits without handling sent messages; use MsgWaitForMultipleObjects on a thread that owns
// windows.
DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return waitImpl(1, &h, false, ms, false, false); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  // Zero handles are refused here even with a finite timeout.
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return waitImpl(count, handles, waitAll != FALSE, ms, false, false);
}

BOOL CloseHandle(HANDLE h) {
  std::lock_guard<std::mutex> lock(globalLock());
  if (!validLocked(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The object itself survives while waits in progress still hold refs.
  unrefLocked(h);
  return TRUE;
}

// Adds a ref under the same handle value; each call needs its own CloseHandle.
BOOL DuplicateHandleRef(HANDLE h) {
  std::lock_guard<std::mutex> lock(globalLock());
  if (!validLocked(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ++h->refs;
  return TRUE;
}

std::uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine start, void* arg, unsigned initFlag,
                              unsigned* threadId) {
  // Any creation flag, such as starting suspended, is refused.
  if (!start || initFlag != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* o = new KernelObject(KernelObject::Kind::Thread);
  o->refs = 2;  // the caller's handle and the running thread
  registerObject(o);
  // The id is assigned before the thread starts, so the caller and the thread agree on it from the
  // start.
  const DWORD id = nextThreadId.fetch_add(1);
  if (threadId) *threadId = id;
  try {
    std::thread([o, start, arg, id] {
      tlsThreadId = id;
      platform::EnsureSignalStackForThisThread();  // the crash handler runs even after an overflow
      unsigned code = start(arg);
      // Whoever waits for the thread may rely on its undelivered messages being released.
      endThreadQueue();
      {
        std::lock_guard<std::mutex> lock(globalLock());
        o->finished = true;
        o->exitCode = code;
        // Drops the thread's own ref; the caller's handle keeps the object until CloseHandle.
        unrefLocked(o);
      }
      globalCv().notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(globalLock());
    // The thread never started, so only the caller's ref is left to drop, which deletes the
    // object.
    o->refs = 1;
    unrefLocked(o);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(o);
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  std::lock_guard<std::mutex> lock(globalLock());
  if (!validLocked(h) || h->kind != KernelObject::Kind::Thread || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = h->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Threads not started by _beginthreadex get an id on first use.
  if (tlsThreadId == 0) tlsThreadId = nextThreadId.fetch_add(1);
  return tlsThreadId;
}

// ---- critical sections, interlocked, errors, time -------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION*) {}
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, DWORD) { return TRUE; }
void EnterCriticalSection(CRITICAL_SECTION* s) { s->mutex.lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* s) { return s->mutex.try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(CRITICAL_SECTION* s) { s->mutex.unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION*) {}

LONG InterlockedIncrement(volatile LONG* t) { return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* t) { return __atomic_sub_fetch(t, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(volatile LONG* t, LONG v) { return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(volatile LONG* t, LONG exchange, LONG comparand) {
  // On failure the builtin stores the current value into comparand, on success comparand already
  // equals it, so either way the value before the call is returned.
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

DWORD GetLastError() { return tlsLastError; }
void SetLastError(DWORD e) { tlsLastError = e; }

std::string platform::ErrorMessageText(DWORD code) {
  // Our own codes first: some share a number with an unrelated errno value (3 is ESRCH).
  struct Known {
    DWORD code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {WAIT_TIMEOUT, "The wait operation timed out."},
      {ERROR_NO_MORE_ITEMS, "No more data is available."},
      {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
      {ERROR_CANCELLED, "The operation was canceled by the user."},
      {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
      {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
  };
  // Windows codes take precedence over errno values with the same number.
  for (const Known& k : kKnown)
    if (k.code == code) return k.text;
  char buffer[256];
  // The GNU strerror_r returns its text (maybe a static one), "Unknown error N" for unknown values.
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  // Milliseconds on the steady clock, which never goes back.
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}
// Truncated to 32 bits, so it wraps after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- windows and messages ---------------------------------------------------------------------

HWND CreateWindowHandle(WindowProc proc) {
  std::lock_guard<std::mutex> lock(globalLock());
  HWND h = reinterpret_cast<HWND>(nextWindowId);
  nextWindowId += 0x10;
  // The window belongs to the calling thread: posted and sent messages to it are handled only on
  // that thread.
  windows()[h] = WindowEntry{currentQueueLocked(), std::make_shared<WindowProc>(std::move(proc))};
  return h;
}

BOOL SetWindowProc(HWND hwnd, WindowProc proc) {
  std::lock_guard<std::mutex> lock(globalLock());
  auto it = windows().find(hwnd);
  if (it == windows().end()) return FALSE;
  it->second.proc = std::make_shared<WindowProc>(std::move(proc));
  return TRUE;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(globalLock());
    auto it = windows().find(hwnd);
    if (it == windows().end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    auto queue = it->second.queue;
    windows().erase(it);
    // Only this window's posted messages are dropped; those for the thread's other windows stay.
    for (auto q = queue->posted.begin(); q != queue->posted.end();) {
      if (q->msg.hwnd == hwnd) {
        dropped.push_back(*q);
        q = queue->posted.erase(q);
      } else {
        ++q;
      }
    }
  }
  // Released outside the lock, as in endThreadQueue.
  for (auto& q : dropped) releasePayload(q);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(globalLock());
  return windows().count(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  std::lock_guard<std::mutex> lock(globalLock());
  auto it = windows().find(hwnd);
  if (it == windows().end()) return 0;
  if (processId) *processId = static_cast<DWORD>(::getpid());
  // The id of the thread that created the window, or 0 for an unknown window.
  return it->second.queue->threadId;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return post(hwnd, message, wParam, lParam, nullptr);
}

BOOL PostMessageOwned(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadRelease release) {
  return post(hwnd, message, wParam, lParam, release);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Lock lock(globalLock());
  auto it = windows().find(hwnd);
  if (it == windows().end()) return 0;
  auto target = it->second.queue;
  // A send to a window of the calling thread calls its procedure directly, without queueing.
  if (target == tlsQueue.queue) {
    auto proc = it->second.proc;
    lock.unlock();
    return (proc && *proc) ? (*proc)(hwnd, message, wParam, lParam) : 0;
  }
  // A window whose thread has ended answers 0.
  if (!target->alive) return 0;
  SentMessage s{MSG{hwnd, message, wParam, lParam, GetTickCount()}};
  target->sent.push_back(&s);
  globalCv().notify_all();
  auto own = currentQueueLocked();
  while (!s.done) {
    // While waiting, the sender handles messages sent to it, so two threads sending to each other
    // at once both finish.
    handleSentLocked(lock, own);  // two threads sending to each other must not deadlock
    if (!s.done) globalCv().wait(lock);
  }
  return s.result;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  // Releases the payload of the previous retrieval if it was never dispatched.
  flushPendingRelease();
  Lock lock(globalLock());
  auto queue = currentQueueLocked();
  for (;;) {
    handleSentLocked(lock, queue);
    // Returns FALSE only for WM_QUIT; otherwise it blocks until a matching message arrives.
    if (takeMessageLocked(*queue, msg, hwnd, lo, hi, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    globalCv().wait(lock);
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT removeFlag) {
  const bool remove = (removeFlag & PM_REMOVE) != 0;
  // A peek that leaves the message in place keeps the previous pending payload.
  if (remove) flushPendingRelease();
  Lock lock(globalLock());
  auto queue = currentQueueLocked();
  handleSentLocked(lock, queue);
  return takeMessageLocked(*queue, msg, hwnd, lo, hi, remove) ? TRUE : FALSE;
}

BOOL WaitMessageTimeout(DWORD ms) {
  // With no handles, WAIT_OBJECT_0 means a message arrived; a timeout gives FALSE.
  return MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, TRUE) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  std::shared_ptr<WindowProc> proc;
  {
    std::lock_guard<std::mutex> lock(globalLock());
    proc = procOfLocked(msg->hwnd);
  }
  // The payload of the message being dispatched belongs to this call: a message loop run by the
  // handler (a modal window) must not release it before the handler returns.
  QueuedMessage owned;
  const QueuedMessage& pending = tlsPendingRelease;
  // The pending payload belongs to this message only when all four fields match; otherwise owned
  // stays empty and its release does nothing.
  if (pending.release && pending.msg.hwnd == msg->hwnd && pending.msg.message == msg->message &&
      pending.msg.wParam == msg->wParam && pending.msg.lParam == msg->lParam) {
    owned = pending;
    tlsPendingRelease = QueuedMessage{};
  }
  LRESULT r = (proc && *proc) ? (*proc)(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
  releasePayload(owned);
  return r;
}

// Keys are never translated into character messages.
BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(globalLock());
    auto queue = currentQueueLocked();
    // Only the calling thread's queue is marked; its GetMessageW returns FALSE once matching
    // posted messages are drained.
    queue->quit = true;
    queue->quitCode = exitCode;
  }
  globalCv().notify_all();
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL wakeOnMessage) {
  // Unlike WaitForMultipleObjects, this wait handles sent messages while it waits.
  return waitImpl(count, handles, waitAll != FALSE, ms, true, wakeOnMessage != FALSE);
}
