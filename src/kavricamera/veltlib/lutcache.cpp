#include "kavricamera/veltlib/lutcache.h"

#include <cstdio>
#include <functional>
#include <list>
#include <string_view>

#include "platform/text.h"

namespace {

// Sets whose files take more than this are not kept (a camera's maps take a few hundred KB).
constexpr std::size_t kMaxCachedBytes = 16u << 20;

// The eight plane files of a folder in loading order, each as its size and its bytes; false when
// one cannot be read.
bool readPlaneBytes(const char* lutDir, std::string* out) {
  out->clear();
  for (int p = 0; p < kLUTPlaneCount; ++p) {
    const std::string path = platform::PathJoin(std::string(lutDir), lutPlaneFileName(p));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const std::size_t at = out->size();
    out->append(sizeof(std::uint64_t), '\0');
    char buffer[1 << 16];
    std::size_t n = 0;
    std::uint64_t size = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      out->append(buffer, n);
      size += n;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    out->replace(at, sizeof size, reinterpret_cast<const char*>(&size), sizeof size);
  }
  return true;
}

struct Cache {
  std::mutex lock;
  std::list<std::shared_ptr<const LUTMapSet>> sets;  // the most recently used first
};

Cache& cache() {
  static auto* c = new Cache;  // lives until the process ends
  return *c;
}

}  // namespace

std::shared_ptr<const BakedLUTPlane> LUTMapSet::bakedPlane(float leftWidth, float leftHeight, float rightWidth,
                                                           float rightHeight) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& b : m_baked) {
    if (b->leftWidth == leftWidth && b->leftHeight == leftHeight && b->rightWidth == rightWidth &&
        b->rightHeight == rightHeight)
      return b;
  }
  return nullptr;
}

void LUTMapSet::storeBakedPlane(std::shared_ptr<const BakedLUTPlane> plane) const {
  if (!plane) return;
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& b : m_baked) {
    if (b->leftWidth == plane->leftWidth && b->leftHeight == plane->leftHeight && b->rightWidth == plane->rightWidth &&
        b->rightHeight == plane->rightHeight) {
      b = std::move(plane);
      return;
    }
  }
  if (m_baked.size() >= 2) m_baked.erase(m_baked.begin());
  m_baked.push_back(std::move(plane));
}

std::shared_ptr<const LUTMapSet> loadLUTMapSet(const char* lutDir, bool* fromCache) {
  if (fromCache) *fromCache = false;
  if (!lutDir) return nullptr;
  auto set = std::make_shared<LUTMapSet>();
  const bool haveBytes = readPlaneBytes(lutDir, &set->m_bytes);
  if (haveBytes) {
    set->m_hash = std::hash<std::string_view>()(set->m_bytes);
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (auto it = c.sets.begin(); it != c.sets.end(); ++it) {
      if ((*it)->m_hash == set->m_hash && (*it)->m_bytes == set->m_bytes) {
        std::shared_ptr<const LUTMapSet> found = *it;
        c.sets.erase(it);
        c.sets.push_front(found);
        if (fromCache) *fromCache = true;
        return found;
      }
    }
  }
  if (!readLUTFolder(lutDir, &set->m_planes)) return nullptr;
  // Kept only when the files still hold the bytes read first, so that the planes are theirs.
  std::string again;
  if (haveBytes && set->m_bytes.size() <= kMaxCachedBytes && readPlaneBytes(lutDir, &again) &&
      again == set->m_bytes) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sets.push_front(set);
    while (c.sets.size() > static_cast<std::size_t>(kLUTCacheSets)) c.sets.pop_back();
  }
  return set;
}

void clearLUTCache() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.sets.clear();
}

int lutCacheSize() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return static_cast<int>(c.sets.size());
}
