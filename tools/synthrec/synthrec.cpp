/*
 * Builds a synthetic MP4 recording. Mux encodes H.264 video with libx264 and an optional AAC tone
 * into a temporary file. Frames are rendered in parallel batches, then converted from RGB to YUV
 * and encoded in frame order, and audio is encoded up to the end time of each frame so the two
 * streams interleave. WriteRecording checks the options, calls Mux, appends the lens and gyro
 * boxes after the muxer's output, then renames the temporary file into place. Each failing step
 * returns a reason string, unique_ptr deleters and Output free the FFmpeg objects on every return
 * path, and the partial file is removed.
 */
#include "synthrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "recordingboxes.h"

namespace synthrec {

synthcam::Matrix3 FrameRotation(const RecordingOptions& options, int frame) {
  // Converts degrees to radians; with startDegrees 0 and 3 degrees per frame, frame 10 turns by 30
  // degrees, about 0.5236 radians.
  const double radians = (options.startDegrees + options.degreesPerFrame * frame) * 3.14159265358979323846 / 180.0;
  return synthcam::RotationAboutAxis(options.turnAxis, radians);
}

namespace {

// The FFmpeg free functions take a pointer to the pointer, so each deleter passes the address of
// its own copy.
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

// The output file being muxed; closes and frees whatever is open.
struct Output {
  // Owned. pb is closed before the context is freed, because avformat_free_context does not close
  // the I/O context.
  AVFormatContext* format = nullptr;
  ~Output() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

std::string AvError(int code) {
  // Zeroed so the text stays terminated even if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Sends one frame (null: flush) and writes every packet that comes out.
int EncodeAndWrite(AVCodecContext* codec, AVFrame* frame, AVStream* stream, AVFormatContext* format,
                   AVPacket* packet) {
  // A null frame puts the encoder into draining mode.
  int rc = avcodec_send_frame(codec, frame);
  if (rc < 0) return rc;
  for (;;) {
    rc = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder needs more input and EOF means it is fully drained; neither is an
    // error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    // Packets carry encoder time stamps, and avformat_write_header may change the stream's time
    // base, so they are rescaled.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    rc = av_interleaved_write_frame(format, packet);
    // Clears the packet so the same one can be reused for the next receive.
    av_packet_unref(packet);
    if (rc < 0) return rc;
  }
}

std::vector<std::array<float, 9>> GyroRecords(const RecordingOptions& options) {
  // One record per frame, indexed by frame number.
  std::vector<std::array<float, 9>> records(options.frames);
  for (int i = 0; i < options.frames; ++i) {
    const synthcam::Matrix3 g = synthcam::GyroUndoing(FrameRotation(options, i));
    // A set gyroRecord replaces every frame's matrix; otherwise the double matrix is narrowed to
    // float.
    for (int k = 0; k < 9; ++k) records[i][k] = options.gyroRecord ? (*options.gyroRecord)[k] : static_cast<float>(g[k]);
  }
  return records;
}

bool Mux(const std::string& file, const RecordingOptions& o, std::string* why) {
  Output out;
  // The "file:" prefix makes FFmpeg treat the name as a local path even if it contains a colon.
  int rc = avformat_alloc_output_context2(&out.format, nullptr, "mp4", ("file:" + file).c_str());
  if (rc < 0 || !out.format) return *why = "no mp4 muxer", false;
  // When the format wants codec headers in the container, each encoder must produce them as global
  // extradata.
  const bool globalHeader = (out.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  // Video: H.264 through libx264.
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return *why = "no libx264 encoder", false;
  CodecPtr video(avcodec_alloc_context3(h264));
  video->width = o.width;
  video->height = o.height;
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  // The time base is the inverse of the frame rate, so frame i gets pts i; 30000/1001 gives
  // 1001/30000.
  video->time_base = AVRational{o.rateDen, o.rateNum};
  video->framerate = AVRational{o.rateNum, o.rateDen};
  // A keyframe about every second, rounded up: 30000/1001 gives 31000/1001 = 30, and 25/1 gives
  // 25.
  video->gop_size = std::max(1, (o.rateNum + o.rateDen - 1) / o.rateDen);
  if (globalHeader) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // These are libx264's private options; a failure to set them is not checked.
  av_opt_set(video->priv_data, "preset", o.preset.c_str(), 0);
  av_opt_set(video->priv_data, "crf", std::to_string(o.crf).c_str(), 0);
  // The encoder must be opened before its parameters are copied to the stream, so the extradata
  // exists by then.
  if ((rc = avcodec_open2(video.get(), h264, nullptr)) < 0) return *why = "libx264: " + AvError(rc), false;
  AVStream* videoStream = avformat_new_stream(out.format, nullptr);
  if (!videoStream) return *why = "no video stream", false;
  videoStream->time_base = video->time_base;
  videoStream->avg_frame_rate = video->framerate;
  avcodec_parameters_from_context(videoStream->codecpar, video.get());

  // Audio: AAC, stereo.
  CodecPtr audio;
  AVStream* audioStream = nullptr;
  if (o.audio) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return *why = "no AAC encoder", false;
    audio.reset(avcodec_alloc_context3(aac));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = o.sampleRate;
    // Default stereo layout.
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 128000;
    // One tick per sample, so sound->pts counts samples written.
    audio->time_base = AVRational{1, o.sampleRate};
    if (globalHeader) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(audio.get(), aac, nullptr)) < 0) return *why = "aac: " + AvError(rc), false;
    audioStream = avformat_new_stream(out.format, nullptr);
    if (!audioStream) return *why = "no audio stream", false;
    audioStream->time_base = audio->time_base;
    avcodec_parameters_from_context(audioStream->codecpar, audio.get());
  }

