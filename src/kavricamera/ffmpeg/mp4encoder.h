// CMp4Encoder: turns one camera MP4 into a new MP4 on a thread of its own. It decodes the video
// stream, hands every picture as one contiguous planar YUV 4:2:0 buffer (full range, BT.601
// matrix: what the stitching shader expects) to the frame callback, encodes the RGB pictures the
// callback gives back (EncodeRGBFrame) as H.264, copies the audio stream packet by packet and
// posts progress to the owner window.
//
// Threads: the owner (the export pool's worker) constructs, calls SetWindow, SetCallbacks, Open,
// polls GetState, may call Stop, and destroys. The transcoder's thread runs Run, every callback
// and EncodeRGBFrame. The state is atomic; Stop waits for the packet being handled.
// Behind the transcoder's thread an encoding thread of its own (started and joined by Run)
// converts the handed-back pictures to YUV and encodes and writes them, so that the next picture
// is decoded and stitched meanwhile: EncodeRGBFrame copies the picture into the read-back picture
// and queues it in one of two slots (it waits only while both slots are taken or the read-back
// picture is not yet converted, which the encoding thread does before encoding it). The muxer is shared under a lock with the audio
// packets written by the transcoder's thread. docs/export-pipeline.md has the design.
//
// Progress: WM_EXPORT_PROGRESS (job index, ten-thousandths, below 10000) as pictures are
// stitched, from the picture's media time against the video's duration (from bytes read when the
// duration is unknown), each value posted once.
//
// Outcome: the thread ends in EncoderFinished only when every packet was read, decoded, encoded
// and written, the encoder drained and the file completed; the output is written beside its
// final name and renamed into place then. A read, decode, encode or write error ends in
// EncoderFailed; Stop in EncoderStopped. The outcome is decided under the transcoder's lock,
// as Stop is: a finished state always has its output in place, a stopped or failed one none. Destroying a transcoder that did not finish removes
// the output and posts WM_EXPORT_FAILED_NOTICE ("<input name>TransCoding Failed") to the owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavricamera/ffmpeg/durvexthread.h"
#include "platform/messages.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

enum EncoderState {
  EncoderIdle = 0,
  EncoderRunning = 1,
  EncoderStopped = 2,
  EncoderFinished = 3,
  EncoderFailed = 4,
};

// Scoped guard of a mutex (the transcoder's lock).
class CritSecGuard {
 public:
  explicit CritSecGuard(std::recursive_mutex& m) : m_mutex(m) { m_mutex.lock(); }
  ~CritSecGuard() { m_mutex.unlock(); }
  CritSecGuard(const CritSecGuard&) = delete;
  CritSecGuard& operator=(const CritSecGuard&) = delete;

 private:
  std::recursive_mutex& m_mutex;
};

class CMp4Encoder : public DurvexTool::Thread {
 public:
  // Frame: context, contiguous YUV 4:2:0 picture (Y w*h, then U and V (w/2)*(h/2)), w, h, and
  // the picture's presentation time in microseconds from the start of the video stream.
  using FrameCallback = void (*)(void* context, const std::uint8_t* yuv, int width, int height, std::int64_t t);
  using StageCallback = void (*)(void* context);
  // Asked on the transcoder's thread before each packet is read (between pictures). With block
  // false it answers at once; with block true it waits while the export is paused. GateGo: go on;
  // GatePaused (only when not blocking): the export is paused; GateStop: end as stopped.
  enum GateAnswer { GateGo = 0, GatePaused = 1, GateStop = 2 };
  using GateCallback = int (*)(void* context, bool block);

  CMp4Encoder();
  ~CMp4Encoder() override;

  void SetWindow(HWND owner, int jobIndex, bool mpeg4 = false);
  void SetCallbacks(FrameCallback onFrame, StageCallback onBegin, StageCallback onEnd, void* context);
  // Before Open. A paused export first finishes and writes the pictures already handed over, so
  // the output stops growing while it waits.
  void SetGate(GateCallback gate, void* context) {
    m_gate = gate;
    m_gateContext = context;
  }

  // Opens input and output and starts the thread. False (state EncoderFailed, nothing running)
  // when anything fails; a message on standard output names what.
  bool Open(const std::wstring& inputPath, const std::wstring& outputPath);
  // Ends a running transcode before its next packet; a transcode that already ended keeps its
  // state. Blocks while a packet is being handled.
  void Stop();
  EncoderState GetState() const { return static_cast<EncoderState>(m_state.load()); }
  // Why writing the output failed, as the system said it (an AVERROR: AVERROR(ENOSPC) for a full
  // disk); 0 while no write of the output has failed. Read once the state is no longer running.
  int GetOutputError() const { return m_outputError.load(); }

