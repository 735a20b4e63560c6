// GLRenderTexture: an offscreen render target, one framebuffer object with one colour texture.
//
// Ownership: the texture is created, sized and deleted here only when the creator passed a
// texture id below 1; a given texture is attached as it is and never deleted. Held through
// AutoRef by its users.
// Threads: every call, destruction included, needs the GL context it was made in to be current
// on the calling thread.
// Binding: bind() remembers the framebuffer bound before and binds this one; unbind() binds the
// remembered one again. Binds do not nest (a second bind overwrites the remembered value).
// Failures: GL errors are not reported; isComplete() checks the framebuffer when a caller needs
// to know. A size of 0 x 0 holds no GL objects (binding it binds the default framebuffer).
#pragma once

#include <cstddef>

#include "kavricamera/veltlib/glheaders.h"

class GLRenderTexture {
 public:
  GLRenderTexture(int width, int height);
  GLRenderTexture(GLuint textureId, GLenum target, int width, int height);
  GLRenderTexture(GLuint textureId, GLenum target, int width, int height, GLint internalFormat, GLenum format,
                  GLenum type);
  GLRenderTexture(GLuint textureId, GLenum target, int width, int height, GLint internalFormat, GLenum format,
                  GLenum type, GLint wrapS, GLint wrapT);
  virtual ~GLRenderTexture();
  GLRenderTexture(const GLRenderTexture&) = delete;
  GLRenderTexture& operator=(const GLRenderTexture&) = delete;

  // False when the size is unchanged (nothing happens); true when the framebuffer (and an owned
  // texture) were rebuilt at the new size. Restores the framebuffer and 2D texture bindings.
  bool resize(int width, int height);
  int bind();
  int unbind();

  GLuint getTexture() const { return m_texture; }
  GLuint getFramebuffer() const { return m_framebuffer; }
  GLenum getTarget() const { return m_target; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  bool ownsTexture() const { return m_ownsTexture; }
  // True when the framebuffer exists and is complete (bindings are left as they were).
  bool isComplete() const;

  // width x height x components x bytes per component, in the texture's format and type.
  int bytesLength() const;
  // Reads the whole width x height area, in the texture's format and type, from the framebuffer
  // bound for reading (the caller binds this render texture first) into buffer + offset, then
  // flushes GL. Returns bytesLength(); 0 and nothing read when offset + bytesLength() exceeds
  // bufferSize, the buffer is null or the size is 0.
  int copyPixelData(void* buffer, size_t bufferSize, size_t offset);
  // The second read-back entry: takes the same arguments as copyPixelData but reads nothing,
  // leaves the buffer and the GL state untouched and always returns 0. Nothing reads through it.
  int copyPixelDataAsync(void* buffer, size_t bufferSize, size_t offset);
  // Deletes an owned texture and the framebuffer; ids become 0. The destructor calls it.
  void releaseGLObjects();

 private:
  GLint m_savedFramebuffer = 0;
  GLuint m_framebuffer = 0;
  GLuint m_texture = 0;
  GLenum m_target = GL_TEXTURE_2D;
  bool m_ownsTexture = false;
  int m_width = 0;
  int m_height = 0;
  GLenum m_format = GL_RGBA;
  GLint m_internalFormat = GL_RGBA;
  GLenum m_type = GL_UNSIGNED_BYTE;
  GLint m_wrapS = GL_REPEAT;
  GLint m_wrapT = GL_REPEAT;
};
