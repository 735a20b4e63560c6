// The debugger-output trace. Silent unless switched on: by a sink (tests capture lines with it)
// or by the environment variable KC_TRACE=1, which copies every line to standard error.
#pragma once

#include <functional>
#include <string>

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const wchar_t* text);
#define OutputDebugString OutputDebugStringW

namespace platform {

using TraceSink = std::function<void(const std::string& line)>;
// Replaces the sink (an empty one switches capture off); returns the previous one.
TraceSink SetTraceSink(TraceSink sink);
// printf-style trace line through the same channel, always ending in exactly one line end (one
// is added when the text has none; several at the end become one).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform

// Debug check that names the condition and the function; a misuse, never a runtime failure.
#define KC_ASSERT(cond)                                                                      \
  do {                                                                                       \
    if (!(cond)) ::platform::AssertFailed(#cond, __func__, __FILE__, __LINE__);              \
  } while (0)

namespace platform {
// Traces the failed condition; aborts in builds without NDEBUG.
void AssertFailed(const char* condition, const char* function, const char* file, int line);
}  // namespace platform
