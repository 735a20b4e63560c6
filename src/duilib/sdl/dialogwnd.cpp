// Dialog windows of our own (see dialogwnd.h).
#include "duilib/sdl/dialogwnd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "duilib/uicommon.h"
#include "duilib/uilist.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib::sdlimpl {
namespace {

// The application's palette: dark title strip, light page, blue for the default action.
constexpr const wchar_t* kFonts =
    L"<Font id=\"0\" name=\"DejaVu Sans\" size=\"13\" default=\"true\"/>"
    L"<Font id=\"1\" name=\"DejaVu Sans\" size=\"14\" bold=\"true\"/>"
    L"<Font id=\"2\" name=\"DejaVu Sans\" size=\"13\" bold=\"true\"/>";
// kInk is the same colour the message box skin gives its text, so button labels and message text
// match.
constexpr DWORD kButtonBk = 0xFFFFFFFF, kButtonBorder = 0xFFD5DBE0, kPrimary = 0xFF46A4EA, kInk = 0xFF2B3640;
// kBoxWidth is also the width written into the message box skin. kBoxTextWidth is that width less
// the text's 20-pixel padding on each side (440 - 40 = 400), so measuring wraps the text the way
// the Text control will. kTitleHeight matches the 40-pixel title strip in both skins.
constexpr int kBoxWidth = 440, kBoxTextWidth = 400, kTitleHeight = 40;

// A flat button in the application's look; primary is the filled blue one.
void StyleButton(CButtonUI* b, bool primary) {
  b->SetBkColor(primary ? kPrimary : kButtonBk);
  // A primary button's border has the same colour as its fill, so only the plain buttons show an
  // outline.
  b->SetBorderColor(primary ? kPrimary : kButtonBorder);
  b->SetBorderSize(1);
  b->SetTextColor(primary ? 0xFFFFFFFF : kInk);
  b->SetHotTextColor(primary ? 0xFFFFFFFF : kPrimary);
  // Font 2 is the bold 13-point face declared in kFonts.
  b->SetFont(2);
}

// Both the pattern and the name pass through this before Glob, which is what makes matching ignore
// case.
std::wstring Lower(std::wstring s) { return platform::ToLowerAscii(std::move(s)); }

// '*' and '?' against a name, without regard to ASCII case.
bool Glob(const wchar_t* p, const wchar_t* n) {
  // star remembers the last '*' met in the pattern, and resume remembers where in the name it
  // began matching. On a later mismatch, that star takes one more character and matching restarts
  // just after it. For example, "*.txt" against "a.txt": the '*' at first takes nothing, '.' fails
  // against 'a', so the star takes "a" and ".txt" then matches.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*n) {
    if (*p == L'*') {
      star = p++;
      resume = n;
    } else if (*p && (*p == L'?' || *p == *n)) {
      // '?' takes any single character, but only while the name still has one, because the loop
      // stops at the end of the name.
      ++p;
      ++n;
    } else if (star) {
      // Only the most recent '*' is retried; the pattern goes back to just after it and the name
      // moves one character past the previous try.
      p = star + 1;
      n = ++resume;
    } else {
      // A mismatch with no '*' before it cannot be recovered from.
      return false;
    }
  }
  while (*p == L'*') ++p;
  // The name is used up; it matches only if the pattern is used up too, after trailing stars
  // (which match nothing) are skipped, so "a*" matches "a".
  return *p == 0;
}

