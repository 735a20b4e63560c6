/*
 * Tests WGLContext, an offscreen OpenGL context on a headless display. The tests cover its checks
 * of validity, which context stays current across construction and release, the framebuffer and
 * texture it renders into, its hidden or given window, and its use from other threads.
 * ClearAndCheck is the shared probe: it clears whatever framebuffer is bound and reads every pixel
 * back. Tests that create hidden windows drain the thread's message queue, because destroying such
 * a window posts WM_QUIT to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gltestsupport.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "platform/glcontext.h"
#include "platform/messages.h"

using kctest::BoundFramebuffer;
using kctest::NearColour;
using kctest::ReadPixel;
using kctest::RGBA;

namespace {

// Clears the current framebuffer to a colour and reads back every pixel; true if all match.
bool ClearAndCheck(int width, int height, const RGBA& colour) {
  // Channels are scaled from 0–255 to 0–1, and the exact byte comparison below relies on each
  // value coming back unchanged.
  glClearColor(colour[0] / 255.f, colour[1] / 255.f, colour[2] / 255.f, colour[3] / 255.f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // Rows are packed without padding, so the width * height * 4 buffer is filled exactly.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  for (size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 4; ++c)
      if (pixels[i + c] != colour[c]) return false;
  }
  return true;
}

TEST(WGLContext, UsesAHeadlessDisplayAndGivesAtLeastGL30) {
  WGLContext ctx(nullptr, nullptr, 8, 8);
  ASSERT_TRUE(ctx.isValid());
  const std::string platform = platform::GLDisplayPlatform();
  // Either headless EGL platform is accepted, and KC_EXPECT_EGL_PLATFORM, when set, pins the test
  // to one of them.
  EXPECT_TRUE(platform == "surfaceless" || platform == "device") << platform;
  if (const char* expected = std::getenv("KC_EXPECT_EGL_PLATFORM")) {
    EXPECT_EQ(platform, expected);
  }
  ASSERT_TRUE(ctx.makeCurrent());
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  EXPECT_GE(major, 3);
  // Legacy calls stay available (compatibility profile).
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  const std::uint8_t lum[4] = {10, 20, 30, 40};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL_LUMINANCE is absent from core profiles, so an upload with no error is the check.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, lum);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteTextures(1, &tex);
}

TEST(WGLContext, ConstructionAndReleaseKeepThePreviousContextCurrent) {
  // The thread must start with no current context, or the checks below would prove nothing.
  ASSERT_EQ(platform::CurrentGLContextHandle(), nullptr);
  WGLContext outer(nullptr, nullptr, 4, 4);
  EXPECT_EQ(platform::CurrentGLContextHandle(), nullptr) << "none was current, none is current";
  ASSERT_TRUE(outer.makeCurrent());
  {
    WGLContext inner(nullptr, nullptr, 4, 4);
    ASSERT_TRUE(inner.isValid());
    // Building a second context must restore the context that was current and keep its framebuffer
    // binding.
    EXPECT_EQ(platform::CurrentGLContextHandle(), outer.nativeHandle());
    EXPECT_EQ(static_cast<GLuint>(BoundFramebuffer()), outer.getFramebuffer()) << "outer's binding untouched";
    inner.releaseGLObjects();
    EXPECT_EQ(platform::CurrentGLContextHandle(), outer.nativeHandle());
    EXPECT_EQ(static_cast<GLuint>(BoundFramebuffer()), outer.getFramebuffer());
  }  // the second release (destructor) is harmless
  EXPECT_EQ(platform::CurrentGLContextHandle(), outer.nativeHandle());
  // Releasing the current context leaves the thread with none, and a released context can no
  // longer be made current.
  outer.releaseGLObjects();
  EXPECT_EQ(platform::CurrentGLContextHandle(), nullptr) << "releasing the current context leaves none";
  EXPECT_FALSE(outer.makeCurrent());
}

TEST(WGLContext, MakeCurrentBindsTheOffscreenTarget) {
  WGLContext ctx(nullptr, nullptr, 6, 5);
  ASSERT_TRUE(ctx.makeCurrent());
  ASSERT_NE(ctx.getFramebuffer(), 0u);
  EXPECT_EQ(static_cast<GLuint>(BoundFramebuffer()), ctx.getFramebuffer());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport matches the context's own size, 6 by 5.
  EXPECT_EQ(viewport[2], 6);
  EXPECT_EQ(viewport[3], 5);
  ASSERT_TRUE(ClearAndCheck(6, 5, {200, 100, 50, 255}));
  // The pixels land in the context's own texture.
  std::vector<std::uint8_t> tex(6 * 5 * 4);
  glBindTexture(GL_TEXTURE_2D, ctx.getTexture());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_TRUE(NearColour({tex[0], tex[1], tex[2], tex[3]}, {200, 100, 50, 255}, 0));
  // Bytes 116 to 119 are the last pixel: (6 * 5 - 1) * 4 = 116.
  EXPECT_TRUE(NearColour({tex[116], tex[117], tex[118], tex[119]}, {200, 100, 50, 255}, 0));
  ctx.releaseGLObjects();
}

TEST(WGLContext, HiddenWindowOrGivenWindow) {
  MSG msg{};
  // Drains the queue so that the WM_QUIT looked for below can only be the hidden window's.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  {
    WGLContext hidden(nullptr, nullptr, 4, 4);
    // With no window given, the context makes its own hidden window and destroys it on release.
    HWND w = hidden.getHiddenWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    hidden.releaseGLObjects();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(hidden.getHiddenWindow(), nullptr);
    // Its procedure posted a quit message to this thread on WM_DESTROY; take it off the queue.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
  }
  HWND given = CreateWindowHandle();
  {
    // A given window is used as it is, and no hidden window is made.
    WGLContext ctx(given, nullptr, 4, 4);
    EXPECT_TRUE(ctx.isValid());
    EXPECT_EQ(ctx.getHiddenWindow(), nullptr);
    EXPECT_EQ(ctx.getWindow(), given);
  }
  EXPECT_TRUE(IsWindow(given)) << "a given window is never destroyed by the context";
  DestroyWindow(given);
}

TEST(WGLContext, UnusableSizesMakeItInvalid) {
  // Zero, negative and 1 << 20 sizes each give an invalid context that cannot be made current and
  // leaves no context current.
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 4}, std::pair{1 << 20, 4}}) {
    WGLContext ctx(nullptr, nullptr, w, h);
    EXPECT_FALSE(ctx.isValid()) << w << "x" << h;
    EXPECT_FALSE(ctx.makeCurrent());
    EXPECT_EQ(platform::CurrentGLContextHandle(), nullptr);
  }
  MSG msg;
  // Clears whatever the failed constructions left on this thread's queue, so later tests on this
  // thread start empty.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(WGLContext, MadeOnOneThreadRendersOnAnother) {
  WGLContext ctx(nullptr, nullptr, 8, 8);
  ASSERT_TRUE(ctx.isValid());
  bool rendered = false;
  // Starts non-null, so the check below proves the worker wrote the handle it read.
  void* currentAfter = reinterpret_cast<void*>(1);
  std::thread worker([&] {
    if (!ctx.makeCurrent()) return;
    rendered = ClearAndCheck(8, 8, {1, 2, 3, 4});
    // The worker lets go of the context before it ends, so the main thread can make it current
    // again.
    platform::ClearCurrentGLContext();
    currentAfter = platform::CurrentGLContextHandle();
  });
  worker.join();
  EXPECT_TRUE(rendered);
  EXPECT_EQ(currentAfter, nullptr);
  // Back on this thread the pixels are still there.
  ASSERT_TRUE(ctx.makeCurrent());
  EXPECT_TRUE(NearColour(ReadPixel(7, 7), {1, 2, 3, 4}, 0));
  ctx.releaseGLObjects();
}

TEST(WGLContext, TwoThreadsRenderAtOnceWithoutInterfering) {
  constexpr int kRounds = 40;
  // There are two parties, and each worker waits here every round so that both contexts draw at
  // the same time.
  std::barrier sync(2);
  std::atomic<int> failures{0};
  auto work = [&](RGBA base) {
    WGLContext ctx(nullptr, nullptr, 16, 16);
    // A new context must not leave itself current on a fresh thread; it is made current
    // explicitly.
    if (!ctx.isValid() || platform::CurrentGLContextHandle() != nullptr || !ctx.makeCurrent()) {
      ++failures;
      // Dropping out of the barrier on failure keeps the other thread from waiting for its partner
      // forever.
      sync.arrive_and_drop();
      return;
    }
    for (int i = 0; i < kRounds; ++i) {
      sync.arrive_and_wait();  // both threads draw in the same round
      RGBA c = base;
      // Alpha changes every round, from 0 to 39, so a buffer showing the other thread's colour or
      // an earlier round's colour fails the check.
      c[3] = static_cast<std::uint8_t>(i);
      if (!ClearAndCheck(16, 16, c)) ++failures;
    }
    // This thread leaves the barrier before releasing, so the other thread's remaining rounds do
    // not wait on it.
    sync.arrive_and_drop();
    ctx.releaseGLObjects();
    if (platform::CurrentGLContextHandle() != nullptr) ++failures;
  };
  std::thread a(work, RGBA{255, 0, 0, 0});
  std::thread b(work, RGBA{0, 0, 255, 0});
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
