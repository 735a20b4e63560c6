// The playback engine on generated recordings: libvlc decodes (dummy audio output), the engine's
// GL thread draws offscreen, and the drawn window picture is read back and compared with the
// known scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "kavricamera/player/panovideoplayer.h"
#include "kavricamera/veltlib/glfiltercache.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthcam/synthcam.h"
#include "synthrec.h"
#include "testsupport.h"

namespace {

constexpr int kW = 192;  // the window
constexpr int kH = 108;
constexpr int kTimeout = 60000;  // generous: sanitizer builds on a busy machine are slow

// Events of the engine under test, counted as the callbacks arrive on libvlc's event thread.
struct EventLog {
  std::mutex lock;
  std::condition_variable cond;
  int playing = 0, position = 0, end = 0;
  void Reset() {
    std::lock_guard<std::mutex> l(lock);
    playing = position = end = 0;
  }
  bool WaitFor(int EventLog::*field, int count) {
    std::unique_lock<std::mutex> l(lock);
    return cond.wait_for(l, std::chrono::milliseconds(kTimeout), [&] { return this->*field >= count; });
  }
  void Bump(int EventLog::*field) {
    {
      std::lock_guard<std::mutex> l(lock);
      ++(this->*field);
    }
    cond.notify_all();
  }
};
EventLog g_events;

void OnPlaying(CPanoVideoPlayer*) { g_events.Bump(&EventLog::playing); }
void OnPosition(CPanoVideoPlayer*) { g_events.Bump(&EventLog::position); }
void OnEnd(CPanoVideoPlayer*) { g_events.Bump(&EventLog::end); }

synthcam::Image ToImage(const std::vector<std::uint8_t>& rgba, int w, int h) {
  synthcam::Image img;
  img.width = w;
  img.height = h;
  img.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    for (int c = 0; c < 3; ++c) img.rgb[i * 3 + c] = rgba[i * 4 + c];
  return img;
}

double MeanAbsDifference(const synthcam::Image& a, const synthcam::Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / static_cast<double>(a.rgb.size());
}

double Mean(const synthcam::Image& a) {
  double sum = 0;
  for (std::uint8_t v : a.rgb) sum += v;
  return sum / static_cast<double>(a.rgb.size());
}

// The scene as a view mode shows it at the window's size: the renderer's geometry of that mode
// (display mode low bits), drawn from the equirectangular scene itself (no lens maps, no codec),
// through the mode's colour-lookup filter when it has one (filter -1: none). The renderer moves
// its camera into a mode's place on its first draw, so the picture is drawn twice, as the player
// does when the mode changes.
synthcam::Image ReferenceView(int displayMode, int filter = -1) {
  WGLContext context(nullptr, nullptr, kW, kH);
  EXPECT_TRUE(context.isValid() && context.makeCurrent());
  const synthcam::Image scene = synthcam::RenderScene(2048, 1024);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, scene.width, scene.height, 0, GL_RGB, GL_UNSIGNED_BYTE, scene.rgb.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  synthcam::Image out;
  {
    kctest::TempDir noMaps;
    VeltGLRenderer renderer(noMaps.str().c_str(), 3456, 1728, 3456, 1728);
    const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    renderer.setTextureMatrix(flip);
    GLRenderTexture drawn(kW, kH), filtered(kW, kH);
    for (int pass = 0; pass < 2; ++pass) {
      drawn.bind();
      glViewport(0, 0, kW, kH);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      EXPECT_TRUE(renderer.drawTexture(displayMode, 0, 0, kW, kH, GL_TEXTURE_2D, tex, tex));
      drawn.unbind();
    }
    GLRenderTexture* result = &drawn;
    GLFilterCache filters(platform::NativePath(prepareFiltersDir()).c_str());
    if (filter >= 0) {
      GLFilter* f = filters.getFilter(filter);
      EXPECT_NE(f, nullptr) << "filter " << filter;
      filtered.bind();
      glViewport(0, 0, kW, kH);
      if (f) f->render(0.0f, 0.0f, kW, kH, drawn.getTexture(), GL_TEXTURE_2D, 0, 0.0f, 0.0f, 1.0f, 1.0f);
      filtered.unbind();
      result = &filtered;
    }
    std::vector<std::uint8_t> px(static_cast<size_t>(kW) * kH * 4), rows(px.size());
    result->bind();
    result->copyPixelData(px.data(), px.size(), 0);
    result->unbind();
    for (int y = 0; y < kH; ++y) std::copy_n(&px[static_cast<size_t>(kH - 1 - y) * kW * 4], kW * 4, &rows[static_cast<size_t>(y) * kW * 4]);
    out = ToImage(rows, kW, kH);
    filters.releaseGLObjects();
    drawn.releaseGLObjects();
    filtered.releaseGLObjects();
  }
  glDeleteTextures(1, &tex);
  context.releaseGLObjects();
  return out;
}

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
    dir_ = new kctest::TempDir;
    synthrec::RecordingOptions o;
    o.width = 1536;
    o.height = 768;
    o.lutWidth = 721;
    o.lutHeight = 361;
    // 3 s: on a loaded machine the first pictures the tests wait for still come before the end.
    o.frames = 90;
    o.degreesPerFrame = 0.0;  // every frame shows the plain scene
    o.crf = 8;
    std::string error;
    recording_ = (dir_->path() / "cam.mp4").string();
    ASSERT_TRUE(synthrec::WriteRecording(recording_, o, &error)) << error;
    // A small one for the tests that do not compare pictures: light to decode on a busy machine.
    o.width = 512;
    o.height = 256;
    o.lutWidth = 361;
    o.lutHeight = 181;
    small_ = (dir_->path() / "small.mp4").string();
    ASSERT_TRUE(synthrec::WriteRecording(small_, o, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    g_events.Reset();
    player_ = std::make_unique<CPanoVideoPlayer>();
    Configure(*player_);
  }
  static void Configure(CPanoVideoPlayer& p) {
    // Late pictures are drawn, not dropped: a slow (sanitizer) build on a busy machine must still
    // see every picture the tests wait for before the short recording ends.
    p.SetLibVlcOptions({"--aout=dummy", "--no-video-title-show", "--quiet", "--no-drop-late-frames", "--no-skip-frames"});
    p.SetDiscardAudio(true);
    p.SetDrawSurface(CreateOffscreenPanoDrawSurface());
    p.SetWindowSize(kW, kH);
    p.SetPlayingCallback(&OnPlaying);
    p.SetPositionChangedCallback(&OnPosition);
    p.SetEndReachedCallback(&OnEnd);
  }
  // Opens the recording and waits until it plays and pictures have been drawn.
  void OpenAndPlay(const std::string& path, std::uint64_t pictures = 3) {
    ASSERT_TRUE(player_->OpenFile(Utf8ToWide(path)));
    ASSERT_TRUE(g_events.WaitFor(&EventLog::playing, 1));
    ASSERT_TRUE(player_->WaitForPicturesDrawn(player_->GetStats().picturesDrawn + pictures, kTimeout));
  }
  synthcam::Image Window() {
    std::vector<std::uint8_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(player_->ReadWindowPixels(px, w, h, kTimeout));
    EXPECT_EQ(w, kW);
    return ToImage(px, w, h);
  }
  static void Save(const synthcam::Image& img, const std::string& name) {
    if (const char* shots = std::getenv("KC_PLAYER_SHOTS")) synthcam::WritePngRgb(std::string(shots) + "/" + name, img);
  }

  static kctest::TempDir* dir_;
  static std::string recording_;
  static std::string small_;
  std::unique_ptr<CPanoVideoPlayer> player_;
};
kctest::TempDir* PlayerTest::dir_ = nullptr;
std::string PlayerTest::recording_;
std::string PlayerTest::small_;

}  // namespace

