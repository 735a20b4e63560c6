/*
 * Plays a video file through libvlc and draws each decoded picture with OpenGL on a thread of its
 * own. OpenFile makes a media player whose video callbacks decode into three NV12 frame buffers.
 * DisplayFrame marks one buffer as ready; GLThreadMain, woken through m_frameCond, uploads it into
 * one of two texture sets, draws it in the current view mode and presents it on the draw surface.
 * The buffer indices m_decoding, m_ready and m_drawing and the quit, redraw and readback flags are
 * shared under m_frameLock, so no buffer is remade while it is uploaded. Shutdown stops the player
 * before the GL thread, which releases its GL objects before its context.
 */
#include "kavricamera/player/panovideoplayer.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "duilib/winmgr.h"
#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "kavricamera/medialib/utilfunc.h"
#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/glfiltercache.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

constexpr int kBufferCount = 3;  // one decoding, one complete, one being uploaded
// libvlc wants planes on 32-byte boundaries; rows start on 64 bytes here.
constexpr size_t kPlaneAlign = 64;
// The draw size used when neither SetWindowSize nor the media window gives one.
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
// The lookup images of filters 6 and 7.
const char* const kLookupImages[] = {"lookup_bresnolt.png", "lookup_haze_tronvik.png"};
// The eight lens-map images a folder must hold to be used as it stands; ChooseLutFolder checks for
// all eight.
const char* const kPlaneFiles[] = {"l_x_int.png", "l_x_min.png", "l_y_int.png", "l_y_min.png",
                                   "r_x_int.png", "r_x_min.png", "r_y_int.png", "r_y_min.png"};

// True only when each of the count names is a regular file in folder; a file-system error counts
// as missing, since the error_code overload does not throw. A count of 0 gives true.
bool AllFilesIn(const std::string& folder, const char* const* names, size_t count) {
  std::error_code ec;
  for (size_t i = 0; i < count; ++i)
    if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / names[i], ec)) return false;
  return true;
}

// The named folder beside the executable, in native form and ending in a slash.
std::string AppSubfolder(const char* name) {
  return platform::NativePath(platform::WithTrailingSeparator(GetAppFolder())) + name + "/";
}

// Rounds up to a multiple of 64: 1000 gives 1024, 1920 stays 1920, and 0 stays 0.
size_t AlignUp(size_t n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

}  // namespace

struct CPanoVideoPlayer::GLState {
  bool contextOk = false;
  AutoRef<GLFilterCache> filterCache;
  AutoRef<GLRenderTexture> windowTexture;  // the filter's source in view modes 1 and 2
  AutoRef<GLRenderTexture> outputTexture;  // the picture the window shows
  AutoRef<VeltGLRenderer> renderer;
  // The decoded pictures as Y, U and V planes, in two sets: a picture is uploaded into the set
  // the last draw did not read, so the upload need not wait for that draw to finish.
  struct Planes {
    GLuint textures[2] = {0, 0};  // luma, chroma
    int width = 0;  // the luma size
    int height = 0;
  } planes[2];
  int shown = -1;  // the set holding the last picture
  // Set after a draw; it lets a redraw or readback without a new picture draw again, and it is
  // cleared when the GL objects go.
  bool drawnOnce = false;
  // The view mode of the last draw; starting at -1 makes the first draw count as a mode change.
  int lastMode = -1;

  // Counts the GL-owning objects still held, from 0 to 6, with each set of planes counted once
  // through its luma texture; it is reported as glObjectsAlive after set-up and after release.
  int Alive() const {
    return (filterCache ? 1 : 0) + (windowTexture ? 1 : 0) + (outputTexture ? 1 : 0) + (renderer ? 1 : 0) +
           (planes[0].textures[0] ? 1 : 0) + (planes[1].textures[0] ? 1 : 0);
  }
};

CPanoVideoPlayer::CPanoVideoPlayer() : m_gl(std::make_unique<GLState>()) {}

CPanoVideoPlayer::~CPanoVideoPlayer() { Shutdown(); }

void CPanoVideoPlayer::SetMediaWindow(HWND hwnd) {
  if (::IsWindow(hwnd)) m_hMediaWnd = hwnd;
}

void CPanoVideoPlayer::SetPanelWindow(HWND hwnd) {
  if (::IsWindow(hwnd)) m_hPanelWnd = hwnd;
}

