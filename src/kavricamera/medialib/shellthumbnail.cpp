/*
 * Opens recordings with libavformat and libavcodec to read their length or decode their first
 * video picture. That picture is scaled with libswscale into a 32-bit BGRA bitmap, and bitmaps are
 * written as BMP files. SaveVideoThumbnail chains the two: it decodes a picture, writes it under a
 * fresh GUID name and frees the bitmap. FormatCloser closes an opened container on every return
 * path; the decoder objects are freed explicitly at the end of ExtractShellThumbnail.
 */
#include "kavricamera/medialib/shellthumbnail.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "kavricamera/medialib/guid.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Side of the square every thumbnail is fitted into, in pixels; it also caps each side.
constexpr int kThumbnailSize = 300;

struct FormatCloser {
  AVFormatContext* fmt = nullptr;
  ~FormatCloser() {
    if (fmt) avformat_close_input(&fmt);
  }
};

// Little-endian writes, the byte order of the bitmap file header fields.
void put16(std::vector<BYTE>& b, size_t at, std::uint32_t v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void put32(std::vector<BYTE>& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Size that fits a picture of display size w x h into the thumbnail square.
void fitSize(double w, double h, int* outW, int* outH) {
  // Example: display size 1920 x 1080 gives scale min(0.15625, 0.278) = 0.15625, so 300 x 169
  // after rounding; each side stays between 1 and 300.
  const double scale = std::min(kThumbnailSize / w, kThumbnailSize / h);
  *outW = std::max(1, static_cast<int>(w * scale + 0.5));
  *outH = std::max(1, static_cast<int>(h * scale + 0.5));
  *outW = std::min(*outW, kThumbnailSize);
  *outH = std::min(*outH, kThumbnailSize);
}

HBITMAP frameToBitmap(const AVFrame* frame, AVRational sar) {
  double displayW = frame->width;
  // Display width comes from the sample aspect ratio: 1440 coded pixels at 4:3 display 1920 wide,
  // and are then fitted as 1920 x 1080.
  if (sar.num > 0 && sar.den > 0) displayW = frame->width * static_cast<double>(sar.num) / sar.den;
  int w = 0;
  int h = 0;
  fitSize(displayW, frame->height, &w, &h);
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return nullptr;
  std::vector<BYTE> pixels(static_cast<size_t>(w) * h * 4);
  uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  sws_freeContext(sws);
  // A scale that did not produce all h output rows counts as failure.
  if (rows != h) return nullptr;
  return CreateBitmap32(w, h, pixels.data());
}

}  // namespace

std::wstring GetVideoLength(const std::wstring& folder, const std::wstring& fileName) {
  FormatCloser in;
  const std::string path = platform::NativePath(platform::PathJoin(folder, fileName));
  if (avformat_open_input(&in.fmt, platform::FileUrl(path).c_str(), nullptr, nullptr) < 0) return std::wstring();
  if (avformat_find_stream_info(in.fmt, nullptr) < 0) return std::wstring();
  if (in.fmt->duration == AV_NOPTS_VALUE || in.fmt->duration < 0) return std::wstring();
  // Duration is in AV_TIME_BASE units (microseconds) and is truncated to whole seconds: 3725.9 s
  // gives 3725, shown as 01:02:05.
  const std::int64_t seconds = in.fmt->duration / AV_TIME_BASE;
  return FormatW(L"%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                 static_cast<int>(seconds % 60));
}

HBITMAP ExtractShellThumbnail(const std::wstring& path) {
  FormatCloser in;
  if (avformat_open_input(&in.fmt, platform::FileUrl(platform::NativePath(path)).c_str(), nullptr, nullptr) < 0)
    return nullptr;
  if (avformat_find_stream_info(in.fmt, nullptr) < 0) return nullptr;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return nullptr;
  AVStream* stream = in.fmt->streams[index];

  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  HBITMAP result = nullptr;
  if (ctx && packet && frame && avcodec_parameters_to_context(ctx, stream->codecpar) >= 0 &&
      avcodec_open2(ctx, codec, nullptr) >= 0) {
    bool draining = false;
    bool done = false;
    // Reads packets until the decoder yields its first picture. EAGAIN while reading only asks for
    // more input. After the end of the file, a null packet flushes the decoder, and EOF or a
    // further EAGAIN then ends the loop with no picture.
    while (!done) {
      if (!draining) {
        const int r = av_read_frame(in.fmt, packet);
        if (r < 0) {
          draining = true;
          avcodec_send_packet(ctx, nullptr);
        } else {
          // Packets of other streams are dropped without decoding; unref lets the same packet
          // object be reused for the next read.
          if (packet->stream_index == index) avcodec_send_packet(ctx, packet);
          av_packet_unref(packet);
        }
      }
      const int got = avcodec_receive_frame(ctx, frame);
      if (got == 0) {
        AVRational sar = frame->sample_aspect_ratio;
        // A frame without its own aspect ratio takes the one guessed from the stream and the
        // container.
        if (sar.num <= 0) sar = av_guess_sample_aspect_ratio(in.fmt, stream, frame);
        result = frameToBitmap(frame, sar);
        done = true;
      } else if (got == AVERROR_EOF || (draining && got == AVERROR(EAGAIN))) {
        done = true;
      } else if (got != AVERROR(EAGAIN)) {
        done = true;
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return result;
}

BOOL SaveBitmapToBmpFile(HBITMAP bitmap, const std::wstring& path) {
  int width = 0;
  int height = 0;
  if (!GetBitmapSize(bitmap, &width, &height) || width <= 0 || height <= 0) return FALSE;

  const int depth = GetDisplayColorDepth();
  // Depths above 8 bits are written as 24-bit; example: depth 32 gives bits 24 and no colour
  // table.
  const int bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24;
  // Rows are padded to a multiple of 4 bytes: width 301 at 24 bits needs 903 bytes and is stored
  // as 904.
  const size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
  const size_t tableBytes = bits <= 8 ? (size_t{1} << bits) * 4 : 0;
  // 54 bytes of headers (the 14-byte file header and the 40-byte info header), then the colour
  // table (1024 bytes at 8 bits), then the pixels.
  const size_t fileSize = 54 + tableBytes + pixelBytes;
  // The file header's size field is 32 bits, so a larger file cannot be described.
  if (fileSize > 0xFFFFFFFFu) return FALSE;

  std::vector<BYTE> file(fileSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<std::uint32_t>(fileSize));
  put32(file, 10, static_cast<std::uint32_t>(54 + tableBytes));
  put32(file, 14, 40);
  put32(file, 18, static_cast<std::uint32_t>(width));
  put32(file, 22, static_cast<std::uint32_t>(height));
  put16(file, 26, 1);
  put16(file, 28, static_cast<std::uint32_t>(bits));
  // Compression BI_RGB, image size, resolutions and colour counts all stay 0.
  std::vector<RGBQUAD> table(tableBytes / 4);
  // The bitmap's rows land straight after the headers and the table; any row count other than
  // height fails.
  if (GetBitmapDIBits(bitmap, bits, table.data(), file.data() + 54 + tableBytes) != height) return FALSE;
  if (tableBytes) std::memcpy(file.data() + 54, table.data(), tableBytes);

  const std::string target = platform::NativePath(path);
  const std::string partial = target + ".part";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) return FALSE;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (!written || !closed) {
    std::filesystem::remove(partial, ec);
    return FALSE;
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return FALSE;
  }
  return TRUE;
}

std::wstring SaveVideoThumbnail(const std::wstring& videoPath, const std::wstring& folder) {
  HBITMAP bitmap = ExtractShellThumbnail(videoPath);
  if (!bitmap) return {};
  // A fresh random GUID names the file; the bitmap is freed whether or not saving worked.
  std::wstring thumbnail = folder + NewGuidString() + L".bmp";
  if (!SaveBitmapToBmpFile(bitmap, thumbnail)) thumbnail.clear();
  DeleteObject(bitmap);
  return thumbnail;
}
