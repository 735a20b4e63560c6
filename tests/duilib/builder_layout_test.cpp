// Skins built into control trees, and the positions the layouts give them.
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
using duitest::R;
using duitest::TestWindow;

namespace {

// Binary mode writes the bytes unchanged.
void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Only its class name differs, which shows that the callback built it.
class OptionEx : public COptionUI {
 public:
  LPCTSTR GetClass() const override { return L"OptionExUI"; }
};

}  // namespace

TEST(DialogBuilder, FindsControlsByNameIncludingInsideRowsBuiltFromACachedTemplate) {
  kctest::TempDir dir;
  // Row.xml and any later relative skin names resolve against this folder.
  CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  WriteFile(dir / "Row.xml",
            "<ListContainerElement height=\"30\"><HorizontalLayout><Label name=\"filename\" width=\"80\"/>"
            "<Button name=\"delete\" width=\"20\"/></HorizontalLayout></ListContainerElement>");
  TestWindow w(L"<Window size=\"300,200\"><VerticalLayout name=\"root\"><List name=\"files\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 300, 200));
  CPaintManagerUI& pm = w.Manager();
  auto* list = static_cast<CListUI*>(pm.FindControl(L"files")->GetInterface(L"List"));
  ASSERT_NE(list, nullptr);

  CDialogBuilder rows;
  // No markup is loaded until the first Create.
  EXPECT_FALSE(rows.GetMarkup()->IsValid());
  CControlUI* first = rows.Create(L"Row.xml", L"xml", nullptr, &pm);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(rows.GetMarkup()->IsValid());
  // Later rows come from memory: the file is no longer needed.
  std::filesystem::remove(dir / "Row.xml");
  // This overload builds from the markup held since the first call; the file has been removed, so
  // a success shows no second read.
  CControlUI* second = rows.Create(nullptr, &pm);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(list->Add(first));
  ASSERT_TRUE(list->Add(second));
  pm.FindSubControlByName(first, L"filename")->SetText(L"a.mp4");
  pm.FindSubControlByName(second, L"filename")->SetText(L"b.mp4");

  // With duplicate names, FindControl returns the first in window order, which is the first row
  // added.
  EXPECT_EQ(pm.FindControl(L"filename")->GetText(), L"a.mp4");  // the first in the window
  EXPECT_EQ(pm.FindSubControlByName(second, L"filename")->GetText(), L"b.mp4");
  // The delete button's parent is the HorizontalLayout, and that layout's parent is the row
  // element.
  EXPECT_EQ(pm.FindSubControlByName(second, L"delete")->GetParent()->GetParent(), second);
  EXPECT_EQ(pm.FindControl(L"nothing"), nullptr);
  EXPECT_EQ(list->GetCount(), 2);
  CPaintManagerUI::SetResourcePath(L"");
}

TEST(DialogBuilder, MatchesElementNamesWithoutCaseAndAsksTheCallbackForOthers) {
  std::vector<std::wstring> asked;
  TestWindow w(
      L"<window><verticallayout><BUTTON name=\"b\" text=\"go\"/><optionex name=\"tile\" group=\"g\"/>"
      L"<Bogus name=\"skipped\"/><tablayout name=\"tabs\" selectedid=\"1\"><Control name=\"p0\"/><Control name=\"p1\"/>"
      L"</tablayout></verticallayout></window>");
  // Asked only for element names the builder does not know; returning nullptr skips the element
  // and everything it holds.
  w.createControl = [&](LPCTSTR name) -> CControlUI* {
    asked.push_back(name);
    return StrCmpNoCase(name, L"OptionEx") == 0 ? new OptionEx : nullptr;
  };
  ASSERT_TRUE(duitest::Open(w, 200, 200));
  CPaintManagerUI& pm = w.Manager();
  ASSERT_NE(pm.FindControl(L"b"), nullptr);
  EXPECT_STREQ(pm.FindControl(L"b")->GetClass(), L"ButtonUI");
  EXPECT_EQ(pm.FindControl(L"b")->GetText(), L"go");
  EXPECT_STREQ(pm.FindControl(L"tile")->GetClass(), L"OptionExUI");
  EXPECT_EQ(pm.FindControl(L"skipped"), nullptr);
  // BUTTON, verticallayout and tablayout are matched without case and never reach the callback, so
  // it sees only these two names, in document order.
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"optionex", L"Bogus"}));
  // The tab layout shows the page the skin selects.
  auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl(L"tabs")->GetInterface(L"TabLayout"));
  // selectedid picks page 1; only the selected page is visible.
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(pm.FindControl(L"p0")->IsVisible());
  EXPECT_TRUE(pm.FindControl(L"p1")->IsVisible());
  tabs->SelectItem(0);
  EXPECT_TRUE(pm.FindControl(L"p0")->IsVisible());
  EXPECT_FALSE(pm.FindControl(L"p1")->IsVisible());
}

