#include "kavricamera/veltlib/veltglrendererimpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kavricamera/veltlib/lutcache.h"
#include "kavricamera/veltlib/veltlut.h"
#include "platform/trace.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr GLuint kNoTexture = static_cast<GLuint>(-1);

bool hasName(GLuint texture) { return static_cast<GLint>(texture) > 0; }

void identity16(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void drainGLErrors(const char* where) {
  for (int i = 0; i < 16; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    platform::Trace("VeltGLRenderer: GL error 0x%x in %s\n", e, where);
  }
}

void setMatrixUniform(GLint location, const kmMat4& m) {
  if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, m.mat);
}

// Which lens alone a vertex of a baked mesh takes: the shader's lens weights are (1, 0) where
// the direction of the vertex's coordinate (s, t) is less than 88 degrees from +z, (0, 1) where
// it is more than 92 degrees away, blended between. 1 (left) or 2 (right) only where the
// direction is at least half a degree inside those limits, far beyond the float error of the
// shader's arithmetic; 0 where both lenses may count.
class LensOfVertex {
 public:
  int operator()(const Vertex3D& v) {
    // A grid repeats its few coordinates: the last two of each are kept with their sine/cosine.
    const double z = m_sinAlpha.of(v.t) * m_cosBeta.of(v.s);
    return z > m_zLimit ? 1 : z < -m_zLimit ? 2 : 0;
  }

 private:
  static constexpr double kPiD = 3.14159265358979323846;
  template <bool kSine>
  struct Recent {
    float key[2] = {0.0f, 0.0f};
    double value[2] = {0.0, 0.0};
    int count = 0, next = 0;
    double of(float c) {
      for (int k = 0; k < count; ++k)
        if (std::memcmp(&key[k], &c, sizeof c) == 0) return value[k];
      key[next] = c;
      value[next] = kSine ? std::sin(kPiD * (1.0 - c)) : std::cos(2.0 * kPiD * c);
      const double v = value[next];
      next = 1 - next;
      count = std::min(count + 1, 2);
      return v;
    }
  };
  Recent<true> m_sinAlpha;   // of t: alpha = pi (1 - t)
  Recent<false> m_cosBeta;   // of s: beta = 2 pi s
  const double m_zLimit = std::cos((90.0 - 2.5) * kPiD / 180.0);
};

// Each triangle's highest and lowest vertex y (object space), in the order of the mesh's one
// triangle-list primitive, when every vertex has w = 1 and both fall from one triangle to the next
// within the index groups [0, split) and [split, end) (a grid drawn row by row from the top, in
// one or two groups); otherwise empty.
std::vector<VeltTriangleRows> triangleRows(const Mesh3D* mesh, int split) {
  std::vector<VeltTriangleRows> rows;
  if (!mesh || mesh->getPrimitiveCount() != 1 || !mesh->getPrimitives()[0]) return rows;
  const DrawablePrimitive* p = mesh->getPrimitives()[0].get();
  const int count = p->getIndexCount();
  if (p->getMode() != kMeshTriangles || count % 3 != 0) return rows;
  const std::uint32_t* idx = p->getIndices();
  const Vertex3D* v = mesh->getVertices();
  const std::uint32_t vertexCount = static_cast<std::uint32_t>(mesh->getVertexCount());
  rows.reserve(static_cast<size_t>(count) / 3);
  for (int i = 0; i < count; i += 3) {
    VeltTriangleRows r{-1e30f, 1e30f};
    for (int k = 0; k < 3; ++k) {
      if (idx[i + k] >= vertexCount || v[idx[i + k]].w != 1.0f) return {};
      r.top = std::max(r.top, v[idx[i + k]].y);
      r.bottom = std::min(r.bottom, v[idx[i + k]].y);
    }
    const bool groupStart = i == 0 || i == split;
    if (!groupStart && (r.top > rows.back().top || r.bottom > rows.back().bottom)) return {};
    rows.push_back(r);
  }
  return rows;
}

// Orders the triangles of a baked mesh of one triangle-list primitive so that those whose three
// vertices all take the same single lens come first (their weights are then exactly 1 and 0 at
// every pixel); the rest follow, each group in the mesh's own order. Returns the number of
// indices of the first group (0 when the mesh is not one triangle list). The mesh draws the same
// picture in any triangle order, since its triangles do not overlap.
// rows receives each sorted triangle's highest and lowest vertex y (object space) when every
// vertex has w = 1 and, within each group, both fall from one triangle to the next (a grid drawn
// row by row from the top); otherwise it is left empty.
int sortTrianglesByLens(Mesh3D* mesh, std::vector<VeltTriangleRows>* rows) {
  if (rows) rows->clear();
  if (!mesh || mesh->getPrimitiveCount() != 1 || !mesh->getPrimitives()[0]) return 0;
  DrawablePrimitive* p = mesh->getPrimitives()[0].get();
  const int count = p->getIndexCount();
  if (p->getMode() != kMeshTriangles || count % 3 != 0) return 0;
  std::uint32_t* idx = p->getIndices();
  const Vertex3D* v = mesh->getVertices();
  const std::uint32_t vertexCount = static_cast<std::uint32_t>(mesh->getVertexCount());
  LensOfVertex oneLensOfVertex;
  std::vector<std::uint32_t> one, two;
  one.reserve(static_cast<size_t>(count));
  two.reserve(static_cast<size_t>(count) / 8);
  for (int i = 0; i < count; i += 3) {
    int lens = -1;
    for (int k = 0; k < 3; ++k) {
      if (idx[i + k] >= vertexCount) return 0;
      const int l = oneLensOfVertex(v[idx[i + k]]);
      lens = (lens < 0 || lens == l) ? l : 0;
    }
    std::vector<std::uint32_t>& group = lens > 0 ? one : two;
    group.insert(group.end(), idx + i, idx + i + 3);
  }
  std::memcpy(idx, one.data(), one.size() * sizeof(std::uint32_t));
  std::memcpy(idx + one.size(), two.data(), two.size() * sizeof(std::uint32_t));
  if (rows) *rows = triangleRows(mesh, static_cast<int>(one.size()));
  return static_cast<int>(one.size());
}

// The triangles [first, end) of a group of rows (sorted as sortTrianglesByLens leaves them) that
// may cover window rows lo to hi under the affine map windowY = a * y + b of object y.
void visibleTriangles(const std::vector<VeltTriangleRows>& rows, int* first, int* end, double a, double b, double lo,
                      double hi) {
  // The object y range that lands in [lo, hi].
  double yLo = (lo - b) / a, yHi = (hi - b) / a;
  if (yLo > yHi) std::swap(yLo, yHi);
  // Tops fall along the group: the triangles whose top is still at or above yLo come first.
  const auto begin = rows.begin() + *first, stop = rows.begin() + *end;
  const auto pastTop = std::partition_point(begin, stop, [&](const VeltTriangleRows& r) { return r.top >= yLo; });
  // Bottoms fall too: those whose bottom is above yHi come before the visible ones.
  const auto visible = std::partition_point(begin, pastTop, [&](const VeltTriangleRows& r) { return r.bottom > yHi; });
  *first = static_cast<int>(visible - rows.begin());
  *end = static_cast<int>(pastTop - rows.begin());
}

// A new mesh of the same vertices as a mesh of one triangle strip, drawn as a list of its
// triangles (each keeping the strip's winding; the joins' degenerate triangles, which repeat an
// index, left out); null when the mesh is not one strip.
Mesh3D* triangleListOfStrip(const Mesh3D& strip) {
  if (strip.getPrimitiveCount() != 1 || !strip.getPrimitives()[0]) return nullptr;
  const DrawablePrimitive& p = *strip.getPrimitives()[0];
  if (p.getMode() != kMeshTriangleStrip || p.getIndexCount() < 3) return nullptr;
  const std::uint32_t* idx = p.getIndices();
  std::vector<std::uint32_t> list;
  list.reserve(static_cast<size_t>(p.getIndexCount()) * 3);
  for (int k = 0; k + 2 < p.getIndexCount(); ++k) {
    const std::uint32_t a = idx[k], b = idx[k + 1], c = idx[k + 2];
    if (a == b || b == c || a == c) continue;
    list.insert(list.end(), {k % 2 ? b : a, k % 2 ? a : b, c});
  }
  auto* mesh = new Mesh3D(strip.getVertexCount(), 1);
  std::memcpy(mesh->getVertices(), strip.getVertices(), sizeof(Vertex3D) * static_cast<size_t>(strip.getVertexCount()));
  std::uint32_t* out = mesh->getPrimitives()[0]->setIndices(kMeshTriangles, static_cast<int>(list.size()));
  std::memcpy(out, list.data(), list.size() * sizeof(std::uint32_t));
  return mesh;
}