std::wstring Parent(const std::wstring& folder) {
  // The parent of "" or "/" is "/", so going up from the root stays at the root.
  if (folder.size() <= 1) return L"/";
  std::wstring f = folder;
  while (f.size() > 1 && f.back() == L'/') f.pop_back();
  // Trailing slashes were removed first, so "/a/b/" gives "/a". A slash at index 0, as in "/a",
  // gives "/".
  const size_t slash = f.rfind(L'/');
  if (slash == std::wstring::npos || slash == 0) return L"/";
  return f.substr(0, slash);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // Avoids a doubled slash: Join("/", L"x") is "/x", and an empty folder gives the bare name.
  return folder.empty() || folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

// What a path names: 0 nothing, 1 a file (or anything that is not a folder), 2 a folder.
int Kind(const std::wstring& path) {
  struct stat st;
  // Any stat failure, such as a missing path or a path that cannot be reached, counts as nothing.
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (::stat(WideToUtf8(path).c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

// "/a/./b/../c/" -> "/a/c"; a relative path is taken in base.
std::wstring Normalise(const std::wstring& path, const std::wstring& base) {
  // An absolute path is used as it is; anything else is joined to base first.
  std::wstring full = !path.empty() && path[0] == L'/' ? path : Join(base, path);
  if (!path.empty() && path[0] == L'~') {
    const char* home = std::getenv("HOME");
    // A leading '~' replaces that join with HOME, or "/" when HOME is unset, followed by the rest
    // of the path: "~/x" becomes HOME + "/x".
    full = Utf8ToWide(home ? home : "/") + path.substr(1);
  }
  std::vector<std::wstring> parts;
  size_t start = 0;
  // The loop runs while start <= size, so the last part (the one after the final slash) is also
  // taken.
  while (start <= full.size()) {
    size_t end = full.find(L'/', start);
    if (end == std::wstring::npos) end = full.size();
    const std::wstring part = full.substr(start, end - start);
    // ".." drops the previous part, but at the root there is nothing to drop: "/../a" gives "/a".
    // Empty parts from doubled or trailing slashes, and ".", are skipped.
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring out;
  for (const auto& p : parts) out += L"/" + p;
  // Each kept part is prefixed with '/', so the result always starts with a slash and never ends
  // with one; when no parts remain it is "/".
  return out.empty() ? L"/" : out;
}

}  // namespace

// ---------------------------------------------------------------- message box

CMessageBoxWnd::CMessageBoxWnd(std::wstring text, std::wstring caption, UINT type)
    : m_text(std::move(text)), m_caption(std::move(caption)), m_type(type), m_answer(CancelAnswerFor(type)) {
  // The low four bits of type choose the buttons; any value not listed gets a single OK. The first
  // pair in each list is the Enter default and is styled primary. m_answer starts as the cancel
  // answer for this type.
  switch (type & 0x0F) {
    case MB_OKCANCEL: m_buttons = {{L"ok", IDOK}, {L"cancel", IDCANCEL}}; break;
    case MB_YESNO: m_buttons = {{L"yes", IDYES}, {L"no", IDNO}}; break;
    case MB_YESNOCANCEL: m_buttons = {{L"yes", IDYES}, {L"no", IDNO}, {L"cancel", IDCANCEL}}; break;
    case MB_RETRYCANCEL: m_buttons = {{L"retry", IDRETRY}, {L"cancel", IDCANCEL}}; break;
    default: m_buttons = {{L"ok", IDOK}}; break;
  }
}

CDuiString CMessageBoxWnd::GetSkinFile() {
  // The 160-pixel height is only the skin's own size; CreateBox creates the window at the height
  // it computes.
  std::wstring skin = L"<Window size=\"" + std::to_wstring(kBoxWidth) + L",160\">";
  skin += kFonts;
  // The names caption, text and buttons are the ones InitWindow looks up.
  skin += L"<VerticalLayout bkcolor=\"#FFF4F6F8\" bordercolor=\"#FF1E2B37\" bordersize=\"1\">"
          L"<HorizontalLayout height=\"40\" bkcolor=\"#FF1E2B37\" inset=\"16,0,12,0\">"
          L"<Label name=\"caption\" font=\"1\" textcolor=\"#FFFFFFFF\" endellipsis=\"true\"/></HorizontalLayout>"
          L"<Text name=\"text\" padding=\"20,18,20,0\" textcolor=\"#FF2B3640\"/>"
          L"<HorizontalLayout name=\"buttons\" height=\"64\" inset=\"20,16,20,16\" childpadding=\"8\"><Control/>"
          L"</HorizontalLayout></VerticalLayout></Window>";
  return skin;
}

HWND CMessageBoxWnd::CreateBox(HWND owner) {
  // An owner that is no longer a window is dropped, so the box opens without an owner.
  if (owner && !::IsWindow(owner)) owner = nullptr;
  TFontInfo font;
  font.sFontName = L"DejaVu Sans";
  font.iSize = 13;
  // The text is measured with the skin's default font (DejaVu Sans 13), word-wrapped at
  // kBoxTextWidth. The height is kept between 20 and 600 pixels.
  m_textHeight = std::max<int>(20, GetUIBackend().MeasureText(m_text, font, DT_WORDBREAK, kBoxTextWidth).cy);
  m_textHeight = std::min(m_textHeight, 600);
  // The height is the title (40), the text's top padding (18), the text, the button row (64), and
  // 2 pixels for the one-pixel border at the top and bottom. A 40-pixel text gives 164.
  const int height = kTitleHeight + 18 + m_textHeight + 64 + 2;
  HWND h = Create(owner, m_caption.c_str(), WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, kBoxWidth, height);
  if (!h) return nullptr;
  CenterWindow();
  return h;
}

void CMessageBoxWnd::InitWindow() {
  if (auto* c = m_PaintManager.FindControl(L"caption")) c->SetText(m_caption.c_str());
  if (auto* t = m_PaintManager.FindControl(L"text")) {
    t->SetText(m_text.c_str());
    // Fixing the Text control at the measured height makes the layout fill exactly the window
    // height CreateBox computed.
    t->SetFixedHeight(m_textHeight);
  }
  // caption and text are checked for null, but the buttons row is used without a check.
  auto* row = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"buttons")->GetInterface(L"Container"));
  static const std::pair<const wchar_t*, const wchar_t*> labels[] = {
      {L"ok", L"OK"}, {L"cancel", L"Cancel"}, {L"yes", L"Yes"}, {L"no", L"No"}, {L"retry", L"Retry"}};
  // Buttons are added in m_buttons order; index 0 is styled primary, matching the button Enter
  // picks.
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    auto* b = new CButtonUI;
    b->SetName(m_buttons[i].first.c_str());
    // The label comes from the table by button name; a name missing from the table leaves the
    // button without text.
    for (const auto& [name, label] : labels)
      if (m_buttons[i].first == name) b->SetText(label);
    b->SetFixedWidth(88);
    StyleButton(b, i == 0);
    row->Add(b);
  }
}

void CMessageBoxWnd::OnClick(TNotifyUI& msg) {
  // Clicks from controls not in m_buttons are ignored. For a listed button, its id becomes both
  // the answer and the close code.
  for (const auto& [name, answer] : m_buttons) {
    if (msg.pSender->GetName() == name) {
      m_answer = answer;
      Close(static_cast<UINT>(answer));
      return;
    }
  }
}

LRESULT CMessageBoxWnd::ResponseDefaultKeyEvent(WPARAM key) {
  if (key == VK_RETURN) {
    // Enter gives the first button's answer, the same button StyleButton made primary.
    m_answer = m_buttons.front().second;
    Close(static_cast<UINT>(m_answer));
    return TRUE;
  }
  return WindowImplBase::ResponseDefaultKeyEvent(key);
}

void CMessageBoxWnd::RequestClose() {
  // Closing the window itself gives the same answer as the cancel choice for this type.
  m_answer = CancelAnswerFor(m_type);
  Close(static_cast<UINT>(m_answer));
}

// Returns false only when the window cannot be created, leaving answer untouched. Otherwise
// ShowModal returns once Close has run, and the box's answer is copied out.
bool RunMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type, int& answer) {
  CMessageBoxWnd box(text, caption, type);
  if (!box.CreateBox(owner)) return false;
  box.ShowModal();
  answer = box.Answer();
  return true;
}

