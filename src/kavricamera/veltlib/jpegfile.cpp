#include "kavricamera/veltlib/jpegfile.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "kavricamera/veltlib/glprogram.h"
#include "platform/files.h"
#include "platform/tempfiles.h"

namespace {

// libjpeg's standard error manager whose fatal-error exit returns to the caller through a jump
// buffer instead of ending the process. A warning about corrupt data (a source that ends early,
// a scan cut short by a marker, a bad code...; libjpeg only warns and fills the rest of the image
// with grey) is fatal too; only the warnings about metadata that leave the pixels alone are not.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  void (*defaultEmit)(j_common_ptr, int) = nullptr;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

bool harmlessWarning(int code) {
  return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC;
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (level < 0 && !harmlessWarning(err->pub.msg_code)) jpegErrorExit(cinfo);
  err->defaultEmit(cinfo, level);
}

// Whether a file of fileBytes can hold the coded data of the image its header declares. Every
// scan codes at least one bit per 8 x 8 block of each of its components, and the coder needs one
// scan, so the component with the fewest blocks sets the floor. A few hundred bytes that declare
// a huge image are refused here, before libjpeg or a caller allocates for it.
bool plausibleSize(const jpeg_decompress_struct& cinfo, long long fileBytes) {
  int hMax = 1, vMax = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    hMax = std::max(hMax, cinfo.comp_info[i].h_samp_factor);
    vMax = std::max(vMax, cinfo.comp_info[i].v_samp_factor);
  }
  long long fewest = -1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const long long w = (static_cast<long long>(cinfo.image_width) * c.h_samp_factor + hMax - 1) / hMax;
    const long long h = (static_cast<long long>(cinfo.image_height) * c.v_samp_factor + vMax - 1) / vMax;
    const long long blocks = ((w + 7) / 8) * ((h + 7) / 8);
    if (fewest < 0 || blocks < fewest) fewest = blocks;
  }
  return fileBytes < 0 || fewest < 0 || fewest / 8 <= fileBytes;
}

void installErrorManager(JpegErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegErrorExit;
  err.defaultEmit = err.pub.emit_message;
  err.pub.emit_message = jpegEmitMessage;
}

// Where decoded rows go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once the output size is known; false stops the decode as a failure.
  virtual bool begin(const JpegInfo&) { return true; }
  // Where row index is decoded; null: the decoder's own row buffer.
  virtual unsigned char* target(const JpegInfo&, int /*index*/) { return nullptr; }
  virtual void row(const JpegInfo& info, const unsigned char* row, int index) = 0;
  // rows is the row count, or -1 after a failure.
  virtual void end(const JpegInfo&, int /*rows*/) {}
};

struct Decode {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  FILE* file = nullptr;
  long long fileBytes = -1;  // -1: not known
  bool created = false;
  int rowsRead = 0;
  JpegInfo info;
};

