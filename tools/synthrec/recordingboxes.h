// Writers of the camera boxes of a recording (docs/recording-format.md): the lens box holding the
// embedded lookup table and its PNG planes, and the gyro box holding the per-frame records. Used
// by the synthetic recording generator and by tests that build MP4 files byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace synthrec {

using Bytes = std::vector<std::uint8_t>;

void PutBE32(Bytes* out, std::uint32_t v);
void PutBE64(Bytes* out, std::uint64_t v);
void PutLE32(Bytes* out, std::uint32_t v);
void PutFloatLE(Bytes* out, float v);

// A box of that four-character type around the payload, with a 32-bit size (payloads of 4 GiB
// and more get the 64-bit form).
Bytes MakeBox(const char (&type)[5], const Bytes& payload);
// The same with the 64-bit size form whatever the payload size.
Bytes MakeLargeBox(const char (&type)[5], const Bytes& payload);
// Concatenation.
Bytes Join(std::initializer_list<Bytes> parts);

// The payload of the lens box: the 64-byte table of (offset, length) pairs, little-endian and
// relative to the table's first byte, then the planes one after the other. planes are whole PNG
// files in table order: r_x_int, r_x_min, r_y_int, r_y_min, l_x_int, l_x_min, l_y_int, l_y_min.
Bytes MakeLensPayload(const std::array<Bytes, 8>& planes);

// The payload of the gyro box: the record stride (at least 36) as unsigned 32-bit little-endian,
// then one record per frame: the nine floats of the frame's 3 x 3 gyro matrix, little-endian,
// row by row, followed by stride - 36 zero bytes.
Bytes MakeGyroPayload(std::uint32_t stride, const std::vector<std::array<float, 9>>& matrices);

// Appends bytes at the end of an existing file; false when it cannot be opened or written.
bool AppendToFile(const std::string& path, const Bytes& bytes);

}  // namespace synthrec
