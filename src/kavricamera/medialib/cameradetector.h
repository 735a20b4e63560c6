// The camera and data-drive detector. At construction it settles the data drive (the first
// fixed drive other than the system drive) and reads the configured product id; Detect looks for
// the camera among the present USB devices by vendor-id patterns in their device paths, finds
// the removable drive of its storage function and reads that drive's space and the device's
// name. No lock: construction and searches run on the owner's thread.
//
// Linux: USB devices are read from sysfs (/sys/bus/usb/devices: idVendor, idProduct, serial and
// the SCSI disk below the device's interfaces), removable drives from the platform drive list
// (their block devices under /sys/class/block). From these the detector builds the device path
// ("\\?\usb#vid_VVVV&pid_PPPP#SERIAL#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"), the storage
// function's device id ("USBSTOR\DISK&VEN_V&PROD_P&REV_R\SERIAL&0") and the storage descriptor
// of a volume, so the matching rules work on the same shapes as on Windows. Drive roots are
// kept as the drive list gives them: Linux paths are case-sensitive.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

struct _tagCameraDeviceInfo {
  float availableGB;          // free space available to the caller, GB of 2^30 bytes
  float totalGB;              // total size of the camera's drive
  float totalFreeGB;          // total free space of the drive
  wchar_t devicePath[260];    // device path of the USB device taken as the camera
  wchar_t driveRoot[260];     // root of the camera's removable drive; empty while none matched
  wchar_t friendlyName[260];  // name of the camera's storage device; empty when unknown
};

// The storage device descriptor in the layout of the Windows storage property query: a fixed
// part, then the zero-terminated byte strings its offsets point at (offset 0: no such string).
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;  // the buffer's size when asking; the whole descriptor's size in the answer
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == 36, "descriptor layout");

// A volume opened for the storage query: the block device's folder in sysfs.
struct StorageVolume {
  std::string sysDir;
};

// Fills the descriptor buffer (its Size field gives the buffer's size, at least 40) from the
// volume's SCSI disk and USB device. Strings that do not fit get offset 0. FALSE when the
// volume's disk cannot be read or the buffer is too small.
BOOL QueryStorageDeviceDescriptor(const StorageVolume& volume, STORAGE_DEVICE_DESCRIPTOR* descriptor);

// The vendor, product and serial texts of a descriptor held in buffer[0, length): each byte one
// character, up to the string's zero, the end of the buffer or the text's limit (39, 39 and 519
// characters). An offset of 0, or one outside the fixed part and the buffer, gives an empty text.
void ReadStorageDescriptorTexts(const BYTE* buffer, size_t length, std::wstring* vendor, std::wstring* product,
                                std::wstring* serial);

class CCameraDetector {
 public:
  // Reads "config.ini" beside the executable and settles the drive roots; the sysfs roots are
  // /sys/bus/usb/devices and /sys/class/block.
  CCameraDetector();
  // The same with other roots and configuration file (tests point them at fake trees).
  CCameraDetector(std::string usbDevicesRoot, std::string blockRoot, std::wstring configPath);
  ~CCameraDetector();

  std::wstring GetDataDrive() const;
  // Searches for the camera. *connected becomes 1 when a camera was found and opened, else 0.
  // The drive root and space figures are cleared first. The result is informational.
  HRESULT Detect(int* connected);
  void GetCameraInfo(_tagCameraDeviceInfo* info) const;
  // The configured product id ("pid_4d01" unless "config.ini" says otherwise, at most 19
  // characters).
  std::wstring GetProductId() const { return productId; }
  std::wstring GetChildDeviceId() const { return childDeviceId; }

  // The steps of a search and of construction.
  HRESULT FindUsbCamera(wchar_t* path, size_t pathBytes, int* connected);
  void FindCameraDrive();
  BOOL MatchStorageDevice(const StorageVolume& volume);
  BOOL QueryDiskSpace(float* space);  // available, total, total free
  void FindSystemAndDataDrives();

 private:
  _tagCameraDeviceInfo deviceInfo;
  std::wstring vendorPatterns[20];
  wchar_t productId[20];
  std::wstring interfaceClass;
  std::wstring dataDriveRoot;
  std::wstring systemDriveRoot;
  std::wstring childDeviceId;
  std::string usbDevicesRoot_;
  std::string blockRoot_;
};