  // Encodes one packed RGB picture (width*height*3 bytes) as the picture whose frame callback is
  // running: the picture is copied and encoded on the encoding thread. False on a size mismatch
  // or when encoding or writing has failed (the transcode then fails; an error in encoding this
  // picture fails it too, once the encoding thread meets it).
  bool EncodeRGBFrame(const std::uint8_t* pixels, std::size_t byteCount);
  // The same for a contiguous YUV 4:2:0 picture in the frame callback's layout.
  bool EncodeYUVBuffer(const std::uint8_t* yuv);
  // The same without a copy: BeginRGBAFrame gives the memory for a packed RGBA picture (rows
  // strideBytes apart, a multiple of 4; alpha is ignored) to fill, EndRGBAFrame hands it over.
  // Null (the transcode then fails) when encoding or writing has failed. A picture begun and not
  // ended is dropped by the next BeginRGBAFrame.
  std::uint8_t* BeginRGBAFrame(int* strideBytes);
  bool EndRGBAFrame();
  // The decoder's own planes of the picture whose frame callback is running. A callback set up
  // with SetDecodedPlanesAccepted (before Open) is given them instead of a converted picture
  // (its yuv is then null) when the decoder's picture needs no more than a range change to be
  // full-range BT.601 4:2:0: an even-sized YUV 4:2:0 picture with the BT.601 matrix (or none
  // given), of either range. Other pictures are converted as before and this gives null.
  struct DecodedPlanes {
    const std::uint8_t* data[3] = {nullptr, nullptr, nullptr};  // Y, U, V
    int linesize[3] = {0, 0, 0};                                // bytes from row to row
    bool videoRange = false;  // luma 16..235 and chroma 16..240 rather than 0..255
  };
  void SetDecodedPlanesAccepted(bool accepted) { m_acceptPlanes = accepted; }
  const DecodedPlanes* GetDecodedPlanes() const { return m_planesGiven ? &m_planes : nullptr; }
  // Called by a frame callback that could not produce its picture: the transcode fails.
  void ReportFrameFailure() { m_failed = true; }

  float GetFrameRate() const;
  const std::wstring& GetInputPath() const { return m_inputPath; }
  const std::wstring& GetOutputPath() const { return m_outputPath; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }

  // Camera data of the open input; sizes of 0 or less mean none.
  std::int64_t GetLutOffset() const { return m_lutOffset; }
  std::int64_t GetLutSize() const { return m_lutSize; }
  const std::uint8_t* GetGyroData() const { return m_gyroData.empty() ? nullptr : m_gyroData.data(); }
  std::int64_t GetGyroDataSize() const { return static_cast<std::int64_t>(m_gyroData.size()); }
  std::int64_t GetGyroStride() const { return m_gyroStride; }

  // Opens path as the input (streams probed); false when it cannot be read.
  bool TryOpenInput(const std::wstring& path);

  // Nearest integer of num/den halves rounding down: the video track timescale of a codec time
  // base (den/2)/num, e.g. 1/60 -> 30, 4/60 -> 7, 1/25 -> 12.
  static int RoundNearest(int num, int den);

 protected:
  void Run() override;

 private:
  bool OpenOutput();
  bool AddVideoStream();
  bool AddAudioStream();
  bool ReadCameraData();
  bool DecodeAndStitch(AVPacket* packet);  // nullptr drains the decoder
  bool WriteEncoded(AVFrame* picture);      // nullptr drains the encoder
  bool WritePacket(AVPacket* packet);       // the muxer, under its lock
  bool PrepareYuvScaler();
  bool AllocateConverted();
  bool ConvertDecoded();
  bool TakeDecodedPlanes();  // true: m_planes hold the decoded picture, nothing to convert

  // The encoding stage: two picture slots between the transcoder's thread and the encoding thread.
  // A handed-back packed picture waits in m_packed (one for both slots) until the encoding thread
  // has converted it into its slot's YUV picture.
  struct Slot {
    AVFrame* yuv = nullptr;  // the picture the encoder is given
    bool fromPacked = false;  // the picture is still in m_packed, to convert
    std::int64_t pts = 0;
  };
  static constexpr int kSlots = 2;
  bool StartEncodeStage();
  // Waits until every queued picture is encoded (drain) or drops them, and ends the thread.
  void StopEncodeStage(bool drain);
  // A free slot (and with packed, m_packed free too), or nullptr once encoding has failed.
  Slot* AcquireSlot(bool packed = false);
  // A free slot whose packed picture has this pixel format, writable; nullptr on failure.
  Slot* AcquirePackedSlot(int format);
  void QueueSlot(Slot* slot);  // hands a filled slot to the encoding thread
  void EncodeStageLoop();
  bool EncodeSlot(Slot& slot);
  bool ConvertPacked(AVFrame* picture);  // m_packed into picture (YUV 4:2:0)
  bool PrepareRgbScaler(int format);
  bool PassGate();  // false: the export was told to stop
  void PostProgress(std::uint64_t bytesRead);
  void PostProgressTime(std::int64_t t);  // t: microseconds of the picture just stitched
  void PostProgressValue(LPARAM value);
  void Close();
  void RemoveOutput();
  void NoteOutputError(int result);  // keeps the first failed write's error (the stream's, else result)

