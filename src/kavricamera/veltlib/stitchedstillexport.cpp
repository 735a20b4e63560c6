// The stitched-still export (VeltGLRenderer::exportStitchedJPEG, renderStitchedJPEG and
// VeltGLRenderer::renderJPEGToJPEG).
#include "kavricamera/veltlib/stitchedstillexport.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/exifparser/appendeddata.h"
#include "kavricamera/veltlib/exifparser/panoramametadata.h"
#include "kavricamera/veltlib/glfiltercache.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/gyrorotation.h"
#include "kavricamera/veltlib/jpegfile.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/veltglrendererimpl.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "platform/files.h"
#include "platform/glcontext.h"
#include "platform/signalstack.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

namespace {

// Size against which every caller normalises lens coordinates.
constexpr float kLensSourceWidth = 3456.0f;
constexpr float kLensSourceHeight = 1728.0f;
// The strip height set for tests (0: kStillStripRows).
std::atomic<int> g_stripRows{0};
// Strip targets drawn in turn: while the rasteriser fills one, the next strip is drawn into
// another, and the strip before those two is read back from the third.
constexpr int kStripTargets = 3;
// A strip is read back in slices of this many rows (one row of JPEG blocks), each into one of
// kReadBackBuffers buffers the encoder takes its rows from: a quarter of a strip each, so that
// the buffers together hold one strip and the encoder can fall a few slices behind.
constexpr int kReadBackRows = 16;
constexpr int kReadBackBuffers = 4;
constexpr int kModeBakedLUT = 0x40;
constexpr int kModeReflattened = 4;
// The stitched JPEG's quality.
constexpr int kStillQuality = 100;

// A new empty file with a short name beside path; its path, or empty when it cannot be made (for
// example when the folder does not exist).
std::string TempBeside(const std::string& path, const char* tag) { return platform::CreateTempFileBeside(path, tag); }

void RemoveFile(const std::string& path) {
  if (!path.empty()) platform::RemoveTempFile(path);
}

bool SameFile(const char* a, const char* b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path ca = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

std::string Narrow(const std::wstring& text) {
  char* converted = cstringToMultiByte(text);
  std::string out = converted ? converted : "";
  delete[] converted;
  return out;
}

// Clears the markers the pass has consumed in the image in *jpeg (unchanged on failure).
bool ClearConsumedMarkers(std::string* jpeg, bool withMap, const char* label) {
  EXIFImageHandle handle = OpenEXIFImageInMemory(*jpeg, label);
  if (handle == nullptr) return false;
  const EXIFCameraInfo info = ReadCameraEXIFInfoOf(nullptr, handle);
  if (withMap) {
    if (info.sceneType != 0) ResetSceneType(handle);
    if (info.fileSource) ResetFileSource(handle);
  } else {
    EraseUserComment(handle);
  }
  const bool saved = SaveEXIFImageToMemory(handle, jpeg);
  CloseEXIFImage(handle);
  return saved;
}

// The metadata segments of a pass's output: the panorama metadata made from the source's, and
// the markers the pass consumed cleared. They are worked out on a small image with the header the
// output gets and taken from it, so that the output is written once, with them in place.
bool StillMetadataSegments(EXIFImageHandle source, bool clearMarkers, bool withMap, const char* destPath,
                           std::string* segments) {
  const std::string stub = jpegHeaderStub(GL_RGBA, GL_UNSIGNED_BYTE, kStillQuality);
  std::string jpeg = stub;
  if (stub.empty() || !WritePanoramaMetadataInMemory(&jpeg, source, destPath)) return false;
  if (clearMarkers && !ClearConsumedMarkers(&jpeg, withMap, destPath)) return false;
  if (!jpegSegmentsAddedAfterHeader(stub, jpeg, segments)) {
    platform::Trace("still export: the metadata for %s came out in a form that cannot be placed", destPath);
    return false;
  }
  return true;
}

// Writes read-back rows into a JPEG on a thread of its own, so that the next strips are drawn while
// the rows of one are encoded. A few row buffers go back and forth: the drawing thread reads rows
// back into a free one while the encoder takes rows from the others, and waits only when the
// encoder holds them all. The writer belongs to the encoder thread from construction on.
class StripEncoder {
 public:
  // buffers buffers of bufferBytes each, left uninitialised: their pages are taken when the first
  // rows are read back into them, after the first draw has freed what it could.
  StripEncoder(JpegWriter* writer, size_t bufferBytes, size_t buffers)
      : m_writer(writer), m_buffer(new unsigned char[buffers * bufferBytes]) {
    for (size_t i = 0; i < buffers; ++i) m_free.push_back(m_buffer.get() + i * bufferBytes);
    m_thread = std::thread([this] {
      platform::EnsureSignalStackForThisThread();  // the crash log runs even after an overflow
      run();
    });
  }
  ~StripEncoder() { finish(); }
  StripEncoder(const StripEncoder&) = delete;
  StripEncoder& operator=(const StripEncoder&) = delete;

  // A buffer to read the next rows into, once one is free; null when the image is finished or
  // its writing failed, so nothing more is wanted.
  unsigned char* take() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_free.empty() || m_ended; });
    if (m_ended) return nullptr;
    unsigned char* b = m_free.back();
    m_free.pop_back();
    return b;
  }
  // Hands rows (top-down, RGBA) read into a buffer taken with take() to the encoder.
  void give(unsigned char* rows, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back({rows, count});
    m_changed.notify_all();
  }
  // Waits until every strip given has been written and ends the thread. True when the image is
  // complete under its name; otherwise the partial file is gone.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopping = true;
      m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_writer) {
      abortJpegWriter(m_writer);
      m_writer = nullptr;
    }
    return m_complete;
  }

 private:
  struct Strip {
    unsigned char* rows;
    int count;
  };

  void run() {
    for (;;) {
      Strip strip;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) return;
        strip = m_queue.front();
        m_queue.erase(m_queue.begin());
      }
      bool failed = false;
      const bool more = m_writer && writeJpegRows(m_writer, strip.rows, strip.count, false, &failed);
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_writer && !more) {
        // The writer has ended: the image is complete, or it failed and is removed.
        m_writer = nullptr;
        m_complete = !failed;
        m_ended = true;
      }
      m_free.push_back(strip.rows);
      m_changed.notify_all();
    }
  }

  JpegWriter* m_writer;
  std::unique_ptr<unsigned char[]> m_buffer;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<unsigned char*> m_free;
  std::vector<Strip> m_queue;
  bool m_stopping = false;
  bool m_ended = false;
  bool m_complete = false;
  std::thread m_thread;
};

