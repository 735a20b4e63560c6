/*
 * Holds the GLSL sources of the stitching programs as string pieces, plus the C++ that picks and
 * prepares them: veltProgramKey turns a display mode into feature bits, the two split tests
 * classify such a key, veltProgramPreamble turns a key into #version, #extension and #define
 * lines, and VeltGLProgram looks up the locations the sources can declare. The pieces depend on
 * each other: the main vertex shader and the cell-values shader call lensWeights and unwrap of
 * kStitchVertexSource and the sphere functions of kSphereSource, and the corner and per-pixel
 * reflattening shaders call the sphere functions too. A split stitch is ordered: the corner pass
 * fills the turned-corners texture, the lens passes and the cell-values pass read it, and the cell
 * passes read the six targets the cell-values pass wrote. The corner, cell-values and lens-pass
 * shaders work out corners, unwrapping and the one-lens test with the same functions in the same
 * order, which is what lets the passes agree on each triangle.
 */
#include "kavricamera/veltlib/veltglprogram.h"

#include <string>

namespace {

// Shared by the vertex and the fragment shader: the sphere's coordinates.
const char kSphereSource[] = R"GLSL(
precision highp float;

const float PI = 3.14159265358979323846;

// Panorama coordinate (s, t), t = 1 at the north pole, to a direction and back.
vec3 directionOf(vec2 st) {
  float beta = 2.0 * PI * st.x;
  float alpha = PI * (1.0 - st.y);
  return vec3(-sin(alpha) * sin(beta), cos(alpha), sin(alpha) * cos(beta));
}

vec2 texcoordOf(vec3 d) {
  float alpha = acos(clamp(d.y, -1.0, 1.0));
  float beta = atan(-d.x, d.z);
  if (beta < 0.0) beta += 2.0 * PI;
  return vec2(beta / (2.0 * PI), 1.0 - alpha / PI);
}

// The coordinate turned in the sphere by m; at a pole the longitude is taken from the turned
// equator point of the same longitude.
vec2 turnInSphere(mat4 m, vec2 st) {
  vec3 d = (m * vec4(directionOf(st), 1.0)).xyz;
  vec2 r = texcoordOf(d);
  if (abs(d.x) <= 0.000001 && abs(d.z) <= 0.000001) {
    r.x = texcoordOf((m * vec4(directionOf(vec2(st.x, 0.5)), 1.0)).xyz).x;
  }
  return r;
}
// A mesh corner c turned by m; z is the z component of its turned direction.
vec2 turnCorner(mat4 m, vec2 c, out float z) {
  vec2 equator = turnInSphere(m, vec2(c.x, 0.5));
  vec3 d = (m * vec4(directionOf(c), 1.0)).xyz;
  vec2 r = texcoordOf(d);
  if (abs(d.x) <= 0.000001 && abs(d.z) <= 0.000001) r.x = equator.x;
  z = d.z;
  return r;
}
)GLSL";

// lensWeights bounds the blend by the longitudes b0 to b3 where the 88 and 92 degree cones cut the
// latitude circle of radius R; on the equator (t = 0.5, R = 1) they are 88, 92, 268 and 272
// degrees, so beta = 90 degrees gives (0.5, 0.5). Near a pole R drops below cos 88 degrees, b0
// becomes 0 and b1 PI, and the blend spreads over all longitudes. unwrap on (0.95, 0.02, 0.97):
// the spread 0.95 exceeds the way round, 0.05, so 0.02 becomes 1.02, while 0.95 stays, giving
// (0.95, 1.02, 0.97).
const char kStitchVertexSource[] = R"GLSL(
// Left and right lens weights: the left lens owns +z, the right -z, blended linearly in
// longitude where the direction is 88 to 92 degrees away from the z axis.
vec2 lensWeights(vec2 st) {
  float alpha = PI * (1.0 - st.y);
  float beta = 2.0 * PI * st.x;
  float theta0 = PI / 2.0 - 2.0 * PI / 180.0;
  float theta1 = PI / 2.0 + 2.0 * PI / 180.0;
  float z0 = cos(theta0);
  float z1 = cos(theta1);
  float R = abs(sin(alpha));
  float b0 = abs(z0) > R ? 0.0 : acos(z0 / R);
  float b1 = abs(z1) > R ? PI : acos(z1 / R);
  float b2 = 2.0 * PI - b1;
  float b3 = 2.0 * PI - b0;
  if (beta < b0) return vec2(1.0, 0.0);
  if (beta < b1) {
    float wr = b1 > b0 ? (beta - b0) / (b1 - b0) : 0.0;
    return vec2(1.0 - wr, wr);
  }
  if (beta < b2) return vec2(0.0, 1.0);
  if (beta < b3) {
    float wl = b3 > b2 ? (beta - b2) / (b3 - b2) : 0.0;
    return vec2(wl, 1.0 - wl);
  }
  return vec2(1.0, 0.0);
}