// ---------------------------------------------------------------- chooser

bool MatchesPatterns(const std::wstring& name, const std::wstring& patterns) {
  // patterns is split at ';' or ','. Each item is trimmed of spaces and matched against the whole
  // name without regard to ASCII case; the first hit wins. For example, "*.png; *.JPG" matches
  // "Photo.jpg". If no item is non-empty (as with "" or " ; "), every name matches.
  const std::wstring lname = Lower(name);
  bool any = false;
  std::wstring item;
  auto test = [&]() {
    while (!item.empty() && item.front() == L' ') item.erase(item.begin());
    while (!item.empty() && item.back() == L' ') item.pop_back();
    bool hit = false;
    if (!item.empty()) {
      any = true;
      hit = Glob(Lower(item).c_str(), lname.c_str());
    }
    item.clear();
    return hit;
  };
  for (wchar_t c : patterns) {
    if (c == L';' || c == L',') {
      if (test()) return true;
    } else {
      item += c;
    }
  }
  // The last item has no separator after it, so it is tested once the loop ends.
  if (test()) return true;
  return !any;
}

bool ListChooserFolder(const std::wstring& folder, bool files, const std::wstring& patterns,
                       std::vector<ChooserEntry>& entries) {
  // entries is cleared even when the folder cannot be opened.
  entries.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(WideToUtf8(folder), ec), end;
  // A folder that cannot be opened returns false. An error partway through stops the listing, but
  // keeps what was read and still returns true.
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::wstring name = Utf8ToWide(it->path().filename().string());
    // Names starting with '.' are hidden.
    if (name.empty() || name[0] == L'.') continue;
    std::error_code kindEc;
    // If the kind cannot be read, is_directory gives false and the entry is treated as a file.
    const bool isFolder = it->is_directory(kindEc);  // follows links, as opening them would
    // Folders are always listed. Files are listed only when asked for and when they match the
    // patterns.
    if (!isFolder && (!files || !MatchesPatterns(name, patterns))) continue;
    entries.push_back(ChooserEntry{name, isFolder});
  }
  std::sort(entries.begin(), entries.end(), [](const ChooserEntry& a, const ChooserEntry& b) {
    // Folders come first, then names in case-blind order. Names that differ only in case fall back
    // to an exact comparison, so "a", "B", "b" sort in that order and the order is strict.
    if (a.folder != b.folder) return a.folder;
    const std::wstring la = Lower(a.name), lb = Lower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return true;
}

CChooserWnd::CChooserWnd(ChooserRequest request) : m_request(std::move(request)) {}

CDuiString CChooserWnd::GetSkinFile() {
  std::wstring skin = L"<Window size=\"680,480\">";
  skin += kFonts;
  // The controls named here are found by name later. "filters" starts empty and InitWindow fills
  // it.
  skin +=
      L"<VerticalLayout bkcolor=\"#FFF4F6F8\" bordercolor=\"#FF1E2B37\" bordersize=\"1\">"
      L"<HorizontalLayout height=\"40\" bkcolor=\"#FF1E2B37\" inset=\"16,0,12,0\">"
      L"<Label name=\"title\" font=\"1\" textcolor=\"#FFFFFFFF\" endellipsis=\"true\"/></HorizontalLayout>"
      L"<HorizontalLayout height=\"48\" inset=\"16,14,16,2\" childpadding=\"8\">"
      L"<Button name=\"up\" width=\"72\" text=\"Up\"/>"
      L"<Edit name=\"path\" bkcolor=\"#FFFFFFFF\" bordercolor=\"#FFD5DBE0\" bordersize=\"1\" textpadding=\"8,0,8,0\""
      L" textcolor=\"#FF2B3640\" maxchar=\"4096\"/></HorizontalLayout>"
      L"<List name=\"list\" padding=\"16,8,16,0\" bkcolor=\"#FFFFFFFF\" bordercolor=\"#FFD5DBE0\" bordersize=\"1\""
      L" inset=\"1,1,1,1\" vscrollbar=\"true\" header=\"hidden\" itemtextcolor=\"#FF2B3640\""
      L" itemhotbkcolor=\"#FFF0F7FD\" itemselectedbkcolor=\"#FFD3E9FA\" itemselectedtextcolor=\"#FF1E2B37\"/>"
      L"<Label name=\"status\" height=\"26\" padding=\"16,2,16,0\" textcolor=\"#FFC83C3C\" endellipsis=\"true\"/>"
      L"<HorizontalLayout height=\"54\" inset=\"16,6,16,16\" childpadding=\"8\">"
      L"<HorizontalLayout name=\"filters\" childpadding=\"6\"/>"
      L"<Button name=\"ok\" width=\"96\"/><Button name=\"cancel\" width=\"96\" text=\"Cancel\"/>"
      L"</HorizontalLayout></VerticalLayout></Window>";
  return skin;
}

HWND CChooserWnd::CreateChooser(HWND owner) {
  if (owner && !::IsWindow(owner)) owner = nullptr;
  std::wstring title = m_request.title;
  // The default title is stored back into the request so that InitWindow shows the same text.
  if (title.empty()) title = m_request.pickFolder ? L"Choose a folder" : L"Open";
  m_request.title = title;
  HWND h = Create(owner, title.c_str(), WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, 680, 480);
  if (!h) return nullptr;
  CenterWindow();
  return h;
}

void CChooserWnd::InitWindow() {
  m_PaintManager.FindControl(L"title")->SetText(m_request.title.c_str());
  StyleButton(static_cast<CButtonUI*>(m_PaintManager.FindControl(L"up")), false);
  StyleButton(static_cast<CButtonUI*>(m_PaintManager.FindControl(L"cancel")), false);
  auto* ok = static_cast<CButtonUI*>(m_PaintManager.FindControl(L"ok"));
  StyleButton(ok, true);
  ok->SetText(m_request.pickFolder ? L"Choose" : L"Open");
  auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
  // Several rows can be chosen only when picking files and the request allows it.
  list->SetMultiSelect(m_request.multiSelect && !m_request.pickFolder);
  // One option per filter; the first is in force.
  auto* filters = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"filters")->GetInterface(L"Container"));
  if (!m_request.pickFolder) {
    for (size_t i = 0; i < m_request.filters.size(); ++i) {
      auto* o = new COptionUI;
      // The name "filter<i>" is what SelectFilter looks up and what Notify reads the index back
      // from.
      o->SetName((L"filter" + std::to_wstring(i)).c_str());
      o->SetGroup(L"chooserFilter");
      o->SetText(m_request.filters[i].description.c_str());
      TFontInfo font;
      font.sFontName = L"DejaVu Sans";
      font.iSize = 13;
      const int w = GetUIBackend().MeasureText(m_request.filters[i].description, font, DT_SINGLELINE, 0).cx;
      // The width is the text width plus 24, capped at 320: a 150-pixel description gives a
      // 174-pixel option.
      o->SetFixedWidth(std::min(w + 24, 320));
      o->SetAttribute(L"endellipsis", L"true");
      o->SetBorderSize(1);
      o->SetTextColor(kInk);
      filters->Add(o);
    }
  }
  // Choosing filter 0 before the first listing means Patterns() already uses it. With no filters,
  // Patterns() is empty and every file matches.
  SelectFilter(0);
  std::wstring start = m_request.initialFolder;
  // The initial folder is used only if it names an existing folder; otherwise HOME is used, or "/"
  // if HOME is unset or empty.
  if (start.empty() || Kind(Normalise(start, L"/")) != 2) {
    const char* home = std::getenv("HOME");
    start = Utf8ToWide(home && *home ? home : "/");
  }
  // If the start folder cannot be read, the chooser falls back to the root.
  if (!ShowFolder(Normalise(start, L"/"))) ShowFolder(L"/");
  m_PaintManager.SetFocusNeeded(m_PaintManager.FindControl(L"path"));
}

