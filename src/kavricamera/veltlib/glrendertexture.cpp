/*
 * Builds one framebuffer object with a colour texture attached, rebuilds it when the size changes,
 * and reads its pixels back into memory. The constructors chain down to the nine-argument one,
 * which stores the format and ownership and then calls resize(). resize() is the only place that
 * makes GL objects. resize(), isComplete() and copyPixelData() put back the bindings or pack
 * alignment they change. bind() and unbind() share m_savedFramebuffer, so they must be called as a
 * pair.
 */
#include "kavricamera/veltlib/glrendertexture.h"

#include "kavricamera/veltlib/glprogram.h"
#include "platform/trace.h"

// Texture id 0 means this object creates and owns its texture, and the chained constructors make
// it RGBA with unsigned bytes and repeat wrapping on both axes.
GLRenderTexture::GLRenderTexture(int width, int height) : GLRenderTexture(0, GL_TEXTURE_2D, width, height) {}

GLRenderTexture::GLRenderTexture(GLuint textureId, GLenum target, int width, int height)
    : GLRenderTexture(textureId, target, width, height, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE) {}

GLRenderTexture::GLRenderTexture(GLuint textureId, GLenum target, int width, int height, GLint internalFormat,
                                 GLenum format, GLenum type)
    : GLRenderTexture(textureId, target, width, height, internalFormat, format, type, GL_REPEAT, GL_REPEAT) {}

GLRenderTexture::GLRenderTexture(GLuint textureId, GLenum target, int width, int height, GLint internalFormat,
                                 GLenum format, GLenum type, GLint wrapS, GLint wrapT)
    : m_texture(textureId),
      m_target(target),
      // Ids are GL names (unsigned); "below 1" means no texture was given.
      m_ownsTexture(textureId < 1),
      m_format(format),
      m_internalFormat(internalFormat),
      m_type(type),
      m_wrapS(wrapS),
      m_wrapT(wrapT) {
  // m_width and m_height start at 0, so a 0 x 0 size returns at once and makes no GL objects. Any
  // other size, such as 640 x 480, builds the framebuffer here.
  resize(width, height);
}

GLRenderTexture::~GLRenderTexture() { releaseGLObjects(); }

bool GLRenderTexture::resize(int width, int height) {
  if (width == m_width && height == m_height) return false;
  m_width = width;
  m_height = height;
  GLint savedFramebuffer = 0, savedTexture = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);

  // The old framebuffer is bound first so an owned texture can be taken off its colour attachment
  // before that texture is deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  if (m_ownsTexture && m_texture != 0) {
    if (m_framebuffer != 0) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_target, 0, 0);
    glDeleteTextures(1, &m_texture);
    m_texture = 0;
  }
  if (m_framebuffer != 0) glDeleteFramebuffers(1, &m_framebuffer);
  // A new framebuffer name is made on each resize, so an id read earlier through getFramebuffer()
  // is stale afterwards.
  glGenFramebuffers(1, &m_framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  // A given texture keeps its storage and parameters. Only an owned one gets a new name, linear
  // filtering, the stored wrap modes and empty storage at the new size.
  if (m_ownsTexture) glGenTextures(1, &m_texture);
  glBindTexture(m_target, m_texture);
  if (m_ownsTexture) {
    glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(m_target, GL_TEXTURE_WRAP_S, m_wrapS);
    glTexParameteri(m_target, GL_TEXTURE_WRAP_T, m_wrapT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(m_target, 0, m_internalFormat, width, height, 0, m_format, m_type, nullptr);
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_target, m_texture, 0);

  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
  return true;
}

int GLRenderTexture::bind() {
  // Before any bind, unbind() binds framebuffer 0. Both methods always return 0.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  return 0;
}

int GLRenderTexture::unbind() {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFramebuffer));
  return 0;
}

// The framebuffer binding is changed for the status check and then restored, so the method is
// const only on the C++ side.
bool GLRenderTexture::isComplete() const {
  if (m_framebuffer == 0) return false;
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
  return status == GL_FRAMEBUFFER_COMPLETE;
}

// For example, 640 x 480 with 4 components of 1 byte each gives 1,228,800 bytes.
int GLRenderTexture::bytesLength() const {
  return m_width * m_height * componentsPerGLFormat(static_cast<int>(m_format)) *
         bytesPerGLType(static_cast<int>(m_type));
}

int GLRenderTexture::copyPixelData(void* buffer, size_t bufferSize, size_t offset) {
  const int length = bytesLength();
  // offset is tested against bufferSize first so the subtraction cannot wrap. For example,
  // bufferSize 100, offset 40 and length 64 leave only 60 bytes, so nothing is read.
  if (!buffer || length <= 0 || offset > bufferSize || bufferSize - offset < static_cast<size_t>(length)) {
    platform::Trace("GLRenderTexture::copyPixelData: %d bytes do not fit at offset %zu of a %zu-byte buffer\n",
                    length, offset, bufferSize);
    return 0;
  }
  // Rows are read tightly packed, so the read never passes bytesLength() whatever the width.
  GLint savedAlignment = 4;
  // The caller's pack alignment is saved here and set back after the read.
  glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, m_format, m_type, static_cast<unsigned char*>(buffer) + offset);
  glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
  glFlush();
  return length;
}

int GLRenderTexture::copyPixelDataAsync(void* /*buffer*/, size_t /*bufferSize*/, size_t /*offset*/) { return 0; }

// Both ids are set to 0, so a second call deletes nothing; this covers the destructor running
// after an explicit release.
void GLRenderTexture::releaseGLObjects() {
  if (m_ownsTexture && m_texture != 0) {
    glDeleteTextures(1, &m_texture);
    m_texture = 0;
  }
  if (m_framebuffer != 0) {
    glDeleteFramebuffers(1, &m_framebuffer);
    m_framebuffer = 0;
  }
}
