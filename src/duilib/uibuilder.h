// Skins: XML files that describe a window's controls.
//
// The root element <Window> carries the window's attributes (size, caption, roundcorner, mininfo,
// maxinfo) and may hold <Font id= name= size= bold= default=/>, <Default name= value=/> (default
// attributes for an element name) and then the control tree. Element names are matched without
// regard to case; a name the library does not know goes to the builder callback, whose control
// is used when it returns one (an unknown element without one is skipped with a trace line).
// <Include source="file.xml"/> builds the controls of another skin file in place.
//
// A builder keeps the parsed skin after its first use, so later controls are built from memory.
// A skin that cannot be read or parsed gives no control and an error message that names the file
// and the fault (GetLastErrorMessage).
#pragma once

#include <memory>

#include "duilib/uicontainer.h"
#include "duilib/uimanager.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace DuiLib {

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// A parsed skin.
class CMarkup {
 public:
  CMarkup();
  ~CMarkup();
  bool IsValid() const;
  // Parses XML text; false with an error message when it is malformed.
  bool Load(LPCTSTR xml);
  // Reads and parses a file.
  bool LoadFromFile(LPCTSTR path);
  void Release();
  CDuiString GetLastErrorMessage() const;
  CDuiString GetSource() const { return m_sSource; }
  pugi::xml_document* Document() const { return m_doc.get(); }

 private:
  std::unique_ptr<pugi::xml_document> m_doc;
  bool m_bValid = false;
  CDuiString m_sError;
  CDuiString m_sSource;
};

class CDialogBuilder {
 public:
  CDialogBuilder();
  ~CDialogBuilder();
  // Builds from a skin: a file name (resolved against the resource folder) or XML text starting
  // with '<'. type is accepted for compatibility ("xml", or a resource type); resource numbers
  // are not supported and fail. Returns the root control, or nullptr (see GetLastErrorMessage).
  // When parent is given the controls are added to it (it must be a container).
  CControlUI* Create(STRINGorID xml, LPCTSTR type = nullptr, IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // Builds again from the skin parsed before.
  CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);
  CMarkup* GetMarkup();
  void GetLastErrorMessage(LPTSTR message, SIZE_T cchMax) const;
  CDuiString GetLastErrorMessage() const;
  void GetLastErrorLocation(LPTSTR source, SIZE_T cchMax) const;

 private:
  CControlUI* Parse(const pugi::xml_node& parent, CControlUI* parentControl, CPaintManagerUI* manager);
  CMarkup m_xml;
  IDialogBuilderCallback* m_pCallback = nullptr;
  CDuiString m_sError;
  int m_nIncludeDepth = 0;
  // Includes the whole build (this builder and the ones it includes) may still expand.
  int* m_pIncludesLeft = nullptr;
};

// Makes a control of the library by element name (ignoring case), or nullptr.
CControlUI* CreateBuiltinControl(LPCTSTR className);

}  // namespace DuiLib
