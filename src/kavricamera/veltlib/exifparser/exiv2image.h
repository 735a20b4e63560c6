// Internal to the metadata library: what an EXIFImageHandle holds.
#pragma once

#include <exiv2/image.hpp>

#include <memory>
#include <string>

struct EXIFImage {
  std::string path;      // a file's path, or what names an image held in memory in the trace
  bool inMemory = false;  // opened from bytes in memory: saved to memory only
  std::unique_ptr<Exiv2::Image> image;
};
