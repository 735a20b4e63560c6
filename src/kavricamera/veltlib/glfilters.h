// The engine's eleven image filters. Each reads its source on texture unit 0 (the colour lookup
// filter also reads its lookup image on unit 1) and draws through GLFilter's quad. Same thread
// rules as GLFilter. Luminance weights W = (0.2125, 0.7154, 0.0721).
#pragma once

#include "kavricamera/veltlib/glfilter.h"

// Edge-preserving 7 x 7 blur: binomial kernel times a colour-similarity weight.
class GLBilateralFilter : public GLFilter {
 public:
  GLBilateralFilter();
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_dstSizeLocation = -1, m_srcSizeLocation = -1;
  GLint m_positionLocation = -1, m_texcoordLocation = -1;
  GLint m_gaussianFactorsLocation = -1, m_similaritySigmaLocation = -1, m_expLUTLocation = -1;
  float m_similarity[128];
  float m_kernel[49];
  bool m_tablesMade = false;
};

// Grades colours through a 512 x 512 colour cube (8 x 8 tiles of 64 x 64, blue selects the tile).
class GLColorLookupFilter : public GLFilter {
 public:
  GLColorLookupFilter();
  ~GLColorLookupFilter() override;
  void setIntensity(float intensity) { m_intensity = intensity; }
  float getIntensity() const { return m_intensity; }
  // Takes ownership of the texture (deleted on release); -1 for none.
  void setLookupTexture(GLint texture) { m_lookupTexture = texture; }
  GLint getLookupTexture() const { return m_lookupTexture; }
  // Without a lookup texture nothing is drawn and -1 returned. Leaves the active texture unit
  // as it found it.
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;
  void releaseGLObjects() override;

 private:
  GLint m_intensityLocation = -1, m_lookupTextureLocation = -1, m_textureLocation = -1;
  GLint m_positionLocation = -1, m_texcoordLocation = -1;
  float m_intensity = 1.0f;
  GLint m_lookupTexture = -1;
};

// Colour times a 4 x 4 matrix (16 values column by column), mixed with the source by intensity.
class GLColorMatrixFilter : public GLFilter {
 public:
  GLColorMatrixFilter(const float* matrix16, float intensity);
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_intensityLocation = -1, m_colorMatrixLocation = -1, m_textureLocation = -1;
  GLint m_positionLocation = -1, m_texcoordLocation = -1;
  float m_matrix[16];
  float m_intensity;
};

// (1 - rgb, a).
class GLInverseColorFilter : public GLFilter {
 public:
  GLInverseColorFilter();
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 protected:
  GLInverseColorFilter(const char* fragmentSource);
  GLint m_textureLocation = -1, m_dstSizeLocation = -1, m_srcSizeLocation = -1;
  GLint m_positionLocation = -1, m_colorLocation = -1, m_texcoordLocation = -1;
};

// Painterly smoothing: the mean of the least varied of four windows around the pixel.
class GLKuwaharaFilter : public GLFilter {
 public:
  GLKuwaharaFilter();
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_radiusLocation = -1, m_positionLocation = -1, m_texcoordLocation = -1;
};

// The source where the coordinates lie in [0, 1], opaque red elsewhere.
class GLPlainFilter : public GLInverseColorFilter {
 public:
  GLPlainFilter();
};

// The texture coordinates as colour: (s, t, 1, 1).
class GLTestFilter : public GLInverseColorFilter {
 public:
  GLTestFilter();
};

// Luminance as grey.
class GLRGB2YUVFilter : public GLFilter {
 public:
  GLRGB2YUVFilter();
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_positionLocation = -1, m_texcoordLocation = -1;
};

// Passes the source through (its offsets are set but its shader does not use them).
class GLSimpleBeautyFilter : public GLFilter {
 public:
  GLSimpleBeautyFilter();
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_texelWidthLocation = -1, m_texelHeightLocation = -1;
  GLint m_distanceLocation = -1, m_positionLocation = -1, m_texcoordLocation = -1;
};

// Pencil sketch: 1 - Sobel magnitude x strength, as grey.
class GLSobelEdgeDetectSketchFilter : public GLFilter {
 public:
  GLSobelEdgeDetectSketchFilter();
  void setEdgeStrength(float strength) { m_edgeStrength = strength; }
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_dstSizeLocation = -1, m_srcSizeLocation = -1, m_edgeStrengthLocation = -1;
  GLint m_positionLocation = -1, m_texcoordLocation = -1;
  float m_edgeStrength = 1.0f;
};

// Cartoon: posterised colour, black where the Sobel magnitude reaches the threshold.
class GLToonFilter : public GLFilter {
 public:
  GLToonFilter();
  void setThreshold(float threshold) { m_threshold = threshold; }
  void setQuantizationLevels(float levels) { m_quantizationLevels = levels; }
  float getThreshold() const { return m_threshold; }
  float getQuantizationLevels() const { return m_quantizationLevels; }
  int draw(AutoRef<GLVAO>& vertexArray, GLuint texture, GLenum target) override;
  void prepareGLProgramSlots(GLuint program) override;

 private:
  GLint m_textureLocation = -1, m_dstSizeLocation = -1, m_srcSizeLocation = -1;
  GLint m_thresholdLocation = -1, m_quantizationLevelsLocation = -1;
  GLint m_positionLocation = -1, m_texcoordLocation = -1;
  float m_threshold = 0.2f;
  float m_quantizationLevels = 10.0f;
};