// Lifts values of a triangle by 1 where it straddles the seam; ties order by corner.
vec3 unwrap(vec3 v) {
  int iMin = 0;
  int iMax = 0;
  for (int i = 1; i < 3; ++i) {
    if (v[i] < v[iMin]) iMin = i;
    if (v[i] >= v[iMax]) iMax = i;
  }
  if (iMin == iMax) return v;
  int iMid = 3 - iMin - iMax;
  float lo = v[iMin];
  float mid = v[iMid];
  float hi = v[iMax];
  if (hi - lo > lo + 1.0 - hi) {
    lo += 1.0;
    if (hi - mid > mid + 1.0 - hi || lo - mid > mid + 1.0 - lo) mid += 1.0;
  }
  v[iMin] = lo;
  v[iMid] = mid;
  return v;
}

)GLSL";

const char kVertexSource[] = R"GLSL(

in vec4 a_position;
in vec2 a_vertexIndex;
in float a_vertexRole;
#ifdef FLAG_STITCH_WITH_LUT_IN_MESH
in vec2 a_texcoordL;
in vec2 a_texcoordR;
#endif

uniform mat4 u_SPCMMatrix;
uniform mat4 u_CMMatrix;
uniform vec2 u_diffTexcoord;
#if (defined(FLAG_ONE_LENS_PASS) || defined(FLAG_TWO_LENS_PASS)) && defined(FLAG_REFLATTENING_IN_VERTEX)
// Corner k of the mesh (k = vertex coordinate / u_diffTexcoord, from -1) turned, at texel k + 1:
// (s, t, z) as turnCorner gives them.
uniform sampler2D u_turnedCorners;
#endif
#if defined(FLAG_STITCH_WITH_LUT_IN_SHADER) && !defined(FLAG_REFLATTENING_IN_PIXEL)
uniform sampler2D u_lutTexture;
uniform vec2 u_dstSize;
#endif

out vec2 v_texCoord;
#if defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH)
out vec2 v_texcoordL;
out vec2 v_texcoordR;
out vec2 v_lutWeights;
#endif


#ifdef FLAG_REFLATTENING_IN_VERTEX

#if defined(FLAG_ONE_LENS_PASS) || defined(FLAG_TWO_LENS_PASS)
// Set by reflatten: whether every corner of the vertex's triangle takes the left lens alone
// (x), the right lens alone (y). The three vertices of a triangle compute the same corners, so
// they agree.
bvec2 g_oneLens = bvec2(false);
#endif

vec2 reflatten(vec2 i) {
  vec2 d = u_diffTexcoord;
  int role = int(floor(5.0 * a_vertexRole + 0.5));
  vec2 t1;
  vec2 t2;
  if (role == 0) { t1 = i - vec2(0.0, 1.0) * d; t2 = i + vec2(1.0, 0.0) * d; }
  else if (role == 1) { t1 = i + vec2(0.0, 1.0) * d; t2 = i + vec2(1.0, 1.0) * d; }
  else if (role == 2) { t1 = i - vec2(1.0, 1.0) * d; t2 = i - vec2(1.0, 0.0) * d; }
  else if (role == 3) { t1 = i - vec2(1.0, 1.0) * d; t2 = i - vec2(0.0, 1.0) * d; }
  else if (role == 4) { t1 = i + vec2(1.0, 1.0) * d; t2 = i + vec2(1.0, 0.0) * d; }
  else { t1 = i - vec2(1.0, 0.0) * d; t2 = i + vec2(0.0, 1.0) * d; }
  // Every vertex of a triangle turns the same three corners. Snapped to the grid, a corner has
  // bit-identical coordinates in all three, so a corner that lands exactly on the seam falls on
  // the same side of it for each of them.
  vec3 z;
#if defined(FLAG_ONE_LENS_PASS) || defined(FLAG_TWO_LENS_PASS)
  // The corners were turned once for the whole draw (see kCornerFragmentSource).
  vec4 c0 = texelFetch(u_turnedCorners, ivec2(floor(i / d + 0.5)) + 1, 0);
  vec4 c1 = texelFetch(u_turnedCorners, ivec2(floor(t1 / d + 0.5)) + 1, 0);
  vec4 c2 = texelFetch(u_turnedCorners, ivec2(floor(t2 / d + 0.5)) + 1, 0);
  vec2 r0 = c0.xy;
  vec2 r1 = c1.xy;
  vec2 r2 = c2.xy;
  z = vec3(c0.z, c1.z, c2.z);
#else
  vec2 r0 = turnCorner(u_CMMatrix, floor(i / d + 0.5) * d, z.x);
  vec2 r1 = turnCorner(u_CMMatrix, floor(t1 / d + 0.5) * d, z.y);
  vec2 r2 = turnCorner(u_CMMatrix, floor(t2 / d + 0.5) * d, z.z);
#endif
  vec3 s = unwrap(vec3(r0.x, r1.x, r2.x));
  vec3 t = unwrap(vec3(r0.y, r1.y, r2.y));
#if defined(FLAG_ONE_LENS_PASS) || defined(FLAG_TWO_LENS_PASS)
  // The lens weights of a corner are (1, 0) where its direction's z exceeds cos 88 degrees and
  // (0, 1) below cos 92 degrees; the margin covers the rounding of the way through (s, t). A
  // longitude lifted by 1 takes the left lens alone; a lifted latitude may take either.
  const float zBand = 0.0348995 + 0.001;  // cos 88 degrees, and the margin
  bool sLifted = s != vec3(r0.x, r1.x, r2.x);
  bool tLifted = t != vec3(r0.y, r1.y, r2.y);
  g_oneLens = bvec2(!tLifted && all(greaterThan(z, vec3(zBand))),
                    !tLifted && !sLifted && all(lessThan(z, vec3(-zBand))));
#endif
  return vec2(s.x, t.x);
}
#endif