// The baked plane of a mesh of one triangle list, for the next renderer of its map; null when the
// mesh is not one triangle list.
std::shared_ptr<const BakedLUTPlane> bakedPlaneOfMesh(const Mesh3D& mesh, float leftWidth, float leftHeight,
                                                      float rightWidth, float rightHeight, int oneLensIndices,
                                                      const std::vector<VeltTriangleRows>& rows) {
  if (mesh.getPrimitiveCount() != 1 || !mesh.getPrimitives()[0] || !mesh.getPrimitives()[0]->getIndices() ||
      mesh.getPrimitives()[0]->getMode() != kMeshTriangles || mesh.verticesReleased())
    return nullptr;
  auto baked = std::make_shared<BakedLUTPlane>();
  baked->leftWidth = leftWidth;
  baked->leftHeight = leftHeight;
  baked->rightWidth = rightWidth;
  baked->rightHeight = rightHeight;
  baked->vertices.assign(mesh.getVertices(), mesh.getVertices() + mesh.getVertexCount());
  const DrawablePrimitive& p = *mesh.getPrimitives()[0];
  baked->indices.assign(p.getIndices(), p.getIndices() + p.getIndexCount());
  baked->oneLensIndices = oneLensIndices;
  baked->rows.reserve(rows.size());
  for (const VeltTriangleRows& r : rows) baked->rows.push_back({r.top, r.bottom});
  return baked;
}

// A new mesh of the baked plane's vertices and its one triangle list.
Mesh3D* meshOfBakedPlane(const BakedLUTPlane& baked) {
  auto* mesh = new Mesh3D(static_cast<int>(baked.vertices.size()), 1);
  if (!baked.vertices.empty())
    std::memcpy(mesh->getVertices(), baked.vertices.data(), baked.vertices.size() * sizeof(Vertex3D));
  std::uint32_t* out = mesh->getPrimitives()[0]->setIndices(kMeshTriangles, static_cast<int>(baked.indices.size()));
  if (!baked.indices.empty()) std::memcpy(out, baked.indices.data(), baked.indices.size() * sizeof(std::uint32_t));
  return mesh;
}

}  // namespace

float* adjustTextureMatrixForMode(float out[16], const float* in, int mode) {
  kmMat4 src;
  if (!in) {
    kmMat4Identity(&src);
  } else {
    kmMat4Fill(&src, in);
  }
  kmMat4 t;
  kmMat4Identity(&t);
  bool adjust = true;
  switch (mode) {
    case 7: t.mat[13] = -1.0f; break;
    case 8: t.mat[13] = -0.5f; break;
    case 9: t.mat[13] = 0.0f; break;
    default: adjust = false; break;
  }
  if (adjust) {
    t.mat[5] = 2.0f;
    kmMat4Multiply(&src, &src, &t);
  }
  std::memcpy(out, src.mat, sizeof src.mat);
  return out;
}

