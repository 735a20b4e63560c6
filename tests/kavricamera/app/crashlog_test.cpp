// The crash log: a child process that fails writes one record with the crashing function and its
// source line, ends with a non-zero exit code, and two threads failing at once give one record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "kavricamera/app/crashlog.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A copy of the crashing helper in a folder of its own (the log lands beside it).
struct ChildCopy {
  kctest::TempDir dir;
  fs::path exe;
  explicit ChildCopy(const std::string& relative) {
    exe = dir.path() / relative;
    fs::create_directories(exe.parent_path());
    fs::copy_file(KC_CRASH_CHILD, exe);
  }
  int Run(const std::string& how) const {
    return kctest::RunCommand("'" + exe.string() + "' " + how + " 2>/dev/null");
  }
};

// Under AddressSanitizer the sanitizer takes the faults itself (and ends the process its way).
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "AddressSanitizer handles the faults of this build"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(CrashLog, LogNameIsCutOnlyInTheFileName) {
  struct Case {
    const char* exe;
    const char* log;
  };
  const Case cases[] = {
      {"/opt/app/x.exe", "/opt/app/x_dump.log"},
      {"/opt/my.app/KavriCamera", "/opt/my.app/KavriCamera_dump.log"},
      {"/opt/my.app/kc.v2.bin", "/opt/my.app/kc.v2_dump.log"},
      {"/opt/app/.hidden", "/opt/app/.hidden_dump.log"},
      {"KavriCamera", "KavriCamera_dump.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(CrashLogPathFor(c.exe), c.log) << c.exe;
}

TEST(CrashLog, ParametersTakeSeventeenCharactersEach) {
  char text[128];
  const std::uint64_t params[] = {0x1, 0x7FFDDEADBEEF0010ull};
  EXPECT_EQ(FormatExceptionParameters(text, sizeof text, params, 2), 2);
  EXPECT_STREQ(text, "0000000000000001 7FFDDEADBEEF0010 ");
  EXPECT_EQ(FormatExceptionParameters(text, sizeof text, params, 0), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(FormatExceptionParameters(text, 20, params, 2), 1);  // what fits, whole
}

TEST(CrashLog, FailingChildWritesOneRecordNamingTheFunctionAndLine) {
  struct Case {
    const char* how;
    int exitCode;
    const char* function;  // expected in a frame line
    const char* code;      // the signal in the header
    int params;
    bool inExecutable;     // the faulting address lies in the executable (not in the C library)
  };
  const Case cases[] = {
      {"segv", 128 + 11, "KcWriteThroughNull", "0x0000000B", 1, true},
      {"fpe", 128 + 8, "KcDivide", "0x00000008", 1, true},
      {"ill", 128 + 4, "KcIllegalInstruction", "0x00000004", 1, true},
      {"bus", 128 + 7, "KcReadPastTheFile", "0x00000007", 1, true},
      {"abort", 128 + 6, "main", "0x00000006", 0, false},
      {"terminate", 128 + 6, "KcThrowUncaught", "0x00000006", 0, false},
      {"worker", 128 + 11, "KcWriteThroughNull", "0x0000000B", 1, true},
      // Out of stack: the handler runs on the thread's alternate stack (main thread and a worker
      // started as the system starts its workers).
      {"overflow", 128 + 11, "KcRecurseForever", "0x0000000B", 1, true},
      {"worker-overflow", 128 + 11, "KcRecurseForever", "0x0000000B", 1, true},
  };
  SKIP_UNDER_SANITIZER();
  ChildCopy child("my.app/crashchild");
  const fs::path log = child.dir.path() / "my.app" / "crashchild_dump.log";
  int records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string how = std::string(c.how) == "bus" ? "bus '" + (child.dir.path() / "cut.bin").string() + "'" : c.how;
    EXPECT_EQ(child.Run(how), c.exitCode);
    const std::string text = ReadText(log);
    ++records;
    EXPECT_EQ(CountOf(text, "程序异常"), records);  // appended, never truncated
    const std::size_t last = text.rfind("\t程序异常");
    ASSERT_NE(last, std::string::npos);
    const std::string record = text.substr(last >= 19 ? last - 19 : 0);  // the last record
    EXPECT_TRUE(std::regex_search(record, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t程序异常\n")));
    EXPECT_NE(record.find(std::string("代码：") + c.code), std::string::npos);
    EXPECT_NE(record.find("参数：" + std::to_string(c.params) + "  "), std::string::npos);
    EXPECT_TRUE(std::regex_search(record, std::regex("地址：0x[0-9a-f]{16}  "))) << record;
    if (c.inExecutable) {
      EXPECT_NE(record.find("\n模块：" + fs::canonical(child.exe).string() + " \n"), std::string::npos) << record;
    } else {
      EXPECT_TRUE(std::regex_search(record, std::regex("\n模块：/[^\n]*libc[^\n]* \n"))) << record;
    }
    EXPECT_NE(record.find("堆栈信息如下：\n"), std::string::npos);
    EXPECT_EQ(record.find('\r'), std::string::npos);
    // The function and its source file (a full path) and line, from the executable's debug
    // information.
    EXPECT_TRUE(std::regex_search(record, std::regex(std::string("\nOffset：0x[0-9A-F]{16} [^\n]*") + c.function +
                                                     "[^\n]*\\[/[^\n]*/tests/kavricamera/app/helpers/crashchild\\.cpp @\\d+\\]\n")))
        << record;
    if (std::string(c.how) == "segv") {
      EXPECT_TRUE(std::regex_search(record, std::regex("参数：1  0000000000000000  \n")));
    }
    if (std::string(c.how) == "terminate") {
      EXPECT_NE(record.find("std::terminate: std::runtime_error: export queue broken"), std::string::npos);
    }
    EXPECT_EQ(text.back(), '\n');
  }
  EXPECT_EQ(child.Run("none"), 0);  // a normal end writes nothing
  EXPECT_EQ(CountOf(ReadText(log), "程序异常"), records);
}

TEST(CrashLog, TwoThreadsFailingAtOnceGiveOneRecord) {
  SKIP_UNDER_SANITIZER();
  ChildCopy child("crash.child.bin");
  for (int round = 1; round <= 5; ++round) {
    EXPECT_EQ(child.Run("two-threads"), 128 + 11);
    const std::string text = ReadText(child.dir.path() / "crash.child_dump.log");
    EXPECT_EQ(CountOf(text, "程序异常"), round);
    EXPECT_EQ(CountOf(text, "堆栈信息如下："), round);
  }
}

TEST(CrashLog, WithoutTheSymbolHelperFramesKeepTheirAddressesAsUnknownSymbols) {
  SKIP_UNDER_SANITIZER();
  ChildCopy child("app/crashchild");
  EXPECT_EQ(child.Run("segv-without-helper"), 128 + 11);
  const std::string text = ReadText(child.dir.path() / "app" / "crashchild_dump.log");
  EXPECT_EQ(CountOf(text, "程序异常"), 1);
  EXPECT_NE(text.find("\n模块： \n堆栈信息如下：\nOffset：0x"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("(Offset：0x[0-9A-F]{16} Unknown symbol \n)+\n$"))) << text;
  EXPECT_EQ(text.find('['), std::string::npos);
}

TEST(CrashLog, LogGoesToTheStateFolderWhenItCannotBeBesideTheExecutable) {
  SKIP_UNDER_SANITIZER();
  ChildCopy child("app/crashchild");
  // A folder where the log file would be: no one, not even root, opens it for writing.
  fs::create_directories(child.dir.path() / "app" / "crashchild_dump.log");
  const fs::path stateHome = child.dir.path() / "state";
  ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
  EXPECT_EQ(child.Run("segv"), 128 + 11);
  ::unsetenv("XDG_STATE_HOME");
  const std::string text = ReadText(stateHome / "KavriCamera" / "crashchild_dump.log");
  EXPECT_EQ(CountOf(text, "程序异常"), 1);
  EXPECT_NE(text.find("KcWriteThroughNull"), std::string::npos);
}

// A run that ends normally leaves no log, neither beside the executable nor in the state folder
// (the folder the log would go to when it cannot be beside the executable); the first crash
// makes it there.
TEST(CrashLog, ARunWithoutACrashLeavesNoLogAndTheFirstCrashMakesIt) {
  SKIP_UNDER_SANITIZER();
  const struct {
    const char* name;
    bool besideBlocked;  // a folder stands where the log would be beside the executable
  } cases[] = {{"beside the executable", false}, {"in the state folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildCopy child("app/crashchild");
    const fs::path beside = child.dir.path() / "app" / "crashchild_dump.log";
    const fs::path stateHome = child.dir.path() / "state";
    const fs::path inState = stateHome / "KavriCamera" / "crashchild_dump.log";
    if (c.besideBlocked) fs::create_directories(beside);
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    EXPECT_EQ(child.Run("none"), 0);
    EXPECT_EQ(child.Run("none"), 0);
    EXPECT_EQ(fs::exists(beside), c.besideBlocked) << "a normal run left a log beside the executable";
    EXPECT_FALSE(fs::exists(inState)) << "a normal run left a log in the state folder";
    EXPECT_EQ(child.Run("segv"), 128 + 11);
    ::unsetenv("XDG_STATE_HOME");
    const fs::path log = c.besideBlocked ? inState : beside;
    ASSERT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(CountOf(ReadText(log), "程序异常"), 1);
  }
}
