// Test helpers that hold the transcoder to what a narrower machine has: each instruction set
// level this machine can be limited to, and scaler pictures that end at an inaccessible page.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
}

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "guardedmemory.h"
#include "kavricamera/ffmpeg/testhooks.h"

namespace kcffmpeg {
inline void PrintTo(CpuLevel level, std::ostream* out) { *out << CpuLevelName(level); }
}  // namespace kcffmpeg

namespace kctest {

// Fixture of tests run once per instruction set level (INSTANTIATE_AT_EACH_CPU_LEVEL): this
// machine's own, and without AVX-512, SSE2 only and no vector instructions, with FFmpeg, x264
// and the RGB to YUV conversion held to the level. A level that would change nothing here is
// skipped, saying so (the native run covers it).
class AtCpuLevel : public ::testing::TestWithParam<kcffmpeg::CpuLevel> {
 protected:
  void SetUp() override {
    const kcffmpeg::CpuLevel level = GetParam();
    if (level != kcffmpeg::CpuLevel::Native && !kcffmpeg::CpuLevelNarrowsMachine(level))
      GTEST_SKIP() << "instruction sets " << kcffmpeg::CpuLevelName(level)
                   << ": this machine has nothing beyond them, the native run covers them";
    kcffmpeg::SetCpuLevel(level);
  }
  void TearDown() override { kcffmpeg::SetCpuLevel(kcffmpeg::CpuLevel::Native); }
};

inline std::string CpuLevelTestName(const ::testing::TestParamInfo<kcffmpeg::CpuLevel>& info) {
  return kcffmpeg::CpuLevelName(info.param);
}

#define INSTANTIATE_AT_EACH_CPU_LEVEL(Suite)                                                             \
  INSTANTIATE_TEST_SUITE_P(Cpu, Suite,                                                                   \
                           ::testing::Values(kcffmpeg::CpuLevel::Native, kcffmpeg::CpuLevel::Avx2,       \
                                             kcffmpeg::CpuLevel::Sse2, kcffmpeg::CpuLevel::Plain),       \
                           kctest::CpuLevelTestName)

// While alive, every picture the transcoder's scaler writes into ends at an inaccessible page:
// a store past its end kills the test at once, on every machine and in every build.
class GuardedScalerPictures {
 public:
  GuardedScalerPictures() { kcffmpeg::SetScalerPictureAllocator(&Allocate); }
  ~GuardedScalerPictures() { kcffmpeg::SetScalerPictureAllocator(nullptr); }
  GuardedScalerPictures(const GuardedScalerPictures&) = delete;
  GuardedScalerPictures& operator=(const GuardedScalerPictures&) = delete;

 private:
  static AVBufferRef* Allocate(std::size_t size) {
    std::uint8_t* data = AllocateGuarded(size);
    if (!data) return nullptr;
    AVBufferRef* buffer = av_buffer_create(
        data, size, [](void*, std::uint8_t* d) { FreeGuarded(d); }, nullptr, 0);
    if (!buffer) FreeGuarded(data);
    return buffer;
  }
};

}  // namespace kctest
