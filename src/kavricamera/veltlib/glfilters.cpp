/*
 * Defines the GLSL sources and the GLFilter subclasses that use them. Each subclass passes one
 * vertex and one fragment source to the base. After the base has linked the program,
 * prepareGLProgramSlots looks up the subclass's own uniform and attribute names. draw then binds
 * the source on unit 0, uploads the subclass's uniforms and draws the vertex array with its
 * position and texture-coordinate attributes. The three vertex forms use different attribute
 * names, and each subclass must look up the names its chosen shaders declare; a name the program
 * lacks gives location -1, which GL ignores.
 */
#include "kavricamera/veltlib/glfilters.h"

#include <cmath>
#include <cstring>

#include "kavricamera/veltlib/glvao.h"

namespace {

// ---- vertex shaders: the vertex goes through the screen matrix, the texture coordinate
// through the source window ----

// Colour form.
const char kColorVertex[] = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texcoord;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
varying vec4 v_color;
varying vec2 v_texcoord;
void main() {
  gl_Position = u_screenMatrix * (a_position / a_position.w);
  v_color = a_color;
  v_texcoord = a_texcoord * u_texcoordSize + u_texcoordOrigin;
}
)";

// Plain form.
const char kPlainVertex[] = R"(
attribute vec4 a_position;
attribute vec2 a_texcoord;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
varying vec2 v_texcoord;
void main() {
  gl_Position = u_screenMatrix * (a_position / a_position.w);
  v_texcoord = a_texcoord * u_texcoordSize + u_texcoordOrigin;
}
)";

// Image form, with a four- or two-component coordinate attribute.
const char kImageVertex4[] = R"(
attribute vec4 position;
attribute vec4 inputTextureCoordinate;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
varying vec2 textureCoordinate;
void main() {
  gl_Position = u_screenMatrix * (position / position.w);
  textureCoordinate = inputTextureCoordinate.xy * u_texcoordSize + u_texcoordOrigin;
}
)";

// This form divides position by w, so the screen matrix sees a point with w of 1, and it maps the
// two-component coordinate into the source window. For example, with origin (0.25, 0) and size
// (0.5, 1), s = 0 maps to 0.25 and s = 1 maps to 0.75.
const char kImageVertex2[] = R"(
attribute vec4 position;
attribute vec2 inputTextureCoordinate;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
varying vec2 textureCoordinate;
void main() {
  gl_Position = u_screenMatrix * (position / position.w);
  textureCoordinate = inputTextureCoordinate * u_texcoordSize + u_texcoordOrigin;
}
)";

// ---- fragment shaders; SOURCE_SAMPLER follows the external-texture prelude ----

#define KC_SAMPLER_MACRO \
  "#ifdef EXTERNAL\n#define SOURCE_SAMPLER samplerExternalOES\n#else\n#define SOURCE_SAMPLER sampler2D\n#endif\n"

// Bilateral blur over a 7x7 grid of taps. The step is the source window over the destination size
// times 5, so taps sit five destination pixels apart (5/640 for a full window 640 pixels wide).
// Each weight is the fixed spatial kernel times a table entry chosen by the squared RGBA distance
// d from the centre colour. d / 3 * 128 is the bin the C++ table fills: bin i covers d from 3i/128
// to 3(i+1)/128. The sum is divided by the total weight.
const char kBilateralFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
uniform float u_gaussianFactors[49];
uniform float u_similaritySigma;
uniform float u_expLUT[128];
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  vec2 step = u_srcSize / u_dstSize * 5.0;
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  int index = 0;
  for (int ds = -3; ds <= 3; ++ds) {
    for (int dt = -3; dt <= 3; ++dt) {
      vec4 p = texture2D(u_texture, v_texcoord + step * vec2(float(ds), float(dt)));
      vec4 diff = c - p;
      float d = dot(diff, diff);
      // d reaches 4 (all four components apart by 1): keep k inside the table.
      int k = min(int(d / 3.0 * 128.0), 127);
      float w = u_gaussianFactors[index] * u_expLUT[k];
      sum += p * w;
      weights += w;
      ++index;
    }
  }
  gl_FragColor = sum / weights;
}
)";

