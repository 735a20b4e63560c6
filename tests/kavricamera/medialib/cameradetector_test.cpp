/*
 * Tests the camera detector against a fake USB device tree in a temporary folder and a fake drive
 * list put in place of the platform's own. The checks cover which device counts as the camera, how
 * its path, child id and names are built and cut to size, which removable drive is its storage,
 * and what space figures come from that drive. They also cover the configuration reading behind
 * the product id and the reader of storage descriptor texts. The fixture puts its fake provider in
 * at SetUp and restores the previous one at TearDown, so every test starts with an empty drive
 * list.
 */
#include "kavricamera/medialib/cameradetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/folders.h"
#include "platform/profile.h"
#include "fakecamera.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using kctest::FakeDrives;
using kctest::FakeSysfs;
using kctest::drive;

// 2^30 bytes, so kGB * 3 / 2 must be reported as 1.5.
constexpr std::uint64_t kGB = 1073741824ull;

class DetectorTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeDrives>();
    // The provider in place before is kept so that TearDown can restore it; otherwise later tests
    // would still see the fake drives.
    previous_ = platform::SetDriveProvider(fake_);
  }
  void TearDown() override { platform::SetDriveProvider(previous_); }
  // An empty argument points at none.ini in the temporary folder, which is never written, so the
  // detector falls back on its defaults.
  std::unique_ptr<CCameraDetector> make(const std::wstring& config = L"") {
    return std::make_unique<CCameraDetector>(sysfs_.usbRoot(), sysfs_.blockRoot(),
                                             config.empty() ? dir_.wstr() + L"/none.ini" : config);
  }
  std::wstring writeConfig(const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned. Every call overwrites the same config.ini, so a test can try several
    // configurations in turn.
    std::ofstream(dir_ / "config.ini") << text;
    return dir_.wstr() + L"/config.ini";
  }
  kctest::TempDir dir_;
  FakeSysfs sysfs_{dir_.path() / "sys"};
  std::shared_ptr<FakeDrives> fake_;
  std::shared_ptr<platform::DriveProvider> previous_;
};

TEST_F(DetectorTest, DataDriveIsTheFirstFixedDriveOtherThanTheSystemDrive) {
  using T = platform::DriveType;
  const struct {
    std::wstring system;
    std::vector<platform::DriveInfo> drives;
    std::wstring expected;
  } layouts[] = {
      {L"C:\\", {drive(L"C:\\", T::Fixed), drive(L"E:\\", T::Removable)}, L"C:\\"},
      {L"C:\\", {drive(L"C:\\", T::Fixed), drive(L"D:\\", T::Fixed), drive(L"F:\\", T::Fixed)}, L"D:\\"},
      {L"D:\\", {drive(L"C:\\", T::Fixed), drive(L"D:\\", T::Fixed)}, L"C:\\"},
      {L"C:\\", {drive(L"A:\\", T::Removable), drive(L"R:\\", T::CdRom)}, L""},
      {L"C:\\", {}, L""},
  };
  for (const auto& layout : layouts) {
    fake_->system = layout.system;
    fake_->drives = layout.drives;
    // When the system drive is the only fixed drive it is still chosen, as in the first layout;
    // otherwise the first other fixed drive wins, so D: is picked over F:. Removable or CD drives
    // alone, or no drives at all, give an empty text.
    EXPECT_EQ(layout.expected, make()->GetDataDrive());
  }
}

TEST_F(DetectorTest, ProductIdFromConfigurationWithDefaultAndLimit) {
  EXPECT_EQ(L"pid_4d01", make()->GetProductId());
  // Section and key are matched without regard to case and the spaces around the value are
  // trimmed. A key with the same name in another section is not taken.
  EXPECT_EQ(L"pid_9999", make(writeConfig("[other]\nCameraProdID=x\n[kavricamera]\n cameraprodid = pid_9999 \n"))
                             ->GetProductId());
  EXPECT_EQ(L"pid_4d01", make(writeConfig("[KavriCamera]\nOtherKey=1\n"))->GetProductId());
  // The 26-character value is cut to its first 19 characters.
  EXPECT_EQ(L"0123456789abcdefghi",
            make(writeConfig("[KavriCamera]\nCameraProdID=0123456789abcdefghijklmnop\n"))->GetProductId());
  // A configuration that cannot be read (a folder in its place) or holds no text: the default.
  fs::create_directories(dir_.path() / "folder.ini");
  EXPECT_EQ(L"pid_4d01", make(dir_.wstr() + L"/folder.ini")->GetProductId());
  // Eight bytes holding a NUL and invalid UTF-8 contain no readable entry, so the default is used.
  EXPECT_EQ(L"pid_4d01", make(writeConfig(std::string("\0\xFF\xFE[\x01=\n\xC3", 8)))->GetProductId());
}

