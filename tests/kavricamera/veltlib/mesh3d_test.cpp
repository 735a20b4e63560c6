/*
 * Builds meshes with each factory and checks them against worked numbers: vertex positions,
 * texture coordinates, colour and role values, index order and primitive modes. Each factory
 * returns a Mesh3D whose vertex array is indexed by one or more DrawablePrimitives, held in
 * AutoRef. copyFrom copies vertices but shares primitives by reference count.
 * mergeIdenticalVertices collapses byte-identical records, and the last test checks it through
 * DrawnTriangles so that the drawn result stays unchanged.
 */
#include "kavricamera/veltlib/mesh3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copies the index list of one primitive, so index sequences can be compared as whole vectors.
std::vector<std::uint32_t> Indices(const Mesh3D& m, int primitive = 0) {
  const DrawablePrimitive* p = m.getPrimitives()[primitive].get();
  return std::vector<std::uint32_t>(p->getIndices(), p->getIndices() + p->getIndexCount());
}

struct Expected {
  float x, y, s, t;
};

void ExpectVertices(const Mesh3D& m, const std::vector<Expected>& want) {
  ASSERT_EQ(m.getVertexCount(), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    const Vertex3D& v = m.getVertices()[i];
    EXPECT_NEAR(v.x, want[i].x, 1e-5) << "vertex " << i;
    EXPECT_NEAR(v.y, want[i].y, 1e-5) << "vertex " << i;
    EXPECT_NEAR(v.s, want[i].s, 1e-6) << "vertex " << i;
    EXPECT_NEAR(v.t, want[i].t, 1e-6) << "vertex " << i;
    EXPECT_EQ(v.w, 1) << "vertex " << i;
  }
}

TEST(Mesh3D, GridPlaneSingleCell) {
  AutoRef<Mesh3D> m(createGridPlaneMesh(2, 2, 1, 1, false, false));
  // One cell gives two triangles with unshared corners: top-left, bottom-left, top-right, then
  // top-right, bottom-left, bottom-right. t is 1 on the top edge, and s is 1 on the right edge.
  ExpectVertices(*m, {{-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}});
  ASSERT_EQ(m->getPrimitiveCount(), 1);
  EXPECT_EQ(m->getPrimitives()[0]->getMode(), kMeshTriangles);
  EXPECT_EQ(Indices(*m), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  for (int i = 0; i < 6; ++i) {
    const Vertex3D& v = m->getVertices()[i];
    EXPECT_EQ(v.z, 0);
    EXPECT_EQ(v.r, 0);
    EXPECT_EQ(v.g, 1);
    EXPECT_EQ(v.b, 0);
    EXPECT_NEAR(v.a, i / 5.0f, 1e-6) << "the vertex role of corner " << i;
  }
}

TEST(Mesh3D, GridPlaneFlips) {
  AutoRef<Mesh3D> plain(createGridPlaneMesh(4, 2, 2, 2, false, false));
  AutoRef<Mesh3D> flipped(createGridPlaneMesh(4, 2, 2, 2, true, true));
  // Cell (row 0, column 0): its top-left corner is the first vertex.
  const Vertex3D& p = plain->getVertices()[0];
  const Vertex3D& f = flipped->getVertices()[0];
  EXPECT_FLOAT_EQ(p.x, -2);
  EXPECT_FLOAT_EQ(p.y, 1);
  EXPECT_FLOAT_EQ(p.s, 0);
  EXPECT_FLOAT_EQ(p.t, 1);
  EXPECT_FLOAT_EQ(f.s, 1) << "flipX: the left column has s = 1";
  EXPECT_FLOAT_EQ(f.t, 0) << "flipY: the top row has t = 0";
  // Bottom-right corner of the last cell.
  const Vertex3D& last = flipped->getVertices()[23];
  EXPECT_FLOAT_EQ(last.x, 2);
  EXPECT_FLOAT_EQ(last.y, -1);
  EXPECT_FLOAT_EQ(last.s, 0);
  EXPECT_FLOAT_EQ(last.t, 1);
}

TEST(Mesh3D, TheRenderersGridPlane) {
  AutoRef<Mesh3D> m(createGridPlaneMesh(2.0f, 2.0f, 360, 180, false, false));
  // 360 × 180 cells × 6 unshared corners = 388800 vertices, indexed 0 to 388799 in order, on a
  // plane that spans −1 to 1 in x and y.
  ASSERT_EQ(m->getVertexCount(), 388800);
  EXPECT_EQ(m->getPrimitives()[0]->getIndexCount(), 388800);
  const std::uint32_t* idx = m->getPrimitives()[0]->getIndices();
  EXPECT_EQ(idx[0], 0u);
  EXPECT_EQ(idx[388799], 388799u);
  float minX = 9, maxX = -9, minY = 9, maxY = -9;
  for (int i = 0; i < m->getVertexCount(); ++i) {
    const Vertex3D& v = m->getVertices()[i];
    minX = std::min(minX, v.x);
    maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y);
    maxY = std::max(maxY, v.y);
  }
  EXPECT_FLOAT_EQ(minX, -1);
  EXPECT_FLOAT_EQ(maxX, 1);
  EXPECT_FLOAT_EQ(minY, -1);
  EXPECT_FLOAT_EQ(maxY, 1);
}

