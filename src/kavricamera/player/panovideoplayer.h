// CPanoVideoPlayer: plays one dual-fisheye video file at a time into the media window. libvlc
// decodes the file into frame buffers of the engine; the engine's own GL thread draws each
// decoded picture through VeltGLRenderer in the current view mode (two modes pass the picture
// through a colour-lookup filter) and shows it on the media window's draw surface.
//
// Threads and ownership:
// - UI thread: every public operation except the callbacks below. Operations that need a player
//   do nothing (or answer 0/false) without one.
// - libvlc's threads: the format, lock, unlock, display and clean-up callbacks. libvlc decodes
//   into semi-planar 4:2:0 buffers (NV12) of the picture's visible size.
//   The lock callback always hands out a buffer of the current format (made, cleared to black,
//   by the format callback); a picture is uploaded only after libvlc's display callback said it
//   is complete, and its buffer is free again once uploaded.
// - libvlc's event thread: OnVlcEvent, which calls the owner's plain callbacks (playing,
//   position changed, end reached; an error counts as the end). Owners only post messages there.
// - the GL thread: made by the first OpenFile, it owns one GL context and every GL object (the
//   filter cache, the render textures, the renderer, two sets of luma and chroma textures used
//   in turn); they are released on it, before the context, when the engine shuts down. The renderer
//   turns the video-range planes into colour as it samples them.
// The frame buffers and their state are guarded by one mutex; the view mode and the window size
// are atomics written on the UI thread and read once per picture.
//
// Lens maps: the "lut" folder beside the executable when it holds a complete set, else the
// recording's own embedded maps, else the default maps. Filter images: the "filters" folder beside
// the executable when they are there, else the renderer's filter folder; a lookup filter that
// cannot be made is replaced by the plain filter, so a picture still shows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavricamera/player/panodrawsurface.h"
#include "kavricamera/player/panoviewmode.h"
#include "platform/messages.h"

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;
struct libvlc_event_t;
class ExportLUTFolder;

class CPanoVideoPlayer {
 public:
  using EventCallback = void (*)(CPanoVideoPlayer* player);

  CPanoVideoPlayer();
  ~CPanoVideoPlayer();
  CPanoVideoPlayer(const CPanoVideoPlayer&) = delete;
  CPanoVideoPlayer& operator=(const CPanoVideoPlayer&) = delete;

  // Set-up (UI thread): a handle is stored only when it is a window.
  void SetMediaWindow(HWND hwnd);
  void SetPanelWindow(HWND hwnd);
  HWND GetMediaWindow() const { return m_hMediaWnd; }
  HWND GetPanelWindow() const { return m_hPanelWnd; }
  void SetPlayingCallback(EventCallback cb) { m_playingCallback = cb; }
  void SetPositionChangedCallback(EventCallback cb) { m_positionCallback = cb; }
  void SetEndReachedCallback(EventCallback cb) { m_endCallback = cb; }
  // Options for libvlc_new, used when the library instance is made (the first OpenFile); tests
  // pass "--aout=dummy".
  void SetLibVlcOptions(std::vector<std::string> options) { m_vlcOptions = std::move(options); }
  // Plays the sound into nothing instead of the default output (tests and benchmarks: no sound
  // device, and the library volume still reads back). Takes effect at the next OpenFile.
  void SetDiscardAudio(bool discard) { m_discardAudio = discard; }
  // The draw surface to use instead of the one made for the media window (before the first
  // OpenFile); tests and benchmarks draw offscreen.
  void SetDrawSurface(std::unique_ptr<IPanoDrawSurface> surface);
  // The window size the engine draws at when it has no media window (else the window's size).
  void SetWindowSize(int width, int height);

  // Playback (UI thread).
  // True when a new media player has been made and started; false (and no player) when the path
  // is empty, libvlc cannot be had, the file gives no media, or it holds no video track.
  bool OpenFile(const std::wstring& path);
  void Play();
  void Pause();
  bool IsPlaying() const;
  bool HasPlayer() const { return m_player != nullptr; }
  void Stop();
  std::int64_t GetTime() const;
  std::int64_t GetLength() const;
  int GetPosition() const;          // permille
  void SetPosition(int permille);   // ignored outside 0..1000
  void SeekBackward();
  void SeekForward();
  int GetVolume() const;
  void SetVolume(int volume);       // library volume = volume x 1.3; below 0 ignored
  void VolumeUp();
  void VolumeDown();
  void SetViewMode(PanoViewMode mode);
  PanoViewMode GetViewMode() const { return static_cast<PanoViewMode>(m_viewMode.load()); }
  void Resize(int width, int height);
  // Draws the last picture again (the window lost what it showed, e.g. under a closed pop-up).
  void Redraw();
  // Shows or hides the pictures on the media window (hidden, the media window itself shows).
  void ShowPicture(bool show);
  void Shutdown();

