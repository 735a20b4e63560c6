/*
 * Turns skin XML into control trees. CMarkup reads XML text or a file into a pugixml document and
 * keeps an error naming the source, the fault and its line. The first CDialogBuilder::Create loads
 * text or a file, and the second applies a <Window> root's fonts, defaults and attributes to the
 * manager before Parse walks the elements recursively. Parse makes each control (built-in first,
 * else from the callback), applies the manager's default attributes and then the element's own,
 * and adds it to its parent. Each <Include> runs a sub-builder one level deeper that shares the
 * outermost build's include budget.
 */
#include "duilib/uibuilder.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "duilib/uicommon.h"
#include "duilib/uilist.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {

namespace {
// Bounds of what a skin may ask: a font's pixel size, and the includes one build expands in all
// (a skin that includes itself many times over would otherwise grow without end).
constexpr int kMaxFontSize = 1000;
// Counted across the whole build, included skins included, through m_pIncludesLeft.
constexpr int kMaxIncludes = 1000;

bool Is(LPCTSTR a, LPCTSTR b) { return StrCmpNoCase(a, b) == 0; }
// pugixml hands back UTF-8; a null pointer becomes an empty string.
std::wstring W(const char* s) { return Utf8ToWide(s ? s : ""); }
}  // namespace

// The caller owns the new control; nullptr for an unknown name lets Parse ask the builder callback
// instead.
CControlUI* CreateBuiltinControl(LPCTSTR name) {
  if (Is(name, L"Control")) return new CControlUI;
  if (Is(name, L"Label")) return new CLabelUI;
  if (Is(name, L"Text")) return new CTextUI;
  if (Is(name, L"Button")) return new CButtonUI;
  if (Is(name, L"Option")) return new COptionUI;
  if (Is(name, L"CheckBox")) return new CCheckBoxUI;
  if (Is(name, L"Edit")) return new CEditUI;
  if (Is(name, L"Progress")) return new CProgressUI;
  if (Is(name, L"Slider")) return new CSliderUI;
  if (Is(name, L"Container")) return new CContainerUI;
  if (Is(name, L"VerticalLayout")) return new CVerticalLayoutUI;
  if (Is(name, L"HorizontalLayout")) return new CHorizontalLayoutUI;
  if (Is(name, L"TabLayout")) return new CTabLayoutUI;
  if (Is(name, L"TileLayout")) return new CTileLayoutUI;
  if (Is(name, L"List")) return new CListUI;
  if (Is(name, L"ListHeader")) return new CListHeaderUI;
  if (Is(name, L"ListContainerElement")) return new CListContainerElementUI;
  return nullptr;
}

// ---- markup ----

CMarkup::CMarkup() = default;
CMarkup::~CMarkup() = default;

bool CMarkup::IsValid() const { return m_bValid; }

// Only the document and validity are dropped; the source and last error stay for
// GetLastErrorLocation and GetLastErrorMessage.
void CMarkup::Release() {
  m_doc.reset();
  m_bValid = false;
}

CDuiString CMarkup::GetLastErrorMessage() const { return m_sError; }

namespace {
bool ParseInto(pugi::xml_document& doc, const std::string& bytes, const std::wstring& source, CDuiString& error) {
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) {
    const size_t offset = static_cast<size_t>(std::max<std::ptrdiff_t>(0, r.offset));
    int line = 1;
    for (size_t i = 0; i < offset && i < bytes.size(); ++i)
      if (bytes[i] == '\n') ++line;
    error = FormatW(L"malformed skin %s: %hs at line %d (offset %d)", source.c_str(), r.description(), line,
                    static_cast<int>(offset));
    return false;
  }
  // Text that parses but holds no element, such as only a declaration or comments, is refused
  // here.
  if (!doc.document_element()) {
    error = FormatW(L"malformed skin %s: no root element", source.c_str());
    return false;
  }
  return true;
}
}  // namespace

