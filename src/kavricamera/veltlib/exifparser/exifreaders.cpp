/*
 * Reads a still's EXIF in two ways. A hand-written TIFF reader (ParseJpegExif, ReadExifIfd and the
 * ExifIfd helpers) finds the first APP1 marker and reads IFD0 and the Exif sub-directory into heap
 * arrays that the caller frees with FreeExifIfd. This reader serves GetRawSceneType and
 * LoadUserCommentData, and LoadUserCommentData checks the appended trailer first. EXIFDataBundle
 * keeps an Exiv2 image with its metadata read and answers typed lookups by key, giving a zero or
 * empty value when the key or element is missing. The one-call writers open the source through
 * OpenEXIFImage, edit a copy of its EXIF and write that into another file.
 */
#include "kavricamera/veltlib/exifparser/exifreaders.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <sstream>

#include "kavricamera/veltlib/exifparser/appendeddata.h"
#include "kavricamera/veltlib/exifparser/exiv2image.h"
#include "kavricamera/veltlib/exifparser/exiv2support.h"
#include "kavricamera/veltlib/exifparser/panoramametadata.h"
#include "platform/trace.h"

namespace {

// Standard TIFF/EXIF tag numbers: the pointer from IFD0 to the Exif directory, UserComment and
// SceneType.
constexpr std::int32_t kTagExifPointer = 34665;
constexpr std::int32_t kTagUserComment = 37510;
constexpr std::int32_t kTagSceneType = 41729;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Restores the stream position, because ReadExifIfd reads the directory from wherever the caller
// left the file.
long long SizeOf(std::FILE* f) {
  const long long here = ftello(f);
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  const long long size = ftello(f);
  fseeko(f, here, SEEK_SET);
  return size;
}

// Reads the directory at offset (from the file's start) when it lies inside the file.
void ReadDirectoryAt(ExifIfd* ifd, const JpegExifHeader* header, long long tiffBase, long long offset,
                     std::FILE* file) {
  // An offset at or past the end, or a failed seek, leaves the directory untouched (empty after
  // InitExifIfd).
  if (offset < 0 || offset >= SizeOf(file) || fseeko(file, offset, SEEK_SET) != 0) return;
  ReadExifIfd(ifd, header, tiffBase, file);
}

}  // namespace

