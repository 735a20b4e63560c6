// Internal to the metadata library: the one-time Exiv2 set-up and the safe metadata write.
#pragma once

#include <functional>
#include <string>

namespace Exiv2 {
class Image;
}

namespace exifparser {

// Initialises the XMP toolkit (with a lock, so that threads may parse XMP at once), registers the
// GPano namespace and routes Exiv2's log lines to the trace. Runs once; every entry point calls it.
void EnsureExiv2();

// Writes metadata into the file at path without ever leaving it half written: the file is copied
// beside itself, the copy is opened without reading its metadata, fill() sets the copy's metadata,
// the copy is written and then renamed over the original. The copy is removed on any failure.
// Returns false (and traces what) when any step fails or throws; the file then keeps its content.
bool WriteMetadataThroughCopy(const std::string& path, const std::function<void(Exiv2::Image&)>& fill,
                              const char* what);

// The same for an image held in memory: the image in *bytes is opened without reading its
// metadata, fill() sets its metadata, and *bytes becomes the image as written. label names the
// image in the trace. False (and *bytes unchanged) when any step fails or throws.
bool WriteMetadataInMemory(std::string* bytes, const std::function<void(Exiv2::Image&)>& fill, const char* what,
                           const char* label);

// The whole content of an image's I/O (after writeMetadata: the image as written). Throws as
// Exiv2 does when it cannot be read.
std::string IoContent(Exiv2::Image& image);

}  // namespace exifparser
