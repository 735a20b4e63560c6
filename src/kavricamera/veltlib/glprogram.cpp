/*
 * Compiles and links shader programs, tracing the GL info logs on failure while still returning
 * the GL ids, and supplies texture, size and screen-matrix helpers. linkGLProgram compiles both
 * stages through compileGLShader, links them and deletes the shader objects. GLProgram wraps
 * linkGLProgram, records the link status and then caches the standard attribute and uniform
 * locations through lookups that answer -1 unless linking succeeded. createRGBATexture binds
 * through bindLinearTexture and uploads a reusable pixel buffer that the caller may own.
 * buildScreenMatrix fills a column-major matrix for its two fixed-rank wrappers.
 */
#include "kavricamera/veltlib/glprogram.h"

#include <string>
#include <vector>

#include "platform/trace.h"

namespace {

// The reported length counts the terminating null, so 0 or 1 means an empty log; the string is
// built up to that null.
std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return {};
  std::vector<char> log(static_cast<size_t>(length));
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  return log.data();
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return {};
  std::vector<char> log(static_cast<size_t>(length));
  glGetProgramInfoLog(program, length, nullptr, log.data());
  return log.data();
}

}  // namespace

// Only a failed glCreateShader yields 0. The trace labels any type other than GL_VERTEX_SHADER as
// fragment.
GLuint compileGLShader(const char* const* sources, int count, GLenum shaderType) {
  GLuint shader = glCreateShader(shaderType);
  if (shader == 0) {
    platform::Trace("compileGLShader: glCreateShader failed (GL error 0x%x)\n", glGetError());
    return 0;
  }
  glShaderSource(shader, count, sources, nullptr);
  glCompileShader(shader);
  if (!isGLShaderCompiled(shader)) {
    platform::Trace("compileGLShader: %s shader %u did not compile:\n%s\n",
                    shaderType == GL_VERTEX_SHADER ? "vertex" : "fragment", shader, shaderLog(shader).c_str());
  }
  return shader;
}

bool isGLShaderCompiled(GLuint shader) {
  // Rejecting 0 and non-shader ids before the status query keeps a stale id from raising a GL
  // error and reports it as not compiled.
  if (shader == 0 || !glIsShader(shader)) return false;
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return status == GL_TRUE;
}

bool isGLProgramLinked(GLuint program) {
  if (program == 0 || !glIsProgram(program)) return false;
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  return status == GL_TRUE;
}

GLuint linkGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                     int fragmentCount, GLuint* vertexShaderOut, GLuint* fragmentShaderOut) {
  GLuint vs = compileGLShader(vertexSources, vertexCount, GL_VERTEX_SHADER);
  GLuint fs = compileGLShader(fragmentSources, fragmentCount, GL_FRAGMENT_SHADER);
  // The ids are handed out before the shaders are deleted below, so they name shaders flagged for
  // deletion that GL frees once no program holds them; if glCreateProgram failed, they are freed
  // at once.
  if (vertexShaderOut) *vertexShaderOut = vs;
  if (fragmentShaderOut) *fragmentShaderOut = fs;
  GLuint program = glCreateProgram();
  if (program == 0) {
    platform::Trace("linkGLProgram: glCreateProgram failed (GL error 0x%x)\n", glGetError());
  } else {
    if (vs) glAttachShader(program, vs);
    if (fs) glAttachShader(program, fs);
    glLinkProgram(program);
    if (!isGLProgramLinked(program)) {
      platform::Trace("linkGLProgram: program %u did not link:\n%s\n", program, programLog(program).c_str());
    }
  }
  // Deletion runs on every path, including a failed glCreateProgram, so no shader object outlives
  // this call except through the program it is attached to.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return program;
}

GLuint createGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                       int fragmentCount) {
  return linkGLProgram(vertexSources, vertexCount, fragmentSources, fragmentCount, nullptr, nullptr);
}

GLProgram::GLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                     int fragmentCount) {
  m_program = linkGLProgram(vertexSources, vertexCount, fragmentSources, fragmentCount, &m_vertexShader,
                            &m_fragmentShader);
  // m_linked must be set before the lookups below, because attribLocation and uniformLocation
  // return -1 without asking GL while it is false.
  m_linked = isGLProgramLinked(m_program);
  m_positionLocation = attribLocation("a_position");
  m_colorLocation = attribLocation("a_color");
  m_texCoordLocation = attribLocation("a_texCoord");
  m_textureLocation = uniformLocation("u_texture");
  m_dSTLocation = uniformLocation("u_dST");
  m_projectionMatLocation = uniformLocation("u_projectionMat");
  m_cameraMatLocation = uniformLocation("u_cameraMat");
  m_modelMatLocation = uniformLocation("u_modelMat");
  m_screenMatrixLocation = uniformLocation("u_screenMatrix");
}

GLProgram::~GLProgram() {
  if (m_program) glDeleteProgram(m_program);
}

GLint GLProgram::attribLocation(const char* name) const {
  // Querying an unlinked program is a GL error, so -1 is answered instead, the same value GL gives
  // for a name the program lacks or has optimised away.
  return m_linked ? glGetAttribLocation(m_program, name) : -1;
}

GLint GLProgram::uniformLocation(const char* name) const {
  return m_linked ? glGetUniformLocation(m_program, name) : -1;
}

// The parameters are stored on the texture object itself, and the texture is left bound on
// GL_TEXTURE_2D of the active unit.
void bindLinearTexture(GLuint texture, GLenum wrapT) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
}

