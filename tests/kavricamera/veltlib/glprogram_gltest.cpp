/*
 * Exercises GLProgram and the GL helpers declared with it against a live headless context. The
 * tests link a small colour/texture shader pair and look up its attribute and uniform locations,
 * and check that compile and link failures are traced and visible. They also draw a quad through a
 * buildScreenMatrix4 model matrix into a GLRenderTexture and read the pixels back, and test how
 * createRGBATexture treats the caller's scratch buffer. Each shader source is an array of pieces,
 * a version line then a body, and the count passed beside it is the number of pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/glprogram.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "platform/trace.h"

using kctest::NearColour;
using kctest::RGBA;

namespace {

// The position goes through u_modelMat alone, so the model matrix by itself maps the unit quad
// onto the destination rectangle; colour and texture coordinate pass through unchanged.
const char* const kVertex[] = {"#version 130\n",
                               "in vec4 a_position;\n"
                               "in vec4 a_color;\n"
                               "in vec2 a_texCoord;\n"
                               "uniform mat4 u_modelMat;\n"
                               "out vec4 v_color;\n"
                               "out vec2 v_texCoord;\n"
                               "void main() {\n"
                               "  gl_Position = u_modelMat * a_position;\n"
                               "  v_color = a_color;\n"
                               "  v_texCoord = a_texCoord;\n"
                               "}\n"};
// The tests set u_dST to exactly 0 or 1, so each draw shows only the attribute colour or only the
// sampled texel.
const char* const kFragment[] = {"#version 130\n",
                                 "in vec4 v_color;\n"
                                 "in vec2 v_texCoord;\n"
                                 "uniform sampler2D u_texture;\n"
                                 "uniform float u_dST;\n"  // 0: the colour; 1: the texture
                                 "void main() {\n"
                                 "  gl_FragColor = mix(v_color, texture(u_texture, v_texCoord), u_dST);\n"
                                 "}\n"};

// A unit quad (-1..1) as a strip, with texture coordinates, from client memory.
void DrawQuad(const GLProgram& p) {
  // Corners come in strip order: bottom-left, bottom-right, top-left, top-right. tex gives the
  // matching (s, t), so texture row 0 lies along the quad's bottom edge.
  static const float pos[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
  static const float tex[] = {0, 0, 1, 0, 0, 1, 1, 1};
  // With no array buffer bound, the pointers below are read as client memory addresses, not as
  // offsets into a buffer object.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The colour attribute stays disabled, so it takes the constant the caller set with
  // glVertexAttrib4f.
  glEnableVertexAttribArray(p.getPositionLocation());
  glVertexAttribPointer(p.getPositionLocation(), 4, GL_FLOAT, GL_FALSE, 0, pos);
  glEnableVertexAttribArray(p.getTexCoordLocation());
  glVertexAttribPointer(p.getTexCoordLocation(), 2, GL_FLOAT, GL_FALSE, 0, tex);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Disabling the arrays again keeps later draws from reading these client pointers after this
  // function returns.
  glDisableVertexAttribArray(p.getPositionLocation());
  glDisableVertexAttribArray(p.getTexCoordLocation());
}

using GLProgramTest = kctest::GLContextTest;

// Names these shaders use must resolve to a location >= 0; the projection, camera and screen
// matrices are absent from them and report -1.
TEST_F(GLProgramTest, LinksAndFindsTheSharedNames) {
  GLProgram p(kVertex, 2, kFragment, 2);
  ASSERT_TRUE(p.isLinked());
  EXPECT_TRUE(isGLProgramLinked(p.getProgram()));
  EXPECT_NE(p.getVertexShader(), 0u);
  EXPECT_NE(p.getFragmentShader(), 0u);
  EXPECT_GE(p.getPositionLocation(), 0);
  EXPECT_GE(p.getColorLocation(), 0);
  EXPECT_GE(p.getTexCoordLocation(), 0);
  EXPECT_GE(p.getTextureLocation(), 0);
  EXPECT_GE(p.getDSTLocation(), 0);
  EXPECT_GE(p.getModelMatLocation(), 0);
  EXPECT_EQ(p.getProjectionMatLocation(), -1);
  EXPECT_EQ(p.getCameraMatLocation(), -1);
  EXPECT_EQ(p.getScreenMatrixLocation(), -1);
}

TEST_F(GLProgramTest, FailuresAreTracedAndVisible) {
  std::string trace;
  // The sink is swapped in only around the constructor, so the captured text holds just its
  // messages, and the previous sink is restored right after.
  auto old = platform::SetTraceSink([&](const std::string& line) { trace += line; });
  const char* const broken[] = {"#version 130\nvoid main() { gl_FragColor = vec4(1) }\n"};
  GLProgram p(kVertex, 2, broken, 1);
  platform::SetTraceSink(old);
  EXPECT_FALSE(p.isLinked());
  EXPECT_NE(p.getProgram(), 0u) << "the id is still returned";
  EXPECT_EQ(p.getPositionLocation(), -1);
  EXPECT_EQ(p.getTextureLocation(), -1);
  EXPECT_EQ(p.getModelMatLocation(), -1);
  EXPECT_NE(trace.find("fragment shader"), std::string::npos) << trace;
  EXPECT_NE(trace.find("did not link"), std::string::npos) << trace;
  // The same source with the semicolon compiles through compileGLShader, and program id 0 never
  // counts as linked.
  const char* const good[] = {"#version 130\nvoid main() { gl_FragColor = vec4(1); }\n"};
  GLuint shader = compileGLShader(good, 1, GL_FRAGMENT_SHADER);
  EXPECT_TRUE(isGLShaderCompiled(shader));
  glDeleteShader(shader);
  EXPECT_FALSE(isGLProgramLinked(0));
}

TEST_F(GLProgramTest, DrawsColoursAndTexturesOntoTheDestinationRectangle) {
  GLProgram p(kVertex, 2, kFragment, 2);
  ASSERT_TRUE(p.isLinked());
  // A 2 x 2 texture: red, green / blue, white (rows from the bottom).
  auto fill = [](unsigned char* b, int w, int h, void*) {
    const unsigned char px[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // The loop relies on w * h being at most 4, the number of entries in px.
    for (int i = 0; i < w * h; ++i)
      for (int c = 0; c < 4; ++c) b[i * 4 + c] = px[i][c];
  };
  GLuint tex = 0;
  // Null buffer and size pointers still lead to fill being called, with nullptr as its user data,
  // as the colours checked below show.
  createRGBATexture(&tex, 2, 2, nullptr, nullptr, fill, nullptr);
  ASSERT_NE(tex, 0u);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Nearest filtering makes each texel cover one 4 x 4 block of the 8 x 8 destination, so the
  // checks below can demand exact colours.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  GLRenderTexture target(16, 8);
  target.bind();
  glViewport(0, 0, 16, 8);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(p.getProgram());
  glUniform1i(p.getTextureLocation(), 0);
  float m[16];
  // Left half: a flat colour through the colour attribute.
  buildScreenMatrix4(m, 0, 0, 16, 8, 0, 0, 8, 8, 0);
  glUniformMatrix4fv(p.getModelMatLocation(), 1, GL_FALSE, m);
  glUniform1f(p.getDSTLocation(), 0);
  // 0.5 reads back as 127 or 128, hence the default tolerance of 1 in the two checks on the left
  // half.
  glVertexAttrib4f(p.getColorLocation(), 1, 0.5f, 0, 1);
  DrawQuad(p);
  // Right half: the texture, turned by half a turn.
  buildScreenMatrix4(m, 0, 0, 16, 8, 8, 0, 8, 8, 6);
  glUniformMatrix4fv(p.getModelMatLocation(), 1, GL_FALSE, m);
  glUniform1f(p.getDSTLocation(), 1);
  DrawQuad(p);
  glUseProgram(0);

  std::vector<std::uint8_t> pixels(static_cast<size_t>(target.bytesLength()));
  // The whole 16 x 8 RGBA image is 512 bytes.
  ASSERT_EQ(target.copyPixelData(pixels.data(), pixels.size(), 0), 16 * 8 * 4);
  target.unbind();
  auto at = [&](int x, int y) {
    // Rows are 16 pixels of 4 bytes, bottom row first; for example, (9, 1) starts at byte (1 * 16
    // + 9) * 4 = 100.
    const size_t i = (static_cast<size_t>(y) * 16 + x) * 4;
    return RGBA{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  };
  EXPECT_TRUE(NearColour(at(0, 0), {255, 128, 0, 255}));
  EXPECT_TRUE(NearColour(at(7, 7), {255, 128, 0, 255}));
  // Half turn: the white texel (top right of the texture) lands at the bottom left of the rectangle.
  EXPECT_TRUE(NearColour(at(9, 1), {255, 255, 255, 255}, 0));
  // x 9 and 14 fall in columns 8..11 and 12..15, and y 1 and 6 in rows 0..3 and 4..7, so each
  // check hits a different texel.
  EXPECT_TRUE(NearColour(at(14, 1), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(NearColour(at(9, 6), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(NearColour(at(14, 6), {255, 0, 0, 255}, 0));
  glDeleteTextures(1, &tex);
}

TEST_F(GLProgramTest, CreateRGBATextureReusesOrReplacesTheBuffer) {
  GLuint tex = 0;
  unsigned char* buffer = nullptr;
  int size = 0;
  int calls = 0;
  // The user pointer carries the call counter; a null fill skips the call, which leaves the count
  // at 2 after three calls.
  auto count = [](unsigned char*, int, int, void* user) { ++*static_cast<int*>(user); };
  createRGBATexture(&tex, 4, 4, &buffer, &size, count, &calls);
  ASSERT_NE(buffer, nullptr);
  // The size reported is w * h * 4: 64 here, then 16 and 256.
  EXPECT_EQ(size, 64);
  unsigned char* first = buffer;
  createRGBATexture(&tex, 2, 2, &buffer, &size, count, &calls);
  EXPECT_EQ(buffer, first) << "a smaller size reuses the buffer";
  EXPECT_EQ(size, 16);
  createRGBATexture(&tex, 8, 8, &buffer, &size, nullptr, nullptr);
  EXPECT_EQ(size, 256);
  EXPECT_EQ(calls, 2);
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  // The level-0 width follows the latest call.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 8);
  GLint bound = -1;
  // Binding 0 first, then reading the binding after the call, shows the call does not leave its
  // own texture bound.
  glBindTexture(GL_TEXTURE_2D, 0);
  createRGBATexture(&tex, 1, 1, &buffer, &size, nullptr, nullptr);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0) << "the 2D binding is left at 0";
  // The caller frees the returned buffer with delete[] and deletes the texture.
  delete[] buffer;
  glDeleteTextures(1, &tex);
}

}  // namespace