void CPanoVideoPlayer::SetDrawSurface(std::unique_ptr<IPanoDrawSurface> surface) {
  // The surface is fixed once the GL thread runs, since that thread makes its context on it.
  if (!m_glThread.joinable()) m_surface = std::move(surface);
}

void CPanoVideoPlayer::SetWindowSize(int width, int height) {
  // Clamped to at least 1, so Init keeps this size instead of reading the window's.
  m_windowWidth = std::max(1, width);
  m_windowHeight = std::max(1, height);
}

// ---- set-up ----

bool CPanoVideoPlayer::Init() {
  // The library instance is made once and kept across files; the option strings stay alive because
  // m_vlcOptions owns them.
  if (!m_vlc) {
    std::vector<const char*> argv;
    for (const std::string& o : m_vlcOptions) argv.push_back(o.c_str());
    m_vlc = libvlc_new(static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data());
    if (!m_vlc) {
      platform::Trace("player: libvlc could not be started\n");
      return false;
    }
  }
  // Only when no size was set: the media window's outer size is used, else 1280 by 720.
  if (m_windowWidth <= 0 || m_windowHeight <= 0) {
    RECT rc;
    if (m_hMediaWnd && ::GetWindowRect(m_hMediaWnd, &rc) && rc.right > rc.left && rc.bottom > rc.top) {
      m_windowWidth = rc.right - rc.left;
      m_windowHeight = rc.bottom - rc.top;
    } else {
      m_windowWidth = kDefaultWidth;
      m_windowHeight = kDefaultHeight;
    }
  }
  // The surface must exist before the GL thread starts, because that thread creates its context on
  // it first.
  if (!m_surface) m_surface = CreatePanoDrawSurface(m_hMediaWnd, m_windowWidth, m_windowHeight);
  StartGLThread();
  return true;
}

void CPanoVideoPlayer::StartGLThread() {
  if (m_glThread.joinable()) return;
  {
    // Cleared under the lock, so a flag left by an earlier StopGLThread does not end the new
    // thread at once.
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_quit = false;
  }
  m_glThread = std::thread([this] { GLThreadMain(); });
}

void CPanoVideoPlayer::StopGLThread() {
  if (!m_glThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    // Set under the lock before notifying, so the GL thread cannot test its wait predicate between
    // the write and the wake-up and then sleep on.
    m_quit = true;
  }
  m_frameCond.notify_all();
  // The join waits until GLThreadMain has released its GL objects and its context.
  m_glThread.join();
}

std::string CPanoVideoPlayer::ChooseLutFolder(const std::string& utf8Path) {
  const std::string appMaps = AppSubfolder("lut");
  // A complete set beside the executable wins over the recording's own maps.
  if (AllFilesIn(appMaps, kPlaneFiles, 8)) return appMaps;
  ContainerCameraData data;
  // The extraction takes a 32-bit offset, so a larger offset falls back to the default maps.
  if (data.Read(platform::NativePath(Utf8ToWide(utf8Path))) && data.lutSize > 0 &&
      data.lutOffset <= static_cast<std::int64_t>(UINT32_MAX)) {
    auto own = std::make_unique<ExportLUTFolder>(prepareVideoLUTDir(), "play");
    if (!own->path().empty() &&
        VeltGLRenderer::extractLUTFromMedia(own->path().c_str(), platform::NativePath(Utf8ToWide(utf8Path)).c_str(),
                                            static_cast<std::uint32_t>(data.lutOffset))) {
      // Kept in m_ownMaps so the folder object lives until the next recording or Shutdown; the GL
      // thread loads from its path later.
      m_ownMaps = std::move(own);
      return m_ownMaps->path();
    }
    platform::Trace("player: the recording's lens maps could not be extracted; the default maps are used\n");
  }
  // Reached when the recording has no embedded maps or their extraction failed.
  installDefaultLUT();
  return platform::NativePath(prepareDefaultLUTDirWithMaps());
}

// ---- playback ----