int parseHexMatrix3(void* out, const char* hex) {
  auto* bytes = static_cast<unsigned char*>(out);
  if (!hex || !*hex) {
    float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, id, sizeof id);
    return 0;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  constexpr int kMaxBytes = 9 * static_cast<int>(sizeof(float));
  for (int n = 0; n < kMaxBytes && hex[2 * n] && hex[2 * n + 1]; ++n) {
    const int hi = digit(hex[2 * n]), lo = digit(hex[2 * n + 1]);
    if (hi < 0 || lo < 0) break;
    bytes[n] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return 3;
}

VeltGLRendererImpl::VeltGLRendererImpl(const char* lutDir, float leftWidth, float leftHeight, float rightWidth,
                                       float rightHeight) {
  for (int i = 0; i < 3; ++i) m_yuvTextures[i] = m_yuvTextures2[i] = kNoTexture;
  for (GLuint& t : m_furtherLUTTextures) t = kNoTexture;
  m_leftWidth = leftWidth;
  m_leftHeight = leftHeight;
  m_rightWidth = rightWidth;
  m_rightHeight = rightHeight;

  m_overlayMesh = AutoRef<Mesh3D>(createLatitudeQuadMesh(128.0f, 0.5235988f, 2.6179938f, 1.0f));
  m_camera = AutoRef<GLCamera>(new GLCamera());

  identity16(m_textureMatrix);
  identity16(m_illusionTextureMatrix);
  pthread_mutex_init(&m_lock, nullptr);

  // A loaded map is baked into LUT meshes of their own, and like the plain meshes each is made
  // when a draw first needs it (a still export draws the baked plane alone, a video export only
  // the plain plane); without a map the LUT meshes are the plain meshes, and they are never drawn.
  if (!loadLUT(lutDir, leftWidth, leftHeight, rightWidth, rightHeight)) {
    m_planeMesh = AutoRef<Mesh3D>(createGridPlaneMesh(2.0f, 2.0f, 360, 180, false, false));
    m_lutPlaneMesh = m_planeMesh;
    m_sphereMesh = AutoRef<Mesh3D>(createSphereMesh(128.0f, 360, 180, false, false));
    m_lutSphereMesh = m_sphereMesh;
  }
}

VeltGLRendererImpl::~VeltGLRendererImpl() {
  m_planeMesh = AutoRef<Mesh3D>();
  m_sphereMesh = AutoRef<Mesh3D>();
  m_lutPlaneMesh = AutoRef<Mesh3D>();
  m_lutSphereMesh = AutoRef<Mesh3D>();
  m_lutCentreSphereMesh = AutoRef<Mesh3D>();
  m_overlayMesh = AutoRef<Mesh3D>();
  m_planeVAO = AutoRef<GLVAO>();
  m_sphereVAO = AutoRef<GLVAO>();
  m_lutPlaneVAO = AutoRef<GLVAO>();
  m_lutSphereVAO = AutoRef<GLVAO>();
  m_lutCentreSphereVAO = AutoRef<GLVAO>();
  m_currentVAO = AutoRef<GLVAO>();
  m_overlayVAO = AutoRef<GLVAO>();
  m_auxiliaryVAOs.clear();
  m_currentProgram = AutoRef<VeltGLProgram>();
  for (auto& p : m_programCache) p = AutoRef<VeltGLProgram>();
  m_flatProgram = AutoRef<GLProgram>();
  releaseCornerPass();
  releaseCellPass();
  std::printf("VeltGLRenderer $ dealloc\n");
  for (GLuint& t : m_furtherLUTTextures) {
    if (hasName(t)) glDeleteTextures(1, &t);
  }
  if (hasName(m_lutTexture)) glDeleteTextures(1, &m_lutTexture);
  m_camera = AutoRef<GLCamera>();
  pthread_mutex_destroy(&m_lock);
}

void VeltGLRendererImpl::applyPendingUpdate(int) {}

// ---- Lookup map ----

bool VeltGLRendererImpl::loadLUT(const char* lutDir, float leftWidth, float leftHeight, float rightWidth,
                                 float rightHeight) {
  if (!lutDir) return false;
  // A camera's files share their maps: the planes (and the plane baked from them) come from the
  // cache when another renderer loaded the same files.
  std::shared_ptr<const LUTMapSet> set = loadLUTMapSet(lutDir);
  if (!set) return false;
  const LUTPlanes& planes = set->planes();
  const auto pointers = planes.pointers();
  if (!prepareLUT(static_cast<float>(planes.width), static_cast<float>(planes.height), leftWidth, leftHeight,
                  rightWidth, rightHeight, planes.width * planes.height, pointers.data()))
    return false;
  m_lutSet = std::move(set);
  m_lutLoaded = true;
  return true;
}

bool VeltGLRendererImpl::prepareLUT(float width, float height, float leftWidth, float leftHeight, float rightWidth,
                                    float rightHeight, int count, const std::uint16_t* const planes[8]) {
  if (!planes || width < 2 || height < 2 || count < static_cast<int>(width) * static_cast<int>(height)) return false;
  for (int p = 0; p < 8; ++p)
    if (!planes[p]) return false;

  // The baked plane and sphere are made from a copy of the map when a draw first needs them (the
  // split stitch of a video export draws neither).
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
  BakeSource source;
  source.width = width;
  source.height = height;
  source.leftWidth = leftWidth;
  source.leftHeight = leftHeight;
  source.rightWidth = rightWidth;
  source.rightHeight = rightHeight;
  for (int p = 0; p < 8; ++p) source.planes[p].assign(planes[p], planes[p] + samples);
  m_bakeSource = std::move(source);
  m_lutSet.reset();  // loadLUT names the cached set these planes came from
  m_lutPlaneMesh = AutoRef<Mesh3D>();
  m_lutSphereMesh = AutoRef<Mesh3D>();
  m_lutPlaneVAO = AutoRef<GLVAO>();
  m_lutSphereVAO = AutoRef<GLVAO>();
  m_lutPlaneOneLensIndices = 0;
  m_lutPlaneRows.clear();
  // The view from its centre sorts its own copy when it first draws this map.
  m_lutCentreSphereMesh = AutoRef<Mesh3D>();
  m_lutCentreSphereVAO = AutoRef<GLVAO>();
  m_lutCentreSphereOneLensIndices = 0;

  // The texture (1 MB of floats at 361 x 181) is made when a draw that samples it comes: the
  // still export draws the baked plane alone and never does.
  resetLUTTextures(width, height, leftWidth, leftHeight, rightWidth, rightHeight);
  return true;
}

void VeltGLRendererImpl::resetLUTTextures(float width, float height, float leftWidth, float leftHeight,
                                          float rightWidth, float rightHeight) {
  m_lutWidth = width;
  m_lutHeight = height;
  m_leftWidth = leftWidth;
  m_leftHeight = leftHeight;
  m_rightWidth = rightWidth;
  m_rightHeight = rightHeight;
  for (GLuint& t : m_furtherLUTTextures) {
    if (hasName(t)) glDeleteTextures(1, &t);
    t = kNoTexture;
  }
  if (hasName(m_lutTexture)) glDeleteTextures(1, &m_lutTexture);
  m_lutTexture = kNoTexture;
}

void VeltGLRendererImpl::ensureLUTTexture() {
  const BakeSource& b = m_bakeSource;
  if (hasName(m_lutTexture) || b.width < 2 || b.height < 2) return;
  std::array<const std::uint16_t*, 8> planes;
  for (int p = 0; p < 8; ++p) planes[p] = b.planes[p].data();
  const int count = static_cast<int>(b.width) * static_cast<int>(b.height);
  float* buffer = createLUTTexture(b.width, b.height, b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight, count,
                                   planes.data());
  uploadLUTTexture(b.width, b.height, b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight, buffer);
  delete[] buffer;
}

void VeltGLRendererImpl::bakeMeshes(bool plane, bool sphere) {
  const BakeSource& b = m_bakeSource;
  if (b.width < 2 || b.height < 2) return;
  std::array<const std::uint16_t*, 8> planes;
  for (int p = 0; p < 8; ++p) planes[p] = b.planes[p].data();
  const int count = static_cast<int>(b.width) * static_cast<int>(b.height);
  if (plane && !m_lutPlaneMesh) {
    m_lutPlaneVAO = AutoRef<GLVAO>();
    const std::shared_ptr<const BakedLUTPlane> cached =
        m_lutSet ? m_lutSet->bakedPlane(b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight) : nullptr;
    if (cached) {
      m_lutPlaneMesh = AutoRef<Mesh3D>(meshOfBakedPlane(*cached));
      m_lutPlaneOneLensIndices = cached->oneLensIndices;
      m_lutPlaneRows.resize(cached->rows.size());
      for (size_t i = 0; i < cached->rows.size(); ++i) m_lutPlaneRows[i] = {cached->rows[i].top, cached->rows[i].bottom};
    } else {
      m_lutPlaneMesh = AutoRef<Mesh3D>(createGridPlaneMesh(2.0f, 2.0f, 360, 180, false, false));
      stitchMeshWithLUT(m_lutPlaneMesh, b.width, b.height, b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight,
                        count, planes.data());
      m_lutPlaneOneLensIndices = sortTrianglesByLens(m_lutPlaneMesh.get(), &m_lutPlaneRows);
      // Its triangle list repeats each corner in up to six records: one record each (15.5 MB of
      // vertex buffer become 2.6 MB).
      mergeIdenticalVertices(m_lutPlaneMesh.get());
      if (m_lutSet) m_lutSet->storeBakedPlane(bakedPlaneOfMesh(*m_lutPlaneMesh, b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight,
                                                                m_lutPlaneOneLensIndices, m_lutPlaneRows));
    }
  }
  if (sphere && !m_lutSphereMesh) {
    m_lutSphereMesh = AutoRef<Mesh3D>(createSphereMesh(128.0f, 360, 180, false, false));
    m_lutSphereVAO = AutoRef<GLVAO>();
    stitchMeshWithLUT(m_lutSphereMesh, b.width, b.height, b.leftWidth, b.leftHeight, b.rightWidth, b.rightHeight,
                      count, planes.data());
  }
}

void VeltGLRendererImpl::stitchMeshWithLUT(const AutoRef<Mesh3D>& mesh, float width, float height, float leftWidth,
                                           float leftHeight, float rightWidth, float rightHeight, int,
                                           const std::uint16_t* const planes[8]) {
  if (!mesh) return;
  Vertex3D* v = mesh->getVertices();
  const int n = mesh->getVertexCount();
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // A triangle-list grid repeats each corner in up to six vertices, mostly within a few places of
  // each other: the last few corners' coordinates are kept and taken again for the same (s, t).
  struct Recent {
    float s, t, c[4];
  } recent[4];
  int recentCount = 0, nextSlot = 0;
  for (int i = 0; i < n; ++i) {
    const float* c = nullptr;
    for (int k = 0; k < recentCount && !c; ++k) {
      if (std::memcmp(&recent[k].s, &v[i].s, sizeof(float)) == 0 &&
          std::memcmp(&recent[k].t, &v[i].t, sizeof(float)) == 0)
        c = recent[k].c;
    }
    if (!c) {
      Recent& r = recent[nextSlot];
      nextSlot = (nextSlot + 1) % 4;
      recentCount = std::min(recentCount + 1, 4);
      r.s = v[i].s;
      r.t = v[i].t;
      lutCoordinatesBilinear(planes, w, h, v[i].s, v[i].t, leftWidth, leftHeight, rightWidth, rightHeight, r.c);
      c = r.c;
    }
    v[i].r = c[0];
    v[i].g = c[1];
    v[i].b = c[2];
    v[i].a = c[3];
  }
}

float* VeltGLRendererImpl::createLUTTexture(float width, float height, float leftWidth, float leftHeight,
                                            float rightWidth, float rightHeight, int,
                                            const std::uint16_t* const planes[8]) {
  if (!planes || !planes[0]) return nullptr;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  auto* buffer = new float[static_cast<size_t>(w) * h * 4];
  const long rowLength = std::lround(width);
  for (int r = 0; r < h; ++r) {
    const long mapRow = std::lround(height - 1 - r);
    for (int c = 0; c < w; ++c) {
      lutCoordinatesAt(planes, static_cast<size_t>(mapRow * rowLength + c), leftWidth, leftHeight, rightWidth,
                       rightHeight, buffer + (static_cast<size_t>(r) * w + c) * 4);
    }
  }
  return buffer;
}

void VeltGLRendererImpl::uploadLUTTexture(float width, float height, float leftWidth, float leftHeight,
                                          float rightWidth, float rightHeight, const float* buffer) {
  resetLUTTextures(width, height, leftWidth, leftHeight, rightWidth, rightHeight);
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  bindLinearTexture(texture, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_FLOAT, buffer);
  m_lutTexture = texture;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  drainGLErrors("uploadLUTTexture");
}

bool VeltGLRendererImpl::extractLUTFromMedia(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset) {
  return extractLUTFromMediaFile(lutDir, mediaPath, tableOffset);
}

bool VeltGLRendererImpl::clearCachedLUT(const char* lutDir) { return clearCachedLUTFile(lutDir); }

// ---- Settings ----

void VeltGLRendererImpl::setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool yuv) {
  m_sourceTexture = texture;
  m_sourceTexture2 = texture2;
  m_sourceTarget = target == 0 ? GL_TEXTURE_2D : target;
  m_yuv = yuv;
  m_packedChroma = false;
}

void VeltGLRendererImpl::setSourceYUVTextures(const GLuint yuv[3], const GLuint yuv2[3], GLenum target, bool isYuv) {
  m_packedChroma = false;
  for (int i = 0; i < 3; ++i) {
    if (yuv) m_yuvTextures[i] = yuv[i];
    if (yuv2) m_yuvTextures2[i] = yuv2[i];
  }
  m_sourceTarget = target == 0 ? GL_TEXTURE_2D : target;
  m_yuv = isYuv;
}

void VeltGLRendererImpl::setTextureMatrix(const float matrix[16]) {
  if (matrix) {
    std::memcpy(m_textureMatrix, matrix, sizeof m_textureMatrix);
  } else {
    identity16(m_textureMatrix);
  }
}

void VeltGLRendererImpl::setTextureMatrix(const float matrix[16], int mode) {
  adjustTextureMatrixForMode(m_textureMatrix, matrix, mode);
}

void VeltGLRendererImpl::setIllusionTextureMatrix(const float matrix[16]) {
  if (matrix) {
    std::memcpy(m_illusionTextureMatrix, matrix, sizeof m_illusionTextureMatrix);
  } else {
    identity16(m_illusionTextureMatrix);
  }
}

