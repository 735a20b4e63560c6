// Shared by the GL tests of the engine: a headless context made current for each test, and
// small read-back helpers. Sizes stay tiny: the rasteriser is software.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/wglcontext.h"

namespace kctest {

using RGBA = std::array<std::uint8_t, 4>;

// A 2D texture of tightly packed rows (unpack alignment 1, restored to 4), edges clamped
// vertically; the caller deletes it.
inline GLuint UploadTexture(int width, int height, GLint internalFormat, GLenum format, const void* pixels,
                            GLint filter, GLint wrapS = GL_CLAMP_TO_EDGE) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// A WGLContext of the given size, current on the test's thread from SetUp to TearDown.
class GLContextTest : public ::testing::Test {
 protected:
  explicit GLContextTest(int width = 32, int height = 32) : width_(width), height_(height) {}
  void SetUp() override {
    context_ = std::make_unique<WGLContext>(nullptr, nullptr, width_, height_);
    ASSERT_TRUE(context_->isValid()) << "no headless OpenGL context";
    ASSERT_TRUE(context_->makeCurrent());
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    if (context_) {
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      context_->releaseGLObjects();
    }
  }
  std::unique_ptr<WGLContext> context_;
  int width_;
  int height_;
};

// The RGBA pixel at (x, y) of the framebuffer bound for reading (y counts from the bottom).
inline RGBA ReadPixel(int x, int y) {
  RGBA p{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  return p;
}

inline GLint BoundFramebuffer() {
  GLint fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  return fb;
}

// Components within tolerance of each other.
inline ::testing::AssertionResult NearColour(const RGBA& actual, const RGBA& expected, int tolerance = 1) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) {
      return ::testing::AssertionFailure()
             << "got (" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2]) << ","
             << int(actual[3]) << ") expected (" << int(expected[0]) << "," << int(expected[1]) << ","
             << int(expected[2]) << "," << int(expected[3]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kctest
