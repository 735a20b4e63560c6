/*
 * Implements the GLFilter base that every image filter builds on. The constructor copies the
 * shader sources behind the version prelude. render lazily builds the 2D or external program, the
 * uniform locations and a vertex array on the shared quad, then sets the screen matrix and
 * source-window uniforms and hands control to the subclass's draw. prepareGLProgram has to run
 * before the uniform calls in render, because the shared locations and the subclass's slots are
 * only looked up there. releaseGLObjects returns a filter to its unbuilt state, so the next render
 * repeats the whole sequence.
 */
#include "kavricamera/veltlib/glfilter.h"

#include <cstring>
#include <mutex>

#include "kavricamera/veltlib/glprogram.h"
#include "kavricamera/veltlib/glvao.h"
#include "kavricamera/veltlib/mesh3d.h"

namespace {

const char kPrelude[] = "#version 130\n";
const char kExternalPrelude[] =
    "#define EXTERNAL\n#define FOR_520\n#extension GL_OES_EGL_image_external : require\n";

// A null s yields an empty string, so every slot of a source array holds a NUL-terminated copy
// that freeSources can delete[].
char* copyString(const char* s) {
  const std::size_t n = s ? std::strlen(s) : 0;
  char* out = new char[n + 1];
  if (n) std::memcpy(out, s, n);
  out[n] = '\0';
  return out;
}

// The prelude followed by copies of the sources.
char** copySources(const char* const* sources, int count, int* total) {
  // A negative count or a null array leaves only the prelude copy, so total is 1; with count 2 the
  // array holds three strings and total is 3.
  if (count < 0 || !sources) count = 0;
  char** out = new char*[count + 1];
  out[0] = copyString(kPrelude);
  for (int i = 0; i < count; ++i) out[i + 1] = copyString(sources[i]);
  *total = count + 1;
  return out;
}

void freeSources(char** sources, int count) {
  if (!sources) return;
  for (int i = 0; i < count; ++i) delete[] sources[i];
  delete[] sources;
}

}  // namespace

GLFilter::GLFilter(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                   int fragmentCount) {
  m_vertexSources = copySources(vertexSources, vertexCount, &m_vertexCount);
  m_fragmentSources = copySources(fragmentSources, fragmentCount, &m_fragmentCount);
}

GLFilter::~GLFilter() {
  // The non-virtual base release is used because a virtual call from a destructor would not reach
  // a subclass override; subclasses free their own extras in their own destructors.
  releaseBaseGLObjects();
  freeSources(m_vertexSources, m_vertexCount);
  freeSources(m_fragmentSources, m_fragmentCount);
}

AutoRef<Mesh3D> GLFilter::sharedQuadMesh() {
  // Made once, by whichever thread renders first; released at process exit.
  static std::once_flag once;
  static AutoRef<Mesh3D> mesh;
  std::call_once(once, [] { mesh = AutoRef<Mesh3D>(createQuadMesh()); });
  return mesh;
}