// Colour-cube lookup on a 512x512 image of 8x8 tiles, each tile 64x64 pixels. Blue times 63 picks
// two neighbouring tiles; red and green place the sample inside a tile inset by half a texel; the
// blue fraction mixes the two samples. For example, blue 0.5 gives b = 31.5, so tiles 31 (row 3,
// column 7) and 32 (row 4, column 0) are weighted equally. u_intensity blends the graded colour
// with the original, and source alpha is kept.
const char kColorLookupFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform sampler2D u_lookupTexture;
uniform float u_intensity;
vec2 cubePosition(float tile, vec4 c) {
  float row = floor(tile / 8.0);
  float column = tile - 8.0 * row;
  return vec2(column * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.r,
              row * 0.125 + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * c.g);
}
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  float b = c.b * 63.0;
  vec4 lower = texture2D(u_lookupTexture, cubePosition(floor(b), c));
  vec4 upper = texture2D(u_lookupTexture, cubePosition(ceil(b), c));
  vec4 graded = mix(lower, upper, fract(b));
  gl_FragColor = mix(c, vec4(graded.rgb, c.a), u_intensity);
}
)";

// c * u_colorMatrix treats the colour as a row vector, so output component j is the dot product of
// c with column j. Uploaded without transposition, column j is elements 4j..4j+3 of the C++ array,
// which is why kSepia lists the red weights first. Intensity 1 gives the matrix result alone and
// intensity 0 gives the source.
const char kColorMatrixFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform mat4 u_colorMatrix;
uniform float u_intensity;
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  vec4 m = c * u_colorMatrix;
  gl_FragColor = u_intensity * m + (1.0 - u_intensity) * c;
}
)";

// Inverts RGB and keeps alpha: (0.2, 0.5, 1.0) becomes (0.8, 0.5, 0.0).
const char kInverseColorFragment[] = KC_SAMPLER_MACRO R"(
varying vec4 v_color;
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  gl_FragColor = vec4(1.0 - c.rgb, c.a);
}
)";

// Copies the source, but paints opaque red wherever the coordinate falls outside 0..1, as happens
// when the source window reaches past the texture.
const char kPlainFragment[] = KC_SAMPLER_MACRO R"(
varying vec4 v_color;
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
void main() {
  if (v_texcoord.s < 0.0 || v_texcoord.s > 1.0 || v_texcoord.t < 0.0 || v_texcoord.t > 1.0) {
    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
  } else {
    gl_FragColor = texture2D(u_texture, v_texcoord);
  }
}
)";

// Writes the texture coordinate itself as red and green with blue 1, so the window mapping shows
// across the quad.
const char kTestFragment[] = KC_SAMPLER_MACRO R"(
varying vec4 v_color;
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
void main() {
  gl_FragColor = vec4(v_texcoord.s, v_texcoord.t, 1.0, 1.0);
}
)";

// Kuwahara filter. Four (radius+1) x (radius+1) quadrants meet at the pixel, and each is summed
// for its mean and its mean of squares. The quadrant with the least total RGB variance supplies
// the output colour, with alpha 1. stepSize fixes one tap to a 768x1024 grid whatever the source
// size. Colours in 0..1 keep each variance sum below the starting bound of 100.
const char kKuwaharaFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 textureCoordinate;
uniform SOURCE_SAMPLER inputImageTexture;
uniform int radius;
const vec2 stepSize = vec2(1.0 / 768.0, 1.0 / 1024.0);
void window(int i0, int i1, int j0, int j1, out vec3 mean, out vec3 squares) {
  mean = vec3(0.0);
  squares = vec3(0.0);
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      vec3 c = texture2D(inputImageTexture, textureCoordinate + vec2(float(i), float(j)) * stepSize).rgb;
      mean += c;
      squares += c * c;
    }
  }
}
void main() {
  float n = float((radius + 1) * (radius + 1));
  vec3 m[4];
  vec3 s[4];
  window(-radius, 0, -radius, 0, m[0], s[0]);
  window(0, radius, -radius, 0, m[1], s[1]);
  window(0, radius, 0, radius, m[2], s[2]);
  window(-radius, 0, 0, radius, m[3], s[3]);
  float bound = 100.0;
  vec4 result = vec4(0.0);
  for (int k = 0; k < 4; ++k) {
    vec3 mean = m[k] / n;
    vec3 variance = abs(s[k] / n - mean * mean);
    float sigma = variance.r + variance.g + variance.b;
    if (sigma < bound) {
      bound = sigma;
      result = vec4(mean, 1.0);
    }
  }
  gl_FragColor = result;
}
)";

