#include "kavricamera/ffmpeg/mp4join.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/glfiltercache.h"
#include "kavricamera/veltlib/glrendertexture.h"
#include "kavricamera/veltlib/gyrorotation.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "kavricamera/veltlib/veltglrendererimpl.h"
#include "kavricamera/veltlib/wglcontext.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

// Rows of the interleaved chroma plane uploaded at a time.
constexpr int kChromaStripRows = 64;

// Serialises the stitchers' callbacks with SetWindow, process-wide.
std::mutex& joinMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// For every stitched picture the software rasteriser bins the mesh's triangles into tens of
// megabytes of small blocks and frees them again after drawing. With glibc's adaptive limits
// that memory may go back to the system after each picture and be faulted in and zeroed again
// for the next one (measured: a third more CPU time for the export, depending on what else the
// process allocated before). Fixed limits keep it in the process: allocations below 32 MiB come
// from the heaps, and a heap gives memory back only when 256 MiB are free at its top. The
// setting is process-wide; it is made once, by the first export.
void KeepFrameMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  });
}

}  // namespace

CMp4Join::CMp4Join() : m_encoder(std::make_unique<CMp4Encoder>()) {}

CMp4Join::~CMp4Join() {
  // Ends the transcode and joins its thread while the encoder is still reachable from the
  // callbacks (the thread may not even have begun); the end callback releases the GL objects
  // there. Then the encoder removes an unfinished output and posts the failure notice.
  m_encoder->Stop();
  m_encoder->Join();
  m_encoder.reset();
}

void CMp4Join::SetWindow(HWND owner, int jobIndex) {
  std::lock_guard<std::mutex> lock(joinMutex());
  m_encoder->SetWindow(owner, jobIndex);
}

bool CMp4Join::Start(const std::wstring& inputPath, const std::wstring& outputPath) {
  KeepFrameMemory();
  m_encoder->SetCallbacks(&CMp4Join::FrameCallback, &CMp4Join::BeginCallback, &CMp4Join::EndCallback, this);
  // The stitch reads the decoder's planes where it can (the shader stretches a studio range):
  // no conversion of the whole picture on the transcoder's thread.
  m_encoder->SetDecodedPlanesAccepted(true);
  return m_encoder->Open(inputPath, outputPath);
}

void CMp4Join::Stop() { m_encoder->Stop(); }

EncoderState CMp4Join::GetState() const { return m_encoder->GetState(); }

void CMp4Join::FrameCallback(void* context, const std::uint8_t* yuv, int width, int height, std::int64_t t) {
  if (context) static_cast<CMp4Join*>(context)->OnFrame(yuv, width, height, t);
}

void CMp4Join::BeginCallback(void* context) {
  if (context) static_cast<CMp4Join*>(context)->OnBegin();
}

void CMp4Join::EndCallback(void* context) {
  if (context) static_cast<CMp4Join*>(context)->OnEnd();
}

std::int64_t CMp4Join::GetGyroFrameIndex(float fps, std::int64_t t) {
  const double frames = static_cast<double>(fps) * (static_cast<double>(t) / 1000000.0);
  return static_cast<std::int64_t>(std::llround(frames));
}

bool CMp4Join::ReadGyroMatrix(const std::uint8_t* table, std::int64_t tableSize, std::int64_t stride,
                              std::int64_t index, float out[9]) {
  if (!table || stride < 36 || tableSize < stride) return false;
  const std::int64_t records = tableSize / stride;
  if (index < 0) index = 0;
  if (index >= records) index = records - 1;
  std::memcpy(out, table + index * stride, 9 * sizeof(float));  // little-endian floats, as on disk
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(out[i])) return false;
  return true;
}

void CMp4Join::OnBegin() {
  std::lock_guard<std::mutex> lock(joinMutex());
  m_gyroData = m_encoder->GetGyroData();
  m_gyroStride = m_encoder->GetGyroStride();
  m_gyroSize = m_encoder->GetGyroDataSize();
  m_frameRate = m_encoder->GetFrameRate();
}

