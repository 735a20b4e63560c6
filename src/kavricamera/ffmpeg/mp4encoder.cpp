/*
 * Transcodes one recording into an MP4 whose pictures come from a stitching callback, copying
 * audio packets unchanged. Open probes the input, sets up the decoder, reads the camera boxes,
 * creates the output under a temporary name and starts the Thread. Run reads packets, decodes each
 * picture to 4:2:0 YUV or hands over the decoder's planes, and calls the frame callback, which
 * must queue a picture through EncodeRGBFrame, BeginRGBAFrame with EndRGBAFrame, or
 * EncodeYUVBuffer. A ring of slots carries those pictures to an encode thread that converts,
 * encodes and muxes. Only a transcode that ran to the end and was never stopped renames its file
 * into place.
 */
#include "kavricamera/ffmpeg/mp4encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "kavricamera/ffmpeg/rgbtoyuv.h"
#include "kavricamera/ffmpeg/testhooks.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "platform/files.h"
#include "platform/signalstack.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

namespace {

// Counted only for trace lines, and shared by every encoder in the process, hence atomic.
std::atomic<int> g_encodedCounter{1};
std::atomic<int> g_writtenCounter{1};

std::string utf8(const std::wstring& path) { return platform::NativePath(path); }

// Either slash counts as a separator; a path ending in a slash gives an empty name.
std::wstring fileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The YUVJ formats mean full range even when the frame's color_range says nothing.
bool isFullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

constexpr int kDecoderThreads = 2;

// Threads of a scaler working on whole pictures: slices of one picture in parallel.
int scalerThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when unknown; that gives 1 thread, and more than 8 cores
  // still give 8.
  return n == 0 ? 1 : static_cast<int>(std::min(n, 8u));
}

// Unknown or unspecified colorspaces fall back to BT.601 and so take the scalers' plain path; both
// BT.2020 variants share one table.
int swsColorspace(int colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

}  // namespace

CMp4Encoder::CMp4Encoder() = default;

CMp4Encoder::~CMp4Encoder() {
  // Clearing m_keepRunning makes Run leave its read loop at the next packet rather than read the
  // whole input.
  if (m_keepRunning.exchange(false)) Join();
  Join();
  // The contexts are freed only after the transcode thread is gone, since Run uses them.
  Close();
  // Any state but EncoderFinished (failed, stopped, or never run) removes the temporary output
  // and, while the owner window still exists, posts a failure notice.
  if (GetState() != EncoderFinished) {
    RemoveOutput();
    if (m_owner && IsWindow(m_owner))
      PostExportFailedNotice(m_owner, m_jobIndex, fileNameOf(m_inputPath) + L"TransCoding Failed");
  }
}

void CMp4Encoder::SetWindow(HWND owner, int jobIndex, bool mpeg4) {
  m_owner = owner;
  m_jobIndex = jobIndex;
  // mpeg4 picks MPEG-4 Part 2 over H.264 in AddVideoStream, so this must come before Open.
  m_mpeg4 = mpeg4;
}

// onFrame runs on the transcode thread for every decoded picture, and onBegin and onEnd bracket
// the run; Run writes nothing at all while context is null.
void CMp4Encoder::SetCallbacks(FrameCallback onFrame, StageCallback onBegin, StageCallback onEnd, void* context) {
  m_onFrame = onFrame;
  m_onBegin = onBegin;
  m_onEnd = onEnd;
  m_context = context;
}

// Returns den / (2 * num) rounded, ties down. RoundNearest(1, 60) gives n = 30 and f = 30.0, so
// 30; RoundNearest(1001, 60000) gives n = 29, f = 29.97, and 0.97 > 0.03 picks 30. A num of 0
// returns 0 before any division.
int CMp4Encoder::RoundNearest(int num, int den) {
  if (num == 0) return 0;
  const int n = (den / 2) / num;
  const float f = den / 2.0f / num;
  return (f - n > n + 1 - f) ? n + 1 : n;
}

bool CMp4Encoder::TryOpenInput(const std::wstring& path) {
  if (m_inputContext) avformat_close_input(&m_inputContext);
  if (avformat_open_input(&m_inputContext, platform::FileUrl(utf8(path)).c_str(), nullptr, nullptr) != 0) {
    // A failed avformat_open_input frees the context itself; the pointer is only reset.
    m_inputContext = nullptr;
    return false;
  }
  // Probing fills the codec parameters, durations and frame rate that Open reads next.
  if (avformat_find_stream_info(m_inputContext, nullptr) < 0) {
    avformat_close_input(&m_inputContext);
    return false;
  }
  return true;
}

