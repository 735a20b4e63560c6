// The panoramic renderer's shader programs: one GLSL 1.30 vertex source and one fragment source,
// specialised per display mode and source kind by "#define" lines put in front of both, and the
// flat-colour program of the auxiliary meshes.
//
// Threads: programs are built, used and destroyed on the renderer's GL thread.
#pragma once

#include <vector>

#include "kavricamera/veltlib/glprogram.h"

// Variant key bits (the index into the renderer's cache of programs). The first seven follow the
// display mode and the source kind; the two lens-pass bits choose the halves of a stitch that
// draw() splits in two (see veltLensSplitKey).
constexpr int kVeltKeyLUTInShader = 0x01;    // display-mode bit 0x10
constexpr int kVeltKeyLUTInMesh = 0x02;      // display-mode bit 0x40 without 0x10
constexpr int kVeltKeyYUV = 0x04;            // three Y/U/V source planes
constexpr int kVeltKeyPackedChroma = 0x08;   // with kVeltKeyYUV: U and V in one two-channel plane
constexpr int kVeltKeyPlainStitch = 0x10;    // display-mode bit 0x20
constexpr int kVeltKeyReflattenVertex = 0x20;  // display-mode low bits 4
constexpr int kVeltKeyReflattenPixel = 0x40;   // display-mode low bits 5
// Lens passes of a map stitch re-flattened in the vertex shader, or of the baked plane mesh: the
// first draws only the triangles whose corners all take one lens (and samples that lens alone),
// the second only the others (both lenses, blended), so every pixel comes from one of the two
// passes.
constexpr int kVeltKeyOneLensPass = 0x80;
constexpr int kVeltKeyTwoLensPass = 0x100;
// With kVeltKeyYUV: the planes hold video-range values (luma 16..235, chroma 16..240), as a
// video decoder gives them, and are stretched to full range before the colour conversion.
constexpr int kVeltKeyVideoRange = 0x200;
// The illusion texture matrix is the identity: its step is 1 at every pixel and is not worked out.
constexpr int kVeltKeyIllusionIdentity = 0x400;
// With a lens-pass bit: the pass draws a few rectangles instead of the mesh's small triangles and
// finds each pixel's mesh triangle and its vertices' values itself (from the cell-values pass).
constexpr int kVeltKeyCellPass = 0x800;
constexpr int kVeltProgramCacheSize = 4096;

// The variant key of a display mode and source kind (packedChroma and videoRange only count
// with yuv).
int veltProgramKey(int displayMode, bool yuv, bool packedChroma = false, bool videoRange = false);
// Whether the variant of key may be drawn in two lens passes: a lookup-map stitch in the shader
// with re-flattening in the vertex shader (display mode 0x14), the only one whose vertices know
// their triangle's corners.
bool veltLensSplitKey(int key);
// Whether the variant of key may draw the baked plane mesh in two lens passes: coordinates baked
// into the mesh (display-mode bit 0x40), neither re-flattened nor placed side by side, so every
// vertex's lens weights follow from its own fixed coordinate and the renderer can sort the
// mesh's triangles by lens once, when it bakes the map.
bool veltBakedLensSplitKey(int key);
// "#version 130\n" followed by the define lines of the key, in a fixed order.
std::vector<const char*> veltProgramPreamble(int key);
// The sphere's coordinate functions, placed after the preamble in both shaders.
const char* veltSphereShaderSource();
const char* veltVertexShaderSource();
// lensWeights and unwrap, placed after the sphere source in the mesh's vertex shaders and in the
// cell-values pass.
const char* veltStitchVertexShaderSource();
// The cell passes of a split stitch: the rectangles' vertex shader (with the fragment source and
// kVeltKeyCellPass), and the cell-values pass (after the preamble, the sphere and the stitch
// sources; five float targets, see u_cellValues in the fragment source).
const char* veltCellVertexShaderSource();
const char* veltCellValuesFragmentShaderSource();
const char* veltFragmentShaderSource();
// The corner pass of a two-pass stitch (after "#version 130\n" and the sphere source): fills a
// float target with the mesh corners turned by u_CMMatrix, which the lens-pass vertex shaders
// fetch from "u_turnedCorners" instead of turning three corners per vertex.
const char* veltCornerVertexShaderSource();
const char* veltCornerFragmentShaderSource();
// The flat-colour program (auxiliary meshes); no version line.
const char* flatColorVertexShaderSource();
const char* flatColorFragmentShaderSource();

class VeltGLProgram : public GLProgram {
 public:
  VeltGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                int fragmentCount);
  ~VeltGLProgram() override;

  // Locations, -1 where the variant does not declare the name.
  GLint m_sourceTextureLocation = -1;           // "u_sourceTexture"
  GLint m_vertexRoleLocation = -1;              // "a_vertexRole"
  GLint m_diffTexcoordLocation = -1;            // "u_diffTexcoord"
  GLint m_vertexIndexLocation = -1;             // "a_vertexIndex"
  GLint m_columnsLocation = -1;                 // "u_columns"
  GLint m_rowsLocation = -1;                    // "u_rows"
  GLint m_texcoordLLocation = -1;               // "a_texcoordL"
  GLint m_texcoordRLocation = -1;               // "a_texcoordR"
  GLint m_dstSizeLocation = -1;                 // "u_dstSize"
  GLint m_srcSizeLLocation = -1;                // "u_srcSizeL"
  GLint m_srcSizeRLocation = -1;                // "u_srcSizeR"
  GLint m_sourceYTextureLocation = -1;          // "u_sourceYTexture"
  GLint m_sourceUTextureLocation = -1;          // "u_sourceUTexture"
  GLint m_sourceVTextureLocation = -1;          // "u_sourceVTexture"
  GLint m_lutTextureLSLocation = -1;            // "u_lutTextureLS"
  GLint m_lutTextureLTLocation = -1;            // "u_lutTextureLT"
  GLint m_lutTextureRSLocation = -1;            // "u_lutTextureRS"
  GLint m_lutTextureRTLocation = -1;            // "u_lutTextureRT"
  GLint m_lutTextureLocation = -1;              // "u_lutTexture"
  GLint m_lutSrcSizeLocation = -1;              // "u_lutSrcSize"
  GLint m_textureMatrixLocation = -1;           // "u_textureMatrix"
  GLint m_illusionTextureMatrixLocation = -1;   // "u_illusionTextureMatrix"
  GLint m_SPCMMatrixLocation = -1;              // "u_SPCMMatrix"
  GLint m_CMMatrixLocation = -1;                // "u_CMMatrix"
  GLint m_cellXLocation = -1;                   // "u_cellX"
  GLint m_cellYLocation = -1;                   // "u_cellY"
  GLint m_cellValuesLocations[6] = {-1, -1, -1, -1, -1, -1};  // "u_cellValues0" to "u_cellValues5"
  GLint m_lastCellLocation = -1;                // "u_lastCell"
  GLint m_gridLocation = -1;                    // "u_grid"
  GLint m_overClearOnLocation = -1;             // "u_overClearOn"
  GLint m_overClearLocation = -1;               // "u_overClear"
  GLint m_turnedCornersLocation = -1;           // "u_turnedCorners"
};
