// The skin builder: a skin file in the resource folder built into a control tree with a paint
// manager, attached to it as a window attaches its root, and laid out. Includes resolve against
// the same folder (the input may include itself).
#include <cstdint>

#include "duilib/duilib.h"
#include "fuzzsupport.h"
#include "platform/text.h"

using namespace DuiLib;

namespace {

// Stands in for the application's own controls: two names it makes, the rest unknown.
class Callback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(LPCTSTR name) override {
    if (StrCmpNoCase(name, L"ButtonEx") == 0) return new CButtonUI;
    if (StrCmpNoCase(name, L"OptionEx") == 0) return new COptionUI;
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    CPaintManagerUI::SetResourcePath(Utf8ToWide(kcfuzz::ScratchDir() + "/").c_str());
    return true;
  }();
  (void)ready;
  if (kcfuzz::WriteScratch("skin.xml", data, size).empty()) return 0;

  Callback callback;
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"skin.xml", L"xml", &callback, &manager);
  if (!root) {
    if (builder.GetLastErrorMessage().empty()) __builtin_trap();
    return 0;
  }
  if (!manager.AttachDialog(root)) {
    delete root;
    return 0;
  }
  root->SetPos(RECT{0, 0, 320, 240});
  // Later rows of a list are built again from the parsed skin.
  if (CControlUI* again = builder.Create(&callback, &manager)) delete again;
  return 0;
}
