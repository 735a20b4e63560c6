// VeltGLRendererImpl: the panoramic renderer behind the VeltGLRenderer facade. It holds the lens
// lookup map (baked into two meshes and as a float texture), the plane and sphere meshes and
// their vertex arrays, the shader-program cache, the source textures, the matrices and the
// display mode, and draws the source into a viewport of the current framebuffer.
//
// Display mode: the low four bits choose the geometry (0 flat; 1 perspective from the sphere's
// centre; 2 little planet; 3 camera on the sphere's surface; 4 flat re-flattened in the vertex
// shader under the inverse camera matrix, which applies the gyro; 5 the same per pixel; 6-15 flat
// under the camera matrix); bit 0x10 stitches through the lookup-map texture, bit 0x20 places the
// two source halves side by side, bit 0x40 stitches through the coordinates baked into the mesh.
//
// Threads: a renderer is made, drawn and destroyed on one thread whose GL context is current
// (construction loads the map). The lock guards only the gyro matrix, the look-at vectors and the
// pending value: their setters may run on any thread, and a draw copies them under the lock.
// Textures given to the renderer stay the caller's.
// Failures: a map that cannot be loaded leaves the previous one (or none) in place; lutLoaded()
// says whether one is there, and a draw that needs a map draws nothing without one. Display
// mode 5 with a map bit has no shader and draws nothing. draw() tells whether it drew.
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glcamera.h"
#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/glprogram.h"
#include "kavricamera/veltlib/glvao.h"
#include "kavricamera/veltlib/kazmath.h"
#include "kavricamera/veltlib/mesh3d.h"
#include "kavricamera/veltlib/veltglprogram.h"

class LUTMapSet;

// The object-space height a triangle of a baked mesh spans.
struct VeltTriangleRows {
  float top;
  float bottom;
};

class VeltGLRendererImpl {
 public:
  VeltGLRendererImpl(const char* lutDir, float leftWidth, float leftHeight, float rightWidth, float rightHeight);
  virtual ~VeltGLRendererImpl();
  VeltGLRendererImpl(const VeltGLRendererImpl&) = delete;
  VeltGLRendererImpl& operator=(const VeltGLRendererImpl&) = delete;

  // Hook for subclasses, called outside the lock with each new non-zero pending value.
  virtual void applyPendingUpdate(int value);
  // Puts the program variant of the current display mode and source kind in use.
  virtual void prepareGLProgram();

  // ---- Lookup map ----
  // Loads the folder's eight planes and rebuilds the LUT meshes and texture. False (state
  // unchanged) for a null folder or a plane that is missing or not a 16-bit grey plane of the
  // first plane's size (W, H >= 2).
  bool loadLUT(const char* lutDir, float leftWidth, float leftHeight, float rightWidth, float rightHeight);
  bool lutLoaded() const { return m_lutLoaded; }
  // Takes a new map of count = W x H samples per plane (planes in the order l_x_int, l_x_min,
  // l_y_int, l_y_min, r_x_int, r_x_min, r_y_int, r_y_min, host order): the LUT meshes and the LUT
  // texture are made from it when a draw first needs them (the baked meshes never need the
  // texture). False when a plane is missing or the size is too small.
  bool prepareLUT(float width, float height, float leftWidth, float leftHeight, float rightWidth, float rightHeight,
                  int count, const std::uint16_t* const planes[8]);
  void stitchMeshWithLUT(const AutoRef<Mesh3D>& mesh, float width, float height, float leftWidth, float leftHeight,
                         float rightWidth, float rightHeight, int count, const std::uint16_t* const planes[8]);
  // A new buffer (delete[]) of W x H x 4 floats, bottom row first; null when a plane is null.
  float* createLUTTexture(float width, float height, float leftWidth, float leftHeight, float rightWidth,
                          float rightHeight, int count, const std::uint16_t* const planes[8]);
  void uploadLUTTexture(float width, float height, float leftWidth, float leftHeight, float rightWidth,
                        float rightHeight, const float* buffer);
  static bool extractLUTFromMedia(const char* lutDir, const char* mediaPath, std::uint32_t tableOffset);
  static bool clearCachedLUT(const char* lutDir);

