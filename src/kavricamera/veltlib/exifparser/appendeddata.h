// Data appended behind the JPEG data of a still.
//
// Lens maps: a camera still may end with its lens lookup table block (a 64-byte table of eight
// (offset, length) pairs relative to the block's start, then the PNG planes) followed by the
// block's length L as a signed 32-bit little-endian value in the file's last four bytes.
//
// Trailers: a second format, data followed by its size n (signed 32-bit little-endian) and the
// seven bytes "VelT360".
//
// Files are opened read-only by the readers; no state is kept; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the lens table at the start of the block: eight entries of two 32-bit values.
inline constexpr std::int64_t kLensTableBytes = 64;

enum class EmbeddedLUTState {
  kNone,     // the last four bytes give no plausible block length
  kValid,    // a block whose table has every entry inside the block
  kCorrupt,  // a plausible length, but the table is short or an entry lies outside the block
};

// Locates and checks the appended lens block of the still at path. With kValid, *offset (when
// given) receives the file offset of the table and *length the block's length.
EmbeddedLUTState FindEmbeddedLUT(const char* path, std::int64_t* offset, std::int64_t* length = nullptr);

// The file offset at which a valid appended lens block begins, or -1 when the file holds none
// (missing or unreadable file, implausible length, or a table that does not fit the block).
std::int64_t GetEmbeddedLUTOffset(const char* path);

// Appends data (n bytes), n and the magic to the file. False when the file cannot be opened for
// appending or a write fails.
bool AppendTrailer(const char* path, const void* data, std::int32_t n);

// Reads the last trailer of the file. Returns its byte count n, or 0 when the file does not end
// with the magic, the stored size does not fit the file, the file cannot be read, or the caller's
// buffer is too small. When *data is null a buffer of n bytes is allocated with malloc and stored
// in *data (the caller frees it); otherwise the n bytes are read into *data, whose size the caller
// gives as capacity.
std::int32_t ReadAppendedTrailer(void** data, std::size_t capacity, const char* path);