// Everything libjpeg does happens here, under the jump buffer; all state lives in d so that it
// is well defined after a jump back.
bool runDecode(Decode& d, GLenum format, GLenum type, int scaleNum, int scaleDenom, bool headerOnly, RowSink* sink) {
  d.cinfo.err = &d.err.pub;
  installErrorManager(d.err);
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_stdio_src(&d.cinfo, d.file);
  jpeg_read_header(&d.cinfo, TRUE);
  d.info.width = static_cast<int>(d.cinfo.image_width);
  d.info.height = static_cast<int>(d.cinfo.image_height);
  if (headerOnly) return true;
  if (!plausibleSize(d.cinfo, d.fileBytes)) {
    std::fprintf(stderr, "jpeg: %ux%u image cannot be coded in a file of %lld bytes\n", d.cinfo.image_width,
                 d.cinfo.image_height, d.fileBytes);
    return false;
  }

  const int components = bytesPerPixelForGL(format, type);
  const int colorSpace = jpegColorSpaceForGL(format);
  if (components == 0 || colorSpace == 0) {
    std::fprintf(stderr, "jpeg: unsupported output layout 0x%x/0x%x\n", format, type);
    return false;
  }
  d.cinfo.out_color_space = static_cast<J_COLOR_SPACE>(colorSpace);
  if (scaleNum > 0 && scaleDenom > 0) {
    d.cinfo.scale_num = static_cast<unsigned>(scaleNum);
    d.cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
  }
  jpeg_start_decompress(&d.cinfo);
  d.info.outputWidth = static_cast<int>(d.cinfo.output_width);
  d.info.outputHeight = static_cast<int>(d.cinfo.output_height);
  d.info.outputComponents = d.cinfo.output_components;
  if (!sink->begin(d.info)) return false;

  const JDIMENSION rowBytes = d.cinfo.output_width * static_cast<JDIMENSION>(d.cinfo.output_components);
  JSAMPARRAY row = (*d.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_IMAGE, rowBytes, 1);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    unsigned char* own = sink->target(d.info, d.rowsRead);
    JSAMPROW dest = own ? own : row[0];
    if (jpeg_read_scanlines(&d.cinfo, &dest, 1) != 1) return false;
    sink->row(d.info, dest, d.rowsRead);
    ++d.rowsRead;
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

JpegInfo decode(const char* path, GLenum format, GLenum type, int scaleNum, int scaleDenom, bool headerOnly,
                RowSink* sink) {
  Decode d;
  d.file = path ? std::fopen(path, "rb") : nullptr;
  if (!d.file) {
    std::fprintf(stderr, "can't open %s\n", path ? path : "(null)");
    sink->end(d.info, -1);
    return d.info;
  }
  if (fseeko(d.file, 0, SEEK_END) == 0) d.fileBytes = ftello(d.file);
  std::rewind(d.file);
  const bool ok = runDecode(d, format, type, scaleNum, scaleDenom, headerOnly, sink);
  if (d.created) jpeg_destroy_decompress(&d.cinfo);
  std::fclose(d.file);
  d.info.ok = ok;
  if (!headerOnly) sink->end(d.info, ok ? d.rowsRead : -1);
  return d.info;
}

class NullSink : public RowSink {
 public:
  void row(const JpegInfo&, const unsigned char*, int) override {}
};

class CallbackSink : public RowSink {
 public:
  CallbackSink(JpegRowCallback callback, void* user, JpegRowTarget target = nullptr)
      : callback_(callback), user_(user), target_(target) {}
  unsigned char* target(const JpegInfo& info, int index) override {
    return target_ ? target_(&info, index, user_) : nullptr;
  }
  void row(const JpegInfo& info, const unsigned char* row, int index) override {
    if (callback_) callback_(&info, row, index, user_, false);
  }
  void end(const JpegInfo& info, int rows) override {
    if (callback_) callback_(&info, nullptr, rows, user_, true);
  }

 private:
  JpegRowCallback callback_;
  void* user_;
  JpegRowTarget target_;
};

// Rows into one buffer; the buffer is chosen (or refused) once the output size is known.
class BufferSink : public RowSink {
 public:
  // Caller's buffer of a fixed capacity.
  BufferSink(void* buffer, std::size_t capacity) : buffer_(static_cast<unsigned char*>(buffer)), capacity_(capacity) {}
  // A buffer this sink may replace.
  BufferSink(void** slot, unsigned* capacitySlot) : slot_(slot), capacitySlot_(capacitySlot) {}

  bool begin(const JpegInfo& info) override {
    rowBytes_ = static_cast<std::size_t>(info.outputWidth) * static_cast<std::size_t>(info.outputComponents);
    const std::size_t need = rowBytes_ * static_cast<std::size_t>(info.outputHeight);
    if (slot_) {
      if (need > UINT_MAX) return false;
      if (!*slot_ || !capacitySlot_ || *capacitySlot_ < need) {
        std::free(*slot_);
        *slot_ = std::malloc(need ? need : 1);
        if (capacitySlot_) *capacitySlot_ = *slot_ ? static_cast<unsigned>(need) : 0;
        if (!*slot_) return false;
      }
      buffer_ = static_cast<unsigned char*>(*slot_);
      return true;
    }
    if (!buffer_ || need > capacity_) {
      std::fprintf(stderr, "jpeg: image needs %zu bytes, buffer holds %zu\n", need, buffer_ ? capacity_ : 0);
      return false;
    }
    return true;
  }
  void row(const JpegInfo&, const unsigned char* row, int index) override {
    std::memcpy(buffer_ + static_cast<std::size_t>(index) * rowBytes_, row, rowBytes_);
  }

 private:
  unsigned char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  void** slot_ = nullptr;
  unsigned* capacitySlot_ = nullptr;
  std::size_t rowBytes_ = 0;
};

void uploadChunk(JpegTextureUpload* s) {
  const int y = s->rowsDecoded - s->rowsBuffered;
  glBindTexture(GL_TEXTURE_2D, s->texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, s->width, s->rowsBuffered, GL_RGBA, GL_UNSIGNED_BYTE, s->rowBuffer);
  if (s->chunkUploaded) s->chunkUploaded(y, s->rowsBuffered, s->chunkUser);
  s->rowsBuffered = 0;
}

}  // namespace

