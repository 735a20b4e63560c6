// Memory that ends at an inaccessible page: a read or a store one byte past its end faults at
// once, in every build. It shows what AddressSanitizer cannot (the vector code of libraries that
// are not instrumented) on any machine, where valgrind shows it only on machines whose
// instructions it can run. A fault in such a page is named on standard error (the buffer's size
// and how far past its end) before the process dies of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kctest {

// size bytes (at least 1), zeroed, ending where the inaccessible page begins; null when no
// memory could be mapped. The start is as aligned as size and the page size make it.
std::uint8_t* AllocateGuarded(std::size_t size);
// Memory from AllocateGuarded (null is ignored). Any thread.
void FreeGuarded(std::uint8_t* data);

// Owner of one such buffer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size) : data_(AllocateGuarded(size)), size_(size) {}
  ~GuardedBuffer() { FreeGuarded(data_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace kctest