TEST(PrivateProfile, ReadsLikeTheWindowsCall) {
  kctest::TempDir dir;
  const fs::path file = dir / "t.ini";
  std::ofstream(file) << "\xEF\xBB\xBF; comment\n[One]\nkey=first\nKEY=second\nquoted = \"a b \"\n"
                         "[two]\nk=2\n[ONE]\nlate=3\n";
  const std::wstring path = dir.wstr() + L"/t.ini";
  // With a buffer of 8 wide characters, values are cut to 7 plus the terminator, and the returned
  // count is the length copied: the default 0123456789 comes back as 0123456.
  wchar_t out[8];
  const struct {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* def;
    const wchar_t* expected;
  } cases[] = {
      {L"one", L"Key", L"d", L"first"}, {L"One", L"quoted", L"d", L"a b "},   {L"TWO", L"k", L"d", L"2"},
      {L"one", L"late", L"d  ", L"d"},  {L"missing", L"k", nullptr, L""},     {L"one", L"k", L"0123456789", L"0123456"},
  };
  // The first of the duplicate keys key and KEY wins, and the quotes are removed while the spaces
  // inside them are kept. late sits only in a second [ONE] section that is not read, so the
  // default is returned with its trailing spaces dropped. A null default gives an empty text.
  for (const auto& c : cases) {
    const DWORD n = GetPrivateProfileStringW(c.section, c.key, c.def, out, 8, path.c_str());
    EXPECT_EQ(c.expected, std::wstring(out)) << c.section << L"/" << c.key;
    EXPECT_EQ(std::wcslen(c.expected), n);
  }
  // A file that does not exist yields the default.
  GetPrivateProfileStringW(L"one", L"key", L"dflt", out, 8, (dir.wstr() + L"/absent.ini").c_str());
  EXPECT_EQ(L"dflt", std::wstring(out));
}

