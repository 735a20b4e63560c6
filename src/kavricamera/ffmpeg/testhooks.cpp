/*
 * Limits FFmpeg's instruction sets to a chosen level, and sends scaler picture allocations through
 * an allocator that can be replaced. SetCpuLevel forces FFmpeg's flags to that level's subset of
 * the machine's flags and records the level. X264CpuParameter turns the recorded level into x264's
 * asm option, so the encoder keeps to the same limit. Each level is cut from the machine's full
 * flags, which are read once. AllocateScalerPicture uses the installed allocator when one is set,
 * and FFmpeg's zeroed buffer otherwise.
 */
#include "kavricamera/ffmpeg/testhooks.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
}

#include <atomic>

namespace kcffmpeg {

namespace {

std::atomic<CpuLevel> g_level{CpuLevel::Native};
std::atomic<PictureAllocator> g_allocator{nullptr};

// FFmpeg's flags for what this machine has, read once (any earlier limit lifted first).
int MachineFlags() {
  static const int flags = [] {
    // Passing -1 lifts any forced limit, so the flags read are the machine's own.
    av_force_cpu_flags(-1);
    return av_get_cpu_flags();
  }();
  return flags;
}

int LevelFlags(CpuLevel level) {
  const int machine = MachineFlags();
  switch (level) {
    case CpuLevel::Native: return machine;
#if defined(__x86_64__) || defined(__i386__)
    case CpuLevel::Avx2: return machine & ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL);
    case CpuLevel::Sse2:
      return machine & (AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 |
                        AV_CPU_FLAG_SSE2SLOW | AV_CPU_FLAG_CMOV);
#else
    case CpuLevel::Avx2:
    case CpuLevel::Sse2: return machine;
#endif
    case CpuLevel::Plain: return 0;
  }
  return machine;
}

}  // namespace

const char* CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::Native: return "native";
    case CpuLevel::Avx2: return "AVX2";
    case CpuLevel::Sse2: return "SSE2";
    case CpuLevel::Plain: return "plain";
  }
  return "?";
}

bool CpuLevelNarrowsMachine(CpuLevel level) {
  // True only when the level drops a flag this machine has; for example, Avx2 on a machine without
  // AVX512 equals Native.
  return level != CpuLevel::Native && LevelFlags(level) != MachineFlags();
}

void SetCpuLevel(CpuLevel level) {
  const int flags = LevelFlags(level);
  // For Native, -1 lets FFmpeg detect the machine again instead of keeping a fixed copy.
  av_force_cpu_flags(level == CpuLevel::Native ? -1 : flags);
  g_level = level;
}

CpuLevel GetCpuLevel() { return g_level; }

std::string X264CpuParameter() {
  const CpuLevel level = g_level;
  if (level == CpuLevel::Native) return {};
  const int flags = LevelFlags(level);
  // No flags at all, as with Plain: x264 is told to use no assembly.
  if (flags == 0) return "asm=0";
  // x264's names of the same instruction sets (each name takes in the ones below it).
  static const struct {
    int flag;
    const char* name;
  } names[] = {
#if defined(__x86_64__) || defined(__i386__)
      {AV_CPU_FLAG_MMXEXT, "MMX2"}, {AV_CPU_FLAG_SSE2, "SSE2"},   {AV_CPU_FLAG_SSE3, "SSE3"},
      {AV_CPU_FLAG_SSSE3, "SSSE3"}, {AV_CPU_FLAG_SSE4, "SSE4.1"}, {AV_CPU_FLAG_SSE42, "SSE4.2"},
      {AV_CPU_FLAG_AVX, "AVX"},     {AV_CPU_FLAG_FMA3, "FMA3"},   {AV_CPU_FLAG_BMI1, "BMI1"},
      {AV_CPU_FLAG_BMI2, "BMI2"},   {AV_CPU_FLAG_AVX2, "AVX2"},   {AV_CPU_FLAG_AVX512, "AVX512"},
#endif
      {0, nullptr}};
  std::string list;
  for (const auto& n : names)
    if (n.name && (flags & n.flag)) list += (list.empty() ? "" : ",") + std::string(n.name);
  return list.empty() ? std::string() : "asm=" + list;
}

AVBufferRef* AllocateScalerPicture(std::size_t size) {
  const PictureAllocator allocator = g_allocator;
  return allocator ? allocator(size) : av_buffer_allocz(size);
}

void SetScalerPictureAllocator(PictureAllocator allocator) { g_allocator = allocator; }

}  // namespace kcffmpeg
