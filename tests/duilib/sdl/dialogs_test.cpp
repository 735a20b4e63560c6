// The native choosers: zenity's arguments and answers, with a stand-in zenity on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "duilib/sdl/dialogwnd.h"
#include "duilib/sdl/sdldialogs.h"
#include "platform/text.h"
#include "testsupport.h"

using namespace DuiLib;

namespace {

// Puts a script named zenity first on PATH for the scope; it records its arguments.
class FakeZenity {
 public:
  // The script writes each argument on its own line to the "args" file and then runs body, so
  // body's output and exit status become zenity's answer.
  explicit FakeZenity(const std::string& body) {
    const auto script = dir.path() / "zenity";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir.path() / "args").string()
                          << "\"\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    m_oldPath = old ? old : "";
    ::setenv("PATH", (dir.str() + ":" + m_oldPath).c_str(), 1);
  }
  ~FakeZenity() { ::setenv("PATH", m_oldPath.c_str(), 1); }
  // Read after the dialog returns. With one argument per line, a search for "--multiple\n" matches
  // only a whole argument.
  std::string Args() const {
    std::ifstream in(dir.path() / "args");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  kctest::TempDir dir;

 private:
  std::string m_oldPath;
};

TEST(NativeDialogs, OpenFilesReturnsEveryChosenNameWhole) {
  // Three names: spaces, a newline inside a name, non-ASCII; zenity joins them with its separator.
  FakeZenity zenity("printf '/m/a b.mp4//%s//%s\\n' \"/m/two\nlines.jpg\" \"/m/\xe5\xaf\xbc\xe5\x87\xba.png\"");
  auto dialogs = CreateNativeDialogService();
  OpenFileRequest request;
  request.title = L"Open";
  request.multiSelect = true;
  request.filters = {{L"Files(*.mp4,*.png,*.jpg)", L"*.mp4;*.png;*.jpg;"}};
  std::vector<std::wstring> paths;
  ASSERT_TRUE(dialogs->OpenFiles(request, paths));
  const std::vector<std::wstring> expected{L"/m/a b.mp4", L"/m/two\nlines.jpg", L"/m/\x5BFC\x51FA.png"};
  EXPECT_EQ(paths, expected);
  const std::string args = zenity.Args();
  EXPECT_NE(args.find("--multiple\n"), std::string::npos);
  // A filter becomes its label, " | " and the patterns joined by spaces, each followed by its
  // upper-case form. The trailing ';' adds no empty pattern.
  EXPECT_NE(args.find("--file-filter=Files(*.mp4,*.png,*.jpg) | *.mp4 *.MP4 *.png *.PNG *.jpg *.JPG\n"), std::string::npos);
}

// A non-zero exit, a kill by signal and an empty answer are all treated as a cancel, even when a
// path was printed before the exit or kill.
TEST(NativeDialogs, CancelFailureAndAKilledChooserAreCancels) {
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"cancelled", "exit 1"},
      {"failed", "echo /m/x.mp4; exit 5"},
      {"killed", "echo /m/x.mp4; kill -9 $$"},
      {"nothing chosen", "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeZenity zenity(c.body);
    auto dialogs = CreateNativeDialogService();
    // The "stale" contents show that a cancel clears the output rather than leaving it as it was.
    std::vector<std::wstring> paths{L"stale"};
    EXPECT_FALSE(dialogs->OpenFiles(OpenFileRequest{}, paths));
    EXPECT_TRUE(paths.empty());
    std::wstring folder = L"stale";
    EXPECT_FALSE(dialogs->BrowseForFolder(FolderRequest{}, folder));
    EXPECT_TRUE(folder.empty());
  }
}