std::uint16_t ReadUInt16(const unsigned char* b, bool bigEndian) {
  // Example: bytes 12 34 read as 0x1234 in big-endian order and as 0x3412 in little-endian order.
  return bigEndian ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t ReadUInt32(const unsigned char* b, bool bigEndian) {
  return bigEndian ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                   : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
}

float RationalToFloat(std::int32_t numerator, std::int32_t denominator) {
  // A zero denominator gives 0 rather than an infinity.
  return denominator == 0 ? 0.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
}

bool InitExifIfd(ExifIfd* ifd) {
  if (ifd == nullptr) return false;
  ifd->count = 0;
  ifd->entries = nullptr;
  return true;
}

void FreeExifEntry(ExifIfdEntry* entry) {
  if (entry == nullptr) return;
  delete[] entry->data;
  entry->data = nullptr;
}

// Ends through InitExifIfd, so freeing twice or reading into the directory again finds count 0 and
// a null array.
void FreeExifIfd(ExifIfd* ifd) {
  if (ifd == nullptr) return;
  for (std::int32_t i = 0; i < ifd->count; ++i) FreeExifEntry(&ifd->entries[i]);
  delete[] ifd->entries;
  InitExifIfd(ifd);
}

bool ReadExifIfd(ExifIfd* ifd, const JpegExifHeader* header, long long tiffBase, std::FILE* file) {
  if (ifd == nullptr || header == nullptr || file == nullptr) return false;
  // Earlier content is released first, so the directory must be initialised (by InitExifIfd or by
  // zeroing) before the first call.
  FreeExifIfd(ifd);
  const long long size = SizeOf(file);
  const long long start = ftello(file);
  unsigned char countBytes[2];
  if (size < 0 || start < 0 || std::fread(countBytes, 1, 2, file) != 2) return false;
  const bool be = header->bigEndian;
  // Only the entries the file really holds.
  const long long available = (size - start - 2) / 12;
  // Example: a 1000-byte file with the directory at 990 leaves (1000 - 990 - 2) / 12 = 0 whole
  // entries, so a stated count of 20 becomes 0. The max keeps a negative result at 0.
  const int count = static_cast<int>(std::min<long long>(ReadUInt16(countBytes, be), std::max(0LL, available)));
  if (count == 0) return true;
  // Value-initialised, so entries a short read never reaches hold zeros.
  ifd->entries = new ExifIfdEntry[count]();
  for (int i = 0; i < count; ++i) {
    unsigned char raw[12];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) break;
    ExifIfdEntry& e = ifd->entries[i];
    e.tag = ReadUInt16(raw, be);
    e.type = ReadUInt16(raw + 2, be);
    e.count = static_cast<std::int32_t>(ReadUInt32(raw + 4, be));
    e.value = ReadUInt32(raw + 8, be);
    e.data = nullptr;
    // The count rises only after each whole 12-byte entry, so a short read keeps the entries read
    // so far.
    ifd->count = i + 1;
  }
  for (int i = 0; i < ifd->count; ++i) {
    ExifIfdEntry& e = ifd->entries[i];
    // The entry's count is taken as the byte length. Up to 4 bytes the value sits in the entry
    // itself, and nothing more is read.
    const std::uint32_t length = static_cast<std::uint32_t>(e.count);
    if (length <= 4) continue;
    const long long at = tiffBase + e.value;
    // Offsets count from the TIFF header at tiffBase. The checks keep at + length inside the file
    // without overflowing, and data that cannot be read leaves data null.
    if (at < 0 || static_cast<long long>(length) > size || at > size - static_cast<long long>(length)) continue;
    auto* data = new unsigned char[length];
    if (fseeko(file, at, SEEK_SET) == 0 && std::fread(data, 1, length, file) == length) {
      e.data = data;
    } else {
      delete[] data;
    }
  }
  // The file is left wherever the last data read ended, so callers seek before reading again.
  return true;
}

bool ParseJpegExif(JpegExifHeader* header, ExifIfd* ifd0, ExifIfd* exif, const char* path) {
  if (path == nullptr) return false;
  File f(std::fopen(path, "rb"));
  if (!f) return false;
  int previous = -1;
  int c = 0;
  // Scans byte by byte for the pair FF E1, the APP1 marker, so the first such pair anywhere in the
  // file is taken.
  while ((c = std::fgetc(f.get())) != EOF) {
    if (previous == 0xFF && c == 0xE1) break;
    previous = c;
  }
  if (c == EOF) return false;
  unsigned char head[16];
  // head holds the 2-byte segment length and six further bytes, then the TIFF header: the byte
  // order at 8, the magic at 10 and the IFD0 offset at 12.
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return false;
  JpegExifHeader localHeader{};
  JpegExifHeader* h = header ? header : &localHeader;
  std::memcpy(h->segmentStart, head, 4);
  h->bigEndian = head[8] == 'M';
  h->tiffMagic = ReadUInt16(head + 10, h->bigEndian);
  h->ifd0Offset = ReadUInt32(head + 12, h->bigEndian);
  // The stream sits 16 bytes past the marker, and the TIFF header began at head + 8, so it starts
  // 8 bytes back. All directory offsets count from there.
  const long long tiffBase = ftello(f.get()) - 8;

  ExifIfd localIfd0{}, localExif{};
  // Outputs the caller leaves null are read into locals and freed below, so any of them may be
  // null.
  ExifIfd* first = ifd0 ? ifd0 : &localIfd0;
  ExifIfd* second = exif ? exif : &localExif;
  InitExifIfd(first);
  InitExifIfd(second);
  ReadDirectoryAt(first, h, tiffBase, tiffBase + h->ifd0Offset, f.get());
  for (int i = 0; i < first->count; ++i) {
    // Only the first IFD0 entry carrying the Exif pointer tag is followed.
    if (first->entries[i].tag == kTagExifPointer) {
      ReadDirectoryAt(second, h, tiffBase, tiffBase + first->entries[i].value, f.get());
      break;
    }
  }
  if (first == &localIfd0) FreeExifIfd(first);
  if (second == &localExif) FreeExifIfd(second);
  // True once the marker and header are read, even when neither directory could be read.
  return true;
}

