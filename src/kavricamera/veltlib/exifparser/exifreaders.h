// Standalone EXIF readers and one-call metadata writers. Nothing in the export road calls them;
// each is a component with its own entry operations.
//
// The own reader parses the first APP1 segment of a JPEG without the metadata library: IFD0 and
// the Exif directory, with every offset, count and value checked against the file's real size
// (an entry whose value lies outside the file keeps no loaded value). Files are opened read-only.
// Printing goes to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

struct JpegExifHeader {
  unsigned char segmentStart[4];  // APP1 length (2 bytes) and the first two identifier bytes
  bool bigEndian;                 // the TIFF byte-order mark begins with "M"
  std::uint16_t tiffMagic;
  std::uint32_t ifd0Offset;
};

struct ExifIfdEntry {
  std::int32_t tag;
  std::int32_t type;
  std::int32_t count;  // taken as the value's byte length
  // The value word as read (in the file's byte order) for a count of 4 or less.
  std::uint32_t value;
  // For a count above 4: the loaded value bytes (count of them), owned; null when the value
  // could not be read (it lies outside the file).
  unsigned char* data;
};

struct ExifIfd {
  std::int32_t count;
  ExifIfdEntry* entries;  // owned array of count entries
};

std::uint16_t ReadUInt16(const unsigned char* bytes, bool bigEndian);
std::uint32_t ReadUInt32(const unsigned char* bytes, bool bigEndian);
// numerator / denominator; 0 for a denominator of 0.
float RationalToFloat(std::int32_t numerator, std::int32_t denominator);

// Sets the directory to no entries; false for a null directory.
bool InitExifIfd(ExifIfd* ifd);
// Parses the first APP1 segment of the file: true when it was found and its header read. Each of
// header, ifd0 and exif may be null (local ones are used then). The directories receive what
// could be read; an absent Exif pointer leaves exif empty.
bool ParseJpegExif(JpegExifHeader* header, ExifIfd* ifd0, ExifIfd* exif, const char* path);
// Reads the directory at the file's current position into ifd (emptied first); tiffBase is the
// file offset of the TIFF header. Entries are read only as far as the file holds them. False
// when an argument is missing or not even the entry count can be read.
bool ReadExifIfd(ExifIfd* ifd, const JpegExifHeader* header, long long tiffBase, std::FILE* file);
void PrintExifIfd(const ExifIfd* ifd);
void PrintExifEntry(const ExifIfdEntry* entry);
void FreeExifIfd(ExifIfd* ifd);
void FreeExifEntry(ExifIfdEntry* entry);

// The value word of the first SceneType entry of the Exif directory as read (in the file's byte
// order); 0 when there is none or the file cannot be parsed. Prints both directories.
std::uint32_t GetRawSceneType(const char* path);

// The still's gyro block: the last trailer's bytes when the file ends with one (up to 36 are
// copied into out), else the nine words of a 36-byte UserComment converted to host order.
// Returns the byte count delivered (the trailer's size, 36, or 0). out, when given, holds at
// least 36 bytes. The still is never written.
int LoadUserCommentData(void* out, const char* path);

struct EXIFDataBundleImpl;

// Typed questions about single EXIF keys of one image, through the metadata library. Every getter
// answers as for a missing key when the file could not be read, the key is absent or the element
// index is out of range.
class EXIFDataBundle {
 public:
  explicit EXIFDataBundle(const char* path);
  virtual ~EXIFDataBundle();
  EXIFDataBundle(const EXIFDataBundle&) = delete;
  EXIFDataBundle& operator=(const EXIFDataBundle&) = delete;

  bool isValid() const { return m_impl != nullptr; }
  long getLong(const char* key, int n = 0) const;
  long getInteger(const char* key, int n = 0) const;  // the second long getter
  std::pair<std::int32_t, std::int32_t> getRational(const char* key, int n = 0) const;
  float getRationalAsFloat(const char* key, int n = 0) const;
  std::string getRationalString(const char* key, int n = 0) const;
  std::string getSignedDecimalString(const char* key, int n = 0) const;
  std::string getFractionString(const char* key, int n = 0) const;
  std::string getString(const char* key, int n = 0) const;
  float getGPSCoordinate(const char* key) const;

 private:
  EXIFDataBundleImpl* m_impl = nullptr;
};

// Gives dest a copy of src's whole EXIF (thumbnail included) with SceneType, when present, set
// to one LONG 0. Nothing is written when src has no EXIF. False on failure or when nothing was
// written. dest's metadata is replaced through a copy renamed into place.
bool CopyExifResetSceneType(const char* destPath, const char* srcPath);
// The same with FileSource set (added when absent) to one LONG 1493172224 (0x59000000).
bool CopyExifSetFileSource(const char* destPath, const char* srcPath);
// Writes the panorama metadata of the file into itself. False for a null path or a failure.
bool TagPanoramaFile(const char* path);
