/*
 * Wraps Exiv2 images in caller-owned EXIFImage handles. HandleOf reads the metadata of a file or
 * memory image, and the reset and erase functions change only that in-memory metadata. The save
 * functions write it out by filling a fresh copy of the image through FillFrom, inside the
 * exiv2support writers. GatherCameraInfo walks the EXIF entries for the Make check and the three
 * camera markers, taken either from a path opened just for reading or from an open handle. Entry
 * points that open an image call EnsureExiv2 before touching the library, and all of them catch
 * and trace the library's exceptions.
 */
#include "kavricamera/veltlib/exifparser/exifimage.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <memory>

#include "kavricamera/veltlib/exifparser/exiv2image.h"
#include "kavricamera/veltlib/exifparser/exiv2support.h"
#include "platform/trace.h"

namespace {

// Standard EXIF tag numbers of Make, UserComment, FileSource and SceneType.
constexpr std::uint16_t kTagMake = 271;
constexpr std::uint16_t kTagUserComment = 37510;
constexpr std::uint16_t kTagFileSource = 41728;
constexpr std::uint16_t kTagSceneType = 41729;

// The bytes of a value as they stand in the file. Comment values keep their raw bytes (a charset
// prefix included); other values are copied in big-endian order.
std::string RawValueBytes(const Exiv2::Value& value) {
  // Text values return their stored string as is. Every other value is serialised through copy
  // into a buffer of exactly size() bytes.
  if (const auto* text = dynamic_cast<const Exiv2::StringValueBase*>(&value)) return text->value_;
  std::string bytes(static_cast<size_t>(value.size()), '\0');
  if (!bytes.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
  return bytes;
}

// Replaces an existing tag's value with a single unsigned LONG of 0. An exception is traced, and
// the datum is changed only if setValue is reached.
void ResetToZeroLong(EXIFImageHandle handle, const char* key) {
  if (handle == nullptr) return;
  try {
    Exiv2::ExifData& exif = handle->image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return;
    Exiv2::ULongValue zero;
    zero.read("0");
    it->setValue(&zero);
  } catch (const std::exception& e) {
    platform::Trace("resetting %s: %s", key, e.what());
  }
}

}  // namespace

namespace {

// A handle of an opened image whose metadata is read; the XMP packet is written back as it was
// read, never re-encoded from the parsed properties.
EXIFImageHandle HandleOf(Exiv2::Image::AutoPtr image, const char* path) {
  image->readMetadata();
  image->writeXmpFromPacket(true);
  auto* handle = new EXIFImage;
  handle->path = path;
  // The handle takes over the image only after readMetadata succeeded; if that throws, the AutoPtr
  // still owns the image and frees it.
  handle->image.reset(image.release());
  return handle;
}

// Gives copy (whose own metadata was not read) the metadata of source.
void FillFrom(Exiv2::Image& source, Exiv2::Image& copy) {
  // EXIF, IPTC and the comment are taken whole from source, so the copy receives the changes made
  // in memory on the handle, such as resets and erasures.
  copy.setExifData(source.exifData());
  copy.setIptcData(source.iptcData());
  copy.setComment(source.comment());
  // The copy's metadata was not read: without this its colour profile would be dropped.
  if (source.iccProfileDefined()) {
    Exiv2::DataBuf icc(source.iccProfile()->pData_, source.iccProfile()->size_);
    copy.setIccProfile(icc, false);
  }
  // An empty packet clears whatever the copy holds, so a source without XMP gives a result without
  // XMP.
  if (source.xmpPacket().empty()) {
    copy.clearXmpPacket();
  } else {
    copy.setXmpPacket(source.xmpPacket());
  }
  // The copy also has to write its packet as set, rather than re-encode it from properties.
  copy.writeXmpFromPacket(true);
}

}  // namespace

EXIFImageHandle OpenEXIFImage(const char* path) {
  if (path == nullptr) return nullptr;
  exifparser::EnsureExiv2();
  try {
    // ImageFactory::open detects the type from the content; a null result means the type is not
    // known.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return nullptr;
    return HandleOf(image, path);
  } catch (const std::exception& e) {
    platform::Trace("opening the metadata of %s: %s", path, e.what());
  } catch (...) {
    platform::Trace("opening the metadata of %s: unknown error", path);
  }
  return nullptr;
}

EXIFImageHandle OpenEXIFImageInMemory(const std::string& bytes, const char* label) {
  // Empty bytes are refused before the library is touched.
  if (bytes.empty()) return nullptr;
  if (label == nullptr) label = "an image in memory";
  exifparser::EnsureExiv2();
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
    if (image.get() == nullptr) return nullptr;
    EXIFImageHandle handle = HandleOf(image, label);
    // Marks the handle so that SaveEXIFImage refuses it and only SaveEXIFImageToMemory accepts it.
    handle->inMemory = true;
    return handle;
  } catch (const std::exception& e) {
    platform::Trace("opening the metadata of %s: %s", label, e.what());
  } catch (...) {
    platform::Trace("opening the metadata of %s: unknown error", label);
  }
  return nullptr;
}