GLuint createRGBATexture(GLuint* textureId, int width, int height, unsigned char** pixelBuffer, int* bufferSize,
                         RGBATextureFill fill, void* userData) {
  GLuint localId = 0;
  unsigned char* localBuffer = nullptr;
  int localSize = 0;
  if (!textureId) textureId = &localId;
  // Only a buffer allocated into the local slot is freed at the end; a caller-supplied slot keeps
  // whatever buffer ends up in it, and the caller then owns that buffer.
  const bool ownSlot = pixelBuffer == nullptr;
  if (!pixelBuffer) pixelBuffer = &localBuffer;
  if (!bufferSize) bufferSize = &localSize;

  if (*textureId == 0) glGenTextures(1, textureId);
  bindLinearTexture(*textureId);

  // Example: 256 x 128 needs 131072 bytes; a buffer recorded at 200000 is kept but *bufferSize
  // becomes 131072, so a later request for 150000 reallocates although the kept buffer had room.
  const int needed = width * height * 4;
  if (!*pixelBuffer) {
    *pixelBuffer = new unsigned char[static_cast<size_t>(needed)];
  } else if (*bufferSize < needed) {
    delete[] *pixelBuffer;
    *pixelBuffer = new unsigned char[static_cast<size_t>(needed)];
  }
  *bufferSize = needed;
  if (fill) fill(*pixelBuffer, width, height, userData);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, *pixelBuffer);
  // Leaves GL_TEXTURE_2D of the active unit at 0, whatever was bound before the call.
  glBindTexture(GL_TEXTURE_2D, 0);
  if (ownSlot) delete[] localBuffer;
  return *textureId;
}

std::uint32_t nextPowerOfTwo(std::uint32_t n) {
  // Subtracting one keeps exact powers fixed, and the shifts copy the top set bit into every lower
  // bit: 37 becomes 36, then 63, and 64 is returned; 64 becomes 63 and returns 64. For 0 the
  // subtraction wraps to all ones and the add wraps back to 0.
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

int bytesPerGLType(int type) {
  switch (type) {
    case GL_UNSIGNED_BYTE:
      return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case 0x85BA:  // 16-bit 8_8 packed types
    case 0x85BB:
      return 2;
    case GL_FLOAT:
      return 4;
    default:
      return 0;
  }
}

int componentsPerGLFormat(int format) {
  switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_ALPHA:
    case GL_LUMINANCE:
      return 1;
    case GL_LUMINANCE_ALPHA:
      return 2;
    case GL_RGB:
      return 3;
    default:
      return 4;
  }
}

float* buildScreenMatrix(float* out, int rank, float viewportX, float viewportY, float viewportWidth,
                         float viewportHeight, float destX, float destY, float destWidth, float destHeight,
                         int orientation) {
  // Starting from identity leaves the z row and column (rank 4) and the last row as identity; only
  // the 2 x 2 block and the top two entries of the last column are written below.
  for (int i = 0; i < rank * rank; ++i) out[i] = 0;
  for (int i = 0; i < rank; ++i) out[i * rank + i] = 1;
  const float sx = destWidth / viewportWidth;
  const float sy = destHeight / viewportHeight;
  // tx and ty place the destination's centre in normalised coordinates. Example: viewport x 0 and
  // width 100, destination x 50 and width 50: sx = 0.5 and tx = (100 + 50) / 100 - 1 = 0.5, so
  // quad x from -1 to 1 lands on 0 to 1, the right half.
  const float tx = (2 * (destX - viewportX) + destWidth) / viewportWidth - 1;
  const float ty = (2 * (destY - viewportY) + destHeight) / viewportHeight - 1;
  // m00 at [0], m10 at [1], m01 at [rank], m11 at [rank + 1].
  float m00 = sx, m10 = 0, m01 = 0, m11 = sy;
  // In cases 2 to 5 the scales change places, so the quad's y axis spans the destination width and
  // its x axis spans the height; case 2 sends the quad point (1, 0) to (0, sy).
  switch (orientation) {
    case 1: m00 = -sx; m10 = 0; m01 = 0; m11 = sy; break;
    case 2: m00 = 0; m10 = sy; m01 = -sx; m11 = 0; break;
    case 3: m00 = 0; m10 = sy; m01 = sx; m11 = 0; break;
    case 4: m00 = 0; m10 = -sy; m01 = sx; m11 = 0; break;
    case 5: m00 = 0; m10 = -sy; m01 = -sx; m11 = 0; break;
    case 6: m00 = -sx; m10 = 0; m01 = 0; m11 = -sy; break;
    case 7: m00 = sx; m10 = 0; m01 = 0; m11 = -sy; break;
    default: break;
  }
  out[0] = m00;
  out[1] = m10;
  out[rank] = m01;
  out[rank + 1] = m11;
  // Column rank - 1 holds the translation: entries 6 and 7 for rank 3, 12 and 13 for rank 4.
  out[rank * (rank - 1)] = tx;
  out[rank * (rank - 1) + 1] = ty;
  return out;
}

float* buildScreenMatrix3(float* out, float viewportX, float viewportY, float viewportWidth, float viewportHeight,
                          float destX, float destY, float destWidth, float destHeight, int orientation) {
  // out must hold 9 floats.
  return buildScreenMatrix(out, 3, viewportX, viewportY, viewportWidth, viewportHeight, destX, destY, destWidth,
                           destHeight, orientation);
}

float* buildScreenMatrix4(float* out, float viewportX, float viewportY, float viewportWidth, float viewportHeight,
                          float destX, float destY, float destWidth, float destHeight, int orientation) {
  // out must hold 16 floats.
  return buildScreenMatrix(out, 4, viewportX, viewportY, viewportWidth, viewportHeight, destX, destY, destWidth,
                           destHeight, orientation);
}
