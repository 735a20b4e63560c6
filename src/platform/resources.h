// Resources compiled into the executable (the Windows resource section's stand-in). Generated
// code registers each one at start-up by id and type; FindResourceData finds it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct ResourceData {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

void RegisterResource(int id, const std::string& type, const std::uint8_t* data, std::size_t size);
// The registered bytes, or an empty result when no resource has that id and type.
ResourceData FindResourceData(int id, const std::string& type);

// Registers a resource at static-initialisation time: static ResourceRegistrar r(134, "PNG", ...);
struct ResourceRegistrar {
  ResourceRegistrar(int id, const char* type, const std::uint8_t* data, std::size_t size) {
    RegisterResource(id, type, data, size);
  }
};

}  // namespace platform
