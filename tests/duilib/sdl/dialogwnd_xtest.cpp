// Our own message box and chooser windows on an X server: shown, clicked and typed into through
// xdotool, their answers checked; the modal calls of the dialog service with zenity hidden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "duilib/sdl/dialogwnd.h"
#include "platform/text.h"
#include "xsupport.h"

using namespace DuiLib;
using namespace DuiLib::sdlimpl;
using namespace xtest;

namespace {

POINT Center(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

bool ClickAt(POINT p, int clicks = 1) {
  return Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)}) &&
         Xdo({"click", "--repeat", std::to_string(clicks), "--delay", "60", "1"});
}

// Waits until the X server shows the window's title strip (its dark colour at the control).
bool ShownOnServer(CPaintManagerUI& m, const wchar_t* control) {
  return PumpUntil([&] {
    CControlUI* c = m.FindControl(control);
    return c && GrabScreen().Count(Inset(ScreenRect(c), 2), 0x1E2B37) > 0;
  });
}

// The list row whose name label reads name (nullptr when none).
CControlUI* Row(CPaintManagerUI& m, const std::wstring& name) {
  auto* list = static_cast<CContainerUI*>(m.FindControl(L"list")->GetInterface(L"Container"));
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
    auto* line = static_cast<CContainerUI*>(row->GetItemAt(0)->GetInterface(L"Container"));
    if (line->GetItemAt(1)->GetText() == name) return row;
  }
  return nullptr;
}

TEST(OwnMessageBox, ShowsItsTextAndAnswersTheButtonClicked) {
  struct Case {
    UINT type;
    const wchar_t* button;  // clicked; nullptr: a key instead
    const char* key;
    int answer;
  } cases[] = {
      {MB_YESNO, L"yes", nullptr, IDYES},         {MB_YESNO, L"no", nullptr, IDNO},
      {MB_OKCANCEL, L"cancel", nullptr, IDCANCEL}, {MB_OK, L"ok", nullptr, IDOK},
      {MB_YESNOCANCEL, L"no", nullptr, IDNO},      {MB_YESNO, nullptr, "Escape", IDNO},
      {MB_YESNO, nullptr, "Return", IDYES},        {MB_OKCANCEL, nullptr, "Escape", IDCANCEL},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    CMessageBoxWnd box(L"Exports are still running.\nQuit anyway? \x6B63\x5728\x5BFC\x51FA", L"KavriCamera", c.type);
    HWND h = box.CreateBox(nullptr);
    ASSERT_TRUE(h);
    ::ShowWindow(h, SW_SHOWNORMAL);
    ASSERT_TRUE(ShownOnServer(box.Manager(), L"caption"));
    PumpIdle();
    if (n++ == 0) {
      SaveScreen("message_box");
      // Both lines of the text are drawn inside the text control, in dark ink on the light page.
      const RECT text = ScreenRect(box.Manager().FindControl(L"text"));
      const Shot shot = GrabScreen();
      const int mid = (text.top + text.bottom) / 2;
      EXPECT_GT(shot.Dark(RECT{text.left, text.top, text.right, mid}), 60);
      EXPECT_GT(shot.Dark(RECT{text.left, mid, text.right, text.bottom}), 60);
      // The caption in white on the title strip, the default button filled blue.
      EXPECT_GT(shot.Count(ScreenRect(box.Manager().FindControl(L"caption")), 0xFFFFFF, 40), 20);
      EXPECT_GT(shot.Count(Inset(ScreenRect(box.Manager().FindControl(L"yes")), 3), 0x46A4EA), 500);
    }
    if (c.button) {
      CControlUI* b = box.Manager().FindControl(c.button);
      ASSERT_TRUE(b);
      ASSERT_TRUE(ClickAt(Center(ScreenRect(b))));
    } else {
      ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
      ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == h; }));
      ASSERT_TRUE(Xdo({"key", c.key}));
    }
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
    EXPECT_EQ(box.Answer(), c.answer);
  }
}