TEST(DialogBuilder, WithoutAParentOnlyTheFirstTopLevelControlIsBuilt) {
  // Controls that count themselves; every one the builder makes must end up owned by something.
  static int alive = 0;
  // Counts live instances, so a control the builder made and then lost shows up as a nonzero
  // count.
  struct Counted : CControlUI {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
  };
  struct Maker : IDialogBuilderCallback {
    CControlUI* CreateControl(LPCTSTR) override { return new Counted; }
  } maker;
  kctest::TempDir dir;
  CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  WriteFile(dir / "two.xml", "<Window><Counted name=\"first\"/><Counted/></Window>");
  // Three shapes: three siblings, one control before an include of two, and two includes. In each,
  // only the first control, named "first", may survive.
  const std::wstring skins[] = {L"<Window><Counted name=\"first\"/><Counted/><Counted/></Window>",
                                L"<Window><Counted name=\"first\"/><Include source=\"two.xml\"/></Window>",
                                L"<Window><Include source=\"two.xml\"/><Include source=\"two.xml\"/></Window>"};
  for (const std::wstring& skin : skins) {
    SCOPED_TRACE(WideToUtf8(skin));
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skin.c_str(), nullptr, &maker);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), L"first");
    // A count of 1 means the extra siblings were either never built or already freed.
    EXPECT_EQ(alive, 1);
    // The caller owns the root, and deleting it frees the whole tree.
    delete root;
    EXPECT_EQ(alive, 0);
  }
  CPaintManagerUI::SetResourcePath(L"");
}

TEST(DialogBuilder, ASkinCannotAskForWithoutBound) {
  static int alive = 0;
  struct Counted : CControlUI {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
  };
  struct Maker : IDialogBuilderCallback {
    CControlUI* CreateControl(LPCTSTR) override { return new Counted; }
  } maker;
  kctest::TempDir dir;
  CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  // A skin that includes itself a million times at every level.
  WriteFile(dir / "loop.xml",
            "<VerticalLayout><Counted/><Include source=\"loop.xml\" count=\"1000000\"/></VerticalLayout>");
  {
    CDialogBuilder builder;
    CControlUI* root = builder.Create(L"loop.xml", nullptr, &maker);
    ASSERT_NE(root, nullptr);
    // The self-include is followed at least once, but the build stays bounded: at most 1001
    // controls in all, not a million at every level.
    EXPECT_GT(alive, 1);
    EXPECT_LE(alive, 1001);
    // Every nested control is owned by the tree and freed along with it.
    delete root;
    EXPECT_EQ(alive, 0);
  }
  // A font size beyond any screen is held to a bound.
  TestWindow w(L"<Window><Font id=\"0\" name=\"Sans\" size=\"99999999999\"/><Label name=\"l\" font=\"0\" text=\"x\"/></Window>");
  ASSERT_TRUE(duitest::Open(w, 100, 100));
  ASSERT_NE(w.Manager().GetFontInfo(0), nullptr);
  // The font size is clamped to 1000.
  EXPECT_EQ(w.Manager().GetFontInfo(0)->iSize, 1000);
  CPaintManagerUI::SetResourcePath(L"");
}