// What the stills exported on one thread share from one still to the next: a context that never
// draws and whose objects the context of each export shares, and among those objects the source
// texture. A still of the previous one's size is decoded into that texture as it is: allocating
// it again would have the driver clear it (95 MB for a 6912 x 3456 still) before every row is
// overwritten anyway. Made by the thread's first still export; dropped with the thread (the export
// pool's worker retires once no job waits), which destroys the context and with it the texture.
// Every export still makes and releases a context of its own.
class StillWorkspace {
 public:
  // The calling thread's workspace; null when its context cannot be made (each export then makes
  // everything for itself).
  static StillWorkspace* forThisThread() {
    thread_local Holder holder;
    if (!holder.workspace && !holder.failed) {
      auto keeper = platform::CreateOffscreenGLContext();
      if (keeper) {
        holder.workspace.reset(new StillWorkspace(std::move(keeper)));
        WatchProcessExit();
      } else {
        holder.failed = true;
      }
    }
    return holder.workspace.get();
  }
  const platform::GLContext* shareGroup() const { return m_keeper.get(); }

  // The workspace of the export running on this thread (set around its passes), or null.
  static StillWorkspace*& active() {
    thread_local StillWorkspace* current = nullptr;
    return current;
  }

  // Kept strip texture number index (below kStripTargets), allocated at width x height unless it
  // has that size already (made by the first call, with the context of an export current).
  GLuint stripTexture(int index, int width, int height) {
    KeptStrip& kept = m_strips[index];
    if (kept.texture == 0) glGenTextures(1, &kept.texture);
    if (width != kept.width || height != kept.height) {
      GLint saved = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
      glBindTexture(GL_TEXTURE_2D, kept.texture);
      // The parameters GLRenderTexture gives the textures it makes.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
      kept.width = width;
      kept.height = height;
    }
    return kept.texture;
  }