bool CPanoVideoPlayer::OpenFile(const std::wstring& path) {
  const std::string utf8 = WStringToUtf8(path);
  if (!m_vlc) Init();
  if (utf8.empty() || !m_vlc) return false;
  // Any earlier player is stopped and released first, so its callbacks end before new buffers are
  // made.
  Stop();

  libvlc_media_t* media = libvlc_media_new_path(m_vlc, utf8.c_str());
  if (!media) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Parsing before play fills the track list read below.
  libvlc_media_parse(media);
#pragma GCC diagnostic pop
  // The visible picture size; the decoder's may be padded (a height of 1088 for 1080).
  m_parsedWidth = m_parsedHeight = 0;
  bool hasVideo = false;
  libvlc_media_track_t** tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media, &tracks);
  for (unsigned i = 0; i < count; ++i) {
    if (tracks[i]->i_type != libvlc_track_video || !tracks[i]->video) continue;
    hasVideo = true;
    m_parsedWidth = tracks[i]->video->i_width;
    m_parsedHeight = tracks[i]->video->i_height;
    break;
  }
  if (tracks) libvlc_media_tracks_release(tracks, count);
  if (!hasVideo) {
    platform::Trace("player: %s holds no video\n", utf8.c_str());
    libvlc_media_release(media);
    return false;
  }
  m_player = libvlc_media_player_new_from_media(media);
  // The player holds the media from here on.
  libvlc_media_release(media);
  if (!m_player) return false;

  // The folder is handed over through m_pendingLut; the GL thread takes it on its next wake-up and
  // makes a renderer for it before drawing.
  const std::string lut = ChooseLutFolder(utf8);
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_pendingLut = lut;
  }
  // Both callback sets go in before play starts; the format callback finds this player through the
  // opaque pointer given to libvlc_video_set_callbacks.
  libvlc_video_set_format_callbacks(m_player, &CPanoVideoPlayer::FormatFrame, &CPanoVideoPlayer::CleanupFrames);
  libvlc_video_set_callbacks(m_player, &CPanoVideoPlayer::LockFrame, &CPanoVideoPlayer::UnlockFrame,
                             &CPanoVideoPlayer::DisplayFrame, this);
  m_events = libvlc_media_player_event_manager(m_player);
  // An error is routed like the end, through OnVlcEvent.
  for (libvlc_event_e e : {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPositionChanged, libvlc_MediaPlayerEndReached,
                           libvlc_MediaPlayerEncounteredError})
    libvlc_event_attach(m_events, e, &CPanoVideoPlayer::OnVlcEvent, this);
  if (m_discardAudio) {
    m_outputVolume = -1;  // this player's output has been given no volume yet
    // Decoded sound goes nowhere, through libvlc's memory output (which keeps a volume).
    libvlc_audio_set_callbacks(
        m_player, [](void*, const void*, unsigned, std::int64_t) {}, nullptr, nullptr, nullptr, nullptr, this);
    libvlc_audio_set_volume_callback(m_player, [](void* opaque, float volume, bool) {
      // The output gives the volume as a fraction: 0.5 becomes 50 and 1.0 becomes 100.
      static_cast<CPanoVideoPlayer*>(opaque)->m_outputVolume = static_cast<int>(std::lround(volume * 100.0f));
    });
    // The discarded samples are 16-bit in native byte order, 48 kHz, two channels.
    libvlc_audio_set_format(m_player, "S16N", 48000, 2);
    // Setting the callbacks dropped the player's audio output until playback makes one; made
    // now, it takes a volume set before the first picture, as the default output does.
    libvlc_audio_output_set(m_player, "amem");
  }
  libvlc_media_player_play(m_player);
  return true;
}

void CPanoVideoPlayer::Play() {
  if (m_player) libvlc_media_player_play(m_player);
}

void CPanoVideoPlayer::Pause() {
  if (m_player) libvlc_media_player_set_pause(m_player, 1);
}

bool CPanoVideoPlayer::IsPlaying() const { return m_player && libvlc_media_player_is_playing(m_player) == 1; }

void CPanoVideoPlayer::Stop() {
  if (!m_player) return;
  if (m_events) {
    // Detached first: no callback of this player fires after this.
    for (libvlc_event_e e : {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPositionChanged,
                             libvlc_MediaPlayerEndReached, libvlc_MediaPlayerEncounteredError})
      libvlc_event_detach(m_events, e, &CPanoVideoPlayer::OnVlcEvent, this);
    m_events = nullptr;
  }
  // Stopping joins libvlc's video output, which releases the frame buffers (CleanupFrames).
  libvlc_media_player_stop(m_player);
  // After the release, a null m_player makes every other playback call do nothing.
  libvlc_media_player_release(m_player);
  m_player = nullptr;
}

std::int64_t CPanoVideoPlayer::GetTime() const { return m_player ? libvlc_media_player_get_time(m_player) : 0; }

std::int64_t CPanoVideoPlayer::GetLength() const { return m_player ? libvlc_media_player_get_length(m_player) : 0; }

