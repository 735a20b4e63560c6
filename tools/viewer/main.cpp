// kc_viewer IMAGE: opens the image viewer on IMAGE inside a window of its own, the viewer's
// parent, which answers the full-screen, normal-size and mini messages (the last iconifies it
// through the window system); previous and next walk the image's folder. The skins come from
// KC_SKIN_DIR, else gui/KavriCameraRes_en beside the executable. Each message the host answers is
// written to standard output ("full-screen", "normal", "mini", and "folder-scanned" once the
// folder's image list is complete). Exit status: 0 after the window closed, 1 for a wrong command
// line or (once the window showing so is closed) an image that does not open, 2 without a display.
#include <cstdio>
#include <filesystem>
#include <string>

#include "duilib/sdl/uisdl.h"
#include "platform/text.h"
#include "viewerhost.h"

using namespace DuiLib;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kc_viewer IMAGE\n");
    return 1;
  }
  if (SelectUIBackend() != UIBackendKind::Sdl) {
    std::fprintf(stderr, "kc_viewer: no display\n");
    return 2;
  }
  CPaintManagerUI::SetResourcePath(HostSkinFolder().c_str());
  const std::wstring path = Utf8ToWide(std::filesystem::absolute(argv[1]).string());
  int status = 0;
  {
    CViewerHost host;
    host.quitOnClose = true;
    host.printMessages = true;
    host.Open(40, 40, 960, 600);
    if (!host.OpenImage(path)) {
      std::fprintf(stderr, "kc_viewer: cannot open %s\n", argv[1]);
      status = 1;  // the window stays, saying that the image cannot be shown
    }
    CPaintManagerUI::MessageLoop();
  }
  ShutdownUIBackend();
  return status;
}