TEST(DialogBuilder, ReportsMissingAndMalformedSkinsClearly) {
  kctest::TempDir dir;
  CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  WriteFile(dir / "bad.xml", "<Window>\n<VerticalLayout>\n<Button name=\"x\">\n</Window>\n");

  CDialogBuilder builder;
  // A failed Create returns nullptr and leaves a message naming the problem, the file and the
  // line.
  EXPECT_EQ(builder.Create(L"bad.xml"), nullptr);
  const std::wstring bad = builder.GetLastErrorMessage();
  EXPECT_NE(bad.find(L"malformed skin"), std::wstring::npos) << WideToUtf8(bad);
  EXPECT_NE(bad.find(L"bad.xml"), std::wstring::npos) << WideToUtf8(bad);
  EXPECT_NE(bad.find(L"line 4"), std::wstring::npos) << WideToUtf8(bad);

  EXPECT_EQ(builder.Create(L"missing.xml"), nullptr);
  const std::wstring missing = builder.GetLastErrorMessage();
  EXPECT_NE(missing.find(L"skin file not found"), std::wstring::npos) << WideToUtf8(missing);
  EXPECT_NE(missing.find(L"missing.xml"), std::wstring::npos);

  // Markup that parses but builds no control is also an error.
  EXPECT_EQ(builder.Create(L"<Window></Window>"), nullptr);
  EXPECT_NE(builder.GetLastErrorMessage().find(L"holds no control"), std::wstring::npos);

  // A folder where a skin file is named (directly or by an include) is no skin: refused, and the
  // include skipped, instead of the read failing inside the stream (which threw and ended the
  // process; found by the skin fuzzer).
  std::filesystem::create_directory(dir / "folder.xml");
  // A folder is reported as a missing skin file.
  EXPECT_EQ(builder.Create(L"folder.xml"), nullptr);
  EXPECT_NE(builder.GetLastErrorMessage().find(L"skin file not found"), std::wstring::npos);
  WriteFile(dir / "includes.xml",
            "<Window><VerticalLayout name=\"v\"><Include source=\".\"/><Include source=\"folder.xml\"/>"
            "<Label name=\"l\"/></VerticalLayout></Window>");
  CPaintManagerUI manager;
  // Source "." names the resource folder itself, and "folder.xml" is a folder; both includes are
  // skipped and the build goes on.
  CControlUI* root = builder.Create(L"includes.xml", nullptr, nullptr, &manager);
  ASSERT_NE(root, nullptr) << WideToUtf8(builder.GetLastErrorMessage());
  auto* layout = dynamic_cast<CContainerUI*>(root);
  ASSERT_NE(layout, nullptr);
  // The root is the VerticalLayout "v", which is left holding only the label.
  EXPECT_EQ(layout->GetCount(), 1);  // the label only
  delete root;

  // A window whose skin fails is not created and says why.
  TestWindow w(L"bad.xml");
  // Create refuses the window when its skin fails, and no handle is made.
  EXPECT_EQ(w.Create(nullptr, L"bad", WS_POPUP, 0), nullptr);
  EXPECT_EQ(w.GetHWND(), nullptr);
  EXPECT_NE(w.GetSkinError().find(L"malformed skin"), std::wstring::npos);
  // InitWindow never runs for a window that was not created.
  EXPECT_EQ(w.initWindowCount, 0);
  CPaintManagerUI::SetResourcePath(L"");
}