int CPanoVideoPlayer::GetPosition() const {
  if (!m_player) return 0;
  // The library gives a fraction: 0.375 becomes 375.
  return static_cast<int>(libvlc_media_player_get_position(m_player) * 1000.0f);
}

void CPanoVideoPlayer::SetPosition(int permille) {
  if (permille < 0 || permille > 1000 || !m_player) return;
  libvlc_media_player_set_position(m_player, static_cast<float>(permille) / 1000.0f);
}

void CPanoVideoPlayer::SeekBackward() {
  if (!m_player) return;
  // Five seconds back, but not before the start: at 3000 ms the time becomes 0.
  libvlc_media_player_set_time(m_player, std::max<libvlc_time_t>(0, libvlc_media_player_get_time(m_player) - 5000));
}

void CPanoVideoPlayer::SeekForward() {
  if (!m_player) return;
  // Five seconds forward, but not past the length: at 58000 ms of 60000 the time becomes 60000.
  const libvlc_time_t length = libvlc_media_player_get_length(m_player);
  libvlc_media_player_set_time(m_player, std::min(length, libvlc_media_player_get_time(m_player) + 5000));
}

int CPanoVideoPlayer::GetVolume() const { return m_player ? libvlc_audio_get_volume(m_player) : 0; }

void CPanoVideoPlayer::SetVolume(int volume) {
  if (volume < 0 || !m_player) return;
  // The library volume is 1.3 times the given one: 100 becomes 130.
  libvlc_audio_set_volume(m_player, static_cast<int>(volume * 1.3));
}

void CPanoVideoPlayer::VolumeUp() {
  if (m_player) SetVolume(static_cast<int>(std::ceil(GetVolume() * 1.1)));
}

void CPanoVideoPlayer::VolumeDown() {
  if (m_player) SetVolume(static_cast<int>(std::floor(GetVolume() * 0.9)));
}

void CPanoVideoPlayer::SetViewMode(PanoViewMode mode) {
  // Stored atomically; the GL thread reads it during each draw.
  m_viewMode = static_cast<int>(mode);
  // A paused picture shows the new mode at once.
  Redraw();
}

void CPanoVideoPlayer::Resize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  m_windowWidth = width;
  m_windowHeight = height;
  // The surface follows at once; the render textures follow at the next draw, which Redraw asks
  // for.
  if (m_surface) m_surface->Resize(width, height);
  Redraw();
}

void CPanoVideoPlayer::Redraw() {
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    // A flag, not a count: several requests made before the GL thread wakes give one draw.
    m_redraw = true;
  }
  m_frameCond.notify_all();
}

void CPanoVideoPlayer::ShowPicture(bool show) {
  if (m_surface) m_surface->Show(show);
}

void CPanoVideoPlayer::Shutdown() {
  Stop();
  if (m_vlc) {
    libvlc_release(m_vlc);
    m_vlc = nullptr;
  }
  // The GL thread releases every GL object and then its context.
  StopGLThread();
  // The surface goes after the thread that used it has ended.
  m_surface.reset();
  m_ownMaps.reset();
}

// ---- libvlc's callbacks ----