// Null text is parsed as an empty string.
bool CMarkup::Load(LPCTSTR xml) {
  Release();
  m_sSource = L"(text)";
  m_doc = std::make_unique<pugi::xml_document>();
  m_bValid = ParseInto(*m_doc, WideToUtf8(xml ? xml : L""), m_sSource, m_sError);
  // On failure the document is dropped, so Document() gives null and a later argument-less Create
  // fails.
  if (!m_bValid) m_doc.reset();
  return m_bValid;
}

bool CMarkup::LoadFromFile(LPCTSTR path) {
  Release();
  // Set before any check, so the error message and GetLastErrorLocation name the path even when
  // the file is missing.
  m_sSource = path;
  // Only a regular file is read: a folder opens as a stream too, and its first read fails
  // (libstdc++ throws from inside the stream buffer then, whatever the stream's exception mask).
  const std::string native = platform::NativePath(m_sSource);
  // The error_code overload reports a missing or inaccessible path as false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec)) {
    m_sError = FormatW(L"skin file not found: %s", m_sSource.c_str());
    return false;
  }
  std::string bytes;
  bool readOk = false;
  // A failed fopen leaves readOk false; ferror tells a read fault from the normal end of the file.
  if (std::FILE* f = std::fopen(native.c_str(), "rb")) {
    char chunk[16384];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    readOk = !std::ferror(f);
    std::fclose(f);
  }
  if (!readOk) {
    m_sError = FormatW(L"skin file cannot be read: %s", m_sSource.c_str());
    return false;
  }
  m_doc = std::make_unique<pugi::xml_document>();
  m_bValid = ParseInto(*m_doc, bytes, m_sSource, m_sError);
  if (!m_bValid) m_doc.reset();
  return m_bValid;
}

// ---- builder ----

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

CMarkup* CDialogBuilder::GetMarkup() { return &m_xml; }

CDuiString CDialogBuilder::GetLastErrorMessage() const { return m_sError; }

// Copies at most cchMax - 1 characters and always terminates: with cchMax 5 and "skin missing" the
// buffer gets "skin". A null buffer or zero size writes nothing.
void CDialogBuilder::GetLastErrorMessage(LPTSTR message, SIZE_T cchMax) const {
  if (!message || cchMax == 0) return;
  size_t n = std::min(m_sError.size(), cchMax - 1);
  std::copy(m_sError.begin(), m_sError.begin() + n, message);
  message[n] = 0;
}

void CDialogBuilder::GetLastErrorLocation(LPTSTR source, SIZE_T cchMax) const {
  if (!source || cchMax == 0) return;
  CDuiString s = m_xml.GetSource();
  size_t n = std::min(s.size(), cchMax - 1);
  std::copy(s.begin(), s.begin() + n, source);
  source[n] = 0;
}

