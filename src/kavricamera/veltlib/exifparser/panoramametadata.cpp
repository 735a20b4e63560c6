/*
 * Builds the metadata of a stitched equirectangular still and writes it into a JPEG on disk or in
 * memory. PanoramaMetadataOf takes the source handle's EXIF, strips its thumbnail, forces the
 * orientation to 1 and picks make, model, software and pixel sizes from it, falling back to fixed
 * defaults. BuildGPanoPacket renders those into an XMP packet, with every caller text passed
 * through EscapeAttribute. FillPanorama then replaces the destination's metadata with that EXIF
 * and packet. The two public writers route this through the helpers in exiv2support, so the
 * destination is either fully updated or left as it was.
 */
#include "kavricamera/veltlib/exifparser/panoramametadata.h"

#include <exiv2/exiv2.hpp>

#include <cstdint>

#include "kavricamera/veltlib/exifparser/exiv2image.h"
#include "kavricamera/veltlib/exifparser/exiv2support.h"
#include "platform/trace.h"

namespace {

// Make, model and software defaults are used when the source has no EXIF or lacks the key. The
// size defaults are used when the image reports no pixel size.
constexpr const char* kDefaultMake = "VELT";
constexpr const char* kDefaultModel = "TQZB";
constexpr const char* kDefaultSoftware = "1.3.97.85.5.13333";
constexpr const char* kDefaultWidth = "6912";
constexpr const char* kDefaultHeight = "3456";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are none.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t n = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are refused because they could only start overlong two-byte forms,
  // and bytes from 0xF5 up are refused too. Example: C3 A9 gives n = 2 and cp = 0x03 << 6 | 0x29 =
  // 0xE9.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused; this check also keeps byte() inside the
  // string.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Example: E0 80 80 decodes to cp 0, which is below 0x800 and so overlong. ED A0 80 decodes to
  // 0xD800, which is a surrogate. Both return 0.
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// Text for a single-quoted XML attribute or an element. Control characters, which XML cannot carry at all, are
// left out; a byte that is not part of a UTF-8 sequence is taken as Latin-1 (the packet must be UTF-8 to be
// read back); everything else passes unchanged.
std::string EscapeAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t n = Utf8SequenceAt(text, i);
      // A stray byte is re-encoded as the UTF-8 form of the same Latin-1 code point. For example,
      // 0xE9 becomes 0xC0|0x03 and 0x80|0x29, that is C3 A9.
      if (n == 0) {
        out += static_cast<char>(0xC0 | static_cast<unsigned char>(c) >> 6);
        out += static_cast<char>(0x80 | (static_cast<unsigned char>(c) & 0x3F));
      } else {
        out.append(text, i, n);
        // This skips the remaining bytes of the accepted sequence, and the loop's ++i then moves
        // past its last byte.
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Both quote kinds are escaped, so the result can stand in either kind of quoted attribute
      // or as element text.
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Every control byte except tab is dropped, newline and carriage return included.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
        out += c;
    }
  }
  return out;
}

// found must not be null. It tells whether the key exists, and the value text is empty when it
// does not.
std::string StringOf(const Exiv2::ExifData& exif, const char* key, bool* found) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  *found = it != exif.end();
  return *found ? it->toString() : std::string();
}

}  // namespace

std::string BuildGPanoPacket(const std::string& make, const std::string& model, const std::string& software,
                             const std::string& width, const std::string& height) {
  const std::string nine(9, ' ');
  std::string p;
  p.reserve(1800);
  // The wrapper and element lines are fixed text. Only the CreatorTool attribute and the four size
  // elements take caller values.
  p += "<?xpacket begin='?' id='W5M0MpCehiHzreSzNTczkc9d'?> \n";
  p += "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP Core 5.4.0'> \n";
  p += "    <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'> \n";
  p += "        <rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' \n";
  // CreatorTool reads "make model Ver software". With all defaults that is "VELT TQZB Ver
  // 1.3.97.85.5.13333".
  p += nine + "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='" + EscapeAttribute(make) + " " +
       EscapeAttribute(model) + " Ver " + EscapeAttribute(software) + "'> \n";
  auto line = [&](const std::string& text) { p += nine + text + "\n"; };
  line("<GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>");
  line("<GPano:CaptureSoftware>VELT360</GPano:CaptureSoftware>");
  line("<GPano:StitchingSoftware>VELT360</GPano:StitchingSoftware>");
  line("<GPano:ProjectionType>equirectangular</GPano:ProjectionType>");
  line("<GPano:PoseHeadingDegrees>350.0</GPano:PoseHeadingDegrees>");
  line("<GPano:InitialViewHeadingDegrees>90.0</GPano:InitialViewHeadingDegrees>");
  line("<GPano:InitialViewPitchDegrees>0.0</GPano:InitialViewPitchDegrees>");
  line("<GPano:InitialViewRollDegrees>0.0</GPano:InitialViewRollDegrees>");
  line("<GPano:InitialHorizontalFOVDegrees>75.0</GPano:InitialHorizontalFOVDegrees>");
  line("<GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>");
  line("<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>");
  // The same width and height fill both the cropped and the full sizes, and left and top are 0, so
  // the cropped area is the whole panorama.
  line("<GPano:CroppedAreaImageWidthPixels>" + EscapeAttribute(width) + "</GPano:CroppedAreaImageWidthPixels>");
  line("<GPano:FullPanoWidthPixels>" + EscapeAttribute(width) + "</GPano:FullPanoWidthPixels>");
  line("<GPano:CroppedAreaImageHeightPixels>" + EscapeAttribute(height) + "</GPano:CroppedAreaImageHeightPixels>");
  line("<GPano:FullPanoHeightPixels>" + EscapeAttribute(height) + "</GPano:FullPanoHeightPixels>");
  line("<GPano:SourcePhotosCount>2</GPano:SourcePhotosCount>");
  line("<GPano:ExposureLockUsed>False</GPano:ExposureLockUsed>");
  p += "        </rdf:Description> \n";
  p += "    </rdf:RDF> \n";
  p += "</x:xmpmeta> \n";
  p += "<?xpacket end='w'?>  \n";
  return p;
}

