// The application as a process: start-up order, one instance, orderly ends on termination
// signals, and a broken skin.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "childprocess.h"
#include "kavricamera/app/kavricameraapp.h"
#include "kavricamera/app/singleinstance.h"
#include "platform/folders.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

fs::path ResourceFolder() { return platform::NativePath(platform::RendererResourceFolder()); }

}  // namespace

TEST(Application, StartsUpInOrderAndShowsTheMainWindow) {
  // Lens-map folders a killed export left behind, and folders that are not such.
  const fs::path res = ResourceFolder();
  for (const char* f : {"tmplut_vid/job-Ab3xY9", "tmplut_pic/still-Qw12Zz", "tmplut_vid/job-kept-longer",
                        "tmplut_vid/other", "tmplut_pic/job-Ab3xY9x"})
    fs::create_directories(res / f);
  std::ofstream(res / "tmplut_vid" / "job-Ab3xY9" / "lx_int.png") << "x";

  ChildProcess app(KC_APP_CHILD, {"report", "close"});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Wait(), 0) << app.Error();
  auto kv = KeyValues(app.Output());
  ASSERT_NE(app.Output().find("ready"), std::string::npos) << app.Error();
  EXPECT_NE(app.Output().find("exit 0"), std::string::npos);
  // The crash log was open before the window, beside the executable.
  EXPECT_EQ(kv["crashlog"], fs::path(KC_APP_CHILD).string() + "_dump.log");
  // The renderer's folders and filter images were prepared.
  EXPECT_TRUE(fs::is_directory(kv["filters"]));
  EXPECT_FALSE(fs::is_empty(kv["filters"]));
  // Skins from the executable's folder.
  EXPECT_EQ(kv["resources"], kv["exefolder"] + "gui/KavriCameraRes_en/");
  // The window, titled, at the skin's size, centred in the work area (1920 x 1040), shown.
  EXPECT_EQ(kv["title"], "KavriCamera");
  EXPECT_EQ(kv["rect"], "460,200,1460,840");
  EXPECT_EQ(kv["visible"], "1");
  EXPECT_EQ(kv["missing"], "0");
  EXPECT_EQ(kv["lock"], "1");
  EXPECT_FALSE(fs::exists(res / "tmplut_vid/job-Ab3xY9"));
  EXPECT_FALSE(fs::exists(res / "tmplut_pic/still-Qw12Zz"));
  for (const char* kept : {"tmplut_vid/job-kept-longer", "tmplut_vid/other", "tmplut_pic/job-Ab3xY9x"})
    EXPECT_TRUE(fs::is_directory(res / kept)) << kept;
}

TEST(Application, StartRemovesTheTemporaryFilesOfAKilledRunAndNothingElse) {
  kctest::TempDir exports;
  // A process that ended at once, as a killed export would, with one file in flight, one placed
  // and one removed; beside them a file of the user named as those files are.
  std::string made;
  ASSERT_EQ(0, kctest::RunCommand("echo abandon | '" KC_TEMPFILE_CHILD "' '" + exports.str() + "' 1 3", &made));
  const std::size_t kept = made.find("kept ");
  ASSERT_NE(std::string::npos, kept) << made;
  const fs::path inFlight = made.substr(kept + 5, made.find('\n', kept) - kept - 5);
  ASSERT_TRUE(fs::exists(inFlight));
  std::ofstream(exports / ".kc-mp4-AAAAAA") << "mine";

  ChildProcess app(KC_APP_CHILD, {"close"});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Wait(), 0) << app.Error();
  EXPECT_FALSE(fs::exists(inFlight));
  EXPECT_NE(app.Error().find("removed 1 temporary files of an earlier run"), std::string::npos) << app.Error();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(exports.path())) left.insert(e.path().filename().string());
  EXPECT_EQ((std::set<std::string>{".kc-mp4-AAAAAA", "final-0-0"}), left);
}

