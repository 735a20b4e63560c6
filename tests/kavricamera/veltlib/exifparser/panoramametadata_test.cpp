/*
 * Tests WritePanoramaMetadata, which takes an EXIF handle opened from a source still and writes
 * into a destination JPEG one XMP packet of GPano panorama properties plus the source's EXIF
 * without its thumbnail. Each source is made with the still helpers, and each destination is made
 * by Tag. Results are read back either as raw packet bytes or as Exiv2 XMP values through XmpText.
 * The cases cover the exact default packet, the CreatorTool text built from make, model and
 * software, escaping and Latin-1 input, size fallbacks, repeated writes and failing arguments.
 */
#include "kavricamera/veltlib/exifparser/panoramametadata.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "stilltestutil.h"

namespace {

using synthstill::ExifFields;

// The packet for the default texts and a 6912 x 3456 panorama, written out in full.
const char kDefaultPacket[] =
    "<?xpacket begin='?' id='W5M0MpCehiHzreSzNTczkc9d'?> \n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP Core 5.4.0'> \n"
    "    <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'> \n"
    "        <rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' \n"
    "         xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='VELT TQZB Ver 1.3.97.85.5.13333'> \n"
    "         <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n"
    "         <GPano:CaptureSoftware>VELT360</GPano:CaptureSoftware>\n"
    "         <GPano:StitchingSoftware>VELT360</GPano:StitchingSoftware>\n"
    "         <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
    "         <GPano:PoseHeadingDegrees>350.0</GPano:PoseHeadingDegrees>\n"
    "         <GPano:InitialViewHeadingDegrees>90.0</GPano:InitialViewHeadingDegrees>\n"
    "         <GPano:InitialViewPitchDegrees>0.0</GPano:InitialViewPitchDegrees>\n"
    "         <GPano:InitialViewRollDegrees>0.0</GPano:InitialViewRollDegrees>\n"
    "         <GPano:InitialHorizontalFOVDegrees>75.0</GPano:InitialHorizontalFOVDegrees>\n"
    "         <GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>\n"
    "         <GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>\n"
    "         <GPano:CroppedAreaImageWidthPixels>6912</GPano:CroppedAreaImageWidthPixels>\n"
    "         <GPano:FullPanoWidthPixels>6912</GPano:FullPanoWidthPixels>\n"
    "         <GPano:CroppedAreaImageHeightPixels>3456</GPano:CroppedAreaImageHeightPixels>\n"
    "         <GPano:FullPanoHeightPixels>3456</GPano:FullPanoHeightPixels>\n"
    "         <GPano:SourcePhotosCount>2</GPano:SourcePhotosCount>\n"
    "         <GPano:ExposureLockUsed>False</GPano:ExposureLockUsed>\n"
    "        </rdf:Description> \n"
    "    </rdf:RDF> \n"
    "</x:xmpmeta> \n"
    "<?xpacket end='w'?>  \n";

// Opens the file with Exiv2 and returns the decoded value of the XMP key, or the marker
// "<absent>", so a missing key shows up as a readable mismatch instead of a dereference of end().
std::string XmpText(const std::filesystem::path& path, const char* key) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
  return it == image->xmpData().end() ? std::string("<absent>") : it->toString();
}

// Writes the panorama metadata of source into a fresh 16 x 8 destination; returns its path.
std::filesystem::path Tag(const kctest::TempDir& dir, const std::string& source) {
  // The destination name is fixed, so a second Tag call in the same directory overwrites the
  // earlier result; the Latin-1 part of the escaping test writes over its first destination this
  // way.
  const std::filesystem::path dest = dir / "stitched.jpg";
  // The destination is written without EXIF, so any EXIF found in it afterwards can only have come
  // from the source.
  EXPECT_FALSE(stilltest::MakeStill(dest, {}, 16, 8, false).empty());
  EXIFImageHandle h = OpenEXIFImage(source.c_str());
  EXPECT_NE(h, nullptr);
  // EXPECT rather than ASSERT on the handle: a null handle still reaches WritePanoramaMetadata,
  // which then fails the write, as MissingArgumentsOrDestinationFail shows.
  EXPECT_TRUE(WritePanoramaMetadata(dest.c_str(), h));
  CloseEXIFImage(h);
  return dest;
}