int bytesPerPixelForGL(GLenum format, GLenum type) {
  switch (type) {
    case GL_UNSIGNED_BYTE:
      switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE:
          return 1;
        case GL_LUMINANCE_ALPHA:
          return 2;
        case GL_RGB:
          return 3;
        case GL_RGBA:
          return 4;
        default:
          return 0;
      }
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case 0x85BA:  // GL_UNSIGNED_SHORT_8_8_APPLE
    case 0x85BB:  // GL_UNSIGNED_SHORT_8_8_REV_APPLE
      return 2;
    default:
      return 0;
  }
}

int jpegColorSpaceForGL(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
      return JCS_GRAYSCALE;
    case GL_RGB:
      return JCS_RGB;
    case GL_RGBA:
      return JCS_EXT_RGBA;
    default:
      return JCS_UNKNOWN;
  }
}

JpegInfo readJpegHeader(const char* path) {
  NullSink sink;
  return decode(path, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, true, &sink);
}

JpegInfo decodeJpegRows(JpegRowCallback rowCallback, void* user, GLenum format, GLenum type, int scaleNum,
                        int scaleDenom, const char* path) {
  CallbackSink sink(rowCallback, user);
  return decode(path, format, type, scaleNum, scaleDenom, false, &sink);
}

JpegInfo decodeJpegRowsInto(JpegRowTarget target, JpegRowCallback rowCallback, void* user, GLenum format, GLenum type,
                            int scaleNum, int scaleDenom, const char* path) {
  CallbackSink sink(rowCallback, user, target);
  return decode(path, format, type, scaleNum, scaleDenom, false, &sink);
}

void jpegScaleForTexture(int width, int height, int maxTextureSize, int* scaleNum, int* scaleDenom) {
  int num = 0, denom = 0;
  if (maxTextureSize > 0 && (width > maxTextureSize || height > maxTextureSize)) {
    num = maxTextureSize;
    denom = static_cast<int>(nextPowerOfTwo(static_cast<std::uint32_t>(width > height ? width : height)));
  }
  if (scaleNum) *scaleNum = num;
  if (scaleDenom) *scaleDenom = denom;
}

namespace {

// Sizes the upload from the first decoded row and makes the row buffer; false when the decode
// cannot be uploaded (not RGBA) or the buffer cannot be had.
bool prepareTextureUpload(JpegTextureUpload* s, const JpegInfo* info) {
  if (s->rowBytes == 0) {
    // The texture is RGBA: only a four-sample decode can be uploaded.
    if (!info || info->outputComponents != 4) return false;
    s->rowBytes = info->outputWidth * info->outputComponents;
    s->width = info->outputWidth;
    s->height = info->outputHeight;
    if (s->rowsPerChunk <= 0) s->rowsPerChunk = s->height / 4 > 0 ? s->height / 4 : 1;
    if (s->rowsPerChunk > s->height) s->rowsPerChunk = s->height;
  }
  if (!s->rowBuffer) {
    s->rowBuffer = std::malloc(static_cast<std::size_t>(s->rowBytes) * static_cast<std::size_t>(s->rowsPerChunk));
  }
  return s->rowBuffer != nullptr;
}

unsigned char* rowSlot(JpegTextureUpload* s) {
  return static_cast<unsigned char*>(s->rowBuffer) + static_cast<std::size_t>(s->rowsBuffered) * s->rowBytes;
}

}  // namespace

unsigned char* jpegTextureRowTarget(const JpegInfo* info, int rowIndex, void* user) {
  auto* s = static_cast<JpegTextureUpload*>(user);
  if (rowIndex < 0 || !prepareTextureUpload(s, info)) return nullptr;
  return rowSlot(s);
}