TEST(Mesh3D, GridStrip) {
  AutoRef<Mesh3D> m(createGridStripMesh(2, 2, 2, 1, false, false));
  ExpectVertices(*m, {{-1, 1, 0, 1}, {0, 1, 0.5f, 1}, {1, 1, 1, 1}, {-1, -1, 0, 0}, {0, -1, 0.5f, 0}, {1, -1, 1, 0}});
  EXPECT_EQ(m->getPrimitives()[0]->getMode(), kMeshTriangleStrip);
  // Vertices run row by row, three per row for two columns. The strip zig-zags between the rows,
  // and the trailing 5, 3 repeats the last index and then the first of the next row's strip, which
  // makes degenerate triangles that link the rows.
  EXPECT_EQ(Indices(*m), (std::vector<std::uint32_t>{0, 3, 1, 4, 2, 5, 5, 3}));
}

TEST(Mesh3D, SphereSmall) {
  const float r = 2;
  AutoRef<Mesh3D> m(createSphereMesh(r, 4, 2, false, false));
  ASSERT_EQ(m->getVertexCount(), 15);
  // 4 slices × 2 stacks give 3 rings of 5 vertices, the fifth being the seam copy. Each band is a
  // strip between ring k and ring k+1, ended by the same two linking indices as the grid strip.
  EXPECT_EQ(Indices(*m), (std::vector<std::uint32_t>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 9, 5,  //
                                                     5, 10, 6, 11, 7, 12, 8, 13, 9, 14, 14, 10}));
  for (int j = 0; j < 5; ++j) {  // ring 0: the north pole, ring radius 0
    const Vertex3D& v = m->getVertices()[j];
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_FLOAT_EQ(v.y, r);
    EXPECT_NEAR(v.z, 0, 1e-6);
    EXPECT_FLOAT_EQ(v.t, 1);
  }
  // The equator: longitudes 0, 90, 180, 270 degrees, then the seam copy of the first.
  const float eq[5][4] = {{0, r, 0, 0}, {-r, 0, 0.25f, 0}, {0, -r, 0.5f, 0}, {r, 0, 0.75f, 0}, {0, r, 1, 0}};
  for (int j = 0; j < 5; ++j) {
    // The table shows x = −r·sin(longitude) and z = r·cos(longitude), with s = j/4, so the seam
    // copy has s = 1.
    const Vertex3D& v = m->getVertices()[5 + j];
    EXPECT_NEAR(v.x, eq[j][0], 1e-5) << j;
    EXPECT_NEAR(v.y, 0, 1e-5) << j;
    EXPECT_NEAR(v.z, eq[j][1], 1e-5) << j;
    EXPECT_FLOAT_EQ(v.s, eq[j][2]) << j;
    EXPECT_FLOAT_EQ(v.t, 0.5f) << j;
  }
  EXPECT_FLOAT_EQ(m->getVertices()[14].y, -r);
  EXPECT_FLOAT_EQ(m->getVertices()[14].t, 0);
  AutoRef<Mesh3D> flipped(createSphereMesh(r, 4, 2, true, true));
  // Flipping gives s = 1 − j/4, so vertex 6 (j = 1) has 0.75 and vertex 9 (j = 4) has 0. The north
  // pole's t becomes 0.
  EXPECT_FLOAT_EQ(flipped->getVertices()[6].s, 0.75f);
  EXPECT_FLOAT_EQ(flipped->getVertices()[9].s, 0);
  EXPECT_FLOAT_EQ(flipped->getVertices()[0].t, 0);
}

