// GLVAO: a Mesh3D copied into GL objects (one vertex array object, one vertex buffer with every
// vertex record, one index buffer per primitive) and drawn in one of three attribute layouts
// over the 40-byte record (all GL_FLOAT, stride 40):
//   draw                  position 4 @0, colour 4 @16, texture 2 @32
//   drawWithLUTTexcoords  position 4 @0, left lens 2 @16, right lens 2 @24, texture 2 @32
//   drawWithVertexScalar  position 4 @0, scalar 1 @28, texture 2 @32
// A negative location skips that attribute. Draws leave the vertex array, array buffer and
// element array buffer bindings as they found them; the caller has the program in use with its
// uniforms and textures set.
//
// Ownership: keeps an AutoRef of the mesh it was built from. Held through AutoRef by filters and
// the renderer. Threads: built, drawn, updated and destroyed with its GL context current on the
// calling thread (the last handle is released there). Failures: GL errors are not reported.
#pragma once

#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glheaders.h"
#include "kavricamera/veltlib/mesh3d.h"

class GLVAOImpl;

class GLVAO {
 public:
  // usage: GL_STATIC_DRAW, GL_DYNAMIC_DRAW or GL_STREAM_DRAW; anything else means GL_STATIC_DRAW.
  GLVAO(const AutoRef<Mesh3D>& mesh, GLenum usage);
  virtual ~GLVAO();
  GLVAO(const GLVAO&) = delete;
  GLVAO& operator=(const GLVAO&) = delete;

  void draw(GLint positionLocation, GLint colorLocation, GLint texCoordLocation);
  void drawWithLUTTexcoords(GLint positionLocation, GLint leftLocation, GLint rightLocation, GLint texCoordLocation);
  void drawWithVertexScalar(GLint positionLocation, GLint scalarLocation, GLint texCoordLocation);
  // drawWithLUTTexcoords of the indices first to first + count - 1 of the mesh's first primitive
  // alone (clipped to its index count).
  void drawRangeWithLUTTexcoords(GLint positionLocation, GLint leftLocation, GLint rightLocation,
                                 GLint texCoordLocation, int first, int count);
  // drawWithVertexScalar of such a range.
  void drawRangeWithVertexScalar(GLint positionLocation, GLint scalarLocation, GLint texCoordLocation, int first,
                                 int count);
  // Keeps the new mesh and uploads its vertices and indices into the existing buffers, making
  // more index buffers when it has more primitives than any mesh before.
  void updateMesh(const AutoRef<Mesh3D>& mesh, GLenum usage);
  // Deletes the GL objects now; later draws and updates do nothing. The destructor calls it.
  void releaseGLObjects();

  // For checks: the GL names in use (0 when released) and how many index buffers exist.
  GLuint getVertexArray() const;
  GLuint getVertexBuffer() const;
  int getIndexBufferCount() const;

 private:
  GLVAOImpl* m_impl;
};