// The type argument is unnamed and plays no part.
CControlUI* CDialogBuilder::Create(STRINGorID xml, LPCTSTR, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
  m_sError.clear();
  if (xml.m_bIsID) {
    m_sError = FormatW(L"skin resource %u: skins are read from files or text only", xml.m_nID);
    platform::Trace("duilib: %s\n", WideToUtf8(m_sError).c_str());
    return nullptr;
  }
  const std::wstring& s = xml.m_lpstr;
  // Leading blanks are skipped before the '<' test, so "  <Window/>" is parsed as text, while
  // "a.xml", or a string of blanks only, goes to LoadFromFile as a file name.
  const size_t first = s.find_first_not_of(L" \t\r\n");
  bool ok;
  if (first != std::wstring::npos && s[first] == L'<') ok = m_xml.Load(s.c_str());
  else if (s.empty()) {
    // Released so that a later argument-less Create cannot rebuild the previously loaded skin.
    m_xml.Release();
    m_sError = L"no skin file named";
    platform::Trace("duilib: no skin file named\n");
    return nullptr;
  } else ok = m_xml.LoadFromFile(CPaintManagerUI::ResolveResourceFile(s.c_str()).c_str());
  if (!ok) {
    m_sError = m_xml.GetLastErrorMessage();
    platform::Trace("duilib: %s\n", WideToUtf8(m_sError).c_str());
    return nullptr;
  }
  return Create(callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent) {
  m_sError.clear();
  if (!m_xml.IsValid()) {
    m_sError = L"no skin has been loaded";
    return nullptr;
  }
  m_pCallback = callback;
  // The outermost build owns the include budget; included builds share it.
  int includesLeft = kMaxIncludes;
  const bool ownsBudget = m_pIncludesLeft == nullptr;
  if (ownsBudget) m_pIncludesLeft = &includesLeft;
  struct BudgetReset {
    int** slot;
    bool owns;
    ~BudgetReset() {
      if (owns) *slot = nullptr;
    }
  } budgetReset{&m_pIncludesLeft, ownsBudget};
  pugi::xml_node root = m_xml.Document()->document_element();
  CControlUI* result = nullptr;
  // Window-level settings need a manager; without one they are skipped, and Parse still skips the
  // <Font> and <Default> children.
  if (Is(W(root.name()).c_str(), L"Window")) {
    if (manager) {
      for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        std::wstring name = W(n.name());
        if (Is(name.c_str(), L"Font")) {
          TFontInfo font;
          font.sFontName = W(n.attribute("name").value());
          // Clamped to 0..1000: size="5000" gives 1000 and size="-3" gives 0; a font without size
          // keeps the default of 12.
          if (n.attribute("size")) font.iSize = std::clamp(n.attribute("size").as_int(), 0, kMaxFontSize);
          font.bBold = ParseBool(W(n.attribute("bold").value()).c_str());
          font.bUnderline = ParseBool(W(n.attribute("underline").value()).c_str());
          font.bItalic = ParseBool(W(n.attribute("italic").value()).c_str());
          // A font without id is passed as -1.
          const int id = n.attribute("id") ? n.attribute("id").as_int() : -1;
          manager->AddFont(id, font, ParseBool(W(n.attribute("default").value()).c_str()));
        } else if (Is(name.c_str(), L"Default")) {
          manager->AddDefaultAttributeList(W(n.attribute("name").value()).c_str(),
                                           W(n.attribute("value").value()).c_str());
        }
      }
      for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        std::wstring name = W(a.name()), value = W(a.value());
        if (Is(name.c_str(), L"size")) {
          SIZE sz = ParseSize(value.c_str());
          manager->SetInitSize(sz.cx, sz.cy);
        } else if (Is(name.c_str(), L"caption")) {
          manager->SetCaptionRect(ParseRect(value.c_str()));
        } else if (Is(name.c_str(), L"roundcorner")) {
          SIZE sz = ParseSize(value.c_str());
          manager->SetRoundCorner(sz.cx, sz.cy);
        } else if (Is(name.c_str(), L"mininfo")) {
          SIZE sz = ParseSize(value.c_str());
          manager->SetMinInfo(sz.cx, sz.cy);
        } else if (Is(name.c_str(), L"maxinfo")) {
          SIZE sz = ParseSize(value.c_str());
          manager->SetMaxInfo(sz.cx, sz.cy);
        } else if (Is(name.c_str(), L"disabledfontcolor")) {
          manager->SetDefaultDisabledColor(ParseColor(value.c_str()));
        } else if (Is(name.c_str(), L"defaultfontcolor")) {
          manager->SetDefaultFontColor(ParseColor(value.c_str()));
        }
      }
    }
    result = Parse(root, parent, manager);
  } else {
    // With any other root the document itself is parsed, so the root element becomes the first
    // control.
    result = Parse(*m_xml.Document(), parent, manager);
  }
  // Also reached when every element was skipped or failed.
  if (!result && m_sError.empty()) {
    m_sError = FormatW(L"skin %s holds no control", m_xml.GetSource().c_str());
    platform::Trace("duilib: %s\n", WideToUtf8(m_sError).c_str());
  }
  return result;
}

