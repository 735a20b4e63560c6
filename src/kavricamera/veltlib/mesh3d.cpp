/*
 * Builds renderable meshes: a Mesh3D owns an array of Vertex3D records plus handles to
 * DrawablePrimitives, and each primitive holds one index list with its draw mode. The factory
 * functions lay out a grid as a triangle list or as strips, a sphere as one strip or as polar fans
 * plus ring strips, and a few quads. Each one fills the vertices first, then asks a primitive for
 * index storage with setIndices and fills it. mergeIdenticalVertices later compacts a finished
 * mesh in place, rewriting every primitive's indices and then shrinking the vertex array.
 */
#include "kavricamera/veltlib/mesh3d.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The defaults give opaque green. w is always 1, and the double inputs are narrowed to float.
void setVertex(Vertex3D& v, double x, double y, double z, double s, double t, float r = 0, float g = 1, float b = 0,
               float a = 1) {
  v.x = static_cast<float>(x);
  v.y = static_cast<float>(y);
  v.z = static_cast<float>(z);
  v.w = 1;
  v.r = r;
  v.g = g;
  v.b = b;
  v.a = a;
  v.s = static_cast<float>(s);
  v.t = static_cast<float>(t);
}

// Strip indices over a (columns + 1) x (rows + 1) vertex grid, rows joined by degenerate pairs.
void fillGridStripIndices(DrawablePrimitive& p, int columns, int rows) {
  // Each row emits 2(columns + 1) indices and then two repeats that form degenerate triangles.
  // Example: columns 2, rows 2 gives 0,3,1,4,2,5,5,3 then 3,6,4,7,5,8,8,6, which is 16 indices.
  const int perRow = 2 * columns + 4;
  std::uint32_t* idx = p.setIndices(kMeshTriangleStrip, perRow * rows);
  int n = 0;
  for (int i = 0; i < rows; ++i) {
    const std::uint32_t b = static_cast<std::uint32_t>(i * (columns + 1));
    for (int j = 0; j <= columns; ++j) {
      idx[n++] = b + j;
      idx[n++] = b + columns + 1 + j;
    }
    idx[n++] = b + 2 * columns + 1;
    idx[n++] = b + columns + 1;
  }
}

}  // namespace

DrawablePrimitive::~DrawablePrimitive() { delete[] m_indices; }

std::uint32_t* DrawablePrimitive::setIndices(std::uint32_t mode, int count) {
  delete[] m_indices;
  // A negative count becomes 0, and a zero-length array is still allocated. The previous array is
  // freed first, so pointers from an earlier call stop being valid.
  m_indexCount = count > 0 ? count : 0;
  m_indices = new std::uint32_t[static_cast<size_t>(m_indexCount)];
  m_mode = mode;
  return m_indices;
}

void DrawablePrimitive::releaseIndices() {
  delete[] m_indices;
  m_indices = nullptr;
}

Mesh3D::Mesh3D(int vertexCount, int primitiveCount)
    : m_vertexCount(vertexCount > 0 ? vertexCount : 0), m_primitiveCount(primitiveCount > 0 ? primitiveCount : 0) {
  m_vertexCapacity = m_vertexCount;
  m_vertices.reset(new Vertex3D[static_cast<size_t>(m_vertexCount)]);
  m_primitives.reserve(static_cast<size_t>(m_primitiveCount));
  for (int i = 0; i < m_primitiveCount; ++i) m_primitives.emplace_back(new DrawablePrimitive);
}

Mesh3D::~Mesh3D() {
  m_primitiveCount = 0;
  m_primitives.clear();  // releases every handle
}

void Mesh3D::releaseVertices() {
  m_vertices.reset();
  m_vertexCount = 0;
  m_vertexCapacity = 0;
  m_verticesReleased = true;
}

void Mesh3D::shrinkVertices(int count) {
  // This only shrinks: a negative count, or one at or above the current count, changes nothing.
  // The first count records are copied into an array of exactly that size.
  if (count < 0 || count >= m_vertexCount) return;
  std::unique_ptr<Vertex3D[]> kept(new Vertex3D[static_cast<size_t>(count)]);
  if (count > 0) std::memcpy(kept.get(), m_vertices.get(), static_cast<size_t>(count) * sizeof(Vertex3D));
  m_vertices = std::move(kept);
  m_vertexCount = count;
  m_vertexCapacity = count;
}