bool CMp4Join::SetupGL(int width, int height) {
  if (!m_context) {
    // The stitch draws into a render texture of its own; the context's own framebuffer is never
    // drawn, so it is kept at the smallest size (at the picture's size it held 30 MiB at 4K).
    m_context = new WGLContext(nullptr, getRendererInstance(), 1, 1);
    if (!m_context->isValid()) {
      std::printf("The offscreen GL context could not be made\n");
      return false;
    }
  }
  if (!m_context->makeCurrent()) return false;
  if (!m_filterCache.get()) {
    char* folder = cstringToMultiByte(getFiltersDir());
    m_filterCache = AutoRef<GLFilterCache>(new GLFilterCache(folder));
    delete[] folder;
  }
  if (!m_renderer.get()) {
    std::string lutDir;
    if (m_encoder->GetLutSize() <= 0) {
      installDefaultLUT();
      lutDir = platform::NativePath(prepareDefaultLUTDirWithMaps());
      if (lutDir.empty()) {
        std::printf("No default lens maps are installed\n");
        return false;
      }
    } else {
      m_lutFolder = std::make_unique<ExportLUTFolder>(prepareVideoLUTDir(), "job");
      if (m_lutFolder->path().empty()) return false;
      const auto offset = static_cast<std::uint32_t>(m_encoder->GetLutOffset());
      if (static_cast<std::int64_t>(offset) != m_encoder->GetLutOffset() ||
          !VeltGLRenderer::extractLUTFromMedia(m_lutFolder->path().c_str(), platform::NativePath(m_encoder->GetInputPath()).c_str(),
                                               offset)) {
        std::printf("The recording's lens maps could not be extracted\n");
        return false;
      }
      lutDir = m_lutFolder->path();
    }
    m_renderer = AutoRef<VeltGLRenderer>(new VeltGLRenderer(lutDir.c_str(), 3456.0f, 1728.0f, 3456.0f, 1728.0f));
    if (!m_renderer->lutLoaded()) {
      std::printf("The lens maps could not be loaded\n");
      return false;
    }
    // The stitch draws the plain plane picture after picture from its vertex buffer: its CPU
    // copy (15 MiB) need not stay.
    m_renderer->getImpl()->setReleaseUploadedVertices(true);
    // Texture coordinate t becomes 1 - t: decoded rows run from the top.
    const float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    m_renderer->setTextureMatrix(flip);
    // Each picture starts from cyan (where no lens gives a colour); the renderer clears after
    // its own small passes, so that the software rasteriser clears and draws the picture in one
    // go instead of storing the cleared target and loading it back.
    const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    m_renderer->getImpl()->setClearColour(cyan);
  }
  if (!m_renderTexture.get()) {
    m_renderTexture = AutoRef<GLRenderTexture>(new GLRenderTexture(width, height));
    if (m_renderTexture->getFramebuffer() == 0) return false;
  }
  if (!m_planes[0]) {
    // U and V share one two-channel plane: the shader reads both with one fetch.
    glGenTextures(2, m_planes);
    for (int i = 0; i < 2; ++i) {
      const int w = i == 0 ? width : width / 2;
      const int h = i == 0 ? height : height / 2;
      glBindTexture(GL_TEXTURE_2D, m_planes[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, i == 0 ? GL_R8 : GL_RG8, w, h, 0, i == 0 ? GL_RED : GL_RG, GL_UNSIGNED_BYTE,
                   nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    m_chroma.assign(static_cast<size_t>(width / 2) * std::min(kChromaStripRows, height / 2) * 2, 0);
  }
  return glGetError() == GL_NO_ERROR;
}

void CMp4Join::ApplyGyroMatrix(std::int64_t index) {
  if (m_gyroSize <= 0 || !m_renderer.get()) return;
  float record[9];
  float rotation[9];
  const char* why = "unreadable or not finite";
  if (ReadGyroMatrix(m_gyroData, m_gyroSize, m_gyroStride, index, record) && makeGyroRotation(record, rotation, &why)) {
    m_renderer->setGyroMatrix(rotation, 3);
    return;
  }
  // Not gyro data: this frame is stitched without the gyro, not turned by an earlier record.
  m_renderer->clearGyroMatrix();
  if (m_ignoredGyroRecords++ == 0)
    platform::Trace("video export: gyro record %lld ignored (%s); such frames are stitched without the gyro",
                    static_cast<long long>(index), why);
}

void CMp4Join::OnFrame(const std::uint8_t* yuv, int width, int height, std::int64_t t) {
  std::lock_guard<std::mutex> lock(joinMutex());
  if (m_setupFailed || !SetupGL(width, height)) {
    m_setupFailed = true;
    m_encoder->ReportFrameFailure();
    return;
  }
  // The decoder's planes, or the converted full-range picture (contiguous planes).
  const std::uint8_t* plane[3] = {yuv, nullptr, nullptr};
  int rowLength[3] = {width, width / 2, width / 2};
  bool videoRange = false;
  if (const CMp4Encoder::DecodedPlanes* decoded = m_encoder->GetDecodedPlanes()) {
    for (int i = 0; i < 3; ++i) plane[i] = decoded->data[i], rowLength[i] = decoded->linesize[i];
    videoRange = decoded->videoRange;
  } else if (yuv) {
    const size_t lumaSize = static_cast<size_t>(width) * height;
    plane[1] = yuv + lumaSize;
    plane[2] = yuv + lumaSize * 5 / 4;
  } else {
    m_setupFailed = true;
    m_encoder->ReportFrameFailure();
    return;
  }
  // Rows of any width: no row padding either way.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, m_planes[0]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, plane[0]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // U and V are interleaved and uploaded a strip of rows at a time (a whole plane's buffer
  // would be 4 MiB more at 4K).
  glBindTexture(GL_TEXTURE_2D, m_planes[1]);
  const int chromaWidth = width / 2, chromaHeight = height / 2;
  std::uint8_t* uv = m_chroma.data();
  for (int row = 0; row < chromaHeight; row += kChromaStripRows) {
    const int rows = std::min(kChromaStripRows, chromaHeight - row);
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* u = plane[1] + static_cast<size_t>(row + r) * rowLength[1];
      const std::uint8_t* v = plane[2] + static_cast<size_t>(row + r) * rowLength[2];
      std::uint8_t* out = uv + static_cast<size_t>(r) * chromaWidth * 2;
      for (int i = 0; i < chromaWidth; ++i) {
        out[2 * i] = u[i];
        out[2 * i + 1] = v[i];
      }
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, chromaWidth, rows, GL_RG, GL_UNSIGNED_BYTE, uv);
  }
  m_renderTexture->bind();
  if (m_gyroEnabled) ApplyGyroMatrix(GetGyroFrameIndex(m_frameRate, t));
  m_renderer->setYUVVideoRange(videoRange);
  m_renderer->setFlipY(true);
  const bool drawn =
      m_renderer->drawPackedYUVTextures(0x14, 0, 0, width, height, GL_TEXTURE_2D, m_planes[0], m_planes[1]);
  m_renderer->setFlipY(false);
  // The render texture's own format is read back straight into the encoder's picture: no
  // conversion on the way and no copy after it. (Read back as RGB, the picture would take a
  // quarter less memory, 7 MiB at 4K, but llvmpipe converts on this thread: about 7 ms more per
  // 4K picture.)
  GLenum error = glGetError();
  int stride = 0;
  // Null when encoding has failed (the encoder has said why).
  std::uint8_t* picture = drawn && error == GL_NO_ERROR ? m_encoder->BeginRGBAFrame(&stride) : nullptr;
  if (picture) {
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  }
  m_renderTexture->unbind();
  glBindTexture(GL_TEXTURE_2D, 0);
  if (error == GL_NO_ERROR) error = glGetError();
  if (!drawn || error != GL_NO_ERROR) std::printf("Stitching a picture failed (GL error 0x%x)\n", error);
  if (!picture || error != GL_NO_ERROR) {
    m_setupFailed = true;
    m_encoder->ReportFrameFailure();
    return;
  }
  m_encoder->EndRGBAFrame();
}

void CMp4Join::OnEnd() {
  std::lock_guard<std::mutex> lock(joinMutex());
  ReleaseGL();
}

void CMp4Join::ReleaseGL() {
  if (!m_context) return;
  if (m_context->makeCurrent()) {
    if (m_planes[0]) glDeleteTextures(2, m_planes);
    m_renderer = AutoRef<VeltGLRenderer>();
    m_renderTexture = AutoRef<GLRenderTexture>();
    m_filterCache = AutoRef<GLFilterCache>();
  }
  m_planes[0] = m_planes[1] = 0;
  m_chroma = std::vector<std::uint8_t>();
  m_context->releaseGLObjects();
  delete m_context;
  m_context = nullptr;
}