  // The file is opened only after every stream is configured, and the header needs it open.
  if ((rc = avio_open(&out.format->pb, ("file:" + file).c_str(), AVIO_FLAG_WRITE)) < 0)
    return *why = "cannot open " + file + ": " + AvError(rc), false;
  if ((rc = avformat_write_header(out.format, nullptr)) < 0) return *why = "header: " + AvError(rc), false;

  FramePtr picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = o.width;
  picture->height = o.height;
  // Allocates the picture planes with FFmpeg's default alignment and padded linesizes.
  if (av_frame_get_buffer(picture.get(), 0) < 0) return *why = "no memory", false;
  // The scaler reads its source in vector-sized pieces, past the end of a row and of the image:
  // each rendered frame is copied into a frame buffer that FFmpeg padded for that.
  FramePtr rgb(av_frame_alloc());
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = o.width;
  rgb->height = o.height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return *why = "no memory", false;
  // Changes only the pixel format, not the size; accurate rounding and full chroma interpolation
  // are used.
  std::unique_ptr<SwsContext, ScaleCloser> toYuv(
      sws_getContext(o.width, o.height, AV_PIX_FMT_RGB24, o.width, o.height, AV_PIX_FMT_YUV420P,
                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!toYuv) return *why = "no RGB to YUV scaler", false;

  FramePtr sound;
  std::int64_t samplesWritten = 0;
  const std::int64_t totalSamples =
      static_cast<std::int64_t>(std::llround(double(o.frames) * o.rateDen * o.sampleRate / o.rateNum));
  if (audio) {
    sound.reset(av_frame_alloc());
    sound->format = AV_SAMPLE_FMT_FLTP;
    sound->sample_rate = o.sampleRate;
    av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
    // Uses the encoder's fixed frame size, or 1024 when it reports none.
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
    if (av_frame_get_buffer(sound.get(), 0) < 0) return *why = "no memory", false;
  }
  // A tone that rises by a semitone each second, so that copies and cuts are easy to hear.
  auto writeAudioUntil = [&](std::int64_t untilSample, AVPacket* packet) -> int {
    // Writes whole encoder frames until untilSample is reached. It may pass untilSample by up to
    // one frame but never passes totalSamples, and the last frame shrinks to the samples left.
    while (audio && samplesWritten < std::min(untilSample, totalSamples)) {
      // The encoder may still reference the previous buffer; av_frame_make_writable copies it in
      // that case.
      if (av_frame_make_writable(sound.get()) < 0) return AVERROR(ENOMEM);
      const int n = static_cast<int>(std::min<std::int64_t>(audio->frame_size > 0 ? audio->frame_size : 1024,
                                                            totalSamples - samplesWritten));
      sound->nb_samples = n;
      for (int c = 0; c < 2; ++c) {
        float* dst = reinterpret_cast<float*>(sound->data[c]);
        for (int k = 0; k < n; ++k) {
          const double t = double(samplesWritten + k) / o.sampleRate;
          // The pitch steps each whole second: 440 Hz in second 0, about 466.16 Hz in second 1,
          // and 880 Hz in second 12. Channel c is phase-shifted by c radians.
          const double hz = 440.0 * std::pow(2.0, std::floor(t) / 12.0);
          dst[k] = static_cast<float>(0.25 * std::sin(2 * 3.14159265358979323846 * hz * t + c));
        }
      }
      sound->pts = samplesWritten;
      samplesWritten += n;
      int r = EncodeAndWrite(audio.get(), sound.get(), audioStream, out.format, packet);
      if (r < 0) return r;
    }
    return 0;
  };

  PacketPtr packet(av_packet_alloc());
  // Zero or fewer render threads means one per hardware thread, with a minimum of one when the
  // count is unknown.
  const int threads = o.renderThreads > 0 ? o.renderThreads
                                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<synthcam::Image> batch;
  // Renders a batch in parallel, then encodes it in order; 30 frames on 8 threads give batches of
  // 8, 8, 8 and 6.
  for (int first = 0; first < o.frames; first += threads) {
    const int count = std::min(threads, o.frames - first);
    batch.assign(count, synthcam::Image{});
    std::vector<std::thread> workers;
    for (int k = 0; k < count; ++k)
      workers.emplace_back([&, k] { batch[k] = synthcam::RenderDualFisheye(o.width, o.height, FrameRotation(o, first + k)); });
    for (std::thread& t : workers) t.join();
    for (int k = 0; k < count; ++k) {
      const int i = first + k;
      if (av_frame_make_writable(picture.get()) < 0) return *why = "no memory", false;
      // Rendered rows are packed at width × 3 bytes, while the frame's linesize may be larger, so
      // rows are copied one at a time.
      const std::size_t rowBytes = static_cast<std::size_t>(o.width) * 3;
      for (int y = 0; y < o.height; ++y)
        std::copy_n(batch[k].rgb.data() + rowBytes * y, rowBytes, rgb->data[0] + std::ptrdiff_t(rgb->linesize[0]) * y);
      sws_scale(toYuv.get(), rgb->data, rgb->linesize, 0, o.height, picture->data, picture->linesize);
      picture->pts = i;
      if ((rc = EncodeAndWrite(video.get(), picture.get(), videoStream, out.format, packet.get())) < 0)
        return *why = "video encoding: " + AvError(rc), false;
      // The audio catches up to the end of frame i: (i+1) × rateDen × sampleRate / rateNum, so
      // frame 0 at 30 fps and 48000 Hz gives 1600.
      const std::int64_t frameEnd =
          static_cast<std::int64_t>(std::llround(double(i + 1) * o.rateDen * o.sampleRate / o.rateNum));
      if ((rc = writeAudioUntil(frameEnd, packet.get())) < 0) return *why = "audio encoding: " + AvError(rc), false;
    }
  }
  // Drains the frames libx264 still holds once every frame has been sent.
  if ((rc = EncodeAndWrite(video.get(), nullptr, videoStream, out.format, packet.get())) < 0)
    return *why = "video flush: " + AvError(rc), false;
  if (audio) {
    // Writes the samples still missing after the last frame, then drains the AAC encoder.
    if ((rc = writeAudioUntil(totalSamples, packet.get())) < 0 ||
        (rc = EncodeAndWrite(audio.get(), nullptr, audioStream, out.format, packet.get())) < 0)
      return *why = "audio flush: " + AvError(rc), false;
  }
  // av_write_trailer finishes the MP4 index after all packets are written.
  if ((rc = av_write_trailer(out.format)) < 0) return *why = "trailer: " + AvError(rc), false;
  // Closing explicitly reports write errors; avio_closep nulls pb, so Output's destructor skips
  // it.
  if ((rc = avio_closep(&out.format->pb)) < 0) return *why = "closing: " + AvError(rc), false;
  return true;
}

}  // namespace

bool WriteRecording(const std::string& path, const RecordingOptions& o, std::string* error) {
  std::string why;
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  // YUV 4:2:0 halves the chroma in both directions, so the sizes must be even.
  if (o.width < 16 || o.height < 16 || o.width % 2 || o.height % 2) return fail("frame size must be even, 16 or more");
  if (o.frames < 1 || o.rateNum < 1 || o.rateDen < 1) return fail("frames and frame rate must be positive");
  if (o.lutWidth < 2 || o.lutHeight < 2) return fail("lookup maps need 2 x 2 samples or more");
  // 36 bytes hold the nine 4-byte floats of one record.
  if (o.gyroStride < 36) return fail("gyro stride below 36 bytes");
  if (o.sampleRate < 8000) return fail("sample rate below 8000");

  // The output is written under a temporary name, so path exists only once the file is complete.
  const std::string tmp = path + ".partial";
  bool ok = Mux(tmp, o, &why);
  // The boxes go after everything the muxer wrote, the lens box first; the "|| (why = ..., false)"
  // form records a reason and yields false.
  if (ok && o.lensBox)
    ok = AppendToFile(tmp, MakeBox("vlut", synthcam::BuildEmbeddedTable(o.lutWidth, o.lutHeight))) ||
         (why = "cannot write the lens box", false);
  if (ok && o.gyroBox)
    ok = AppendToFile(tmp, MakeBox("vgyr", MakeGyroPayload(o.gyroStride, GyroRecords(o)))) ||
         (why = "cannot write the gyro box", false);
  // The rename comes last, only after every earlier step succeeded.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false, why = "cannot rename into " + path;
  if (!ok) {
    // Removes the temporary file on any failure, including a Mux failure where it may not exist.
    std::remove(tmp.c_str());
    return fail(why);
  }
  return true;
}

}  // namespace synthrec
