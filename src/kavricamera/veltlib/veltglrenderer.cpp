/*
 * Forwards each public renderer call to a VeltGLRendererImpl that the constructor creates and the
 * destructor deletes. Each forwarder checks m_impl first. Without an implementation, setters do
 * nothing, draws answer false, and getters answer 0, false, nullptr or an empty camera handle. The
 * two LUT file helpers are static and go straight to the implementation's static functions, so
 * they need no renderer instance. Copying is deleted, so two facades never share or double-delete
 * one implementation.
 */
#include "kavricamera/veltlib/veltglrenderer.h"

#include "kavricamera/veltlib/veltglrendererimpl.h"

// The implementation tries to load the map of lutDir at once. If that fails, it still builds the
// plain plane and sphere meshes, so the modes without map bits can draw.
VeltGLRenderer::VeltGLRenderer(const char* lutDir, float leftWidth, float leftHeight, float rightWidth,
                               float rightHeight)
    : m_impl(new VeltGLRendererImpl(lutDir, leftWidth, leftHeight, rightWidth, rightHeight)) {}

// Deleting the implementation deletes its textures and releases its programs and vertex arrays, so
// the drawing thread's GL context must be current here.
VeltGLRenderer::~VeltGLRenderer() { delete m_impl; }

void VeltGLRenderer::applyPendingUpdate(int value) {
  if (m_impl) m_impl->applyPendingUpdate(value);
}

bool VeltGLRenderer::drawTexture(int displayMode, int x, int y, int width, int height, GLenum target, GLuint texture,
                                 GLuint texture2) {
  // The && short-circuits: with no implementation nothing is drawn and the answer is false, the
  // same answer as a map mode without a loaded map.
  return m_impl && m_impl->drawTexture(displayMode, x, y, width, height, target, texture, texture2);
}

bool VeltGLRenderer::drawYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target,
                                     const GLuint yuv[3], const GLuint yuv2[3]) {
  return m_impl && m_impl->drawYUVTextures(displayMode, x, y, width, height, target, yuv, yuv2);
}

bool VeltGLRenderer::drawPackedYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target,
                                           GLuint luma, GLuint chroma) {
  // The implementation passes {luma, chroma, chroma} as the planes of both lenses. It sets packed
  // chroma only after that call, because setSourceYUVTextures clears the flag.
  return m_impl && m_impl->drawPackedYUVTextures(displayMode, x, y, width, height, target, luma, chroma);
}

bool VeltGLRenderer::draw(int x, int y, int width, int height) { return m_impl && m_impl->draw(x, y, width, height); }

void VeltGLRenderer::setDisplayMode(int mode) {
  if (m_impl) m_impl->setDisplayMode(mode);
}
// 0 without an implementation, which is also a valid display mode.
int VeltGLRenderer::getDisplayMode() const { return m_impl ? m_impl->getDisplayMode() : 0; }

void VeltGLRenderer::setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool yuv) {
  if (m_impl) m_impl->setSourceTexture(texture, texture2, target, yuv);
}
void VeltGLRenderer::setSourceYUVTextures(const GLuint yuv[3], const GLuint yuv2[3], GLenum target, bool isYuv) {
  if (m_impl) m_impl->setSourceYUVTextures(yuv, yuv2, target, isYuv);
}
void VeltGLRenderer::setIsYUVColorSpace(bool yuv) {
  if (m_impl) m_impl->setIsYUVColorSpace(yuv);
}
bool VeltGLRenderer::isYUVColorSpace() const { return m_impl && m_impl->isYUVColorSpace(); }
void VeltGLRenderer::setYUVVideoRange(bool videoRange) {
  if (m_impl) m_impl->setYUVVideoRange(videoRange);
}
GLuint VeltGLRenderer::getSourceTexture() const { return m_impl ? m_impl->getSourceTexture() : 0; }
GLuint VeltGLRenderer::getSourceTexture2() const { return m_impl ? m_impl->getSourceTexture2() : 0; }
GLenum VeltGLRenderer::getSourceTextureTarget() const { return m_impl ? m_impl->getSourceTextureTarget() : 0; }

void VeltGLRenderer::setTextureMatrix(const float matrix[16]) {
  if (m_impl) m_impl->setTextureMatrix(matrix);
}
void VeltGLRenderer::setTextureMatrix(const float matrix[16], int mode) {
  if (m_impl) m_impl->setTextureMatrix(matrix, mode);
}
void VeltGLRenderer::setIllusionTextureMatrix(const float matrix[16]) {
  if (m_impl) m_impl->setIllusionTextureMatrix(matrix);
}
void VeltGLRenderer::setIllusionTextureMatrix(const float matrix[16], int mode) {
  if (m_impl) m_impl->setIllusionTextureMatrix(matrix, mode);
}
// The implementation refuses a null matrix or a rank other than 3 or 4 before taking its lock, so
// the stored gyro stays as it was.
bool VeltGLRenderer::setGyroMatrix(const float* matrix, int rank) { return m_impl && m_impl->setGyroMatrix(matrix, rank); }
void VeltGLRenderer::clearGyroMatrix() {
  if (m_impl) m_impl->clearGyroMatrix();
}
void VeltGLRenderer::setCameraLookAtVectors(const float source[3], const float target[3]) {
  if (m_impl) m_impl->setCameraLookAtVectors(source, target);
}
void VeltGLRenderer::setFlipY(bool flip) {
  if (m_impl) m_impl->setFlipY(flip);
}
void VeltGLRenderer::setOverlayEnabled(bool enabled) {
  if (m_impl) m_impl->setOverlayEnabled(enabled);
}
void VeltGLRenderer::setOverlayTexture(GLuint texture, GLenum target) {
  if (m_impl) m_impl->setOverlayTexture(texture, target);
}
void VeltGLRenderer::setShowAuxiliaryMeshes(bool show) {
  if (m_impl) m_impl->setShowAuxiliaryMeshes(show);
}
// Answers an empty handle, not a new camera, when there is no implementation.
AutoRef<GLCamera> VeltGLRenderer::getGLCamera() const { return m_impl ? m_impl->getGLCamera() : AutoRef<GLCamera>(); }
bool VeltGLRenderer::loadLUT(const char* lutDir, float leftWidth, float leftHeight, float rightWidth,
                             float rightHeight) {
  return m_impl && m_impl->loadLUT(lutDir, leftWidth, leftHeight, rightWidth, rightHeight);
}
bool VeltGLRenderer::lutLoaded() const { return m_impl && m_impl->lutLoaded(); }
void VeltGLRenderer::setPendingParameter(int value) {
  if (m_impl) m_impl->setPendingParameter(value);
}
const float* VeltGLRenderer::getReservedPair() const { return m_impl ? m_impl->getReservedPair() : nullptr; }

bool VeltGLRenderer::extractLUTFromMedia(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset) {
  // Works on files alone, with no renderer or GL context, so it may be called before any renderer
  // exists.
  return VeltGLRendererImpl::extractLUTFromMedia(lutDir, mediaPath, tableOffset);
}

bool VeltGLRenderer::clearCachedLUT(const char* lutDir) { return VeltGLRendererImpl::clearCachedLUT(lutDir); }

// Nothing of its own to release: the base destructor deletes the implementation.
VeltGLRenderer_windows::~VeltGLRenderer_windows() = default;