TEST(PanoramaMetadata, DefaultPacketIsWrittenByteForByte) {
  // Guards the literal itself: 1691 is its byte count without the terminating NUL, so a stray edit
  // to its spacing fails here rather than in the comparison below.
  ASSERT_EQ(sizeof kDefaultPacket - 1, 1691u);
  kctest::TempDir dir;
  // No EXIF and an image of 6912 x 3456: defaults everywhere and the image's size.
  const std::string source = stilltest::MakeStill(dir / "big.jpg", {}, 6912, 3456, false);
  const auto dest = Tag(dir, source);
  const auto packets = stilltest::XmpPackets(dest);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], std::string(kDefaultPacket));
  // An EXIF-less source must also leave the destination with no EXIF at all.
  EXPECT_TRUE(stilltest::ReadExif(dest).empty());
}

struct SoftwareCase {
  const char* software;
  const char* creatorTool;
};

TEST(PanoramaMetadata, CreatorToolTakesTheSoftwareVersionAfterTheLastSemicolon) {
  // The version is the text after the last semicolon: "a;b;c" gives "c" and a text with no
  // semicolon is used whole; a trailing semicolon leaves an empty tail, and then the whole text is
  // kept.
  const SoftwareCase cases[] = {
      {"Firmware;2.0.1", "Cam X Ver 2.0.1"},
      {"a;b;c", "Cam X Ver c"},
      {"plain", "Cam X Ver plain"},
      {"ends;", "Cam X Ver ends;"},
  };
  for (const SoftwareCase& c : cases) {
    // A fresh directory for each case, so every destination starts from nothing.
    kctest::TempDir dir;
    ExifFields f;
    f.make = "Cam";
    f.model = "X";
    f.software = c.software;
    const auto dest = Tag(dir, stilltest::MakeStill(dir / "src.jpg", f));
    EXPECT_EQ(XmpText(dest, "Xmp.xmp.CreatorTool"), c.creatorTool) << c.software;
  }
}

TEST(PanoramaMetadata, TextsAreEscapedSoThePacketStaysValid) {
  kctest::TempDir dir;
  ExifFields f;
  f.make = "A&B <C>";
  f.model = "'quoted\"";
  f.software = "v1;x<y";
  const auto dest = Tag(dir, stilltest::MakeStill(dir / "src.jpg", f));
  const auto packets = stilltest::XmpPackets(dest);
  ASSERT_EQ(packets.size(), 1u);
  // The raw packet must carry entities, including &apos; because the attribute is single-quoted,
  // while Exiv2 must decode the same attribute back to the original characters.
  EXPECT_NE(packets[0].find("xmp:CreatorTool='A&amp;B &lt;C&gt; &apos;quoted&quot; Ver x&lt;y'>"), std::string::npos);
  EXPECT_EQ(XmpText(dest, "Xmp.xmp.CreatorTool"), "A&B <C> 'quoted\" Ver x<y");
  // A property read after the CreatorTool attribute shows that the rest of the packet still
  // parses.
  EXPECT_EQ(XmpText(dest, "Xmp.GPano.ProjectionType"), "equirectangular");

  // Bytes that are no UTF-8 (Latin-1 texts of older cameras) would make the packet unreadable:
  // they are taken as Latin-1; UTF-8 texts pass unchanged.
  f.make = "Caf\xe9";
  f.model = "Cam\xc3\xa9ra";
  f.software = "\xff\xc3";
  const auto latin = Tag(dir, stilltest::MakeStill(dir / "latin.jpg", f));
  // \xe9 alone is not UTF-8 and becomes C3 A9; the model is valid UTF-8 and stays as it is; in the
  // software, \xc3 has no continuation byte, so both bytes are converted, \xff to C3 BF and \xc3
  // to C3 83, and with no semicolon the whole software text is the version.
  EXPECT_EQ(XmpText(latin, "Xmp.xmp.CreatorTool"), "Caf\xc3\xa9 Cam\xc3\xa9ra Ver \xc3\xbf\xc3\x83");
}