bool Mesh3D::copyFrom(const Mesh3D& other) {
  // The result compares only the two counts, not the vertex values or indices.
  const bool changed = m_vertexCount != other.m_vertexCount || m_primitiveCount != other.m_primitiveCount;
  // The existing vertex array is reused when its capacity is large enough.
  if (m_vertexCapacity < other.m_vertexCount) {
    m_vertices.reset(new Vertex3D[static_cast<size_t>(other.m_vertexCount)]);
    m_vertexCapacity = other.m_vertexCount;
  }
  m_vertexCount = other.m_vertexCount;
  m_verticesReleased = false;
  if (m_vertexCount > 0) {
    std::memcpy(m_vertices.get(), other.m_vertices.get(), static_cast<size_t>(m_vertexCount) * sizeof(Vertex3D));
  }
  // The handle vector is rebuilt only when it is too small. Slots past the other mesh's count keep
  // their old handles but lie beyond m_primitiveCount.
  if (static_cast<int>(m_primitives.size()) < other.m_primitiveCount) {
    m_primitives.clear();
    m_primitives.resize(static_cast<size_t>(other.m_primitiveCount));
  }
  m_primitiveCount = other.m_primitiveCount;
  // Assigns the other mesh's primitive handles; no index list is copied here.
  for (int i = 0; i < m_primitiveCount; ++i) m_primitives[i] = other.m_primitives[i];
  return changed;
}

// Merges the bit-identical vertex records of a mesh (the corners a triangle-list grid repeats in
// up to six records) into one each, in the order of their first record, and points every index
// at the merged record. The triangles, their order and every vertex's values stay as they were,
// so the mesh draws the same picture from a vertex buffer a sixth the size. False (the mesh left
// as it was) when an index lies outside the vertices.
bool mergeIdenticalVertices(Mesh3D* mesh) {
  // Every index is checked before anything is written, so a false result leaves both vertices and
  // indices untouched.
  if (!mesh || mesh->getVertexCount() == 0) return false;
  Vertex3D* v = mesh->getVertices();
  const std::uint32_t n = static_cast<std::uint32_t>(mesh->getVertexCount());
  for (int p = 0; p < mesh->getPrimitiveCount(); ++p) {
    const DrawablePrimitive* prim = mesh->getPrimitives()[p].get();
    if (!prim) continue;
    for (int i = 0; i < prim->getIndexCount(); ++i)
      if (prim->getIndices()[i] >= n) return false;
  }
  // A 64-bit FNV-1a hash over the record's first ten 32-bit words, followed by a fold of high bits
  // into the low bits that the slot mask keeps.
  auto hashOf = [v](std::uint32_t i) {
    std::uint32_t w[10];
    std::memcpy(w, &v[i], sizeof w);
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint32_t x : w) h = (h ^ x) * 1099511628211ull;
    return h ^ (h >> 29);
  };
  // An open-addressing table of kept records' places, at most half full (grown when it would be
  // more: sized for the records kept, not for all of them, so it stays in the cache). Keys are
  // places in the array as it is being compacted: a record moves down to its new place (never
  // above where it was read) before it is looked up, so every key stays valid.
  constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  size_t capacity = 1024;
  std::vector<std::uint32_t> table(capacity, kEmpty);
  auto slotOf = [&](std::uint32_t record) {
    size_t slot = static_cast<size_t>(hashOf(record)) & (capacity - 1);
    // Linear probing until either an empty slot or a record with the same bytes is found; memcmp
    // compares bits, so 0.0 and -0.0 count as different.
    while (table[slot] != kEmpty && std::memcmp(&v[table[slot]], &v[record], sizeof(Vertex3D)) != 0)
      slot = (slot + 1) & (capacity - 1);
    return slot;
  };
  std::vector<std::uint32_t> newIndex(n);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Example: records A B A C give newIndex 0 1 0 2. The second A's copy at place 2 matches place
    // 0 and is then overwritten by C, which is kept at place 2.
    if (kept != i) v[kept] = v[i];
    const size_t slot = slotOf(kept);
    if (table[slot] != kEmpty) {
      newIndex[i] = table[slot];
      continue;
    }
    table[slot] = kept;
    newIndex[i] = kept++;
    // Example: when the 513th record is kept, 1026 is above 1024, so the table grows to 4096 slots
    // and places 0 to 512 are inserted again.
    if (2 * static_cast<size_t>(kept) > capacity) {
      capacity *= 4;
      table.assign(capacity, kEmpty);
      for (std::uint32_t k = 0; k < kept; ++k) table[slotOf(k)] = k;
    }
  }
  for (int p = 0; p < mesh->getPrimitiveCount(); ++p) {
    DrawablePrimitive* prim = mesh->getPrimitives()[p].get();
    if (!prim) continue;
    std::uint32_t* idx = prim->getIndices();
    for (int i = 0; i < prim->getIndexCount(); ++i) idx[i] = newIndex[idx[i]];
  }
  // The remapped indices now point only below kept, so the records past kept can be dropped.
  mesh->shrinkVertices(static_cast<int>(kept));
  return true;
}

