/*
 * Hands out fixed-size units from malloc'd chunks, each a 16-byte header area followed by its
 * units. A chunk's free units form a list: each free unit stores the next free unit's 16-bit index
 * in its first two bytes. allocate takes the first free unit of the first chunk that has one and
 * otherwise adds a chunk at the front of the list; free finds the chunk whose range holds the
 * pointer and pushes the unit back onto that chunk's list. getPool and findPool keep one pool per
 * requested size and per thread in a registry under one lock; the pools themselves take no lock.
 */
#include "kavricamera/veltlib/memorypool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/sync.h"

struct MemoryPool::Chunk {
  std::uint16_t unitSize;
  std::uint16_t unitCount;
  std::uint16_t freeCount;
  // The index of the unit allocate hands out next; it is read only while freeCount is above 0.
  std::uint16_t firstFree;
  Chunk* next;
  // Units follow the 16-byte-aligned header area.
  std::uint8_t* units() { return reinterpret_cast<std::uint8_t*>(this) + kHeaderArea; }
  static constexpr std::size_t kHeaderArea = 16;
};

namespace {
// The minimum of 2 leaves room for the free-list index in every unit. Example: 5 becomes (5 + 3) &
// ~3 = 8, and 8 stays 8.
std::uint16_t roundUnit(std::uint16_t s) {
  if (s <= 2) return 2;
  if (s <= 4) return 4;
  return static_cast<std::uint16_t>((s + 3u) & ~3u);
}

std::uint16_t readIndex(const std::uint8_t* unit) {
  std::uint16_t v;
  std::memcpy(&v, unit, sizeof v);
  return v;
}
void writeIndex(std::uint8_t* unit, std::uint16_t v) { std::memcpy(unit, &v, sizeof v); }

std::mutex& registryLock() {
  // Created on first use and never destroyed, like the registry below.
  static auto* m = new std::mutex;
  return *m;
}
// size as requested -> (thread id -> pool); pools live until the process ends.
std::map<std::int16_t, std::map<std::uint32_t, MemoryPool*>>& registry() {
  static auto* r = new std::map<std::int16_t, std::map<std::uint32_t, MemoryPool*>>;
  return *r;
}
}  // namespace

MemoryPool::MemoryPool(std::uint16_t unitSize, std::uint16_t initialCount, std::uint16_t growCount)
    : m_unitSize(roundUnit(unitSize)), m_initialCount(initialCount), m_growCount(growCount) {}

// Frees every chunk, so units still handed out point into freed memory afterwards.
MemoryPool::~MemoryPool() {
  Chunk* c = m_head;
  while (c) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
}

MemoryPool::Chunk* MemoryPool::makeChunk(std::uint16_t n) {
  if (n < 1) return nullptr;  // unit 0 of an empty chunk would lie past the block
  if (m_unitSize < 2) return nullptr;  // a request above 65532 bytes rounded past 16 bits
  void* block = std::malloc(Chunk::kHeaderArea + static_cast<std::size_t>(m_unitSize) * n);
  if (!block) return nullptr;
  auto* c = static_cast<Chunk*>(block);
  c->unitSize = m_unitSize;
  c->unitCount = n;
  c->freeCount = static_cast<std::uint16_t>(n - 1);
  c->firstFree = 1;
  c->next = nullptr;
  // Unit k links to k + 1. Unit 0 is left out of the list because allocate returns it at once, and
  // the last unit's link is never read because freeCount reaches 0 first. Example: n = 4 gives
  // firstFree 1, links 1 to 2 to 3, and freeCount 3.
  for (std::uint16_t k = 0; k + 1 < n; ++k) writeIndex(c->units() + static_cast<std::size_t>(k) * m_unitSize, k + 1);
  return c;
}

void* MemoryPool::allocate() {
  if (!m_head) {
    m_head = makeChunk(m_initialCount);
    return m_head ? m_head->units() : nullptr;
  }
  // Chunks are tried from the head, and free moves a chunk that gets a unit back to the front, so
  // that chunk is tried first.
  for (Chunk* c = m_head; c; c = c->next) {
    if (c->freeCount == 0) continue;
    std::uint8_t* unit = c->units() + static_cast<std::size_t>(c->firstFree) * m_unitSize;
    c->firstFree = readIndex(unit);
    --c->freeCount;
    return unit;
  }
  if (m_growCount == 0) return nullptr;
  Chunk* c = makeChunk(m_growCount);
  if (!c) return nullptr;
  c->next = m_head;
  m_head = c;
  return c->units();
}

void MemoryPool::free(void* p) {
  auto* bytes = static_cast<std::uint8_t*>(p);
  Chunk* prev = nullptr;
  for (Chunk* c = m_head; c; prev = c, c = c->next) {
    std::uint8_t* first = c->units();
    std::uint8_t* end = first + static_cast<std::size_t>(c->unitCount) * c->unitSize;
    if (bytes < first || bytes >= end) continue;
    ++c->freeCount;
    writeIndex(bytes, c->firstFree);
    // Example: with 8-byte units, p at first + 24 becomes index 3 and the new head of the list.
    c->firstFree = static_cast<std::uint16_t>((bytes - first) / m_unitSize);
    // A chunk that is wholly free again keeps its place; no chunk is released before the
    // destructor runs.
    if (c->freeCount == c->unitCount) return;
    if (prev) {
      prev->next = c->next;
      c->next = m_head;
      m_head = c;
    }
    return;
  }
}

MemoryPool* MemoryPool::getPool(int unitSize, int initialCount, int growCount) {
  const auto initial = static_cast<std::uint16_t>(initialCount);
  // The count is cut to 16 bits before this check, so 65536 also becomes 0 and gives null.
  if (initial < 1) return nullptr;
  std::lock_guard<std::mutex> lock(registryLock());
  // Keyed by the requested size, not the rounded unit size, so requests of 5 and 8 get separate
  // pools even though both use 8-byte units.
  auto& perSize = registry()[static_cast<std::int16_t>(unitSize)];
  auto& pool = perSize[GetCurrentThreadId()];
  if (!pool)
    pool = new MemoryPool(static_cast<std::uint16_t>(unitSize), initial, static_cast<std::uint16_t>(growCount));
  return pool;
}

MemoryPool* MemoryPool::findPool(int unitSize) {
  std::lock_guard<std::mutex> lock(registryLock());
  // operator[] adds an empty inner map for a size never requested; the lookup then finds nothing
  // and returns null.
  auto& perSize = registry()[static_cast<std::int16_t>(unitSize)];
  auto it = perSize.find(GetCurrentThreadId());
  return it == perSize.end() ? nullptr : it->second;
}
