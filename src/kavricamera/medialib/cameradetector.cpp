/*
 * Finds the camera among the sysfs USB devices and ties it to its removable drive. FindUsbCamera
 * walks the USB device folders in name order, builds a Windows-shaped device path for each and
 * takes the first whose path contains a vendor pattern. From that device's storage interface it
 * builds childDeviceId, so it must run before FindCameraDrive. FindCameraDrive builds a descriptor
 * for each removable drive with QueryStorageDeviceDescriptor and reads it back with
 * ReadStorageDescriptorTexts, and MatchStorageDevice keeps the drive whose vendor, product and
 * serial all occur in childDeviceId. QueryDiskSpace then reads that drive's space.
 */
#include "kavricamera/medialib/cameradetector.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kavricamera/medialib/utilfunc.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDescriptorBufferSize = 551;
// This is 36 bytes of fields plus the one-byte RawDeviceProperties, rounded up to DWORD alignment;
// the strings start right after it.
constexpr DWORD kFixedDescriptorPart = 40;  // the structure's size with its padding
constexpr DWORD kBusTypeUsb = 7;

// First line of a sysfs attribute without its line end; empty when absent.
std::string readAttr(const fs::path& file) {
  // A missing or unreadable file leaves the stream failed, so getline yields nothing and the
  // result is empty.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Only spaces and tabs count as blanks; an empty or all-blank text gives an empty result.
std::string trimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::wstring upperAscii(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

// A field of a device id: blanks trimmed, inner blanks as underscores, upper case.
std::wstring idField(const std::string& s) {
  std::wstring w = Utf8ToWide(trimBlanks(s));
  // Example: " Mass Storage " is trimmed to "Mass Storage" and becomes "MASS_STORAGE".
  std::replace(w.begin(), w.end(), L' ', L'_');
  return upperAscii(w);
}

// Copies text into a fixed field of chars characters, cut to fit.
void copyLimited(wchar_t* field, size_t chars, const std::wstring& text) {
  // chars must be at least 1, since one place is kept for the terminator; 300 characters copied
  // into 260 keep 259.
  const size_t n = std::min(text.size(), chars - 1);
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop silently with the names read so far; the sort makes the search
  // order the same on every run.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The SCSI disk of a USB device: the first folder below one of its interfaces ("1-2:1.0") that
// has vendor and model attributes. Links are not followed (sysfs links lead back up).
bool findScsiDevice(const fs::path& folder, int depth, fs::path* found) {
  std::error_code ec;
  if (fs::is_regular_file(folder / "vendor", ec) && fs::is_regular_file(folder / "model", ec)) {
    *found = folder;
    return true;
  }
  // depth counts the folder levels still allowed below this one; storageFunctionOf starts it at 4.
  if (depth == 0) return false;
  for (const std::string& name : sortedNames(folder)) {
    const fs::path child = folder / name;
    if (fs::is_symlink(child, ec) || !fs::is_directory(child, ec)) continue;
    if (findScsiDevice(child, depth - 1, found)) return true;
  }
  return false;
}

bool storageFunctionOf(const fs::path& usbDevice, fs::path* scsi) {
  const std::string prefix = usbDevice.filename().string() + ":";
  std::error_code ec;
  for (const std::string& name : sortedNames(usbDevice)) {
    // Only the device's interface folders are searched, named after the device plus a colon ("1-2"
    // gives "1-2:").
    if (name.rfind(prefix, 0) != 0) continue;
    const fs::path iface = usbDevice / name;
    if (fs::is_symlink(iface, ec) || !fs::is_directory(iface, ec)) continue;
    if (findScsiDevice(iface, 4, scsi)) return true;
  }
  return false;
}

// The folder of the USB device at or above a sysfs folder; empty when there is none.
fs::path usbDeviceAbove(const fs::path& folder) {
  std::error_code ec;
  // The walk stops before the root "/", whose relative part is empty, so a folder outside any USB
  // device gives an empty path.
  for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
    if (fs::is_regular_file(p / "idVendor", ec)) return p;
  }
  return fs::path();
}

}  // namespace

BOOL QueryStorageDeviceDescriptor(const StorageVolume& volume, STORAGE_DEVICE_DESCRIPTOR* descriptor) {
  // Size is read as the capacity of the caller's buffer before it is overwritten with the size
  // needed.
  if (!descriptor || descriptor->Size < kFixedDescriptorPart) return FALSE;
  const DWORD capacity = descriptor->Size;
  std::error_code ec;
  const fs::path block = fs::canonical(volume.sysDir, ec);
  if (ec) return FALSE;
  // A whole disk has its SCSI device as "device"; a partition's is on its disk.
  fs::path scsi = fs::canonical(block / "device", ec);
  // The parent folder is tried only when the block folder has no "device" link, as for a
  // partition.
  if (ec) scsi = fs::canonical(block.parent_path() / "device", ec);
  if (ec || !fs::is_regular_file(scsi / "vendor", ec)) return FALSE;
  const fs::path usb = usbDeviceAbove(scsi);
  // The serial comes from the USB device, not the SCSI disk; with no USB device above, it is empty
  // and keeps offset 0.
  const std::string texts[4] = {trimBlanks(readAttr(scsi / "vendor")), trimBlanks(readAttr(scsi / "model")),
                                trimBlanks(readAttr(scsi / "rev")),
                                usb.empty() ? std::string() : readAttr(usb / "serial")};
  DWORD* offsets[4] = {&descriptor->VendorIdOffset, &descriptor->ProductIdOffset,
                       &descriptor->ProductRevisionOffset, &descriptor->SerialNumberOffset};

  BYTE* bytes = reinterpret_cast<BYTE*>(descriptor);
  // Only the fixed part is zeroed, so every offset starts at 0 and stays 0 for an empty or
  // unfitting string.
  std::memset(bytes, 0, kFixedDescriptorPart);
  descriptor->Version = kFixedDescriptorPart;
  descriptor->RemovableMedia = readAttr(block / "removable") == "1" || readAttr(block.parent_path() / "removable") == "1";
  descriptor->BusType = kBusTypeUsb;
  DWORD at = kFixedDescriptorPart;
  for (int i = 0; i < 4; ++i) {
    if (texts[i].empty()) continue;
    const DWORD need = static_cast<DWORD>(texts[i].size() + 1);
    // A string that does not fit is skipped, yet at still grows, so Size ends as the size the
    // whole descriptor needs. Example: with capacity 46, vendor "AB" (3 bytes) lands at 40. Model
    // "CDEF" (5 bytes) would end at 48, so it keeps offset 0, and Size becomes 48 plus any later
    // strings.
    if (at + need <= capacity) {
      std::memcpy(bytes + at, texts[i].c_str(), need);
      *offsets[i] = at;
    }
    at += need;
  }
  descriptor->Size = at;
  return TRUE;
}

void ReadStorageDescriptorTexts(const BYTE* buffer, size_t length, std::wstring* vendor, std::wstring* product,
                                std::wstring* serial) {
  vendor->clear();
  product->clear();
  serial->clear();
  // All three texts are cleared first, so a null or short buffer gives three empty texts.
  if (!buffer || length < kFixedDescriptorPart) return;
  const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer);
  const struct {
    DWORD offset;
    std::wstring* text;
    size_t limit;
  } fields[3] = {{d->VendorIdOffset, vendor, 39}, {d->ProductIdOffset, product, 39}, {d->SerialNumberOffset, serial, 519}};
  for (const auto& f : fields) {
    // An offset inside the fixed part, 0 included, means no string; an offset at or past length
    // lies outside the buffer.
    if (f.offset < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) || f.offset >= length) continue;
    // Each byte becomes one wide character as it stands; no UTF-8 decoding is done.
    for (size_t i = f.offset; i < length && buffer[i] != 0 && f.text->size() < f.limit; ++i)
      f.text->push_back(static_cast<wchar_t>(buffer[i]));
  }
}