// The skin file is looked up in the window's skin folder first, then in the resource folder
// itself.
TEST(DialogBuilder, ReadsTheSkinFileFromTheSkinFolderOrTheResourceFolder) {
  kctest::TempDir dir;
  std::filesystem::create_directories(dir / "Skin_en");
  WriteFile(dir / "Skin_en" / "Main.xml", "<Window><Label name=\"where\" text=\"folder\"/></Window>");
  WriteFile(dir / "Other.xml", "<Window><Label name=\"where\" text=\"root\"/></Window>");
  CPaintManagerUI::SetResourcePath((dir.wstr() + L"\\").c_str());
  // The skin folder is given relative to the resource path.
  TestWindow inFolder(L"Main.xml", L"Skin_en\\");
  ASSERT_TRUE(duitest::Open(inFolder, 100, 100));
  EXPECT_EQ(inFolder.Manager().FindControl(L"where")->GetText(), L"folder");
  // Other.xml is not in Skin_en, so it is found in the resource folder.
  TestWindow inRoot(L"Other.xml", L"Skin_en\\");
  ASSERT_TRUE(duitest::Open(inRoot, 100, 100));
  EXPECT_EQ(inRoot.Manager().FindControl(L"where")->GetText(), L"root");
  CPaintManagerUI::SetResourcePath(L"");
}