void PrintExifEntry(const ExifIfdEntry* e) {
  if (e == nullptr) return;
  // Up to four bytes the value is printed as a number. Longer entries print count characters of
  // their data, or nothing when the data was not read.
  if (e->count < 5) {
    std::printf("{tag=%04x, type=%04x, length=%d, value=%d}\n", e->tag, e->type, e->count,
                static_cast<int>(e->value));
  } else {
    std::printf("{tag=%04x, type=%04x, length=%d, valueData='%.*s'}\n", e->tag, e->type, e->count,
                e->data ? e->count : 0, e->data ? reinterpret_cast<const char*>(e->data) : "");
  }
}

void PrintExifIfd(const ExifIfd* ifd) {
  if (ifd == nullptr) return;
  std::printf("numberOfEntries = %d\n{", ifd->count);
  for (int i = 0; i < ifd->count; ++i) {
    std::printf("    ");
    PrintExifEntry(&ifd->entries[i]);
  }
  std::printf("}\n");
}

std::uint32_t GetRawSceneType(const char* path) {
  if (path == nullptr) return 0;
  ExifIfd ifd0{}, exif{};
  if (!ParseJpegExif(nullptr, &ifd0, &exif, path)) return 0;
  // Both directories are printed to standard output before the search.
  PrintExifIfd(&ifd0);
  PrintExifIfd(&exif);
  std::uint32_t value = 0;
  for (int i = 0; i < exif.count; ++i) {
    if (exif.entries[i].tag == kTagSceneType) {
      // The entry's raw 32-bit value field in host order, not a decoded element. The result is 0
      // when the tag is absent or parsing fails.
      value = exif.entries[i].value;
      break;
    }
  }
  FreeExifIfd(&ifd0);
  FreeExifIfd(&exif);
  return value;
}

int LoadUserCommentData(void* out, const char* path) {
  if (path == nullptr) return 0;
  void* trailer = nullptr;
  // Capacity 0 with a null pointer lets ReadAppendedTrailer allocate n bytes, which are freed
  // here.
  const std::int32_t n = ReadAppendedTrailer(&trailer, 0, path);
  if (n > 0) {
    // A trailer takes precedence over EXIF. At most 36 bytes are copied, yet its full length n is
    // returned.
    if (out != nullptr) std::memcpy(out, trailer, std::min<std::int32_t>(n, 36));
    std::free(trailer);
    return n;
  }
  JpegExifHeader header{};
  ExifIfd ifd0{}, exif{};
  if (!ParseJpegExif(&header, &ifd0, &exif, path)) return 0;
  PrintExifIfd(&ifd0);
  PrintExifIfd(&exif);
  int delivered = 0;
  for (int i = 0; i < exif.count; ++i) {
    const ExifIfdEntry& e = exif.entries[i];
    // Only a UserComment with count 36 qualifies. If its data could not be read, the search ends
    // and 0 is returned.
    if (e.tag != kTagUserComment || e.count != 36) continue;
    if (e.data == nullptr) break;
    if (out != nullptr) {
      std::uint32_t words[9];
      // Each of the nine words is converted from the file's byte order into a host integer, so out
      // receives 36 bytes in host order.
      for (int w = 0; w < 9; ++w) words[w] = ReadUInt32(e.data + 4 * w, header.bigEndian);
      std::memcpy(out, words, sizeof words);
    }
    delivered = 36;
    break;
  }
  FreeExifIfd(&ifd0);
  FreeExifIfd(&exif);
  return delivered;
}

// ---- EXIFDataBundle ----

