// CMp4Join: makes a stitched equirectangular video out of a dual-fisheye camera recording. It owns
// a CMp4Encoder and serves as its callbacks: every decoded picture is uploaded as three
// single-channel textures, stitched by VeltGLRenderer through the recording's lens maps (or the
// default maps) into an offscreen render texture, read back into the encoder's next picture and
// handed over (the encoder converts and encodes it on its encoding thread). With gyro
// stabilisation on, each frame's gyro matrix turns the view first.
//
// Threads: the owner (the export pool's worker) constructs, calls SetWindow, SetGyroEnabled,
// Start, polls GetState, may call Stop, and destroys. All GL work, and the whole life of the
// offscreen context, is on the transcoder's thread: made at the first picture, released at the
// end callback. Destruction joins the transcoder's thread before anything else goes away.
//
// Failures: a context, map, GL or read-back failure fails the transcode (EncoderFailed): the
// output is removed and the failure notice posted, as for a decode or encode error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavricamera/ffmpeg/mp4encoder.h"
#include "kavricamera/veltlib/autoref.h"
#include "kavricamera/veltlib/glheaders.h"

class WGLContext;
class GLFilterCache;
class VeltGLRenderer;
class GLRenderTexture;
class ExportLUTFolder;

class CMp4Join {
 public:
  CMp4Join();
  virtual ~CMp4Join();
  CMp4Join(const CMp4Join&) = delete;
  CMp4Join& operator=(const CMp4Join&) = delete;

  void SetWindow(HWND owner, int jobIndex);
  // Whether the gyro matrices are applied; the export job reads the option once per job.
  void SetGyroEnabled(bool enabled) { m_gyroEnabled = enabled; }
  // The export job's pause and stop, asked between pictures (CMp4Encoder::SetGate); before Start.
  void SetGate(CMp4Encoder::GateCallback gate, void* context) { m_encoder->SetGate(gate, context); }
  bool Start(const std::wstring& inputPath, const std::wstring& outputPath);
  void Stop();
  EncoderState GetState() const;
  // The transcoder's GetOutputError: why writing the output failed (an AVERROR), 0 when it did not.
  int GetOutputError() const { return m_encoder->GetOutputError(); }

  static void FrameCallback(void* context, const std::uint8_t* yuv, int width, int height, std::int64_t t);
  static void BeginCallback(void* context);
  static void EndCallback(void* context);

  // The gyro record of the picture at t microseconds: fps * t / 1,000,000 rounded to nearest,
  // halves away from zero.
  static std::int64_t GetGyroFrameIndex(float fps, std::int64_t t);
  // The nine floats of record index (clamped to the table: below 0 the first, past the end the
  // last whole record); false when the table holds no whole record or the stride is below 36.
  static bool ReadGyroMatrix(const std::uint8_t* table, std::int64_t tableSize, std::int64_t stride,
                             std::int64_t index, float out[9]);

 private:
  void OnBegin();
  void OnFrame(const std::uint8_t* yuv, int width, int height, std::int64_t t);
  void OnEnd();
  bool SetupGL(int width, int height);
  void ApplyGyroMatrix(std::int64_t index);
  void ReleaseGL();

  std::unique_ptr<CMp4Encoder> m_encoder;
  bool m_gyroEnabled = false;
  WGLContext* m_context = nullptr;
  AutoRef<GLFilterCache> m_filterCache;
  AutoRef<VeltGLRenderer> m_renderer;
  AutoRef<GLRenderTexture> m_renderTexture;
  // The picture's luma plane and its chroma plane (U in red, V in green, half size).
  GLuint m_planes[2] = {0, 0};
  std::vector<std::uint8_t> m_chroma;  // a strip of U and V interleaved for the chroma plane's upload
  const std::uint8_t* m_gyroData = nullptr;
  std::int64_t m_gyroStride = 0;
  std::int64_t m_gyroSize = 0;
  std::int64_t m_ignoredGyroRecords = 0;  // records the gyro rule refused (the first is traced)
  float m_frameRate = 29.97f;  // of the input, taken at the begin callback
  std::unique_ptr<ExportLUTFolder> m_lutFolder;  // this export's own extracted maps
  bool m_setupFailed = false;
};