bool CMp4Encoder::Open(const std::wstring& inputPath, const std::wstring& outputPath) {
  auto fail = [this](const char* why) {
    if (why) std::printf("%s", why);
    std::fflush(stdout);
    m_state = EncoderFailed;
    return false;
  };
  // fail leaves the state at EncoderFailed, so this object refuses any further Open.
  if (GetState() != EncoderIdle) return fail("The transcoder is used for one transcode only.\n");
  m_outputPath = outputPath;
  m_inputPath = inputPath;
  std::error_code ec;
  const auto size = fs::file_size(utf8(inputPath), ec);
  // A size error is not fatal; m_inputSize is then not set here, and byte-based progress depends
  // on it.
  if (!ec) m_inputSize = size;

  if (!TryOpenInput(inputPath)) return fail("Couldn't open the input file.\n");
  // With several streams of a kind, the last one of each wins.
  for (unsigned i = 0; i < m_inputContext->nb_streams; ++i) {
    const AVMediaType type = m_inputContext->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) m_videoIndex = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO) m_audioIndex = static_cast<int>(i);
  }
  if (m_videoIndex < 0) return fail("Didn't find a video stream.\n");

  AVStream* videoIn = m_inputContext->streams[m_videoIndex];
  m_width = videoIn->codecpar->width;
  m_height = videoIn->codecpar->height;
  // 4:2:0 chroma planes are half size in both directions, so odd sizes are refused.
  if (m_width < 2 || m_height < 2 || (m_width % 2) || (m_height % 2))
    return fail("The video size must be even and at least 2 x 2.\n");
  const AVCodec* decoder = avcodec_find_decoder(videoIn->codecpar->codec_id);
  if (!decoder) return fail("Couldn't find a video decoder.\n");
  m_decoder = avcodec_alloc_context3(decoder);
  if (!m_decoder || avcodec_parameters_to_context(m_decoder, videoIn->codecpar) < 0)
    return fail("Couldn't set up the video decoder.\n");
  m_decoder->pkt_timebase = videoIn->time_base;
  // Frame threads, each holding pictures of its own (about 11 MiB each at 3840 x 1920). Two keep
  // ahead of the stitch, which takes several times a picture's decoding (a picture is asked for
  // one packet after it was sent); one per core (the default) held about 140 MiB more at 4K for
  // no gain.
  m_decoder->thread_count = kDecoderThreads;
  if (avcodec_open2(m_decoder, decoder, nullptr) < 0) return fail("Couldn't open the video decoder.\n");
  // Timestamps count from this start time; t passed to the callback is relative to it.
  m_videoStart = videoIn->start_time == AV_NOPTS_VALUE ? 0 : videoIn->start_time;
  // The stream's duration is preferred, then the container's (in AV_TIME_BASE units), both turned
  // into microseconds. While m_durationUs is not positive, Run reports byte-based progress
  // instead.
  if (videoIn->duration > 0)
    m_durationUs = av_rescale_q(videoIn->duration, videoIn->time_base, AVRational{1, 1000000});
  else if (m_inputContext->duration > 0)
    m_durationUs = av_rescale_q(m_inputContext->duration, AV_TIME_BASE_Q, AVRational{1, 1000000});
  {
    const AVRational rate = av_guess_frame_rate(m_inputContext, videoIn, nullptr);
    // One frame in microseconds: 30000/1001 gives 1000000 * 1001 / 30000, rounded to 33367.
    if (rate.num > 0 && rate.den > 0) m_frameUs = av_rescale(1000000, rate.den, rate.num);
  }

  av_dump_format(m_inputContext, 0, utf8(inputPath).c_str(), 0);
  // A cut-off recording fails here, before any output file exists.
  if (!ReadCameraData()) return fail("The recording's boxes are broken.\n");
  if (!OpenOutput()) return fail(nullptr);

  // State and flag are set before Start so Run sees a running transcode from its first packet; a
  // failed Start clears the flag and fail marks the state failed.
  m_state = EncoderRunning;
  m_keepRunning = true;
  if (Start() != 0) {
    m_keepRunning = false;
    return fail("Couldn't start the transcoder thread.\n");
  }
  return true;
}

bool CMp4Encoder::OpenOutput() {
  const std::string finalName = utf8(m_outputPath);
  // The container is chosen from the final name, though the bytes go to the temporary file opened
  // below.
  if (avformat_alloc_output_context2(&m_outputContext, nullptr, nullptr, platform::FileUrl(finalName).c_str()) < 0 ||
      !m_outputContext) {
    m_outputContext = nullptr;
    std::printf("Couldn't choose a container for the output.\n");
    return false;
  }
  // The file is written under a short temporary name beside the output and renamed into place.
  const std::string partial = platform::CreateTempFileBeside(finalName, "mp4");
  if (partial.empty()) {
    NoteOutputError(AVERROR(errno));
    std::printf("Couldn't create the output file.\n");
    return false;
  }
  m_partialPath = Utf8ToWide(partial);
  if (const int r = avio_open(&m_outputContext->pb, platform::FileUrl(partial).c_str(), AVIO_FLAG_WRITE); r < 0) {
    NoteOutputError(r);
    std::printf("Couldn't create the output file.\n");
    return false;
  }
  if (!AddVideoStream()) return false;
  // The audio stream is added only when the input has one.
  if (m_audioIndex >= 0 && !AddAudioStream()) return false;
  av_dump_format(m_outputContext, 0, finalName.c_str(), 1);

  AVDictionary* options = nullptr;
  // The mp4 muxer's video track timescale is the time base denominator AddVideoStream chose, so
  // this must follow it.
  av_dict_set_int(&options, "video_track_timescale", m_timescale, 0);
  const int r = avformat_write_header(m_outputContext, &options);
  av_dict_free(&options);
  if (r < 0) {
    NoteOutputError(r);
    std::printf("Couldn't write the output header.\n");
    return false;
  }
  return true;
}

