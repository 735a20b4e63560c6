// GLFilter: base of the engine's image filters. A filter draws a source texture through its own
// fragment shader onto a rectangle of the current viewport. The base owns what every filter
// shares: copies of the shader sources behind the "#version 130" prelude, two lazily built
// programs (2D textures and external textures), the quad drawn through a GLVAO, the screen
// matrix that places the quad on the destination rectangle, and the texture-coordinate window
// that selects the part of the source to read. A subclass supplies its sources, looks its own
// names up in prepareGLProgramSlots and sets its uniforms and draws in draw.
//
// Threads: a filter is made, used, released and destroyed on one thread with its GL context
// current. Filters on different threads (each with its own context) may render at the same
// time: the process-wide quad mesh they all share is made once under a lock.
// Failures: compile and link failures are traced by the program helpers and leave -1 locations;
// draw returns -1 when it drew nothing it should have (see the subclasses), else 0.
#pragma once

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glheaders.h"

class GLVAO;
class Mesh3D;

class GLFilter {
 public:
  // Arrays of NUL-terminated strings, copied; GL concatenates them after the prelude.
  GLFilter(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
           int fragmentCount);
  virtual ~GLFilter();
  GLFilter(const GLFilter&) = delete;
  GLFilter& operator=(const GLFilter&) = delete;

  // Draws texture (on target GL_TEXTURE_2D or GL_TEXTURE_EXTERNAL_OES) through the filter onto
  // the destination rectangle, in the pixel space of the current viewport (which is not
  // changed), in orientation 0-7 as buildScreenMatrix4, reading the source window of origin
  // (originS, originT) and size (sizeS, sizeT). Returns what draw returns, or -1 without drawing
  // when the program for the target did not build (external textures on desktop GL).
  virtual int render(float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target,
                     int orientation, float originS, float originT, float sizeS, float sizeT);
  // The same with orientation 0, origin (0, 0) and size (1, 1): the whole source.
  virtual int render(float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target);
  // Sets the filter's uniforms and draws the vertex array; the base does nothing.
  virtual int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target);
  // Looks the filter's own names up on the linked 2D program; the base does nothing.
  virtual void prepareGLProgramSlots(GLuint program);
  // Builds the 2D program (once) and looks up the shared uniforms and the filter's names.
  virtual void prepareGLProgram();
  // Drops the vertex array and deletes both programs; the next render builds them again.
  virtual void releaseGLObjects();

  // -1 until built.
  GLint getProgram() const { return m_program; }
  GLint getExternalProgram() const { return m_externalProgram; }
  const AutoRef<GLVAO>& getVertexArray() const { return m_vertexArray; }

  // The quad mesh every filter's vertex array is built on (made on first call).
  static AutoRef<Mesh3D> sharedQuadMesh();

 protected:
  // Every filter's draw starts here: texture unit 0 active, the source bound on the target.
  void bindSource(GLuint texture, GLenum target, GLint samplerLocation);

  AutoRef<GLVAO> m_vertexArray;
  GLint m_program = -1;
  GLint m_externalProgram = -1;
  GLint m_screenMatrixLocation = -1;
  GLint m_texcoordOriginLocation = -1;
  GLint m_texcoordSizeLocation = -1;
  char** m_vertexSources = nullptr;
  int m_vertexCount = 0;  // with the prelude
  char** m_fragmentSources = nullptr;
  int m_fragmentCount = 0;  // with the prelude
  float m_destX = 0, m_destY = 0, m_destWidth = 0, m_destHeight = 0;
  float m_originS = 0, m_originT = 0, m_sizeS = 1, m_sizeT = 1;

 private:
  void buildExternalProgram();
  void releaseBaseGLObjects();
};
