// Scripted message boxes and choosers; automation of edits, lists, sliders and double clicks.
#include <gtest/gtest.h>

#include "testwindow.h"

using namespace DuiLib;
using duitest::TestWindow;

TEST(Dialogs, ScriptedAnswersComeInOrderAndEveryQuestionIsRecorded) {
  auto dialogs = std::make_shared<CScriptedDialogs>();
  SetDialogService(dialogs);
  dialogs->AnswerMessageBox(IDYES);
  dialogs->AnswerMessageBox(IDNO);
  dialogs->AnswerFolder(L"/tmp/out");
  dialogs->AnswerOpenFiles({L"/media/a.mp4", L"/media/b.jpg"});
  EXPECT_EQ(MessageBoxW(nullptr, L"Transcoding in progress, do you really want to quit?", L"", MB_YESNO), IDYES);
  // MessageBoxExW goes through the same service as MessageBoxW; its text, caption and type are
  // recorded and checked at index 1 of Asked().
  EXPECT_EQ(MessageBoxExW(nullptr, L"Delete current task or not", L"Delete Task", 0x34, 1033), IDNO);
  // Unscripted: the answer of a user who cancels, and it is counted.
  EXPECT_EQ(MessageBoxW(nullptr, L"directory not exist", L"", MB_OK), IDOK);
  // With the message-box answers used up, the unscripted answer depends on the buttons: an OK box
  // gives IDOK and a yes/no box gives IDNO.
  EXPECT_EQ(MessageBoxW(nullptr, L"again?", L"", MB_YESNO), IDNO);
  std::wstring folder;
  EXPECT_TRUE(GetDialogService().BrowseForFolder(FolderRequest{nullptr, L"pick", true}, folder));
  EXPECT_EQ(folder, L"/tmp/out");
  OpenFileRequest open;
  open.multiSelect = true;
  open.filters.push_back({L"Files(*.mp4,*.png,*.jpg)", L"*.mp4;*.png;*.jpg;*.jpeg;"});
  std::vector<std::wstring> files;
  EXPECT_TRUE(GetDialogService().OpenFiles(open, files));
  EXPECT_EQ(files, (std::vector<std::wstring>{L"/media/a.mp4", L"/media/b.jpg"}));
  // Each scripted folder or file answer is used once. This second request finds none, so it
  // returns false and leaves the output vector empty.
  EXPECT_FALSE(GetDialogService().OpenFiles(open, files));  // nothing scripted: cancelled
  EXPECT_TRUE(files.empty());

  // Seven questions are recorded in call order: four message boxes (0 to 3), the folder (4) and
  // two file requests (5 and 6). Index 5 is the first OpenFiles, which carries the filters.
  auto asked = dialogs->Asked();
  ASSERT_EQ(asked.size(), 7u);
  EXPECT_EQ(asked[1].text, L"Delete current task or not");
  EXPECT_EQ(asked[1].caption, L"Delete Task");
  EXPECT_EQ(asked[1].type, 0x34u);
  EXPECT_EQ(asked[5].filters[0].patterns, L"*.mp4;*.png;*.jpg;*.jpeg;");
  // There are three unexpected questions: the OK box, the second yes/no box and the second
  // OpenFiles.
  EXPECT_EQ(dialogs->UnexpectedCount(), 3);
  EXPECT_TRUE(dialogs->AllAnswersUsed());
  SetDialogService(nullptr);
  // After the service is removed, an OK/Cancel box answers IDCANCEL.
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"", MB_OKCANCEL), IDCANCEL);
}