unsigned CPanoVideoPlayer::FormatFrame(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                       unsigned* pitches, unsigned* lines) {
  auto* self = static_cast<CPanoVideoPlayer*>(*opaque);
  // Returning 0 refuses the format, so libvlc makes no buffers; sides of 0 or above 16384 are
  // refused.
  if (!self || *width == 0 || *height == 0 || *width > 16384 || *height > 16384) return 0;
  // The picture at its visible size: a decoder's padded size (a height of 1922 or 1088) asks for
  // the parsed one, so libvlc crops instead of scaling the padding into the picture.
  if (self->m_parsedWidth > 0 && self->m_parsedWidth < *width) *width = self->m_parsedWidth;
  if (self->m_parsedHeight > 0 && self->m_parsedHeight < *height) *height = self->m_parsedHeight;
  // Semi-planar 4:2:0 (a luma plane, then U and V interleaved at half size each way): libvlc
  // only reorders the decoder's chroma, the planes upload as they are, and the renderer turns
  // them into colour only where the view samples them.
  std::memcpy(chroma, "NV12", 4);
  // Luma rows start at a 64-byte multiple: a width of 1000 gives a pitch of 1024.
  pitches[0] = static_cast<unsigned>(AlignUp(*width));
  lines[0] = *height;
  // A chroma row holds (width+1)/2 pairs of U and V bytes: width 1919 gives 1920 bytes and a pitch
  // of 1920, and height 1081 gives 541 chroma rows.
  pitches[1] = static_cast<unsigned>(AlignUp(static_cast<size_t>((*width + 1) / 2) * 2));
  lines[1] = (*height + 1) / 2;
  std::unique_lock<std::mutex> lock(self->m_frameLock);
  // Buffers are remade only while the GL thread uploads from none of them; it notifies when it
  // lets one go.
  self->m_frameCond.wait(lock, [self] { return self->m_drawing < 0; });
  self->m_frameWidth = static_cast<int>(*width);
  self->m_frameHeight = static_cast<int>(*height);
  size_t offset = 0;
  // The luma plane starts each buffer and the chroma follows at an aligned offset: for 1920 by
  // 1080 luma takes 2073600 bytes and chroma 1036800, 3110400 in all.
  for (int i = 0; i < 2; ++i) {
    self->m_planePitch[i] = static_cast<int>(pitches[i]);
    self->m_planeOffset[i] = offset;
    offset += AlignUp(static_cast<size_t>(pitches[i]) * lines[i]);
  }
  self->m_buffers.assign(kBufferCount, FrameBuffer{});
  // New buffers start cleared to black.
  for (FrameBuffer& b : self->m_buffers) {
    // The 64 spare bytes leave room to move base up to the next 64-byte address inside storage.
    b.storage.assign(offset + kPlaneAlign, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(b.storage.data());
    b.base = b.storage.data() + (AlignUp(address) - address);
    // 16 is black luma and 128 is neutral chroma in video range, so an unfilled buffer shows
    // black.
    std::memset(b.base, 16, self->m_planeOffset[1]);
    std::memset(b.base + self->m_planeOffset[1], 128, offset - self->m_planeOffset[1]);
  }
  // The old indices pointed at buffers that no longer exist.
  self->m_decoding = self->m_ready = -1;
  self->m_stats.frameWidth = self->m_frameWidth;
  self->m_stats.frameHeight = self->m_frameHeight;
  return 1;
}

void CPanoVideoPlayer::CleanupFrames(void* opaque) {
  auto* self = static_cast<CPanoVideoPlayer*>(opaque);
  if (!self) return;
  std::unique_lock<std::mutex> lock(self->m_frameLock);
  // Same wait as in FormatFrame: the buffers are not freed while an upload reads one.
  self->m_frameCond.wait(lock, [self] { return self->m_drawing < 0; });
  self->m_buffers.clear();
  self->m_decoding = self->m_ready = -1;
}

void* CPanoVideoPlayer::LockFrame(void* opaque, void** planes) {
  auto* self = static_cast<CPanoVideoPlayer*>(opaque);
  std::lock_guard<std::mutex> lock(self->m_frameLock);
  // The format callback made the buffers before libvlc asks for one; any buffer but the one
  // being drawn and the newest complete one is free.
  int index = 0;
  while (index == self->m_drawing || index == self->m_ready) ++index;
  self->m_decoding = index;
  for (int i = 0; i < 2; ++i) planes[i] = self->m_buffers[index].base + self->m_planeOffset[i];
  // The index plus 1 goes back as the picture handle, so buffer 0 is not a null pointer;
  // DisplayFrame subtracts the 1.
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(index + 1));
}

void CPanoVideoPlayer::UnlockFrame(void*, void*, void* const*) {}

void CPanoVideoPlayer::DisplayFrame(void* opaque, void* picture) {
  auto* self = static_cast<CPanoVideoPlayer*>(opaque);
  const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(picture)) - 1;
  {
    std::lock_guard<std::mutex> lock(self->m_frameLock);
    // A handle outside the current buffers, such as one from before a format change, is ignored.
    if (index < 0 || index >= static_cast<int>(self->m_buffers.size())) return;
    // A ready picture the GL thread has not yet taken is replaced and counted as dropped.
    if (self->m_ready >= 0) ++self->m_stats.picturesDropped;
    self->m_ready = index;
    if (self->m_decoding == index) self->m_decoding = -1;
    ++self->m_stats.picturesDecoded;
  }
  // Wakes the GL thread, whose wait predicate now sees m_ready set.
  self->m_frameCond.notify_all();
}

