// CPU-side meshes: one array of 40-byte vertex records and a list of DrawablePrimitives, each an
// index array drawn with one GL primitive mode; and the generators of every mesh the engine draws.
//
// Ownership: a Mesh3D owns its vertex array and shares its primitives through AutoRef handles;
// a DrawablePrimitive owns its index array. Generators return a new Mesh3D that the caller hands
// to an AutoRef<Mesh3D>. Pure CPU data: any thread, no GL; a mesh is built once and then only
// read (Mesh3D::copyFrom aside), so readers on several threads need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kavricamera/veltlib/autoref.h"

// One vertex record: position, colour, texture coordinate. Some meshes give the colour floats
// other meanings (two 2D lens coordinates; a vertex role in a).
struct Vertex3D {
  float x, y, z, w;
  float r, g, b, a;
  float s, t;
};
static_assert(sizeof(Vertex3D) == 40, "vertex records are 40 bytes");

// GL primitive modes used by the generators (the GL values).
constexpr std::uint32_t kMeshLineStrip = 3;      // GL_LINE_STRIP
constexpr std::uint32_t kMeshTriangles = 4;      // GL_TRIANGLES
constexpr std::uint32_t kMeshTriangleStrip = 5;  // GL_TRIANGLE_STRIP
constexpr std::uint32_t kMeshTriangleFan = 6;    // GL_TRIANGLE_FAN

class DrawablePrimitive {
 public:
  DrawablePrimitive() = default;  // no indices, mode GL_TRIANGLE_STRIP
  virtual ~DrawablePrimitive();
  DrawablePrimitive(const DrawablePrimitive&) = delete;
  DrawablePrimitive& operator=(const DrawablePrimitive&) = delete;

  // Replaces the index array by a new one of count entries (uninitialised) and sets the mode;
  // returns the array to fill.
  std::uint32_t* setIndices(std::uint32_t mode, int count);
  // Frees the index array once its indices live elsewhere (an element buffer): getIndices() is
  // then null, the count and mode stay readable.
  void releaseIndices();
  const std::uint32_t* getIndices() const { return m_indices; }
  std::uint32_t* getIndices() { return m_indices; }
  int getIndexCount() const { return m_indexCount; }
  std::uint32_t getMode() const { return m_mode; }

 private:
  std::uint32_t* m_indices = nullptr;
  int m_indexCount = 0;
  std::uint32_t m_mode = kMeshTriangleStrip;
};

class Mesh3D {
 public:
  // vertexCount records (uninitialised) and primitiveCount new empty primitives; negative
  // counts count as 0.
  Mesh3D(int vertexCount, int primitiveCount);
  virtual ~Mesh3D();
  Mesh3D(const Mesh3D&) = delete;
  Mesh3D& operator=(const Mesh3D&) = delete;

  Vertex3D* getVertices() { return m_vertices.get(); }
  const Vertex3D* getVertices() const { return m_vertices.get(); }
  int getVertexCount() const { return m_vertexCount; }
  AutoRef<DrawablePrimitive>* getPrimitives() { return m_primitives.data(); }
  const AutoRef<DrawablePrimitive>* getPrimitives() const { return m_primitives.data(); }
  int getPrimitiveCount() const { return m_primitiveCount; }

  // Copies the other's vertices (growing the array when it is too small) and shares its
  // primitives. True when the vertex count or the primitive count differed.
  bool copyFrom(const Mesh3D& other);

  // Frees the vertex array once its records live elsewhere (a vertex buffer): the mesh then
  // counts 0 vertices and keeps its primitives (index counts and modes stay readable).
  void releaseVertices();
  // Keeps the first count records (count <= getVertexCount()) in an array of that size.
  void shrinkVertices(int count);
  bool verticesReleased() const { return m_verticesReleased; }

 private:
  std::unique_ptr<Vertex3D[]> m_vertices;
  int m_vertexCount = 0;
  int m_vertexCapacity = 0;
  bool m_verticesReleased = false;
  std::vector<AutoRef<DrawablePrimitive>> m_primitives;
  int m_primitiveCount = 0;
};

// Merges the bit-identical vertex records of a mesh (the corners a triangle-list grid repeats in
// up to six records) into one each, in the order of their first record, and points every index
// at the merged record: the triangles, their order and each vertex's values stay as they were.
// False (the mesh left as it was) when it has no vertices or an index lies outside them.
bool mergeIdenticalVertices(Mesh3D* mesh);

// Generators. Vertices have w = 1 and colour (0, 1, 0, 1) unless a generator says otherwise;
// angles are radians.
// A grid of separate triangles in z = 0 centred on the origin: 6 vertices per cell (top-left,
// bottom-left, top-right, top-right, bottom-left, bottom-right, alpha 0, 0.2 .. 1.0 in that
// order), one GL_TRIANGLES primitive indexing them in order.
Mesh3D* createGridPlaneMesh(float width, float height, int columns, int rows, bool flipX, bool flipY);
// The same plane as one triangle strip over (columns + 1) x (rows + 1) shared vertices.
Mesh3D* createGridStripMesh(float width, float height, int columns, int rows, bool flipX, bool flipY);
// A latitude-longitude sphere as one strip, with a duplicated seam vertex per ring.
Mesh3D* createSphereMesh(float radius, int segments, int rings, bool flipX, bool flipY);
// The sphere without pole rings, closed by two fans (north, south), then one strip per band.
Mesh3D* createSphereMeshWithCaps(float radius, int segments, int rings, bool flipX, bool flipY);
// A square in the horizontal plane whose corners lie on the sphere at the polar angle.
Mesh3D* createLatitudeQuadMesh(float radius, float unusedAngle, float polarAngle, float depthScale);
// The quad over normalised device coordinates -1..1, texture (0, 0) at the lower left.
Mesh3D* createQuadMesh();
// Four records as given, drawn as a strip with indices 1, 2, 0, 3.
Mesh3D* createQuadMeshFromVertices(const Vertex3D vertices[4]);
// count records as given, one primitive of the mode over indices 0 .. count - 1.
Mesh3D* createMeshFromVertices(const Vertex3D* vertices, int count, std::uint32_t mode);