Mesh3D* createGridPlaneMesh(float width, float height, int columns, int rows, bool flipX, bool flipY) {
  if (columns < 0) columns = 0;
  if (rows < 0) rows = 0;
  // Six records per cell, for two independent triangles. A count of 0 columns or 0 rows gives an
  // empty mesh, and the divisions by C and R are never reached.
  const int count = 6 * columns * rows;
  auto* mesh = new Mesh3D(count, 1);
  Vertex3D* v = mesh->getVertices();
  const double W = width, H = height, C = columns, R = rows;
  int n = 0;
  for (int j = 0; j < rows; ++j) {
    // The plane is centred on the origin, with row 0 at the top (y = H/2). Example: rows 2 and no
    // flipY give row 0 t values from 1 down to 0.5.
    const double y0 = H / 2 - j * H / R, y1 = H / 2 - (j + 1) * H / R;
    const double tTop = flipY ? j / R : (R - j) / R;
    const double tBottom = flipY ? (j + 1) / R : (R - j - 1) / R;
    for (int k = 0; k < columns; ++k) {
      const double x0 = k * W / C - W / 2, x1 = (k + 1) * W / C - W / 2;
      const double sLeft = flipX ? (C - k) / C : k / C;
      const double sRight = flipX ? (C - k - 1) / C : (k + 1) / C;
      // The six records of a cell differ in alpha, which runs from 0 to 1 in steps of 0.2, and the
      // corners shared by the two triangles are repeated.
      setVertex(v[n++], x0, y0, 0, sLeft, tTop, 0, 1, 0, 0.0f);
      setVertex(v[n++], x0, y1, 0, sLeft, tBottom, 0, 1, 0, 0.2f);
      setVertex(v[n++], x1, y0, 0, sRight, tTop, 0, 1, 0, 0.4f);
      setVertex(v[n++], x1, y0, 0, sRight, tTop, 0, 1, 0, 0.6f);
      setVertex(v[n++], x0, y1, 0, sLeft, tBottom, 0, 1, 0, 0.8f);
      setVertex(v[n++], x1, y1, 0, sRight, tBottom, 0, 1, 0, 1.0f);
    }
  }
  std::uint32_t* idx = mesh->getPrimitives()[0]->setIndices(kMeshTriangles, count);
  for (int i = 0; i < count; ++i) idx[i] = static_cast<std::uint32_t>(i);
  return mesh;
}

Mesh3D* createGridStripMesh(float width, float height, int columns, int rows, bool flipX, bool flipY) {
  if (columns < 0) columns = 0;
  if (rows < 0) rows = 0;
  // A (columns + 1) x (rows + 1) grid, row by row from the top, matching the layout
  // fillGridStripIndices expects.
  auto* mesh = new Mesh3D((columns + 1) * (rows + 1), 1);
  Vertex3D* v = mesh->getVertices();
  const double W = width, H = height, C = columns, R = rows;
  for (int i = 0; i <= rows; ++i) {
    for (int j = 0; j <= columns; ++j) {
      // With 0 columns or rows, s or t is 0 and the vertices sit on the left or top edge. Example:
      // 0 and 0 gives one vertex and an empty strip.
      const double s = C > 0 ? (flipX ? 1 - j / C : j / C) : 0;
      const double t = R > 0 ? (flipY ? i / R : 1 - i / R) : 0;
      const double x = C > 0 ? j * W / C - W / 2 : -W / 2;
      const double y = R > 0 ? H / 2 - i * H / R : H / 2;
      setVertex(v[i * (columns + 1) + j], x, y, 0, s, t);
    }
  }
  fillGridStripIndices(*mesh->getPrimitives()[0], columns, rows);
  return mesh;
}