void CPanoVideoPlayer::OnVlcEvent(const libvlc_event_t* event, void* userData) {
  auto* self = static_cast<CPanoVideoPlayer*>(userData);
  if (!self || !event) return;
  switch (event->type) {
    case libvlc_MediaPlayerPlaying:
      if (self->m_playingCallback) self->m_playingCallback(self);
      break;
    case libvlc_MediaPlayerPositionChanged:
      if (self->m_positionCallback) self->m_positionCallback(self);
      break;
    case libvlc_MediaPlayerEndReached:
    case libvlc_MediaPlayerEncounteredError:
      if (self->m_endCallback) self->m_endCallback(self);
      break;
    default:
      break;
  }
}

// ---- the GL thread ----

bool CPanoVideoPlayer::SetupGL() {
  GLState& gl = *m_gl;
  // Set-up runs once; a filter cache means the rest exists too.
  if (gl.filterCache) return true;
  std::string filters = AppSubfolder("filters");
  // The local filters folder is used only when it holds both lookup images.
  if (!AllFilesIn(filters, kLookupImages, 2)) filters = platform::NativePath(prepareFiltersDir());
  gl.filterCache = AutoRef<GLFilterCache>(new GLFilterCache(filters.c_str()));
  // Requested at set-up, with the context current; DrawPicture falls back to filter 0 when either
  // is missing.
  gl.filterCache->getFilter(6);
  gl.filterCache->getFilter(7);
  // Both textures start at the window size and are resized before each draw.
  gl.windowTexture = AutoRef<GLRenderTexture>(new GLRenderTexture(m_windowWidth, m_windowHeight));
  gl.outputTexture = AutoRef<GLRenderTexture>(new GLRenderTexture(m_windowWidth, m_windowHeight));
  return true;
}

void CPanoVideoPlayer::MakeRenderer(const std::string& lutDir) {
  GLState& gl = *m_gl;
  // A renderer is made for each set of lens maps: its meshes carry the maps' coordinates.
  gl.renderer = AutoRef<VeltGLRenderer>(new VeltGLRenderer(lutDir.c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f));
  if (!gl.renderer->lutLoaded()) platform::Trace("player: lens maps in %s could not be loaded\n", lutDir.c_str());
  // Rows arrive from the top: t becomes 1 - t. (A bare half turn about X, t becoming -t, sends
  // every coordinate out of the picture, and the renderer draws nothing there.)
  const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  gl.renderer->setTextureMatrix(flip);
  // Decoded video holds luma 16..235 and chroma 16..240, as libvlc's own RGB conversion takes it.
  gl.renderer->setYUVVideoRange(true);
}

void CPanoVideoPlayer::ReleaseGL() {
  GLState& gl = *m_gl;
  for (GLState::Planes& set : gl.planes) {
    // Both textures of a set are made and deleted together, so the luma texture stands for the
    // pair.
    if (set.textures[0]) glDeleteTextures(2, set.textures);
    set = GLState::Planes{};
  }
  gl.shown = -1;
  if (gl.filterCache) gl.filterCache->releaseGLObjects();
  gl.filterCache = AutoRef<GLFilterCache>();
  gl.renderer = AutoRef<VeltGLRenderer>();
  if (gl.windowTexture) gl.windowTexture->releaseGLObjects();
  if (gl.outputTexture) gl.outputTexture->releaseGLObjects();
  gl.windowTexture = AutoRef<GLRenderTexture>();
  gl.outputTexture = AutoRef<GLRenderTexture>();
  gl.drawnOnce = false;
}

void CPanoVideoPlayer::UploadPicture(int buffer) {
  GLState& gl = *m_gl;
  // The set the last draw did not read: with shown at 0 the picture goes into set 1, and with -1
  // or 1 into set 0.
  const int set = gl.shown == 0 ? 1 : 0;
  GLState::Planes& planes = gl.planes[set];
  // Luma, and U and V interleaved at half the size each way.
  const int sizes[2][2] = {{m_frameWidth, m_frameHeight}, {(m_frameWidth + 1) / 2, (m_frameHeight + 1) / 2}};
  // Each set keeps its own size, so after a size change each set is remade on its next upload.
  const bool remake = planes.width != m_frameWidth || planes.height != m_frameHeight;
  if (!planes.textures[0]) glGenTextures(2, planes.textures);
  // Rows may have any length; with alignment 1 the row length alone sets the stride.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t* data = m_buffers[buffer].base + m_planeOffset[i];
    const GLenum format = i == 0 ? GL_RED : GL_RG;
    glBindTexture(GL_TEXTURE_2D, planes.textures[i]);
    // Row length counts pixels, not bytes: a chroma pixel is two bytes, so a pitch of 1920 becomes
    // 960.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_planePitch[i] / (i == 0 ? 1 : 2));
    if (remake) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexImage2D(GL_TEXTURE_2D, 0, i == 0 ? GL_R8 : GL_RG8, sizes[i][0], sizes[i][1], 0, format, GL_UNSIGNED_BYTE,
                   data);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[i][0], sizes[i][1], format, GL_UNSIGNED_BYTE, data);
    }
  }
  // Restored to the defaults so later uploads on this context are not read with these strides.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  planes.width = m_frameWidth;
  planes.height = m_frameHeight;
  gl.shown = set;
}