void CChooserWnd::SelectFilter(int index) {
  m_filter = index;
  for (size_t i = 0; i < m_request.filters.size(); ++i) {
    auto* o = static_cast<COptionUI*>(m_PaintManager.FindControl((L"filter" + std::to_wstring(i)).c_str()));
    if (!o) continue;
    const bool on = static_cast<int>(i) == index;
    // The option's selection is changed only when it differs from what it should be; every
    // option's colours are always reset to show which one is in force.
    if (on != o->IsSelected()) o->Selected(on, false);
    o->SetBkColor(on ? 0xFFE3F1FC : kButtonBk);
    o->SetBorderColor(on ? kPrimary : kButtonBorder);
  }
}

std::wstring CChooserWnd::Patterns() const {
  // An empty result matches every file in MatchesPatterns.
  if (m_request.filters.empty() || m_filter < 0 || m_filter >= static_cast<int>(m_request.filters.size())) return L"";
  return m_request.filters[m_filter].patterns;
}

bool CChooserWnd::ShowFolder(const std::wstring& folder) {
  std::vector<ChooserEntry> entries;
  // When picking folders, files are listed only if the request includes them.
  const bool files = !m_request.pickFolder || m_request.includeFiles;
  if (!ListChooserFolder(folder, files, Patterns(), entries)) {
    // On failure, m_folder and the list stay as they were; only the status line changes.
    SetStatus(L"This folder cannot be read: " + folder);
    return false;
  }
  m_folder = folder;
  m_entries = std::move(entries);
  SetStatus(L"");
  m_PaintManager.FindControl(L"path")->SetText(m_folder.c_str());
  auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
  // The list is rebuilt from scratch, so a row's index equals its index in m_entries. Accept and
  // Notify rely on this.
  list->RemoveAll();
  for (const auto& e : m_entries) {
    auto* row = new CListContainerElementUI;
    row->SetFixedHeight(28);
    auto* line = new CHorizontalLayoutUI;
    // The row's children ignore the mouse so that clicks land on the list row itself.
    line->SetMouseEnabled(false);
    line->SetAttribute(L"inset", L"12,0,8,0");
    line->SetAttribute(L"childpadding", L"10");
    // A small folder or page mark before the name.
    auto* mark = new CControlUI;
    mark->SetMouseEnabled(false);
    mark->SetFixedWidth(e.folder ? 16 : 12);
    mark->SetFixedHeight(e.folder ? 12 : 14);
    mark->SetPadding(RECT{e.folder ? 0 : 2, e.folder ? 8 : 7, e.folder ? 0 : 2, 0});
    mark->SetBkColor(e.folder ? 0xFFF2C14E : 0xFFFFFFFF);
    mark->SetBorderColor(e.folder ? 0xFFD9A633 : 0xFF8C98A4);
    mark->SetBorderSize(1);
    auto* name = new CLabelUI;
    name->SetMouseEnabled(false);
    name->SetText(e.name.c_str());
    name->SetTextColor(kInk);
    name->SetAttribute(L"endellipsis", L"true");
    line->Add(mark);
    line->Add(name);
    row->Add(line);
    list->Add(row);
  }
  // A newly shown folder starts scrolled to the top.
  list->SetScrollPos(SIZE{0, 0});
  return true;
}