// The folder the chooser tests look at.
class OwnChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "b_dir");
    fs::create_directories(dir.path() / "A_dir");
    for (const char* f : {"clip one.MP4", "photo.jpg", "notes.txt", ".hidden.mp4", "b_dir/inner.mp4"})
      std::ofstream(dir.path() / f) << "x";
  }
  std::wstring At(const std::wstring& name) const { return dir.wstr() + L"/" + name; }
  // Creates and shows the chooser; true once its title is on the X server.
  static bool Show(CChooserWnd& chooser, HWND* window) {
    *window = chooser.CreateChooser(nullptr);
    if (!*window) return false;
    ::ShowWindow(*window, SW_SHOWNORMAL);
    return ShownOnServer(chooser.Manager(), L"title");
  }
  kctest::TempDir dir;
};

TEST_F(OwnChooser, ChoosesAFileWithTheMouse) {
  ChooserRequest request;
  request.title = L"Open media";
  request.filters = {{L"Files(*.mp4,*.jpg)", L"*.mp4;*.jpg;"}, {L"Text(*.txt)", L"*.txt;"}};
  request.initialFolder = dir.wstr();
  CChooserWnd chooser(request);
  HWND h = nullptr;
  ASSERT_TRUE(Show(chooser, &h));
  CPaintManagerUI& m = chooser.Manager();
  PumpIdle();
  SaveScreen("chooser_files");
  EXPECT_EQ(m.FindControl(L"path")->GetText(), dir.wstr());
  // Folders first; the text file and the hidden file are not listed under the first filter.
  ASSERT_TRUE(Row(m, L"A_dir") && Row(m, L"b_dir") && Row(m, L"clip one.MP4") && Row(m, L"photo.jpg"));
  EXPECT_FALSE(Row(m, L"notes.txt"));
  EXPECT_FALSE(Row(m, L".hidden.mp4"));
  EXPECT_LT(Row(m, L"b_dir")->GetPos().top, Row(m, L"clip one.MP4")->GetPos().top);
  // The names are drawn inside their rows, the folder's path in its field (focused before the
  // first layout, the field used to scroll its text out of sight).
  EXPECT_GT(GrabScreen().Dark(ScreenRect(Row(m, L"photo.jpg"))), 20);
  EXPECT_GT(GrabScreen().Dark(Inset(ScreenRect(m.FindControl(L"path")), 2)), 60);

  // The second filter lists the text file alone.
  ASSERT_TRUE(ClickAt(Center(ScreenRect(m.FindControl(L"filter1")))));
  ASSERT_TRUE(PumpUntil([&] { return Row(m, L"notes.txt") && !Row(m, L"photo.jpg"); }));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(m.FindControl(L"filter0")))));
  ASSERT_TRUE(PumpUntil([&] { return Row(m, L"photo.jpg") != nullptr; }));

  // A double click opens a folder; Up comes back.
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"b_dir"))), 2));
  ASSERT_TRUE(PumpUntil([&] { return chooser.Folder() == At(L"b_dir"); }));
  ASSERT_TRUE(PumpUntil([&] { return Row(m, L"inner.mp4") != nullptr; }));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(m.FindControl(L"up")))));
  ASSERT_TRUE(PumpUntil([&] { return chooser.Folder() == dir.wstr() && Row(m, L"photo.jpg"); }));

  // A file selected, then Open.
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"clip one.MP4")))));
  ASSERT_TRUE(PumpUntil([&] { return static_cast<CListUI*>(m.FindControl(L"list")->GetInterface(L"List"))->GetCurSel() >= 0; }));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(m.FindControl(L"ok")))));
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
  EXPECT_EQ(chooser.Chosen(), std::vector<std::wstring>{At(L"clip one.MP4")});
}