void VeltGLRendererImpl::setIllusionTextureMatrix(const float matrix[16], int mode) {
  adjustTextureMatrixForMode(m_illusionTextureMatrix, matrix, mode);
}

bool VeltGLRendererImpl::setGyroMatrix(const float* matrix, int rank) {
  if (!matrix || (rank != 3 && rank != 4)) return false;
  pthread_mutex_lock(&m_lock);
  std::memcpy(m_gyroMatrix, matrix, sizeof(float) * rank * rank);
  m_gyroRank = rank;
  pthread_mutex_unlock(&m_lock);
  return true;
}

void VeltGLRendererImpl::clearGyroMatrix() {
  pthread_mutex_lock(&m_lock);
  m_gyroRank = 0;
  m_gyroCleared = true;
  pthread_mutex_unlock(&m_lock);
}

void VeltGLRendererImpl::setCameraLookAtVectors(const float source[3], const float target[3]) {
  pthread_mutex_lock(&m_lock);
  std::memcpy(m_lookAtSource, source, sizeof m_lookAtSource);
  std::memcpy(m_lookAtTarget, target, sizeof m_lookAtTarget);
  pthread_mutex_unlock(&m_lock);
}

void VeltGLRendererImpl::setOverlayTexture(GLuint texture, GLenum target) {
  m_overlayTexture = texture;
  m_overlayTarget = target == 0 ? GL_TEXTURE_2D : target;
}

void VeltGLRendererImpl::setPendingParameter(int value) {
  pthread_mutex_lock(&m_lock);
  m_pendingValue = value;
  m_pendingFlag = true;
  pthread_mutex_unlock(&m_lock);
  checkPendingUpdate();
}

void VeltGLRendererImpl::checkPendingUpdate() {
  int value = 0;
  bool apply = false;
  pthread_mutex_lock(&m_lock);
  if (m_pendingValue != 0 && m_pendingFlag) {
    m_pendingFlag = false;
    value = m_pendingValue;
    apply = true;
  }
  pthread_mutex_unlock(&m_lock);
  if (apply) applyPendingUpdate(value);
}

// ---- Scissor culling ----

void VeltGLRendererImpl::cullToScissor(const std::vector<VeltTriangleRows>& rows, int y, int height, int* first,
                                       int* end) const {
  if (rows.empty() || !glIsEnabled(GL_SCISSOR_TEST)) return;
  // gl_Position = SPCM x position with z = 0 and w = 1; the row culling needs clip y to hang on y
  // alone, and w to stay 1.
  const float* m = m_drawSPCM;
  if (m[1] != 0.0f || m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f || m[5] == 0.0f) return;
  GLint box[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  // Window y = viewport y + (clip y + 1) x viewport height / 2; a pixel's margin each way.
  const double a = 0.5 * height * m[5], b = y + 0.5 * height * (m[13] + 1.0);
  visibleTriangles(rows, first, end, a, b, box[1] - 1.0, box[1] + box[3] + 1.0);
}

// ---- Programs ----

void VeltGLRendererImpl::prepareGLProgram() {
  float identity[16];
  identity16(identity);
  const bool illusionIdentity = std::memcmp(identity, m_illusionTextureMatrix, sizeof identity) == 0;
  const int key = veltProgramKey(m_displayMode, m_yuv, m_packedChroma, m_videoRange) | m_lensPass |
                  (m_lensPass && m_cellPass ? kVeltKeyCellPass : 0) | (illusionIdentity ? kVeltKeyIllusionIdentity : 0);
  m_currentProgram = m_programCache[key];
  if (!m_currentProgram) {
    std::vector<const char*> vertex = veltProgramPreamble(key);
    vertex.push_back(veltSphereShaderSource());
    std::vector<const char*> fragment = vertex;
    if (key & kVeltKeyCellPass) {
      vertex.push_back(veltCellVertexShaderSource());
    } else {
      vertex.push_back(veltStitchVertexShaderSource());
      vertex.push_back(veltVertexShaderSource());
    }
    fragment.push_back(veltFragmentShaderSource());
    m_currentProgram = AutoRef<VeltGLProgram>(new VeltGLProgram(vertex.data(), static_cast<int>(vertex.size()),
                                                                fragment.data(), static_cast<int>(fragment.size())));
    m_programCache[key] = m_currentProgram;
  }
  glUseProgram(m_currentProgram->getProgram());
}

// ---- Drawing ----

bool VeltGLRendererImpl::drawTexture(int displayMode, int x, int y, int width, int height, GLenum target,
                                     GLuint texture, GLuint texture2) {
  setDisplayMode(displayMode);
  setSourceTexture(texture, texture2, target, false);
  return draw(x, y, width, height);
}

bool VeltGLRendererImpl::drawYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target,
                                         const GLuint yuv[3], const GLuint yuv2[3]) {
  setDisplayMode(displayMode);
  setSourceYUVTextures(yuv, yuv2, target, true);
  return draw(x, y, width, height);
}

bool VeltGLRendererImpl::drawPackedYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target,
                                               GLuint luma, GLuint chroma) {
  setDisplayMode(displayMode);
  const GLuint planes[3] = {luma, chroma, chroma};
  setSourceYUVTextures(planes, planes, target, true);
  m_packedChroma = true;
  return draw(x, y, width, height);
}