void uploadJpegRowsToTexture(const JpegInfo* info, const unsigned char* row, int rowIndex, void* user, bool flush) {
  auto* s = static_cast<JpegTextureUpload*>(user);
  if (flush) {
    if (rowIndex >= 0 && s->texture && s->rowsBuffered > 0) uploadChunk(s);
    return;
  }
  if (rowIndex < 0 || !row || !info) return;
  if (!prepareTextureUpload(s, info)) return;  // the row is lost; the load sees too few rows and fails
  if (!s->textureReady) {
    if (!s->texture) glGenTextures(1, &s->texture);
    bindLinearTexture(s->texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A kept texture of this size is overwritten row by row: allocating it again would clear it.
    if (s->keptWidth != s->width || s->keptHeight != s->height) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s->width, s->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      s->keptWidth = s->width;
      s->keptHeight = s->height;
    }
    s->textureReady = true;
  }
  // A row decoded into its place needs no copy.
  if (row != rowSlot(s)) std::memcpy(rowSlot(s), row, static_cast<std::size_t>(s->rowBytes));
  ++s->rowsBuffered;
  ++s->rowsDecoded;
  if (s->rowsBuffered >= s->rowsPerChunk) uploadChunk(s);
}

namespace {

// The decode of loadJpegTextureLimited and loadJpegIntoTexture into state (its texture, when
// given, is used): true when the texture holds the whole image.
bool loadIntoTexture(const char* path, JpegTextureUpload& state, float* outSize, int maxTextureSize) {
  bool ok = false;
  const JpegInfo header = readJpegHeader(path);
  if (header.ok) {
    int scaleNum = 0, scaleDenom = 0;
    jpegScaleForTexture(header.width, header.height, maxTextureSize, &scaleNum, &scaleDenom);
    const JpegInfo info = decodeJpegRowsInto(jpegTextureRowTarget, uploadJpegRowsToTexture, &state, GL_RGBA,
                                             GL_UNSIGNED_BYTE, scaleNum, scaleDenom, path);
    ok = info.ok && state.texture != 0 && state.textureReady && state.rowsDecoded == state.height &&
         state.rowsBuffered == 0;
  }
  if (outSize) {
    outSize[0] = ok ? static_cast<float>(state.width) : 0.0f;
    outSize[1] = ok ? static_cast<float>(state.height) : 0.0f;
  }
  std::free(state.rowBuffer);
  state.rowBuffer = nullptr;
  return ok;
}

}  // namespace

bool loadJpegIntoTexture(const char* path, GLuint texture, int* keptWidth, int* keptHeight, float* outSize,
                         int maxTextureSize, void (*chunkUploaded)(int y, int rows, void* user), void* chunkUser,
                         int rowsPerChunk) {
  if (texture == 0 || !keptWidth || !keptHeight) return false;
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  JpegTextureUpload state;
  state.rowsPerChunk = rowsPerChunk > 0 ? rowsPerChunk : 0;
  state.chunkUploaded = chunkUploaded;
  state.chunkUser = chunkUser;
  state.texture = texture;
  state.keptWidth = *keptWidth;
  state.keptHeight = *keptHeight;
  const bool ok = loadIntoTexture(path, state, outSize, maxTextureSize);
  *keptWidth = state.keptWidth;
  *keptHeight = state.keptHeight;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return ok;
}

