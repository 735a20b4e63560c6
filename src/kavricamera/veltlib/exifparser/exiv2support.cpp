/*
 * Sets up the Exiv2 library once per process and performs metadata writes that either complete or
 * leave the original bytes as they were. EnsureExiv2 installs the log handler, initialises the XMP
 * parser with a process-wide mutex and registers the panorama prefix, and each writer calls it
 * first. WriteMetadataThroughCopy copies the file to a sibling, lets the caller's fill callback
 * set metadata on the copy, writes it and renames it over the original. WriteMetadataInMemory does
 * the same on a byte buffer and takes the result back through IoContent. Both turn any exception
 * into a trace line and a false result.
 */
#include "kavricamera/veltlib/exifparser/exiv2support.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "platform/files.h"
#include "platform/tempfiles.h"
#include "platform/trace.h"

namespace exifparser {
namespace {

// Static storage keeps the address passed to XmpParser::initialize valid for every later lock
// callback.
std::mutex g_xmpLock;

// Lock callback in the form XmpParser::initialize expects: data is the mutex registered there,
// lock true takes it and false releases it.
void XmpLockUnlock(void* data, bool lock) {
  auto* m = static_cast<std::mutex*>(data);
  if (lock)
    m->lock();
  else
    m->unlock();
}

// A null message is traced as an empty string, so the format never receives null.
void LogToTrace(int level, const char* message) {
  platform::Trace("exiv2 (%d): %s", level, message ? message : "");
}

constexpr const char* kGPanoNamespace = "http://ns.google.com/photos/1.0/panorama/";

}  // namespace

void EnsureExiv2() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until set-up has finished, so no thread parses
  // XMP before the parser is initialised.
  std::call_once(once, [] {
    Exiv2::LogMsg::setHandler(LogToTrace);
    try {
      Exiv2::XmpParser::initialize(XmpLockUnlock, &g_xmpLock);
      // Builds of the library that do not know the panorama namespace learn it here.
      if (Exiv2::XmpProperties::ns("GPano") != kGPanoNamespace)
        Exiv2::XmpProperties::registerNs(kGPanoNamespace, "GPano");
    } catch (const std::exception& e) {
      // A failing set-up is only traced. The lambda returns normally, so the once flag is consumed
      // and later calls do not retry.
      platform::Trace("exiv2 set-up: %s", e.what());
    }
  });
}

bool WriteMetadataThroughCopy(const std::string& path, const std::function<void(Exiv2::Image&)>& fill,
                              const char* what) {
  namespace fs = std::filesystem;
  EnsureExiv2();
  const fs::path target(path);
  // The copy is created beside the original, so the later rename stays within one directory.
  const std::string temp = platform::CreateTempFileBeside(path, "meta");
  if (temp.empty()) {
    platform::Trace("%s: cannot create a copy of %s", what, path.c_str());
    return false;
  }
  bool ok = false;
  try {
    std::error_code ec;
    // overwrite_existing lets the copy replace the file already at temp, and the error_code
    // overload reports failure without throwing.
    fs::copy_file(target, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      platform::Trace("%s: cannot copy %s: %s", what, path.c_str(), ec.message().c_str());
    } else {
      {
        // The inner scope destroys the image, closing its file, before the rename replaces the
        // original.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(temp);
        if (image.get() == nullptr) {
          platform::Trace("%s: %s is of no known image type", what, path.c_str());
        } else {
          fill(*image);
          // ok becomes true only after writeMetadata has returned without throwing, so a throw
          // here skips the rename.
          image->writeMetadata();
          ok = true;
        }
      }
      if (ok && !platform::RenameTempFile(temp, path)) {
        platform::Trace("%s: cannot rename the copy over %s", what, path.c_str());
        ok = false;
      }
    }
  } catch (const std::exception& e) {
    platform::Trace("%s: %s: %s", what, path.c_str(), e.what());
    ok = false;
  } catch (...) {
    platform::Trace("%s: %s: unknown error", what, path.c_str());
    ok = false;
  }
  // Every failure path, including a failed rename, deletes the copy. On success the copy has
  // already become the original.
  if (!ok) platform::RemoveTempFile(temp);
  return ok;
}

bool WriteMetadataInMemory(std::string* bytes, const std::function<void(Exiv2::Image&)>& fill, const char* what,
                           const char* label) {
  if (bytes == nullptr || bytes->empty()) return false;
  EnsureExiv2();
  try {
    // The buffer is opened as a memory image, and *bytes is replaced only after writeMetadata
    // succeeds, so a throw leaves the caller's buffer untouched.
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->data()), static_cast<long>(bytes->size()));
    if (image.get() == nullptr) {
      platform::Trace("%s: %s is of no known image type", what, label);
      return false;
    }
    fill(*image);
    image->writeMetadata();
    *bytes = IoContent(*image);
    return true;
  } catch (const std::exception& e) {
    platform::Trace("%s: %s: %s", what, label, e.what());
  } catch (...) {
    platform::Trace("%s: %s: unknown error", what, label);
  }
  return false;
}

std::string IoContent(Exiv2::Image& image) {
  Exiv2::BasicIo& io = image.io();
  if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io.path(), Exiv2::strError());
  // IoCloser closes io on every exit, including the throw below.
  Exiv2::IoCloser closer(io);
  const long size = static_cast<long>(io.size());
  std::string content(static_cast<std::size_t>(size), '\0');
  // Seeking to 0 reads the whole content wherever the last operation left the position, and a
  // short read throws rather than returning partial bytes.
  if (size > 0 && (io.seek(0, Exiv2::BasicIo::beg) != 0 ||
                   io.read(reinterpret_cast<Exiv2::byte*>(content.data()), size) != size))
    throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
  return content;
}

}  // namespace exifparser