TEST_F(PlayerTest, WithoutAPlayerGettersAnswerZeroAndNothingHappens) {
  EXPECT_FALSE(player_->HasPlayer());
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_EQ(player_->GetTime(), 0);
  EXPECT_EQ(player_->GetLength(), 0);
  EXPECT_EQ(player_->GetPosition(), 0);
  EXPECT_EQ(player_->GetVolume(), 0);
  player_->SetPosition(500);
  player_->SetVolume(100);
  player_->SeekForward();
  player_->SeekBackward();
  player_->VolumeUp();
  player_->Play();
  player_->Pause();
  player_->Stop();
  EXPECT_FALSE(player_->OpenFile(L""));
  EXPECT_FALSE(player_->HasPlayer());
  // Handles that are no windows are not stored.
  player_->SetMediaWindow(reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(player_->GetMediaWindow(), nullptr);
}

TEST_F(PlayerTest, DrawsEachViewModeAsTheSceneLooksInIt) {
  // The views are drawn from the paused picture (or the last one, should a slow machine reach
  // the end before the pause).
  OpenAndPlay(recording_);
  player_->Pause();
  const auto stats = player_->GetStats();
  EXPECT_EQ(stats.frameWidth, 1536);
  EXPECT_EQ(stats.frameHeight, 768);
  EXPECT_EQ(stats.drawFailures, 0u);

  // Each view mode's geometry and filter, drawn from the scene itself: perspective from the
  // centre; the re-flattened panorama through filter 7; the camera on the sphere's surface
  // through filter 6; the little planet.
  struct Mode {
    int displayMode;
    int filter;
  } const kModes[4] = {{1, -1}, {4, 7}, {3, 6}, {2, -1}};
  synthcam::Image views[4], references[4];
  for (int mode = 0; mode < 4; ++mode) {
    player_->SetViewMode(static_cast<PanoViewMode>(mode));
    views[mode] = Window();
    references[mode] = ReferenceView(kModes[mode].displayMode, kModes[mode].filter);
    Save(views[mode], "mode" + std::to_string(mode) + ".png");
    Save(references[mode], "reference" + std::to_string(mode) + ".png");
    EXPECT_GT(Mean(views[mode]), 20.0) << "mode " << mode;  // not empty
  }
  for (int mode = 0; mode < 4; ++mode) {
    for (int ref = 0; ref < 4; ++ref) {
      const double psnr = synthcam::Psnr(views[mode], references[ref]);
      std::printf("view mode %d against the scene in mode %d: PSNR %.2f dB\n", mode, ref, psnr);
      if (ref == mode) RecordProperty("mode" + std::to_string(mode) + "_psnr", std::to_string(psnr));
    }
  }
  // Measured 45.7, 48.3, 45.8 and 46.2 dB for modes 0 to 3; another mode's picture gives 10-20 dB.
  // A picture scaled from the decoder's padded height (770 rows for 768: the rows stretched, the
  // last ones cut) gives 37.3 dB in mode 0.
  for (int mode = 0; mode < 4; ++mode) EXPECT_GE(synthcam::Psnr(views[mode], references[mode]), 42.0) << "mode " << mode;
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      EXPECT_GT(MeanAbsDifference(views[a], views[b]), 5.0) << "modes " << a << " and " << b;

  // A value outside 0..3 draws nothing: the window keeps the last picture.
  player_->SetViewMode(static_cast<PanoViewMode>(7));
  const synthcam::Image other = Window();
  Save(other, "mode7.png");
  EXPECT_LT(MeanAbsDifference(other, views[3]), 0.01);

  // The window picture follows the window size.
  player_->SetViewMode(PanoViewParallel);
  player_->Resize(96, 64);
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(player_->ReadWindowPixels(px, w, h, kTimeout));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 64);
}