GLuint loadJpegTextureLimited(const char* path, float* outSize, int maxTextureSize,
                              void (*chunkUploaded)(int y, int rows, void* user), void* chunkUser, int rowsPerChunk) {
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  JpegTextureUpload state;
  state.rowsPerChunk = rowsPerChunk > 0 ? rowsPerChunk : 0;
  state.chunkUploaded = chunkUploaded;
  state.chunkUser = chunkUser;
  const bool ok = loadIntoTexture(path, state, outSize, maxTextureSize);
  if (!ok && state.texture) {
    glDeleteTextures(1, &state.texture);
    state.texture = 0;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  return state.texture;
}

GLuint loadJpegTexture(const char* path, float* outSize) {
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  return loadJpegTextureLimited(path, outSize, maxTextureSize);
}

// ---- writing ----

struct JpegWriter {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  bool created = false;
  FILE* file = nullptr;  // null: written into memory (freed with free)
  unsigned char* memory = nullptr;
  unsigned long memorySize = 0;
  std::string path;
  std::string tempPath;
  std::size_t rowBytes = 0;
};

namespace {

// Segments (each whole: FF, marker, two length bytes, data) that the writer may put after its
// header are APPn and COM segments. Takes the one at *at into marker/data/length and moves *at
// past it; false when segments has no whole such segment at *at.
bool nextHeaderSegment(const std::string& segments, std::size_t* at, int* marker, const unsigned char** data,
                       unsigned* length) {
  const auto* p = reinterpret_cast<const unsigned char*>(segments.data());
  const std::size_t size = segments.size(), i = *at;
  if (i >= size || size - i < 4 || p[i] != 0xFF) return false;
  const int m = p[i + 1];
  if (!((m >= 0xE0 && m <= 0xEF) || m == 0xFE)) return false;
  const std::size_t n = (static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3];
  if (n < 2 || n > size - i - 2) return false;
  *marker = m;
  *data = p + i + 4;
  *length = static_cast<unsigned>(n - 2);
  *at = i + 2 + n;
  return true;
}

// True when segments is a run of whole APPn and COM segments (or empty).
bool areHeaderSegments(const std::string& segments) {
  std::size_t at = 0;
  int marker = 0;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  while (at < segments.size())
    if (!nextHeaderSegment(segments, &at, &marker, &data, &length)) return false;
  return true;
}

bool startCompress(JpegWriter& w, int components, int colorSpace, int quality, int width, int height,
                   const std::string& headerSegments) {
  w.cinfo.err = &w.err.pub;
  installErrorManager(w.err);
  if (setjmp(w.err.jump)) return false;
  jpeg_create_compress(&w.cinfo);
  w.created = true;
  if (w.file) {
    jpeg_stdio_dest(&w.cinfo, w.file);
  } else {
    jpeg_mem_dest(&w.cinfo, &w.memory, &w.memorySize);
  }
  w.cinfo.image_width = static_cast<JDIMENSION>(width);
  w.cinfo.image_height = static_cast<JDIMENSION>(height);
  w.cinfo.input_components = components;
  w.cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colorSpace);
  jpeg_set_defaults(&w.cinfo);
  jpeg_set_quality(&w.cinfo, quality, TRUE);
  jpeg_start_compress(&w.cinfo, TRUE);
  // They follow the JFIF header, before the tables and the frame.
  std::size_t at = 0;
  int marker = 0;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  while (nextHeaderSegment(headerSegments, &at, &marker, &data, &length))
    jpeg_write_marker(&w.cinfo, marker, data, length);
  return true;
}

bool writeRows(JpegWriter& w, const unsigned char* rows, int rowCount, bool bottomUp) {
  if (setjmp(w.err.jump)) return false;
  for (int i = 0; i < rowCount && w.cinfo.next_scanline < w.cinfo.image_height; ++i) {
    const int index = bottomUp ? rowCount - 1 - i : i;
    JSAMPROW row = const_cast<JSAMPROW>(rows + static_cast<std::size_t>(index) * w.rowBytes);
    if (jpeg_write_scanlines(&w.cinfo, &row, 1) != 1) return false;
  }
  return true;
}

bool finishCompress(JpegWriter& w) {
  if (setjmp(w.err.jump)) return false;
  jpeg_finish_compress(&w.cinfo);
  return true;
}

// Ends the writer: with keep, the finished temporary file is closed and renamed into place;
// otherwise it is removed. True when the image is in place.
bool closeWriter(JpegWriter* w, bool keep) {
  if (w->created) jpeg_destroy_compress(&w->cinfo);
  std::free(w->memory);
  bool ok = keep;
  if (w->file) {
    if (std::fflush(w->file) != 0 || std::ferror(w->file)) ok = false;
    if (std::fclose(w->file) != 0) ok = false;
    w->file = nullptr;
  }
  if (ok && !platform::RenameTempFile(w->tempPath, w->path)) {
    std::fprintf(stderr, "can't open %s\n", w->path.c_str());
    ok = false;
  }
  if (!ok) platform::RemoveTempFile(w->tempPath);
  delete w;
  return ok;
}

}  // namespace