TEST_F(DetectorTest, FindsTheCameraByVendorPatternInAnyCase) {
  const struct {
    const char* vendorId;
    bool camera;
  } cases[] = {{"0951", true}, {"5e9d", true}, {"5E9D", true}, {"0952", false}, {"1d6b", false}};
  int n = 0;
  for (const auto& c : cases) {
    kctest::TempDir root;
    FakeSysfs sysfs(root.path());
    sysfs.add({"1-1", c.vendorId, "4d01", "SER000000001", "", "", ""});
    // Each case builds a fresh tree with a single device. The vendor id is matched without regard
    // to case, but the device path keeps it exactly as it was written, so 5E9D stays in upper
    // case.
    CCameraDetector detector(sysfs.usbRoot(), sysfs.blockRoot(), L"");
    int connected = -1;
    detector.Detect(&connected);
    EXPECT_EQ(c.camera ? 1 : 0, connected) << c.vendorId;
    _tagCameraDeviceInfo info;
    detector.GetCameraInfo(&info);
    if (c.camera) {
      EXPECT_EQ(L"\\\\?\\usb#vid_" + std::wstring(c.vendorId, c.vendorId + 4) +
                    L"&pid_4d01#SER000000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                std::wstring(info.devicePath));
    } else {
      EXPECT_EQ(L"", std::wstring(info.devicePath));
    }
    ++n;
  }
  EXPECT_EQ(5, n);
}

TEST_F(DetectorTest, CameraDriveSpaceAndNameFromTheMatchingRemovableDrive) {
  // Another USB stick first in enumeration order, then the camera; two removable drives.
  sysfs_.add({"1-1", "0781", "5567", "4C530001230522117420", "SanDisk ", "Cruzer Blade    ", "sdb"});
  sysfs_.add({"1-2", "0951", "4d01", "VELT0000CAM42", "VELT    ", "CAM360", "sdc"});
  platform::DriveInfo stick = drive(L"/media/stick/", platform::DriveType::Removable, "sdb1");
  stick.availableBytes = 7 * kGB;
  platform::DriveInfo camera = drive(L"/media/cam/", platform::DriveType::Removable, "sdc1");
  camera.availableBytes = kGB * 3 / 2;
  camera.totalBytes = 64 * kGB;
  camera.freeBytes = kGB * 5 / 2;
  // Drives are matched through their partition's parent device: sdc1 belongs to sdc, the camera.
  // sdb1 belongs to the other stick, and sdz1 has no device in the tree.
  fake_->drives = {drive(L"C:\\", platform::DriveType::Fixed), stick,
                   drive(L"/media/gone/", platform::DriveType::Removable, "sdz1"), camera};
  auto detector = make();
  int connected = 0;
  detector->Detect(&connected);
  EXPECT_EQ(1, connected);
  // The vendor and model texts lose their trailing spaces, and the child id ends with the serial
  // followed by &0.
  EXPECT_EQ(L"USBSTOR\\DISK&VEN_VELT&PROD_CAM360&REV_1.00\\VELT0000CAM42&0", detector->GetChildDeviceId());
  _tagCameraDeviceInfo info;
  detector->GetCameraInfo(&info);
  EXPECT_EQ(L"/media/cam/", std::wstring(info.driveRoot));
  EXPECT_FLOAT_EQ(1.5f, info.availableGB);
  EXPECT_FLOAT_EQ(64.0f, info.totalGB);
  EXPECT_FLOAT_EQ(2.5f, info.totalFreeGB);
  // The friendly name is the trimmed vendor, then the model, then the words USB Device.
  EXPECT_EQ(L"VELT CAM360 USB Device", std::wstring(info.friendlyName));

  // The camera's drive goes away: the next search clears the root and the figures.
  fake_->drives.pop_back();
  // The USB device is still present, so connected stays 1; only the drive root and the space
  // figures are cleared.
  detector->Detect(&connected);
  EXPECT_EQ(1, connected);
  detector->GetCameraInfo(&info);
  EXPECT_EQ(L"", std::wstring(info.driveRoot));
  EXPECT_EQ(0.0f, info.availableGB);
  EXPECT_EQ(0.0f, info.totalGB);
}

TEST_F(DetectorTest, NoCameraOrNoDeviceListReportsNotConnected) {
  sysfs_.add({"1-1", "0781", "5567", "S", "SanDisk", "Cruzer", "sdb"});
  auto detector = make();
  int connected = 1;
  // A tree that holds only a non-camera device returns the no-more-items HRESULT and sets
  // connected to 0.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), detector->Detect(&connected));
  EXPECT_EQ(0, connected);

  // A USB root that does not exist makes Detect fail, and connected is still set to 0.
  CCameraDetector noSysfs((dir_ / "absent").string(), sysfs_.blockRoot(), L"");
  connected = 1;
  EXPECT_TRUE(FAILED(noSysfs.Detect(&connected)));
  EXPECT_EQ(0, connected);
}

TEST_F(DetectorTest, StorageMatchNeedsVendorProductAndSerialInTheChildId) {
  // The USB device has no serial: its child id carries the device name, the descriptor has no
  // serial number, and the drive never matches.
  sysfs_.add({"1-3", "0951", "4d01", "", "VELT", "CAM360", "sdd"});
  fake_->drives = {drive(L"/media/cam/", platform::DriveType::Removable, "sdd1")};
  auto detector = make();
  int connected = 0;
  detector->Detect(&connected);
  EXPECT_EQ(1, connected);
  // Without a serial, the child id falls back on the port name 1-3.
  EXPECT_EQ(L"USBSTOR\\DISK&VEN_VELT&PROD_CAM360&REV_1.00\\1-3&0", detector->GetChildDeviceId());
  _tagCameraDeviceInfo info;
  detector->GetCameraInfo(&info);
  EXPECT_EQ(L"", std::wstring(info.driveRoot));
}

TEST(StorageDescriptor, OffsetsAreCheckedAgainstTheBuffer) {
  BYTE buffer[64] = {};
  auto* d = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer);
  std::memcpy(buffer + 40, "VELT\0CAM\0", 9);
  std::memcpy(buffer + 50, "0123456789ABCD", 14);  // runs to the end of the buffer unterminated
  std::wstring vendor, product, serial;
  const struct {
    DWORD vendorOffset, productOffset, serialOffset;
    size_t length;
    const wchar_t *vendor, *product, *serial;
  } cases[] = {
      {40, 45, 50, 64, L"VELT", L"CAM", L"0123456789ABCD"},
      {40, 45, 50, 60, L"VELT", L"CAM", L"0123456789"},  // cut at the end of what was read
      {0, 45, 0, 64, L"", L"CAM", L""},                   // offset 0: no such string
      {4000, 4, 64, 64, L"", L"", L""},                   // outside the buffer or in the fixed part
  };
  // The length is the count of valid bytes. Offset 4000 lies outside the buffer, offset 4 lies in
  // the fixed part, and offset 64 equals the length; all three give empty texts.
  for (const auto& c : cases) {
    d->VendorIdOffset = c.vendorOffset;
    d->ProductIdOffset = c.productOffset;
    d->SerialNumberOffset = c.serialOffset;
    ReadStorageDescriptorTexts(buffer, c.length, &vendor, &product, &serial);
    EXPECT_EQ(c.vendor, vendor);
    EXPECT_EQ(c.product, product);
    EXPECT_EQ(c.serial, serial);
  }
  // 20 bytes are fewer than the fixed part, so nothing is read.
  ReadStorageDescriptorTexts(buffer, 20, &vendor, &product, &serial);  // shorter than the fixed part
  EXPECT_EQ(L"", vendor);
  // Vendor and product texts stop at 39 characters, the serial at 519.
  std::vector<BYTE> big(1200, 'A');
  std::memset(big.data(), 0, 40);
  auto* b = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(big.data());
  b->VendorIdOffset = 40;
  b->ProductIdOffset = 40;
  b->SerialNumberOffset = 40;
  // All three offsets point at the same run of 1160 unterminated A bytes, so only the limits stop
  // the copy.
  ReadStorageDescriptorTexts(big.data(), big.size(), &vendor, &product, &serial);
  EXPECT_EQ(39u, vendor.size());
  EXPECT_EQ(39u, product.size());
  EXPECT_EQ(519u, serial.size());
}

