// main() of every test executable: a private temporary home for the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kctest-XXXXXX").string();
  // mkdtemp swaps the trailing XXXXXX for a unique name and creates the folder. When that fails,
  // the run ends with 2 before any test starts.
  char* home = ::mkdtemp(tmpl.data());
  if (!home) return 2;
  const std::string h = home;
  std::filesystem::create_directories(h + "/.local/share");
  std::filesystem::create_directories(h + "/run");
  ::chmod((h + "/run").c_str(), 0700);
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // Setting KC_KEEP_TEST_HOME leaves the home in place for inspection. A failed removal is ignored
  // and never changes the returned result.
  if (!::getenv("KC_KEEP_TEST_HOME")) std::filesystem::remove_all(h, ec);
  return rc;
}