bool VeltGLRendererImpl::draw(int x, int y, int width, int height) {
  const int low = m_displayMode & 0x0F;
  const bool lutMode = (m_displayMode & (0x10 | 0x40)) != 0;
  if (lutMode && !m_lutLoaded) {
    platform::Trace("VeltGLRenderer: display mode 0x%x needs a lookup map; none is loaded\n", m_displayMode);
    return false;
  }
  if (lutMode && low == 5) {
    platform::Trace("VeltGLRenderer: display mode 0x%x (per-pixel re-flattening with a map) is not supported\n",
                    m_displayMode);
    return false;
  }

  const bool sphere = low >= 1 && low <= 3;
  const bool baked = (m_displayMode & 0x40) != 0;
  const bool lensSplit = !baked && m_lensPassesEnabled && veltLensSplitKey(veltProgramKey(m_displayMode, m_yuv));
  // The cell passes draw rectangles: the plane mesh and its vertex buffer are not made for them.
  const bool cellSplit = lensSplit && m_cellPassesEnabled && prepareCornerPass() && prepareCellPass();
  bool centreSplit = false, planeSplit = false;
  Mesh3D* drawnMesh = nullptr;
  if (!cellSplit) {
    if (baked) bakeMeshes(!sphere, sphere);
    if (!baked && !sphere && !m_planeMesh)
      m_planeMesh = AutoRef<Mesh3D>(createGridPlaneMesh(2.0f, 2.0f, 360, 180, false, false));
    if (!baked && sphere && !m_sphereMesh)
      m_sphereMesh = AutoRef<Mesh3D>(createSphereMesh(128.0f, 360, 180, false, false));
    // The baked meshes whose one-lens triangles come first, and how many indices those take.
    const bool splittable = m_lensPassesEnabled && veltBakedLensSplitKey(veltProgramKey(m_displayMode, m_yuv, m_packedChroma));
    if (baked && low == 1 && splittable && !m_lutCentreSphereMesh && m_lutSphereMesh) {
      // The view from the sphere's centre meets every triangle at most once, so the order it draws
      // them in does not count: it draws a copy of the baked sphere whose triangles are sorted by
      // lens, made once per map.
      m_lutCentreSphereMesh = AutoRef<Mesh3D>(triangleListOfStrip(*m_lutSphereMesh));
      m_lutCentreSphereOneLensIndices = sortTrianglesByLens(m_lutCentreSphereMesh.get(), nullptr);
    }
    centreSplit = baked && low == 1 && splittable && m_lutCentreSphereOneLensIndices > 0;
    planeSplit = baked && !sphere && splittable && m_lutPlaneOneLensIndices > 0;
    AutoRef<Mesh3D>& mesh = centreSplit ? m_lutCentreSphereMesh
                            : sphere    ? (baked ? m_lutSphereMesh : m_sphereMesh)
                                        : (baked ? m_lutPlaneMesh : m_planeMesh);
    AutoRef<GLVAO>& slot = centreSplit ? m_lutCentreSphereVAO
                           : sphere    ? (baked ? m_lutSphereVAO : m_sphereVAO)
                                       : (baked ? m_lutPlaneVAO : m_planeVAO);
    if (!slot) {
      if (mesh && mesh->verticesReleased()) {
        platform::Trace("VeltGLRenderer: the vertices of the mesh of mode 0x%x were freed after upload\n",
                        m_displayMode);
        return false;
      }
      slot = AutoRef<GLVAO>(new GLVAO(mesh, GL_STATIC_DRAW));
      // The plane's vertices are in its vertex buffer (the upload copies them); the baked plane's
      // rows were made when the map was baked, the plain plane's are made here. Freed before this
      // draw bins its triangles, the memory serves the bins instead of adding to them.
      if (m_releaseUploadedVertices && !sphere && !centreSplit && mesh) {
        if (!baked && !m_planeRowsMade) {
          m_planeRows = triangleRows(m_planeMesh.get(), 0);
          m_planeRowsMade = true;
        }
        mesh->releaseVertices();
        for (int i = 0; i < mesh->getPrimitiveCount(); ++i)
          if (mesh->getPrimitives()[i]) mesh->getPrimitives()[i]->releaseIndices();
      }
    }
    m_currentVAO = slot;
    drawnMesh = mesh.get();
  }
  if (sphere && !m_overlayVAO) m_overlayVAO = AutoRef<GLVAO>(new GLVAO(m_overlayMesh, GL_STATIC_DRAW));

  checkPendingUpdate();

  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(x, y, width, height);

  bool drawn = true;
  if (!cellSplit) clearTarget();  // the cell passes clear after their small passes
  if (cellSplit) {
    drawn = drawCellPasses(x, y, width, height);
    if (!drawn) platform::Trace("VeltGLRenderer: the cell passes cannot place this draw; nothing drawn\n");
  } else if (lensSplit && prepareCornerPass()) {
    // Outside a 4-degree band every pixel takes one lens. The triangles all of whose corners take
    // one lens are drawn by a program that samples that lens alone, the rest by the blending one;
    // the picture is the same as from one pass. The mesh corners are turned once, into a small
    // float texture, instead of three times per vertex in each pass (the vertex work runs on the
    // drawing thread). Both passes go to the rasteriser as one scene: flushing after the first
    // made llvmpipe store every tile after it and load it again for the second (measured: the
    // same CPU time, 4K draws about 10% longer), while the second pass's vertex work it overlapped
    // is now small.
    for (const int pass : {kVeltKeyOneLensPass, kVeltKeyTwoLensPass}) {
      m_lensPass = pass;
      prepareGLProgram();
      setGLProgramVariables(x, y, width, height, true);
      if (pass == kVeltKeyOneLensPass) {
        turnMeshCorners();
        glViewport(x, y, width, height);
        glUseProgram(m_currentProgram->getProgram());
      }
      if (m_currentProgram->m_turnedCornersLocation >= 0) glUniform1i(m_currentProgram->m_turnedCornersLocation, 5);
      glActiveTexture(GL_TEXTURE5);
      glBindTexture(GL_TEXTURE_2D, m_cornerTexture);
      glActiveTexture(GL_TEXTURE0);
      m_currentVAO->drawWithVertexScalar(m_currentProgram->getPositionLocation(),
                                         m_currentProgram->m_vertexRoleLocation,
                                         m_currentProgram->m_vertexIndexLocation);
    }
    m_lensPass = 0;
  } else if (planeSplit || centreSplit) {
    // The baked plane mesh and the centre view's sphere hold their one-lens triangles first
    // (sortTrianglesByLens): they are drawn by the program that samples one lens, the rest by the
    // blending one.
    // With the scissor test on, a flat draw (whose rows keep their order on the screen) leaves out
    // the rows of triangles that lie wholly outside the scissor box, and their vertex work.
    const int total = drawnMesh->getPrimitives()[0]->getIndexCount();
    const int oneLens = centreSplit ? m_lutCentreSphereOneLensIndices : m_lutPlaneOneLensIndices;
    for (const int pass : {kVeltKeyOneLensPass, kVeltKeyTwoLensPass}) {
      m_lensPass = pass;
      prepareGLProgram();
      setGLProgramVariables(x, y, width, height, true);
      VeltGLProgram* program = m_currentProgram.get();
      int first = (pass == kVeltKeyOneLensPass ? 0 : oneLens) / 3;
      int end = (pass == kVeltKeyOneLensPass ? oneLens : total) / 3;
      if (planeSplit && low == 0) cullToScissor(m_lutPlaneRows, y, height, &first, &end);
      if (end > first) {
        m_currentVAO->drawRangeWithLUTTexcoords(program->getPositionLocation(), program->m_texcoordLLocation,
                                                program->m_texcoordRLocation, program->m_vertexIndexLocation,
                                                3 * first, 3 * (end - first));
      }
    }
    m_lensPass = 0;
  } else {
    prepareGLProgram();
    setGLProgramVariables(x, y, width, height, true);
    VeltGLProgram* program = m_currentProgram.get();
    if (baked) {
      m_currentVAO->drawWithLUTTexcoords(program->getPositionLocation(), program->m_texcoordLLocation,
                                         program->m_texcoordRLocation, program->m_vertexIndexLocation);
    } else if (!sphere && (low == 0 || low == 4 || low == 5) && glIsEnabled(GL_SCISSOR_TEST)) {
      // The flat plane, whose positions stay where the grid puts them (the gyro of modes 4 and 5
      // turns its coordinates, not its corners): with the scissor test on, the rows of triangles
      // wholly outside the box are left out, and their vertex work (the gyro pass of a still).
      if (!m_planeRowsMade) {
        m_planeRows = triangleRows(m_planeMesh.get(), 0);
        m_planeRowsMade = true;
      }
      int first = 0, end = m_planeMesh->getPrimitives()[0]->getIndexCount() / 3;
      cullToScissor(m_planeRows, y, height, &first, &end);
      if (end > first) {
        m_currentVAO->drawRangeWithVertexScalar(program->getPositionLocation(), program->m_vertexRoleLocation,
                                                program->m_vertexIndexLocation, 3 * first, 3 * (end - first));
      }
    } else {
      m_currentVAO->drawWithVertexScalar(program->getPositionLocation(), program->m_vertexRoleLocation,
                                         program->m_vertexIndexLocation);
    }
  }

  if (m_overlayEnabled && low != 0 && m_overlayVAO) {
    const GLuint savedTexture = m_sourceTexture, savedTexture2 = m_sourceTexture2;
    const GLenum savedTarget = m_sourceTarget;
    const bool savedYuv = m_yuv, savedPackedChroma = m_packedChroma;
    const int savedMode = m_displayMode;
    setSourceTexture(m_overlayTexture, m_overlayTexture, m_overlayTarget, false);
    m_displayMode &= ~(0x10 | 0x40);
    prepareGLProgram();
    setGLProgramVariables(x, y, width, height, false);
    m_overlayVAO->drawWithVertexScalar(m_currentProgram->getPositionLocation(), m_currentProgram->m_vertexRoleLocation,
                                       m_currentProgram->getTexCoordLocation());
    setSourceTexture(savedTexture, savedTexture2, savedTarget, savedYuv);
    m_packedChroma = savedPackedChroma;
    m_displayMode = savedMode;
  }

  if (m_showAuxiliaryMeshes && !m_auxiliaryVAOs.empty()) {
    if (!m_flatProgram) {
      const char* vs = flatColorVertexShaderSource();
      const char* fs = flatColorFragmentShaderSource();
      m_flatProgram = AutoRef<GLProgram>(new GLProgram(&vs, 1, &fs, 1));
    }
    glUseProgram(m_flatProgram->getProgram());
    for (auto& entry : m_auxiliaryVAOs) {
      if (entry.second)
        entry.second->draw(m_flatProgram->getPositionLocation(), m_flatProgram->getColorLocation(),
                           m_flatProgram->getTexCoordLocation());
    }
  }

  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  drainGLErrors("draw");
  return drawn;
}