  // Decodes the still into the kept source texture (made by the first call, with the context of
  // an export current). True when it holds the whole still.
  bool loadSource(const char* srcPath, int maxTextureSize, GLuint* texture) {
    if (m_source == 0) glGenTextures(1, &m_source);
    *texture = m_source;
    float size[2] = {0, 0};
    return loadJpegIntoTexture(srcPath, m_source, &m_sourceWidth, &m_sourceHeight, size, maxTextureSize, nullptr,
                               nullptr, kStillStripRows);
  }

 private:
  explicit StillWorkspace(std::unique_ptr<platform::GLContext> keeper) : m_keeper(std::move(keeper)) {}

  // A thread's workspace, released when the thread ends. Nobody joins a retired pool worker, so
  // its release may still run while the process exits and the GL driver tears itself down: the
  // exit waits for a release under way, and a release that would begin after the exit began
  // leaves the workspace to the end of the process.
  struct Releases {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
    bool exiting = false;
  };
  static Releases& releases() {
    static auto* r = new Releases;  // lives until the process ends
    return *r;
  }
  // Registered after the first workspace's context was made, that is after the GL driver set up
  // its own exit handlers: it runs before them.
  static void WatchProcessExit() {
    static std::once_flag once;
    std::call_once(once, [] {
      std::atexit([] {
        Releases& r = releases();
        std::unique_lock<std::mutex> lock(r.lock);
        r.exiting = true;
        r.done.wait(lock, [&] { return r.running == 0; });
      });
    });
  }
  struct Holder {
    std::unique_ptr<StillWorkspace> workspace;
    bool failed = false;
    ~Holder() {
      if (!workspace) return;
      Releases& r = releases();
      {
        std::lock_guard<std::mutex> lock(r.lock);
        if (r.exiting) {
          workspace.release();  // the process ends: its memory goes with it
          return;
        }
        ++r.running;
      }
      workspace.reset();
      std::lock_guard<std::mutex> lock(r.lock);
      --r.running;
      r.done.notify_all();
    }
  };

  std::unique_ptr<platform::GLContext> m_keeper;  // never current: it only holds the objects
  GLuint m_source = 0;
  int m_sourceWidth = 0;
  int m_sourceHeight = 0;
  struct KeptStrip {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
  };
  KeptStrip m_strips[kStripTargets];
};

// Makes a workspace the active one for the passes of one export.
class ActiveWorkspace {
 public:
  explicit ActiveWorkspace(StillWorkspace* workspace) { StillWorkspace::active() = workspace; }
  ~ActiveWorkspace() { StillWorkspace::active() = nullptr; }
  ActiveWorkspace(const ActiveWorkspace&) = delete;
  ActiveWorkspace& operator=(const ActiveWorkspace&) = delete;
};

// A 3 x 3 texture of the kind loadJpegTexture makes (same format, filtering and wrapping), which
// draws with the same programs as the source: it stands in for the source before it is loaded
// and after it is let go.
GLuint MakeStandInTexture() {
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  bindLinearTexture(texture);
  const unsigned char black[3 * 3 * 4] = {};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return texture;
}

