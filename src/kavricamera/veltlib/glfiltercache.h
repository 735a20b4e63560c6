// GLFilterCache: the engine's filters by integer id, made on first use and kept for reuse.
//
//   1 simple beauty   2 inverse colour   3 bilateral   4 Kuwahara   5 colour matrix (sepia)
//   6 colour lookup "lookup_bresnolt.png"   7 colour lookup "lookup_haze_tronvik.png"
//   8 RGB to YUV (grey)   9 Sobel sketch   10 toon (threshold 0.25)   -1 test
//   any other id: the plain filter, stored under that id
//
// Threads: a cache and its filters belong to the thread whose GL context is current when they
// are used; each thread that renders (the player, an export) has its own cache. Caches on
// different threads may render at the same time.
// Failures: the lookup filters read their image from the cache's folder when they are made; when
// the image cannot be read (or is not a layout GL can take) the filter is not made: getFilter
// returns null (and tries again next time) and render returns -1 without drawing.
#pragma once

#include <map>

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glfilter.h"

class GLFilterCache {
 public:
  // folder: where the lookup images are (copied; may be null, then ids 6 and 7 cannot be made).
  explicit GLFilterCache(const char* folder);
  virtual ~GLFilterCache();
  GLFilterCache(const GLFilterCache&) = delete;
  GLFilterCache& operator=(const GLFilterCache&) = delete;

  // The filter of that id, made and stored on first use; the cache keeps the reference. Null
  // when the filter cannot be made, or after releaseGLObjects.
  GLFilter* getFilter(int id);
  // GLFilter::render of the filter of that id, holding a handle on it for the call; -1 when
  // there is no such filter.
  int render(int id, float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target);
  int render(int id, float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target,
             int orientation, float originS, float originT, float sizeS, float sizeT);
  // GLFilter::draw of the filter of that id.
  int draw(int id, AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target);
  // Releases every filter's GL objects in id order and drops the filters and the map; the cache
  // can then only be destroyed. The destructor calls it.
  void releaseGLObjects();

  // Number of stored filters (0 after release).
  int filterCount() const { return m_filters ? static_cast<int>(m_filters->size()) : 0; }
  bool hasMap() const { return m_filters != nullptr; }

  // Makes a new filter for the id (null when a lookup image cannot be read).
  GLFilter* createFilter(int id);

 private:
  std::map<int, AutoRef<GLFilter>>* m_filters;
  char* m_folder = nullptr;
};

// Reads a PNG colour cube into a new 2D texture (linear filtering, repeat wrapping; 16-bit
// samples brought to host order). Leaves GL_TEXTURE_BINDING_2D as it was. -1 when the image
// cannot be read.
GLint loadLookupTexture(const char* path);