void main() {
  gl_Position = u_SPCMMatrix * a_position;
  vec2 dst = a_vertexIndex;
#ifdef FLAG_REFLATTENING_IN_VERTEX
  dst = reflatten(a_vertexIndex);
#endif
#if defined(FLAG_STITCH_WITH_LUT_IN_SHADER) && !defined(FLAG_REFLATTENING_IN_PIXEL)
  vec4 lut = textureLod(u_lutTexture, 0.5 / u_dstSize + (u_dstSize - 1.0) / u_dstSize * dst, 0.0);
  v_texcoordL = lut.rg;
  v_texcoordR = lut.ba;
  v_lutWeights = lensWeights(dst);
#elif defined(FLAG_STITCH_WITH_LUT_IN_MESH)
  v_texcoordL = a_texcoordL;
  v_texcoordR = a_texcoordR;
  v_lutWeights = lensWeights(dst);
#endif
  v_texCoord = dst;
#if (defined(FLAG_ONE_LENS_PASS) || defined(FLAG_TWO_LENS_PASS)) && defined(FLAG_REFLATTENING_IN_VERTEX)
  // Triangles of the other pass shrink to a point inside the clip volume: they cover no pixel,
  // and the clipper stays idle. (The baked plane mesh needs no such test: its triangles are
  // sorted by lens, and each pass draws its own range of them.)
  bool oneLens = any(g_oneLens);
#ifdef FLAG_ONE_LENS_PASS
  if (!oneLens) gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
#else
  if (oneLens) gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
#endif
#endif
}
)GLSL";

// Under FLAG_CELL_PASS the varyings become globals that cellValues fills before colourOf runs, so
// colourOf serves mesh and cell passes alike. source converts YUV with the BT.601 coefficients; in
// video range a luma of 16/255 maps to 0 and 235/255 to 1. With a matrix shifting x by 0.05,
// textureStep turns c.x = 0.98 into 1.03, weight 0, wrapped to 0.03. A step weight of 0 scales the
// colour by 1 - SECOND_MATRIX_SHARE, 0.75 for RGB, 0.5 for YUV. On the second triangle at f =
// (0.75, 0.5), b = (0.5, 0.25, 0.25) rebuilds (0.75, 0.5) from corners (1, 0), (0, 1), (1, 1).
const char kFragmentSource[] = R"GLSL(

#ifdef FLAG_CELL_PASS
// The values the mesh's vertices would hand over, interpolated per pixel (see cellValues).
vec2 v_texCoord = vec2(0.0);
vec2 v_texcoordL;
vec2 v_texcoordR;
vec2 v_lutWeights;
// The pixel's place in the mesh's cells: x = dot(vec3(window x, y, 1), u_cellX), the same for y;
// the cell is its integer part.
uniform vec3 u_cellX;
uniform vec3 u_cellY;
// Per cell (k, j) and triangle n of it (the first holding the cell's corners (0, 0), (0, 1),
// (1, 0), the second (1, 0), (0, 1), (1, 1)), texel (k, 2j + n) of each target holds the values
// of its vertices 0, 1, 2 as the mesh's vertex shader would compute them. 0: the map's left
// coordinates of vertices 0 and 1 (of a one-lens triangle: its lens's); 1: those of vertex 2,
// then 1e9 for a triangle of the left lens alone, 2e9 of the right alone, 0 for a two-lens one;
// 2: the right coordinates of vertices 0 and 1; 3: those of vertex 2, the left weights of
// vertices 0 and 1; 4: the right weights of vertices 0 and 1, both weights of vertex 2.
uniform sampler2D u_cellValues0;
uniform sampler2D u_cellValues1;
uniform sampler2D u_cellValues2;
uniform sampler2D u_cellValues3;
uniform sampler2D u_cellValues4;
// 5: what the one-lens pass needs of a triangle in one texel: its lens's coordinates at a pixel
// of the cell are a + f.x dx + f.y dy (f: the pixel's place in the cell, 0..1 each way), with a
// in x and y (float bits; a right-lens triangle's a already moved to the right lens's half) and
// dx, dy as two half floats in z and w.
uniform usampler2D u_cellValues5;
uniform ivec2 u_lastCell;
#else
in vec2 v_texCoord;
#if defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH)
in vec2 v_texcoordL;
in vec2 v_texcoordR;
in vec2 v_lutWeights;
#endif
#endif

#ifdef FLAG_YUV_COLORSPACE
uniform sampler2D u_sourceYTexture;
uniform sampler2D u_sourceUTexture;
uniform sampler2D u_sourceVTexture;
#else
uniform sampler2D u_sourceTexture;
#endif
uniform vec2 u_dstSize;
uniform vec2 u_srcSizeL;
uniform vec2 u_srcSizeR;
uniform mat4 u_textureMatrix;
uniform mat4 u_illusionTextureMatrix;
#ifdef FLAG_REFLATTENING_IN_PIXEL
uniform mat4 u_CMMatrix;
#endif