// The stitched pixels of one pass, strip by strip, into a JPEG at quality 100. True when the
// image is complete under destPath.
bool RenderStrips(const char* destPath, const char* srcPath, int width, int height, const char* lutDir, int filterId,
                  const char* filterDir, const void* gyro, int gyroRank, const std::string& headerSegments) {
  const bool withMap = lutDir != nullptr && lutDir[0] != '\0';
  // Small strips keep the strip target and its read-back buffer small beside the source texture
  // (1.7 MB each at 6912 wide). They cost little: the renderer leaves out the mesh rows outside
  // each strip, and a 64-row strip fills whole 64-row tiles of the software rasteriser.
  const int rows = g_stripRows.load();
  const int stripHeight = std::min(height, rows > 0 ? rows : kStillStripRows);
  const int strips = (height + stripHeight - 1) / stripHeight;
  // The strip targets: the workspace's textures when the export has one (the framebuffers are
  // this context's own); no more of them than there are strips. An export without a workspace
  // draws every strip into one target, each once the one before is read back: the driver then
  // keeps nothing of the source texture once the loop's last draw is replaced below, and the
  // texture's memory goes when it is deleted.
  StillWorkspace* const workspace = StillWorkspace::active();
  const int targetCount = workspace ? std::min(kStripTargets, strips) : 1;
  std::unique_ptr<GLRenderTexture> targets[kStripTargets];
  for (int i = 0; i < targetCount; ++i) {
    targets[i] = workspace ? std::make_unique<GLRenderTexture>(workspace->stripTexture(i, width, stripHeight),
                                                               GL_TEXTURE_2D, width, stripHeight)
                           : std::make_unique<GLRenderTexture>(width, stripHeight);
    if (!targets[i]->isComplete()) {
      platform::Trace("still export: no %d x %d render target", width, stripHeight);
      return false;
    }
  }
  GLRenderTexture& strip = *targets[0];

  glEnable(GL_BLEND);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0.1f, 0.2f);
  glBlendFunc(GL_ONE, GL_ZERO);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glViewport(0, 0, width, height);
  // The scissor box is the strip target: it changes no pixel, and it lets the renderer leave out
  // the rows of the mesh that fall outside the strip.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, width, stripHeight);
  strip.bind();

  std::unique_ptr<GLFilterCache> filters;
  std::unique_ptr<GLRenderTexture> filterTarget;
  if (filterId > 0) {
    filters = std::make_unique<GLFilterCache>(filterDir);
    filterTarget = std::make_unique<GLRenderTexture>(0, GL_TEXTURE_2D, width, stripHeight, GL_RGBA, GL_RGBA,
                                                     GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  }

  const GLuint standIn = MakeStandInTexture();
  // The source goes into the workspace's texture when the export has one; else into its own.
  GLuint source = 0;
  bool complete = false;
  if (filterTarget && !filterTarget->isComplete()) {
    platform::Trace("still export: no %d x %d filter target", width, stripHeight);
  } else {
    AutoRef<VeltGLRendererImpl> renderer(
        new VeltGLRendererImpl(lutDir, kLensSourceWidth, kLensSourceHeight, kLensSourceWidth, kLensSourceHeight));
    if (withMap && !renderer->lutLoaded()) {
      platform::Trace("still export: the lens maps of %s cannot be loaded", lutDir);
    } else {
      renderer->setIsYUVColorSpace(false);
      // The renderer draws this pass's strips and is dropped: the plane's vertices need not stay
      // in memory beside their vertex buffer.
      renderer->setReleaseUploadedVertices(true);
      renderer->setDisplayMode(withMap ? kModeBakedLUT : kModeReflattened);
      renderer->setSourceTexture(standIn, standIn, GL_TEXTURE_2D, false);
      // The first JPEG row sits at t = 0: turn the image upright.
      const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
      renderer->setTextureMatrix(flip);
      renderer->setFlipY(true);
      const bool gyroSet =
          withMap || gyroRank < 1 || renderer->setGyroMatrix(static_cast<const float*>(gyro), gyroRank);

      // Draws the strip whose first row is image row y into the strip target.
      const auto drawStrip = [&](int y) {
        if (filterTarget) filterTarget->bind();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!renderer->draw(0, -y, width, height)) {
          platform::Trace("still export: the renderer drew nothing");
          return false;
        }
        if (filterTarget) {
          filterTarget->unbind();
          if (filters->render(filterId, 0, 0, width, stripHeight, filterTarget->getTexture(), GL_TEXTURE_2D) < 0) {
            platform::Trace("still export: filter %d cannot be made", filterId);
            return false;
          }
        }
        return true;
      };

      // The first draw bakes the map into the mesh, uploads it and compiles the programs, which
      // takes memory for a while (the mesh before its corners are merged, the shader compiler's).
      // It draws the top row from the stand-in, before the source takes its own memory.
      bool ready = false;
      if (!gyroSet) {
        platform::Trace("still export: a gyro matrix of rank %d cannot be applied", gyroRank);
      } else {
        glScissor(0, 0, width, 1);
        ready = drawStrip(0);
        glScissor(0, 0, width, stripHeight);
        glFinish();
#ifdef __GLIBC__
        // The first draw freed the plane's vertices and the compiler's memory (in the heap's
        // middle, where free() keeps them): hand their pages back before the source is decoded.
        malloc_trim(0);
#endif
      }
      if (ready) {
        GLint maxTextureSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
        if (workspace) {
          if (!workspace->loadSource(srcPath, maxTextureSize, &source)) source = 0;
        } else {
          float size[2] = {0, 0};
          source = loadJpegTextureLimited(srcPath, size, maxTextureSize, nullptr, nullptr, kStillStripRows);
        }
        if (source == 0) platform::Trace("still export: cannot decode %s", srcPath);
      }
      JpegWriter* writer =
          source != 0 ? openJpegWriter(destPath, GL_RGBA, GL_UNSIGNED_BYTE, kStillQuality, width, height, headerSegments)
                      : nullptr;
      if (source != 0 && writer == nullptr) {
        platform::Trace("still export: cannot start %s", destPath);
      } else if (writer != nullptr) {
        renderer->setSourceTexture(source, source, GL_TEXTURE_2D, false);
        const int sliceRows = std::min(kReadBackRows, stripHeight);
        StripEncoder encoder(writer, static_cast<size_t>(width) * 4 * sliceRows, kReadBackBuffers);
        bool drawFailed = false;  // drawStrip traces its own failures
        // Strip k is drawn into targets[k % targetCount]; drawn[k % targetCount] is signalled once
        // the rasteriser has finished it.
        GLsync drawn[kStripTargets] = {};
        const auto waitDrawn = [&](int k) {
          GLsync& fence = drawn[k % targetCount];
          if (!fence) return;
          while (glClientWaitSync(fence, 0, 1000000000) == GL_TIMEOUT_EXPIRED) {
          }
          glDeleteSync(fence);
          fence = nullptr;
        };
        // Reads strip k back, slice by slice, and hands it to the encoder; false when the encoder
        // wants no more.
        const auto readStrip = [&](int k) {
          waitDrawn(k);
          const int count = std::min(stripHeight, height - k * stripHeight);
          glBindFramebuffer(GL_READ_FRAMEBUFFER, targets[k % targetCount]->getFramebuffer());
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          for (int row = 0; row < count; row += sliceRows) {
            unsigned char* rows = encoder.take();
            if (!rows) return false;  // the encoder's write failed
            const int n = std::min(sliceRows, count - row);
            glReadPixels(0, row, width, n, GL_RGBA, GL_UNSIGNED_BYTE, rows);
            encoder.give(rows, n);
          }
          return true;
        };
        // The software rasteriser (llvmpipe) makes a read-back wait for all drawing queued so far
        // whenever one of its scenes (the binned drawing between two flushes) still refers to the
        // target read, and it lets go of a finished scene only when it begins the next one in its
        // place. So with three targets, strip k is drawn once strip k - 2 is finished (the
        // rasteriser then works on strip k - 1, and the scene of strip k takes the place of that
        // of strip k - 2), and strip k - 2 is read back after strip k is queued, without a wait:
        // the rasteriser is kept busy while this thread draws one strip and reads back another.
        // (The fences only spare the read-backs waits for later strips: a read-back always sees
        // the whole of its strip.)
        const int lag = targetCount - 1;
        int next = 0;  // the next strip to read back
        bool reading = true;
        for (int k = 0; k < strips && reading; ++k) {
          if (k >= lag) waitDrawn(k - lag);
          glBindFramebuffer(GL_FRAMEBUFFER, targets[k % targetCount]->getFramebuffer());
          if (!drawStrip(k * stripHeight)) {
            drawFailed = true;
            break;
          }
          drawn[k % targetCount] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
          glFlush();
          if (k >= lag) reading = readStrip(next++);
        }
        while (reading && !drawFailed && next < strips) reading = readStrip(next++);
        for (GLsync& fence : drawn) {
          if (fence) glDeleteSync(fence);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, strip.getFramebuffer());
        // The driver holds the textures of its last draw until the next one: one more draw, of a
        // single pixel from the stand-in, lets the source's memory go when it is deleted below.
        renderer->setSourceTexture(standIn, standIn, GL_TEXTURE_2D, false);
        glScissor(0, 0, 1, 1);
        renderer->draw(0, 0, width, height);
        // A loop that stopped early leaves the image short: the encoder removes it.
        complete = encoder.finish();
        // A failed write shows either as no buffer to fill or, when the last strips were handed
        // over before the encoder met it, only here.
        if (!complete && !drawFailed) platform::Trace("still export: writing %s failed", destPath);
      }
    }
  }
  if (source != 0 && !workspace) glDeleteTextures(1, &source);
  glDeleteTextures(1, &standIn);
  if (filters) filters->releaseGLObjects();
  if (filterTarget) filterTarget->releaseGLObjects();
  glDisable(GL_SCISSOR_TEST);
  strip.unbind();
  return complete;
}

}  // namespace