TEST(Automation, DrivesEditsListsSlidersAndDoubleClicks) {
  TestWindow w(
      L"<Window><VerticalLayout>"
      L"<Edit name=\"folder\" height=\"30\" maxchar=\"8\"/>"
      L"<List name=\"files\" height=\"90\">"
      L"  <ListContainerElement name=\"row\" height=\"30\"><Label name=\"n\" text=\"a\"/></ListContainerElement>"
      L"  <ListContainerElement name=\"row\" height=\"30\"><Label name=\"n\" text=\"b\"/></ListContainerElement>"
      L"  <ListContainerElement name=\"row\" height=\"30\"><Label name=\"n\" text=\"c\"/></ListContainerElement>"
      L"</List>"
      L"<Slider name=\"vol\" height=\"20\" width=\"210\" min=\"0\" max=\"100\" thumbsize=\"10,10\"/>"
      L"<Option name=\"tile\" height=\"40\"/><Progress name=\"bar\" height=\"10\" value=\"30\"/>"
      L"</VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 300, 300));
  CUIAutomation ui(w.Manager());
  CMessageRecorder recorder(w.GetHWND());

  w.notes.clear();
  // Eleven characters are typed into an edit limited to 8. Only the first eight are kept,
  // "C:\Velt3", and each accepted character raises one textchanged note, so the count is 8.
  ASSERT_TRUE(ui.Type(L"folder", L"C:\\Velt360\\"));
  EXPECT_EQ(ui.Read(L"folder").text, L"C:\\Velt3");  // at most 8 characters
  EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"textchanged:folder"), 8);
  // The key goes to the control that has the focus, which is still the edit, so the note names
  // "folder".
  ASSERT_TRUE(ui.PressKey(VK_RETURN));
  EXPECT_EQ(w.notes.back(), L"return:folder");

  auto* list = static_cast<CListUI*>(ui.Find(L"files")->GetInterface(L"List"));
  ASSERT_TRUE(ui.SelectRow(L"files", 2));
  EXPECT_EQ(list->GetCurSel(), 2);
  // Selecting through automation replaces the earlier selection: row 2 is dropped and only row 0
  // stays selected.
  ASSERT_TRUE(ui.SelectRow(L"files", 0));
  EXPECT_EQ(list->GetSelectedItems(), std::vector<int>{0});
  // Adding to the selection keeps the rows selected before.
  static_cast<IListItemUI*>(list->GetItemAt(1)->GetInterface(L"ListItem"))->Select(true, true, true);
  static_cast<IListItemUI*>(list->GetItemAt(2)->GetInterface(L"ListItem"))->Select(true, true, true);
  EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{0, 1, 2}));

  w.notes.clear();
  // The slider's range is 0 to 100. Setting 40 gives exactly one valuechanged note, and the
  // progress bar keeps its markup value of 30.
  ASSERT_TRUE(ui.SetSliderValue(L"vol", 40));
  EXPECT_EQ(ui.Read(L"vol").value, 40);
  EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"valuechanged:vol"), 1);
  EXPECT_EQ(ui.Read(L"bar").value, 30);

  // A double click is two clicks and a double-click event in between.
  std::vector<int> events;
  ui.Find(L"tile")->OnEvent += [&](void* p) {
    const int type = static_cast<TEventUI*>(p)->Type;
    if (type == UIEVENT_BUTTONDOWN || type == UIEVENT_BUTTONUP || type == UIEVENT_DBLCLICK) events.push_back(type);
    return true;
  };
  w.notes.clear();
  ASSERT_TRUE(ui.DoubleClick(L"tile"));
  // This follows Win32 mouse order: the second press arrives as a double click instead of a button
  // down, so down, up, double click, up.
  EXPECT_EQ(events, (std::vector<int>{UIEVENT_BUTTONDOWN, UIEVENT_BUTTONUP, UIEVENT_DBLCLICK, UIEVENT_BUTTONUP}));
  // Each click toggles the option, so two toggles give two notes and leave it unselected.
  EXPECT_EQ(std::count(w.notes.begin(), w.notes.end(), L"selectchanged:tile"), 2);
  EXPECT_FALSE(ui.Read(L"tile").selected);
  EXPECT_EQ(recorder.Count(WM_LBUTTONDBLCLK), 1);

  // Hidden or disabled controls cannot be driven.
  ui.Find(L"tile")->SetEnabled(false);
  // Click reports false for a disabled control, Hover reports false for a hidden one, and an
  // unknown name fails both a click and a read.
  EXPECT_FALSE(ui.Click(L"tile"));
  ui.Find(L"tile")->SetVisible(false);
  EXPECT_FALSE(ui.Hover(L"tile"));
  EXPECT_FALSE(ui.Click(L"nosuchcontrol"));
  EXPECT_FALSE(ui.Read(L"nosuchcontrol").exists);
}
