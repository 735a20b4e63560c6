// VeltGLRenderer: the panoramic renderer that turns dual-fisheye frames (one RGB(A) texture or
// three Y/U/V planes) into panoramic images, through the lens lookup map of a folder. A facade
// over VeltGLRendererImpl (see there for display modes, threads and failures): every operation
// forwards, and does nothing (getters answer 0, false or an empty handle) without an
// implementation.
//
// Needs the GL context of the drawing thread current for construction, every draw, loading and
// destruction; it creates no context and no thread. Owners hold it through AutoRef.
#pragma once

#include <cstdint>

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glcamera.h"
#include "kavricamera/veltlib/glheaders.h"
#include "platform/messages.h"

class VeltGLRendererImpl;
enum class StillRenderResult;  // stitchedstillexport.h

class VeltGLRenderer {
 public:
  // Every caller passes 3456, 1728, 3456, 1728: the sizes each lens's map coordinates are
  // normalised by.
  VeltGLRenderer(const char* lutDir, float leftWidth, float leftHeight, float rightWidth, float rightHeight);
  virtual ~VeltGLRenderer();
  VeltGLRenderer(const VeltGLRenderer&) = delete;
  VeltGLRenderer& operator=(const VeltGLRenderer&) = delete;

  virtual void applyPendingUpdate(int value);

  // Set the display mode and source, then draw into the viewport (x, y, width, height) of the
  // bound framebuffer. False when nothing was drawn (a map mode without a loaded map, or display
  // mode 5 with a map bit).
  bool drawTexture(int displayMode, int x, int y, int width, int height, GLenum target, GLuint texture,
                   GLuint texture2);
  bool drawYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target, const GLuint yuv[3],
                       const GLuint yuv2[3]);
  // The same with U and V in one plane (red and green) at the size of the U plane; the picture
  // is the one three planes of those values give, one texture fetch cheaper per lens.
  bool drawPackedYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target, GLuint luma,
                             GLuint chroma);
  bool draw(int x, int y, int width, int height);

  void setDisplayMode(int mode);
  int getDisplayMode() const;
  void setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYuv);
  void setSourceYUVTextures(const GLuint yuv[3], const GLuint yuv2[3], GLenum target, bool isYuv);
  void setIsYUVColorSpace(bool yuv);
  bool isYUVColorSpace() const;
  // YUV sources in video range (luma 16..235, chroma 16..240) rather than full range; off by
  // default, kept across draws.
  void setYUVVideoRange(bool videoRange);
  GLuint getSourceTexture() const;
  GLuint getSourceTexture2() const;
  GLenum getSourceTextureTarget() const;
  void setTextureMatrix(const float matrix[16]);
  void setTextureMatrix(const float matrix[16], int mode);
  void setIllusionTextureMatrix(const float matrix[16]);
  void setIllusionTextureMatrix(const float matrix[16], int mode);
  // Rank 3 or 4 only (row-major, row stride rank); false otherwise. Any thread.
  bool setGyroMatrix(const float* matrix, int rank);
  // From the next draw on the view is drawn without a gyro, as before any setGyroMatrix. Any thread.
  void clearGyroMatrix();
  void setCameraLookAtVectors(const float source[3], const float target[3]);
  void setFlipY(bool flip);
  void setOverlayEnabled(bool enabled);
  void setOverlayTexture(GLuint texture, GLenum target);
  void setShowAuxiliaryMeshes(bool show);
  AutoRef<GLCamera> getGLCamera() const;
  bool loadLUT(const char* lutDir, float leftWidth, float leftHeight, float rightWidth, float rightHeight);
  // Whether a lookup map is loaded (the modes with bit 0x10 or 0x40 draw nothing without one).
  bool lutLoaded() const;
  void setPendingParameter(int value);
  const float* getReservedPair() const;

  // Writes the eight planes of the table at tableOffset of the media file into lutDir; false
  // (and no planes left in lutDir) when the table does not fit the file or a read or write fails.
  static bool extractLUTFromMedia(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset);
  // Deletes "lut.png" of the folder.
  static bool clearCachedLUT(const char* lutDir);

  // The stitched-still export (stitchedstillexport.cpp): makes its own offscreen context on the
  // calling thread and turns the camera JPEG at srcPath into an equirectangular JPEG at destPath
  // with the source's EXIF and a GPano packet; with gyroEnabled the still's gyro block is
  // applied. True when destPath is complete; on failure no output is left and the source is
  // never changed.
  static bool exportStitchedJPEG(const char* destPath, const char* srcPath, int filterId, bool gyroEnabled,
                                 HWND window);
  // One render pass on the current context (see stitchedstillexport.h).
  static StillRenderResult renderJPEGToJPEG(const char* destPath, const char* srcPath, int width, int height,
                                            const char* lutDir, int filterId, const char* filterDir,
                                            const void* gyro, int gyroRank);

  VeltGLRendererImpl* getImpl() const { return m_impl; }

 private:
  VeltGLRendererImpl* m_impl;
};

// The Windows flavour of the renderer: no state or GL work of its own.
class VeltGLRenderer_windows : public VeltGLRenderer {
 public:
  using VeltGLRenderer::VeltGLRenderer;
  ~VeltGLRenderer_windows() override;
};