// Replaces RGB with its luma under weights that sum to 1, so white stays white; alpha is kept.
const char kRGB2YUVFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 v_texcoord;
uniform SOURCE_SAMPLER u_texture;
const vec3 W = vec3(0.2125, 0.7154, 0.0721);
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  float l = dot(c.rgb, W);
  gl_FragColor = vec4(l, l, l, c.a);
}
)";

const char kSimpleBeautyFragment[] = KC_SAMPLER_MACRO R"(
varying vec2 textureCoordinate;
uniform SOURCE_SAMPLER inputImageTexture;
void main() {
  gl_FragColor = texture2D(inputImageTexture, textureCoordinate);
}
)";

// 3x3 Sobel on luma: h is the vertical gradient (bottom row minus top row, middle taps weighted 2)
// and g the horizontal one (right minus left); the result is their length. A flat area gives 0; a
// black-to-white edge gives up to 4 on one axis. It reads u_texture, so that uniform must be
// declared before this text is spliced in.
#define KC_SOBEL_FUNCTION                                                                            \
  "const vec3 W = vec3(0.2125, 0.7154, 0.0721);\n"                                                   \
  "float luma(vec2 at) { return dot(texture2D(u_texture, at).rgb, W); }\n"                           \
  "float sobel(vec2 v, vec2 step) {\n"                                                               \
  "  float topLeft = luma(v + step * vec2(-1.0, 1.0));\n"                                            \
  "  float top = luma(v + step * vec2(0.0, 1.0));\n"                                                 \
  "  float topRight = luma(v + step * vec2(1.0, 1.0));\n"                                            \
  "  float left = luma(v + step * vec2(-1.0, 0.0));\n"                                               \
  "  float right = luma(v + step * vec2(1.0, 0.0));\n"                                               \
  "  float bottomLeft = luma(v + step * vec2(-1.0, -1.0));\n"                                        \
  "  float bottom = luma(v + step * vec2(0.0, -1.0));\n"                                             \
  "  float bottomRight = luma(v + step * vec2(1.0, -1.0));\n"                                        \
  "  float h = -topLeft - 2.0 * top - topRight + bottomLeft + 2.0 * bottom + bottomRight;\n"         \
  "  float g = -bottomLeft - 2.0 * left - topLeft + bottomRight + 2.0 * right + topRight;\n"         \
  "  return length(vec2(h, g));\n"                                                                   \
  "}\n"

// Inverted edge map: grey = 1 - magnitude * strength, so flat areas are white and edges dark. The
// step is one destination pixel in texture units (1/640 for a full window 640 pixels wide).
const char kSobelSketchFragment[] = KC_SAMPLER_MACRO
    "varying vec2 v_texcoord;\n"
    "uniform SOURCE_SAMPLER u_texture;\n"
    "uniform vec2 u_dstSize;\n"
    "uniform vec2 u_srcSize;\n"
    "uniform float u_edgeStrength;\n" KC_SOBEL_FUNCTION R"(
void main() {
  float grey = 1.0 - sobel(v_texcoord, u_srcSize / u_dstSize) * u_edgeStrength;
  gl_FragColor = vec4(vec3(grey), 1.0);
}
)";

// Posterises each channel to u_quantizationLevels steps and paints black where the edge magnitude
// reaches the threshold. With 10 levels, 0.46 becomes floor(5.1) / 10 = 0.5.
const char kToonFragment[] = KC_SAMPLER_MACRO
    "varying vec2 v_texcoord;\n"
    "uniform SOURCE_SAMPLER u_texture;\n"
    "uniform vec2 u_dstSize;\n"
    "uniform vec2 u_srcSize;\n"
    "uniform float u_threshold;\n"
    "uniform float u_quantizationLevels;\n" KC_SOBEL_FUNCTION R"(