int GLFilter::render(float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target,
                     int orientation, float originS, float originT, float sizeS, float sizeT) {
  // This runs even for an external target, because the shared uniform locations used below are
  // only ever looked up on the 2D program.
  if (m_program == -1) prepareGLProgram();

  GLint viewport[4] = {0, 0, 0, 0};
  // The destination rectangle is in the current viewport's pixel space, so the screen matrix needs
  // the viewport's origin and size.
  glGetIntegerv(GL_VIEWPORT, viewport);
  m_destX = destX;
  m_destY = destY;
  m_destWidth = destWidth;
  m_destHeight = destHeight;
  float screenMatrix[16];
  buildScreenMatrix4(screenMatrix, static_cast<float>(viewport[0]), static_cast<float>(viewport[1]),
                     static_cast<float>(viewport[2]), static_cast<float>(viewport[3]), destX, destY, destWidth,
                     destHeight, orientation);
  m_originS = originS;
  m_originT = originT;
  m_sizeS = sizeS;
  m_sizeT = sizeT;

  // Built once per filter on the process-wide quad and dropped by releaseGLObjects, which makes
  // the next render build it again.
  if (!m_vertexArray) m_vertexArray = AutoRef<GLVAO>(new GLVAO(sharedQuadMesh(), GL_DYNAMIC_DRAW));

  // Any other target leaves program at -1: no program is selected here, and the uniforms below go
  // to whichever program is current.
  GLint program = -1;
  if (target == GL_TEXTURE_2D) {
    if (m_program == -1) prepareGLProgram();
    program = m_program;
  } else if (target == GL_TEXTURE_EXTERNAL_OES) {
    if (m_externalProgram == -1) buildExternalProgram();
    program = m_externalProgram;
  }
  if (program != -1) {
    // A program that did not build cannot be used: the previous program and source would draw.
    if (!isGLProgramLinked(static_cast<GLuint>(program))) return -1;
    glUseProgram(static_cast<GLuint>(program));
  }
  // All subclass vertex shaders declare these three names; a location of -1 makes GL ignore the
  // call.
  glUniformMatrix4fv(m_screenMatrixLocation, 1, GL_FALSE, screenMatrix);
  glUniform2f(m_texcoordOriginLocation, originS, originT);
  glUniform2f(m_texcoordSizeLocation, sizeS, sizeT);
  return draw(m_vertexArray, texture, target);
}

int GLFilter::render(float destX, float destY, float destWidth, float destHeight, GLuint texture, GLenum target) {
  return render(destX, destY, destWidth, destHeight, texture, target, 0, 0.0f, 0.0f, 1.0f, 1.0f);
}

int GLFilter::draw(AutoRef<GLVAO>&, GLuint, GLenum) { return 0; }

void GLFilter::prepareGLProgramSlots(GLuint) {}

void GLFilter::prepareGLProgram() {
  // The program is built only when none exists, but the lookups run on every call, against the
  // program now held.
  if (m_program == -1) {
    m_program = static_cast<GLint>(createGLProgram(m_vertexSources, m_vertexCount, m_fragmentSources, m_fragmentCount));
  }
  const GLuint program = static_cast<GLuint>(m_program);
  m_screenMatrixLocation = glGetUniformLocation(program, "u_screenMatrix");
  m_texcoordOriginLocation = glGetUniformLocation(program, "u_texcoordOrigin");
  m_texcoordSizeLocation = glGetUniformLocation(program, "u_texcoordSize");
  prepareGLProgramSlots(program);
}

void GLFilter::buildExternalProgram() {
  // The locations looked up on the 2D program serve for this one too.
  const char** fragment = new const char*[m_fragmentCount + 1];
  fragment[0] = kExternalPrelude;
  for (int i = 0; i < m_fragmentCount; ++i) fragment[i + 1] = m_fragmentSources[i];
  m_externalProgram = static_cast<GLint>(createGLProgram(m_vertexSources, m_vertexCount, fragment, m_fragmentCount + 1));
  delete[] fragment;
}

void GLFilter::releaseGLObjects() { releaseBaseGLObjects(); }

void GLFilter::releaseBaseGLObjects() {
  // Each handle is reset after deletion (the vertex array dropped, the programs set to -1), so a
  // second call does nothing and the next render rebuilds.
  if (m_vertexArray) {
    m_vertexArray->releaseGLObjects();
    m_vertexArray = AutoRef<GLVAO>();
  }
  if (m_program != -1) {
    glDeleteProgram(static_cast<GLuint>(m_program));
    m_program = -1;
  }
  if (m_externalProgram != -1) {
    glDeleteProgram(static_cast<GLuint>(m_externalProgram));
    m_externalProgram = -1;
  }
}

void GLFilter::bindSource(GLuint texture, GLenum target, GLint samplerLocation) {
  // Unit 0 is made active before binding, so the sampler value 0 set next refers to this texture.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(target, texture);
  glUniform1i(samplerLocation, 0);
}