TEST_F(DetectorTest, LongDeviceNamesAreCutToTheirFields) {
  const std::string longSerial(400, 'S');
  const std::string longModel(300, 'M');
  sysfs_.add({"1-1", "0951", "4d01", longSerial, "VELT", longModel, "sde"});
  fake_->drives = {drive(L"/media/cam/", platform::DriveType::Removable, "sde1")};
  auto detector = make();
  int connected = 0;
  // Detect reports the insufficient-buffer result when texts are cut, yet still reports the camera
  // as connected. The cut path and name fill 259 characters plus the terminator.
  EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, detector->Detect(&connected));
  EXPECT_EQ(1, connected);
  _tagCameraDeviceInfo info;
  detector->GetCameraInfo(&info);
  EXPECT_EQ(259u, std::wcslen(info.devicePath));
  EXPECT_EQ(259u, std::wcslen(info.friendlyName));
}

}  // namespace

namespace {

// 1-4 is found first even though it was added after 2-1, so enumeration order is not the order in
// which devices were added. Its product 0001 differs from pid 4d01 and still matches.
TEST_F(DetectorTest, FirstMatchingDeviceInEnumerationOrderWins) {
  sysfs_.add({"2-1", "0951", "4d01", "SECOND000001", "", "", ""});
  sysfs_.add({"1-4", "5E9D", "0001", "FIRST0000001", "", "", ""});
  int connected = 0;
  auto detector = make();
  detector->Detect(&connected);
  _tagCameraDeviceInfo info;
  detector->GetCameraInfo(&info);
  EXPECT_NE(std::wstring::npos, std::wstring(info.devicePath).find(L"#FIRST0000001#"));
}

TEST(CameraDetector, RunsOnTheMachinesOwnDeviceTree) {
  // The default constructor reads the machine's real device tree, so only the range of connected
  // and the default product id can be checked.
  CCameraDetector detector;
  int connected = -1;
  detector.Detect(&connected);
  EXPECT_TRUE(connected == 0 || connected == 1);
  EXPECT_EQ(L"pid_4d01", detector.GetProductId());
}

}  // namespace
