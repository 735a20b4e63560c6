// The journal of temporary files in flight: a process killed with files in flight leaves them for
// the next start, which removes exactly those (never a file of a running process, never one the
// journal does not name whole, never a file that is not one of ours), and a damaged journal
// never makes it remove more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "helperprocess.h"
#include "platform/files.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

fs::path JournalFolder() { return fs::path(platform::NativePath(platform::TempJournalFolder())); }

// The journals in the folder other than this process's own.
std::set<std::string> OtherJournals() {
  std::set<std::string> names;
  std::error_code ec;
  const std::string mine = std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator(JournalFolder(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(mine, 0) != 0) names.insert(name);
  }
  return names;
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// One record as a process writes it.
std::string Record(char op, const std::string& path) {
  char head[40];
  std::snprintf(head, sizeof head, "%c %08x %zu ", op, static_cast<unsigned>(Crc32(std::string(1, op) + path)),
                path.size());
  return head + path + "\n";
}

void WriteText(const fs::path& p, const std::string& text) {
  ASSERT_TRUE(kctest::WriteFileBytes(p, std::vector<std::uint8_t>(text.begin(), text.end())));
}

TEST(TempFileNames, OnlyTheFormOfOurTemporaryNamesCounts) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".kc-mp4-a1B2c3", true},
      {".kc-export-XyZ123.mp4", true},
      {".kc-export-XyZ123.jpg", true},
      {".kc-jpeg-000000", true},
      {".kc-mp4-a1B2c", false},           // five characters
      {".kc-mp4-a1B2c3d", false},         // seven
      {".kc-mp4-a1B2c3.", false},         // an empty extension
      {".kc-mp4-a1B2c3.mp4.bak", false},  // two extensions
      {".kc-mp4-a1B2c3.toolongext", false},
      {".kc-MP4-a1B2c3", false},          // the tag is lower-case
      {".kc--a1B2c3", false},             // no tag
      {".kc-mp4-a1/2c3", false},
      {".kc-write-probe-12-3", false},
      {"kc-mp4-a1B2c3", false},
      {"holiday.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ours, platform::IsTempFileName(c.name)) << c.name;
}

class TempJournalTest : public ::testing::Test {
 protected:
  // Starts the helper with its files in dir_ and reads what it made.
  struct Made {
    std::vector<std::string> kept, finals, removed;
    std::vector<std::string> renamedFrom;  // the temporary names of the finals
  };
  Made Start(kctest::HelperProcess& child) {
    Made made;
    std::string line;
    while (child.ReadLine(&line) && line != "ready") {
      const std::size_t space = line.find(' ');
      const std::string what = line.substr(0, space), path = line.substr(space + 1);
      if (what == "kept") made.kept.push_back(path);
      else if (what == "final") {
        made.finals.push_back(path.substr(0, path.find(' ')));
        made.renamedFrom.push_back(path.substr(path.find(' ') + 1));
      }
      else if (what == "removed") made.removed.push_back(path);
      else ADD_FAILURE() << line;
    }
    EXPECT_EQ("ready", line);
    return made;
  }

  kctest::TempDir dir_;
};

TEST_F(TempJournalTest, AKilledProcessLeavesItsFilesInFlightForTheNextStartOnly) {
  // Files of the user beside them, one of them named as ours are.
  WriteText(dir_ / "holiday.mp4", "mine");
  WriteText(dir_ / ".kc-mp4-AAAAAA", "mine too");
  // Eight threads at once, each with files created, renamed, removed and left in flight.
  kctest::HelperProcess child(KC_TEMPFILE_CHILD, {dir_.str(), "8", "30"});
  ASSERT_TRUE(child.running());
  const Made made = Start(child);
  ASSERT_EQ(80u, made.kept.size());
  ASSERT_EQ(80u, made.finals.size());

  // While it runs, its journal is not read and its files stay.
  EXPECT_EQ(0, platform::RemoveLeftoverTempFiles());
  for (const std::string& p : made.kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(1u, OtherJournals().size());

  child.Kill(SIGKILL);
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const std::string& p : made.kept) ASSERT_TRUE(fs::exists(p)) << "a kill removes nothing: " << p;
  // Names it renamed or removed that are in use again (by another process): the journal knows
  // they left its hands.
  for (const auto* names : {&made.renamedFrom, &made.removed})
    for (const std::string& p : *names) WriteText(p, "reused");

  // The next start removes exactly the files that were in flight.
  EXPECT_EQ(80, platform::RemoveLeftoverTempFiles());
  for (const std::string& p : made.kept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto* names : {&made.renamedFrom, &made.removed})
    for (const std::string& p : *names) EXPECT_TRUE(fs::exists(p)) << p;
  for (const std::string& p : made.finals) EXPECT_EQ(std::vector<std::uint8_t>({'i', 'n', ' ', 'f', 'l', 'i', 'g', 'h', 't'}), kctest::ReadFileBytes(p)) << p;
  EXPECT_EQ(std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}), kctest::ReadFileBytes(dir_ / "holiday.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / ".kc-mp4-AAAAAA"));
  EXPECT_TRUE(OtherJournals().empty());
  EXPECT_EQ(0, platform::RemoveLeftoverTempFiles());
}

