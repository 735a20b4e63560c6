// A fake camera for the detector: drives from a replaceable drive provider, and a fake sysfs with
// USB devices and their block devices laid out as the kernel lays them out.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace kctest {

class FakeDrives : public platform::DriveProvider {
 public:
  std::vector<platform::DriveInfo> drives;
  std::wstring system = L"C:\\";
  std::vector<platform::DriveInfo> Drives() override { return drives; }
  std::wstring SystemDriveRoot() override { return system; }
};

inline platform::DriveInfo drive(const wchar_t* root, platform::DriveType type, const std::string& block = "") {
  platform::DriveInfo d;
  d.root = root;
  d.type = type;
  d.blockDevice = block;
  return d;
}

inline void writeAttr(const std::filesystem::path& p, const std::string& value) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << value << "\n";
}

// A fake sysfs: bus/usb/devices with links to devices/..., class/block with links to the disks'
// partitions, as the kernel lays them out for a USB mass-storage device.
class FakeSysfs {
 public:
  struct Usb {
    std::string name;  // "1-1"
    std::string vendorId, productId, serial;
    std::string scsiVendor, scsiModel, block;  // empty block: no storage function
  };
  explicit FakeSysfs(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(usbRoot());
    std::filesystem::create_directories(blockRoot());
  }
  std::string usbRoot() const { return (root_ / "bus/usb/devices").string(); }
  std::string blockRoot() const { return (root_ / "class/block").string(); }
  void add(const Usb& u) {
    const std::filesystem::path dev = root_ / "devices/pci0000:00/usb1" / u.name;
    writeAttr(dev / "idVendor", u.vendorId);
    writeAttr(dev / "idProduct", u.productId);
    if (!u.serial.empty()) writeAttr(dev / "serial", u.serial);
    const std::filesystem::path iface = dev / (u.name + ":1.0");
    std::filesystem::create_directories(iface);
    std::filesystem::create_directory_symlink(dev, std::filesystem::path(usbRoot()) / u.name);
    std::filesystem::create_directory_symlink(iface, std::filesystem::path(usbRoot()) / (u.name + ":1.0"));
    std::filesystem::create_directory_symlink(root_ / "devices/pci0000:00/usb1", iface / "subsystem_loop");
    if (u.block.empty()) return;
    const std::filesystem::path scsi = iface / "host0/target0:0:0/0:0:0:0";
    writeAttr(scsi / "vendor", u.scsiVendor);
    writeAttr(scsi / "model", u.scsiModel);
    writeAttr(scsi / "rev", "1.00");
    const std::filesystem::path disk = scsi / "block" / u.block;
    writeAttr(disk / "removable", "1");
    std::filesystem::create_directory_symlink(scsi, disk / "device");
    std::filesystem::create_directories(disk / (u.block + "1"));
    std::filesystem::create_directory_symlink(disk / (u.block + "1"), std::filesystem::path(blockRoot()) / (u.block + "1"));
    std::filesystem::create_directory_symlink(disk, std::filesystem::path(blockRoot()) / u.block);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace kctest