bool CMp4Encoder::AddVideoStream() {
  const AVCodec* codec = avcodec_find_encoder(m_mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H264);
  if (!codec) {
    std::printf("没有找到合适的编码器！\n");
    return false;
  }
  m_videoOut = avformat_new_stream(m_outputContext, nullptr);
  m_encoder = avcodec_alloc_context3(codec);
  if (!m_videoOut || !m_encoder) return false;

  AVStream* videoIn = m_inputContext->streams[m_videoIndex];
  AVRational rate = av_guess_frame_rate(m_inputContext, videoIn, nullptr);
  // A rate that cannot be guessed is taken as 30 frames per second.
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
  // The decoder's codec time base ticks twice per frame; its rounded half is the track timescale.
  // That numbering is exact for whole frame rates; other rates (29.97) keep the source's own
  // time base so that every picture keeps its real presentation time.
  const int rounded = RoundNearest(rate.den, rate.num * 2);
  AVRational timeBase;
  if (rate.den == 1 && rounded == rate.num) {
    timeBase = AVRational{1, rounded};
  } else if (videoIn->time_base.num == 1 && videoIn->time_base.den >= 1000) {
    timeBase = videoIn->time_base;
  } else {
    timeBase = AVRational{1, 90000};
  }
  m_timescale = timeBase.den;

  m_encoder->codec_id = codec->id;
  m_encoder->codec_type = AVMEDIA_TYPE_VIDEO;
  m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  m_encoder->width = m_width;
  m_encoder->height = m_height;
  m_encoder->time_base = timeBase;
  m_encoder->framerate = rate;
  m_encoder->sample_aspect_ratio = videoIn->codecpar->sample_aspect_ratio;
  m_encoder->bit_rate = videoIn->codecpar->bit_rate;
  // A key picture every 30 pictures and no B-pictures, so packets come out in presentation order.
  m_encoder->gop_size = 30;
  m_encoder->keyint_min = 30;
  m_encoder->qmin = m_decoder->qmin;
  m_encoder->qmax = m_decoder->qmax;
  m_encoder->max_b_frames = 0;
  m_encoder->has_b_frames = 0;
  m_encoder->codec_tag = 0;
  // Pictures come from RGB through a BT.601 studio-range conversion; say so.
  m_encoder->color_range = AVCOL_RANGE_MPEG;
  m_encoder->colorspace = AVCOL_SPC_SMPTE170M;
  m_encoder->color_primaries = videoIn->codecpar->color_primaries;
  m_encoder->color_trc = videoIn->codecpar->color_trc;
  // Containers that want global headers get the codec's extradata instead of in-band headers.
  if (m_outputContext->oformat->flags & AVFMT_GLOBALHEADER) m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  if (!m_mpeg4) {
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    // A key picture exactly every 30 pictures, also across scene changes.
    const std::string cpu = kcffmpeg::X264CpuParameter();
    // The CPU parameter string, when not empty, is appended after scenecut=0 with a colon.
    av_dict_set(&options, "x264-params", cpu.empty() ? "scenecut=0" : ("scenecut=0:" + cpu).c_str(), 0);
  }
  const int r = avcodec_open2(m_encoder, codec, &options);
  av_dict_free(&options);
  if (r < 0) {
    std::printf("编码器打开失败！\n");
    return false;
  }
  // Parameters are copied after the encoder is opened so they include what opening produced.
  if (avcodec_parameters_from_context(m_videoOut->codecpar, m_encoder) < 0) return false;
  m_videoOut->time_base = timeBase;
  m_videoOut->codecpar->codec_tag = 0;

  m_encodedPacket = av_packet_alloc();
  if (!m_encodedPacket) return false;
  // Picture memory is allocated at first use: the stitcher's pictures need m_packed and
  // m_packedYuv, YUV pictures handed back need the slots' own.
  m_packed = av_frame_alloc();
  m_packedYuv = av_frame_alloc();
  if (!m_packed || !m_packedYuv) return false;
  m_packedYuv->format = AV_PIX_FMT_YUV420P;
  m_packedYuv->width = m_width;
  m_packedYuv->height = m_height;
  // Each slot only describes its picture here; its buffer is allocated on first use in
  // EncodeYUVBuffer.
  for (Slot& slot : m_slots) {
    slot.yuv = av_frame_alloc();
    if (!slot.yuv) return false;
    slot.yuv->format = AV_PIX_FMT_YUV420P;
    slot.yuv->width = m_width;
    slot.yuv->height = m_height;
  }
  return true;
}

bool CMp4Encoder::AddAudioStream() {
  AVStream* audioIn = m_inputContext->streams[m_audioIndex];
  m_audioOut = avformat_new_stream(m_outputContext, nullptr);
  if (!m_audioOut) return false;
  // Audio is copied without re-encoding; Run rescales its timestamps.
  if (avcodec_parameters_copy(m_audioOut->codecpar, audioIn->codecpar) < 0) {
    std::fprintf(stderr, "Failed to copy context from input to output stream codec context\n");
    return false;
  }
  m_audioOut->codecpar->codec_tag = 0;
  // The muxer may change this time base when the header is written; Run rescales to whatever it
  // holds then.
  m_audioOut->time_base = audioIn->time_base;
  return true;
}

bool CMp4Encoder::ReadCameraData() {
  // Values are reset first so a failure leaves no camera data from an earlier call.
  m_lutOffset = m_lutSize = m_gyroStride = 0;
  m_gyroData.clear();
  ContainerCameraData data;
  // A broken box structure (a cut-off file) is not stitched with guessed maps.
  if (!data.Read(utf8(m_inputPath))) return false;
  m_lutOffset = data.lutOffset;
  m_lutSize = data.lutSize;
  if (data.gyroData && data.gyroDataSize > 0 && data.gyroStride > 0) {
    // data owns its gyro buffer and dies with this function, so the bytes are copied into
    // m_gyroData.
    m_gyroData.assign(data.gyroData, data.gyroData + data.gyroDataSize);
    m_gyroStride = data.gyroStride;
  }
  return true;
}