Mesh3D* createSphereMesh(float radius, int segments, int rings, bool flipX, bool flipY) {
  if (segments < 0) segments = 0;
  if (rings < 0) rings = 0;
  auto* mesh = new Mesh3D((segments + 1) * (rings + 1), 1);
  Vertex3D* v = mesh->getVertices();
  const double r = radius, S = segments, N = rings;
  int n = 0;
  for (int i = 0; i <= rings; ++i) {
    // Ring i lies at polar angle i·pi/N from the +y pole, with radius q around the axis.
    const double p = N > 0 ? i * kPi / N : 0;
    const double y = r * std::cos(p), q = r * std::sin(p);
    const double t = N > 0 ? (flipY ? i / N : (N - i) / N) : 0;
    for (int j = 0; j < segments; ++j) {
      const double o = j * 2 * kPi / S;
      setVertex(v[n++], -q * std::sin(o), y, q * std::cos(o), flipX ? (S - j) / S : j / S, t);
    }
    // An extra seam vertex at the same place as j = 0 (angle 0 gives (0, y, q)) but with s = 1, so
    // the texture closes around the sphere.
    setVertex(v[n++], 0, y, q, flipX ? 0 : 1, t);
  }
  fillGridStripIndices(*mesh->getPrimitives()[0], segments, rings);
  return mesh;
}

Mesh3D* createSphereMeshWithCaps(float radius, int segments, int rings, bool flipX, bool flipY) {
  if (segments < 0) segments = 0;
  // Rings 1 to rings - 1 are the latitudes between the poles, each with segments + 1 vertices. The
  // two poles take the last two places.
  if (rings < 2) rings = 2;  // at least one ring between the poles
  const int count = (segments + 1) * (rings - 1) + 2;
  auto* mesh = new Mesh3D(count, rings);
  Vertex3D* v = mesh->getVertices();
  const double r = radius, S = segments, N = rings;
  const std::uint32_t north = static_cast<std::uint32_t>(count - 2), south = static_cast<std::uint32_t>(count - 1);
  // The pole records keep s = 0.5 and t = 0 or 1 whatever flipY is.
  setVertex(v[north], 0, r, 0, 0.5, 0);
  setVertex(v[south], 0, -r, 0, 0.5, 1);
  int n = 0;
  for (int i = 1; i < rings; ++i) {
    const double p = i * kPi / N;
    const double y = r * std::cos(p), q = r * std::sin(p);
    const double t = flipY ? i / N : 1 - i / N;
    for (int j = 0; j <= segments; ++j) {
      // The pi/2 offset puts vertex j = 0 at (-q, y, 0). Vertex j = segments repeats that position
      // with s = 1.
      const double o = (S > 0 ? j * 2 * kPi / S : 0) + kPi / 2;
      const double s = S > 0 ? (flipX ? 1 - j / S : j / S) : 0;
      setVertex(v[n++], -q * std::sin(o), y, q * std::cos(o), s, t);
    }
  }
  AutoRef<DrawablePrimitive>* prims = mesh->getPrimitives();
  // Primitive 0 is the north fan over the first ring and primitive 1 the south fan over the last
  // ring. Primitives 2 to rings - 1 are the strips between neighbouring rings, so the mesh has
  // exactly rings primitives.
  std::uint32_t* fan = prims[0]->setIndices(kMeshTriangleFan, segments + 2);
  fan[0] = north;
  for (int j = 0; j <= segments; ++j) fan[j + 1] = static_cast<std::uint32_t>(j);
  fan = prims[1]->setIndices(kMeshTriangleFan, segments + 2);
  fan[0] = south;
  // count - segments - 3 equals (segments + 1)(rings - 2), the start of the last ring. Example:
  // segments 4 and rings 3 give 12 - 7 = 5.
  for (int j = 0; j <= segments; ++j) fan[j + 1] = static_cast<std::uint32_t>(count - segments - 3 + j);
  for (int k = 2; k < rings; ++k) {
    // Strip k joins ring k - 2 to ring k - 1, counted among the stored rings from 0.
    const std::uint32_t b = static_cast<std::uint32_t>((segments + 1) * (k - 2));
    std::uint32_t* idx = prims[k]->setIndices(kMeshTriangleStrip, 2 * segments + 2);
    for (int j = 0; j <= segments; ++j) {
      idx[2 * j] = b + j;
      idx[2 * j + 1] = b + segments + 1 + j;
    }
  }
  return mesh;
}