void main() {
  vec4 c = texture2D(u_texture, v_texcoord);
  float magnitude = sobel(v_texcoord, u_srcSize / u_dstSize);
  vec3 posterised = floor(c.rgb * u_quantizationLevels + 0.5) / u_quantizationLevels;
  gl_FragColor = magnitude < u_threshold ? vec4(posterised, c.a) : vec4(0.0, 0.0, 0.0, c.a);
}
)";

// Single-entry arrays, because the GLFilter constructor takes arrays of sources.
const char* const kColorVertexArray[] = {kColorVertex};
const char* const kPlainVertexArray[] = {kPlainVertex};

}  // namespace

// ---- GLBilateralFilter ----

namespace {
const char* const kBilateralFragmentArray[] = {kBilateralFragment};
}

GLBilateralFilter::GLBilateralFilter() : GLFilter(kColorVertexArray, 1, kBilateralFragmentArray, 1) {}

void GLBilateralFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
  m_srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
  m_gaussianFactorsLocation = glGetUniformLocation(program, "u_gaussianFactors");
  m_similaritySigmaLocation = glGetUniformLocation(program, "u_similaritySigma");
  m_expLUTLocation = glGetUniformLocation(program, "u_expLUT");
}

int GLBilateralFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  // The tables are filled once per filter, on its first draw, but they are uploaded on every draw,
  // so a program rebuilt after release gets them again.
  if (!m_tablesMade) {
    // Binomial coefficients that sum to 64, so the 7x7 products over 4096 sum to 1. The centre
    // weight is 400/4096 ≈ 0.098 and each corner weight is 1/4096.
    const float row[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) m_kernel[i * 7 + j] = row[i] * row[j] / 4096.0f;
    const double sigma = 0.03;
    // Entry i holds exp(-x / (2 sigma^2)) at the midpoint x of bin i, which matches the shader's
    // binning. With sigma 0.03, bin 0 (x ≈ 0.0117) gives about 0.0015, and the entries fall
    // towards 0 as the distance grows.
    for (int i = 0; i < 128; ++i) {
      const double x = (i + 0.5) * 3.0 / 128.0;
      m_similarity[i] = static_cast<float>(std::exp(-x / (2.0 * sigma * sigma)));
    }
    m_tablesMade = true;
  }
  // The destination size is in pixels and the source window size in texture units; the shader
  // divides them to get the tap step.
  glUniform2f(m_dstSizeLocation, m_destWidth, m_destHeight);
  glUniform2f(m_srcSizeLocation, m_sizeS, m_sizeT);
  glUniform1fv(m_gaussianFactorsLocation, 49, m_kernel);
  glUniform1f(m_similaritySigmaLocation, 0.03f);
  glUniform1fv(m_expLUTLocation, 128, m_similarity);
  // A null vertex array draws nothing and still returns 0.
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLColorLookupFilter ----

namespace {
const char* const kColorLookupFragmentArray[] = {kColorLookupFragment};
}

// Uses the plain vertex form; the cube texture is supplied through setLookupTexture after
// construction.
GLColorLookupFilter::GLColorLookupFilter() : GLFilter(kPlainVertexArray, 1, kColorLookupFragmentArray, 1) {}

GLColorLookupFilter::~GLColorLookupFilter() {
  // The filter owns the cube texture. It is deleted here unless releaseGLObjects already deleted
  // it and reset the id to -1.
  if (m_lookupTexture != -1) {
    const GLuint id = static_cast<GLuint>(m_lookupTexture);
    glDeleteTextures(1, &id);
  }
}

