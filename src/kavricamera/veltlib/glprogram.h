// Shader programs and small GL helpers shared across the engine.
//
// Threads: everything here runs on the thread whose GL context is current and assumes one is;
// a GLProgram is destroyed on that thread too (its destructor deletes the GL program).
// Failures: compile and link results are returned as GL ids whatever happened; a failure writes
// the shader or program info log to the trace, and isGLShaderCompiled / isGLProgramLinked /
// GLProgram::isLinked tell callers (and tests) whether it worked. A program that failed to link
// has -1 for every location.
#pragma once

#include <cstdint>

#include "kavricamera/veltlib/glheaders.h"

class GLProgram {
 public:
  // Compiles and links the two shaders; each sources array is concatenated by GL in order.
  GLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
            int fragmentCount);
  virtual ~GLProgram();
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  GLuint getProgram() const { return m_program; }
  GLuint getVertexShader() const { return m_vertexShader; }
  GLuint getFragmentShader() const { return m_fragmentShader; }
  bool isLinked() const { return m_linked; }

  // Locations of the names every program may declare; -1 when the program lacks them.
  GLint getPositionLocation() const { return m_positionLocation; }            // "a_position"
  GLint getColorLocation() const { return m_colorLocation; }                  // "a_color"
  GLint getTexCoordLocation() const { return m_texCoordLocation; }            // "a_texCoord"
  GLint getTextureLocation() const { return m_textureLocation; }              // "u_texture"
  GLint getDSTLocation() const { return m_dSTLocation; }                      // "u_dST"
  GLint getProjectionMatLocation() const { return m_projectionMatLocation; }  // "u_projectionMat"
  GLint getCameraMatLocation() const { return m_cameraMatLocation; }          // "u_cameraMat"
  GLint getModelMatLocation() const { return m_modelMatLocation; }            // "u_modelMat"
  GLint getScreenMatrixLocation() const { return m_screenMatrixLocation; }    // "u_screenMatrix"

 protected:
  // Derived programs look their own names up with these; -1 when unlinked or absent.
  GLint attribLocation(const char* name) const;
  GLint uniformLocation(const char* name) const;

  GLuint m_program = 0;
  GLuint m_vertexShader = 0;
  GLuint m_fragmentShader = 0;
  GLint m_positionLocation = -1;
  GLint m_colorLocation = -1;
  GLint m_texCoordLocation = -1;
  GLint m_textureLocation = -1;
  GLint m_dSTLocation = -1;
  GLint m_projectionMatLocation = -1;
  GLint m_cameraMatLocation = -1;
  GLint m_modelMatLocation = -1;
  GLint m_screenMatrixLocation = -1;
  bool m_linked = false;
};

// Creates and compiles a shader of the type (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER); returns
// its id even when it did not compile (the info log goes to the trace).
GLuint compileGLShader(const char* const* sources, int count, GLenum shaderType);
// Compiles both shaders, links them into a new program and deletes the shaders (GL keeps them
// while the program lives). The shader ids go to the outputs that are not null. Returns the
// program id even when it did not link (the info log goes to the trace).
GLuint linkGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                     int fragmentCount, GLuint* vertexShaderOut, GLuint* fragmentShaderOut);
GLuint createGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                       int fragmentCount);
bool isGLShaderCompiled(GLuint shader);
bool isGLProgramLinked(GLuint program);

// Binds texture to GL_TEXTURE_2D with linear filters, repeating across and wrapping down as
// wrapT says: how every picture and map texture of the engine samples.
void bindLinearTexture(GLuint texture, GLenum wrapT = GL_REPEAT);

// Fills an RGBA buffer of width x height x 4 bytes before upload.
using RGBATextureFill = void (*)(unsigned char* buffer, int width, int height, void* userData);
// Makes (when *textureId is 0) or reuses a 2D RGBA texture (linear filters, repeat wraps) and
// uploads width x height pixels from *pixelBuffer. The buffer (allocated with new[]) is kept
// while its recorded size *bufferSize is enough and replaced otherwise; fill, when given, fills
// it first. textureId, pixelBuffer and bufferSize may be null: a buffer this call allocated
// without a slot to hand it back through is freed before returning. Returns the texture id.
GLuint createRGBATexture(GLuint* textureId, int width, int height, unsigned char** pixelBuffer, int* bufferSize,
                         RGBATextureFill fill, void* userData);

// Smallest power of two >= n; 0 gives 0, and values above 2^31 wrap to 0.
std::uint32_t nextPowerOfTwo(std::uint32_t n);
// Bytes per component for a GL pixel type (packed 16-bit types give 2); 0 for types the engine
// does not read back (GL_BYTE, GL_INT, GL_UNSIGNED_INT among them).
int bytesPerGLType(int type);
// Components per pixel: 1 for depth, alpha and luminance, 2 for luminance-alpha, 3 for RGB, else 4.
int componentsPerGLFormat(int format);

// A rank x rank column-major matrix (rank 3 or 4) mapping the quad from -1 to 1 onto the
// destination rectangle of the viewport in one of eight orientations (0 upright, 1 mirrored left
// to right, 2 quarter turn counter-clockwise, 3 mirrored across the diagonal, 4 quarter turn
// clockwise, 5 the anti-diagonal mirror, 6 half turn, 7 mirrored top to bottom; above 7 as 0).
// Returns out.
float* buildScreenMatrix(float* out, int rank, float viewportX, float viewportY, float viewportWidth,
                         float viewportHeight, float destX, float destY, float destWidth, float destHeight,
                         int orientation);
float* buildScreenMatrix3(float* out, float viewportX, float viewportY, float viewportWidth, float viewportHeight,
                          float destX, float destY, float destWidth, float destHeight, int orientation);
float* buildScreenMatrix4(float* out, float viewportX, float viewportY, float viewportWidth, float viewportHeight,
                          float destX, float destY, float destWidth, float destHeight, int orientation);