TEST(Mesh3D, SphereWithCaps) {
  AutoRef<Mesh3D> m(createSphereMeshWithCaps(1, 4, 3, false, false));
  ASSERT_EQ(m->getVertexCount(), 12);
  ASSERT_EQ(m->getPrimitiveCount(), 3);
  EXPECT_EQ(m->getPrimitives()[0]->getMode(), kMeshTriangleFan);
  // 3 stacks give 2 rings of 5, at polar angles 60° and 120°. The two poles are appended as
  // vertices 10 and 11 and serve as fan centres, while one strip joins the two rings.
  EXPECT_EQ(Indices(*m, 0), (std::vector<std::uint32_t>{10, 0, 1, 2, 3, 4}));
  EXPECT_EQ(m->getPrimitives()[1]->getMode(), kMeshTriangleFan);
  EXPECT_EQ(Indices(*m, 1), (std::vector<std::uint32_t>{11, 5, 6, 7, 8, 9}));
  EXPECT_EQ(m->getPrimitives()[2]->getMode(), kMeshTriangleStrip);
  EXPECT_EQ(Indices(*m, 2), (std::vector<std::uint32_t>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9}));
  const Vertex3D& north = m->getVertices()[10];
  EXPECT_FLOAT_EQ(north.y, 1);
  EXPECT_FLOAT_EQ(north.s, 0.5f);
  EXPECT_FLOAT_EQ(north.t, 0);
  EXPECT_FLOAT_EQ(m->getVertices()[11].y, -1);
  EXPECT_FLOAT_EQ(m->getVertices()[11].t, 1);
  // First ring vertex: polar angle 60 degrees, longitude 90 degrees.
  const Vertex3D& v = m->getVertices()[0];
  EXPECT_NEAR(v.x, -std::sin(3.14159265358979 / 3), 1e-5);
  EXPECT_NEAR(v.y, 0.5f, 1e-5);
  EXPECT_NEAR(v.z, 0, 1e-5);
  EXPECT_NEAR(v.t, 2.0f / 3, 1e-6);
}

TEST(Mesh3D, LatitudeQuadAndQuads) {
  AutoRef<Mesh3D> m(createLatitudeQuadMesh(128, 0.5235988f, 2.6179938f, 1));
  ASSERT_EQ(m->getVertexCount(), 4);
  // These are 128·cos(2.6179938) ≈ −110.851 and 64/√2 ≈ 45.255, so the four corners form a square
  // in the plane y ≈ −110.851.
  const float h = 45.254834f, y = -110.851252f;
  const float want[4][5] = {{-h, y, -h, 0, 0}, {-h, y, h, 0, 1}, {h, y, h, 1, 1}, {h, y, -h, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const Vertex3D& v = m->getVertices()[i];
    EXPECT_NEAR(v.x, want[i][0], 1e-3);
    EXPECT_NEAR(v.y, want[i][1], 1e-3);
    EXPECT_NEAR(v.z, want[i][2], 1e-3);
    EXPECT_EQ(v.s, want[i][3]);
    EXPECT_EQ(v.t, want[i][4]);
    EXPECT_EQ(v.g, 0);
    EXPECT_EQ(v.a, 1);
  }
  // The corners are in order around the square, so strip order visits 0, 1, 3, 2 to make two
  // triangles.
  EXPECT_EQ(Indices(*m), (std::vector<std::uint32_t>{0, 1, 3, 2}));
  AutoRef<Mesh3D> deep(createLatitudeQuadMesh(128, 0, 2.6179938f, 2));
  EXPECT_NEAR(deep->getVertices()[1].z, h / 2, 1e-3);

  AutoRef<Mesh3D> quad(createQuadMesh());
  ExpectVertices(*quad, {{-1, -1, 0, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}, {1, -1, 1, 0}});
  EXPECT_EQ(Indices(*quad), (std::vector<std::uint32_t>{1, 2, 0, 3}));
  EXPECT_EQ(quad->getPrimitives()[0]->getMode(), kMeshTriangleStrip);

  const Vertex3D line[2] = {{0, 0, 0, 1, 1, 0, 0, 1, 0, 0}, {1, 2, 3, 1, 0, 1, 0, 1, 0, 0}};
  AutoRef<Mesh3D> l(createMeshFromVertices(line, 2, kMeshLineStrip));
  EXPECT_EQ(l->getVertexCount(), 2);
  EXPECT_EQ(l->getVertices()[1].z, 3);
  EXPECT_EQ(l->getPrimitives()[0]->getMode(), kMeshLineStrip);
  EXPECT_EQ(Indices(*l), (std::vector<std::uint32_t>{0, 1}));
}

TEST(Mesh3D, CopyFromSharesPrimitives) {
  AutoRef<Mesh3D> a(createQuadMesh());
  AutoRef<Mesh3D> b(createQuadMesh());
  b->getVertices()[2].x = 7;
  // Equal vertex and primitive counts: the vertices are copied in place, the call returns false,
  // and a now holds a second reference to b's primitive.
  EXPECT_FALSE(a->copyFrom(*b));
  EXPECT_EQ(a->getVertices()[2].x, 7);
  EXPECT_EQ(a->getPrimitives()[0].get(), b->getPrimitives()[0].get());
  EXPECT_EQ(b->getPrimitives()[0].useCount(), 2);

  AutoRef<Mesh3D> big(createSphereMeshWithCaps(1, 8, 4, false, false));
  // Different counts make copyFrom return true, whether it grows or shrinks. Replacing the
  // primitives drops a's reference, so b's use count falls back to 1.
  EXPECT_TRUE(a->copyFrom(*big));
  EXPECT_EQ(a->getVertexCount(), big->getVertexCount());
  EXPECT_EQ(a->getPrimitiveCount(), 4);
  EXPECT_EQ(a->getVertices()[big->getVertexCount() - 1].y, -1);
  EXPECT_EQ(b->getPrimitives()[0].useCount(), 1) << "the old shared primitive was released";
  EXPECT_TRUE(a->copyFrom(*b));
  EXPECT_EQ(a->getVertexCount(), 4);
  EXPECT_EQ(a->getPrimitiveCount(), 1);
}

}  // namespace