out vec4 fragColor;

vec4 source(vec2 c) {
#ifdef FLAG_YUV_COLORSPACE
  float y = texture(u_sourceYTexture, c).r;
#ifdef FLAG_PACKED_CHROMA
  // U in red and V in green of one plane: one fetch for both.
  vec2 uv = texture(u_sourceUTexture, c).rg - 0.5;
  float u = uv.x;
  float v = uv.y;
#else
  float u = texture(u_sourceUTexture, c).r - 0.5;
  float v = texture(u_sourceVTexture, c).r - 0.5;
#endif
#ifdef FLAG_VIDEO_RANGE
  // Luma 16..235 and chroma 16..240 stretched to the full range.
  y = (y - 16.0 / 255.0) * (255.0 / 219.0);
  u *= 255.0 / 224.0;
  v *= 255.0 / 224.0;
#endif
  return vec4(y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u, 1.0);
#else
  return texture(u_sourceTexture, c);
#endif
}

// Applies m to c; the weight drops to 0 when a component inside 0..1 leaves it (it is then
// brought back by one period).
float textureStep(mat4 m, inout vec2 c) {
  vec2 r = (m * vec4(c, 0.0, 1.0)).xy;
  float w = 1.0;
  if (c.x >= 0.0 && c.x <= 1.0 && (r.x < 0.0 || r.x > 1.0)) {
    w = 0.0;
    r.x += r.x < 0.0 ? 1.0 : -1.0;
  }
  if (c.y >= 0.0 && c.y <= 1.0 && (r.y < 0.0 || r.y > 1.0)) {
    w = 0.0;
    r.y += r.y < 0.0 ? 1.0 : -1.0;
  }
  c = r;
  return w;
}

// The step of the illusion texture matrix. The identity leaves every coordinate where it is, so
// its step is exactly 1: that variant does not work it out.
float illusionStep(inout vec2 c) {
#ifdef FLAG_ILLUSION_IDENTITY
  return 1.0;
#else
  return textureStep(u_illusionTextureMatrix, c);
#endif
}

#ifdef FLAG_YUV_COLORSPACE
const float SECOND_MATRIX_SHARE = 0.5;
#else
const float SECOND_MATRIX_SHARE = 0.25;
#endif

vec4 colourOf(vec2 c) {
#if defined(FLAG_PLAIN_STITCH)
  float lw = u_srcSizeL.x;
  float lh = u_srcSizeL.y;
  float rw = u_srcSizeR.x;
  float rh = u_srcSizeR.y;
  float h = max(lh, rh);
  float k = lw / (lw + rw);
  vec2 src = c.x <= k ? vec2(c.x * (lw + rw) / lw, c.y * h / lh) : vec2((c.x - k) * (lw + rw) / rw, c.y * h / rh);
  float a = textureStep(u_textureMatrix, src);
  return source(src) * a;
#elif defined(FLAG_ONE_LENS_PASS)
  // The triangle takes one lens: its other weight is exactly 0 at every pixel, and the colour
  // is the same as the blend below with that lens's term left out.
  bool right = v_lutWeights.x == 0.0;
  vec2 p = right ? v_texcoordR + vec2(0.5, 0.0) : v_texcoordL;
  vec2 p2 = right ? v_texcoordR : v_texcoordL;
  float a = textureStep(u_textureMatrix, p);
  float b = illusionStep(p2);
  return source(p) * a * (SECOND_MATRIX_SHARE * b + 1.0 - SECOND_MATRIX_SHARE) *
         (right ? v_lutWeights.y : v_lutWeights.x);
#elif defined(FLAG_STITCH_WITH_LUT_IN_SHADER) || defined(FLAG_STITCH_WITH_LUT_IN_MESH)
  vec2 l = v_texcoordL;
  vec2 l2 = v_texcoordL;
  float la = textureStep(u_textureMatrix, l);
  float lb = illusionStep(l2);
  vec4 left = source(l) * la * (SECOND_MATRIX_SHARE * lb + 1.0 - SECOND_MATRIX_SHARE);
  vec2 r = v_texcoordR + vec2(0.5, 0.0);
  vec2 r2 = v_texcoordR;
  float ra = textureStep(u_textureMatrix, r);
  float rb = illusionStep(r2);
  vec4 right = source(r) * ra * (SECOND_MATRIX_SHARE * rb + 1.0 - SECOND_MATRIX_SHARE);
  return left * v_lutWeights.x + right * v_lutWeights.y;
#else
  vec2 p = c;
  vec2 p2 = c;
  float a = textureStep(u_textureMatrix, p);
  float b = illusionStep(p2);
  return source(p) * a * (0.25 * b + 0.75);
#endif
}