void CChooserWnd::SetStatus(const std::wstring& text) {
  if (auto* s = m_PaintManager.FindControl(L"status")) s->SetText(text.c_str());
}

void CChooserWnd::Finish(std::vector<std::wstring> paths) {
  m_chosen = std::move(paths);
  // An empty path list closes as a cancel.
  Close(m_chosen.empty() ? IDCANCEL : IDOK);
}

bool CChooserWnd::AcceptTyped(const std::wstring& text) {
  // Returns false only for empty text. Anything else counts as handled, even when the only result
  // is a status message.
  if (text.empty()) return false;
  // A relative typed path is taken from the folder shown.
  const std::wstring path = Normalise(text, m_folder);
  const int kind = Kind(path);
  if (kind == 2) {
    // A folder: opened, or chosen when it is the one shown and folders are the answer.
    if (m_request.pickFolder && path == m_folder) Finish({path});
    else ShowFolder(path);
    return true;
  }
  // A file is accepted only when files may be the answer.
  if (kind == 1 && (!m_request.pickFolder || m_request.includeFiles)) {
    Finish({path});
    return true;
  }
  SetStatus(kind == 0 ? L"No such file or folder: " + path : L"Choose a folder, not a file.");
  return true;
}

void CChooserWnd::Accept() {
  auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
  // Accept tries, in order: a path typed in the focused field, the list selection, a typed path
  // without focus, and finally the shown folder itself when picking folders.
  std::vector<int> selected = list->GetSelectedItems();
  CControlUI* path = m_PaintManager.FindControl(L"path");
  const std::wstring typed = path->GetText();
  // A path typed into the field (anything but the folder shown) wins over the list.
  if (m_PaintManager.GetFocus() == path && typed != m_folder && AcceptTyped(typed)) return;
  // With the list selection, out-of-range indices are skipped, and folders and files are gathered
  // separately.
  if (!selected.empty()) {
    std::vector<std::wstring> folders, files;
    for (int i : selected) {
      if (i < 0 || i >= static_cast<int>(m_entries.size())) continue;
      (m_entries[i].folder ? folders : files).push_back(Join(m_folder, m_entries[i].name));
    }
    // When picking folders, the first selected folder wins, or else the first selected file (which
    // is only listed when files are included).
    if (m_request.pickFolder) {
      std::vector<std::wstring> all = folders;
      all.insert(all.end(), files.begin(), files.end());
      if (!all.empty()) Finish({all.front()});
      return;
    }
    if (!files.empty()) {
      // For a single choice, only the first selected file is kept.
      if (!m_request.multiSelect) files.resize(1);
      Finish(files);
      return;
    }
    // When only folders are selected in file mode, the first one is opened instead of being
    // chosen.
    if (!folders.empty()) ShowFolder(folders.front());
    return;
  }
  // With no selection, a path typed without the field's focus is still tried.
  if (typed != m_folder) {
    AcceptTyped(typed);
    return;
  }
  if (m_request.pickFolder) Finish({m_folder});
  else SetStatus(L"Choose a file.");
}

void CChooserWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK) {
    // Ctrl+click adds a row to (or takes it from) the selection of a multiple choice.
    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
    // ITEMCLICK is handled before the ITEMSELECT it leads to. It records whether Ctrl was down and
    // which rows were selected at that point.
    m_ctrlClick = list->IsMultiSelect() && m_ctrlDown;
    m_before = m_ctrlClick ? list->GetSelectedItems() : std::vector<int>();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && m_ctrlClick) {
    // The flag is cleared so that only the select following the Ctrl+click is changed.
    m_ctrlClick = false;
    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
    const int clicked = list->GetCurSel();
    const bool wasSelected = std::find(m_before.begin(), m_before.end(), clicked) != m_before.end();
    // Every row selected before the click is selected again, apart from the clicked row. The
    // clicked row is then unselected if it had been selected, so a Ctrl+click toggles just that
    // row.
    for (int i : m_before)
      if (i != clicked) list->SelectMultiItem(i, true, false);
    if (wasSelected) list->SelectMultiItem(clicked, false, false);
  } else if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE) {
    // The row index is the sender's place in the list, which matches m_entries.
    const int index = m_PaintManager.FindControl(L"list") ? static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"))->GetItemIndex(msg.pSender) : -1;
    if (index >= 0 && index < static_cast<int>(m_entries.size())) {
      const std::wstring path = Join(m_folder, m_entries[index].name);
      // Activating a folder opens it. Activating a file ends the chooser with that one file, even
      // in multiple choice.
      if (m_entries[index].folder) ShowFolder(path);
      else Finish({path});
    }
    return;
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && name.rfind(L"filter", 0) == 0) {
    auto* o = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"));
    if (o && o->IsSelected()) {
      // The digits after the six characters of "filter" are the option's index. The folder is
      // listed again under the new patterns.
      SelectFilter(std::wcstol(name.c_str() + 6, nullptr, 10));
      ShowFolder(m_folder);
    }
    return;
  }
  WindowImplBase::Notify(msg);
}

void CChooserWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender->GetName();
  // The up button at the root stays at the root, because Parent("/") is "/".
  if (name == L"ok") Accept();
  else if (name == L"cancel") Finish({});
  else if (name == L"up") ShowFolder(Parent(m_folder));
}

LRESULT CChooserWnd::ResponseDefaultKeyEvent(WPARAM key) {
  if (key == VK_RETURN) {
    Accept();
    return TRUE;
  }
  return WindowImplBase::ResponseDefaultKeyEvent(key);
}

// Closing the window counts as a cancel.
void CChooserWnd::RequestClose() { Finish({}); }

void CChooserWnd::MoveSelection(int by) {
  auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list")->GetInterface(L"List"));
  const int count = list->GetCount();
  // An empty list has nothing to move to.
  if (count == 0) return;
  int at = list->GetCurSel();
  // With nothing selected, down starts at the first row and up at the last. Otherwise the index is
  // clamped: in a list of 5 rows, moving down from row 4 stays on row 4.
  at = at < 0 ? (by > 0 ? 0 : count - 1) : std::clamp(at + by, 0, count - 1);
  list->SelectItem(at, false, true);
  // Keep the row in view.
  CControlUI* row = list->GetItemAt(at);
  // Uses the positions from the last layout. The scroll moves by the distance the row lies outside
  // the view, plus one pixel.
  const RECT r = row->GetPos(), view = list->GetPos();
  SIZE pos = list->GetScrollPos();
  if (r.top < view.top) pos.cy -= view.top - r.top + 1;
  else if (r.bottom > view.bottom) pos.cy += r.bottom - view.bottom + 1;
  list->SetScrollPos(pos);
}