namespace {

// Each triangle's three records in drawing order, as bytes: what the mesh draws.
std::vector<std::vector<unsigned char>> DrawnTriangles(const Mesh3D& m) {
  std::vector<std::vector<unsigned char>> out;
  const DrawablePrimitive* p = m.getPrimitives()[0].get();
  // Steps three indices at a time, which reads a kMeshTriangles primitive as separate triangles.
  // Comparing raw bytes means a merge must keep every record bit for bit.
  for (int i = 0; i + 2 < p->getIndexCount(); i += 3) {
    std::vector<unsigned char> t(3 * sizeof(Vertex3D));
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(p->getIndices()[i + k], static_cast<std::uint32_t>(m.getVertexCount()));
      std::memcpy(t.data() + k * sizeof(Vertex3D), &m.getVertices()[p->getIndices()[i + k]], sizeof(Vertex3D));
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// A baked grid (its corners' roles replaced by values of the corner alone) keeps one record per
// corner and draws the same triangles in the same order; records that differ in one bit, or an
// index outside the vertices, are left alone.
TEST(Mesh3D, MergeIdenticalVertices) {
  struct Case {
    const char* name;
    int columns, rows;
    bool baked;          // roles replaced by the corner's own values
    bool oneBitApart;    // vertex 3 (a repeat of vertex 2) differs in its last bit
    bool badIndex;
    int vertices;        // after the merge
    bool merged;
  };
  // Baking sets r, g, b and a from s and t alone, so the copies of a grid corner become identical:
  // (4+1) × (3+1) = 20. Unbaked, the role alpha i/5 differs between copies, so all 24 remain. With
  // one bit flipped, only the two bottom-left copies merge, giving 6 → 5. A bad index leaves all
  // 12 records and returns false.
  const Case cases[] = {
      {"baked 4 x 3 grid", 4, 3, true, false, false, 5 * 4, true},
      {"plain grid: the roles keep every record apart", 2, 2, false, false, false, 24, true},
      {"one bit apart", 1, 1, true, true, false, 5, true},
      {"index outside the vertices", 2, 1, true, false, true, 12, false},
  };
  for (const Case& c : cases) {
    AutoRef<Mesh3D> m(createGridPlaneMesh(2, 2, c.columns, c.rows, false, false));
    Vertex3D* v = m->getVertices();
    if (c.baked) {
      for (int i = 0; i < m->getVertexCount(); ++i) {
        v[i].r = v[i].s * 3;
        v[i].g = v[i].t * 5;
        v[i].b = v[i].a = 0.5f;
      }
    }
    if (c.oneBitApart) {
      std::uint32_t bits;
      std::memcpy(&bits, &v[3].t, sizeof bits);
      bits ^= 1;
      std::memcpy(&v[3].t, &bits, sizeof bits);
    }
    // Equals the vertex count, one past the last valid index.
    if (c.badIndex) m->getPrimitives()[0]->getIndices()[4] = static_cast<std::uint32_t>(m->getVertexCount());
    // DrawnTriangles would read through the bad index, so the bad-index case compares only the
    // index list.
    const auto before = c.badIndex ? std::vector<std::vector<unsigned char>>() : DrawnTriangles(*m);
    const auto indicesBefore = Indices(*m);
    EXPECT_EQ(mergeIdenticalVertices(m.get()), c.merged) << c.name;
    EXPECT_EQ(m->getVertexCount(), c.vertices) << c.name;
    if (c.merged) {
      EXPECT_EQ(DrawnTriangles(*m), before) << c.name;
    } else {
      EXPECT_EQ(Indices(*m), indicesBefore) << c.name;
    }
  }
  EXPECT_FALSE(mergeIdenticalVertices(nullptr));
}