void setStillStripRows(int rows) { g_stripRows.store(rows > 0 ? rows : 0); }

bool takeGyroMatrix3(const void* block, int blockSize, float matrix[9], const char** why) {
  if (why) *why = "no gyro block";
  if (block == nullptr || matrix == nullptr) return false;
  int stride = 0;
  if (blockSize == 36) {
    stride = 3;
  } else if (blockSize == 64) {
    stride = 4;
  } else {
    if (why) *why = "a block of unknown size";
    return false;
  }
  float m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      std::memcpy(&m[3 * r + c], static_cast<const unsigned char*>(block) + 4 * (stride * r + c), sizeof(float));
  return makeGyroRotation(m, matrix, why);
}

StillRenderResult VeltGLRenderer::renderJPEGToJPEG(const char* destPath, const char* srcPath, int width, int height,
                                                   const char* lutDir, int filterId, const char* filterDir,
                                                   const void* gyro, int gyroRank) {
  if (destPath == nullptr || srcPath == nullptr || width < 1 || height < 1) return StillRenderResult::kFailed;
  const bool withMap = lutDir != nullptr && lutDir[0] != '\0';

  EXIFImageHandle source = OpenEXIFImage(srcPath);
  if (source == nullptr) {
    platform::Trace("still export: cannot read the metadata of %s", srcPath);
    return StillRenderResult::kFailed;
  }
  std::string segments;
  bool ok = StillMetadataSegments(source, withMap || gyroRank >= 1, withMap, destPath, &segments);
  CloseEXIFImage(source);
  if (ok) ok = RenderStrips(destPath, srcPath, width, height, lutDir, filterId, filterDir, gyro, gyroRank, segments);
  if (!ok) {
    RemoveFile(destPath);
    return StillRenderResult::kFailed;
  }
  return withMap && gyroRank >= 1 ? StillRenderResult::kGyroPending : StillRenderResult::kDone;
}