void VeltGLRendererImpl::setGLProgramVariables(int x, int y, int width, int height, bool applyGyro) {
  VeltGLProgram* program = m_currentProgram.get();
  if (!program) return;
  const int low = m_displayMode & 0x0F;

  // The settings other threads may change, copied once under the lock; the second lens pass of a
  // split stitch keeps the first one's copy, so both halves show one gyro state.
  bool gyroCleared = false;
  if (m_lensPass != kVeltKeyTwoLensPass) {
    pthread_mutex_lock(&m_lock);
    std::memcpy(m_drawGyroMatrix, m_gyroMatrix, sizeof m_drawGyroMatrix);
    m_drawGyroRank = m_gyroRank;
    gyroCleared = m_gyroCleared;
    m_gyroCleared = false;
    std::memcpy(m_drawLookAt, m_lookAtSource, sizeof m_lookAtSource);
    std::memcpy(m_drawLookAt + 3, m_lookAtTarget, sizeof m_lookAtTarget);
    pthread_mutex_unlock(&m_lock);
  }
  const float* gyro = m_drawGyroMatrix;
  const int gyroRank = m_drawGyroRank;
  kmVec3 lookAtSource = {m_drawLookAt[0], m_drawLookAt[1], m_drawLookAt[2]};
  kmVec3 lookAtTarget = {m_drawLookAt[3], m_drawLookAt[4], m_drawLookAt[5]};

  // 1-2: textures.
  if (m_displayMode & 0x10) {
    ensureLUTTexture();
    if (program->m_lutTextureLocation >= 0) glUniform1i(program->m_lutTextureLocation, 7);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, m_lutTexture);
    if (program->m_lutSrcSizeLocation >= 0) glUniform2f(program->m_lutSrcSizeLocation, m_leftWidth, m_leftHeight);
  }
  if (m_yuv) {
    const GLint locations[3] = {program->m_sourceYTextureLocation, program->m_sourceUTextureLocation,
                                program->m_sourceVTextureLocation};
    for (int i = 0; i < 3; ++i) {
      if (locations[i] >= 0) glUniform1i(locations[i], i);
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, m_yuvTextures[i]);
    }
  } else {
    if (program->m_sourceTextureLocation >= 0) glUniform1i(program->m_sourceTextureLocation, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_sourceTarget, m_sourceTexture);
  }
  glActiveTexture(GL_TEXTURE0);

  // 3: projection.
  kmMat4 projection;
  kmMat4Identity(&projection);
  const float aspect = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  const float fov = static_cast<float>(m_camera->getFov());
  if (low == 1) {
    m_camera->setWidth(width);
    m_camera->setHeight(height);
    GLCamera::sphereProjection(&projection, 128.0f, -128.0f, fov, aspect, 0.0f, 128.0f);
  } else if (low == 2) {
    GLCamera::sphereProjection(&projection, 128.0f, -128.0f, 2.0f * fov, aspect, 128.0f, 128.0f);
  } else if (low == 3) {
    m_camera->setWidth(width);
    m_camera->setHeight(height);
    m_camera->setFar(-65536.0f);
    m_camera->setNear(128.0f);
    GLCamera::sphereProjection(&projection, 128.0f, -128.0f, fov, aspect, 128.0f, 128.0f);
  }
  setMatrixUniform(program->getProjectionMatLocation(), projection);

  // 4: model.
  kmMat4 model;
  kmMat4Identity(&model);
  setMatrixUniform(program->getModelMatLocation(), model);

  // 5: gyro and look-at.
  if (gyroCleared) {
    kmMat4 none;
    kmMat4Identity(&none);
    m_camera->setGyroMatrix(&none);
  }
  if (low != 0) {
    if (applyGyro && gyroRank > 0) {
      kmMat4 g;
      kmMat4Identity(&g);
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) g.mat[4 * j + k] = gyro[j * gyroRank + k];
      // A: (x, y, z) -> (x, z, y); B: (x, y, z) -> (-x, -z, y).
      kmMat4 a, b;
      kmMat4Identity(&a);
      a.mat[5] = 0;
      a.mat[6] = 1;
      a.mat[9] = 1;
      a.mat[10] = 0;
      kmMat4Identity(&b);
      b.mat[0] = -1;
      b.mat[5] = 0;
      b.mat[6] = 1;
      b.mat[9] = -1;
      b.mat[10] = 0;
      kmMat4 turned;
      kmMat4Multiply(&turned, &a, &g);
      kmMat4Multiply(&turned, &turned, &b);
      m_camera->setGyroMatrix(&turned);
    }
    m_camera->setLookAtVectors(&lookAtSource, &lookAtTarget);
  }

  // 6: camera, and the little-planet turn from the next draw on. The second lens pass of a split
  // draw keeps the first one's camera: the turn below has moved it since.
  kmMat4 camera;
  kmMat4Identity(&camera);
  if (low != 0 && m_lensPass == kVeltKeyTwoLensPass) {
    camera = m_drawCamera;
  } else if (low != 0) {
    m_camera->getCameraMatrix(&camera);
    checkRotationMatrix(&camera, true, "cameraMatrix");
    m_drawCamera = camera;
  }
  if (low == 2 && !m_littlePlanetApplied) {
    m_littlePlanetApplied = true;
    kmMat4 turn;
    kmMat4RotationX(&turn, -kPi / 2.0f);
    m_camera->setWorldMatrix(&turn);
  } else if (low != 2 && m_littlePlanetApplied) {
    m_littlePlanetApplied = false;
    kmMat4 id;
    kmMat4Identity(&id);
    m_camera->setWorldMatrix(&id);
  }
  setMatrixUniform(program->getCameraMatLocation(), camera);

  // 7: screen.
  kmMat4 screen;
  buildScreenMatrix4(screen.mat, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                     static_cast<float>(height), static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(width), static_cast<float>(height), m_flipY ? 7 : 0);
  setMatrixUniform(program->getScreenMatrixLocation(), screen);

  // 8: texture matrices.
  if (program->m_textureMatrixLocation >= 0)
    glUniformMatrix4fv(program->m_textureMatrixLocation, 1, GL_FALSE, m_textureMatrix);
  if (program->m_illusionTextureMatrixLocation >= 0)
    glUniformMatrix4fv(program->m_illusionTextureMatrixLocation, 1, GL_FALSE, m_illusionTextureMatrix);

  // 9-10: combined matrices.
  kmMat4 cm;
  kmMat4Multiply(&cm, &camera, &model);
  if (low == 4 || low == 5) {
    kmMat4 inverse;
    if (kmMat4Inverse(&inverse, &cm)) cm = inverse;
  }
  setMatrixUniform(program->m_CMMatrixLocation, cm);
  std::memcpy(m_drawCMMatrix, cm.mat, sizeof m_drawCMMatrix);
  kmMat4 spcm = screen;
  if (!(low == 0 || low == 4 || low == 5)) {
    kmMat4Multiply(&spcm, &screen, &projection);
    kmMat4Multiply(&spcm, &spcm, &cm);
  }
  setMatrixUniform(program->m_SPCMMatrixLocation, spcm);
  std::memcpy(m_drawSPCM, spcm.mat, sizeof m_drawSPCM);

  // 11: sizes.
  if (program->m_dstSizeLocation >= 0) glUniform2f(program->m_dstSizeLocation, m_lutWidth, m_lutHeight);
  if (program->m_srcSizeLLocation >= 0) glUniform2f(program->m_srcSizeLLocation, m_leftWidth, m_leftHeight);
  if (program->m_srcSizeRLocation >= 0) glUniform2f(program->m_srcSizeRLocation, m_rightWidth, m_rightHeight);
  if (program->m_diffTexcoordLocation >= 0) glUniform2f(program->m_diffTexcoordLocation, 1.0f / 360.0f, 1.0f / 180.0f);
  if (program->m_rowsLocation >= 0) glUniform1f(program->m_rowsLocation, 180.0f);
  if (program->m_columnsLocation >= 0) glUniform1f(program->m_columnsLocation, 360.0f);

  // 12: the auxiliary line between two reference points of the camera.
  if (m_showAuxiliaryMeshes) {
    Vertex3D line[2];
    const kmVec4& from = GLCamera::getReferencePoint(0);
    const kmVec4& to = GLCamera::getReferencePoint(1);
    line[0] = {from.x, from.y, from.z, 1.0f, 1, 0, 0, 1, 0, 0};
    line[1] = {to.x, to.y, to.z, 1.0f, 0, 1, 0, 1, 0, 0};
    AutoRef<Mesh3D> mesh(createMeshFromVertices(line, 2, kMeshLineStrip));
    auto it = m_auxiliaryVAOs.find(0);
    if (it != m_auxiliaryVAOs.end() && it->second) {
      it->second->updateMesh(mesh, GL_DYNAMIC_DRAW);
    } else {
      addAuxiliaryMesh(mesh, 0);
    }
  }
}

// The plane mesh's grid (see the constructor and u_diffTexcoord), with a corner of margin on every
// side: a vertex's neighbours may lie one step outside it.
constexpr int kCornerColumns = 360 + 3;
constexpr int kCornerRows = 180 + 3;

