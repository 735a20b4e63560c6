// The panoramic renderer's shader programs: one GLSL 1.30 vertex source and one fragment source,
// specialised per display mode and source kind by "#define" lines put in front of both, and the
// flat-colour program of the auxiliary meshes.
//
// Threads: programs are built, used and destroyed on the renderer's GL thread.
#pragma once

#include <vector>

#include "kavricamera/veltlib/glprogram.h"

// Variant key bits (the index into the renderer's cache of 128 programs).
constexpr int kVeltKeyLUTInShader = 0x01;    // display-mode bit 0x10
constexpr int kVeltKeyLUTInMesh = 0x02;      // display-mode bit 0x40 without 0x10
constexpr int kVeltKeyYUV = 0x04;            // three Y/U/V source planes
constexpr int kVeltKeyPlainStitch = 0x10;    // display-mode bit 0x20
constexpr int kVeltKeyReflattenVertex = 0x20;  // display-mode low bits 4
constexpr int kVeltKeyReflattenPixel = 0x40;   // display-mode low bits 5
constexpr int kVeltProgramCacheSize = 128;

// The variant key of a display mode and source kind.
int veltProgramKey(int displayMode, bool yuv);
// "#version 130\n" followed by the define lines of the key, in a fixed order.
std::vector<const char*> veltProgramPreamble(int key);
// The sphere's coordinate functions, placed after the preamble in both shaders.
const char* veltSphereShaderSource();
const char* veltVertexShaderSource();
const char* veltFragmentShaderSource();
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
};