StillRenderResult renderStitchedJPEG(const char* destPath, const char* srcPath, int width, int height,
                                     bool useDefaultLUT, const EXIFCameraInfo* info, int filterId, const void* gyro,
                                     int gyroRank) {
  if (destPath == nullptr || srcPath == nullptr) return StillRenderResult::kFailed;
  const EXIFCameraInfo markers = info != nullptr ? *info : ReadCameraEXIFInfo(nullptr, srcPath);
  std::string lutDir;
  std::unique_ptr<ExportLUTFolder> ownMaps;
  if (markers.sceneType != 0) {
    useDefaultLUT = true;
    if (markers.fileSource) {
      std::int64_t offset = -1;
      switch (FindEmbeddedLUT(srcPath, &offset)) {
        case EmbeddedLUTState::kCorrupt:
          platform::Trace("still export: the lens table of %s does not fit the file", srcPath);
          return StillRenderResult::kFailed;
        case EmbeddedLUTState::kNone:
          break;
        case EmbeddedLUTState::kValid:
          if (offset > 0xFFFFFFFFll) {
            platform::Trace("still export: the lens table of %s lies beyond 4 GiB", srcPath);
            return StillRenderResult::kFailed;
          }
          ownMaps = std::make_unique<ExportLUTFolder>(preparePictureLUTDir(), "still");
          if (ownMaps->path().empty() ||
              !VeltGLRenderer::extractLUTFromMedia(ownMaps->path().c_str(), srcPath,
                                                   static_cast<std::uint32_t>(offset))) {
            platform::Trace("still export: cannot extract the lens maps of %s", srcPath);
            return StillRenderResult::kFailed;
          }
          lutDir = ownMaps->path();
          break;
      }
    }
  }
  if (useDefaultLUT && lutDir.empty()) {
    lutDir = Narrow(prepareDefaultLUTDirWithMaps());
    if (lutDir.empty()) {
      platform::Trace("still export: %s needs lens maps and there are none", srcPath);
      return StillRenderResult::kFailed;
    }
  }
  const std::string filterDir = filterId > 0 ? Narrow(getFiltersDir()) : std::string();
  return VeltGLRenderer::renderJPEGToJPEG(destPath, srcPath, width, height, lutDir.empty() ? nullptr : lutDir.c_str(),
                                          filterId, filterId > 0 ? filterDir.c_str() : nullptr, gyro, gyroRank);
}

