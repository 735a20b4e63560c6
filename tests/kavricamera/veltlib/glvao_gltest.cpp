/*
 * Checks GLVAO against a live GL context by drawing into an 8 by 8 render texture and reading
 * pixels back. Each test's vertex shader writes the attributes it received into the output colour,
 * so each pixel shows which floats each attribute pointer delivered. The fixture binds and clears
 * the target before every test and releases it before the context goes. Further tests check that
 * GLVAO calls leave the caller's vertex array and buffer bindings as they were, that index buffers
 * follow the mesh's primitive count across updateMesh and releaseGLObjects, and which buffer usage
 * is chosen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/glprogram.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/glvao.h"
#include "kavricamera/veltlib/mesh3d.h"

using kctest::NearColour;
using kctest::ReadPixel;
using kctest::RGBA;

namespace {

// Each layout's program puts what it received into the colour, so the pixels show whether the
// attribute pointers read the right floats. Texture coordinates sit at location 0 where they
// are the last attribute, to check that location 0 is used like any other.
const char* const kColourVS[] = {
    "#version 130\n"
    "in vec4 a_position; in vec4 a_color; in vec2 a_texCoord;\n"
    "out vec4 v;\n"
    "void main() { gl_Position = a_position; v = vec4(a_texCoord, a_color.b, 1.0); }\n"};
// With no a_color the program's colour location is -1, and blue is fixed at 0.5, which reads back
// as 128 (0.5 × 255 = 127.5, rounded).
const char* const kNoColourVS[] = {
    "#version 130\n"
    "in vec4 a_position; in vec2 a_texCoord;\n"
    "out vec4 v;\n"
    "void main() { gl_Position = a_position; v = vec4(a_texCoord, 0.5, 1.0); }\n"};
// The explicit locations 0 to 3 are the numbers LensCoordinateLayout passes to
// drawWithLUTTexcoords. Alpha multiplies a_right.y by texCoord.s, so it checks both attributes at
// once.
const char* const kLutVS[] = {
    "#version 130\n#extension GL_ARB_explicit_attrib_location : require\n"
    "layout(location = 0) in vec2 a_texCoord;\n"
    "layout(location = 1) in vec4 a_position;\n"
    "layout(location = 2) in vec2 a_left;\n"
    "layout(location = 3) in vec2 a_right;\n"
    "out vec4 v;\n"
    "void main() { gl_Position = a_position; v = vec4(a_left.x, a_left.y, a_right.x, a_right.y * a_texCoord.s); }\n"};
// a_scalar goes to red, and the texture coordinates go to green and blue, so one pixel shows both.
const char* const kScalarVS[] = {
    "#version 130\n#extension GL_ARB_explicit_attrib_location : require\n"
    "layout(location = 0) in vec2 a_texCoord;\n"
    "layout(location = 1) in vec4 a_position;\n"
    "layout(location = 2) in float a_scalar;\n"
    "out vec4 v;\n"
    "void main() { gl_Position = a_position; v = vec4(a_scalar, a_texCoord, 1.0); }\n"};
// Passes the vertex shader's output straight through, so each pixel is exactly what the attributes
// produced.
const char* const kFS[] = {"#version 130\nin vec4 v;\nvoid main() { gl_FragColor = v; }\n"};

// Every test renders into target_, which stays bound from SetUp to TearDown; ReadPixel reads from
// it.
class GLVAOTest : public kctest::GLContextTest {
 protected:
  void SetUp() override {
    kctest::GLContextTest::SetUp();
    // With 8 pixels across, pixel centres fall at (i + 0.5) / 8 of the quad, which gives the 1/16
    // and 15/16 texture coordinates the tests expect.
    target_ = std::make_unique<GLRenderTexture>(8, 8);
    target_->bind();
    // The viewport matches the target, so a quad from -1 to 1 covers all 64 pixels.
    glViewport(0, 0, 8, 8);
    // Clearing to transparent black makes any pixel a draw missed read as 0 in every channel.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    // The target is unbound and destroyed before the base TearDown runs.
    target_->unbind();
    target_.reset();
    kctest::GLContextTest::TearDown();
  }
  std::unique_ptr<GLRenderTexture> target_;
};

// A quad over the viewport with the same colour floats at every corner.
Mesh3D* QuadWithColour(float r, float g, float b, float a) {
  // Copies the four vertices of createQuadMesh and overwrites only their colour, so positions and
  // texture coordinates stay those of the plain quad. The caller takes the returned pointer into
  // an AutoRef.
  AutoRef<Mesh3D> base(createQuadMesh());
  Vertex3D v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = base->getVertices()[i];
    v[i].r = r;
    v[i].g = g;
    v[i].b = b;
    v[i].a = a;
  }
  return createQuadMeshFromVertices(v);
}

TEST_F(GLVAOTest, ColourAndTextureLayoutCoversTheViewport) {
  GLProgram p(kColourVS, 1, kFS, 1);
  ASSERT_TRUE(p.isLinked());
  // 1 in blue gives 255 in every pixel, and the texture coordinates give the red and green
  // gradient.
  GLVAO vao(AutoRef<Mesh3D>(QuadWithColour(0, 0, 1, 1)), GL_DYNAMIC_DRAW);
  glUseProgram(p.getProgram());
  // Each location comes from the program, so any attribute the shader lacks is passed as -1.
  vao.draw(p.getPositionLocation(), p.getColorLocation(), p.getTexCoordLocation());
  glUseProgram(0);
  // Pixel centres at 1/16 and 15/16 of the texture: (0, 0) sits at the lower left.
  EXPECT_TRUE(NearColour(ReadPixel(0, 0), {16, 16, 255, 255}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(7, 0), {239, 16, 255, 255}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(0, 7), {16, 239, 255, 255}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(7, 7), {239, 239, 255, 255}, 2));
}

// The colour location is -1, so draw has to skip that attribute without raising a GL error.
TEST_F(GLVAOTest, AMissingAttributeIsSkipped) {
  GLProgram p(kNoColourVS, 1, kFS, 1);
  ASSERT_TRUE(p.isLinked());
  ASSERT_EQ(p.getColorLocation(), -1);
  GLVAO vao(AutoRef<Mesh3D>(createQuadMesh()), GL_STATIC_DRAW);
  glUseProgram(p.getProgram());
  vao.draw(p.getPositionLocation(), p.getColorLocation(), p.getTexCoordLocation());
  glUseProgram(0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "nothing was enabled for location -1";
  // Pixel (7, 0): s = 15/16 gives 239, t = 1/16 gives 16, and the shader's fixed 0.5 gives 128.
  EXPECT_TRUE(NearColour(ReadPixel(7, 0), {239, 16, 128, 255}, 2));
}

// Colour (0.2, 0.4, 0.6, 1.0) gives 51, 102, 153 in red, green and blue. Alpha is a_right.y × s,
// which is 1 × 1/16 (16) at x = 0 and 1 × 15/16 (239) at x = 7. So the expected pixels show that
// a_left carries the vertex's r and g, and a_right its b and a.
TEST_F(GLVAOTest, LensCoordinateLayout) {
  GLProgram p(kLutVS, 1, kFS, 1);
  ASSERT_TRUE(p.isLinked());
  GLVAO vao(AutoRef<Mesh3D>(QuadWithColour(0.2f, 0.4f, 0.6f, 1.0f)), GL_STATIC_DRAW);
  glUseProgram(p.getProgram());
  // The arguments are position, left, right and texture-coordinate locations, matching kLutVS's
  // layout.
  vao.drawWithLUTTexcoords(1, 2, 3, 0);
  glUseProgram(0);
  EXPECT_TRUE(NearColour(ReadPixel(0, 3), {51, 102, 153, 16}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(7, 3), {51, 102, 153, 239}, 2));
}

// Red is expected at 102 = 0.4 × 255, so the scalar has to be the vertex's alpha (0.4), not r, g
// or b (0.9 would give 230). Green and blue are s and t: 1/16 and 15/16 at pixel (0, 7), swapped
// at pixel (7, 0).
TEST_F(GLVAOTest, VertexScalarLayout) {
  GLProgram p(kScalarVS, 1, kFS, 1);
  ASSERT_TRUE(p.isLinked());
  GLVAO vao(AutoRef<Mesh3D>(QuadWithColour(0.9f, 0.9f, 0.9f, 0.4f)), GL_STATIC_DRAW);
  glUseProgram(p.getProgram());
  vao.drawWithVertexScalar(1, 2, 0);
  glUseProgram(0);
  EXPECT_TRUE(NearColour(ReadPixel(0, 7), {102, 16, 239, 255}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(7, 0), {102, 239, 16, 255}, 2));
}

// Binds its own vertex array, array buffer and element buffer, then calls every GLVAO operation
// and checks all three bindings after each one.
TEST_F(GLVAOTest, BindingsAreTheSameBeforeAndAfter) {
  GLProgram p(kColourVS, 1, kFS, 1);
  GLuint otherVao = 0, buffers[2] = {};
  glGenVertexArrays(1, &otherVao);
  glGenBuffers(2, buffers);
  // Built before the caller's bindings are set up; construction is checked separately with another
  // further down.
  GLVAO vao(AutoRef<Mesh3D>(createQuadMesh()), GL_DYNAMIC_DRAW);
  glBindVertexArray(otherVao);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glUseProgram(p.getProgram());
  auto check = [&](const char* what) {
    GLint va = 0, ab = 0, eb = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &va);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &ab);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &eb);
    EXPECT_EQ(static_cast<GLuint>(va), otherVao) << what;
    EXPECT_EQ(static_cast<GLuint>(ab), buffers[0]) << what;
    EXPECT_EQ(static_cast<GLuint>(eb), buffers[1]) << what;
  };
  // Passes -1 for the left and right locations below because kColourVS has no such attributes.
  vao.draw(p.getPositionLocation(), p.getColorLocation(), p.getTexCoordLocation());
  check("draw");
  vao.drawWithLUTTexcoords(p.getPositionLocation(), -1, -1, p.getTexCoordLocation());
  check("drawWithLUTTexcoords");
  vao.drawWithVertexScalar(p.getPositionLocation(), -1, p.getTexCoordLocation());
  check("drawWithVertexScalar");
  vao.updateMesh(AutoRef<Mesh3D>(createQuadMesh()), GL_DYNAMIC_DRAW);
  check("updateMesh");
  GLVAO another(AutoRef<Mesh3D>(createQuadMesh()), GL_STATIC_DRAW);
  check("construction");
  glUseProgram(0);
  // The caller's vertex array is unbound before it and the buffers are deleted.
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &otherVao);
  glDeleteBuffers(2, buffers);
}

// Builds a mesh of two triangle strips, one per half of the viewport, then swaps it in for a
// one-primitive quad. This checks that updateMesh adds an index buffer and that draw uses both.
TEST_F(GLVAOTest, UpdatingToAMeshWithMorePrimitivesDrawsThemAll) {
  // Two primitives: the left half of the viewport in one, the right half in the other.
  AutoRef<Mesh3D> halves(new Mesh3D(8, 2));
  // By the expected pixels, the seventh float of each vertex reaches a_color.b and the last two
  // reach a_texCoord. So the left half draws (128, 128, 128) and the right half draws (128, 128,
  // 255).
  Vertex3D* v = halves->getVertices();
  const float xs[2][2] = {{-1, 0}, {0, 1}};
  for (int h = 0; h < 2; ++h) {
    const float x0 = xs[h][0], x1 = xs[h][1];
    const float blue = h ? 1.0f : 0.5f;
    v[h * 4 + 0] = {x0, -1, 0, 1, 0, 0, blue, 1, 0.5f, 0.5f};
    // In strip order bottom-left, top-left, bottom-right, top-right, the two triangles fill the
    // half from x0 to x1.
    v[h * 4 + 1] = {x0, 1, 0, 1, 0, 0, blue, 1, 0.5f, 0.5f};
    v[h * 4 + 2] = {x1, -1, 0, 1, 0, 0, blue, 1, 0.5f, 0.5f};
    v[h * 4 + 3] = {x1, 1, 0, 1, 0, 0, blue, 1, 0.5f, 0.5f};
    // Each primitive indexes only its own four vertices, 0 to 3 or 4 to 7.
    std::uint32_t* idx = halves->getPrimitives()[h]->setIndices(kMeshTriangleStrip, 4);
    for (int i = 0; i < 4; ++i) idx[i] = static_cast<std::uint32_t>(h * 4 + i);
  }
  GLProgram p(kColourVS, 1, kFS, 1);
  GLVAO vao(AutoRef<Mesh3D>(createQuadMesh()), GL_DYNAMIC_DRAW);
  // One index buffer for createQuadMesh's single primitive, then two after updateMesh brings a
  // second one.
  EXPECT_EQ(vao.getIndexBufferCount(), 1);
  vao.updateMesh(halves, GL_DYNAMIC_DRAW);
  EXPECT_EQ(vao.getIndexBufferCount(), 2);
  glUseProgram(p.getProgram());
  vao.draw(p.getPositionLocation(), p.getColorLocation(), p.getTexCoordLocation());
  glUseProgram(0);
  EXPECT_TRUE(NearColour(ReadPixel(1, 4), {128, 128, 128, 255}, 2));
  EXPECT_TRUE(NearColour(ReadPixel(6, 4), {128, 128, 255, 255}, 2));
  // Back to fewer primitives: the extra buffer stays for later and is released with the rest.
  vao.updateMesh(AutoRef<Mesh3D>(createQuadMesh()), GL_DYNAMIC_DRAW);
  EXPECT_EQ(vao.getIndexBufferCount(), 2);
  // The name is kept before the release so glIsBuffer can show afterwards that the buffer was
  // deleted.
  const GLuint vertexBuffer = vao.getVertexBuffer();
  EXPECT_TRUE(glIsBuffer(vertexBuffer));
  vao.releaseGLObjects();
  EXPECT_FALSE(glIsBuffer(vertexBuffer));
  // After releaseGLObjects the vertex array name reads 0.
  EXPECT_EQ(vao.getVertexArray(), 0u);
  vao.draw(0, 1, 2);  // does nothing
  // An update after the release must not hold on to the mesh, so the local AutoRef is its only
  // owner.
  vao.updateMesh(halves, GL_STATIC_DRAW);
  EXPECT_EQ(halves.useCount(), 1) << "the vertex array let go of the mesh";
}

// Each pair is the usage passed to the constructor and the usage the vertex buffer should report;
// GL_STREAM_COPY and 0 fall back to GL_STATIC_DRAW.
TEST_F(GLVAOTest, UnknownUsageMeansStaticDraw) {
  const std::pair<GLenum, GLint> cases[] = {{GL_STREAM_COPY, GL_STATIC_DRAW},
                                            {GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW},
                                            {GL_STREAM_DRAW, GL_STREAM_DRAW},
                                            {0, GL_STATIC_DRAW}};
  for (auto [given, used] : cases) {
    GLVAO vao(AutoRef<Mesh3D>(createQuadMesh()), given);
    GLint usage = 0;
    // The buffer is bound only to query it, then unbound so the next case starts with no array
    // buffer bound.
    glBindBuffer(GL_ARRAY_BUFFER, vao.getVertexBuffer());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(usage, used) << std::hex << given;
  }
}

// Uploads a grid plane and a sphere at 360 by 180 subdivisions; the sphere is built but never
// drawn.
TEST_F(GLVAOTest, TheRenderersMeshesUpload) {
  AutoRef<Mesh3D> plane(createGridPlaneMesh(2.0f, 2.0f, 360, 180, false, false));
  AutoRef<Mesh3D> sphere(createSphereMesh(128.0f, 360, 180, false, false));
  GLVAO planeVao(plane, GL_STATIC_DRAW);
  GLVAO sphereVao(sphere, GL_STATIC_DRAW);
  GLint size = 0;
  glBindBuffer(GL_ARRAY_BUFFER, planeVao.getVertexBuffer());
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // 15552000 = 360 × 180 × 240 bytes.
  EXPECT_EQ(size, 15552000);
  GLProgram p(kColourVS, 1, kFS, 1);
  glUseProgram(p.getProgram());
  planeVao.draw(p.getPositionLocation(), p.getColorLocation(), p.getTexCoordLocation());
  glUseProgram(0);
  // The expectation has s and t at 1/16 in the lower-left pixel, as with the quad, and 0 in blue.
  EXPECT_TRUE(NearColour(ReadPixel(0, 0), {16, 16, 0, 255}, 2));
}

}  // namespace