// Returns the first control made from parentNode's element children; with a parent, all of them
// are added to it.
CControlUI* CDialogBuilder::Parse(const pugi::xml_node& parentNode, CControlUI* parentControl, CPaintManagerUI* manager) {
  CControlUI* first = nullptr;
  for (pugi::xml_node node = parentNode.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    const std::wstring cls = W(node.name());
    if (Is(cls.c_str(), L"Window") || Is(cls.c_str(), L"Font") || Is(cls.c_str(), L"Default") ||
        Is(cls.c_str(), L"Image") || Is(cls.c_str(), L"Style"))
      continue;
    if (Is(cls.c_str(), L"Include")) {
      // Depth starts at 0 and each include adds 1, so a builder at depth 9 or more expands no
      // <Include>: a chain stops after nine levels of included files.
      if (m_nIncludeDepth > 8) {
        platform::Trace("duilib: includes nested too deeply\n");
        continue;
      }
      // A missing, zero or negative count means one copy; count="3" builds the source three times
      // in a row.
      const int count = node.attribute("count") ? std::max(1, node.attribute("count").as_int()) : 1;
      const std::wstring source = W(node.attribute("source").value());
      for (int i = 0; i < count; ++i) {
        // Checked before each copy, and each copy spends one even when its build fails.
        if (m_pIncludesLeft && *m_pIncludesLeft <= 0) {
          platform::Trace("duilib: more than %d includes; the rest skipped\n", kMaxIncludes);
          break;
        }
        if (m_pIncludesLeft) --*m_pIncludesLeft;
        CDialogBuilder sub;
        sub.m_nIncludeDepth = m_nIncludeDepth + 1;
        // Sharing the pointer makes the sub-build's own includes spend the same counter and keeps
        // it from owning a budget.
        sub.m_pIncludesLeft = m_pIncludesLeft;
        CControlUI* c = sub.Create(source, nullptr, m_pCallback, manager, parentControl);
        if (!c) {
          platform::Trace("duilib: include %s failed: %s\n", WideToUtf8(source).c_str(),
                          WideToUtf8(sub.GetLastErrorMessage()).c_str());
          continue;
        }
        // With a parent, the sub-build has already added its controls to it, so only the first is
        // remembered here.
        if (!first) {
          first = c;
        } else if (!parentControl) {
          // Without a parent only the first control is handed back; nothing else would own it.
          platform::Trace("duilib: a second top-level control (from %s) skipped\n", WideToUtf8(source).c_str());
          delete c;
        }
      }
      continue;
    }
    CControlUI* control = CreateBuiltinControl(cls.c_str());
    // The callback is asked only for names that are not built in, so it cannot replace a built-in
    // control.
    if (!control && m_pCallback) control = m_pCallback->CreateControl(cls.c_str());
    if (!control) {
      platform::Trace("duilib: unknown skin element <%s> skipped\n", WideToUtf8(cls).c_str());
      continue;
    }
    // Attributes: the window's defaults for the element, then the element's own.
    if (manager) {
      // The manager's defaults for the element name come first; the element's own attributes are
      // set after them, so for the same attribute the element's value is the last one set.
      control->SetManager(manager, nullptr, false);
      if (LPCTSTR defaults = manager->GetDefaultAttributeList(cls.c_str())) control->ApplyAttributeList(defaults);
    }
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      control->SetAttribute(W(a.name()).c_str(), W(a.value()).c_str());
    // The control leaves Parse detached from the manager again.
    if (manager) control->SetManager(nullptr, nullptr, false);
    // Children are built and added to this control before it is added to its parent; Parse's
    // returned first child is not needed since the control holds them.
    if (node.first_child()) Parse(node, control, manager);
    if (parentControl) {
      // The parent must answer the "IContainer" interface and accept the child; otherwise the
      // control is deleted and skipped.
      auto* box = static_cast<IContainerUI*>(parentControl->GetInterface(L"IContainer"));
      if (!box || !box->Add(control)) {
        platform::Trace("duilib: <%s> is inside a control that holds no children; skipped\n",
                        WideToUtf8(cls).c_str());
        delete control;
        continue;
      }
    } else if (first) {
      // Without a parent only the first control is handed back; nothing else would own it.
      platform::Trace("duilib: a second top-level control <%s> skipped\n", WideToUtf8(cls).c_str());
      delete control;
      continue;
    }
    if (!first) first = control;
  }
  return first;
}

}  // namespace DuiLib