TEST(NativeDialogs, AMissingChooserProgramIsACancelWithoutRealWindows) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  kctest::TempDir empty;
  ::setenv("PATH", empty.str().c_str(), 1);
  auto dialogs = CreateNativeDialogService();
  std::wstring folder;
  EXPECT_FALSE(dialogs->BrowseForFolder(FolderRequest{}, folder));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(NativeDialogs, FolderPickerAsksForADirectory) {
  FakeZenity zenity("printf '/home/u/My Videos\\n'");
  auto dialogs = CreateNativeDialogService();
  FolderRequest request;
  request.title = L"Choose the output folder";
  std::wstring folder;
  ASSERT_TRUE(dialogs->BrowseForFolder(request, folder));
  // The trailing newline is dropped and the space inside the name is kept.
  EXPECT_EQ(folder, L"/home/u/My Videos");
  EXPECT_NE(zenity.Args().find("--directory\n"), std::string::npos);
}

TEST(NativeDialogs, SeparatorParsingKeepsPathsThatEndOrStartWithSlashes) {
  const std::vector<std::wstring> expected{L"/", L"/a"};
  // "////a" is "/" + "//" + "/a": the split must leave the slashes that belong to the names. An
  // empty line yields nothing, and a name that does not start with "/" is dropped.
  EXPECT_EQ(sdlimpl::ParseZenityOutput("////a\n"), expected);
  EXPECT_TRUE(sdlimpl::ParseZenityOutput("\n").empty());
  EXPECT_TRUE(sdlimpl::ParseZenityOutput("relative\n").empty());
}

// Patterns are separated by ';' or ','. An empty list, or one with only separators, matches any
// name; '?' stands for exactly one character and '*' for any run; case is ignored, including on a
// non-ASCII name.
TEST(OwnChooser, PatternsMatchWithoutRegardToCase) {
  struct Case {
    const wchar_t* name;
    const wchar_t* patterns;
    bool match;
  } cases[] = {
      {L"a.mp4", L"*.mp4;*.png;", true},   {L"A.MP4", L"*.mp4;*.png;", true}, {L"a.png", L"*.mp4, *.png", true},
      {L"a.mp4.txt", L"*.mp4;", false},    {L"mp4", L"*.mp4;", false},        {L"x", L"", true},
      {L"x.jpg", L";;", true},             {L"b1.jpg", L"b?.jpg", true},      {L"b12.jpg", L"b?.jpg", false},
      {L"any", L"*", true},                {L"no.dot", L"*.*", true},         {L"\x5BFC.MP4", L"*.mp4", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sdlimpl::MatchesPatterns(c.name, c.patterns), c.match) << WideToUtf8(c.name) << " " << WideToUtf8(c.patterns);
}

// Hidden entries whose names start with '.' are left out, and c.txt fails the patterns. Folders
// come first, then files, each group ordered by name.
TEST(OwnChooser, ListsFoldersFirstThenMatchingFilesByName) {
  kctest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "zeta");
  std::filesystem::create_directories(dir.path() / "Alpha");
  std::filesystem::create_directories(dir.path() / ".cache");
  for (const char* f : {"b.MP4", "a.jpg", "c.txt", ".h.mp4", "\xe5\xaf\xbc.mp4"}) std::ofstream(dir.path() / f) << "x";
  std::vector<sdlimpl::ChooserEntry> entries;
  ASSERT_TRUE(sdlimpl::ListChooserFolder(dir.wstr(), true, L"*.mp4;*.jpg;", entries));
  std::vector<std::wstring> names;
  for (const auto& e : entries) names.push_back((e.folder ? L"d:" : L"f:") + e.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"d:Alpha", L"d:zeta", L"f:a.jpg", L"f:b.MP4", L"f:\x5BFC.mp4"}));
  // With false, only the two visible folders are listed, even though the empty pattern list
  // matches every file.
  ASSERT_TRUE(sdlimpl::ListChooserFolder(dir.wstr(), false, L"", entries));
  EXPECT_EQ(entries.size(), 2u);
  // A folder that does not exist makes the listing return false.
  EXPECT_FALSE(sdlimpl::ListChooserFolder(dir.wstr() + L"/missing", true, L"", entries));
}

}  // namespace