CCameraDetector::CCameraDetector()
    : CCameraDetector("/sys/bus/usb/devices", "/sys/class/block", GetConfigIniPath()) {}

CCameraDetector::CCameraDetector(std::string usbDevicesRoot, std::string blockRoot, std::wstring configPath)
    : deviceInfo(),
      productId(),
      interfaceClass(L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}"),
      usbDevicesRoot_(std::move(usbDevicesRoot)),
      blockRoot_(std::move(blockRoot)) {
  // Only two of the twenty patterns are set; FindUsbCamera skips the empty ones.
  vendorPatterns[0] = L"vid_0951";
  vendorPatterns[1] = L"vid_5E9D";
  // The 20-character field holds at most 19 characters plus the terminator.
  GetPrivateProfileStringW(L"KavriCamera", L"CameraProdID", L"pid_4d01", productId, 20, configPath.c_str());
  // The drive roots are settled once here; Detect does not refresh them.
  FindSystemAndDataDrives();
}

CCameraDetector::~CCameraDetector() = default;

std::wstring CCameraDetector::GetDataDrive() const { return dataDriveRoot; }

void CCameraDetector::GetCameraInfo(_tagCameraDeviceInfo* info) const {
  if (info) *info = deviceInfo;
}

HRESULT CCameraDetector::Detect(int* connected) {
  // Only the drive root and space figures are cleared; devicePath and friendlyName keep their last
  // values until a found device overwrites them.
  deviceInfo.driveRoot[0] = L'\0';
  deviceInfo.availableGB = deviceInfo.totalGB = deviceInfo.totalFreeGB = 0.0f;
  return FindUsbCamera(deviceInfo.devicePath, sizeof(deviceInfo.devicePath), connected);
}

