// The lens maps a camera's files share, decoded and baked once: every still of one camera carries
// the same eight planes, so the planes read from a map folder and the plane mesh baked from them
// are kept, keyed by the bytes of the folder's eight files (their hash finds an entry, the bytes
// themselves confirm it). The cache holds the few map sets used last (kLUTCacheSets), lives as
// long as the renderer environment and is emptied when that is set up again
// (initRendererEnvironment).
//
// Entries are immutable once published and shared (shared_ptr): a renderer keeps the set it
// loaded while the cache may drop it. Pure CPU data, no GL; every function may run on any thread
// (one mutex guards the cache).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavricamera/veltlib/mesh3d.h"
#include "kavricamera/veltlib/veltlut.h"

constexpr int kLUTCacheSets = 4;

// A plane mesh baked from a map set with the lens sizes it was baked for: its vertices and its
// one triangle list's indices (sorted by lens, merged), how many indices draw one-lens
// triangles, and each triangle's height (object space) in that order.
struct BakedLUTPlane {
  float leftWidth = 0, leftHeight = 0, rightWidth = 0, rightHeight = 0;
  std::vector<Vertex3D> vertices;
  std::vector<std::uint32_t> indices;
  int oneLensIndices = 0;
  struct Rows {
    float top;
    float bottom;
  };
  std::vector<Rows> rows;
};

// One map folder's content: the files' bytes as read, the planes decoded from them, and the
// baked planes made from them so far.
class LUTMapSet {
 public:
  const LUTPlanes& planes() const { return m_planes; }
  // The plane baked for these lens sizes, or null when none has been stored.
  std::shared_ptr<const BakedLUTPlane> bakedPlane(float leftWidth, float leftHeight, float rightWidth,
                                                  float rightHeight) const;
  // Keeps a baked plane for the next renderer of this map (one per set of lens sizes).
  void storeBakedPlane(std::shared_ptr<const BakedLUTPlane> plane) const;

 private:
  friend std::shared_ptr<const LUTMapSet> loadLUTMapSet(const char* lutDir, bool* fromCache);
  std::string m_bytes;
  std::size_t m_hash = 0;
  LUTPlanes m_planes;
  mutable std::mutex m_lock;
  mutable std::vector<std::shared_ptr<const BakedLUTPlane>> m_baked;
};

// The map set of a folder: from the cache when a set of the same file bytes is there, else read
// and decoded (readLUTFolder's checks) and cached. Null, with the cache unchanged, when a plane
// file is missing or not a map plane. fromCache (when given) tells whether the cache had it.
std::shared_ptr<const LUTMapSet> loadLUTMapSet(const char* lutDir, bool* fromCache = nullptr);

// Empties the cache (renderers keep the sets they hold).
void clearLUTCache();
// The number of sets cached now (for checks).
int lutCacheSize();
