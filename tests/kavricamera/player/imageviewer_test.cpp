// Where the viewer's view-mode menu goes: at the asked place where it fits, moved inside the
// window's part of the screen where it would not.
#include <gtest/gtest.h>

#include "kavricamera/player/imageviewerwnd.h"

namespace {

// what labels a failing case; menu is the asked rectangle, window and work bound it, and expected
// is the result.
struct MenuCase {
  const char* what;
  RECT menu, window, work, expected;
};

}  // namespace

TEST(ImageViewerMenu, StaysInsideTheWindowAndTheScreen) {
  // The work area is 40 px shorter than the 1080-high windows.
  const RECT screen{0, 0, 1920, 1040};
  // Each shift keeps the menu's size. Past the bottom, 1122 − 1040 = 82 moves it from 1000 to 918.
  // When the window is narrower than the menu's 130 px, the window's left edge, 60, wins over its
  // right edge.
  const MenuCase cases[] = {
      {"fits: unchanged", {1802, 833, 1902, 993}, {0, 0, 1920, 1080}, screen, {1802, 833, 1902, 993}},
      {"past the window's right edge", {682, 273, 812, 395}, {0, 0, 800, 520}, screen, {670, 273, 800, 395}},
      {"past the screen's right edge (window larger)", {1850, 500, 1980, 622}, {0, 0, 2200, 1080}, screen, {1790, 500, 1920, 622}},
      {"past the bottom of the work area", {100, 1000, 230, 1122}, {0, 0, 1920, 1080}, screen, {100, 918, 230, 1040}},
      {"window narrower than the menu: its left edge", {40, 10, 170, 132}, {60, 0, 160, 400}, screen, {60, 10, 190, 132}},
      {"window off the screen: the screen", {3000, 10, 3130, 132}, {2500, 0, 3300, 600}, screen, {1790, 10, 1920, 132}},
      {"left of the window: moved right", {-30, 10, 100, 132}, {0, 0, 800, 600}, screen, {0, 10, 130, 132}},
  };
  for (const MenuCase& c : cases) {
    const RECT r = KeepMenuInside(c.menu, c.window, c.work);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
        << c.what;
  }
}