bool VeltGLRendererImpl::prepareCornerPass() {
  if (m_cornerPassFailed) return false;
  if (m_cornerFramebuffer) return true;
  GLint savedFramebuffer = 0, savedTexture = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
  std::vector<const char*> vertex = veltProgramPreamble(0);
  vertex.push_back(veltSphereShaderSource());
  std::vector<const char*> fragment = vertex;
  vertex.push_back(veltCornerVertexShaderSource());
  fragment.push_back(veltCornerFragmentShaderSource());
  m_cornerProgram = AutoRef<VeltGLProgram>(new VeltGLProgram(vertex.data(), static_cast<int>(vertex.size()),
                                                             fragment.data(), static_cast<int>(fragment.size())));
  glGenTextures(1, &m_cornerTexture);
  glBindTexture(GL_TEXTURE_2D, m_cornerTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kCornerColumns, kCornerRows, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
  glGenFramebuffers(1, &m_cornerFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_cornerFramebuffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_cornerTexture, 0);
  const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
  glGenVertexArrays(1, &m_cornerVertexArray);
  if (!complete || !m_cornerProgram->isLinked() || m_cornerProgram->m_CMMatrixLocation < 0 ||
      glGetError() != GL_NO_ERROR) {
    platform::Trace("VeltGLRenderer: the corner pass cannot be drawn here; stitches are drawn in one pass\n");
    releaseCornerPass();
    m_cornerPassFailed = true;
    return false;
  }
  return true;
}

namespace {

// A draw into a small target of the renderer's own (the corner and cell-values passes): binds the
// target with blending and the scissor test off and the viewport on the whole target, and gives
// the caller's framebuffer, vertex array, blending and scissor test back at the end of the scope.
// The viewport is the caller's to set again, as every draw does.
class OffscreenPassScope {
 public:
  OffscreenPassScope(GLuint framebuffer, int width, int height) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_framebuffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertexArray);
    m_blend = glIsEnabled(GL_BLEND);
    m_scissor = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
  }
  ~OffscreenPassScope() {
    glBindVertexArray(static_cast<GLuint>(m_vertexArray));
    if (m_blend) glEnable(GL_BLEND);
    if (m_scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_framebuffer));
  }
  OffscreenPassScope(const OffscreenPassScope&) = delete;
  OffscreenPassScope& operator=(const OffscreenPassScope&) = delete;

 private:
  GLint m_framebuffer = 0;
  GLint m_vertexArray = 0;
  GLboolean m_blend = GL_FALSE;
  GLboolean m_scissor = GL_FALSE;
};

}  // namespace