struct EXIFDataBundleImpl {
  virtual ~EXIFDataBundleImpl() = default;
  // Owns the Exiv2 image whose EXIF the lookups read.
  std::unique_ptr<Exiv2::Image> _image;

  // The datum of key when it has an element n; null otherwise.
  const Exiv2::Exifdatum* find(const char* key, int n) const {
    // n is an element index. A datum with too few elements gives null, so callers may pass n to
    // toLong or toRational without further checks.
    if (key == nullptr || n < 0) return nullptr;
    try {
      const Exiv2::ExifData& exif = _image->exifData();
      auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it == exif.end() || n >= it->count()) return nullptr;
      // Points into _image's EXIF and is used by the callers only within the same call.
      return &*it;
    } catch (const std::exception& e) {
      // ExifKey throws for a key Exiv2 does not know; that is traced and treated as absent.
      platform::Trace("EXIF key %s: %s", key, e.what());
      return nullptr;
    }
  }
};

EXIFDataBundle::EXIFDataBundle(const char* path) {
  if (path == nullptr) return;
  exifparser::EnsureExiv2();
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return;
    image->readMetadata();
    // m_impl is assigned only after readMetadata succeeds, and every getter treats a null m_impl
    // as an absent key.
    m_impl = new EXIFDataBundleImpl;
    m_impl->_image.reset(image.release());
  } catch (const std::exception& e) {
    platform::Trace("reading the EXIF of %s: %s", path, e.what());
  }
}

EXIFDataBundle::~EXIFDataBundle() { delete m_impl; }

long EXIFDataBundle::getLong(const char* key, int n) const {
  const Exiv2::Exifdatum* d = m_impl ? m_impl->find(key, n) : nullptr;
  return d ? d->toLong(n) : 0;
}

// The same lookup as getLong.
long EXIFDataBundle::getInteger(const char* key, int n) const { return getLong(key, n); }

std::pair<std::int32_t, std::int32_t> EXIFDataBundle::getRational(const char* key, int n) const {
  const Exiv2::Exifdatum* d = m_impl ? m_impl->find(key, n) : nullptr;
  // A missing key or element gives 0/0, which getRationalAsFloat turns into 0 and
  // getRationalString prints as "0/0".
  if (d == nullptr) return {0, 0};
  const Exiv2::Rational r = d->toRational(n);
  return {r.first, r.second};
}

float EXIFDataBundle::getRationalAsFloat(const char* key, int n) const {
  const auto r = getRational(key, n);
  return RationalToFloat(r.first, r.second);
}

std::string EXIFDataBundle::getRationalString(const char* key, int n) const {
  const auto r = getRational(key, n);
  return std::to_string(r.first) + "/" + std::to_string(r.second);
}

std::string EXIFDataBundle::getSignedDecimalString(const char* key, int n) const {
  const auto [num, den] = getRational(key, n);
  // A zero numerator gives "0" whatever the denominator.
  if (num == 0) return "0";
  std::ostringstream out;
  if (num < 0) {
    // The numerator is widened before it is negated, so the most negative int32 has a positive
    // counterpart. Example: -1/2 gives "-0.5".
    out << "-" << static_cast<float>(-static_cast<long long>(num)) / static_cast<float>(den);
  } else {
    out << static_cast<float>(num) / static_cast<float>(den);
  }
  return out.str();
}

std::string EXIFDataBundle::getFractionString(const char* key, int n) const {
  const auto [num, den] = getRational(key, n);
  if (num == 0) return "0";
  // Example: 5/1 and 5/0 both give "5".
  if (den == 0 || den == 1) return std::to_string(num);
  auto rounded = [](float d) {
    long long k = static_cast<long long>(d);
    // Rounds half up for positive quotients. Example: for 2.6, k starts at 2, and trunc(3.1) = 3 >
    // 2 raises it to 3.
    if (static_cast<long long>(d + 0.5f) > k) ++k;
    return k;
  };
  // Below one, the value is written as 1 over the rounded reciprocal. Example: 1/250 gives
  // "1/250", while 3/4 rounds 1.33 to 1 and gives "1".
  if (num < den) {
    const long long k = rounded(static_cast<float>(den) / static_cast<float>(num));
    return k == 1 ? std::string("1") : "1/" + std::to_string(k);
  }
  // Above one, the result is the rounded quotient: 10/3 gives "3". Equal parts fall through to
  // "1".
  if (den < num) return std::to_string(rounded(static_cast<float>(num) / static_cast<float>(den)));
  return "1";
}

