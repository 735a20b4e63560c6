// AutoRef<T>: a shared-ownership handle whose counter lives in a per-type registry keyed by the
// object's address, so handles made separately from the same raw pointer share one counter and
// the object is deleted once, by the last handle, through its virtual destructor.
//
// Every counter and registry access of one held type happens under that type's mutex (plain,
// non-recursive): a held type's destructor may release handles of other types, never of its own.
// A single handle object is not guarded; two threads must not assign to or destroy the same one.
#pragma once

#include <pthread.h>

#include <map>

template <class T>
class AutoRef {
 public:
  // An empty handle with a private counter of 1; takes no lock.
  AutoRef() : m_ptr(nullptr), m_count(new int(1)) {}

  // Registers p, or joins the counter of an earlier handle of p (null included).
  AutoRef(T* p) {  // NOLINT(google-explicit-constructor): handles are made from raw pointers freely
    lock();
    m_ptr = p;
    auto& reg = registry();
    auto it = reg.find(static_cast<void*>(p));
    if (it == reg.end()) {
      m_count = new int(1);
      reg.emplace(static_cast<void*>(p), m_count);
    } else {
      m_count = it->second;
      ++*m_count;
    }
    unlock();
  }

  AutoRef(const AutoRef& other) {
    lock();
    m_ptr = other.m_ptr;
    m_count = other.m_count;
    ++*m_count;
    unlock();
  }

  // Takes the source's reference before dropping its own, so self-assignment is safe.
  AutoRef& operator=(const AutoRef& other) {
    lock();
    ++*other.m_count;
    unlock();
    release();
    m_ptr = other.m_ptr;
    m_count = other.m_count;
    return *this;
  }

  ~AutoRef() { release(); }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

  // The shared count, for tests and debug checks.
  int useCount() const {
    lock();
    int n = m_count ? *m_count : 0;
    unlock();
    return n;
  }

 private:
  void release() {
    lock();
    if (!m_count) {
      unlock();
      return;
    }
    if (--*m_count > 0) {
      unlock();
      return;
    }
    auto& reg = registry();
    auto it = reg.find(static_cast<void*>(m_ptr));
    if (it != reg.end()) reg.erase(it);
    if (m_ptr) {
      delete m_ptr;
      m_ptr = nullptr;
    }
    delete m_count;
    m_count = nullptr;
    unlock();
  }

  static std::map<void*, int*>& registry() {
    static auto* reg = new std::map<void*, int*>;  // lives until the process ends
    return *reg;
  }
  static pthread_mutex_t& mutex() {
    static pthread_mutex_t m;
    return m;
  }
  static pthread_once_t& once() {
    static pthread_once_t o = PTHREAD_ONCE_INIT;
    return o;
  }
  static void initMutex() { pthread_mutex_init(&mutex(), nullptr); }
  static void lock() {
    pthread_once(&once(), &AutoRef::initMutex);
    pthread_mutex_lock(&mutex());
  }
  static void unlock() { pthread_mutex_unlock(&mutex()); }

  T* m_ptr;
  int* m_count;
};
