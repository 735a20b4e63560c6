// Internal to the metadata library: what an EXIFImageHandle holds.
#pragma once

#include <exiv2/image.hpp>

#include <memory>
#include <string>

struct EXIFImage {
  std::string path;
  std::unique_ptr<Exiv2::Image> image;
};