TEST(Application, SecondStartRaisesTheFirstAndEndsWithZero) {
  ChildProcess first(KC_APP_CHILD, {});
  ASSERT_TRUE(first.WaitForOutput("ready")) << first.Error();
  // The first instance's export at work: its lens-map folder is not a killed run's.
  const fs::path running = ResourceFolder() / "tmplut_vid" / "job-Rn4Ex7";
  fs::create_directories(running);
  ChildProcess second(KC_APP_CHILD, {});
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.Output().find("ready"), std::string::npos);  // no window of its own
  EXPECT_EQ(second.Output(), "exit 0\n");
  EXPECT_TRUE(fs::is_directory(running)) << "a second start removed the running instance's lens maps";
  fs::remove_all(running);
  EXPECT_TRUE(first.WaitForError("a second start asked for the window"));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  // The first instance's channel is gone with it; a new start is a first start again.
  EXPECT_FALSE(fs::exists(CInstanceChannel::SocketPath(CKavriCameraApp::kInstanceName)));
  ChildProcess again(KC_APP_CHILD, {"close"});
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_NE(again.Output().find("ready"), std::string::npos);
}

TEST(Application, SecondStartLeavesAHungFirstAloneAfterAShortWait) {
  // This test process plays a first instance that holds the lock and never answers.
  HANDLE lock = ::CreateMutexW(nullptr, TRUE, CKavriCameraApp::kInstanceName);
  ASSERT_TRUE(lock);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  const std::string path = CInstanceChannel::SocketPath(CKavriCameraApp::kInstanceName);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  const auto before = fs::last_write_time(path);

  ChildProcess second(KC_APP_CHILD, {});
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.Output(), "exit 0\n");
  EXPECT_TRUE(fs::exists(path));  // the first's socket is untouched
  EXPECT_EQ(fs::last_write_time(path), before);
  ::close(fd);
  ::unlink(path.c_str());
  ::CloseHandle(lock);
}

TEST(Application, TerminationSignalsCloseTheWindowAndEndInOrder) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ChildProcess app(KC_APP_CHILD, {});
    ASSERT_TRUE(app.WaitForOutput("ready")) << app.Error();
    app.Signal(sig);
    EXPECT_EQ(app.Wait(), 0);
    EXPECT_NE(app.Error().find("signal " + std::to_string(sig) + ", closing"), std::string::npos) << app.Error();
    EXPECT_NE(app.Output().find("exit 0"), std::string::npos);
  }
}

TEST(Application, DisplayThatCannotBeOpenedEndsWithOneInsteadOfAnInvisibleWindow) {
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  ::setenv("DISPLAY", ":65531", 1);  // no server there
  ChildProcess app(KC_APP_CHILD, {"x11"});
  if (before) ::setenv("DISPLAY", saved.c_str(), 1);
  else ::unsetenv("DISPLAY");
  EXPECT_EQ(app.Wait(), 1) << "the application ran on without a window";
  EXPECT_EQ(app.Output().find("ready"), std::string::npos);
  EXPECT_NE(app.Error().find("the display \":65531\" cannot be opened"), std::string::npos) << app.Error();
  // It held the instance lock only while it ran: the next start is a first start.
  ChildProcess next(KC_APP_CHILD, {"close"});
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_NE(next.Output().find("ready"), std::string::npos);
}

TEST(Application, BrokenOrMissingSkinIsReportedByFileAndLineAndEndsWithOne) {
  struct Case {
    const char* name;
    const char* fileXml;  // nullptr: no File.xml
    const char* reported;
  };
  const Case cases[] = {
      {"broken", "<?xml version=\"1.0\"?>\n<Window size=\"10,10\">\n  <VerticalLayout>\n</Window>\n", "line 4"},
      {"missing", nullptr, "skin file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kctest::TempDir dir;
    const fs::path exe = dir.path() / "app" / "KavriCameraChild";
    const fs::path skins = dir.path() / "app" / "gui" / "KavriCameraRes_en";
    fs::create_directories(skins);
    fs::copy_file(KC_APP_CHILD, exe);
    if (c.fileXml) std::ofstream(skins / "File.xml") << c.fileXml;
    ChildProcess app(exe.string(), {});
    EXPECT_EQ(app.Wait(), 1);
    EXPECT_EQ(app.Output().find("ready"), std::string::npos);
    const std::string& err = app.Error();
    EXPECT_NE(err.find("message box"), std::string::npos) << err;
    EXPECT_NE(err.find("File.xml"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reported), std::string::npos) << err;
  }
}