std::string EXIFDataBundle::getString(const char* key, int n) const {
  const Exiv2::Exifdatum* d = m_impl ? m_impl->find(key, n) : nullptr;
  return d ? d->toString(n) : std::string();
}

float EXIFDataBundle::getGPSCoordinate(const char* key) const {
  // Asking for element 2 requires at least three rationals: degrees, minutes and seconds. Example:
  // 51/1, 30/1 and 36/1 give 51 + 0.5 + 0.01 = 51.51, with no sign applied.
  const Exiv2::Exifdatum* d = m_impl ? m_impl->find(key, 2) : nullptr;
  if (d == nullptr) return 0.0f;
  const Exiv2::Rational deg = d->toRational(0), min = d->toRational(1), sec = d->toRational(2);
  return RationalToFloat(deg.first, deg.second) + RationalToFloat(min.first, min.second) / 60.0f +
         RationalToFloat(sec.first, sec.second) / 3600.0f;
}

// ---- One-call writers ----

namespace {

// Copies the source's EXIF, not its IPTC or XMP, into destPath after change edits it. An empty
// EXIF writes nothing and gives false. The source handle is closed after opening on every path.
bool CopyExifWith(const char* destPath, const char* srcPath, void (*change)(Exiv2::ExifData&), const char* what) {
  if (destPath == nullptr || srcPath == nullptr) return false;
  EXIFImageHandle source = OpenEXIFImage(srcPath);
  if (source == nullptr) return false;
  bool ok = false;
  try {
    // A copy, so the source handle's metadata stays unchanged.
    Exiv2::ExifData exif = source->image->exifData();
    if (!exif.empty()) {
      change(exif);
      // destPath receives only this EXIF set, through the same writer SaveEXIFImage uses.
      ok = exifparser::WriteMetadataThroughCopy(destPath, [&exif](Exiv2::Image& dest) { dest.setExifData(exif); },
                                                what);
    }
  } catch (const std::exception& e) {
    platform::Trace("%s: %s", what, e.what());
    ok = false;
  }
  CloseEXIFImage(source);
  return ok;
}

// text is parsed as an unsigned LONG. An existing tag is overwritten with it, and an absent one is
// added only when addWhenAbsent is set.
void SetLong(Exiv2::ExifData& exif, const char* key, const char* text, bool addWhenAbsent) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  Exiv2::ULongValue value;
  value.read(text);
  if (it != exif.end()) {
    it->setValue(&value);
  } else if (addWhenAbsent) {
    exif.add(Exiv2::ExifKey(key), &value);
  }
}

}  // namespace

bool CopyExifResetSceneType(const char* destPath, const char* srcPath) {
  return CopyExifWith(
      destPath, srcPath, [](Exiv2::ExifData& exif) { SetLong(exif, "Exif.Photo.SceneType", "0", false); },
      "copying EXIF with SceneType 0");
}

bool CopyExifSetFileSource(const char* destPath, const char* srcPath) {
  // FileSource is set to the fixed value given, and the tag is added when absent.
  return CopyExifWith(
      destPath, srcPath, [](Exiv2::ExifData& exif) { SetLong(exif, "Exif.Photo.FileSource", "1493172224", true); },
      "copying EXIF with FileSource set");
}

bool TagPanoramaFile(const char* path) {
  if (path == nullptr) return false;
  EXIFImageHandle handle = OpenEXIFImage(path);
  // A null handle from a failed open is still passed on and then closed; CloseEXIFImage accepts
  // null.
  const bool ok = WritePanoramaMetadata(path, handle);
  CloseEXIFImage(handle);
  return ok;
}