bool CPanoVideoPlayer::DrawPicture() {
  GLState& gl = *m_gl;
  const int w = m_windowWidth, h = m_windowHeight;
  // The render textures follow the window size.
  gl.windowTexture->resize(w, h);
  gl.outputTexture->resize(w, h);
  // Before the first upload or renderer, nothing is drawn and nothing is presented.
  if (gl.shown < 0 || !gl.renderer) return false;
  const GLuint luma = gl.planes[gl.shown].textures[0], chroma = gl.planes[gl.shown].textures[1];

  bool drawn = false;
  // Runs the lookup filter from windowTexture into outputTexture, the pass the two filtered modes
  // share.
  auto filterPass = [&](int id) {
    gl.outputTexture->bind();
    glViewport(0, 0, w, h);
    GLFilter* filter = gl.filterCache->getFilter(id);
    // Without its lookup image the filter cannot be made: the plain filter shows the picture.
    if (!filter) filter = gl.filterCache->getFilter(0);
    if (filter) filter->render(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h),
                               gl.windowTexture->getTexture(), GL_TEXTURE_2D, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    gl.outputTexture->unbind();
  };
  switch (m_viewMode.load()) {
    case PanoViewParallel:
      gl.outputTexture->bind();
      glViewport(0, 0, w, h);
      drawn = gl.renderer->drawPackedYUVTextures(0x41, 0, 0, w, h, GL_TEXTURE_2D, luma, chroma);
      gl.outputTexture->unbind();
      break;
    case PanoViewOverAllView:
    case PanoViewSphere: {
      const bool overall = m_viewMode.load() == PanoViewOverAllView;
      gl.windowTexture->bind();
      glViewport(0, 0, w, h);
      // Cleared to transparent black first, so any part the view leaves uncovered shows no earlier
      // picture.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      drawn = gl.renderer->drawPackedYUVTextures(overall ? 0x14 : 0x43, 0, 0, w, h, GL_TEXTURE_2D, luma,
                                                 chroma);
      gl.windowTexture->unbind();
      filterPass(overall ? 7 : 6);
      break;
    }
    case PanoViewPlanetoid:
      gl.outputTexture->bind();
      glViewport(0, 0, w, h);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      drawn = gl.renderer->drawPackedYUVTextures(0x42, 0, 0, w, h, GL_TEXTURE_2D, luma, chroma);
      gl.outputTexture->unbind();
      break;
    default:
      // Another value draws nothing; the window keeps its picture.
      break;
  }
  // Drains every pending GL error flag, so an error from this draw is not left over for later
  // calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Presented in every mode; with an unknown mode the output texture is shown as it stands.
  m_surface->Present(gl.outputTexture->getFramebuffer(), w, h);
  gl.drawnOnce = true;
  return drawn;
}