#ifdef FLAG_CELL_PASS
// Finds the pixel's cell and the triangle of it the mesh draws the pixel with (the first holds
// corners (0, 0), (0, 1), (1, 0) of the cell, the second (1, 0), (0, 1), (1, 1)), and
// interpolates its three vertices' values linearly, as the rasteriser does.
void cellValues() {
  vec3 w = vec3(gl_FragCoord.xy, 1.0);
  vec2 cellPos = vec2(dot(w, u_cellX), dot(w, u_cellY));
  ivec2 cell = clamp(ivec2(floor(cellPos)), ivec2(0), u_lastCell);
  vec2 f = cellPos - vec2(cell);
  bool second = f.x + f.y > 1.0;
  ivec2 at = ivec2(cell.x, 2 * cell.y + (second ? 1 : 0));
#if defined(FLAG_ONE_LENS_PASS) && defined(FLAG_ILLUSION_IDENTITY)
  // One fetch. Every pixel: those of two-lens triangles take the left lens here and are drawn
  // over by the two-lens pass (see below).
  uvec4 q = texelFetch(u_cellValues5, at, 0);
  v_texcoordL = uintBitsToFloat(q.xy) + f.x * unpackHalf2x16(q.z) + f.y * unpackHalf2x16(q.w);
  v_texcoordR = v_texcoordL;
  v_lutWeights = vec2(1.0, 0.0);
#else
  vec3 b = second ? vec3(1.0 - f.y, 1.0 - f.x, f.x + f.y - 1.0) : vec3(1.0 - f.x - f.y, f.y, f.x);
  vec4 t0 = texelFetch(u_cellValues0, at, 0);
  vec4 t1 = texelFetch(u_cellValues1, at, 0);
  v_texcoordL = b.x * t0.xy + b.y * t0.zw + b.z * t1.xy;
#ifdef FLAG_ONE_LENS_PASS
  // Every pixel: those of two-lens triangles take the left lens here and are drawn over by the
  // two-lens pass (inside the band both lenses' coordinates lie well inside their images, so its
  // alpha is 1 and it replaces what this pass drew).
  v_texcoordR = v_texcoordL;
  v_lutWeights = t1.z > 1.5e9 ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
#else
  if (t1.z != 0.0) discard;
  vec4 t2 = texelFetch(u_cellValues2, at, 0);
  vec4 t3 = texelFetch(u_cellValues3, at, 0);
  vec4 t4 = texelFetch(u_cellValues4, at, 0);
  v_texcoordR = b.x * t2.xy + b.y * t2.zw + b.z * t3.xy;
  v_lutWeights = vec2(dot(b, vec3(t3.zw, t4.z)), dot(b, vec3(t4.xy, t4.w)));
#endif
#endif
}
#endif

#if defined(FLAG_CELL_PASS) && defined(FLAG_ONE_LENS_PASS) && defined(FLAG_ILLUSION_IDENTITY)
// With u_overClearOn the one-lens rectangle is drawn without blending over a target not cleared:
// it writes what blending its colour over a target cleared to u_overClear gives. (Its alpha is 0
// or 1 here, where either way of writing gives exactly that.)
uniform bool u_overClearOn;
uniform vec4 u_overClear;
#endif

void main() {
#ifdef FLAG_CELL_PASS
  cellValues();
#endif
  vec2 c = v_texCoord;
#ifdef FLAG_REFLATTENING_IN_PIXEL
  c = turnInSphere(u_CMMatrix, c);
#endif
  fragColor = colourOf(c);
#if defined(FLAG_CELL_PASS) && defined(FLAG_ONE_LENS_PASS) && defined(FLAG_ILLUSION_IDENTITY)
  if (u_overClearOn) {
    float a = fragColor.a;
    fragColor = vec4(fragColor.rgb * a + u_overClear.rgb * (1.0 - a), a * a + u_overClear.a * (1.0 - a));
  }
#endif
}
)GLSL";

// The corner pass of a split stitch: one triangle covering a target of (columns + 3) x (rows + 3)
// texels; texel k + 1 gets mesh corner k (k from -1 to columns + 1) turned by u_CMMatrix, computed
// by the same function and arithmetic as in the vertex shader, so the values are the same.
const char kCornerVertexSource[] = R"GLSL(
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)GLSL";

// gl_FragCoord lies at texel centres (x + 0.5), so floor minus 1 gives the corner index: texel 0
// holds corner -1 and texel columns + 2 holds corner columns + 1. The corner vertex shader's one
// triangle, with clip corners (-1, -1), (3, -1) and (-1, 3), covers the whole viewport, so every
// texel of the target is written. Red and green keep the turned (s, t), blue the z of the turned
// direction, which the one-lens tests of the lens and cell-values passes read back.
const char kCornerFragmentSource[] = R"GLSL(
uniform mat4 u_CMMatrix;
uniform vec2 u_diffTexcoord;
out vec4 fragColor;
void main() {
  vec2 k = floor(gl_FragCoord.xy) - 1.0;
  float z;
  vec2 r = turnCorner(u_CMMatrix, k * u_diffTexcoord, z);
  fragColor = vec4(r, z, 1.0);
}
)GLSL";

// The cell passes of a split stitch draw rectangles of the mesh's plane (a_position.xy, where the
// mesh's corners lie) placed as the mesh is.
const char kCellVertexSource[] = R"GLSL(
in vec4 a_position;
uniform mat4 u_SPCMMatrix;
void main() {
  gl_Position = u_SPCMMatrix * vec4(a_position.xy, 0.0, 1.0);
}
)GLSL";

