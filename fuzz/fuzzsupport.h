// Shared by the fuzz targets: the application's parsers take file names, so each input is written
// to a scratch file first. One scratch folder per process (on /dev/shm when there is one), made on
// first use and removed at exit; files in it are rewritten for every input.
//
// Each *_fuzz.cpp defines LLVMFuzzerTestOneInput. The same sources are linked with libFuzzer by
// the fuzz build (fuzz/CMakeLists.txt) and with replay.cpp by the ordinary test build, which feeds
// every file of fuzz/regressions/TARGET to the same entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kcfuzz {

// The process's scratch folder (no trailing '/').
const std::string& ScratchDir();
// ScratchDir()/name holding exactly the n bytes; the path, or "" when it could not be written.
std::string WriteScratch(const char* name, const std::uint8_t* data, std::size_t n);
// Takes bytes from the front of an input: a tiny reader for targets that need a few parameters
// beside the file data.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint8_t Byte() {
    if (m_size == 0) return 0;
    --m_size;
    return *m_data++;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(Byte()) << (8 * i);
    return v;
  }
  const std::uint8_t* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

}  // namespace kcfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