void VeltGLRendererImpl::turnMeshCorners() {
  OffscreenPassScope pass(m_cornerFramebuffer, kCornerColumns, kCornerRows);
  glUseProgram(m_cornerProgram->getProgram());
  glUniformMatrix4fv(m_cornerProgram->m_CMMatrixLocation, 1, GL_FALSE, m_drawCMMatrix);
  glUniform2f(m_cornerProgram->m_diffTexcoordLocation, 1.0f / 360.0f, 1.0f / 180.0f);
  glBindVertexArray(m_cornerVertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The cell passes: the cell-values targets hold one texel per mesh triangle (two per cell).
constexpr int kCellColumns = 360;
constexpr int kCellRows = 180;

bool VeltGLRendererImpl::prepareCellPass() {
  if (m_cellPassFailed) return false;
  if (m_cellFramebuffer) return true;
  GLint savedFramebuffer = 0, savedTexture = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
  std::vector<const char*> vertex = veltProgramPreamble(kVeltKeyCellPass);
  vertex.push_back(veltSphereShaderSource());
  vertex.push_back(veltStitchVertexShaderSource());
  std::vector<const char*> fragment = vertex;
  vertex.push_back(veltCornerVertexShaderSource());
  fragment.push_back(veltCellValuesFragmentShaderSource());
  m_cellValuesProgram = AutoRef<VeltGLProgram>(new VeltGLProgram(
      vertex.data(), static_cast<int>(vertex.size()), fragment.data(), static_cast<int>(fragment.size())));
  glGenTextures(kCellTargets, m_cellTextures);
  glGenFramebuffers(1, &m_cellFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_cellFramebuffer);
  GLenum buffers[kCellTargets];
  for (int i = 0; i < kCellTargets; ++i) {
    buffers[i] = GL_COLOR_ATTACHMENT0 + i;
    glBindTexture(GL_TEXTURE_2D, m_cellTextures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (i == kCellTargets - 1)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, kCellColumns, 2 * kCellRows, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                   nullptr);
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kCellColumns, 2 * kCellRows, 0, GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, m_cellTextures[i], 0);
  }
  glDrawBuffers(kCellTargets, buffers);
  const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
  glGenVertexArrays(1, &m_cellVertexArray);
  glGenBuffers(1, &m_cellBuffer);
  if (!complete || !m_cellValuesProgram->isLinked() || glGetError() != GL_NO_ERROR) {
    platform::Trace("VeltGLRenderer: the cell passes cannot be drawn here; stitches draw the mesh\n");
    releaseCellPass();
    m_cellPassFailed = true;
    return false;
  }
  return true;
}

void VeltGLRendererImpl::computeCellValues() {
  ensureLUTTexture();
  OffscreenPassScope pass(m_cellFramebuffer, kCellColumns, 2 * kCellRows);
  VeltGLProgram* program = m_cellValuesProgram.get();
  glUseProgram(program->getProgram());
  if (program->m_turnedCornersLocation >= 0) glUniform1i(program->m_turnedCornersLocation, 5);
  if (program->m_lutTextureLocation >= 0) glUniform1i(program->m_lutTextureLocation, 7);
  if (program->m_dstSizeLocation >= 0) glUniform2f(program->m_dstSizeLocation, m_lutWidth, m_lutHeight);
  if (program->m_gridLocation >= 0) glUniform2f(program->m_gridLocation, kCellColumns, kCellRows);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, m_cornerTexture);
  glActiveTexture(GL_TEXTURE7);
  glBindTexture(GL_TEXTURE_2D, m_lutTexture);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(m_cornerVertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

std::vector<float> veltTwoLensCellRectangles(const float cm[16], int columns, int rows) {
  // The z of every turned corner, as the corner pass turns them (in double here). The sines and
  // cosines of a row's latitude and of a column's longitude are taken once.
  const double pi = 3.14159265358979323846;
  std::vector<double> sinBeta(columns + 1), cosBeta(columns + 1);
  for (int c = 0; c <= columns; ++c) {
    const double beta = 2.0 * pi * c / columns;
    sinBeta[c] = std::sin(beta);
    cosBeta[c] = std::cos(beta);
  }
  std::vector<double> z(static_cast<size_t>(columns + 1) * (rows + 1));
  for (int r = 0; r <= rows; ++r) {
    const double alpha = pi * (1.0 - static_cast<double>(r) / rows);
    const double sinAlpha = std::sin(alpha), cosAlpha = std::cos(alpha);
    for (int c = 0; c <= columns; ++c) {
      const double dx = -sinAlpha * sinBeta[c], dy = cosAlpha, dz = sinAlpha * cosBeta[c];
      z[static_cast<size_t>(r) * (columns + 1) + c] = cm[2] * dx + cm[6] * dy + cm[10] * dz + cm[14];
    }
  }
  // A triangle takes both lenses only where a corner lies within the band (cos 88 degrees and the
  // vertex shader's margin); the margin here covers the rounding of the corner pass's floats.
  const double band = 0.0348995 + 0.001 + 0.001;
  std::vector<char> kept(static_cast<size_t>(columns) * rows, 0);
  for (int j = 0; j < rows; ++j)
    for (int k = 0; k < columns; ++k) {
      const int top = rows - j;
      const size_t a = static_cast<size_t>(top) * (columns + 1) + k, b = a - (columns + 1);
      const double low = std::min(std::min(std::abs(z[a]), std::abs(z[a + 1])), std::min(std::abs(z[b]), std::abs(z[b + 1])));
      kept[static_cast<size_t>(j) * columns + k] = low <= band;
    }
  // Rows of kept cells as rectangles of the mesh's plane (x from -1 to 1, y from 1 at row 0 down).
  std::vector<float> out;
  for (int j = 0; j < rows; ++j) {
    for (int k = 0; k < columns;) {
      if (!kept[static_cast<size_t>(j) * columns + k]) {
        ++k;
        continue;
      }
      int e = k;
      while (e < columns && kept[static_cast<size_t>(j) * columns + e]) ++e;
      const float x0 = static_cast<float>(2.0 * k / columns - 1.0), x1 = static_cast<float>(2.0 * e / columns - 1.0);
      const float y0 = static_cast<float>(1.0 - 2.0 * j / rows), y1 = static_cast<float>(1.0 - 2.0 * (j + 1) / rows);
      const float quad[12] = {x0, y0, x0, y1, x1, y0, x1, y0, x0, y1, x1, y1};
      out.insert(out.end(), quad, quad + 12);
      k = e;
    }
  }
  return out;
}

bool VeltGLRendererImpl::setCellUniforms(int x, int y, int width, int height) {
  VeltGLProgram* program = m_currentProgram.get();
  const float* m = m_drawSPCM;
  // Window = viewport origin + (clip + 1) x viewport size / 2, clip = SPCM x (mesh x, y, 0, 1).
  const double hw = 0.5 * width, hh = 0.5 * height;
  const double a00 = hw * m[0], a01 = hw * m[4], a10 = hh * m[1], a11 = hh * m[5];
  const double bx = x + hw * (1.0 + m[12]), by = y + hh * (1.0 + m[13]);
  const double det = a00 * a11 - a01 * a10;
  if (m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f || det == 0.0) return false;
  const double i00 = a11 / det, i01 = -a01 / det, i10 = -a10 / det, i11 = a00 / det;
  const double hc = 0.5 * kCellColumns, hr = 0.5 * kCellRows;
  glUniform3f(program->m_cellXLocation, static_cast<float>(hc * i00), static_cast<float>(hc * i01),
              static_cast<float>(hc * (1.0 - i00 * bx - i01 * by)));
  glUniform3f(program->m_cellYLocation, static_cast<float>(-hr * i10), static_cast<float>(-hr * i11),
              static_cast<float>(hr * (1.0 + i10 * bx + i11 * by)));
  glUniform2i(program->m_lastCellLocation, kCellColumns - 1, kCellRows - 1);
  for (int i = 0; i < kCellTargets; ++i) {
    if (program->m_cellValuesLocations[i] < 0) continue;
    glUniform1i(program->m_cellValuesLocations[i], 8 + i);
    glActiveTexture(GL_TEXTURE8 + i);
    glBindTexture(GL_TEXTURE_2D, m_cellTextures[i]);
  }
  glActiveTexture(GL_TEXTURE0);
  return true;
}

bool VeltGLRendererImpl::drawCellPasses(int x, int y, int width, int height) {
  // Both passes draw a few rectangles, and each pixel finds the mesh triangle it lies in and
  // interpolates that triangle's vertex values (computed once per draw into the cell-values
  // target): the mesh's small triangles cost llvmpipe a partly covered block along every edge.
  // The one-lens pass covers the whole plane; the two-lens pass covers the runs of cells near
  // the lenses' band in each row, draws the two-lens triangles' pixels over the first pass's and
  // leaves the others. (A pixel exactly on a run's border that the rasteriser and the shader put
  // in different cells keeps the first pass's left-lens colour.)
  GLint savedVertexArray = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedVertexArray);
  m_cellPass = true;
  std::vector<float> rectangles = {-1, 1, -1, -1, 1, 1, 1, 1, -1, -1, 1, -1};
  bool overClear = false;
  for (const int pass : {kVeltKeyOneLensPass, kVeltKeyTwoLensPass}) {
    m_lensPass = pass;
    prepareGLProgram();
    setGLProgramVariables(x, y, width, height, true);
    if (pass == kVeltKeyOneLensPass) {
      turnMeshCorners();
      computeCellValues();
      glViewport(x, y, width, height);
      glUseProgram(m_currentProgram->getProgram());
      // Where the rectangle covers the whole viewport and the program can write what blending
      // over the clear colour gives, the viewport is not cleared (the cleared picture costs the
      // software rasteriser a pass over the target's memory) and the rectangle is not blended.
      const float* m = m_drawSPCM;
      const bool coversViewport = m[1] == 0.0f && m[4] == 0.0f && std::abs(m[0]) >= 1.0f + std::abs(m[12]) &&
                                  std::abs(m[5]) >= 1.0f + std::abs(m[13]);
      overClear = m_clearTarget && coversViewport && m_currentProgram->m_overClearOnLocation >= 0 &&
                  m_currentProgram->m_overClearLocation >= 0;
      if (overClear) {
        glUniform4fv(m_currentProgram->m_overClearLocation, 1, m_clearColour);
      } else {
        clearTarget();
      }
      if (m_currentProgram->m_overClearOnLocation >= 0) glUniform1i(m_currentProgram->m_overClearOnLocation, overClear);
      const std::vector<float> band = veltTwoLensCellRectangles(m_drawCMMatrix, kCellColumns, kCellRows);
      rectangles.insert(rectangles.end(), band.begin(), band.end());
      glBindBuffer(GL_ARRAY_BUFFER, m_cellBuffer);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(rectangles.size() * sizeof(float)), rectangles.data(),
                   GL_STREAM_DRAW);
      glBindVertexArray(m_cellVertexArray);
      const GLint position = m_currentProgram->getPositionLocation();
      glEnableVertexAttribArray(static_cast<GLuint>(position));
      glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Both programs take a_position at the same location (their only attribute). The position
    // matrix of these modes is affine in the plane (the screen matrix); any other fails the draw.
    if (!setCellUniforms(x, y, width, height)) {
      glBindVertexArray(static_cast<GLuint>(savedVertexArray));
      m_lensPass = 0;
      m_cellPass = false;
      return false;
    }
    const GLsizei count = static_cast<GLsizei>(rectangles.size() / 2);
    if (pass == kVeltKeyOneLensPass) {
      if (overClear) glDisable(GL_BLEND);
      glDrawArrays(GL_TRIANGLES, 0, 6);
      glEnable(GL_BLEND);
    } else if (count > 6) {
      glDrawArrays(GL_TRIANGLES, 6, count - 6);
    }
  }
  glBindVertexArray(static_cast<GLuint>(savedVertexArray));
  m_lensPass = 0;
  m_cellPass = false;
  return true;
}

void VeltGLRendererImpl::setClearColour(const float* rgba) {
  m_clearTarget = rgba != nullptr;
  if (rgba) std::memcpy(m_clearColour, rgba, sizeof m_clearColour);
}

void VeltGLRendererImpl::clearTarget() {
  if (!m_clearTarget) return;
  // The viewport, within the scissor box where the scissor test is on.
  GLint viewport[4] = {0, 0, 0, 0}, box[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_SCISSOR_BOX, box);
  const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
  int x0 = viewport[0], y0 = viewport[1], x1 = viewport[0] + viewport[2], y1 = viewport[1] + viewport[3];
  if (scissor) {
    x0 = std::max(x0, box[0]), y0 = std::max(y0, box[1]);
    x1 = std::min(x1, box[0] + box[2]), y1 = std::min(y1, box[1] + box[3]);
  }
  GLfloat saved[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  glClearColor(m_clearColour[0], m_clearColour[1], m_clearColour[2], m_clearColour[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(saved[0], saved[1], saved[2], saved[3]);
  glScissor(box[0], box[1], box[2], box[3]);
  if (!scissor) glDisable(GL_SCISSOR_TEST);
}

void VeltGLRendererImpl::releaseCellPass() {
  m_cellValuesProgram = AutoRef<VeltGLProgram>();
  if (m_cellVertexArray) glDeleteVertexArrays(1, &m_cellVertexArray);
  if (m_cellBuffer) glDeleteBuffers(1, &m_cellBuffer);
  if (m_cellFramebuffer) glDeleteFramebuffers(1, &m_cellFramebuffer);
  if (m_cellTextures[0]) glDeleteTextures(kCellTargets, m_cellTextures);
  for (GLuint& texture : m_cellTextures) texture = 0;
  m_cellVertexArray = m_cellBuffer = m_cellFramebuffer = 0;
}

void VeltGLRendererImpl::releaseCornerPass() {
  m_cornerProgram = AutoRef<VeltGLProgram>();
  if (m_cornerVertexArray) glDeleteVertexArrays(1, &m_cornerVertexArray);
  if (m_cornerFramebuffer) glDeleteFramebuffers(1, &m_cornerFramebuffer);
  if (m_cornerTexture) glDeleteTextures(1, &m_cornerTexture);
  m_cornerVertexArray = m_cornerFramebuffer = m_cornerTexture = 0;
}

void VeltGLRendererImpl::drawMeshes() {
  if (!m_currentVAO || !m_currentProgram) return;
  VeltGLProgram* program = m_currentProgram.get();
  if (m_displayMode & 0x40) {
    m_currentVAO->drawWithLUTTexcoords(program->getPositionLocation(), program->m_texcoordLLocation,
                                       program->m_texcoordRLocation, program->m_vertexIndexLocation);
  } else {
    m_currentVAO->drawWithVertexScalar(program->getPositionLocation(), program->m_vertexRoleLocation,
                                       program->m_vertexIndexLocation);
  }
  if (m_overlayEnabled && m_overlayVAO) {
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(m_overlayTarget, m_overlayTexture);
    if (program->m_sourceTextureLocation >= 0) glUniform1i(program->m_sourceTextureLocation, 6);
    glActiveTexture(GL_TEXTURE0);
    m_overlayVAO->drawWithVertexScalar(program->getPositionLocation(), program->m_vertexRoleLocation,
                                       program->getTexCoordLocation());
  }
}

void VeltGLRendererImpl::addAuxiliaryMesh(const AutoRef<Mesh3D>& mesh, int key) {
  m_auxiliaryVAOs[key] = AutoRef<GLVAO>(new GLVAO(mesh, GL_DYNAMIC_DRAW));
}

AutoRef<GLVAO> VeltGLRendererImpl::getAuxiliaryVAO(int key) {
  auto it = m_auxiliaryVAOs.find(key);
  return it != m_auxiliaryVAOs.end() ? it->second : AutoRef<GLVAO>();
}
