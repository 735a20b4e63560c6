// Reference-counted SDL start-up and shut-down (see uisdl.h).
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <mutex>

#include "duilib/sdl/uisdl.h"
#include "platform/trace.h"

namespace DuiLib {
namespace {
std::mutex g_sdlLock;
int g_sdlUsers = 0;
}  // namespace

bool SdlAcquire(std::uint32_t subsystems) {
  std::lock_guard<std::mutex> lock(g_sdlLock);
  if (g_sdlUsers == 0) {
    // GL contexts draw on their own threads with the same X connection: Xlib must be made
    // thread-safe before its first call.
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
  }
  if (subsystems != 0 && SDL_InitSubSystem(subsystems) != 0) {
    platform::Trace("duilib: SDL could not start (flags %x): %s\n", subsystems, SDL_GetError());
    if (g_sdlUsers == 0) SDL_Quit();
    return false;
  }
  ++g_sdlUsers;
  return true;
}

void SdlRelease(std::uint32_t subsystems) {
  std::lock_guard<std::mutex> lock(g_sdlLock);
  if (g_sdlUsers <= 0) {
    platform::Trace("duilib: SdlRelease without SdlAcquire\n");
    return;
  }
  if (subsystems != 0) SDL_QuitSubSystem(subsystems);
  if (--g_sdlUsers == 0) SDL_Quit();
}

}  // namespace DuiLib