  // libvlc's video callbacks (libvlc's threads).
  static unsigned FormatFrame(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                              unsigned* lines);
  static void CleanupFrames(void* opaque);
  static void* LockFrame(void* opaque, void** planes);
  static void UnlockFrame(void* opaque, void* picture, void* const* planes);
  static void DisplayFrame(void* opaque, void* picture);
  static void OnVlcEvent(const libvlc_event_t* event, void* userData);

  // What the GL thread has done, for tests, benchmarks and diagnostics. Any thread.
  struct Stats {
    std::uint64_t picturesDecoded = 0;   // display callbacks
    std::uint64_t picturesDrawn = 0;     // pictures drawn by the GL thread
    std::uint64_t picturesDropped = 0;   // decoded pictures replaced before the GL thread took them
    std::uint64_t drawFailures = 0;      // pictures the renderer drew nothing for
    int frameWidth = 0, frameHeight = 0; // the picture size libvlc decodes at (visible part)
    int drawWidth = 0, drawHeight = 0;   // the size of the last picture drawn
    int glObjectsAlive = 0;              // GL-owning objects held by the GL thread
    int outputVolume = -1;               // the volume the discarding audio output was last given, in percent
  };
  Stats GetStats() const;
  // Waits until at least count pictures have been drawn since the engine started; false on timeout.
  bool WaitForPicturesDrawn(std::uint64_t count, int timeoutMs) const;
  // Draws the last picture again in the current view mode and window size and reads it back as
  // RGBA rows from the top; false when nothing has been drawn yet or on timeout.
  bool ReadWindowPixels(std::vector<std::uint8_t>& rgba, int& width, int& height, int timeoutMs);

 private:
  // One NV12 picture: the luma and the chroma plane at m_planeOffset from base (aligned inside
  // storage).
  struct FrameBuffer {
    std::vector<std::uint8_t> storage;
    std::uint8_t* base = nullptr;
  };
  enum class Command { None, Quit };

  bool Init();
  void StartGLThread();
  void StopGLThread();
  void GLThreadMain();
  bool SetupGL();
  void MakeRenderer(const std::string& lutDir);
  void ReleaseGL();
  void UploadPicture(int buffer);
  bool DrawPicture();
  std::string ChooseLutFolder(const std::string& utf8Path);

  // Player state (UI thread).
  libvlc_instance_t* m_vlc = nullptr;
  libvlc_media_player_t* m_player = nullptr;
  libvlc_event_manager_t* m_events = nullptr;
  HWND m_hMediaWnd = nullptr;
  HWND m_hPanelWnd = nullptr;
  EventCallback m_playingCallback = nullptr;
  EventCallback m_positionCallback = nullptr;
  EventCallback m_endCallback = nullptr;
  std::vector<std::string> m_vlcOptions;
  bool m_discardAudio = false;
  std::atomic<int> m_outputVolume{-1};
  unsigned m_parsedWidth = 0, m_parsedHeight = 0;
  std::unique_ptr<ExportLUTFolder> m_ownMaps;  // the current recording's extracted maps

  std::atomic<int> m_viewMode{PanoViewParallel};
  std::atomic<int> m_windowWidth{0};
  std::atomic<int> m_windowHeight{0};

  // Frame state, under m_frameLock.
  mutable std::mutex m_frameLock;
  mutable std::condition_variable m_frameCond;
  std::vector<FrameBuffer> m_buffers;
  int m_frameWidth = 0, m_frameHeight = 0;
  int m_planePitch[2] = {0, 0};
  size_t m_planeOffset[2] = {0, 0};
  int m_decoding = -1;  // the buffer libvlc decodes into
  int m_ready = -1;     // the newest complete picture not yet uploaded
  int m_drawing = -1;   // the buffer the GL thread uploads from
  bool m_quit = false;
  bool m_redraw = false;
  bool m_readbackWanted = false;
  bool m_readbackDone = false;
  std::vector<std::uint8_t> m_readback;
  int m_readbackWidth = 0, m_readbackHeight = 0;
  std::string m_pendingLut;  // a lens-map folder the GL thread loads before its next picture
  Stats m_stats;

  // GL thread.
  std::thread m_glThread;
  std::unique_ptr<IPanoDrawSurface> m_surface;
  struct GLState;
  std::unique_ptr<GLState> m_gl;  // touched on the GL thread only
};