bool SaveEXIFImage(EXIFImageHandle handle) {
  if (handle == nullptr || handle->inMemory) return false;
  Exiv2::Image& source = *handle->image;
  // The lambda holds source by reference; it runs only during this call, while the handle is
  // alive.
  return exifparser::WriteMetadataThroughCopy(
      handle->path, [&source](Exiv2::Image& copy) { FillFrom(source, copy); }, "saving metadata");
}

bool SaveEXIFImageToMemory(EXIFImageHandle handle, std::string* bytes) {
  if (handle == nullptr || !handle->inMemory || bytes == nullptr) return false;
  Exiv2::Image& source = *handle->image;
  std::string image;
  try {
    // Takes the current bytes of the image held in memory. The metadata is then written into this
    // string, so *bytes is assigned only after both steps succeed.
    image = exifparser::IoContent(source);
  } catch (const std::exception& e) {
    platform::Trace("saving metadata: %s: %s", handle->path.c_str(), e.what());
    return false;
  }
  if (!exifparser::WriteMetadataInMemory(
          &image, [&source](Exiv2::Image& copy) { FillFrom(source, copy); }, "saving metadata", handle->path.c_str()))
    return false;
  *bytes = std::move(image);
  return true;
}

// Deleting a null handle does nothing.
void CloseEXIFImage(EXIFImageHandle handle) { delete handle; }

namespace {

// Gathers the camera markers of the EXIF entries into *out, visited in the library's order; an
// error thrown on the way leaves what was gathered before it.
void GatherCameraInfo(const Exiv2::ExifData& exif, void* gyroBuffer, EXIFCameraInfo* out) {
  EXIFCameraInfo& info = *out;
  // Counts the marker tags met. Only UserComment, SceneType and FileSource reach the decrement,
  // since Make and every other tag continue past it. A repeated marker tag counts again.
  int countdown = 3;
  for (const Exiv2::Exifdatum& datum : exif) {
    switch (datum.tag()) {
      case kTagMake:
        // Make is compared as text. A mismatch wipes any markers already gathered, but a Make that
        // follows the third marker is never reached.
        if (datum.toString() != kCameraMake) {
          info = EXIFCameraInfo{0, 0, false};
          return;
        }
        continue;
      case kTagUserComment: {
        const long size = datum.size();
        // Any other size sets 0 but still counts toward the three markers.
        if (size == 36 || size == 64) {
          info.userCommentSize = static_cast<std::int32_t>(size);
          if (gyroBuffer != nullptr) {
            const std::string bytes = RawValueBytes(datum.value());
            // Copies at most size bytes, fewer if the raw bytes are shorter. The caller's buffer
            // must therefore hold 64 bytes.
            std::memcpy(gyroBuffer, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(size)));
          }
        } else {
          info.userCommentSize = 0;
        }
        break;
      }
      case kTagSceneType:
        // An empty SceneType gives 0 rather than calling toLong(0).
        info.sceneType = datum.count() > 0 ? static_cast<std::int32_t>(datum.toLong(0)) : 0;
        break;
      case kTagFileSource:
        // Example: FileSource stored as 3 gives true; 0 or no element gives false.
        info.fileSource = datum.count() > 0 && datum.toLong(0) != 0;
        break;
      default:
        continue;
    }
    if (--countdown == 0) return;
  }
}

}  // namespace

EXIFCameraInfo ReadCameraEXIFInfo(void* gyroBuffer, const char* path) {
  EXIFCameraInfo info{0, 0, false};
  if (path == nullptr) return info;
  exifparser::EnsureExiv2();
  try {
    // Opened only for this reading; the image is dropped when the function returns.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return info;
    image->readMetadata();
    GatherCameraInfo(image->exifData(), gyroBuffer, &info);
  } catch (const std::exception& e) {
    platform::Trace("reading the camera markers of %s: %s", path, e.what());
  } catch (...) {
    platform::Trace("reading the camera markers of %s: unknown error", path);
  }
  return info;
}

EXIFCameraInfo ReadCameraEXIFInfoOf(void* gyroBuffer, EXIFImageHandle handle) {
  EXIFCameraInfo info{0, 0, false};
  if (handle == nullptr) return info;
  try {
    // Reads the handle's in-memory EXIF, so resets and erasures made on the handle show here. No
    // EnsureExiv2 call is needed, because opening the handle already made it.
    GatherCameraInfo(handle->image->exifData(), gyroBuffer, &info);
  } catch (const std::exception& e) {
    platform::Trace("reading the camera markers of %s: %s", handle->path.c_str(), e.what());
  } catch (...) {
    platform::Trace("reading the camera markers of %s: unknown error", handle->path.c_str());
  }
  return info;
}

void ResetSceneType(EXIFImageHandle handle) { ResetToZeroLong(handle, "Exif.Photo.SceneType"); }

void ResetFileSource(EXIFImageHandle handle) { ResetToZeroLong(handle, "Exif.Photo.FileSource"); }

void EraseUserComment(EXIFImageHandle handle) {
  if (handle == nullptr) return;
  try {
    Exiv2::ExifData& exif = handle->image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
    // Only the first datum with this key is erased.
    if (it != exif.end()) exif.erase(it);
  } catch (const std::exception& e) {
    platform::Trace("erasing the UserComment: %s", e.what());
  }
}
