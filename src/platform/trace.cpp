#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {
std::mutex& sinkLock() {
  static auto* m = new std::mutex;
  return *m;
}
TraceSink& sink() {
  static auto* s = new TraceSink;
  return *s;
}
bool traceToStderr() {
  static const bool on = [] {
    const char* v = std::getenv("KC_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}
}  // namespace

TraceSink SetTraceSink(TraceSink s) {
  std::lock_guard<std::mutex> lock(sinkLock());
  TraceSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

void Trace(const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // One line, one line end: the trailing run of line ends (the format's own, or one that a
  // library's message brought along) becomes a single "\n", or "\r\n" when it ended so.
  std::string line = buf;
  const std::size_t end = line.find_last_not_of("\r\n") + 1;  // npos + 1 == 0 for an all-breaks line
  const bool crlf = line.size() - end >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
  line.resize(end);
  line += crlf ? "\r\n" : "\n";
  OutputDebugStringA(line.c_str());
}

void AssertFailed(const char* condition, const char* function, const char* file, int line) {
  Trace("Assertion failed: %s in %s (%s:%d)\n", condition, function, file, line);
#ifndef NDEBUG
  std::fprintf(stderr, "Assertion failed: %s in %s (%s:%d)\n", condition, function, file, line);
  std::abort();
#endif
}

}  // namespace platform

void OutputDebugStringA(const char* text) {
  if (!text) return;
  {
    std::lock_guard<std::mutex> lock(platform::sinkLock());
    if (platform::sink()) platform::sink()(text);
  }
  if (platform::traceToStderr()) std::fputs(text, stderr);
}

void OutputDebugStringW(const wchar_t* text) {
  if (!text) return;
  OutputDebugStringA(WideToUtf8(text).c_str());
}