namespace {

bool ExportOnCurrentContext(const std::string& destPath, const char* srcPath, int width, int height, int filterId,
                            bool gyroEnabled) {
  alignas(float) unsigned char block[64] = {};
  const EXIFCameraInfo info = ReadCameraEXIFInfo(block, srcPath);
  float gyro[16] = {};
  int rank = 0;
  if (gyroEnabled && info.userCommentSize > 0) {
    const char* why = nullptr;
    if (takeGyroMatrix3(block, info.userCommentSize, gyro, &why)) {
      rank = 3;
    } else {
      platform::Trace("still export: the gyro block of %s is ignored (%s); stitched without it", srcPath, why);
    }
  }

  const std::string first = TempBeside(destPath, "stitch");
  if (first.empty()) {
    platform::Trace("still export: cannot write beside %s", destPath.c_str());
    return false;
  }
  std::string result = first;
  StillRenderResult r =
      renderStitchedJPEG(first.c_str(), srcPath, width, height, false, &info, filterId, gyro, rank);
  if (r == StillRenderResult::kGyroPending) {
    // The stitched still is read again and turned by the gyro into a second file.
    const std::string second = TempBeside(destPath, "gyro");
    r = second.empty() ? StillRenderResult::kFailed
                       : renderStitchedJPEG(second.c_str(), first.c_str(), width, height, false, nullptr, 0, gyro, 3);
    RemoveFile(first);
    result = second;
  }
  if (r != StillRenderResult::kDone) {
    RemoveFile(result);
    return false;
  }
  if (!platform::RenameTempFile(result, destPath)) {
    platform::Trace("still export: cannot rename the output into %s", destPath.c_str());
    RemoveFile(result);
    return false;
  }
  return true;
}

}  // namespace

bool VeltGLRenderer::exportStitchedJPEG(const char* destPath, const char* srcPath, int filterId, bool gyroEnabled,
                                        HWND window) {
  if (destPath == nullptr || srcPath == nullptr) return false;
  if (SameFile(destPath, srcPath)) {
    platform::Trace("still export: the output %s is the source", destPath);
    return false;
  }
  const JpegInfo header = readJpegHeader(srcPath);
  if (!header.ok || header.width < 1 || header.height < 1) {
    platform::Trace("still export: %s is no readable JPEG", srcPath);
    return false;
  }
  // Every pass draws into render targets of its own, strip by strip; the context's own target is
  // never drawn into or read, so it is made 1 x 1 instead of the still's size (which would be
  // allocated and cleared for nothing: 95 MB for a 6912 x 3456 still).
  // Without a window the context shares the objects this thread's stills keep.
  StillWorkspace* const workspace = window ? nullptr : StillWorkspace::forThisThread();
  WGLContext context(window, getRendererInstance(), 1, 1, workspace ? workspace->shareGroup() : nullptr);
  bool ok = false;
  if (context.isValid() && context.makeCurrent()) {
    ActiveWorkspace active(workspace);
    ok = ExportOnCurrentContext(destPath, srcPath, header.width, header.height, filterId, gyroEnabled);
    glFinish();
  } else {
    platform::Trace("still export: no GL context for %s", srcPath);
  }
  context.flush();
  context.releaseGLObjects();
  return ok;
}
