/*
 * Copies a Mesh3D into a vertex array object, one vertex buffer and one index buffer per
 * primitive, then draws it. Each public GLVAO draw builds an Attribute table and hands it to
 * GLVAOImpl::draw. That method enables those arrays, issues one glDrawElements per primitive and
 * disables them again. Construction and update share upload(), which needs the vertex array bound
 * so each element buffer binding is recorded in it. Every GL-touching step is wrapped in
 * SavedBindings. After releaseGLObjects() the impl is gone and every call returns early or 0.
 */
#include "kavricamera/veltlib/glvao.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Any other value, such as GL_DYNAMIC_COPY, becomes GL_STATIC_DRAW.
GLenum normaliseUsage(GLenum usage) {
  return (usage == GL_STATIC_DRAW || usage == GL_DYNAMIC_DRAW || usage == GL_STREAM_DRAW) ? usage : GL_STATIC_DRAW;
}

// The constructor captures the current bindings, so it must run before anything is bound.
struct SavedBindings {
  GLint vertexArray = 0, arrayBuffer = 0, elementBuffer = 0;
  SavedBindings() {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
  }
  // The element array binding belongs to the vertex array, so that goes back first.
  void restore() const {
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
  }
};

// size is the float count per vertex. offset is a byte offset into the vertex record, passed as
// the pointer argument.
struct Attribute {
  GLint location;
  GLint size;
  std::uintptr_t offset;
};

}  // namespace

class GLVAOImpl {
 public:
  // The vertex array is bound before upload() so the index buffer bindings land in it. Index
  // buffers are made inside upload().
  GLVAOImpl(const AutoRef<Mesh3D>& mesh, GLenum usage) : m_mesh(mesh) {
    usage = normaliseUsage(usage);
    SavedBindings saved;
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    upload(usage);
    saved.restore();
  }

  virtual ~GLVAOImpl() {
    if (!m_indexBuffers.empty()) {
      glDeleteBuffers(static_cast<GLsizei>(m_indexBuffers.size()), m_indexBuffers.data());
    }
    if (m_vertexBuffer != 0) glDeleteBuffers(1, &m_vertexBuffer);
    if (m_vertexArray > 0) glDeleteVertexArrays(1, &m_vertexArray);
    m_mesh = AutoRef<Mesh3D>();
  }

  // m_mesh is set first because upload() reads it. A null mesh uploads an empty vertex buffer and
  // no indices, and draw() then returns early.
  void update(const AutoRef<Mesh3D>& mesh, GLenum usage) {
    usage = normaliseUsage(usage);
    m_mesh = mesh;
    SavedBindings saved;
    glBindVertexArray(m_vertexArray);
    upload(usage);
    saved.restore();
  }

  // first < 0: every primitive whole; otherwise the index range [first, first + rangeCount) of the
  // first primitive.
  void draw(const Attribute* attributes, int count, int first = -1, int rangeCount = 0) {
    const Mesh3D* mesh = m_mesh.get();
    if (!mesh) return;
    SavedBindings saved;
    glBindVertexArray(m_vertexArray);
    // glVertexAttribPointer takes whichever buffer is bound to GL_ARRAY_BUFFER.
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    for (int i = 0; i < count; ++i) {
      if (attributes[i].location < 0) continue;
      const GLuint loc = static_cast<GLuint>(attributes[i].location);
      glEnableVertexAttribArray(loc);
      glVertexAttribPointer(loc, attributes[i].size, GL_FLOAT, GL_FALSE, sizeof(Vertex3D),
                            reinterpret_cast<const void*>(attributes[i].offset));
    }
    const AutoRef<DrawablePrimitive>* prims = mesh->getPrimitives();
    // A range draw touches only the first primitive.
    const int primitives = first < 0 ? mesh->getPrimitiveCount() : std::min(1, mesh->getPrimitiveCount());
    // Stopping at the buffer count also covers a mesh that gained primitives after its last
    // upload.
    for (int i = 0; i < primitives && i < static_cast<int>(m_indexBuffers.size()); ++i) {
      const DrawablePrimitive* p = prims[i].get();
      if (!p) continue;
      int start = 0, indices = p->getIndexCount();
      if (first >= 0) {
        // Example: with 6 indices, first 4 and rangeCount 5 give start 4 and 2 indices. With first
        // 10, start is 6 and indices is 0, so the primitive is skipped.
        start = std::min(first, indices);
        indices = std::min(rangeCount, indices - start);
      }
      if (indices <= 0) continue;
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffers[i]);
      glDrawElements(p->getMode(), indices, GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start) * sizeof(std::uint32_t)));
    }
    // Disabling the arrays keeps this vertex array from carrying enabled arrays into a later draw
    // with another layout.
    for (int i = 0; i < count; ++i) {
      if (attributes[i].location >= 0) glDisableVertexAttribArray(static_cast<GLuint>(attributes[i].location));
    }
    saved.restore();
  }

  GLuint vertexArray() const { return m_vertexArray; }
  GLuint vertexBuffer() const { return m_vertexBuffer; }
  int indexBufferCount() const { return static_cast<int>(m_indexBuffers.size()); }

 private:
  // With the vertex array bound: vertices into the vertex buffer, indices into one buffer per
  // primitive, growing the buffer list when the mesh has more primitives than before.
  void upload(GLenum usage) {
    const Mesh3D* mesh = m_mesh.get();
    const int vertexCount = mesh ? mesh->getVertexCount() : 0;
    const int primitiveCount = mesh ? mesh->getPrimitiveCount() : 0;
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount) * sizeof(Vertex3D),
                 mesh ? mesh->getVertices() : nullptr, usage);
    // The buffer list never shrinks. For example, with 2 buffers and a 5-primitive mesh, 3 new
    // names fill slots 2 to 4.
    if (primitiveCount > static_cast<int>(m_indexBuffers.size())) {
      const size_t had = m_indexBuffers.size();
      m_indexBuffers.resize(static_cast<size_t>(primitiveCount), 0);
      glGenBuffers(static_cast<GLsizei>(m_indexBuffers.size() - had), m_indexBuffers.data() + had);
    }
    for (int i = 0; i < primitiveCount; ++i) {
      const DrawablePrimitive* p = mesh->getPrimitives()[i].get();
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffers[i]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(p ? p->getIndexCount() : 0) * sizeof(std::uint32_t),
                   p ? p->getIndices() : nullptr, usage);
    }
  }

  GLuint m_vertexArray = 0;
  GLuint m_vertexBuffer = 0;
  std::vector<GLuint> m_indexBuffers;  // every index buffer ever made, released together
  AutoRef<Mesh3D> m_mesh;
};

