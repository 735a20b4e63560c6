/*
 * Tests the platform layer's text handling (UTF-8 and wide conversions that keep bytes which are
 * not UTF-8, the Windows-style conversion and format calls), path joining and the fixed folders
 * derived from HOME and XDG_DATA_HOME, the Linux drive provider reading a mounts file and a sysfs
 * tree, trace capture through a replaceable sink, the folder-writability probe, temporary files
 * beside an output, and opening a folder through an opener program. Each test builds its inputs in
 * a kctest::TempDir or the environment, calls the platform function and checks the result. Tests
 * that change process-wide state (trace sink, opener program, XDG_DATA_HOME, umask) put the
 * previous value back after use.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "testsupport.h"

namespace {

TEST(Text, Utf8RoundTripAndInvalidInput) {
  const std::wstring w = L"a\u00e9\u4e2d\U0001F600";
  const std::string u = WideToUtf8(w);
  // Each code point takes its UTF-8 length: one byte for a, two for U+00E9, three for U+4E2D, four
  // for U+1F600, ten bytes in all.
  EXPECT_EQ(std::string("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), u);
  EXPECT_EQ(w, Utf8ToWide(u));
  // Bytes that are no UTF-8 become U+DC80..U+DCFF, one per byte.
  EXPECT_EQ(std::wstring(L"a\xDCC3" L"b"), Utf8ToWide("a\xC3" "b"));  // truncated sequence
  // Each invalid byte maps to 0xDC00 plus the byte: C0 becomes DCC0 and 80 becomes DC80.
  EXPECT_EQ(std::wstring(L"\xDCC0\xDC80"), Utf8ToWide("\xC0\x80"));  // overlong
  // Other lone surrogates have no bytes of their own.
  EXPECT_EQ("\xEF\xBF\xBD", WideToUtf8(std::wstring(1, wchar_t(0xD800))));
  // Required sizes count the terminating null for length -1.
  EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, L"a\u00e9", -1, nullptr, 0, nullptr, nullptr));
  // Even empty input reports one byte with length -1, the terminator.
  EXPECT_EQ(1, WideCharToMultiByte(CP_UTF8, 0, L"", -1, nullptr, 0, nullptr, nullptr));
}

TEST(Text, NamesOfAnyBytesRoundTripThroughWideText) {
  const std::string names[] = {
      "caf\xE9.mp4",            // Latin-1
      "\xFF\xFE\x80",            // no lead byte at all
      "cam-10:30 \xC3\xA9.jpg",  // valid UTF-8 stays what it is
      "\xED\xA0\x80.jpg",        // an encoded surrogate
      "\xF0\x9F\x98.mp4",        // a sequence cut short
      "\xC3\xA9\xE9\xC3",        // valid and invalid side by side
      "\xF4\x90\x80\x80",        // beyond U+10FFFF
  };
  for (const std::string& bytes : names) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const std::wstring wide = Utf8ToWide(bytes);
    EXPECT_EQ(bytes, WideToUtf8(wide));
    // No replacement character may appear, since an invalid byte must survive as its own escape
    // for WideToUtf8 to restore it.
    EXPECT_EQ(std::wstring::npos, wide.find(L'\xFFFD'));
    // The Windows-style calls convert the same way.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
    // n includes the terminating null, so the buffer holds it and the comparison below appends
    // L'\0' to wide.
    std::wstring viaCall(static_cast<size_t>(n), L'\0');
    ASSERT_EQ(n, MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, viaCall.data(), n));
    EXPECT_EQ(wide + L'\0', viaCall);
    // Starting at TRUE shows that the call itself clears the flag checked at the end.
    BOOL usedDefault = TRUE;
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string back(static_cast<size_t>(m), '\0');
    ASSERT_EQ(m, WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, back.data(), m, nullptr, &usedDefault));
    EXPECT_EQ(bytes + '\0', back);
    EXPECT_FALSE(usedDefault);
  }
}

// The listing yields wide names; joining them and converting back must give the exact bytes on
// disk, E9 and FF included, or the attribute lookup would miss the file.
TEST(Files, AFolderListingNamesFilesOfAnyBytesSoTheyOpen) {
  kctest::TempDir dir;
  const std::string name = "caf\xE9 \xFF.mp4";
  std::ofstream(dir.path() / name) << "x";
  std::vector<platform::FindData> entries;
  ASSERT_TRUE(platform::ListFolder(dir.wstr(), &entries));
  ASSERT_EQ(1u, entries.size());
  const std::wstring path = platform::PathJoin(dir.wstr(), entries[0].name);
  EXPECT_EQ((dir.path() / name).string(), platform::NativePath(path));
  platform::FileAttributeData data;
  EXPECT_TRUE(platform::GetFileAttributeData(path, &data));
}

TEST(Text, WideFormatTakesWideStringsForPercentS) {
  EXPECT_EQ(L"x_12.mp4", FormatW(L"%s_%d%s", L"x", 12, L".mp4"));
  // %hs takes a narrow string, %02d pads 5 to "05", and %% gives one percent sign.
  EXPECT_EQ(L"narrow 05 %", FormatW(L"%hs %02d %%", "narrow", 5));
  EXPECT_EQ("7/abc", FormatA("%d/%s", 7, "abc"));
  // Narrow strings are UTF-8 (the code page here), also outside ASCII, in both directions.
  EXPECT_EQ(L"[caf\u00e9]", FormatW(L"[%hs]", "caf\xC3\xA9"));
  EXPECT_EQ("[caf\xC3\xA9]", FormatA("[%ls]", L"caf\u00e9"));
  // Text that is no UTF-8 fails the formatting at once (empty), without growing its buffer.
  EXPECT_EQ(L"", FormatW(L"[%hs]", "caf\xFF"));
}

// Backslashes count as separators, runs of separators become one slash, a name's trailing
// separator is kept as a slash, and an empty folder leaves the name alone.
TEST(Paths, JoinUsesOneSlashWhateverTheSeparators) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* joined;
  } cases[] = {
      {L"/a/b", L"c.png", L"/a/b/c.png"},
      {L"/a/b/", L"c.png", L"/a/b/c.png"},
      {L"/a/b\\", L"\\c.png", L"/a/b/c.png"},
      {L"/a/b//", L"defaultlut\\", L"/a/b/defaultlut/"},
      {L"/", L"x", L"/x"},
      {L"", L"x", L"x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.joined, platform::PathJoin(c.folder, c.name)) << c.folder << " + " << c.name;
  EXPECT_EQ(L"/a/b/", platform::WithTrailingSeparator(L"/a/b"));
  EXPECT_EQ(L"/a/b/", platform::WithTrailingSeparator(L"/a/b//"));
  EXPECT_TRUE(platform::EqualsNoCase(L"C:\\Velt360", L"c:\\VELT360"));
}

TEST(Folders, FixedFoldersFollowHomeAndXdg) {
  const std::wstring home = platform::HomeFolder();
  // The expectations read HOME and XDG_DATA_HOME as the test run sets them.
  EXPECT_EQ(platform::WithTrailingSeparator(Utf8ToWide(std::getenv("HOME"))), home);
  EXPECT_EQ(Utf8ToWide(std::getenv("XDG_DATA_HOME")) + L"/VELTPano/res/", platform::RendererResourceFolder());
  EXPECT_EQ(home + L"Velt360/", platform::DefaultMediaFolder());
  EXPECT_EQ(platform::RendererResourceFolder() + L"filters/x.png", platform::MapWindowsPath(L"C:\\VELTPano\\res\\filters\\x.png"));
  EXPECT_EQ(platform::DefaultMediaFolder(), platform::MapWindowsPath(L"C:\\Velt360\\"));
  EXPECT_EQ(L"rel/x", platform::MapWindowsPath(L"rel\\x"));
  const std::wstring exeFolder = platform::ExecutableFolder();
  ASSERT_FALSE(exeFolder.empty());
  EXPECT_EQ(L'/', exeFolder.back());
  // The folder ends in exactly one slash.
  EXPECT_NE(L'/', exeFolder[exeFolder.size() - 2]);

  // Without a usable XDG_DATA_HOME (unset, empty or relative) the resources sit under
  // ~/.local/share.
  const std::string xdg = std::getenv("XDG_DATA_HOME");
  // A null value stands for the variable being unset.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    if (value) setenv("XDG_DATA_HOME", value, 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(home + L".local/share/VELTPano/res/", platform::RendererResourceFolder()) << (value ? value : "unset");
  }
  // Restores the value saved before the loop for the tests that follow.
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

TEST(Drives, LinuxProviderListsHomeThenRemovableMounts) {
  kctest::TempDir fake;
  std::filesystem::create_directories(fake.path() / "sys/sdb/sdb1");
  std::filesystem::create_directories(fake.path() / "sys/sda1");
  std::filesystem::create_directories(fake.path() / "media/cam era");
  std::ofstream(fake.path() / "sys/sdb/removable") << "1\n";
  std::ofstream(fake.path() / "sys/sda1/removable") << "0\n";
  {
    std::ofstream mounts(fake.path() / "mounts");
    mounts << "/dev/sda1 / ext4 rw 0 0\n";
    mounts << "proc /proc proc rw 0 0\n";
    // In a mounts file a space is written as \040, so the root expected below reads "cam era".
    mounts << "/dev/sdb1 " << fake.str() << "/media/cam\\040era vfat rw 0 0\n";
  }
  // The partition's flag is read from its disk (sdb1 -> sdb/sdb1/../removable).
  std::filesystem::create_directory_symlink(fake.path() / "sys/sdb/sdb1", fake.path() / "sys/sdb1");
  // The provider is given the fake mounts file and sysfs root in place of the system ones.
  platform::LinuxDriveProvider provider((fake.path() / "mounts").string(), (fake.path() / "sys").string());
  auto drives = provider.Drives();
  // Home first, then the removable sdb1 mount; the sda1 root mount, flagged 0, and proc are not
  // listed.
  ASSERT_EQ(2u, drives.size());
  EXPECT_EQ(platform::HomeFolder(), drives[0].root);
  EXPECT_EQ(platform::DriveType::Fixed, drives[0].type);
  EXPECT_GT(drives[0].totalBytes, 0u);
  EXPECT_EQ(fake.wstr() + L"/media/cam era/", drives[1].root);
  EXPECT_EQ(platform::DriveType::Removable, drives[1].type);
  EXPECT_EQ("sdb1", drives[1].blockDevice);
  EXPECT_EQ(platform::HomeFolder(), provider.SystemDriveRoot());
}

TEST(Trace, SilentUnlessCapturedAndCapturable) {
  std::vector<std::string> lines;
  // The previous sink is kept so it can be put back; both narrow and wide output reach the
  // captured one.
  auto old = platform::SetTraceSink([&](const std::string& s) { lines.push_back(s); });
  OutputDebugStringA("CFThreadPool Begin Run Job 1\n");
  OutputDebugStringW(L"wide\n");
  platform::SetTraceSink(old);
  OutputDebugStringA("not captured\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("CFThreadPool Begin Run Job 1\n", lines[0]);
  EXPECT_EQ("wide\n", lines[1]);
}

// Trailing line ends shrink to one, a CR LF pair stays, empty text becomes a lone line feed and
// inner breaks are kept.
TEST(Trace, EveryTraceLineEndsInExactlyOneLineEnd) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"no line end", "no line end\n"},
      {"one\n", "one\n"},
      {"windows\r\n", "windows\r\n"},
      {"a library's own\n\n", "a library's own\n"},
      {"mixed\n\r\n", "mixed\r\n"},
      {"", "\n"},
      {"inner\nbreak", "inner\nbreak\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    auto old = platform::SetTraceSink([&](const std::string& s) { lines.push_back(s); });
    // The text goes in as an argument so that nothing in it is read as a format.
    platform::Trace("%s", c.text);
    platform::SetTraceSink(old);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.line, lines[0]) << c.text;
  }
}

}  // namespace

namespace {

TEST(FolderWritable, ProbeCreatesAndRemovesAFile) {
  kctest::TempDir dir;
  const std::wstring folder = dir.wstr();
  EXPECT_TRUE(platform::IsFolderWritable(folder));
  // The probe must leave the folder as it found it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the probe file is removed";
  std::ofstream(dir / "file.txt") << "x";
  const struct {
    std::wstring path;
    bool writable;
  } cases[] = {
      {folder + L"/", true},
      {folder + L"/missing", false},
      {folder + L"/file.txt", false},
      {L"/proc", false},  // refuses new files even to root
      {L"", false},
  };
  // A trailing slash is accepted; a missing folder, a regular file and an empty path are all not
  // writable.
  for (const auto& c : cases) EXPECT_EQ(c.writable, platform::IsFolderWritable(c.path)) << WideToUtf8(c.path);
}

}  // namespace

#include <sys/stat.h>

namespace {

TEST(TempFileBeside, ShortFreshNamesWithOrdinaryPermissionsWhateverTheOutputName) {
  kctest::TempDir dir;
  const std::string longName = std::string(250, 'n') + ".jpg";  // 254 bytes of a 255-byte limit
  const std::string target = (dir.path() / longName).string();
  // With umask 022 the expected mode is fixed: 0666 with 022 masked off gives 0644.
  const mode_t mask = ::umask(022);
  const std::string a = platform::CreateTempFileBeside(target, "jpeg");
  const std::string b = platform::CreateTempFileBeside(target, "jpeg");
  ::umask(mask);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& path : {a, b}) {
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
    // The name has the same length as the pattern, ".kc-jpeg-" plus six characters, 15 bytes,
    // however long the target name is.
    EXPECT_EQ(std::filesystem::path(path).filename().string().size(), std::string(".kc-jpeg-XXXXXX").size());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << path;
  }
  // Renamed onto the long name, it becomes the output.
  EXPECT_EQ(std::rename(a.c_str(), target.c_str()), 0);
  // A folder that does not exist gives an empty name.
  EXPECT_TRUE(platform::CreateTempFileBeside((dir.path() / "missing" / "x.jpg").string(), "jpeg").empty());
}

}  // namespace

namespace {

TEST(ShellOpenFolder, HandsTheFolderOverAsOneArgumentWithoutAShell) {
  kctest::TempDir dir;
  const std::filesystem::path script = dir / "opener.sh";
  const std::filesystem::path fifo = dir / "args.fifo";
  // Reading the fifo waits for the opener, so the check does not race the child process.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << fifo.string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  // Each shell construct here would create a PWNED file if the path went through a shell.
  const std::string hostile = "-a folder; touch PWNED $(touch PWNED2) `x` 'q' \"d\"";
  std::filesystem::create_directories(dir / hostile);
  // The previous opener is restored after the fifo is read.
  const std::string previous = platform::SetFolderOpenerProgram(script.string());
  ASSERT_TRUE(platform::ShellOpenFolder(Utf8ToWide((dir / hostile).string())));
  std::ifstream in(fifo);  // blocks until the opener writes its arguments
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  platform::SetFolderOpenerProgram(previous);
  // Exactly one bracketed line means the whole path arrived as one argument, unchanged.
  EXPECT_EQ("[" + (dir / hostile).string() + "]\n", all);
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

TEST(ShellOpenFolder, RefusesWhatIsNotAFolder) {
  kctest::TempDir dir;
  std::ofstream(dir / "file.txt") << "x";
  for (const std::wstring& p : {std::wstring(), dir.wstr() + L"/file.txt", dir.wstr() + L"/missing"})
    EXPECT_FALSE(platform::ShellOpenFolder(p)) << WideToUtf8(p);
}

}  // namespace
