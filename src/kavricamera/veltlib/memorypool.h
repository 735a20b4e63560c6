// MemoryPool: a fixed-size block allocator handing out units of one size from heap chunks, with
// the free units of each chunk threaded into a list by 16-bit index. Pools are kept per unit size
// and per thread; a pool is used only by the thread that asked for it, without a lock.
#pragma once

#include <cstdint>

class MemoryPool {
 public:
  // Units are 2 bytes for a request of 2 or less, 4 for 3 or 4, else rounded up to a multiple
  // of 4. initialCount sizes the first chunk, growCount every later one (0: the pool never grows).
  MemoryPool(std::uint16_t unitSize, std::uint16_t initialCount, std::uint16_t growCount);
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // One unit, or null (no memory, a full pool that does not grow, or an initial count of 0).
  void* allocate();
  // Returns a unit; a pointer outside every chunk of this pool is ignored.
  void free(void* p);

  std::uint16_t unitSize() const { return m_unitSize; }

  // The calling thread's pool for that (requested) size, made on first request; the counts of
  // later requests are ignored. An initial count below 1 makes no pool: the result is null.
  static MemoryPool* getPool(int unitSize, int initialCount, int growCount);
  // The calling thread's pool for that size, or null.
  static MemoryPool* findPool(int unitSize);

 private:
  struct Chunk;
  Chunk* makeChunk(std::uint16_t count);

  Chunk* m_head = nullptr;
  std::uint16_t m_unitSize;
  std::uint16_t m_initialCount;
  std::uint16_t m_growCount;
};