TEST_F(PlayerTest, SeeksKeepsPositionBoundsSetsVolumeAndReachesTheEnd) {
  OpenAndPlay(small_);
  EXPECT_GT(player_->GetLength(), 1000);
  // The volume the audio output is given (the dummy outputs report none back to GetVolume).
  player_->SetVolume(100);
  EXPECT_EQ(player_->GetStats().outputVolume, 130);
  player_->SetVolume(-5);
  EXPECT_EQ(player_->GetStats().outputVolume, 130);
  player_->SetVolume(0);
  EXPECT_EQ(player_->GetStats().outputVolume, 0);

  // Seeking to the middle: the position events that follow report it, plus what has played
  // since (on a busy machine the events may come late).
  const auto seekStart = std::chrono::steady_clock::now();
  player_->SetPosition(500);
  int at = 0;
  for (int seen = g_events.position; at < 400 && g_events.WaitFor(&EventLog::position, seen + 1); ++seen)
    at = player_->GetPosition();
  const double playedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - seekStart).count();
  EXPECT_GE(at, 400);
  EXPECT_LE(at, 600 + static_cast<int>(playedMs * 1000.0 / static_cast<double>(player_->GetLength())));
  player_->Pause();
  at = player_->GetPosition();
  player_->SetPosition(-1);
  player_->SetPosition(1001);
  EXPECT_EQ(player_->GetPosition(), at);

  player_->Play();
  ASSERT_TRUE(g_events.WaitFor(&EventLog::end, 1));
  player_->Stop();
  EXPECT_FALSE(player_->HasPlayer());
  EXPECT_EQ(player_->GetTime(), 0);
  EXPECT_EQ(player_->GetPosition(), 0);
}

