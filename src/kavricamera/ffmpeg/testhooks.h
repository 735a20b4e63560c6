// What the machine decides for the transcoder, made reachable for tests: the instruction sets
// the decoders, the scaler, x264 and the RGB to YUV conversion use, and the memory of the
// pictures the scaler writes. The application sets none of them.
//
// Threads: set these only while no transcode, decoder, encoder or scaler is being set up or
// running; what was set up before keeps what it chose.
#pragma once

#include <cstddef>
#include <string>

struct AVBufferRef;

namespace kcffmpeg {

// Instruction sets, widest first. Native: all this machine has (the default). Avx2: without
// AVX-512. Sse2: x86-64's baseline. Plain: no vector instructions (the libraries' C code).
enum class CpuLevel { Native, Avx2, Sse2, Plain };

const char* CpuLevelName(CpuLevel level);
// Whether the machine has instructions beyond the level (so that limiting it to the level
// changes what runs). Never true for Native; on x86-64, always for Plain.
bool CpuLevelNarrowsMachine(CpuLevel level);
// Limits FFmpeg (av_force_cpu_flags), x264 and the RGB to YUV conversion to the level.
void SetCpuLevel(CpuLevel level);
CpuLevel GetCpuLevel();
// x264's "asm" parameter for the level ("asm=MMX2,SSE2"), empty for Native.
std::string X264CpuParameter();

// The memory of a picture the scaler writes, of size bytes (zeroed): av_buffer_allocz's unless
// a test set another allocator. Null when out of memory.
using PictureAllocator = AVBufferRef* (*)(std::size_t size);
AVBufferRef* AllocateScalerPicture(std::size_t size);
// Null gives av_buffer_allocz back.
void SetScalerPictureAllocator(PictureAllocator allocator);

}  // namespace kcffmpeg