  std::wstring m_outputPath;
  std::wstring m_partialPath;  // written here, renamed to m_outputPath when complete
  std::wstring m_inputPath;
  AVStream* m_videoOut = nullptr;
  AVStream* m_audioOut = nullptr;
  AVFormatContext* m_outputContext = nullptr;
  AVFormatContext* m_inputContext = nullptr;
  AVCodecContext* m_decoder = nullptr;
  AVCodecContext* m_encoder = nullptr;
  Slot m_slots[kSlots];
  AVFrame* m_packed = nullptr;  // the handed-back RGB or RGBA picture of a fromPacked slot
  AVFrame* m_packedYuv = nullptr;  // m_packed converted, as the encoder is given it
  AVFrame* m_decoded = nullptr;
  // The contiguous full-range YUV handed to the frame callback; allocated when first needed.
  AVFrame* m_converted = nullptr;
  // What the scaler writes into when its vector stores would run past the rows of m_converted (a
  // plane width that is no multiple of the CPU's vector alignment); copied into m_converted.
  AVFrame* m_scaled = nullptr;
  AVPacket* m_encodedPacket = nullptr;
  int m_videoIndex = -1;
  int m_audioIndex = -1;
  int m_width = -1;
  int m_height = -1;
  std::uint64_t m_inputSize = 0;
  HWND m_owner = nullptr;
  int m_jobIndex = 0;
  bool m_mpeg4 = false;
  SwsContext* m_rgbScaler = nullptr;  // packed pictures of under 10 rows to YUV (encoding thread)
  int m_rgbScalerFormat = -1;
  SwsContext* m_yuvScaler = nullptr;
  bool m_yuvScalerThreaded = false;
  int m_yuvScalerFormat = -1;
  bool m_yuvScalerFullRange = false;
  int m_yuvScalerMatrix = -1;
  bool m_acceptPlanes = false;
  bool m_planesGiven = false;
  DecodedPlanes m_planes;
  FrameCallback m_onFrame = nullptr;
  StageCallback m_onBegin = nullptr;
  StageCallback m_onEnd = nullptr;
  void* m_context = nullptr;
  GateCallback m_gate = nullptr;
  void* m_gateContext = nullptr;
  std::int64_t m_durationUs = 0;    // of the input's video (else the container's); 0: unknown
  std::int64_t m_frameUs = 0;       // one picture's length
  LPARAM m_lastProgress = -1;       // the value posted last
  std::atomic<int> m_state{EncoderIdle};
  std::atomic<bool> m_keepRunning{false};
  std::recursive_mutex m_lock;  // a critical section: Stop may come from a callback

  // Timestamps: encoder time base and the source picture being stitched.
  int m_timescale = 0;
  std::int64_t m_currentPts = 0;
  std::int64_t m_lastPts = INT64_MIN;
  std::int64_t m_videoStart = 0;
  std::atomic<bool> m_failed{false};  // an encode or stitch failure (frame callback or encoding thread)
  std::atomic<int> m_outputError{0};  // GetOutputError
  bool m_pictureEncoded = false;      // the frame callback handed its picture back

  // Encoding stage. The ring of slots [m_slotHead, m_slotHead + m_slotCount) is queued; the
  // encoding thread owns the head slot while it encodes it.
  std::thread m_encodeThread;
  std::mutex m_slotMutex;
  std::condition_variable m_slotChanged;
  int m_slotHead = 0;
  int m_slotCount = 0;
  bool m_encodeQuit = false;
  bool m_packedQueued = false;  // m_packed holds a queued picture not yet converted
  std::mutex m_muxMutex;  // audio packets (transcoder's thread) and video packets (encoding thread)

  // Camera data.
  std::int64_t m_lutOffset = 0;
  std::int64_t m_lutSize = 0;
  std::vector<std::uint8_t> m_gyroData;
  std::int64_t m_gyroStride = 0;
};