JpegWriter* openJpegWriter(const char* path, GLenum format, GLenum type, int quality, int width, int height,
                           const std::string& headerSegments) {
  const int components = bytesPerPixelForGL(format, type);
  const int colorSpace = jpegColorSpaceForGL(format);
  if (!path || components == 0 || colorSpace == 0 || width <= 0 || height <= 0) return nullptr;
  if (!areHeaderSegments(headerSegments)) return nullptr;
  auto* w = new JpegWriter;
  w->path = path;
  w->tempPath = platform::CreateTempFileBeside(w->path, "jpeg");
  w->rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  w->file = w->tempPath.empty() ? nullptr : std::fopen(w->tempPath.c_str(), "wb");
  if (!w->file) {
    if (!w->tempPath.empty()) platform::RemoveTempFile(w->tempPath);
    std::fprintf(stderr, "can't open %s\n", path);
    delete w;
    return nullptr;
  }
  if (!startCompress(*w, components, colorSpace, quality, width, height, headerSegments)) {
    closeWriter(w, false);
    return nullptr;
  }
  return w;
}

std::string jpegHeaderStub(GLenum format, GLenum type, int quality) {
  const int components = bytesPerPixelForGL(format, type);
  const int colorSpace = jpegColorSpaceForGL(format);
  if (components == 0 || colorSpace == 0) return std::string();
  constexpr int kSide = 8;
  JpegWriter w;
  w.rowBytes = static_cast<std::size_t>(kSide) * static_cast<std::size_t>(components);
  const std::vector<unsigned char> rows(w.rowBytes * kSide, 0);
  std::string stub;
  if (startCompress(w, components, colorSpace, quality, kSide, kSide, std::string()) &&
      writeRows(w, rows.data(), kSide, false) && finishCompress(w) && w.memory)
    stub.assign(reinterpret_cast<const char*>(w.memory), w.memorySize);
  if (w.created) jpeg_destroy_compress(&w.cinfo);
  std::free(w.memory);
  return stub;
}

bool jpegSegmentsAddedAfterHeader(const std::string& stub, const std::string& written, std::string* segments) {
  // The stub begins with SOI and its JFIF segment.
  const auto* p = reinterpret_cast<const unsigned char*>(stub.data());
  if (stub.size() < 6 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF || p[3] != 0xE0) return false;
  const std::size_t header = 4 + ((static_cast<std::size_t>(p[4]) << 8) | p[5]);
  if (header > stub.size() || written.size() < stub.size()) return false;
  const std::size_t rest = stub.size() - header;
  // written is the stub with segments put between the header and the rest, nothing else changed.
  if (written.compare(0, header, stub, 0, header) != 0 ||
      written.compare(written.size() - rest, rest, stub, header, rest) != 0)
    return false;
  std::string added = written.substr(header, written.size() - rest - header);
  if (!areHeaderSegments(added)) return false;
  if (segments) *segments = std::move(added);
  return true;
}

bool writeJpegRows(JpegWriter* writer, const void* rows, int rowCount, bool bottomUp, bool* failed) {
  if (failed) *failed = false;
  if (!writer) return false;
  if (rowCount > 0 && !rows) {
    closeWriter(writer, false);
    if (failed) *failed = true;
    return false;
  }
  if (rowCount > 0 && !writeRows(*writer, static_cast<const unsigned char*>(rows), rowCount, bottomUp)) {
    closeWriter(writer, false);
    if (failed) *failed = true;
    return false;
  }
  if (writer->cinfo.next_scanline < writer->cinfo.image_height) return true;
  const bool finished = finishCompress(*writer);
  const bool placed = closeWriter(writer, finished);
  if (failed) *failed = !placed;
  return false;
}

void abortJpegWriter(JpegWriter* writer) {
  if (writer) closeWriter(writer, false);
}

bool writeJpegFile(const char* path, GLenum format, GLenum type, int quality, const void* pixels, int width,
                   int height) {
  JpegWriter* w = openJpegWriter(path, format, type, quality, width, height);
  if (!w) return false;
  bool failed = false;
  if (writeJpegRows(w, pixels, height, false, &failed)) {
    abortJpegWriter(w);  // cannot happen with every row given; never leave a partial file
    return false;
  }
  return !failed;
}

JpegInfo readJpegFile(void** buffer, unsigned* capacity, GLenum format, GLenum type, const char* path) {
  if (!buffer) return JpegInfo{};
  BufferSink sink(buffer, capacity);
  return decode(path, format, type, 0, 0, false, &sink);
}

JpegInfo readJpegIntoBuffer(void* buffer, std::size_t capacity, GLenum format, GLenum type, const char* path) {
  BufferSink sink(buffer, capacity);
  return decode(path, format, type, 0, 0, false, &sink);
}