// The cell-values pass: one texel per triangle of the mesh in each of five targets (see
// u_cellValues in the fragment source), its vertices' values computed with the same functions and
// in the same order as the mesh's vertex shader does in its lens passes.
const char kCellValuesFragmentSource[] = R"GLSL(
uniform sampler2D u_turnedCorners;
uniform sampler2D u_lutTexture;
uniform vec2 u_dstSize;
uniform vec2 u_grid;  // columns and rows of the mesh
layout(location = 0) out vec4 o_cell0;
layout(location = 1) out vec4 o_cell1;
layout(location = 2) out vec4 o_cell2;
layout(location = 3) out vec4 o_cell3;
layout(location = 4) out vec4 o_cell4;
layout(location = 5) out uvec4 o_cell5;

// The values of the vertex of the given role in cell (k, the row of corners top), computed as the
// vertex shader computes them: the map's coordinates, the lens weights, and whether the
// triangle takes one lens alone.
void vertexValues(int role, int k, int top, out vec4 lut, out vec2 weights, out bool oneLens) {
  // The vertex's own corner and the two others, in the order the vertex shader takes them.
  ivec2 i;
  ivec2 t1;
  ivec2 t2;
  if (role == 0) { i = ivec2(k, top); t1 = i - ivec2(0, 1); t2 = i + ivec2(1, 0); }
  else if (role == 1) { i = ivec2(k, top - 1); t1 = i + ivec2(0, 1); t2 = i + ivec2(1, 1); }
  else if (role == 2) { i = ivec2(k + 1, top); t1 = i - ivec2(1, 1); t2 = i - ivec2(1, 0); }
  else if (role == 3) { i = ivec2(k + 1, top); t1 = i - ivec2(1, 1); t2 = i - ivec2(0, 1); }
  else if (role == 4) { i = ivec2(k, top - 1); t1 = i + ivec2(1, 1); t2 = i + ivec2(1, 0); }
  else { i = ivec2(k + 1, top - 1); t1 = i - ivec2(1, 0); t2 = i + ivec2(0, 1); }
  vec4 c0 = texelFetch(u_turnedCorners, i + 1, 0);
  vec4 c1 = texelFetch(u_turnedCorners, t1 + 1, 0);
  vec4 c2 = texelFetch(u_turnedCorners, t2 + 1, 0);
  vec3 z = vec3(c0.z, c1.z, c2.z);
  vec3 s = unwrap(vec3(c0.x, c1.x, c2.x));
  vec3 t = unwrap(vec3(c0.y, c1.y, c2.y));
  const float zBand = 0.0348995 + 0.001;  // as in the vertex shader
  bool sLifted = s != vec3(c0.x, c1.x, c2.x);
  bool tLifted = t != vec3(c0.y, c1.y, c2.y);
  oneLens = (!tLifted && all(greaterThan(z, vec3(zBand)))) ||
            (!tLifted && !sLifted && all(lessThan(z, vec3(-zBand))));
  vec2 dst = vec2(s.x, t.x);
  lut = textureLod(u_lutTexture, 0.5 / u_dstSize + (u_dstSize - 1.0) / u_dstSize * dst, 0.0);
  weights = lensWeights(dst);
}

// One texel per triangle (cell k, row of cells j, triangle n at (k, 2j + n)); see u_cellValues in
// the fragment source for what the five targets hold.
void main() {
  ivec2 X = ivec2(floor(gl_FragCoord.xy));
  int j = X.y / 2;
  int n = X.y - 2 * j;
  int top = int(u_grid.y) - j;
  vec4 lut[3];
  vec2 w[3];
  bool oneLens = false;
  for (int v = 0; v < 3; ++v) vertexValues(3 * n + v, X.x, top, lut[v], w[v], oneLens);
  // The three vertices find the same corners, so they agree on oneLens; the last one's is kept.
  bool right = w[0].x == 0.0;
  vec2 p0 = oneLens && right ? lut[0].ba : lut[0].rg;
  vec2 p1 = oneLens && right ? lut[1].ba : lut[1].rg;
  vec2 p2 = oneLens && right ? lut[2].ba : lut[2].rg;
  o_cell0 = vec4(p0, p1);
  o_cell1 = vec4(p2, oneLens ? (right ? 2e9 : 1e9) : 0.0, 0.0);
  o_cell2 = vec4(lut[0].ba, lut[1].ba);
  o_cell3 = vec4(lut[2].ba, w[0].x, w[1].x);
  o_cell4 = vec4(w[0].y, w[1].y, w[2]);
  // The one-lens pass's texel: the interpolation of the three vertices written as a + f.x dx +
  // f.y dy (the first triangle's vertices sit at cell corners (0, 0), (0, 1), (1, 0), the
  // second's at (1, 0), (0, 1), (1, 1)). A change of a whole image per cell is no coordinate
  // either lens has; the bound keeps the half floats finite.
  vec2 a = n == 0 ? p0 : p0 + p1 - p2;
  vec2 dx = clamp(n == 0 ? p2 - p0 : p2 - p1, -1.0, 1.0);
  vec2 dy = clamp(n == 0 ? p1 - p0 : p2 - p0, -1.0, 1.0);
  if (oneLens && right) a.x += 0.5;
  o_cell5 = uvec4(floatBitsToUint(a), packHalf2x16(dx), packHalf2x16(dy));
}
)GLSL";