void CCameraDetector::FindSystemAndDataDrives() {
  systemDriveRoot = platform::GetSystemDriveRoot();
  dataDriveRoot.clear();
  for (const platform::DriveInfo& drive : platform::GetDrives()) {
    if (drive.type != platform::DriveType::Fixed) continue;
    // Each fixed drive is taken until one differs from the system drive. With only the system
    // drive fixed, it becomes the data drive; with no fixed drive, the root stays empty.
    dataDriveRoot = drive.root;
    if (dataDriveRoot != systemDriveRoot) break;
  }
}

HRESULT CCameraDetector::FindUsbCamera(wchar_t* path, size_t pathBytes, int* connected) {
  if (connected) *connected = 0;
  std::error_code ec;
  if (!fs::is_directory(usbDevicesRoot_, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  const std::wstring classText = platform::ToLowerAscii(interfaceClass);
  for (const std::string& name : sortedNames(usbDevicesRoot_)) {
    const fs::path device = fs::path(usbDevicesRoot_) / name;
    const std::string vendorId = readAttr(device / "idVendor");
    if (vendorId.empty()) continue;  // an interface, not a device
    const std::string serial = readAttr(device / "serial");
    // A device without a serial is told apart by its sysfs folder name instead.
    const std::wstring instance = Utf8ToWide(serial.empty() ? name : serial);
    const std::wstring devicePath = L"\\\\?\\usb#vid_" + Utf8ToWide(vendorId) + L"&pid_" +
                                    Utf8ToWide(readAttr(device / "idProduct")) + L"#" + instance + L"#" + classText;
    // Both the path and each pattern are upper-cased, so the match ignores ASCII case: "vid_1234"
    // finds "VID_1234".
    const std::wstring upperPath = upperAscii(devicePath);
    bool camera = false;
    for (const std::wstring& pattern : vendorPatterns) {
      if (!pattern.empty() && upperPath.find(upperAscii(pattern)) != std::wstring::npos) {
        camera = true;
        break;
      }
    }
    if (!camera) continue;

    HRESULT hr = S_OK;
    // pathBytes counts bytes. A path too long is cut to fit and reported as
    // STRSAFE_E_INSUFFICIENT_BUFFER, but the search still goes on to set the drive and space.
    const size_t chars = pathBytes / sizeof(wchar_t);
    if (!path || chars == 0) {
      hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    } else {
      copyLimited(path, chars, devicePath);
      if (devicePath.size() >= chars) hr = STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    const fs::path opened = fs::canonical(device, ec);
    // This ends the whole search, not just this device, and returns the copy result with
    // *connected still 0.
    if (ec || !fs::is_directory(opened, ec)) return hr;  // gone since it was listed: not connected
    if (connected) *connected = 1;

    fs::path scsi;
    std::string vendor, model;
    if (storageFunctionOf(opened, &scsi)) {
      vendor = readAttr(scsi / "vendor");
      model = readAttr(scsi / "model");
      // The drive match looks for the drive's vendor, product and serial in this id; with no
      // storage interface the id is empty and no drive matches.
      childDeviceId = L"USBSTOR\\DISK&VEN_" + idField(vendor) + L"&PROD_" + idField(model) + L"&REV_" +
                      idField(readAttr(scsi / "rev")) + L"\\" + instance + L"&0";
    } else {
      childDeviceId.clear();
    }
    FindCameraDrive();
    float space[3] = {0, 0, 0};
    QueryDiskSpace(space);
    deviceInfo.availableGB = space[0];
    deviceInfo.totalGB = space[1];
    deviceInfo.totalFreeGB = space[2];
    std::wstring friendly;
    // Example: vendor "ABC " and an empty model give "ABC USB Device", because the outer trim
    // drops the space left by the empty model. With both empty, the name is empty.
    if (!trimBlanks(vendor).empty() || !trimBlanks(model).empty())
      friendly = Utf8ToWide(trimBlanks(trimBlanks(vendor) + " " + trimBlanks(model))) + L" USB Device";
    copyLimited(deviceInfo.friendlyName, 260, friendly);
    SetLastError(ERROR_SUCCESS);
    return hr;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
}

void CCameraDetector::FindCameraDrive() {
  for (const platform::DriveInfo& drive : platform::GetDrives()) {
    // A drive without a block device cannot be looked up in sysfs.
    if (drive.type != platform::DriveType::Removable || drive.blockDevice.empty()) continue;
    StorageVolume volume{(fs::path(blockRoot_) / drive.blockDevice).string()};
    std::error_code ec;
    if (!fs::exists(volume.sysDir, ec)) continue;  // cannot be opened
    if (MatchStorageDevice(volume)) {
      // The first matching drive wins; with none, driveRoot stays empty as Detect left it.
      copyLimited(deviceInfo.driveRoot, 260, drive.root);
      return;
    }
  }
}

BOOL CCameraDetector::MatchStorageDevice(const StorageVolume& volume) {
  // The buffer's size is passed as Size. Strings that do not fit keep offset 0, read back as empty
  // text and so fail the match.
  alignas(STORAGE_DEVICE_DESCRIPTOR) BYTE buffer[kDescriptorBufferSize] = {};
  auto* descriptor = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer);
  descriptor->Size = kDescriptorBufferSize;
  std::wstring vendor, product, serial;
  if (QueryStorageDeviceDescriptor(volume, descriptor))
    ReadStorageDescriptorTexts(buffer, kDescriptorBufferSize, &vendor, &product, &serial);
  auto after = [&](const std::wstring& text, size_t least) {
    if (text.empty()) return false;
    const size_t at = childDeviceId.find(text);
    return at != std::wstring::npos && at > least;
  };
  // Each text must occur after the start of childDeviceId, and the serial after index 9. An empty
  // text, as when the query fails, never matches.
  return after(vendor, 0) && after(product, 0) && after(serial, 9) ? TRUE : FALSE;
}

BOOL CCameraDetector::QueryDiskSpace(float* space) {
  space[0] = space[1] = space[2] = 0.0f;
  // An empty driveRoot, meaning no matched drive, gives FALSE with all three figures 0.
  const std::wstring root = deviceInfo.driveRoot;
  if (root.empty()) return FALSE;
  std::uint64_t available = 0, total = 0, free = 0;
  bool found = false;
  for (const platform::DriveInfo& drive : platform::GetDrives()) {
    if (drive.root == root) {
      available = drive.availableBytes;
      total = drive.totalBytes;
      free = drive.freeBytes;
      found = true;
      break;
    }
  }
  // The drive list is preferred; GetDiskSpace is asked only for a root the list does not hold.
  if (!found && !platform::GetDiskSpace(root, &available, &total, &free)) return FALSE;
  auto gb = [](std::uint64_t bytes) {
    // The count is split at 2^32 so each half converts to double exactly, and the high part counts
    // 4 GB units. Example: 6 GB is 0x180000000 bytes; high 1 gives 4.0, low 0x80000000 gives 2.0,
    // for 6.0 in total.
    const double high = static_cast<double>(bytes >> 32);
    const double low = static_cast<double>(bytes & 0xFFFFFFFFu);
    return static_cast<float>(high * 4.0 + low / 1024.0 / 1024.0 / 1024.0);
  };
  space[0] = gb(available);
  space[1] = gb(total);
  space[2] = gb(free);
  return TRUE;
}