TEST(Layout, NestedLayoutPositionsAreAsComputedByHand) {
  TestWindow w(
      L"<Window size=\"400,300\"><VerticalLayout name=\"root\" inset=\"10,10,10,10\" childpadding=\"5\">"
      L"<Label name=\"title\" height=\"40\" padding=\"5,0,5,0\"/>"
      L"<HorizontalLayout name=\"middle\" childpadding=\"4\">"
      L"  <Button name=\"left\" width=\"100\" padding=\"0,2,0,2\"/><Control name=\"fill\"/><Control name=\"fill2\"/>"
      L"  <Control name=\"right\" width=\"50\"/></HorizontalLayout>"
      L"<Control name=\"bottom\" height=\"30\" width=\"200\"/>"
      L"</VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 400, 300));
  CPaintManagerUI& pm = w.Manager();
  // The inset leaves 10..390 × 10..290. The title sits at 15..385 × 10..50 after its 5-pixel side
  // padding, and the bottom control takes 260..290, so "middle" gets 55..255. In the row, 380 -
  // 100 - 50 - 3 × 4 = 218 is split into two fills of 109 each.
  struct Case {
    const wchar_t* name;
    RECT pos;
  } cases[] = {
      {L"root", R(0, 0, 400, 300)},    {L"title", R(15, 10, 385, 50)},  {L"middle", R(10, 55, 390, 255)},
      {L"left", R(10, 57, 110, 253)},  {L"fill", R(114, 55, 223, 255)}, {L"fill2", R(227, 55, 336, 255)},
      {L"right", R(340, 55, 390, 255)}, {L"bottom", R(10, 260, 210, 290)},
  };
  for (const auto& c : cases) EXPECT_EQ(pm.FindControl(c.name)->GetPos(), c.pos) << WideToUtf8(c.name);

  // Hiding the title gives its height and the padding after it to the stretching row.
  pm.FindControl(L"title")->SetVisible(false);
  pm.UpdateLayout();
  // With the title hidden, its 40 pixels and the 5-pixel gap after it go to "middle". The bottom
  // edge stays at 255 because "bottom" is unchanged.
  EXPECT_EQ(pm.FindControl(L"middle")->GetPos(), R(10, 10, 390, 255));
  // A resized window lays out again.
  ::SetWindowPos(w.GetHWND(), nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  pm.UpdateLayout();
  // At width 500 the content ends at 490, so the 50-wide control starts at 440.
  EXPECT_EQ(pm.FindControl(L"right")->GetPos(), R(440, 10, 490, 255));
}

// Each tile steps 100 + 10 = 110 across and down: t2 is at column 2 (x 220), t4 at row 1, column
// 1, and t6 at row 2. The box takes the 80 pixels below the 320-high tiles, and the floating pos
// is relative to the box's top-left corner (0, 320).
TEST(Layout, TileColumnsAndFloatingControls) {
  std::wstring tiles;
  for (int i = 0; i < 7; ++i) tiles += L"<Control name=\"t" + std::to_wstring(i) + L"\"/>";
  TestWindow w(L"<Window><VerticalLayout><TileLayout name=\"tiles\" height=\"320\" columns=\"3\" itemsize=\"100,100\" "
               L"childpadding=\"10\" childvpadding=\"10\">" + tiles +
               L"</TileLayout><Container name=\"box\"><Control name=\"float\" float=\"true\" pos=\"5,6,25,16\"/>"
               L"</Container></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 400, 400));
  CPaintManagerUI& pm = w.Manager();
  EXPECT_EQ(pm.FindControl(L"t0")->GetPos(), R(0, 0, 100, 100));
  EXPECT_EQ(pm.FindControl(L"t2")->GetPos(), R(220, 0, 320, 100));
  EXPECT_EQ(pm.FindControl(L"t4")->GetPos(), R(110, 110, 210, 210));
  EXPECT_EQ(pm.FindControl(L"t6")->GetPos(), R(0, 220, 100, 320));
  EXPECT_EQ(pm.FindControl(L"box")->GetPos(), R(0, 320, 400, 400));
  EXPECT_EQ(pm.FindControl(L"float")->GetPos(), R(5, 326, 25, 336));
  // Hit-testing finds the control under a point, the floating one on top of its container.
  EXPECT_EQ(pm.FindControl(POINT{150, 150})->GetName(), L"t4");
  EXPECT_EQ(pm.FindControl(POINT{10, 330})->GetName(), L"float");
  // x 105 falls between t0 (ending at 100) and t1 (starting at 110), so the hit lands on the tile
  // layout itself.
  EXPECT_EQ(pm.FindControl(POINT{105, 50})->GetName(), L"tiles");  // the gap between tiles
}

TEST(DialogBuilder, AppliesDefaultAttributesAndBuildsIncludedSkins) {
  kctest::TempDir dir;
  CPaintManagerUI::SetResourcePath(dir.wstr().c_str());
  WriteFile(dir / "part.xml", "<HorizontalLayout name=\"strip\" height=\"20\"><Button name=\"inner\"/></HorizontalLayout>");
  // The &quot; entities decode into a Default value of height="25" text="dflt", which applies to
  // every Button.
  TestWindow w(
      L"<Window><Default name=\"Button\" value=\"height=&quot;25&quot; text=&quot;dflt&quot;\"/>"
      L"<VerticalLayout><Button name=\"plain\"/><Button name=\"own\" text=\"mine\"/><Include source=\"part.xml\"/>"
      L"<Include source=\"absent.xml\"/></VerticalLayout></Window>");
  ASSERT_TRUE(duitest::Open(w, 200, 200));
  CPaintManagerUI& pm = w.Manager();
  EXPECT_EQ(pm.FindControl(L"plain")->GetFixedHeight(), 25);
  EXPECT_EQ(pm.FindControl(L"plain")->GetText(), L"dflt");
  EXPECT_EQ(pm.FindControl(L"own")->GetText(), L"mine");  // the element's own attribute wins
  ASSERT_NE(pm.FindControl(L"inner"), nullptr);
  EXPECT_EQ(pm.FindControl(L"inner")->GetParent(), pm.FindControl(L"strip"));
  // The strip starts at 50, after the two 25-high buttons, and "absent.xml" adds nothing.
  EXPECT_EQ(pm.FindControl(L"strip")->GetPos(), R(0, 50, 200, 70));
  // A lowercase lookup finds the Button entry, which is stored decoded.
  EXPECT_STREQ(pm.GetDefaultAttributeList(L"button"), L"height=\"25\" text=\"dflt\"");
  CPaintManagerUI::SetResourcePath(L"");
}