  // ---- Drawing ----
  bool draw(int x, int y, int width, int height);
  bool drawTexture(int displayMode, int x, int y, int width, int height, GLenum target, GLuint texture,
                   GLuint texture2);
  bool drawYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target, const GLuint yuv[3],
                       const GLuint yuv2[3]);
  // A YUV source of two planes: luma (red) and chroma with U in red and V in green, each sampled
  // at the same coordinate; the picture is the same as from three planes of those values.
  bool drawPackedYUVTextures(int displayMode, int x, int y, int width, int height, GLenum target, GLuint luma,
                             GLuint chroma);
  void setGLProgramVariables(int x, int y, int width, int height, bool applyGyro);
  void drawMeshes();
  void addAuxiliaryMesh(const AutoRef<Mesh3D>& mesh, int key);
  AutoRef<GLVAO> getAuxiliaryVAO(int key);

  // ---- Settings ----
  void setDisplayMode(int mode) { m_displayMode = mode; }
  int getDisplayMode() const { return m_displayMode; }
  void setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYuv);
  void setSourceYUVTextures(const GLuint yuv[3], const GLuint yuv2[3], GLenum target, bool isYuv);
  bool isPackedChroma() const { return m_packedChroma; }
  // Whether YUV sources hold video-range values (luma 16..235, chroma 16..240, as decoded video
  // usually does) rather than full-range ones (JPEG); off by default. Kept across draws.
  void setYUVVideoRange(bool videoRange) { m_videoRange = videoRange; }
  bool isYUVVideoRange() const { return m_videoRange; }
  void setIsYUVColorSpace(bool yuv) { m_yuv = yuv; }
  bool isYUVColorSpace() const { return m_yuv; }
  GLuint getSourceTexture() const { return m_sourceTexture; }
  GLuint getSourceTexture2() const { return m_sourceTexture2; }
  GLenum getSourceTextureTarget() const { return m_sourceTarget; }
  void setTextureMatrix(const float matrix[16]);
  void setTextureMatrix(const float matrix[16], int mode);
  void setIllusionTextureMatrix(const float matrix[16]);
  void setIllusionTextureMatrix(const float matrix[16], int mode);
  // Copies rank x rank floats (row stride rank) under the lock. Only ranks 3 and 4 are taken;
  // anything else (or a null matrix) is refused with false.
  bool setGyroMatrix(const float* matrix, int rank);
  // From the next draw on the view is drawn without a gyro, as before any setGyroMatrix.
  void clearGyroMatrix();
  void setCameraLookAtVectors(const float source[3], const float target[3]);
  void setFlipY(bool flip) { m_flipY = flip; }
  void setOverlayEnabled(bool enabled) { m_overlayEnabled = enabled; }
  void setOverlayTexture(GLuint texture, GLenum target);
  void setShowAuxiliaryMeshes(bool show) { m_showAuxiliaryMeshes = show; }
  AutoRef<GLCamera> getGLCamera() const { return m_camera; }
  void setPendingParameter(int value);
  void checkPendingUpdate();
  const float* getReservedPair() const { return m_reserved; }

  // For checks: the program in use after the last prepareGLProgram, and the lookup-map texture.
  const AutoRef<VeltGLProgram>& getCurrentProgram() const { return m_currentProgram; }
  GLuint getLUTTexture() const { return m_lutTexture; }
  // The baked meshes are made when first asked for (by a draw in a baked mode or here);
  // bakedMeshesMade tells which are made without making them.
  const AutoRef<Mesh3D>& getLUTSphereMesh() {
    bakeMeshes(false, true);
    return m_lutSphereMesh;
  }
  const AutoRef<Mesh3D>& getLUTPlaneMesh() {
    bakeMeshes(true, false);
    return m_lutPlaneMesh;
  }
  bool bakedPlaneMade() const { return static_cast<bool>(m_lutPlaneMesh); }
  bool bakedSphereMade() const { return static_cast<bool>(m_lutSphereMesh); }
  const AutoRef<Mesh3D>& getPlaneMesh() const { return m_planeMesh; }
  const AutoRef<GLVAO>& getLUTPlaneVAO() const { return m_lutPlaneVAO; }
  int getLUTPlaneOneLensIndexCount() {
    bakeMeshes(true, false);
    return m_lutPlaneOneLensIndices;
  }
  // The baked sphere as the view from its centre (display mode 0x41) draws it: a triangle list
  // with the one-lens triangles first, and how many indices those take (made by the first such
  // draw of a map; null and 0 before).
  const AutoRef<Mesh3D>& getLUTCentreSphereMesh() const { return m_lutCentreSphereMesh; }
  int getLUTCentreSphereOneLensIndexCount() const { return m_lutCentreSphereOneLensIndices; }
  // Whether draw() may split a stitch into its one-lens and two-lens passes (on by default; the
  // picture is the same either way).
  void setLensPassesEnabled(bool enabled) { m_lensPassesEnabled = enabled; }
  // For a renderer that draws into one context and is then dropped (the still export): once a
  // plane mesh is in its vertex and index buffers and nothing reads them again (the baked plane;
  // the plain plane, its rows made first), the CPU copies of its vertices and indices are freed.
  // Off by default. A later draw that needs a new vertex buffer of a freed mesh draws nothing and
  // returns false.
  void setReleaseUploadedVertices(bool release) { m_releaseUploadedVertices = release; }
  // Whether those passes draw a few rectangles whose pixels find their mesh triangle (on by
  // default; the picture differs from the mesh's by rounding only), or the mesh itself.
  void setCellPassesEnabled(bool enabled) { m_cellPassesEnabled = enabled; }
  // Draws fill their viewport (within the scissor box, where that test is on) with this colour
  // (RGBA) before they draw; null (the default): they do not. The picture is the one of such a
  // clear just before the draw. The cell passes leave the clear out where their first rectangle
  // writes every pixel of the viewport with what blending over the colour would give.
  void setClearColour(const float* rgba);

 private:
  // Takes the map's geometry and drops the textures made from the previous map.
  void resetLUTTextures(float width, float height, float leftWidth, float leftHeight, float rightWidth,
                        float rightHeight);
  // The corner pass of a split stitch: its float target, framebuffer, program and empty vertex
  // array, made at the first split draw. False when they cannot be made (the stitch is then
  // drawn in one pass, the same picture).
  bool prepareCornerPass();
  // Renders the mesh corners turned by m_drawCMMatrix into m_cornerTexture. Leaves the draw
  // framebuffer, the vertex array, blending and the scissor test as they were; the caller sets
  // its viewport and program again.
  void turnMeshCorners();
  void releaseCornerPass();
  // The cell passes of a split stitch (see drawCellPasses): the cell-values targets (five float
  // textures and an integer one), its framebuffer and program, and the rectangles' buffer. False when they cannot be
  // made (the mesh is drawn then).
  bool prepareCellPass();
  // Renders every mesh vertex's values (from the turned corners) into the cell-values target;
  // leaves the state as turnMeshCorners does.
  void computeCellValues();
  bool setCellUniforms(int x, int y, int width, int height);
  // Draws both cell passes; false (nothing drawn) where the position matrix does not allow them.
  bool drawCellPasses(int x, int y, int width, int height);
  void releaseCellPass();
  void clearTarget();  // the clear setClearColour asks for, if any

  float m_reserved[2] = {0, 0};
  int m_pendingValue = 0;
  bool m_pendingFlag = false;
  float m_gyroMatrix[16] = {};
  int m_gyroRank = 0;
  bool m_gyroCleared = false;  // the next draw resets the camera's gyro (under m_lock)
  float m_lookAtSource[3] = {0, 0, 0};
  float m_lookAtTarget[3] = {0, 0, 0};
  GLuint m_sourceTexture = static_cast<GLuint>(-1);
  GLuint m_sourceTexture2 = static_cast<GLuint>(-1);
  GLenum m_sourceTarget = GL_TEXTURE_2D;
  GLuint m_overlayTexture = static_cast<GLuint>(-1);
  GLenum m_overlayTarget = GL_TEXTURE_2D;
  float m_lutWidth = 0;
  float m_lutHeight = 0;
  float m_leftWidth = 0;
  float m_leftHeight = 0;
  float m_rightWidth = 0;
  float m_rightHeight = 0;
  GLuint m_yuvTextures[3];
  GLuint m_yuvTextures2[3];
  bool m_overlayEnabled = false;
  AutoRef<VeltGLProgram> m_currentProgram;
  AutoRef<VeltGLProgram> m_programCache[kVeltProgramCacheSize];
  bool m_showAuxiliaryMeshes = false;
  AutoRef<GLProgram> m_flatProgram;
  std::map<int, AutoRef<GLVAO>> m_auxiliaryVAOs;
  bool m_flipY = false;
  AutoRef<GLCamera> m_camera;
  // The loaded map as read (its sample planes, its size and the lens sizes), kept to bake the
  // plane and sphere meshes when a draw first needs them.
  struct BakeSource {
    float width = 0, height = 0;
    float leftWidth = 0, leftHeight = 0, rightWidth = 0, rightHeight = 0;
    std::array<std::vector<std::uint16_t>, 8> planes;
  };
  BakeSource m_bakeSource;
  // The cached map set loadLUT took the planes from (null for planes given to prepareLUT): the
  // plane baked from it is taken from there, or stored there once baked.
  std::shared_ptr<const LUTMapSet> m_lutSet;
  // Makes the baked plane and/or sphere from m_bakeSource unless they are made (or a map was never
  // prepared).
  void bakeMeshes(bool plane, bool sphere);
  // Makes the LUT texture from m_bakeSource unless it is made (or a map was never prepared).
  void ensureLUTTexture();
  AutoRef<Mesh3D> m_planeMesh;
  AutoRef<Mesh3D> m_sphereMesh;
  AutoRef<Mesh3D> m_lutPlaneMesh;
  AutoRef<Mesh3D> m_lutSphereMesh;
  AutoRef<Mesh3D> m_lutCentreSphereMesh;  // the baked sphere's triangles sorted by lens (mode 0x41)
  AutoRef<Mesh3D> m_overlayMesh;
  AutoRef<GLVAO> m_planeVAO;
  AutoRef<GLVAO> m_sphereVAO;
  AutoRef<GLVAO> m_lutPlaneVAO;
  AutoRef<GLVAO> m_lutSphereVAO;
  AutoRef<GLVAO> m_lutCentreSphereVAO;
  AutoRef<GLVAO> m_currentVAO;
  AutoRef<GLVAO> m_overlayVAO;
  GLuint m_furtherLUTTextures[4];
  GLuint m_lutTexture = static_cast<GLuint>(-1);
  bool m_lutLoaded = false;
  bool m_yuv = false;
  bool m_packedChroma = false;
  bool m_videoRange = false;
  bool m_lensPassesEnabled = true;
  bool m_releaseUploadedVertices = false;
  float m_textureMatrix[16];
  float m_illusionTextureMatrix[16];
  int m_displayMode = 0;
  int m_lensPass = 0;  // kVeltKeyOneLensPass or kVeltKeyTwoLensPass while draw() splits a stitch
  // How many indices at the start of the baked plane mesh draw triangles that take one lens
  // alone (the mesh's triangles are sorted so when the map is baked); 0 when not sorted.
  int m_lutPlaneOneLensIndices = 0;
  int m_lutCentreSphereOneLensIndices = 0;  // the same for m_lutCentreSphereMesh
  // Each triangle's height in that order, when its rows fall from one triangle to the next
  // within each lens group (for leaving out rows outside the scissor box); else empty.
  std::vector<VeltTriangleRows> m_lutPlaneRows;
  float m_drawSPCM[16] = {};  // the last draw's position matrix
  // The plain plane mesh's triangle heights (see m_lutPlaneRows), made on first need.
  std::vector<VeltTriangleRows> m_planeRows;
  bool m_planeRowsMade = false;
  // With the scissor test on: narrows the triangles [first, end) of rows to those that may cover
  // the scissor box under the last draw's position matrix and viewport (y, height), when that
  // matrix keeps rows apart (clip y from y alone, w = 1); otherwise leaves them.
  void cullToScissor(const std::vector<VeltTriangleRows>& rows, int y, int height, int* first, int* end) const;
  kmMat4 m_drawCamera = {};   // the camera matrix of the last draw's first pass
  // The gyro matrix, its rank and the look-at vectors as the current draw took them.
  float m_drawGyroMatrix[16] = {};
  int m_drawGyroRank = 0;
  float m_drawLookAt[6] = {};
  bool m_littlePlanetApplied = false;
  // The combined (inverted camera) matrix of the current draw, as its u_CMMatrix.
  float m_drawCMMatrix[16] = {};
  AutoRef<VeltGLProgram> m_cornerProgram;
  GLuint m_cornerTexture = 0;
  GLuint m_cornerFramebuffer = 0;
  GLuint m_cornerVertexArray = 0;
  bool m_cornerPassFailed = false;
  bool m_cellPassesEnabled = true;
  bool m_cellPass = false;  // while drawCellPasses draws
  AutoRef<VeltGLProgram> m_cellValuesProgram;
  static constexpr int kCellTargets = 6;  // five float targets and the one-lens pass's integer one
  GLuint m_cellTextures[kCellTargets] = {};
  GLuint m_cellFramebuffer = 0;
  GLuint m_cellVertexArray = 0;
  GLuint m_cellBuffer = 0;
  bool m_cellPassFailed = false;
  bool m_clearTarget = false;
  float m_clearColour[4] = {0, 0, 0, 0};
  pthread_mutex_t m_lock;
};

// The rectangles (two triangles each, x and y of the mesh's plane per vertex) covering the rows of
// mesh cells that may hold a two-lens triangle under the turn cm (the draw's u_CMMatrix).
std::vector<float> veltTwoLensCellRectangles(const float cm[16], int columns, int rows);

// out = in x T for texture-matrix modes 7, 8 and 9 (T maps (s, t) to (s, 2t - 1), (s, 2t - 0.5),
// (s, 2t)); other modes copy in; a null in gives the identity. Returns out.
float* adjustTextureMatrixForMode(float out[16], const float* in, int mode);
// Reads every two characters of hex as one byte into out, at most 36 bytes (a 3x3 float
// matrix); a null or empty text gives the 3x3 identity and 0. Returns 3 otherwise. Reading stops
// at the first pair that is not hexadecimal.
int parseHexMatrix3(void* out, const char* hex);