TEST_F(PlayerTest, BadInputIsReportedAndNeverBreaksTheEngine) {
  kctest::TempDir dir;
  // Not a video at all.
  const std::string text = (dir.path() / "notes.mp4").string();
  std::ofstream(text) << "this is not a video\n";
  EXPECT_FALSE(player_->OpenFile(Utf8ToWide(text)));
  EXPECT_FALSE(player_->OpenFile(Utf8ToWide((dir.path() / "missing.mp4").string())));
  EXPECT_FALSE(player_->HasPlayer());

  // A recording without lens maps plays through the default maps.
  synthrec::RecordingOptions o;
  o.width = 256;
  o.height = 128;
  o.frames = 8;
  o.lensBox = false;
  const std::string noMaps = (dir.path() / "nomaps.mp4").string();
  ASSERT_TRUE(synthrec::WriteRecording(noMaps, o));
  OpenAndPlay(noMaps, 2);
  EXPECT_GT(Mean(Window()), 20.0);
  EXPECT_EQ(player_->GetStats().drawFailures, 0u);

  // A truncated recording plays what it holds and ends.
  const auto bytes = kctest::ReadFileBytes(recording_);
  const std::string cut = (dir.path() / "cut.mp4").string();
  ASSERT_TRUE(kctest::WriteFileBytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3)));
  g_events.Reset();
  if (player_->OpenFile(Utf8ToWide(cut))) {
    ASSERT_TRUE(g_events.WaitFor(&EventLog::end, 1));
  }
  player_->Stop();

  // An odd picture size.
  o.width = 250;
  o.height = 126;
  o.lensBox = true;
  const std::string odd = (dir.path() / "odd.mp4").string();
  ASSERT_TRUE(synthrec::WriteRecording(odd, o));
  g_events.Reset();
  OpenAndPlay(odd, 2);
  EXPECT_EQ(player_->GetStats().frameWidth, 250);
  EXPECT_EQ(player_->GetStats().frameHeight, 126);
  EXPECT_GT(Mean(Window()), 20.0);
}

TEST_F(PlayerTest, RepeatedPlayStopPlayResizeReleasesEverything) {
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    g_events.Reset();
    OpenAndPlay(small_, 1);
    player_->Stop();
    g_events.Reset();
    OpenAndPlay(small_, 1);
    player_->Resize(kW + (i % 3) * 16, kH + (i % 2) * 8);
  }
  EXPECT_GT(player_->GetStats().glObjectsAlive, 0);
  player_->Shutdown();
  EXPECT_EQ(player_->GetStats().glObjectsAlive, 0);
  EXPECT_FALSE(player_->HasPlayer());
}