TEST(PanoramaMetadata, SizesComeFromPixelDimensionsWhenPresent) {
  kctest::TempDir dir;
  ExifFields both;
  both.pixelXDimension = 5760;
  both.pixelYDimension = 2880;
  // Both dimensions are present, so they take precedence over the 32 x 16 size of the image
  // itself.
  auto dest = Tag(dir, stilltest::MakeStill(dir / "both.jpg", both));
  EXPECT_EQ(XmpText(dest, "Xmp.GPano.FullPanoWidthPixels"), "5760");
  EXPECT_EQ(XmpText(dest, "Xmp.GPano.CroppedAreaImageHeightPixels"), "2880");

  ExifFields xOnly;
  xOnly.pixelXDimension = 5760;
  // Only the width is in the EXIF, so the height falls back to the 20 of the 40 x 20 image: each
  // dimension is chosen on its own.
  dest = Tag(dir, stilltest::MakeStill(dir / "x.jpg", xOnly, 40, 20));
  EXPECT_EQ(XmpText(dest, "Xmp.GPano.CroppedAreaImageWidthPixels"), "5760");
  EXPECT_EQ(XmpText(dest, "Xmp.GPano.FullPanoHeightPixels"), "20");
}

TEST(PanoramaMetadata, CopiesTheExifWithoutThumbnailAndLeavesTheSourceAlone) {
  kctest::TempDir dir;
  ExifFields f;
  f.model = "TQZB";
  f.sceneType = 1;
  f.fileSource = 3;
  f.thumbnail = true;
  const std::string source = stilltest::MakeStill(dir / "src.jpg", f);
  // Precondition: the source really has a thumbnail directory, otherwise the check that the
  // destination has none would prove nothing.
  ASSERT_TRUE(stilltest::HasThumbnailDirectory(stilltest::ReadExif(source)));
  const auto before = kctest::ReadFileBytes(source);
  const auto dest = Tag(dir, source);
  // The write must not touch the source: its bytes are compared before and after.
  EXPECT_EQ(kctest::ReadFileBytes(source), before);
  const Exiv2::ExifData exif = stilltest::ReadExif(dest);
  EXPECT_FALSE(stilltest::HasThumbnailDirectory(exif));
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "VELT");
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.SceneType"))->toLong(0), 1);
  // Only the model is set in these fields, and CreatorTool still equals the text of the default
  // packet.
  EXPECT_EQ(XmpText(dest, "Xmp.xmp.CreatorTool"), "VELT TQZB Ver 1.3.97.85.5.13333");
}

TEST(PanoramaMetadata, WritingTwiceLeavesOnePacket) {
  kctest::TempDir dir;
  const std::string source = stilltest::MakeStill(dir / "src.jpg", {});
  const auto dest = Tag(dir, source);
  EXIFImageHandle h = OpenEXIFImage(source.c_str());
  // Writing into a destination that already holds a packet must replace that packet rather than
  // add a second APP1 segment.
  ASSERT_TRUE(WritePanoramaMetadata(dest.c_str(), h));
  CloseEXIFImage(h);
  EXPECT_EQ(stilltest::XmpPackets(dest).size(), 1u);
}

TEST(PanoramaMetadata, MissingArgumentsOrDestinationFail) {
  kctest::TempDir dir;
  const std::string source = stilltest::MakeStill(dir / "src.jpg", {});
  EXIFImageHandle h = OpenEXIFImage(source.c_str());
  // A null destination fails, and so does a null handle, even with an existing file as the
  // destination.
  EXPECT_FALSE(WritePanoramaMetadata(nullptr, h));
  EXPECT_FALSE(WritePanoramaMetadata(source.c_str(), nullptr));
  const auto missing = dir / "nowhere" / "out.jpg";
  // A destination inside a directory that does not exist fails, and nothing is created there.
  EXPECT_FALSE(WritePanoramaMetadata(missing.c_str(), h));
  EXPECT_FALSE(std::filesystem::exists(missing));
  CloseEXIFImage(h);
  // Only src.jpg may remain in the directory, so none of the failed writes leaves a file behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