LRESULT CChooserWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Ctrl as the key messages tell it, in order with the clicks (the keyboard's state now may
  // already be past a click still waiting in the queue).
  if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && wParam == 0x11) m_ctrlDown = msg == WM_KEYDOWN;
  // Only key presses go on from here; key releases only updated m_ctrlDown.
  if (msg != WM_KEYDOWN) return 0;
  CControlUI* path = m_PaintManager.FindControl(L"path");
  if (wParam == VK_UP || wParam == VK_DOWN) {
    // The arrows walk the list, also from the path field (it has one line).
    MoveSelection(wParam == VK_UP ? -1 : 1);
    // Focus moves to the list so that later keys act on the list rather than the field.
    m_PaintManager.SetFocus(m_PaintManager.FindControl(L"list"));
    handled = TRUE;
  } else if (wParam == VK_BACK && m_PaintManager.GetFocus() != path) {
    // Backspace goes up a folder, except while the path field has focus, where it edits the text.
    ShowFolder(Parent(m_folder));
    handled = TRUE;
  }
  // The return value is always 0; handled is what says whether the key was taken.
  return 0;
}

std::vector<std::wstring> RunChooser(HWND owner, const ChooserRequest& request) {
  CChooserWnd chooser(request);
  // Returns an empty list when the window cannot be created or the user cancels. Otherwise it
  // returns the paths given to Finish.
  if (!chooser.CreateChooser(owner)) return {};
  chooser.ShowModal();
  return chooser.Chosen();
}

}  // namespace DuiLib::sdlimpl
