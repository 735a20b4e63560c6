// JPEG reading and writing on libjpeg-turbo (version-62 interface). Pixel layouts are named by GL
// format and type (GL_RGBA / GL_UNSIGNED_BYTE in every use) and translated into libjpeg's terms.
//
// Sources are opened read-only. Every libjpeg error (and a source that ends early) ends the call
// with a failure result: the decoder or compressor is destroyed, the file closed, buffers freed;
// the process goes on. Output files are written beside their final name and renamed into place
// only when the image is complete, so a failed write leaves no file behind.
//
// No shared state: each call owns its decoder or writer and may run on any thread, except the
// texture loaders, which need the calling thread's GL context to be current.
#pragma once

#include "kavricamera/veltlib/glheaders.h"

#include <cstddef>
#include <string>

// The decoder's values of one file.
struct JpegInfo {
  int width = 0;   // image size from the header; 0 when the file could not be opened or read
  int height = 0;
  int outputWidth = 0;  // decoded size (after scaling) and samples per pixel; 0 before decoding
  int outputHeight = 0;
  int outputComponents = 0;
  bool ok = false;  // the header was read (readJpegHeader) / every row was decoded (the decoders)
};

// Bytes per pixel of a GL layout; 0 for layouts the routines do not know.
int bytesPerPixelForGL(GLenum format, GLenum type);
// libjpeg colour space (J_COLOR_SPACE value) of a GL format; 0 (unknown) for others.
int jpegColorSpaceForGL(GLenum format);

// Row callback of decodeJpegRows: each decoded row with its index (0 = top row) and flush false;
// at the end (info, nullptr, row count, user, true); after an open failure or a decode error
// (info, nullptr, -1, user, true). info describes the decode and is valid for the call only.
using JpegRowCallback = void (*)(const JpegInfo* info, const unsigned char* row, int rowIndex, void* user,
                                 bool flush);

JpegInfo readJpegHeader(const char* path);

// Decodes row by row in the colour space of format/type. When scaleNum and scaleDenom are both
// above 0 they become the decoder's scale (libjpeg rounds to its nearest supported ratio).
JpegInfo decodeJpegRows(JpegRowCallback rowCallback, void* user, GLenum format, GLenum type, int scaleNum,
                        int scaleDenom, const char* path);

// Where decodeJpegRowsInto decodes row rowIndex (0 = top row): a buffer of at least outputWidth x
// outputComponents bytes that the caller owns, or null for the decoder's own row buffer.
using JpegRowTarget = unsigned char* (*)(const JpegInfo* info, int rowIndex, void* user);

// decodeJpegRows whose rows are decoded straight into the buffers target names (no copy); each
// row is then passed to rowCallback at that place.
JpegInfo decodeJpegRowsInto(JpegRowTarget target, JpegRowCallback rowCallback, void* user, GLenum format, GLenum type,
                            int scaleNum, int scaleDenom, const char* path);

// The scale loadJpegTexture asks for: maxTextureSize / nextPowerOfTwo(larger side) when a side
// exceeds maxTextureSize, else none (both 0).
void jpegScaleForTexture(int width, int height, int maxTextureSize, int* scaleNum, int* scaleDenom);

// A new GL_TEXTURE_2D holding the decoded image as RGBA (first JPEG row in texture row 0), or 0
// when the file could not be decoded whole (no partial texture is kept). outSize, when given,
// receives the output width and height (0, 0 on failure). Rows go to the GPU in chunks of a
// quarter of the image height. Restores GL_TEXTURE_BINDING_2D.
GLuint loadJpegTexture(const char* path, float* outSize);

// State of one decode into a texture; rows are buffered and uploaded by chunks.
struct JpegTextureUpload {
  void* rowBuffer = nullptr;  // rowsPerChunk rows
  int rowsBuffered = 0;
  GLuint texture = 0;  // 0 until the first row arrives
  int rowBytes = 0;
  int width = 0;
  int height = 0;
  int rowsPerChunk = 0;  // set before the first row, or 0: height / 4, at least 1
  int rowsDecoded = 0;
  // Told of each upload (first texture row, row count); may be null.
  void (*chunkUploaded)(int y, int rows, void* user) = nullptr;
  void* chunkUser = nullptr;
  // A texture given before the first row is used instead of a new one: its level 0 is taken as
  // it is when it is already keptWidth x keptHeight RGBA (no allocation, no clearing: every row
  // is overwritten), else allocated at the decode's size; both are then updated to that size.
  int keptWidth = 0;
  int keptHeight = 0;
  bool textureReady = false;  // level 0 has the decode's size
};

