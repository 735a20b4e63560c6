/*
 * Tests CLocalFileLoader, which scans a folder tree on a thread of its own and posts one message
 * to a window when done. kLoaded means files were found and kEmpty means none, and wParam carries
 * the scan's generation number. Start returns that generation, and a later Start makes earlier
 * ones stale. TakeResult hands over a finished generation's record groups once. Receiver pumps the
 * test thread's messages so posted results arrive. MakeLocalFileKey is tested for its key of full
 * path and size.
 */
#include "kavricamera/medialib/localfileloader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kLoaded = WM_USER + 2;
constexpr UINT kEmpty = WM_USER + 150;
// Longest wait for a message, 60 seconds.
constexpr DWORD kGuardMs = 60000;

void writeFile(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A window on the test thread that records the loader's messages.
struct Receiver {
  // Declared before hwnd, so it is built before the window exists and before the handler can
  // append to it.
  std::vector<MSG> messages;
  // The handler records every message dispatched to the window.
  HWND hwnd = CreateWindowHandle([this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    messages.push_back(MSG{h, m, w, l, 0});
    return 0;
  });
  ~Receiver() { DestroyWindow(hwnd); }
  // Pumps until a message with this generation arrived; false after the guard time.
  bool WaitFor(unsigned generation) {
    const DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      // Any recorded message whose wParam is the generation counts, whichever of the two ids it
      // carries.
      for (const MSG& m : messages)
        if (m.wParam == generation) return true;
      if (GetTickCount() - start > kGuardMs) return false;
      // Sleeps until a message arrives or a second passes, then checks again.
      WaitMessageTimeout(1000);
    }
  }
  // Dispatches whatever is queued without waiting, for example a stale scan's message posted
  // before the newest one.
  void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

// File names from all date groups, in a set so order and duplicates do not matter.
std::set<std::wstring> namesIn(const FileExploreItemMap& groups) {
  std::set<std::wstring> names;
  for (const auto& [date, items] : groups)
    for (const auto& item : items) names.insert(item.fileName);
  return names;
}

TEST(LocalFileLoader, ReportsFoundAndEmptyFoldersWithTheirGeneration) {
  kctest::TempDir media, empty, thumbs;
  writeFile(media / "a.jpg");
  writeFile(media / "sub" / "b.png");
  writeFile(media / "notes.txt");
  Receiver receiver;
  CLocalFileLoader loader;
  // The scan is recursive, so sub/b.png is found; notes.txt is no media file.
  const unsigned g1 = loader.Start(media.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  ASSERT_TRUE(receiver.WaitFor(g1));
  ASSERT_EQ(1u, receiver.messages.size());
  EXPECT_EQ(kLoaded, receiver.messages[0].message);
  FileExploreItemMap groups;
  ASSERT_TRUE(loader.TakeResult(g1, &groups));
  EXPECT_EQ((std::set<std::wstring>{L"a.jpg", L"b.png"}), namesIn(groups));
  EXPECT_FALSE(loader.TakeResult(g1, &groups)) << "a result is taken once";

  // An empty folder posts kEmpty and leaves nothing to take.
  const unsigned g2 = loader.Start(empty.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  EXPECT_NE(g1, g2);
  ASSERT_TRUE(receiver.WaitFor(g2));
  EXPECT_EQ(kEmpty, receiver.messages.back().message);
  EXPECT_FALSE(loader.TakeResult(g2, &groups));
}

TEST(LocalFileLoader, ANewScanStopsTheOldOneAndOnlyTheNewestDelivers) {
  kctest::TempDir big, small, thumbs;
  // 3000 files keep the first scan running long enough for the second Start to arrive during it.
  for (int i = 0; i < 3000; ++i) writeFile(big / ("img" + std::to_string(i) + ".jpg"));
  writeFile(small / "only.jpg");
  Receiver receiver;
  CLocalFileLoader loader;
  const unsigned slow = loader.Start(big.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  const unsigned fast = loader.Start(small.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  // Start alone makes the older generation stale, before any message arrives.
  EXPECT_FALSE(loader.IsCurrent(slow));
  ASSERT_TRUE(receiver.WaitFor(fast));
  receiver.Drain();
  FileExploreItemMap groups;
  // A stale scan may or may not have posted; TakeResult for its generation must fail either way.
  for (const MSG& m : receiver.messages) {
    if (m.wParam == slow) {
      EXPECT_FALSE(loader.TakeResult(slow, &groups)) << "a stale scan's message finds nothing";
    }
  }
  ASSERT_TRUE(loader.TakeResult(fast, &groups));
  EXPECT_EQ((std::set<std::wstring>{L"only.jpg"}), namesIn(groups));
  // Once the newest result has been delivered, no scan is running.
  EXPECT_FALSE(loader.IsScanning());
}

TEST(LocalFileLoader, StopEndsTheScanWithoutAResult) {
  kctest::TempDir big, thumbs;
  for (int i = 0; i < 3000; ++i) writeFile(big / ("img" + std::to_string(i) + ".jpg"));
  Receiver receiver;
  {
    CLocalFileLoader loader;
    const unsigned g = loader.Start(big.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
    // Stop returns with IsScanning already false.
    loader.Stop();
    EXPECT_FALSE(loader.IsScanning());
    receiver.Drain();
    FileExploreItemMap groups;
    // Either the scan was stopped (no message) or it had already finished and delivered whole.
    if (receiver.messages.empty()) {
      EXPECT_FALSE(loader.TakeResult(g, &groups));
    } else {
      ASSERT_TRUE(loader.TakeResult(g, &groups));
      EXPECT_EQ(3000u, namesIn(groups).size());
    }
    // Left running so that the destructor must end it.
    loader.Start(big.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  }  // the destructor stops and joins a running scan
  SUCCEED();
}

TEST(LocalFileLoader, HostileFoldersFinishWithWhatCouldBeRead) {
  kctest::TempDir media, thumbs;
  writeFile(media / "with space.jpg");
  // Names with a newline and with bytes that are no UTF-8.
  writeFile(media / "new\nline.jpg");
  writeFile(media / std::string("bad\xff\xfename.jpg"));
  writeFile(media / "deep" / "ok.png");
  fs::create_directory_symlink(media.path(), media / "deep" / "loop");  // a link back up the tree
  fs::create_symlink(media / "missing.jpg", media / "dangling.jpg");
  // The loop link, the dangling link and the pipe must add no name. The pipe's name has AA, so as
  // a regular file it would be listed as a video.
  ASSERT_EQ(0, ::mkfifo((media / "pipeAA.mp4").c_str(), 0600));
  Receiver receiver;
  CLocalFileLoader loader;
  const unsigned g = loader.Start(media.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  ASSERT_TRUE(receiver.WaitFor(g));
  FileExploreItemMap groups;
  ASSERT_TRUE(loader.TakeResult(g, &groups));
  const auto names = namesIn(groups);
  EXPECT_TRUE(names.count(L"with space.jpg"));
  EXPECT_TRUE(names.count(L"new\nline.jpg"));
  EXPECT_TRUE(names.count(L"ok.png"));
  // A name that is no UTF-8 is listed under a wide name that converts back to its bytes.
  EXPECT_TRUE(names.count(L"bad\xDCFF\xDCFEname.jpg"));
  // U+FFFD would mean a lossy conversion, a name that cannot open the file again.
  for (const auto& n : names) EXPECT_EQ(std::wstring::npos, n.find(L'\xFFFD')) << "a name that names no file";
  // Four: the space name, the newline name, the non-UTF-8 name and ok.png.
  EXPECT_EQ(4u, names.size());
}

TEST(LocalFileLoader, UnreadableFilesAndFoldersLeaveTheRestListed) {
  kctest::TempDir media, thumbs;
  writeFile(media / "ok.jpg");
  writeFile(media / "sub" / "also ok.png");
  writeFile(media / "locked.jpg");
  writeFile(media / "VID_locked_AA.mp4", "not read");
  writeFile(media / "closed" / "inside.jpg");       // a folder that cannot be listed
  writeFile(media / "unsearchable" / "hidden.jpg");  // listed, but its entries cannot be looked at
  const struct {
    const char* path;
    mode_t mode;
  } locks[] = {{"locked.jpg", 0}, {"VID_locked_AA.mp4", 0}, {"closed", 0}, {"unsearchable", 0444}};
  for (const auto& l : locks) ASSERT_EQ(0, ::chmod((media / l.path).c_str(), l.mode)) << l.path;
  Receiver receiver;
  CLocalFileLoader loader;
  unsigned g = 0;
  {
    kctest::FilePermissionsEnforced enforced;  // the scan thread starts with it
    ASSERT_TRUE(enforced.ok());
    g = loader.Start(media.wstr(), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
    ASSERT_TRUE(receiver.WaitFor(g));
  }
  FileExploreItemMap groups;
  ASSERT_TRUE(loader.TakeResult(g, &groups));
  const auto names = namesIn(groups);
  EXPECT_TRUE(names.count(L"ok.jpg"));
  EXPECT_TRUE(names.count(L"also ok.png"));
  EXPECT_FALSE(names.count(L"inside.jpg"));
  EXPECT_FALSE(names.count(L"hidden.jpg")) << "a file whose size and date cannot be read is not listed";
  // Whether or not the locked files are listed, every record that is listed carries a date and a
  // size.
  for (const auto& [date, items] : groups)
    for (const auto& item : items) {
      EXPECT_FALSE(item.dateText.empty()) << WideToUtf8(item.fileName);
      EXPECT_FALSE(item.sizeText.empty()) << WideToUtf8(item.fileName);
    }
  // Gives access back so the temporary folders can be removed.
  for (const auto& l : locks) ::chmod((media / l.path).c_str(), 0755);
}

TEST(LocalFileLoader, AFolderRemovedDuringTheScanEndsWithWhatWasRead) {
  // The folder goes while the scan runs (the subfolders from the last one backwards, then the
  // folder itself). Wherever the scan is when a part goes, it ends, posts once, and lists only
  // files that were there, each with its date and size.
  kctest::TempDir root, thumbs;
  const fs::path media = root / "media";
  std::set<std::wstring> made;
  constexpr int kFolders = 20;
  // 20 folders of 50 files each: 1000 names in made.
  for (int d = 0; d < kFolders; ++d)
    for (int i = 0; i < 50; ++i) {
      const std::string name = "IMG_" + std::to_string(d) + "_" + std::to_string(i) + ".jpg";
      writeFile(media / ("d" + std::to_string(d)) / name);
      made.insert(Utf8ToWide(name));
    }
  Receiver receiver;
  CLocalFileLoader loader;
  const unsigned g = loader.Start(Utf8ToWide(media.string()), thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  // Removal starts right after Start and races the scan.
  for (int d = kFolders - 1; d >= 0; --d) fs::remove_all(media / ("d" + std::to_string(d)));
  fs::remove_all(media);
  ASSERT_TRUE(receiver.WaitFor(g));
  receiver.Drain();
  // Exactly one message arrives, wherever the removal caught the scan.
  ASSERT_EQ(1u, receiver.messages.size());
  EXPECT_FALSE(loader.IsScanning());
  FileExploreItemMap groups;
  // kLoaded means some files were read before they went, and each one must be a name that was
  // made. Otherwise the scan found nothing and only kEmpty was posted.
  if (receiver.messages[0].message == kLoaded) {
    ASSERT_TRUE(loader.TakeResult(g, &groups));
    for (const auto& [date, items] : groups)
      for (const auto& item : items) {
        EXPECT_TRUE(made.count(item.fileName)) << WideToUtf8(item.fileName);
        EXPECT_FALSE(item.dateText.empty());
        EXPECT_FALSE(item.sizeText.empty());
      }
  } else {
    EXPECT_EQ(kEmpty, receiver.messages[0].message);
    EXPECT_FALSE(loader.TakeResult(g, &groups));
  }
}

TEST(LocalFileLoader, AFolderThatDoesNotExistIsEmpty) {
  kctest::TempDir thumbs;
  Receiver receiver;
  CLocalFileLoader loader;
  const unsigned g = loader.Start(thumbs.wstr() + L"/gone", thumbs.wstr(), receiver.hwnd, kLoaded, kEmpty);
  ASSERT_TRUE(receiver.WaitFor(g));
  EXPECT_EQ(kEmpty, receiver.messages.back().message);
}

TEST(LocalFileKey, FullPathAndSixtyFourBitSize) {
  kctest::TempDir dir;
  const fs::path small = dir / "a.mp4";
  writeFile(small, "12345");
  const fs::path huge = dir / "huge.mp4";
  writeFile(huge, "");
  // 5 << 30 is 5368709120; adding 7 gives the 5368709127 in the key, a size above 32 bits.
  fs::resize_file(huge, (5ull << 30) + 7);  // sparse: 5 GiB and 7 bytes
  std::string longName(200, 'n');
  // A path of over 400 characters.
  const fs::path deep = dir / longName / longName / "clip.jpg";
  writeFile(deep, "xy");
  const struct {
    fs::path path;
    std::wstring suffix;
  } cases[] = {
      {small, L"_5"},
      {huge, L"_5368709127"},
      {deep, L"_2"},
      {dir / "missing.jpg", L"_-"},
  };
  // The key is the full path, '_', then the size in bytes; a missing file gets "_-".
  for (const auto& c : cases) {
    const std::wstring path = Utf8ToWide(c.path.string());
    EXPECT_EQ(path + c.suffix, MakeLocalFileKey(path)) << c.path;
  }
  const std::wstring before = MakeLocalFileKey(Utf8ToWide(small.string()));
  writeFile(small, "123456");
  // Rewriting the file with one more byte changes its key.
  EXPECT_NE(before, MakeLocalFileKey(Utf8ToWide(small.string()))) << "a changed size is a new file";
  // A differently cased name gives another key; A.mp4 does not exist, so its key also ends in
  // "_-".
  EXPECT_NE(MakeLocalFileKey(Utf8ToWide(small.string())), MakeLocalFileKey(Utf8ToWide((dir / "A.mp4").string())));
}

}  // namespace
