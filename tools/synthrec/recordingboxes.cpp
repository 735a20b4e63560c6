/*
 * Serializes the camera boxes into byte vectors and appends finished boxes to a file. Box headers
 * (size, then the four-character type) are big-endian, while the lens table, gyro stride and gyro
 * floats are little-endian. The payload builders fill a Bytes vector, MakeBox wraps it in a
 * header, Join concatenates pieces, and AppendToFile writes the result after the file's existing
 * content.
 */
#include "recordingboxes.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace synthrec {

void PutBE32(Bytes* out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(std::uint8_t(v >> s));
}

void PutBE64(Bytes* out, std::uint64_t v) {
  PutBE32(out, std::uint32_t(v >> 32));
  PutBE32(out, std::uint32_t(v));
}

void PutLE32(Bytes* out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out->push_back(std::uint8_t(v >> s));
}

void PutFloatLE(Bytes* out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutLE32(out, bits);
}

Bytes MakeLargeBox(const char (&type)[5], const Bytes& payload) {
  Bytes out;
  // A 32-bit size of 1 means a 64-bit size follows the type; 16 counts 4 size bytes, 4 type bytes
  // and 8 size bytes.
  PutBE32(&out, 1);
  out.insert(out.end(), type, type + 4);
  PutBE64(&out, payload.size() + 16);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes MakeBox(const char (&type)[5], const Bytes& payload) {
  // The size counts the 8-byte header, so a 100-byte payload gives 108.
  if (payload.size() + 8 > std::numeric_limits<std::uint32_t>::max()) return MakeLargeBox(type, payload);
  Bytes out;
  PutBE32(&out, std::uint32_t(payload.size() + 8));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes MakeLensPayload(const std::array<Bytes, 8>& planes) {
  Bytes out;
  // Offsets count from the table's first byte, and the table is 8 pairs of 8 bytes, so planes of
  // 10 and 20 bytes get offsets 64 and 74.
  std::uint32_t at = 64;
  for (const Bytes& plane : planes) {
    PutLE32(&out, at);
    PutLE32(&out, std::uint32_t(plane.size()));
    at += std::uint32_t(plane.size());
  }
  for (const Bytes& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
  return out;
}

Bytes MakeGyroPayload(std::uint32_t stride, const std::vector<std::array<float, 9>>& matrices) {
  Bytes out;
  PutLE32(&out, stride);
  for (const auto& m : matrices) {
    const std::size_t start = out.size();
    for (float v : m) PutFloatLE(&out, v);
    // Pads each record to stride bytes with zeros; for example, a stride of 48 adds 12 zero bytes
    // after the 36 bytes of floats.
    out.resize(start + stride, 0);
  }
  return out;
}

bool AppendToFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered data, so a failed close also counts as a failed write.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace synthrec
