/*
 * Fills a media file record from the file's attributes and name, formatting its size and its UTC
 * creation date as text.
 */
#include "kavricamera/medialib/fileexploreitem.h"

#include <ctime>

#include "platform/files.h"
#include "platform/text.h"

std::wstring FormatFileSizeText(std::uint64_t bytes) {
  const double s = static_cast<double>(bytes);
  // The unit is chosen by whole megabytes: 1536 bytes is 0 MB and gives "1.50KB", while 1572864
  // bytes is 1 MB and gives "1.50MB".
  const std::uint64_t megabytes = bytes / 1048576u;
  if (megabytes >= 1024) return FormatW(L"%.2lfGB", s / 1073741824.0);
  if (megabytes < 1) return FormatW(L"%.2lfKB", s / 1024.0);
  return FormatW(L"%.2lfMB", s / 1048576.0);
}

void SetExtensionFromName(const std::wstring& name, std::wstring* extension) {
  const size_t dot = name.rfind(L'.');
  // A dot at index 0, as in ".hidden", or no dot at all leaves extension unchanged.
  if (dot != std::wstring::npos && dot >= 1) *extension = name.substr(dot + 1);
}

bool FillFileExploreItemInfo(_tagFileExploreItemInfo& item) {
  platform::FileAttributeData data;
  const bool read = platform::GetFileAttributeData(platform::PathJoin(item.folder, item.fileName), &data);
  item.sizeText.clear();
  item.dateText.clear();
  item.fileSize = 0;
  if (read) {
    item.fileSize = data.size;
    item.sizeText = FormatFileSizeText(data.size);
    const std::time_t t = static_cast<std::time_t>(data.creationTime);
    std::tm utc{};
    if (::gmtime_r(&t, &utc))
      item.dateText = FormatW(L"%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  }
  // extension keeps its earlier value when the name has no usable dot, and typeText keeps its
  // value for any other extension.
  SetExtensionFromName(item.fileName, &item.extension);
  const std::wstring lower = platform::ToLowerAscii(item.extension);
  if (lower == L"png") {
    item.typeText = L"PNG File";
  } else if (lower == L"jpg" || lower == L"jpeg") {
    item.typeText = L"JPEG File";
  } else if (lower == L"mp4") {
    item.typeText = L"MP4 File";
  }
  return read;
}