TEST_F(OwnChooser, CtrlClickChoosesSeveralFiles) {
  ChooserRequest request;
  request.multiSelect = true;
  request.initialFolder = dir.wstr();
  CChooserWnd chooser(request);
  HWND h = nullptr;
  ASSERT_TRUE(Show(chooser, &h));
  CPaintManagerUI& m = chooser.Manager();
  ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == h; }));
  // photo.jpg alone, then notes.txt and clip one.MP4 added with Ctrl, photo.jpg taken out again.
  // Quick clicks on neighbouring rows are clicks, not double clicks.
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"photo.jpg")))));
  ASSERT_TRUE(Xdo({"keydown", "ctrl"}));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"notes.txt")))));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"clip one.MP4")))));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"A_dir")))));
  ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(m, L"photo.jpg")))));
  ASSERT_TRUE(Xdo({"keyup", "ctrl"}));
  auto* list = static_cast<CListUI*>(m.FindControl(L"list")->GetInterface(L"List"));
  ASSERT_TRUE(PumpUntil([&] { return list->GetSelectedItems().size() == 3; })) << [&] {
    std::string o;
    for (int i : list->GetSelectedItems()) o += std::to_string(i) + " ";
    return o;
  }();
  ASSERT_TRUE(ClickAt(Center(ScreenRect(m.FindControl(L"ok")))));
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
  // Files in list order; a folder in the selection is not a file to open.
  EXPECT_EQ(chooser.Chosen(), (std::vector<std::wstring>{At(L"clip one.MP4"), At(L"notes.txt")}));
}

TEST_F(OwnChooser, ChoosesAFolderWithTheKeyboard) {
  ChooserRequest request;
  request.pickFolder = true;
  request.initialFolder = dir.wstr();
  CChooserWnd chooser(request);
  HWND h = nullptr;
  ASSERT_TRUE(Show(chooser, &h));
  CPaintManagerUI& m = chooser.Manager();
  EXPECT_FALSE(Row(m, L"photo.jpg"));  // folders only
  ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
  ASSERT_TRUE(PumpUntil([&] { return m.GetFocus() == m.FindControl(L"path"); }));
  // A typed relative name opens that folder; Return on the folder shown chooses it.
  ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
  ASSERT_TRUE(Xdo({"type", "--delay", "5", "b_dir"}));
  ASSERT_TRUE(PumpUntil([&] { return m.FindControl(L"path")->GetText() == L"b_dir"; })) << WideToUtf8(m.FindControl(L"path")->GetText());
  ASSERT_TRUE(Xdo({"key", "Return"}));
  ASSERT_TRUE(PumpUntil([&] { return chooser.Folder() == At(L"b_dir"); }));
  // A name that does not exist is refused with a reason, and the window stays.
  ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
  ASSERT_TRUE(Xdo({"type", "--delay", "5", "nothere"}));
  ASSERT_TRUE(PumpUntil([&] { return m.FindControl(L"path")->GetText() == L"nothere"; }));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  ASSERT_TRUE(PumpUntil([&] { return !m.FindControl(L"status")->GetText().empty(); }));
  SaveScreen("chooser_folder");
  EXPECT_TRUE(::IsWindow(h));
  // Backspace away from the field goes up; Down selects the first folder; Return chooses it.
  ASSERT_TRUE(Xdo({"key", "Down"}));
  ASSERT_TRUE(Xdo({"key", "BackSpace"}));
  ASSERT_TRUE(PumpUntil([&] { return chooser.Folder() == dir.wstr(); }));
  ASSERT_TRUE(Xdo({"key", "Down"}));
  ASSERT_TRUE(PumpUntil([&] { return static_cast<CListUI*>(m.FindControl(L"list")->GetInterface(L"List"))->GetCurSel() == 0; }));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
  EXPECT_EQ(chooser.Chosen(), std::vector<std::wstring>{At(L"A_dir")});
}