void GLColorLookupFilter::prepareGLProgramSlots(GLuint program) {
  m_intensityLocation = glGetUniformLocation(program, "u_intensity");
  m_lookupTextureLocation = glGetUniformLocation(program, "u_lookupTexture");
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLColorLookupFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  // Without its cube the shader would grade through whatever unit 1 holds.
  if (m_lookupTexture == -1) return -1;
  // The active unit is saved because the cube goes on unit 1; it is restored after drawing, so
  // callers find the unit they left.
  GLint activeUnit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
  bindSource(texture, target, m_textureLocation);
  // Putting the cube on unit 1 keeps it apart from the source, which bindSource placed on unit 0.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_lookupTexture));
  glUniform1i(m_lookupTextureLocation, 1);
  glUniform1f(m_intensityLocation, m_intensity);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  glActiveTexture(static_cast<GLenum>(activeUnit));
  return 0;
}

void GLColorLookupFilter::releaseGLObjects() {
  // After this the filter has no cube, so draw returns -1 until a new one is set; the base call
  // then drops the vertex array and the programs.
  if (m_lookupTexture != -1) {
    const GLuint id = static_cast<GLuint>(m_lookupTexture);
    glDeleteTextures(1, &id);
    m_lookupTexture = -1;
  }
  GLFilter::releaseGLObjects();
}

// ---- GLColorMatrixFilter ----

namespace {
const char* const kColorMatrixFragmentArray[] = {kColorMatrixFragment};
}

GLColorMatrixFilter::GLColorMatrixFilter(const float* matrix16, float intensity)
    : GLFilter(kPlainVertexArray, 1, kColorMatrixFragmentArray, 1), m_intensity(intensity) {
  // The 16 floats are kept in column order, as glUniformMatrix4fv reads them without
  // transposition.
  std::memcpy(m_matrix, matrix16, sizeof m_matrix);
}

void GLColorMatrixFilter::prepareGLProgramSlots(GLuint program) {
  m_intensityLocation = glGetUniformLocation(program, "u_intensity");
  m_colorMatrixLocation = glGetUniformLocation(program, "u_colorMatrix");
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLColorMatrixFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  glUniform1f(m_intensityLocation, m_intensity);
  glUniformMatrix4fv(m_colorMatrixLocation, 1, GL_FALSE, m_matrix);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLInverseColorFilter, GLPlainFilter, GLTestFilter ----

GLInverseColorFilter::GLInverseColorFilter() : GLInverseColorFilter(kInverseColorFragment) {}

// Lets the plain and test filters reuse this class's slots and draw with another fragment source.
// Passing the parameter's address is enough, because the base copies the string during
// construction.
GLInverseColorFilter::GLInverseColorFilter(const char* fragmentSource)
    : GLFilter(kColorVertexArray, 1, &fragmentSource, 1) {}

void GLInverseColorFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
  m_srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_colorLocation = glGetAttribLocation(program, "a_color");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLInverseColorFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  glUniform2f(m_dstSizeLocation, m_destWidth, m_destHeight);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// Same slots and draw as the inverse filter, with the plain fragment; the cache's fallback for ids
// it does not list.
GLPlainFilter::GLPlainFilter() : GLInverseColorFilter(kPlainFragment) {}

// Same slots and draw, with the coordinate-display fragment; the cache makes it for id -1.
GLTestFilter::GLTestFilter() : GLInverseColorFilter(kTestFragment) {}

// ---- GLKuwaharaFilter ----

namespace {
const char* const kImageVertex4Array[] = {kImageVertex4};
const char* const kKuwaharaFragmentArray[] = {kKuwaharaFragment};
}  // namespace

// This vertex form names its attributes position and inputTextureCoordinate, without the a_ prefix
// the other forms use, so the lookups below use those names.
GLKuwaharaFilter::GLKuwaharaFilter() : GLFilter(kImageVertex4Array, 1, kKuwaharaFragmentArray, 1) {}

void GLKuwaharaFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "inputImageTexture");
  m_radiusLocation = glGetUniformLocation(program, "radius");
  m_positionLocation = glGetAttribLocation(program, "position");
  m_texcoordLocation = glGetAttribLocation(program, "inputTextureCoordinate");
}

int GLKuwaharaFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  // A fixed radius of 3 means four 4x4 quadrants, 64 taps per pixel.
  glUniform1i(m_radiusLocation, 3);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLRGB2YUVFilter ----

