// kc_player FILE.mp4: plays FILE in the video player inside a window of its own, the player's
// parent, which answers the full-screen, normal-size and mini messages (the last iconifies it
// through the window system); previous and next walk the file's folder. The skins come from
// KC_SKIN_DIR, else gui/KavriCameraRes_en beside the executable. Each message the host answers is
// written to standard output ("full-screen", "normal", "mini"). Exit status: 0 after the window
// closed, 1 for a wrong command line or a file that does not open, 2 without a display.
#include <cstdio>
#include <filesystem>
#include <string>

#include "duilib/sdl/uisdl.h"
#include "platform/text.h"
#include "playerhost.h"

using namespace DuiLib;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kc_player FILE.mp4\n");
    return 1;
  }
  if (SelectUIBackend() != UIBackendKind::Sdl) {
    std::fprintf(stderr, "kc_player: no display\n");
    return 2;
  }
  CPaintManagerUI::SetResourcePath(HostSkinFolder().c_str());
  const std::wstring path = Utf8ToWide(std::filesystem::absolute(argv[1]).string());
  int status = 0;
  {
    CPlayerHost host;
    host.quitOnClose = true;
    host.printMessages = true;
    host.Open(40, 40, 1280, 720);
    host.player.OpenFolder(path);
    host.player.OpenFile(path.c_str());
    if (!::IsWindowVisible(host.player.Media().GetHWND())) {
      std::fprintf(stderr, "kc_player: cannot open %s\n", argv[1]);
      status = 1;
      host.Close();
    }
    CPaintManagerUI::MessageLoop();
  }
  ShutdownUIBackend();
  return status;
}