TEST_F(OwnChooser, CancelEscapeAndCloseChooseNothing) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ChooserRequest request;
    request.initialFolder = dir.wstr();
    CChooserWnd chooser(request);
    HWND h = nullptr;
    ASSERT_TRUE(Show(chooser, &h));
    // A row selected first (a different one each time: two clicks at one place in quick
    // succession would be a double click, which opens the row).
    const wchar_t* rows[] = {L"photo.jpg", L"clip one.MP4", L"A_dir"};
    ASSERT_TRUE(ClickAt(Center(ScreenRect(Row(chooser.Manager(), rows[way])))));
    if (way == 0) {
      ASSERT_TRUE(ClickAt(Center(ScreenRect(chooser.Manager().FindControl(L"cancel")))));
    } else if (way == 1) {
      ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
      ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == h; }));
      ASSERT_TRUE(Xdo({"key", "Escape"}));
    } else {
      ::PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
    EXPECT_TRUE(chooser.Chosen().empty());
  }
}

// Replaces PATH for the scope (xdotool is then called by its full path).
class HiddenZenity {
 public:
  HiddenZenity() {
    const char* old = std::getenv("PATH");
    m_old = old ? old : "";
    ::setenv("PATH", m_empty.str().c_str(), 1);
  }
  ~HiddenZenity() { ::setenv("PATH", m_old.c_str(), 1); }

 private:
  kctest::TempDir m_empty;
  std::string m_old;
};

std::string Which(const std::string& name) {
  std::string out;
  int code = -1;
  sdlimpl::RunProgram({"sh", "-c", "command -v " + name}, out, code);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// On another thread while the UI thread sits in a modal call: waits for the window titled title,
// gives it the keyboard and sends the keys.
std::thread DriveModal(const std::string& xdotool, const std::string& title, std::vector<std::vector<std::string>> steps) {
  return std::thread([=] {
    std::string id;
    int code = -1;
    sdlimpl::RunProgram({xdotool, "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, id, code);
    id = id.substr(0, id.find('\n'));
    std::string out;
    sdlimpl::RunProgram({xdotool, "windowfocus", "--sync", id}, out, code);
    for (auto step : steps) {
      step.insert(step.begin(), xdotool);
      sdlimpl::RunProgram(step, out, code);
    }
  });
}

TEST_F(OwnChooser, WithoutZenityTheServiceShowsOurChooserAndMessageBox) {
  const std::string xdotool = Which("xdotool");
  ASSERT_FALSE(xdotool.empty());
  HiddenZenity hidden;
  ASSERT_FALSE(sdlimpl::ProgramOnPath("zenity"));
  IUIDialogService& dialogs = GetDialogService();

  // Open files: a typed full path and Return.
  OpenFileRequest open;
  open.title = L"Pick media";
  open.filters = {{L"Files(*.mp4,*.jpg)", L"*.mp4;*.jpg;"}};
  open.initialFolder = dir.wstr();
  std::thread driver = DriveModal(xdotool, "Pick media",
                                  {{"key", "ctrl+a"}, {"type", "--delay", "5", WideToUtf8(At(L"photo.jpg"))}, {"key", "Return"}});
  std::vector<std::wstring> paths;
  const bool chosen = dialogs.OpenFiles(open, paths);
  driver.join();
  EXPECT_TRUE(chosen);
  EXPECT_EQ(paths, std::vector<std::wstring>{At(L"photo.jpg")});

  // Folder: Escape cancels.
  FolderRequest folder;
  folder.title = L"Output folder";
  driver = DriveModal(xdotool, "Output folder", {{"key", "Escape"}});
  std::wstring picked = L"stale";
  EXPECT_FALSE(dialogs.BrowseForFolder(folder, picked));
  driver.join();
  EXPECT_TRUE(picked.empty());

  // The message box through MessageBoxW: Return is the first button.
  driver = DriveModal(xdotool, "Quit", {{"key", "Return"}});
  EXPECT_EQ(::MessageBoxW(nullptr, L"Quit now?", L"Quit", MB_YESNO), IDYES);
  driver.join();
}

}  // namespace