// The row callback loadJpegTexture decodes through (user is a JpegTextureUpload). A row that is
// already in its place in the row buffer (see jpegTextureRowTarget) is not copied.
void uploadJpegRowsToTexture(const JpegInfo* info, const unsigned char* row, int rowIndex, void* user,
                             bool flush);
// The row target loadJpegTexture decodes into: the row's place in the chunk buffer (made with the
// first row), or null when the decode is not four samples per pixel.
unsigned char* jpegTextureRowTarget(const JpegInfo* info, int rowIndex, void* user);

// loadJpegTexture with the maximum texture size given instead of read from GL, an optional
// observer of the chunk uploads, and the rows of a chunk (0 or less: a quarter of the height, at
// least one row; small chunks keep the row buffer small beside the texture).
GLuint loadJpegTextureLimited(const char* path, float* outSize, int maxTextureSize,
                              void (*chunkUploaded)(int y, int rows, void* user) = nullptr,
                              void* chunkUser = nullptr, int rowsPerChunk = 0);

// loadJpegTextureLimited into a texture the caller keeps and reuses (a GL_TEXTURE_2D name): its
// level 0 is reallocated only when *keptWidth x *keptHeight (updated) differs from the decode's
// size. True when the texture holds the whole decoded image; false leaves it with rows of this
// and earlier images (the caller still owns it). outSize as in loadJpegTexture.
bool loadJpegIntoTexture(const char* path, GLuint texture, int* keptWidth, int* keptHeight, float* outSize,
                         int maxTextureSize, void (*chunkUploaded)(int y, int rows, void* user) = nullptr,
                         void* chunkUser = nullptr, int rowsPerChunk = 0);

// An image being written strip by strip.
struct JpegWriter;

// Starts an image at the given quality (baseline tables forced). headerSegments, when given, are
// whole APPn or COM segments (FF, marker, two length bytes, data) written right after the JFIF
// header. Null when the layout is not one libjpeg can take, the size is not positive, the
// segments are not such segments, or the file cannot be created.
JpegWriter* openJpegWriter(const char* path, GLenum format, GLenum type, int quality, int width, int height,
                           const std::string& headerSegments = std::string());

// A small image (8 x 8) written as openJpegWriter writes one of this layout and quality: its header
// is the one such an image gets. Empty when the layout is not one libjpeg can take.
std::string jpegHeaderStub(GLenum format, GLenum type, int quality);

// When written is stub (SOI and JFIF segment first) with whole APPn or COM segments put right
// after the JFIF segment and every other byte unchanged, *segments gets those segments and the
// result is true. False for anything else.
bool jpegSegmentsAddedAfterHeader(const std::string& stub, const std::string& written, std::string* segments);

// Writes rowCount rows (rows top-down, or the last one first when bottomUp) while the image still
// needs rows; rows beyond its height are dropped. Returns true while more rows are needed; false
// once the image is finished (the file is complete under its name and the writer destroyed),
// and false for a null writer. A write error also returns false and destroys the writer, after
// removing the partial file; *failed (when given) tells the two endings apart.
bool writeJpegRows(JpegWriter* writer, const void* rows, int rowCount, bool bottomUp, bool* failed = nullptr);

// Drops an image that will not be finished: destroys the writer and removes the partial file.
void abortJpegWriter(JpegWriter* writer);

// Writes a whole image, rows top-down. True when the file is complete.
bool writeJpegFile(const char* path, GLenum format, GLenum type, int quality, const void* pixels, int width,
                   int height);

// Decode a whole file into memory. readJpegFile allocates (malloc; the caller frees with free) a
// buffer of outputHeight x row bytes when *buffer is null or *capacity is smaller, freeing the old
// one, and updates *capacity. readJpegIntoBuffer writes into the caller's buffer of capacity
// bytes and fails without writing when the image needs more. On a decode error the buffer holds
// what was decoded and the result's ok is false.
JpegInfo readJpegFile(void** buffer, unsigned* capacity, GLenum format, GLenum type, const char* path);
JpegInfo readJpegIntoBuffer(void* buffer, std::size_t capacity, GLenum format, GLenum type, const char* path);