Mesh3D* createLatitudeQuadMesh(float radius, float /*unusedAngle*/, float polarAngle, float depthScale) {
  auto* mesh = new Mesh3D(4, 1);
  Vertex3D* v = mesh->getVertices();
  const double y = radius * std::cos(static_cast<double>(polarAngle));
  // The half side h is r·sin(polar)·√2/2, so with depthScale 1 the four corners lie on the sphere
  // of that radius at height y.
  const double h = radius * std::sin(static_cast<double>(polarAngle)) * std::sqrt(2.0) / 2;
  const double d = depthScale;
  // depthScale divides only z, flattening or deepening the square along z.
  setVertex(v[0], -h, y, -h / d, 0, 0, 0, 0, 0, 1);
  setVertex(v[1], -h, y, h / d, 0, 1, 0, 0, 0, 1);
  setVertex(v[2], h, y, h / d, 1, 1, 0, 0, 0, 1);
  setVertex(v[3], h, y, -h / d, 1, 0, 0, 0, 0, 1);
  // The strip order 0,1,3,2 makes triangles (0,1,3) and (1,3,2) that cover the quad.
  std::uint32_t* idx = mesh->getPrimitives()[0]->setIndices(kMeshTriangleStrip, 4);
  idx[0] = 0;
  idx[1] = 1;
  idx[2] = 3;
  idx[3] = 2;
  return mesh;
}

Mesh3D* createQuadMeshFromVertices(const Vertex3D vertices[4]) {
  auto* mesh = new Mesh3D(4, 1);
  std::memcpy(mesh->getVertices(), vertices, 4 * sizeof(Vertex3D));
  std::uint32_t* idx = mesh->getPrimitives()[0]->setIndices(kMeshTriangleStrip, 4);
  // With createQuadMesh's corners, strip 1,2,0,3 gives the triangles (1,2,0) and (2,0,3), which
  // cover the square.
  idx[0] = 1;
  idx[1] = 2;
  idx[2] = 0;
  idx[3] = 3;
  return mesh;
}

Mesh3D* createQuadMesh() {
  Vertex3D v[4];
  // The square spans -1 to 1 in x and y, with s and t from 0 to 1 and t = 0 along y = -1.
  setVertex(v[0], -1, -1, 0, 0, 0, 0, 0, 0, 1);
  setVertex(v[1], -1, 1, 0, 0, 1, 0, 0, 0, 1);
  setVertex(v[2], 1, 1, 0, 1, 1, 0, 0, 0, 1);
  setVertex(v[3], 1, -1, 0, 1, 0, 0, 0, 0, 1);
  return createQuadMeshFromVertices(v);
}

Mesh3D* createMeshFromVertices(const Vertex3D* vertices, int count, std::uint32_t mode) {
  if (count < 0) count = 0;
  auto* mesh = new Mesh3D(count, 1);
  if (count > 0) std::memcpy(mesh->getVertices(), vertices, static_cast<size_t>(count) * sizeof(Vertex3D));
  std::uint32_t* idx = mesh->getPrimitives()[0]->setIndices(mode, count);
  // Indices run 0 to count - 1 in the given mode; a count of 0 gives an empty mesh.
  for (int i = 0; i < count; ++i) idx[i] = static_cast<std::uint32_t>(i);
  return mesh;
}
