/*
 * Maps integer ids to filters that are made on first request, and loads the PNG colour cubes that
 * the two lookup filters need. getFilter looks the id up in the map; on a miss it calls
 * createFilter and stores the result only when it is non-null. render and draw both go through
 * getFilter. releaseGLObjects releases every filter's GL objects and then deletes the map, after
 * which getFilter returns null.
 */
#include "kavricamera/veltlib/glfiltercache.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kavricamera/veltlib/glfilters.h"
#include "kavricamera/veltlib/pngfile.h"
#include "platform/trace.h"

namespace {

// Sepia, column by column: red' = 0.3588 r + 0.7044 g + 0.1368 b and so on; alpha unchanged.
const float kSepia[16] = {0.3588f, 0.7044f, 0.1368f, 0.0f, 0.2990f, 0.5870f, 0.1140f, 0.0f,
                          0.2392f, 0.4696f, 0.0912f, 0.0f, 0.0f,    0.0f,    0.0f,    1.0f};

// A null folder or an unreadable image returns null, so getFilter stores nothing and the next
// request tries the load again.
GLFilter* makeLookupFilter(const char* folder, const char* name) {
  if (!folder) {
    platform::Trace("GLFilterCache: no folder for %s", name);
    return nullptr;
  }
  // With folder "luts" and id 6 the path is "luts/lookup_bresnolt.png".
  const std::string path = std::string(folder) + "/" + name;
  const GLint texture = loadLookupTexture(path.c_str());
  if (texture == -1) return nullptr;
  // The filter takes over the texture id and deletes it on release or on destruction.
  auto* filter = new GLColorLookupFilter;
  filter->setIntensity(1.0f);
  filter->setLookupTexture(texture);
  return filter;
}

}  // namespace

GLint loadLookupTexture(const char* path) {
  PNGPixelData image;
  const int result = readPNGFile(path, &image);
  if (result != 0) {
    platform::Trace("GLFilterCache: cannot read lookup image %s (%d)", path, result);
    return -1;
  }
  // One channel loads as luminance, three as RGB, and any other count as RGBA; the same enum also
  // serves as the internal format.
  GLenum format = GL_RGBA;
  if (image.channels == 1) format = GL_LUMINANCE;
  else if (image.channels == 3) format = GL_RGB;
  const bool wide = image.bitDepth == 16;
  const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  // Bytes per row: a 5-pixel RGB row is 15 bytes at 8 bits and 30 bytes at 16 bits.
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels * (wide ? 2 : 1);
  if (wide) {
    // PNG stores 16-bit samples big-endian; GL reads them in host order.
    auto* bytes = static_cast<unsigned char*>(image.pixels);
    const std::size_t total = rowBytes * static_cast<std::size_t>(image.height);
    // Each byte pair is swapped; the i + 1 < total test stops before a trailing odd byte.
    for (std::size_t i = 0; i + 1 < total; i += 2) std::swap(bytes[i], bytes[i + 1]);
  }

  // The caller's 2D binding is saved here and restored at the end, so loading does not disturb a
  // texture bound for drawing.
  GLint saved = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are packed: a row length that is not a multiple of 4 is read with alignment 1.
  glPixelStorei(GL_UNPACK_ALIGNMENT, rowBytes % 4 == 0 ? 4 : 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image.width, image.height, 0, format, type,
               image.pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Both alignments go back to GL's default of 4 for later pixel transfers.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  // The pixel buffer is freed once glTexImage2D has taken its copy.
  std::free(image.pixels);
  return static_cast<GLint>(texture);
}

// The map lives until releaseGLObjects deletes it. The folder copy includes its NUL.
GLFilterCache::GLFilterCache(const char* folder) : m_filters(new std::map<int, AutoRef<GLFilter>>) {
  if (folder) {
    const std::size_t n = std::strlen(folder);
    m_folder = new char[n + 1];
    std::memcpy(m_folder, folder, n + 1);
  }
}

GLFilterCache::~GLFilterCache() {
  releaseGLObjects();
  delete[] m_folder;
}

GLFilter* GLFilterCache::createFilter(int id) {
  // Ids without a case fall to the plain filter, which getFilter stores under the requested id, so
  // two unknown ids hold two separate plain filters.
  switch (id) {
    case 1:
      return new GLSimpleBeautyFilter;
    case 2:
      return new GLInverseColorFilter;
    case 3:
      return new GLBilateralFilter;
    case 4:
      return new GLKuwaharaFilter;
    case 5:
      return new GLColorMatrixFilter(kSepia, 1.0f);
    case 6:
      return makeLookupFilter(m_folder, "lookup_bresnolt.png");
    case 7:
      return makeLookupFilter(m_folder, "lookup_haze_tronvik.png");
    case 8:
      return new GLRGB2YUVFilter;
    case 9: {
      auto* filter = new GLSobelEdgeDetectSketchFilter;
      filter->setEdgeStrength(1.0f);
      return filter;
    }
    case 10: {
      auto* filter = new GLToonFilter;
      filter->setThreshold(0.25f);
      filter->setQuantizationLevels(10.0f);
      return filter;
    }
    case -1:
      return new GLTestFilter;
    default:
      return new GLPlainFilter;
  }
}

GLFilter* GLFilterCache::getFilter(int id) {
  if (!m_filters) return nullptr;
  // A hit returns the stored filter. A miss creates one, and a null result is not stored, so the
  // next call tries again.
  auto it = m_filters->find(id);
  if (it != m_filters->end()) return it->second.get();
  GLFilter* filter = createFilter(id);
  if (!filter) return nullptr;
  m_filters->emplace(id, AutoRef<GLFilter>(filter));
  return filter;
}

int GLFilterCache::render(int id, float destX, float destY, float destWidth, float destHeight, GLuint texture,
                          GLenum target) {
  GLFilter* raw = getFilter(id);
  if (!raw) return -1;
  // The handle keeps the filter alive while render runs.
  AutoRef<GLFilter> filter(raw);
  return filter->render(destX, destY, destWidth, destHeight, texture, target);
}

int GLFilterCache::render(int id, float destX, float destY, float destWidth, float destHeight, GLuint texture,
                          GLenum target, int orientation, float originS, float originT, float sizeS, float sizeT) {
  GLFilter* raw = getFilter(id);
  if (!raw) return -1;
  AutoRef<GLFilter> filter(raw);
  return filter->render(destX, destY, destWidth, destHeight, texture, target, orientation, originS, originT, sizeS,
                        sizeT);
}

int GLFilterCache::draw(int id, AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  GLFilter* filter = getFilter(id);
  // Returns -1 when the id has no filter.
  return filter ? filter->draw(vertexArray, texture, target) : -1;
}

void GLFilterCache::releaseGLObjects() {
  if (!m_filters) return;
  // GL objects are released first, in ascending id order as std::map iterates, while the caller's
  // context is still current.
  for (auto& entry : *m_filters) entry.second->releaseGLObjects();
  delete m_filters;  // releases every handle, which deletes the filters
  m_filters = nullptr;
}
