// Pictures of opened recordings made on the picture maker's thread: a real recording gets a
// bitmap file that decodes to its first picture, a file that is no recording gets none, and
// stopping drops what still waits.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kavricamera/medialib/localfileloader.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kMade = WM_USER + 174;
constexpr DWORD kGuardMs = 60000;

// Pumps the test thread's messages until `count` picture messages arrived; false after the guard.
bool WaitForMessages(const int& received, int count) {
  const DWORD start = GetTickCount();
  while (received < count) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (received >= count) break;
    if (GetTickCount() - start > kGuardMs) return false;
    WaitMessageTimeout(1000);
  }
  return true;
}

// The centre pixel of a picture file as decoded by the ffmpeg tool (R, G, B), or -1s.
std::array<int, 3> CentrePixel(const std::string& file) {
  std::string out;
  kctest::RunCommand("ffmpeg -v error -i '" + file + "' -frames:v 1 -f image2pipe -c:v ppm -", &out);
  int w = 0, h = 0, maxval = 0, used = 0;
  if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval != 255) return {-1, -1, -1};
  const std::size_t at = static_cast<std::size_t>(used) + 1 + 3 * (static_cast<std::size_t>(h / 2) * w + w / 2);
  if (out.size() < at + 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(out[at]), static_cast<unsigned char>(out[at + 1]),
          static_cast<unsigned char>(out[at + 2])};
}

TEST(VideoThumbnailQueue, RecordingsGetTheirFirstPictureOthersNone) {
  kctest::TempDir media, thumbs;
  const fs::path video = media / "VID 1_AA.mp4";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=0x2060E0:s=128x64:d=0.5 -pix_fmt yuv420p '" +
                          video.string() + "' </dev/null";
  ASSERT_EQ(0, kctest::RunCommand(cmd)) << cmd;
  std::ofstream(media / "broken_AA.mp4") << "no recording";
  int received = 0;
  HWND hwnd = CreateWindowHandle([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == kMade) ++received;
    return 0;
  });
  CVideoThumbnailQueue queue;
  const std::wstring paths[] = {Utf8ToWide(video.string()), Utf8ToWide((media / "broken_AA.mp4").string())};
  for (const auto& p : paths) queue.Add(p, thumbs.wstr(), hwnd, kMade);
  EXPECT_EQ(2u, queue.Outstanding());
  ASSERT_TRUE(WaitForMessages(received, 2));
  const auto done = queue.TakeDone();
  EXPECT_EQ(0u, queue.Outstanding());
  ASSERT_EQ(2u, done.size());
  EXPECT_EQ(paths[0], done[0].videoPath);
  EXPECT_EQ(paths[1], done[1].videoPath);
  EXPECT_TRUE(done[1].thumbnailPath.empty());
  ASSERT_FALSE(done[0].thumbnailPath.empty());
  const std::string picture = WideToUtf8(done[0].thumbnailPath);
  EXPECT_EQ(thumbs.path(), fs::path(picture).parent_path());
  const auto rgb = CentrePixel(picture);
  const int expected[3] = {0x20, 0x60, 0xE0};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[c], rgb[c], 12) << "channel " << c << " of " << picture;

  // Stopping drops what waits; a later Add works again.
  for (int i = 0; i < 20; ++i) queue.Add(paths[0], thumbs.wstr(), hwnd, kMade);
  queue.Stop();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // posted before the stop
  EXPECT_LT(queue.TakeDone().size(), 20u) << "nothing waiting was made after the stop";
  EXPECT_EQ(0u, queue.Outstanding());
  received = 0;
  queue.Add(paths[0], thumbs.wstr(), hwnd, kMade);
  ASSERT_TRUE(WaitForMessages(received, 1));
  const auto again = queue.TakeDone();
  ASSERT_EQ(1u, again.size());
  EXPECT_FALSE(again[0].thumbnailPath.empty());
  DestroyWindow(hwnd);
}

}  // namespace