void CMp4Encoder::Run() {
  bool ok = true;
  bool reachedEnd = false;
  AVPacket* packet = av_packet_alloc();
  m_decoded = av_frame_alloc();
  if (!packet || !m_decoded) ok = false;
  if (!m_context) ok = false;  // nobody would stitch: nothing to write
  // The encode thread runs before any picture can be queued.
  if (ok) ok = StartEncodeStage();

  if (ok) {
    if (m_onBegin) m_onBegin(m_context);
    std::uint64_t bytes = 0;
    AVStream* audioIn = m_audioIndex >= 0 ? m_inputContext->streams[m_audioIndex] : nullptr;
    for (;;) {
      // The gate is asked before each packet, so a pause or stop takes effect between packets.
      if (m_gate && !PassGate()) break;
      const int r = av_read_frame(m_inputContext, packet);
      if (r == AVERROR_EOF) {
        reachedEnd = true;
        break;
      }
      if (r < 0) {
        std::printf("Reading the input failed\n");
        ok = false;
        break;
      }
      // A stop or the destructor is seen after each read; the packet just read is dropped.
      if (GetState() != EncoderRunning || !m_keepRunning) {
        av_packet_unref(packet);
        break;
      }
      // m_lock is held for each packet's decode, stitch and write; Stop takes it too, so a state
      // change waits for the current packet.
      CritSecGuard guard(m_lock);
      bytes += static_cast<std::uint64_t>(packet->size);
      if (packet->stream_index == m_videoIndex) {
        ok = DecodeAndStitch(packet);
      } else if (audioIn && packet->stream_index == m_audioIndex) {
        // PASS_MINMAX leaves AV_NOPTS_VALUE unchanged instead of rescaling it.
        packet->pts = av_rescale_q_rnd(packet->pts, audioIn->time_base, m_audioOut->time_base,
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        packet->dts = av_rescale_q_rnd(packet->dts, audioIn->time_base, m_audioOut->time_base,
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        packet->duration = av_rescale_q(packet->duration, audioIn->time_base, m_audioOut->time_base);
        packet->pos = -1;
        packet->stream_index = m_audioOut->index;
        if (!WritePacket(packet)) {
          std::printf("Writing an audio packet failed\n");
          ok = false;
        }
      }
      av_packet_unref(packet);
      if (!ok) break;
      // Byte progress only when no duration is known; otherwise DecodeAndStitch posts time
      // progress per picture.
      if (m_durationUs <= 0) PostProgress(bytes);
    }
    if (ok && reachedEnd && GetState() == EncoderRunning) {
      CritSecGuard guard(m_lock);
      // A null packet puts the decoder into draining mode so its held pictures come out and get
      // stitched.
      ok = DecodeAndStitch(nullptr);
      // Every queued picture is encoded before the encoder is drained.
      StopEncodeStage(ok);
      // m_failed is set by the encode thread when a queued picture failed.
      if (m_failed) ok = false;
      // A null picture flushes the encoder, muxing the packets it still held.
      if (ok && !WriteEncoded(nullptr)) {
        std::printf("Flushing encoder failed\n");
        ok = false;
      }
      if (ok) {
        if (const int r = av_write_trailer(m_outputContext); r < 0) {
          NoteOutputError(r);
          std::printf("Writing the output trailer failed\n");
          ok = false;
        }
      }
      if (ok) {
        // The result of closing is checked here, unlike in Close, so errors writing the last
        // buffered bytes fail the transcode.
        if (const int r = avio_closep(&m_outputContext->pb); r < 0) {
          NoteOutputError(r);
          ok = false;
        }
      }
    }
  }
  // After a drain this finds no thread and returns; on any other path it stops the encode thread
  // without waiting for queued pictures.
  StopEncodeStage(false);
  if (m_failed) ok = false;
  av_packet_free(&packet);
  av_frame_free(&m_decoded);
  av_frame_free(&m_converted);
  av_frame_free(&m_scaled);

  // Close closes the output before RenameTempFile moves it.
  Close();
  {
    // Decided under the lock Stop takes: a stop either comes first (nothing is placed) or finds
    // the transcode ended (the output stays); the state and the file always agree.
    CritSecGuard guard(m_lock);
    bool placed = false;
    // The file is placed only when the read reached the end, everything succeeded and no Stop came
    // first.
    if (ok && reachedEnd && GetState() == EncoderRunning) {
      placed = platform::RenameTempFile(utf8(m_partialPath), utf8(m_outputPath));
      if (!placed) NoteOutputError(AVERROR(errno));
    }
    if (!placed) RemoveOutput();
    int expected = EncoderRunning;
    // The state moves only from EncoderRunning; a Stop that came first leaves EncoderStopped, with
    // the output already removed.
    m_state.compare_exchange_strong(expected, placed ? EncoderFinished : EncoderFailed);
  }
  // onEnd is called on failure as well, whenever a context was given.
  if (m_context && m_onEnd) m_onEnd(m_context);
  std::fflush(stdout);
}

bool CMp4Encoder::PassGate() {
  int answer = m_gate(m_gateContext, false);
  if (answer == GatePaused) {
    // The pictures already handed over are encoded and written before the wait, so a paused
    // export's output and progress stand still.
    {
      std::unique_lock<std::mutex> lock(m_slotMutex);
      // The wait also ends when the encode thread failed or is not running, so a pause cannot hang
      // on a dead queue.
      m_slotChanged.wait(lock, [this] { return m_slotCount == 0 || m_failed || !m_encodeThread.joinable(); });
    }
    {
      std::lock_guard<std::mutex> lock(m_muxMutex);
      // Flushed under m_muxMutex so no packet is written meanwhile.
      if (m_outputContext && m_outputContext->pb) avio_flush(m_outputContext->pb);
    }
    platform::Trace("CMp4Encoder: job %d paused\n", m_jobIndex);
    // The second call, with true, is made once the handed-over pictures are written; its answer
    // alone decides between going on and stopping.
    answer = m_gate(m_gateContext, true);
    platform::Trace("CMp4Encoder: job %d %s\n", m_jobIndex, answer == GateStop ? "stopped while paused" : "resumed");
  }
  if (answer != GateStop) return true;
  // Stop sets the state Run checks, so nothing is placed.
  Stop();
  return false;
}

bool CMp4Encoder::DecodeAndStitch(AVPacket* packet) {
  int r = avcodec_send_packet(m_decoder, packet);
  // AVERROR_EOF from a decoder already draining is not an error; the loop still collects what is
  // left.
  if (r < 0 && r != AVERROR_EOF) {
    std::printf("Decoding a video packet failed\n");
    return false;
  }
  AVStream* videoIn = m_inputContext->streams[m_videoIndex];
  for (;;) {
    r = avcodec_receive_frame(m_decoder, m_decoded);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    // A picture size that differs from the one probed in Open fails, since every buffer was sized
    // from it.
    if (r < 0 || m_decoded->width != m_width || m_decoded->height != m_height) {
      std::printf("Decoding a video packet failed\n");
      return false;
    }
    // The decoder's own planes are handed over when accepted and already BT.601 4:2:0; otherwise
    // the picture is converted into m_converted.
    m_planesGiven = m_acceptPlanes && TakeDecodedPlanes();
    if (!m_planesGiven && !ConvertDecoded()) {
      std::printf("Converting a video picture failed\n");
      return false;
    }

    std::int64_t ts = m_decoded->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = m_decoded->pts;
    if (ts == AV_NOPTS_VALUE) ts = m_videoStart;
    std::int64_t pts = av_rescale_q_rnd(ts, videoIn->time_base, m_encoder->time_base,
                                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Presentation times must rise: two pictures that both map to 30 become 30 and 31.
    if (m_lastPts != INT64_MIN && pts <= m_lastPts) pts = m_lastPts + 1;
    m_lastPts = pts;
    m_currentPts = pts;
    // t is microseconds since the stream start, for the callback and progress.
    const std::int64_t t = av_rescale_q(ts - m_videoStart, videoIn->time_base, AVRational{1, 1000000});
    // The decoder's picture stays while the callback may read its planes.
    if (!m_planesGiven) av_frame_unref(m_decoded);

    m_pictureEncoded = false;
    // The callback gets a null pixel pointer when the planes were handed over instead. It must
    // queue a picture, which QueueSlot marks in m_pictureEncoded.
    m_onFrame(m_context, m_planesGiven ? nullptr : m_converted->data[0], m_width, m_height, t);
    if (m_planesGiven) {
      m_planesGiven = false;
      av_frame_unref(m_decoded);
    }
    if (m_failed) return false;
    if (!m_pictureEncoded) {
      std::printf("A picture was not stitched\n");
      return false;
    }
    PostProgressTime(t);
  }
}

// The stitching shader reads full-range BT.601. Ranges are set before the scaler is initialised
// (changing them afterwards does not reach swscale's plain-copy path for YUV to YUV); another
// matrix is converted through swscale's RGB cascade.
bool CMp4Encoder::PrepareYuvScaler() {
  const int format = m_decoded->format;
  const bool fullRange = m_decoded->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format);
  const int matrix = swsColorspace(m_decoded->colorspace);
  // A scaler is reused while format, range and matrix stay the same.
  if (m_yuvScaler && format == m_yuvScalerFormat && fullRange == m_yuvScalerFullRange && matrix == m_yuvScalerMatrix)
    return true;
  sws_freeContext(m_yuvScaler);
  m_yuvScaler = sws_alloc_context();
  if (!m_yuvScaler) return false;
  av_opt_set_int(m_yuvScaler, "srcw", m_width, 0);
  av_opt_set_int(m_yuvScaler, "srch", m_height, 0);
  av_opt_set_int(m_yuvScaler, "src_format", format, 0);
  av_opt_set_int(m_yuvScaler, "dstw", m_width, 0);
  av_opt_set_int(m_yuvScaler, "dsth", m_height, 0);
  av_opt_set_int(m_yuvScaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(m_yuvScaler, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
  av_opt_set_int(m_yuvScaler, "src_range", fullRange ? 1 : 0, 0);
  // The output is always full range, as the stitching shader reads it.
  av_opt_set_int(m_yuvScaler, "dst_range", 1, 0);
  // Slices in parallel on the plain path; another matrix goes through swscale's RGB cascade,
  // which is slower threaded than not.
  m_yuvScalerThreaded = matrix == SWS_CS_ITU601;
  av_opt_set_int(m_yuvScaler, "threads", m_yuvScalerThreaded ? scalerThreads() : 1, 0);
  if (sws_init_context(m_yuvScaler, nullptr, nullptr) < 0) {
    sws_freeContext(m_yuvScaler);
    m_yuvScaler = nullptr;
    return false;
  }
  // The source matrix is converted to full-range BT.601; brightness 0 and contrast and saturation
  // 1 << 16, which is 1.0 in 16.16.
  if (matrix != SWS_CS_ITU601)
    sws_setColorspaceDetails(m_yuvScaler, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
  m_yuvScalerFormat = format;
  m_yuvScalerFullRange = fullRange;
  m_yuvScalerMatrix = matrix;
  return true;
}

bool CMp4Encoder::TakeDecodedPlanes() {
  const int format = m_decoded->format;
  // Only planar 4:2:0 in BT.601 can be handed over as it stands.
  if ((format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) || m_width % 2 || m_height % 2 ||
      swsColorspace(m_decoded->colorspace) != SWS_CS_ITU601)
    return false;
  for (int i = 0; i < 3; ++i) {
    // Each row stride must cover a plane row: the width for luma, half of it for chroma.
    if (!m_decoded->data[i] || m_decoded->linesize[i] < (i == 0 ? m_width : m_width / 2)) return false;
    m_planes.data[i] = m_decoded->data[i];
    m_planes.linesize[i] = m_decoded->linesize[i];
  }
  // videoRange is true for studio-range pictures, which the stitcher then has to expand.
  m_planes.videoRange = !(m_decoded->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format));
  return true;
}

bool CMp4Encoder::AllocateConverted() {
  if (m_converted) return true;
  m_converted = av_frame_alloc();
  bool ok = m_converted != nullptr;
  if (ok) {
    m_converted->format = AV_PIX_FMT_YUV420P;
    m_converted->width = m_width;
    m_converted->height = m_height;
    // One contiguous buffer, rows without padding: the frame callback's layout. The scaler
    // stores whole vectors, so it writes there directly only when every plane row is a whole
    // number of them (the padding after the buffer takes what it stores past the last row);
    // otherwise it writes into a frame of padded rows, which is copied over.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, m_width, m_height, 1);
    // For 3840 x 1920 the buffer is 3840 * 1920 * 3 / 2 = 11059200 bytes plus the padding.
    m_converted->buf[0] =
        size > 0 ? kcffmpeg::AllocateScalerPicture(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE) : nullptr;
    ok = m_converted->buf[0] && av_image_fill_arrays(m_converted->data, m_converted->linesize,
                                                     m_converted->buf[0]->data, AV_PIX_FMT_YUV420P, m_width,
                                                     m_height, 1) >= 0;
  }
  // Chroma rows are half the width; with 3840 the 1920 bytes are a whole number of 64-byte vectors
  // and the scaler writes directly, but 1000 gives 500 and needs m_scaled.
  if (ok && (m_width / 2) % static_cast<int>(av_cpu_max_align()) != 0) {
    m_scaled = av_frame_alloc();
    ok = m_scaled != nullptr;
    if (ok) {
      m_scaled->format = AV_PIX_FMT_YUV420P;
      m_scaled->width = m_width;
      m_scaled->height = m_height;
      ok = av_frame_get_buffer(m_scaled, 0) >= 0;
    }
  }
  // Both frames are freed on failure, so the next call starts over.
  if (!ok) {
    av_frame_free(&m_converted);
    av_frame_free(&m_scaled);
  }
  return ok;
}

bool CMp4Encoder::ConvertDecoded() {
  if (!AllocateConverted() || !PrepareYuvScaler()) return false;
  AVFrame* target = m_scaled ? m_scaled : m_converted;
  // The threaded scaler is driven through sws_scale_frame; otherwise sws_scale converts the whole
  // picture and must report every row.
  const bool scaled = m_yuvScalerThreaded ? sws_scale_frame(m_yuvScaler, target, m_decoded) >= 0
                                          : sws_scale(m_yuvScaler, m_decoded->data, m_decoded->linesize, 0, m_height,
                                                      target->data, target->linesize) == m_height;
  // Rows of the padded frame are copied into the unpadded layout the callback reads.
  if (scaled && m_scaled)
    av_image_copy(m_converted->data, m_converted->linesize, const_cast<const std::uint8_t**>(m_scaled->data),
                  m_scaled->linesize, AV_PIX_FMT_YUV420P, m_width, m_height);
  return scaled;
}

bool CMp4Encoder::EncodeRGBFrame(const std::uint8_t* pixels, std::size_t byteCount) {
  const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 3;
  // The size must match exactly: 3840 x 1920 RGB is 22118400 bytes.
  if (!pixels || byteCount != rowBytes * static_cast<std::size_t>(m_height)) {
    m_failed = true;
    return false;
  }
  Slot* slot = AcquirePackedSlot(AV_PIX_FMT_RGB24);
  if (!slot) return false;
  // Copied row by row because m_packed's rows may be padded.
  for (int y = 0; y < m_height; ++y)
    std::memcpy(m_packed->data[0] + static_cast<std::size_t>(y) * m_packed->linesize[0], pixels + y * rowBytes,
                rowBytes);
  QueueSlot(slot);
  return true;
}

std::uint8_t* CMp4Encoder::BeginRGBAFrame(int* strideBytes) {
  Slot* slot = AcquirePackedSlot(AV_PIX_FMT_RGBA);
  if (!slot) return nullptr;
  // The stride may exceed width * 4; the caller writes rows at this stride and then calls
  // EndRGBAFrame.
  if (strideBytes) *strideBytes = m_packed->linesize[0];
  return m_packed->data[0];
}

bool CMp4Encoder::EndRGBAFrame() {
  // m_slotHead + m_slotCount stays the same while the encode thread consumes, and m_packedQueued
  // stays false until QueueSlot, so this is the slot BeginRGBAFrame returned.
  Slot* slot = AcquireSlot(true);
  if (!slot || !slot->fromPacked || m_packed->format != AV_PIX_FMT_RGBA) {
    m_failed = true;
    return false;
  }
  QueueSlot(slot);
  return true;
}

CMp4Encoder::Slot* CMp4Encoder::AcquirePackedSlot(int format) {
  Slot* slot = AcquireSlot(true);
  // Switching between RGB24 and RGBA reallocates m_packed's buffer.
  if (slot && m_packed->format != format) {
    av_frame_unref(m_packed);
    m_packed->format = format;
    m_packed->width = m_width;
    m_packed->height = m_height;
    if (av_frame_get_buffer(m_packed, 0) < 0) slot = nullptr;
  }
  // The wait for m_packedQueued means the encode thread has finished converting m_packed before it
  // is written again.
  if (!slot || av_frame_make_writable(m_packed) < 0) {
    m_failed = true;
    return nullptr;
  }
  slot->fromPacked = true;
  return slot;
}

bool CMp4Encoder::EncodeYUVBuffer(const std::uint8_t* yuv) {
  Slot* slot = yuv ? AcquireSlot() : nullptr;
  if (!slot || (!slot->yuv->buf[0] && av_frame_get_buffer(slot->yuv, 0) < 0) ||
      av_frame_make_writable(slot->yuv) < 0) {
    m_failed = true;
    return false;
  }
  // The buffer holds the planes back to back: for 4 x 2, luma takes 8 bytes, U starts at 8 and V
  // at 8 * 5 / 4 = 10.
  const std::uint8_t* planes[3] = {yuv, yuv + static_cast<std::size_t>(m_width) * m_height,
                                   yuv + static_cast<std::size_t>(m_width) * m_height * 5 / 4};
  const int linesizes[3] = {m_width, m_width / 2, m_width / 2};
  av_image_copy(slot->yuv->data, slot->yuv->linesize, planes, linesizes, AV_PIX_FMT_YUV420P, m_width, m_height);
  slot->fromPacked = false;
  QueueSlot(slot);
  return true;
}

bool CMp4Encoder::StartEncodeStage() {
  // The ring is reset before the thread starts, so it never sees stale counts.
  m_slotHead = m_slotCount = 0;
  m_packedQueued = false;
  m_encodeQuit = false;
  try {
    m_encodeThread = std::thread(&CMp4Encoder::EncodeStageLoop, this);
  } catch (const std::system_error&) {
    std::printf("Couldn't start the encoding thread\n");
    return false;
  }
  return true;
}

void CMp4Encoder::StopEncodeStage(bool drain) {
  if (!m_encodeThread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(m_slotMutex);
    // With drain, the queue is emptied first unless a picture failed; without it, queued pictures
    // are dropped.
    if (drain) m_slotChanged.wait(lock, [this] { return m_slotCount == 0 || m_failed; });
    // The quit flag is set under the mutex so the loop's wait cannot miss it.
    m_encodeQuit = true;
  }
  m_slotChanged.notify_all();
  m_encodeThread.join();
  m_slotHead = m_slotCount = 0;
  m_packedQueued = false;
}

CMp4Encoder::Slot* CMp4Encoder::AcquireSlot(bool packed) {
  std::unique_lock<std::mutex> lock(m_slotMutex);
  m_slotChanged.wait(lock, [this, packed] {
    // Waits for room in the ring and, for packed pictures, until the previous packed picture has
    // been converted; failure or quit also ends the wait.
    return (m_slotCount < kSlots && !(packed && m_packedQueued)) || m_failed || m_encodeQuit;
  });
  if (m_failed || m_encodeQuit || !m_encodeThread.joinable()) return nullptr;
  return &m_slots[(m_slotHead + m_slotCount) % kSlots];
}

void CMp4Encoder::QueueSlot(Slot* slot) {
  // Pictures are queued during the callback for the picture being decoded, whose pts
  // DecodeAndStitch left in m_currentPts.
  slot->pts = m_currentPts;
  {
    std::lock_guard<std::mutex> lock(m_slotMutex);
    ++m_slotCount;
    if (slot->fromPacked) m_packedQueued = true;
  }
  m_slotChanged.notify_all();
  m_pictureEncoded = true;
}

void CMp4Encoder::EncodeStageLoop() {
  platform::EnsureSignalStackForThisThread();
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_slotMutex);
      m_slotChanged.wait(lock, [this] { return m_slotCount > 0 || m_encodeQuit; });
      if (m_encodeQuit) return;  // queued pictures of a transcode that ends without them
      // The head slot stays counted until after EncodeSlot, so AcquireSlot cannot hand it out
      // meanwhile.
      slot = &m_slots[m_slotHead];
    }
    const bool ok = EncodeSlot(*slot);
    {
      std::lock_guard<std::mutex> lock(m_slotMutex);
      m_slotHead = (m_slotHead + 1) % kSlots;
      --m_slotCount;
      // A failure is recorded under the mutex and every waiter woken, so producers waiting for
      // room give up.
      if (!ok) m_failed = true;
    }
    m_slotChanged.notify_all();
    if (!ok) return;
  }
}

bool CMp4Encoder::EncodeSlot(Slot& slot) {
  AVFrame* picture = slot.yuv;
  if (slot.fromPacked) {
    // Converted on this thread just before encoding: one YUV picture serves every slot (the
    // encoder copies or references what it keeps; a picture it still references is not
    // written over, av_frame_make_writable gives new memory then).
    picture = m_packedYuv;
    if ((!picture->buf[0] && av_frame_get_buffer(picture, 0) < 0) || av_frame_make_writable(picture) < 0 ||
        !ConvertPacked(picture)) {
      std::printf("Converting a stitched picture failed\n");
      return false;
    }
    // The next picture may be read back into m_packed while this one is encoded.
    {
      std::lock_guard<std::mutex> lock(m_slotMutex);
      m_packedQueued = false;
    }
    m_slotChanged.notify_all();
  }
  picture->pts = slot.pts;
  // No forced picture type; key pictures follow the encoder's own settings.
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  if (!WriteEncoded(picture)) {
    std::printf("编码错误！\n");
    return false;
  }
  return true;
}

// RGB to studio-range BT.601 4:2:0, as swscale's bicubic conversion gives it (to within one
// step) at a fraction of its time; the lower half of the picture on a thread of its own, since
// the encoder waits for it. swscale shortens its filter for pictures of under 10 rows: those
// keep swscale. RGB24 and RGBA give the same YUV either way.
bool CMp4Encoder::ConvertPacked(AVFrame* picture) {
  if (m_height < 10)
    return PrepareRgbScaler(m_packed->format) && sws_scale_frame(m_rgbScaler, picture, m_packed) >= 0;
  const int bytesPerPixel = m_packed->format == AV_PIX_FMT_RGBA ? 4 : 3;
  auto convert = [this, picture, bytesPerPixel](int rowBegin, int rowEnd) {
    rgbyuv::RgbToYuv420(m_packed->data[0], m_packed->linesize[0], bytesPerPixel, m_width, m_height, rowBegin, rowEnd,
                        picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                        picture->data[2], picture->linesize[2]);
  };
  // The split row is rounded down to an even row so each 4:2:0 chroma row belongs to one half:
  // 1920 gives 960, 1082 gives 540.
  const int half = m_height / 4 * 2;
  std::thread lower;
  try {
    lower = std::thread([&convert, half, this] {
      platform::EnsureSignalStackForThisThread();
      convert(half, m_height);
    });
  } catch (const std::system_error&) {
    // When no thread can be started, the lower half is converted here first.
    convert(half, m_height);
  }
  convert(0, half);
  if (lower.joinable()) lower.join();
  return true;
}

bool CMp4Encoder::PrepareRgbScaler(int format) {
  if (m_rgbScaler && m_rgbScalerFormat == format) return true;
  sws_freeContext(m_rgbScaler);
  m_rgbScaler = sws_alloc_context();
  m_rgbScalerFormat = -1;
  if (!m_rgbScaler) return false;
  av_opt_set_int(m_rgbScaler, "srcw", m_width, 0);
  av_opt_set_int(m_rgbScaler, "srch", m_height, 0);
  av_opt_set_int(m_rgbScaler, "src_format", format, 0);
  av_opt_set_int(m_rgbScaler, "dstw", m_width, 0);
  av_opt_set_int(m_rgbScaler, "dsth", m_height, 0);
  av_opt_set_int(m_rgbScaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(m_rgbScaler, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(m_rgbScaler, "threads", scalerThreads(), 0);
  if (sws_init_context(m_rgbScaler, nullptr, nullptr) < 0) {
    sws_freeContext(m_rgbScaler);
    m_rgbScaler = nullptr;
    return false;
  }
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // RGB is full range and the output BT.601 studio range (0), as AddVideoStream declares.
  sws_setColorspaceDetails(m_rgbScaler, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
  m_rgbScalerFormat = format;
  return true;
}

bool CMp4Encoder::WritePacket(AVPacket* packet) {
  // Audio packets come from the transcode thread and video packets from the encode thread; this
  // mutex serialises them.
  std::lock_guard<std::mutex> lock(m_muxMutex);
  const int r = av_interleaved_write_frame(m_outputContext, packet);
  if (r < 0) NoteOutputError(r);
  return r >= 0;
}

void CMp4Encoder::NoteOutputError(int result) {
  // The I/O context's own error is preferred over the call's result, and a non-negative value
  // becomes EIO.
  int error = m_outputContext && m_outputContext->pb && m_outputContext->pb->error < 0 ? m_outputContext->pb->error
                                                                                       : result;
  if (error >= 0) error = AVERROR(EIO);
  int none = 0;
  // Only the first error is kept, since the exchange succeeds only while the value is 0.
  m_outputError.compare_exchange_strong(none, error);
}

bool CMp4Encoder::WriteEncoded(AVFrame* picture) {
  // A null picture starts the flush; the loop then takes every packet the encoder has ready.
  int r = avcodec_send_frame(m_encoder, picture);
  if (r < 0) return false;
  if (picture) platform::Trace("%d YUV TransPort\r\n", g_encodedCounter++);
  for (;;) {
    r = avcodec_receive_packet(m_encoder, m_encodedPacket);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    if (!picture) std::printf("Flush Encoder: Succeed to encode 1 frame!\tsize:%5d\n", m_encodedPacket->size);
    m_encodedPacket->stream_index = m_videoOut->index;
    // Every picture lasts one frame; without it the last picture would have no length.
    if (m_encodedPacket->duration <= 0)
      m_encodedPacket->duration = av_rescale_q(1, av_inv_q(m_encoder->framerate), m_encoder->time_base);
    // The muxer may have changed the stream time base, so packets are rescaled to it.
    av_packet_rescale_ts(m_encodedPacket, m_encoder->time_base, m_videoOut->time_base);
    const bool written = WritePacket(m_encodedPacket);
    av_packet_unref(m_encodedPacket);
    if (!written) return false;
    platform::Trace("%d YUV TransPort success\r\n", g_writtenCounter++);
  }
}

void CMp4Encoder::PostProgress(std::uint64_t bytesRead) {
  if (m_inputSize == 0) return;
  // In ten-thousandths: 2.5 MB read of 10 MB gives 2500.
  PostProgressValue(static_cast<LPARAM>(static_cast<double>(bytesRead) / static_cast<double>(m_inputSize) * 10000.0));
}

void CMp4Encoder::PostProgressTime(std::int64_t t) {
  if (m_durationUs <= 0) return;
  // The current picture counts as done: t = 0 with 33367 us frames in a 10 s video gives 33.
  const double done = static_cast<double>(t) + static_cast<double>(m_frameUs);
  PostProgressValue(static_cast<LPARAM>(done / static_cast<double>(m_durationUs) * 10000.0));
}

void CMp4Encoder::PostProgressValue(LPARAM value) {
  if (!m_owner) return;
  if (value > 9999) value = 9999;  // 10000 is the export job's, once the file is complete
  if (value < 0) value = 0;
  // Only changes are posted, so repeated values send no message.
  if (value == m_lastProgress) return;
  m_lastProgress = value;
  PostMessage(m_owner, WM_EXPORT_PROGRESS, static_cast<WPARAM>(m_jobIndex), value);
}

void CMp4Encoder::Stop() {
  CritSecGuard guard(m_lock);
  int expected = EncoderRunning;
  // Only a running transcode becomes stopped; a finished or failed one keeps its state.
  m_state.compare_exchange_strong(expected, EncoderStopped);
}

float CMp4Encoder::GetFrameRate() const {
  // Without an input or a video stream the rate reported is 29.97.
  if (!m_inputContext || m_videoIndex < 0) return 29.97f;
  AVRational rate = av_guess_frame_rate(m_inputContext, m_inputContext->streams[m_videoIndex], nullptr);
  if (rate.num <= 0 || rate.den <= 0) return 29.97f;
  return static_cast<float>(av_q2d(rate));
}

void CMp4Encoder::Close() {
  // Each pointer is nulled as it is freed, so a later call, as from the destructor after Run,
  // finds nothing left to free.
  if (m_encoder) avcodec_free_context(&m_encoder);
  if (m_decoder) avcodec_free_context(&m_decoder);
  for (Slot& slot : m_slots) {
    av_frame_free(&slot.yuv);
  }
  av_frame_free(&m_packed);
  av_frame_free(&m_packedYuv);
  av_packet_free(&m_encodedPacket);
  sws_freeContext(m_rgbScaler);
  m_rgbScaler = nullptr;
  sws_freeContext(m_yuvScaler);
  m_yuvScaler = nullptr;
  if (m_outputContext) {
    // Closes the output if Run did not get to close it.
    if (m_outputContext->pb) avio_closep(&m_outputContext->pb);
    avformat_free_context(m_outputContext);
    m_outputContext = nullptr;
    m_videoOut = nullptr;
    m_audioOut = nullptr;
  }
  if (m_inputContext) avformat_close_input(&m_inputContext);
}

void CMp4Encoder::RemoveOutput() {
  // The path is empty when the temporary file was never created.
  if (m_partialPath.empty()) return;
  platform::RemoveTempFile(utf8(m_partialPath));
}