TEST_F(TempJournalTest, AnOrderlyEndWithNothingInFlightLeavesNoJournal) {
  {
    // Two files: one renamed into place, one removed.
    kctest::HelperProcess child(KC_TEMPFILE_CHILD, {dir_.str(), "1", "2"});
    const Made made = Start(child);
    EXPECT_TRUE(made.kept.empty());
    child.Write("exit\n");
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(OtherJournals().empty());
  }
  {
    // One left in flight by a process that ends in order anyway: the next start removes it.
    kctest::HelperProcess child(KC_TEMPFILE_CHILD, {dir_.str(), "1", "3"});
    const Made made = Start(child);
    ASSERT_EQ(1u, made.kept.size());
    child.Write("exit\n");
    child.Wait();
    EXPECT_TRUE(fs::exists(made.kept[0]));
    EXPECT_EQ(1, platform::RemoveLeftoverTempFiles());
    EXPECT_FALSE(fs::exists(made.kept[0]));
  }
}

TEST_F(TempJournalTest, ADamagedJournalNamesNothingThatWasNotWrittenWhole) {
  fs::create_directories(JournalFolder());
  auto temp = [&](const char* name) {
    const fs::path p = dir_ / name;
    WriteText(p, "x");
    return p.string();
  };
  const std::string t1 = temp(".kc-test-AAAAA1"), t2 = temp(".kc-test-AAAAA2"), t3 = temp(".kc-test-AAAAA3"),
                    t4 = temp(".kc-test-AAAAA4"), t5 = temp(".kc-test-AAAAA5"), t6 = temp(".kc-test-AAAAA6"),
                    t7 = temp(".kc-test-AAAAA7"), t8 = temp(".kc-test-AAAAA8"), t9 = temp(".kc-test-AAAAA9");
  const std::string user = (dir_ / "holiday.mp4").string();
  WriteText(user, "mine");
  const std::string link = (dir_ / ".kc-test-LINKED").string();
  fs::create_symlink(user, link);
  const std::string folder = (dir_ / ".kc-test-FOLDER").string();
  fs::create_directory(folder);
  std::string cut = Record('+', t3);
  cut.pop_back();  // the line feed never reached the disk
  std::string badSum = Record('+', t4);
  badSum[2] = badSum[2] == '0' ? '1' : '0';
  std::string longer = Record('+', t9);
  longer.replace(longer.find(' ', 11) - 2, 2, "99");  // a length that runs past the path

  const struct {
    const char* journal;
    std::string text;
  } journals[] = {
      {"101-aaaaaa.journal", Record('+', t1)},                                      // removed
      {"102-aaaaaa.journal", Record('+', t2) + Record('-', t2)},                    // renamed
      {"103-aaaaaa.journal", cut},                                                  // cut short
      {"104-aaaaaa.journal", badSum + Record('+', t5)},                             // reading stops
      {"105-aaaaaa.journal", Record('+', t6) + "\x01\x02garbage\n" + Record('+', t7)},  // t6 only
      {"106-aaaaaa.journal", Record('+', user) + Record('+', link) + Record('+', folder)},
      {"107-aaaaaa.journal", Record('+', ".kc-test-AAAAA8")},                       // not absolute
      {"108-aaaaaa.journal", longer},
      {"109-aaaaaa.journal", std::string("\0\0\0\xff\xfe+ 0 1 /\n", 13)},
      {"110-aaaaaa.journal", ""},
  };
  for (const auto& j : journals) WriteText(JournalFolder() / j.journal, j.text);

  EXPECT_EQ(2, platform::RemoveLeftoverTempFiles());
  EXPECT_FALSE(fs::exists(t1));
  EXPECT_FALSE(fs::exists(t6));
  for (const std::string& p : {t2, t3, t4, t5, t7, t8, t9, folder}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}), kctest::ReadFileBytes(user));
  EXPECT_TRUE(OtherJournals().empty());
}

TEST_F(TempJournalTest, ThisProcessJournalsEachFileBeforeItIsMadeAndForgetsItOnceGone) {
  const std::string a = platform::CreateTempFileBeside((dir_ / "out.mp4").string(), "test", ".mp4");
  const std::string b = platform::CreateTempFileBeside((dir_ / "out.mp4").string(), "test");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(platform::IsTempFileName(fs::path(a).filename().string())) << a;
  EXPECT_EQ(".mp4", fs::path(a).extension().string());
  // The journal names both, whole.
  fs::path mine;
  for (const auto& e : fs::directory_iterator(JournalFolder()))
    if (e.path().filename().string().rfind(std::to_string(::getpid()) + "-", 0) == 0) mine = e.path();
  ASSERT_FALSE(mine.empty());
  const auto bytes = kctest::ReadFileBytes(mine);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(std::string::npos, text.find(Record('+', a))) << text;
  EXPECT_NE(std::string::npos, text.find(Record('+', b))) << text;
  // A start-up meanwhile leaves them: this process still runs.
  EXPECT_EQ(0, platform::RemoveLeftoverTempFiles());
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(platform::RenameTempFile(a, (dir_ / "out.mp4").string()));
  EXPECT_TRUE(platform::RemoveTempFile(b));
  // Nothing left in flight: the journal is empty again.
  EXPECT_EQ(0u, fs::file_size(mine));
}

}  // namespace