// Passes the position on unchanged, so it must already be in clip space, and hands the per-vertex
// colour and texture coordinate on to the rasteriser; written with attribute and varying, which
// GLSL 1.30 still accepts.
const char kFlatVertexSource[] =
    "attribute vec4 a_position;\n"
    "attribute vec4 a_color;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec4 v_color;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = a_position;\n"
    "  v_color = a_color;\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// Each pixel gets the colour interpolated between the vertices; no texture is read.
const char kFlatFragmentSource[] =
    "varying vec4 v_color;\n"
    "void main() {\n"
    "  gl_FragColor = v_color;\n"
    "}\n";

}  // namespace

// Builds the key from the display mode's bits: 0x10, or else 0x40, says where the lens map is
// read, 0x20 asks for plain stitch, and the low four bits select reflattening. The pass,
// illusion-identity and cell-pass bits are never set here.
int veltProgramKey(int displayMode, bool yuv, bool packedChroma, bool videoRange) {
  int key = 0;
  if (yuv) key |= kVeltKeyYUV;
  // Packed chroma and video range only count for YUV input; with yuv false both are dropped, so an
  // RGB source gets one key whatever they say.
  if (yuv && packedChroma) key |= kVeltKeyPackedChroma;
  if (yuv && videoRange) key |= kVeltKeyVideoRange;
  // The two map placements exclude each other and 0x10 wins: a display mode of 0x50 gives
  // kVeltKeyLUTInShader alone.
  if (displayMode & 0x10)
    key |= kVeltKeyLUTInShader;
  else if (displayMode & 0x40)
    key |= kVeltKeyLUTInMesh;
  // Plain stitch can be set beside either map bit; in the fragment source FLAG_PLAIN_STITCH is
  // tested first, so it decides the colour.
  if (displayMode & 0x20) key |= kVeltKeyPlainStitch;
  // The low nibble is compared as a number, not as bits: 0x14 reflattens in the vertex stage, 0x15
  // per pixel, and 0x17 not at all.
  if ((displayMode & 0x0F) == 4) key |= kVeltKeyReflattenVertex;
  if ((displayMode & 0x0F) == 5) key |= kVeltKeyReflattenPixel;
  return key;
}

// True for a key that reads the map in the shader and reflattens in the vertex stage, with no
// plain stitch, no per-pixel reflattening and no pass bit yet: the variant whose vertex shader
// samples the map per vertex from turned corners. A display mode of 0x14 qualifies; 0x34 does not,
// because of plain stitch.
bool veltLensSplitKey(int key) {
  return (key & (kVeltKeyLUTInShader | kVeltKeyReflattenVertex)) == (kVeltKeyLUTInShader | kVeltKeyReflattenVertex) &&
         !(key & (kVeltKeyPlainStitch | kVeltKeyReflattenPixel | kVeltKeyOneLensPass | kVeltKeyTwoLensPass));
}

// True when, of the listed bits, only the mesh-held map is set; the colour bits and
// kVeltKeyIllusionIdentity may be anything. A display mode of 0x40 qualifies; 0x44 does not, as it
// reflattens in the vertex stage, nor does 0x50, where the shader-read map wins.
bool veltBakedLensSplitKey(int key) {
  return (key & (kVeltKeyLUTInMesh | kVeltKeyLUTInShader | kVeltKeyPlainStitch | kVeltKeyReflattenVertex |
                 kVeltKeyReflattenPixel | kVeltKeyOneLensPass | kVeltKeyTwoLensPass)) == kVeltKeyLUTInMesh;
}

// Returns the lines to put before the shader pieces, one per set bit in a fixed order; the defines
// switch the #ifdef blocks of the pieces.
std::vector<const char*> veltProgramPreamble(int key) {
  // The #version line must precede any other code of the shader, so it is always first.
  std::vector<const char*> lines = {"#version 130\n"};
  if (key & kVeltKeyYUV) lines.push_back("#define FLAG_YUV_COLORSPACE\n");
  if (key & kVeltKeyPackedChroma) lines.push_back("#define FLAG_PACKED_CHROMA\n");
  if (key & kVeltKeyVideoRange) lines.push_back("#define FLAG_VIDEO_RANGE\n");
  if (key & kVeltKeyLUTInShader) lines.push_back("#define FLAG_STITCH_WITH_LUT_IN_SHADER\n");
  if (key & kVeltKeyLUTInMesh) lines.push_back("#define FLAG_STITCH_WITH_LUT_IN_MESH\n");
  if (key & kVeltKeyPlainStitch) lines.push_back("#define FLAG_PLAIN_STITCH\n");
  if (key & kVeltKeyReflattenVertex) lines.push_back("#define FLAG_REFLATTENING_IN_VERTEX\n");
  if (key & kVeltKeyReflattenPixel) lines.push_back("#define FLAG_REFLATTENING_IN_PIXEL\n");
  if (key & kVeltKeyOneLensPass) lines.push_back("#define FLAG_ONE_LENS_PASS\n");
  if (key & kVeltKeyTwoLensPass) lines.push_back("#define FLAG_TWO_LENS_PASS\n");
  if (key & kVeltKeyIllusionIdentity) lines.push_back("#define FLAG_ILLUSION_IDENTITY\n");
  if (key & kVeltKeyCellPass) {
    // The cell-values targets' own layout: explicit outputs, one of them integer, and float bits.
    lines.push_back("#extension GL_ARB_explicit_attrib_location : require\n");
    lines.push_back("#extension GL_ARB_shader_bit_encoding : require\n");
    // packHalf2x16 and unpackHalf2x16, used for the one-lens texel's slopes, come from this
    // extension; with require, a driver lacking any of the three makes compilation fail.
    lines.push_back("#extension GL_ARB_shading_language_packing : require\n");
    lines.push_back("#define FLAG_CELL_PASS\n");
  }
  // The entries point at string literals, which live for the whole run, so the vector stays usable
  // after this call.
  return lines;
}