GLVAO::GLVAO(const AutoRef<Mesh3D>& mesh, GLenum usage) : m_impl(new GLVAOImpl(mesh, usage)) {}

GLVAO::~GLVAO() { releaseGLObjects(); }

void GLVAO::draw(GLint positionLocation, GLint colorLocation, GLint texCoordLocation) {
  if (!m_impl) return;
  // The offsets are 0, 16 and 32 bytes: four floats each for position and colour, then two for
  // texture.
  const Attribute a[] = {{positionLocation, 4, 0}, {colorLocation, 4, 16}, {texCoordLocation, 2, 32}};
  m_impl->draw(a, 3);
}

void GLVAO::drawWithLUTTexcoords(GLint positionLocation, GLint leftLocation, GLint rightLocation,
                                 GLint texCoordLocation) {
  if (!m_impl) return;
  const Attribute a[] = {
      {positionLocation, 4, 0}, {leftLocation, 2, 16}, {rightLocation, 2, 24}, {texCoordLocation, 2, 32}};
  m_impl->draw(a, 4);
}

void GLVAO::drawRangeWithLUTTexcoords(GLint positionLocation, GLint leftLocation, GLint rightLocation,
                                      GLint texCoordLocation, int first, int count) {
  // A negative first or a count of 0 draws nothing, so the impl's whole-mesh path is never reached
  // from a range call.
  if (!m_impl || first < 0 || count <= 0) return;
  const Attribute a[] = {
      {positionLocation, 4, 0}, {leftLocation, 2, 16}, {rightLocation, 2, 24}, {texCoordLocation, 2, 32}};
  m_impl->draw(a, 4, first, count);
}

void GLVAO::drawRangeWithVertexScalar(GLint positionLocation, GLint scalarLocation, GLint texCoordLocation,
                                      int first, int count) {
  if (!m_impl || first < 0 || count <= 0) return;
  // Byte 28 is the fourth float of the 16-byte block that draw() reads as colour.
  const Attribute a[] = {{positionLocation, 4, 0}, {scalarLocation, 1, 28}, {texCoordLocation, 2, 32}};
  m_impl->draw(a, 3, first, count);
}

void GLVAO::drawWithVertexScalar(GLint positionLocation, GLint scalarLocation, GLint texCoordLocation) {
  if (!m_impl) return;
  const Attribute a[] = {{positionLocation, 4, 0}, {scalarLocation, 1, 28}, {texCoordLocation, 2, 32}};
  m_impl->draw(a, 3);
}

void GLVAO::updateMesh(const AutoRef<Mesh3D>& mesh, GLenum usage) {
  if (m_impl) m_impl->update(mesh, usage);
}

// m_impl is set to null so the destructor's second call deletes nothing.
void GLVAO::releaseGLObjects() {
  delete m_impl;
  m_impl = nullptr;
}

GLuint GLVAO::getVertexArray() const { return m_impl ? m_impl->vertexArray() : 0; }
GLuint GLVAO::getVertexBuffer() const { return m_impl ? m_impl->vertexBuffer() : 0; }
int GLVAO::getIndexBufferCount() const { return m_impl ? m_impl->indexBufferCount() : 0; }