namespace {
const char* const kRGB2YUVFragmentArray[] = {kRGB2YUVFragment};
}

// Uses the plain vertex form; only the sampler and the two attributes are looked up.
GLRGB2YUVFilter::GLRGB2YUVFilter() : GLFilter(kPlainVertexArray, 1, kRGB2YUVFragmentArray, 1) {}

void GLRGB2YUVFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLRGB2YUVFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLSimpleBeautyFilter ----

namespace {
const char* const kImageVertex2Array[] = {kImageVertex2};
const char* const kSimpleBeautyFragmentArray[] = {kSimpleBeautyFragment};
}  // namespace

// Two-component image vertex form with a pass-through fragment.
GLSimpleBeautyFilter::GLSimpleBeautyFilter() : GLFilter(kImageVertex2Array, 1, kSimpleBeautyFragmentArray, 1) {}

void GLSimpleBeautyFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "inputImageTexture");
  m_texelWidthLocation = glGetUniformLocation(program, "texelWidthOffset");
  m_texelHeightLocation = glGetUniformLocation(program, "texelHeightOffset");
  m_distanceLocation = glGetUniformLocation(program, "distanceNormalizationFactor");
  m_positionLocation = glGetAttribLocation(program, "position");
  m_texcoordLocation = glGetAttribLocation(program, "inputTextureCoordinate");
}

int GLSimpleBeautyFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  glUniform1f(m_distanceLocation, 8.0f);
  // A texel offset is one destination pixel (1/640 for width 640); a zero size sends 0 instead of
  // dividing by zero.
  glUniform1f(m_texelWidthLocation, m_destWidth != 0.0f ? 1.0f / m_destWidth : 0.0f);
  glUniform1f(m_texelHeightLocation, m_destHeight != 0.0f ? 1.0f / m_destHeight : 0.0f);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLSobelEdgeDetectSketchFilter ----

namespace {
const char* const kSobelSketchFragmentArray[] = {kSobelSketchFragment};
}

// Plain vertex form with the sketch fragment; the cache sets the edge strength to 1.
GLSobelEdgeDetectSketchFilter::GLSobelEdgeDetectSketchFilter()
    : GLFilter(kPlainVertexArray, 1, kSobelSketchFragmentArray, 1) {}

void GLSobelEdgeDetectSketchFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
  m_srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
  m_edgeStrengthLocation = glGetUniformLocation(program, "u_edgeStrength");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLSobelEdgeDetectSketchFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  glUniform2f(m_dstSizeLocation, m_destWidth, m_destHeight);
  // The shader divides the source window size by the destination size to get the Sobel step.
  glUniform2f(m_srcSizeLocation, m_sizeS, m_sizeT);
  glUniform1f(m_edgeStrengthLocation, m_edgeStrength);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}

// ---- GLToonFilter ----

namespace {
const char* const kToonFragmentArray[] = {kToonFragment};
}

// Plain vertex form with the toon fragment; the cache sets threshold 0.25 and 10 levels.
GLToonFilter::GLToonFilter() : GLFilter(kPlainVertexArray, 1, kToonFragmentArray, 1) {}

void GLToonFilter::prepareGLProgramSlots(GLuint program) {
  m_textureLocation = glGetUniformLocation(program, "u_texture");
  m_dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
  m_srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
  m_thresholdLocation = glGetUniformLocation(program, "u_threshold");
  m_quantizationLevelsLocation = glGetUniformLocation(program, "u_quantizationLevels");
  m_positionLocation = glGetAttribLocation(program, "a_position");
  m_texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLToonFilter::draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) {
  bindSource(texture, target, m_textureLocation);
  glUniform2f(m_dstSizeLocation, m_destWidth, m_destHeight);
  glUniform2f(m_srcSizeLocation, m_sizeS, m_sizeT);
  // Levels and threshold come from the filter's setters and are uploaded on every draw.
  glUniform1f(m_quantizationLevelsLocation, m_quantizationLevels);
  glUniform1f(m_thresholdLocation, m_threshold);
  if (vertexArray) vertexArray->draw(m_positionLocation, -1, m_texcoordLocation);
  return 0;
}