// Each getter returns the same static array on every call. kVertexSource calls functions of the
// sphere and stitch sources, so those must come before it among a program's sources.
const char* veltSphereShaderSource() { return kSphereSource; }
const char* veltVertexShaderSource() { return kVertexSource; }
const char* veltStitchVertexShaderSource() { return kStitchVertexSource; }
const char* veltCellVertexShaderSource() { return kCellVertexSource; }
const char* veltCellValuesFragmentShaderSource() { return kCellValuesFragmentSource; }
const char* veltFragmentShaderSource() { return kFragmentSource; }
const char* veltCornerVertexShaderSource() { return kCornerVertexSource; }
const char* veltCornerFragmentShaderSource() { return kCornerFragmentSource; }
const char* flatColorVertexShaderSource() { return kFlatVertexSource; }
const char* flatColorFragmentShaderSource() { return kFlatFragmentSource; }

// Looks up every uniform and attribute any variant may declare, once the base class has built the
// program. Which names a program has depends on its defines: u_sourceTexture only without
// FLAG_YUV_COLORSPACE, the Y, U and V samplers only with it.
VeltGLProgram::VeltGLProgram(const char* const* vertexSources, int vertexCount, const char* const* fragmentSources,
                             int fragmentCount)
    : GLProgram(vertexSources, vertexCount, fragmentSources, fragmentCount) {
  m_sourceTextureLocation = uniformLocation("u_sourceTexture");
  m_vertexRoleLocation = attribLocation("a_vertexRole");
  m_diffTexcoordLocation = uniformLocation("u_diffTexcoord");
  m_vertexIndexLocation = attribLocation("a_vertexIndex");
  m_columnsLocation = uniformLocation("u_columns");
  m_rowsLocation = uniformLocation("u_rows");
  m_texcoordLLocation = attribLocation("a_texcoordL");
  m_texcoordRLocation = attribLocation("a_texcoordR");
  m_dstSizeLocation = uniformLocation("u_dstSize");
  m_srcSizeLLocation = uniformLocation("u_srcSizeL");
  m_srcSizeRLocation = uniformLocation("u_srcSizeR");
  m_sourceYTextureLocation = uniformLocation("u_sourceYTexture");
  m_sourceUTextureLocation = uniformLocation("u_sourceUTexture");
  m_sourceVTextureLocation = uniformLocation("u_sourceVTexture");
  m_lutTextureLSLocation = uniformLocation("u_lutTextureLS");
  m_lutTextureLTLocation = uniformLocation("u_lutTextureLT");
  m_lutTextureRSLocation = uniformLocation("u_lutTextureRS");
  m_lutTextureRTLocation = uniformLocation("u_lutTextureRT");
  m_lutTextureLocation = uniformLocation("u_lutTexture");
  m_lutSrcSizeLocation = uniformLocation("u_lutSrcSize");
  // u_illusionTextureMatrix is only read when FLAG_ILLUSION_IDENTITY is not defined.
  m_textureMatrixLocation = uniformLocation("u_textureMatrix");
  m_illusionTextureMatrixLocation = uniformLocation("u_illusionTextureMatrix");
  // u_SPCMMatrix places the mesh in clip space; u_CMMatrix turns directions on the sphere when
  // reflattening.
  m_SPCMMatrixLocation = uniformLocation("u_SPCMMatrix");
  m_CMMatrixLocation = uniformLocation("u_CMMatrix");
  m_turnedCornersLocation = uniformLocation("u_turnedCorners");
  m_cellXLocation = uniformLocation("u_cellX");
  m_cellYLocation = uniformLocation("u_cellY");
  // Looks up u_cellValues0 to u_cellValues5, the five float samplers and the integer one. The
  // temporary string lasts until the end of the full statement, so c_str() stays valid for the
  // lookup.
  for (int i = 0; i < 6; ++i) m_cellValuesLocations[i] = uniformLocation(("u_cellValues" + std::to_string(i)).c_str());
  m_lastCellLocation = uniformLocation("u_lastCell");
  m_gridLocation = uniformLocation("u_grid");
  m_overClearOnLocation = uniformLocation("u_overClearOn");
  m_overClearLocation = uniformLocation("u_overClear");
}

VeltGLProgram::~VeltGLProgram() = default;