namespace {

// What a panorama made from source gets: the source's EXIF (its thumbnail directory removed, the
// orientation upright) and the GPano packet. label names the output in the trace. False when
// the source's metadata cannot be read.
bool PanoramaMetadataOf(EXIFImageHandle source, const char* label, Exiv2::ExifData* exif, std::string* packet) {
  try {
    Exiv2::Image& image = *source->image;
    std::string make = kDefaultMake, model = kDefaultModel, software = kDefaultSoftware;
    const bool hasExif = !image.exifData().empty();
    if (hasExif) {
      // The thumbnail is erased in the handle's own ExifData before the copy is taken, so *exif
      // never holds the thumbnail directory.
      Exiv2::ExifThumb(image.exifData()).erase();
      *exif = image.exifData();
      // The panorama is written upright whatever way the camera was held; a copied rotation
      // (6: turn 90 degrees) would make viewers show it on its side.
      auto orientation = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      // Assigning a uint16_t stores one unsigned short of value 1.
      if (orientation != exif->end()) *orientation = static_cast<std::uint16_t>(1);
      bool found = false;
      std::string text = StringOf(*exif, "Exif.Image.Make", &found);
      if (found) make = text;
      text = StringOf(*exif, "Exif.Image.Model", &found);
      if (found) model = text;
      text = StringOf(*exif, "Exif.Image.Software", &found);
      if (found) {
        software = text;
        // Only the text after the last semicolon is kept, and only when something follows it.
        // "a;b;1.2" gives "1.2", while "x;" stays "x;".
        const size_t semicolon = software.rfind(';');
        if (semicolon != std::string::npos && semicolon + 1 < software.size()) software = software.substr(semicolon + 1);
      }
    }
    std::string width = std::to_string(image.pixelWidth());
    std::string height = std::to_string(image.pixelHeight());
    // If either decoded side is below 1, both default sizes are used together, never one alone.
    if (image.pixelWidth() < 1 || image.pixelHeight() < 1) {
      width = kDefaultWidth;
      height = kDefaultHeight;
    }
    // EXIF pixel dimensions override the decoded size whenever present. A 6912 x 3456 image with
    // PixelXDimension 7000 gets width "7000" and height "3456".
    if (hasExif) {
      bool found = false;
      std::string text = StringOf(*exif, "Exif.Photo.PixelXDimension", &found);
      if (found) width = text;
      text = StringOf(*exif, "Exif.Photo.PixelYDimension", &found);
      if (found) height = text;
    }
    *packet = BuildGPanoPacket(make, model, software, width, height);
    return true;
  } catch (const std::exception& e) {
    // A failure while reading the handle's metadata or building the packet is traced under the
    // output's label and leaves the destination unwritten.
    platform::Trace("panorama metadata for %s: %s", label, e.what());
    return false;
  }
}

// Puts them in place of the image's own metadata.
void FillPanorama(Exiv2::Image& dest, const Exiv2::ExifData& exif, const std::string& packet) {
  // clearMetadata drops all of the destination's own metadata first. EXIF is set only when the
  // source had some, so a source without EXIF yields a destination with only XMP.
  dest.clearMetadata();
  if (!exif.empty()) dest.setExifData(exif);
  dest.setXmpPacket(packet);
  // With writeXmpFromPacket(true), writeMetadata stores the packet text as built above instead of
  // re-serialising parsed XMP.
  dest.writeXmpFromPacket(true);
}

}  // namespace

bool WritePanoramaMetadata(const char* destPath, EXIFImageHandle source) {
  if (destPath == nullptr || source == nullptr) return false;
  exifparser::EnsureExiv2();
  std::string packet;
  Exiv2::ExifData exif;
  // destPath doubles as the label in the trace.
  if (!PanoramaMetadataOf(source, destPath, &exif, &packet)) return false;
  // The callback captures exif and packet by reference. This works because
  // WriteMetadataThroughCopy calls it before returning, while both locals still exist.
  return exifparser::WriteMetadataThroughCopy(
      destPath, [&](Exiv2::Image& dest) { FillPanorama(dest, exif, packet); }, "writing panorama metadata");
}

bool WritePanoramaMetadataInMemory(std::string* jpeg, EXIFImageHandle source, const char* label) {
  if (jpeg == nullptr || source == nullptr) return false;
  // A null label is replaced by a fixed description so the trace format never receives null.
  if (label == nullptr) label = "an image in memory";
  exifparser::EnsureExiv2();
  std::string packet;
  Exiv2::ExifData exif;
  if (!PanoramaMetadataOf(source, label, &exif, &packet)) return false;
  return exifparser::WriteMetadataInMemory(
      jpeg, [&](Exiv2::Image& dest) { FillPanorama(dest, exif, packet); }, "writing panorama metadata", label);
}
