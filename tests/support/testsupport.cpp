/*
 * Implements the shared test helpers: folders under the test home, the source and build trees,
 * whole-file reads and writes, shell commands, and a listing of writers' temporary files. TempDir
 * builds on TestHome, which reads the HOME that testmain sets. FilePermissionsEnforced saves the
 * thread's effective capability words, clears two bits, and restores the saved words on
 * destruction.
 */
#include "testsupport.h"

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace kctest {

TempDir::TempDir() {
  std::string tmpl = (TestHome() / "tmpXXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  // If mkdtemp fails, path_ keeps the template with its XXXXXX unexpanded.
  path_ = made ? fs::path(made) : fs::path(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::wstring TempDir::wstr() const { return Utf8ToWide(path_.string()); }

fs::path TestHome() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::temp_directory_path();
}

fs::path SourceDir() {
  if (const char* s = std::getenv("KC_SOURCE_DIR")) return s;
  // Three levels up from tests/support/testsupport.cpp is the tree's root.
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

fs::path BinaryDir() {
  if (const char* s = std::getenv("KC_BINARY_DIR")) return s;
  return fs::current_path();
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing or unreadable file yields an empty vector, just as an empty file does.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = ::pclose(pipe);
  if (output) *output = out;
  // A command ended by a signal gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> TempFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 matches only a prefix: ".kc-tmp" is listed, "a.kc-" is not.
    if (name.rfind(".kc-", 0) == 0) names.push_back(name);
  }
  return names;
}

namespace {

// The calling thread's capability sets (capget/capset act on one thread).
bool Capabilities(__user_cap_data_struct (&data)[2], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// Both capability numbers are below 32, so both bits sit in the first of the two 32-bit words.
constexpr unsigned kBypassPermissions = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

FilePermissionsEnforced::FilePermissionsEnforced() {
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data, false)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // Only the effective set shrinks. The permitted set keeps both bits, which lets the destructor
  // raise them again.
  data[0].effective &= ~kBypassPermissions;
  ok_ = Capabilities(data, true);
}

FilePermissionsEnforced::~FilePermissionsEnforced() {
  if (!ok_) return;
  __user_cap_data_struct data[2] = {};
  if (!Capabilities(data, false)) return;
  // The saved words replace whatever the effective sets hold now.
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  Capabilities(data, true);
}

}  // namespace kctest