void CPanoVideoPlayer::GLThreadMain() {
  GLState& gl = *m_gl;
  // Without a context the loop still runs, so decoded buffers are taken and freed and readbacks
  // get an answer.
  gl.contextOk = m_surface && m_surface->CreateContext();
  if (!gl.contextOk) platform::Trace("player: no GL context; pictures are decoded but not drawn\n");
  if (gl.contextOk) SetupGL();
  std::unique_lock<std::mutex> lock(m_frameLock);
  m_stats.glObjectsAlive = gl.Alive();
  for (;;) {
    // Wakes for quit, a new picture, a redraw or a readback request.
    m_frameCond.wait(lock, [this] { return m_quit || m_ready >= 0 || m_redraw || m_readbackWanted; });
    if (m_quit) break;
    const int buffer = m_ready;
    if (buffer >= 0) {
      // Marking the buffer as drawing keeps LockFrame and FormatFrame off it while the lock is
      // released for the upload.
      m_drawing = buffer;
      m_ready = -1;
    }
    m_redraw = false;
    const bool readback = m_readbackWanted;
    std::string lut;
    // A new lens-map folder left by OpenFile is taken once and cleared.
    lut.swap(m_pendingLut);
    // GL work runs without the lock, so drawing does not hold up libvlc's callbacks.
    lock.unlock();

    bool drawn = false, attempted = false;
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0;
    if (gl.contextOk && buffer >= 0) UploadPicture(buffer);
    if (buffer >= 0) {
      // The textures hold the picture now: libvlc may decode into the buffer while it is drawn.
      lock.lock();
      m_drawing = -1;
      lock.unlock();
      m_frameCond.notify_all();
    }
    if (gl.contextOk) {
      if (!lut.empty()) MakeRenderer(lut);
      // A redraw without a new picture draws only when something was drawn before.
      if (buffer >= 0 || gl.drawnOnce) {
        attempted = true;
        drawn = DrawPicture();
        // The renderer moves its camera into a new mode's place on the first draw: a second draw
        // shows the settled view at once, also while paused.
        const int mode = m_viewMode.load();
        if (mode != gl.lastMode) {
          gl.lastMode = mode;
          drawn = DrawPicture();
        }
      }
      // A readback needs an earlier draw; otherwise pixels stays empty and ReadWindowPixels
      // answers false.
      if (readback && gl.drawnOnce) {
        w = gl.outputTexture->getWidth();
        h = gl.outputTexture->getHeight();
        std::vector<std::uint8_t> bottomUp(static_cast<size_t>(w) * h * 4);
        gl.outputTexture->bind();
        gl.outputTexture->copyPixelData(bottomUp.data(), bottomUp.size(), 0);
        gl.outputTexture->unbind();
        pixels.resize(bottomUp.size());
        // GL gives the bottom row first, so row y of the result is row h-1-y of the copy: with h
        // at 720, row 0 comes from row 719.
        for (int y = 0; y < h; ++y)
          std::copy_n(&bottomUp[static_cast<size_t>(h - 1 - y) * w * 4], static_cast<size_t>(w) * 4,
                      &pixels[static_cast<size_t>(y) * w * 4]);
      }
    }

    lock.lock();
    if (attempted && buffer >= 0) ++m_stats.picturesDrawn;
    if (attempted && !drawn) ++m_stats.drawFailures;
    if (attempted) {
      m_stats.drawWidth = m_windowWidth;
      m_stats.drawHeight = m_windowHeight;
    }
    if (readback) {
      m_readback = std::move(pixels);
      m_readbackWidth = w;
      m_readbackHeight = h;
      m_readbackWanted = false;
      m_readbackDone = true;
    }
    // Wakes WaitForPicturesDrawn, ReadWindowPixels and any callback waiting for m_drawing to
    // clear.
    m_frameCond.notify_all();
  }
  lock.unlock();
  // The GL objects go before the context they live in.
  if (gl.contextOk) ReleaseGL();
  if (m_surface) m_surface->DestroyContext();
  lock.lock();
  // After release this reads 0, because every counted object has been reset.
  m_stats.glObjectsAlive = gl.Alive();
  m_frameCond.notify_all();
}

// ---- diagnostics ----

CPanoVideoPlayer::Stats CPanoVideoPlayer::GetStats() const {
  std::lock_guard<std::mutex> lock(m_frameLock);
  Stats stats = m_stats;
  // outputVolume is read from its atomic, because the audio callback writes it outside the lock.
  stats.outputVolume = m_outputVolume.load();
  return stats;
}

bool CPanoVideoPlayer::WaitForPicturesDrawn(std::uint64_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_frameLock);
  // Returns the predicate's final value, so a count already reached returns true at once.
  return m_frameCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_stats.picturesDrawn >= count; });
}

bool CPanoVideoPlayer::ReadWindowPixels(std::vector<std::uint8_t>& rgba, int& width, int& height, int timeoutMs) {
  // Without a GL thread, nothing would answer the request.
  if (!m_glThread.joinable()) return false;
  std::unique_lock<std::mutex> lock(m_frameLock);
  m_readbackWanted = true;
  m_readbackDone = false;
  m_frameCond.notify_all();
  // On timeout the request is withdrawn, so a later wake of the GL thread does not read back for
  // it.
  if (!m_frameCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_readbackDone; })) {
    m_readbackWanted = false;
    return false;
  }
  // Empty when nothing had been drawn by the time the GL thread took the request.
  if (m_readback.empty()) return false;
  rgba = std::move(m_readback);
  width = m_readbackWidth;
  height = m_readbackHeight;
  return true;
}
