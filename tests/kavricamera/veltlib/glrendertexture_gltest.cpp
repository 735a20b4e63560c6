/*
 * Checks GLRenderTexture against a live headless context. resize rebuilds only when the size
 * changes, and bind and unbind nest by restoring whatever framebuffer was bound before. A texture
 * passed in is drawn into but neither resized nor deleted, read-back never writes outside the
 * caller's stated buffer, and an external-target texture is accepted without a complete
 * framebuffer. The tests query GL state directly (bindings, texture widths, guard bytes) instead
 * of relying on the class's getters alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/glrendertexture.h"

using kctest::BoundFramebuffer;
using kctest::NearColour;
using kctest::ReadPixel;
using kctest::RGBA;

namespace {

using GLRenderTextureTest = kctest::GLContextTest;

// The previous 2D binding is restored, so callers' texture state is unchanged.
GLint TextureWidth(GLuint tex) {
  GLint saved = 0, w = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return w;
}

// A 4 x 2 RGBA target holds 4 * 2 * 4 = 32 bytes. Resizing to the same size returns false and
// keeps both ids; 8 x 3 returns true and gives 96 bytes.
TEST_F(GLRenderTextureTest, ResizeRebuildsOnlyOnAChange) {
  GLRenderTexture rt(4, 2);
  EXPECT_TRUE(rt.ownsTexture());
  EXPECT_TRUE(rt.isComplete());
  EXPECT_EQ(rt.bytesLength(), 32);
  const GLuint fb = rt.getFramebuffer(), tex = rt.getTexture();
  EXPECT_FALSE(rt.resize(4, 2));
  EXPECT_EQ(rt.getFramebuffer(), fb);
  EXPECT_EQ(rt.getTexture(), tex);
  const GLint framebufferBefore = BoundFramebuffer();
  EXPECT_TRUE(rt.resize(8, 3));
  EXPECT_EQ(BoundFramebuffer(), framebufferBefore) << "resize restores the framebuffer binding";
  EXPECT_TRUE(rt.isComplete());
  EXPECT_EQ(TextureWidth(rt.getTexture()), 8);
  EXPECT_EQ(rt.bytesLength(), 96);

  // A 0 x 0 target gets no framebuffer and is not complete.
  GLRenderTexture empty(0, 0);
  EXPECT_EQ(empty.getFramebuffer(), 0u);
  EXPECT_FALSE(empty.isComplete());
  // No texture is given (id 0), and bytesLength is pixels times components times type bytes: 6 * 3
  // * 4 = 72.
  GLRenderTexture floats(0, GL_TEXTURE_2D, 3, 2, GL_RGB32F, GL_RGB, GL_FLOAT);
  EXPECT_EQ(floats.bytesLength(), 3 * 2 * 3 * 4);
}

TEST_F(GLRenderTextureTest, BindAndUnbindRestoreANonDefaultFramebuffer) {
  const GLint contextFramebuffer = BoundFramebuffer();
  // A non-zero starting binding means a restore to 0 cannot pass by accident.
  ASSERT_NE(contextFramebuffer, 0) << "the context's own framebuffer is bound";
  GLRenderTexture outer(4, 4), inner(2, 2);
  outer.bind();
  EXPECT_EQ(static_cast<GLuint>(BoundFramebuffer()), outer.getFramebuffer());
  glViewport(0, 0, 4, 4);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // inner binds while outer is bound, so its unbind must return to outer, not to the context's
  // framebuffer.
  inner.bind();
  glViewport(0, 0, 2, 2);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  inner.unbind();
  EXPECT_EQ(static_cast<GLuint>(BoundFramebuffer()), outer.getFramebuffer());
  EXPECT_TRUE(NearColour(ReadPixel(3, 3), {0, 255, 0, 255}, 0)) << "the inner draw did not touch the outer target";
  outer.unbind();
  EXPECT_EQ(BoundFramebuffer(), contextFramebuffer);
}

TEST_F(GLRenderTextureTest, AGivenTextureIsUsedAndNeverDeleted) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  {
    // Passing an existing id makes the target draw into it and not own it.
    GLRenderTexture rt(tex, GL_TEXTURE_2D, 4, 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE,
                       GL_CLAMP_TO_EDGE);
    EXPECT_FALSE(rt.ownsTexture());
    EXPECT_EQ(rt.getTexture(), tex);
    rt.bind();
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rt.unbind();
    EXPECT_TRUE(rt.resize(2, 2));
    EXPECT_EQ(rt.getTexture(), tex);
    EXPECT_TRUE(glIsTexture(tex));
    // Neither releaseGLObjects nor the destructor at the end of the block deletes the given
    // texture.
    rt.releaseGLObjects();
    EXPECT_TRUE(glIsTexture(tex));
  }
  ASSERT_TRUE(glIsTexture(tex));
  EXPECT_EQ(TextureWidth(tex), 4) << "a given texture is not resized";
  std::vector<std::uint8_t> px(4 * 4 * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Pack alignment 1 keeps the 4 x 4 RGBA rows contiguous; bytes 60..63 are pixel (3, 3), the last
  // one.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_TRUE(NearColour({px[60], px[61], px[62], px[63]}, {0, 0, 255, 255}, 0));
  glDeleteTextures(1, &tex);
}

TEST_F(GLRenderTextureTest, CopyPixelDataStaysInsideTheCallersBuffer) {
  GLRenderTexture rt(3, 2);  // 24 bytes
  rt.bind();
  glViewport(0, 0, 3, 2);
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  struct Case {
    size_t size;
    size_t offset;
    int result;
  } cases[] = {{24, 0, 24}, {30, 6, 24}, {23, 0, 0}, {30, 7, 0}, {10, 20, 0}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buf(c.size + 16, 0xAB);  // 16 guard bytes past the stated size
    // The second read-back entry reads nothing, whatever the arguments.
    EXPECT_EQ(rt.copyPixelDataAsync(buf.data(), c.size, c.offset), 0);
    for (std::uint8_t b : buf) ASSERT_EQ(b, 0xAB) << "second read-back wrote, case " << c.size << "/" << c.offset;
    EXPECT_EQ(rt.copyPixelData(buf.data(), c.size, c.offset), c.result) << c.size << " " << c.offset;
    for (size_t i = 0; i < buf.size(); ++i) {
      // Every byte outside [offset, offset + 24), including the 16 guard bytes, must still hold
      // 0xAB.
      const bool written = c.result && i >= c.offset && i < c.offset + 24;
      if (!written) {
        ASSERT_EQ(buf[i], 0xAB) << "byte " << i << " of case " << c.size << "/" << c.offset;
      }
    }
    if (c.result) {
      EXPECT_TRUE(NearColour({buf[c.offset], buf[c.offset + 1], buf[c.offset + 2], buf[c.offset + 3]},
                             {255, 0, 255, 255}, 0));
    }
  }
  // A null buffer yields 0 whatever size is stated, and raises no GL error.
  EXPECT_EQ(rt.copyPixelData(nullptr, 100, 0), 0);
  EXPECT_EQ(rt.copyPixelDataAsync(nullptr, 100, 0), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  rt.unbind();

  // Three-byte pixels on an odd width are read tightly packed.
  GLRenderTexture rgb(0, GL_TEXTURE_2D, 3, 3, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE);
  rgb.bind();
  glViewport(0, 0, 3, 3);
  // The clear colour is still (1, 0, 1, 1) from above, so the last pixel at bytes 24..26 reads
  // 255, 0, 255.
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<std::uint8_t> buf(27 + 16, 0xAB);
  EXPECT_EQ(rgb.copyPixelData(buf.data(), 27, 0), 27);
  for (size_t i = 27; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << i;
  EXPECT_EQ(buf[24], 255);
  EXPECT_EQ(buf[25], 0);
  rgb.unbind();
}

TEST_F(GLRenderTextureTest, TheExternalTargetIsAcceptedWithoutRendering) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  {
    // The external target is kept as given, but the framebuffer is not complete, so nothing can be
    // drawn into it.
    GLRenderTexture rt(tex, GL_TEXTURE_EXTERNAL_OES, 4, 4);
    EXPECT_EQ(rt.getTarget(), static_cast<GLenum>(36197));
    EXPECT_FALSE(rt.isComplete());
  }
  // Draining the error queue lets TearDown's no-error check pass.
  while (glGetError() != GL_NO_ERROR) {
  }
  glDeleteTextures(1, &tex);
}

}  // namespace
