#include "kavricamera/medialib/fileexplorescanner.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "kavricamera/medialib/guid.h"
#include "kavricamera/medialib/shellthumbnail.h"
#include "platform/text.h"

const wchar_t CFileExploreScanner::kImageFilter[] =
    L"Image Files(*.jpeg,*.PPM,etc)|*.jpg;*.jpeg;*.flv;*.exif;*.tiff ;*.gif;*.bmp;*.png;*.PGM;*.PBM;*.PNM;*.SVG;|";
const wchar_t CFileExploreScanner::kVideoFilter[] =
    L"Movie Files(*.rmvb,*.mpeg,etc)|*.rm;*.rmvb;*.flv;*.f4v;*.avi;*.3gp;*.mp4;*.wmv;*.mpeg;*.mpga;*.asf;*.mov;*.dv;"
    L"*.mkv;*.mpg;*.trp;*.ts;*.vob;*.xv;*.m4v;*.dpg;|";

namespace {

// Copies source to target through a file beside target, replacing target. The result is not
// needed by the scan.
void copyReplacing(const std::wstring& source, const std::wstring& target) {
  namespace fs = std::filesystem;
  const fs::path to(platform::NativePath(target));
  fs::path partial = to;
  partial += ".part";
  std::error_code ec;
  if (fs::copy_file(platform::NativePath(source), partial, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(partial, to, ec);
  }
  if (ec) fs::remove(partial, ec);
}

}  // namespace

CFileExploreScanner::CFileExploreScanner() = default;
CFileExploreScanner::CFileExploreScanner(const std::wstring& folder) : thumbnailFolder(folder) {}
CFileExploreScanner::~CFileExploreScanner() = default;

bool CFileExploreScanner::MatchExtension(const wchar_t* path, const wchar_t* filter) {
  if (!path || !filter) return false;
  std::wstring p(path);
  const size_t sep = p.find_last_of(L"/\\");
  const std::wstring name = sep == std::wstring::npos ? p : p.substr(sep + 1);
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  std::wstring ext = name.substr(dot);
  if (ext.size() >= 256) return false;  // longer than the split's extension buffer
  ext = platform::ToLowerAscii(ext);
  ext += L";";
  return std::wstring(filter).find(ext) != std::wstring::npos;
}

bool CFileExploreScanner::IsImageFile(const wchar_t* path) { return MatchExtension(path, kImageFilter); }
bool CFileExploreScanner::IsVideoFile(const wchar_t* path) { return MatchExtension(path, kVideoFilter); }
bool CFileExploreScanner::IsMediaFile(const wchar_t* path) { return IsImageFile(path) || IsVideoFile(path); }

void CFileExploreScanner::FillItemFromFindData(_tagFileExploreItemInfo& item, const platform::FindData& entry) {
  item.fileName = entry.name;
  item.fileSize = entry.timeValid ? entry.size : 0;
  item.sizeText = entry.timeValid ? FormatFileSizeText(item.fileSize) : std::wstring();
  item.dateText.clear();
  if (entry.timeValid) {
    const std::time_t t = static_cast<std::time_t>(entry.creationTime);
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&t, &local) && std::strftime(text, sizeof text, "%Y-%m-%d", &local) > 0)
      item.dateText = Utf8ToWide(text);
  }
  SetExtensionFromName(item.fileName, &item.extension);
}

void CFileExploreScanner::FillImageItem(_tagFileExploreItemInfo& item, const platform::FindData& entry) {
  FillItemFromFindData(item, entry);
  item.typeText = L"0";
}

void CFileExploreScanner::FillVideoItem(_tagFileExploreItemInfo& item, const platform::FindData& entry) {
  FillItemFromFindData(item, entry);
  item.typeText = L"1";
}

void CFileExploreScanner::ScanFolder(const std::wstring& folderIn, FileExploreItemMap* items, BOOL recursive) {
  if (folderIn.empty() || !items || StopRequested()) return;
  std::wstring folder = folderIn;
  if (folder.back() != L'/') folder += L'/';

  std::vector<platform::FindData> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::FindData& entry : entries) {
    if (StopRequested()) return;
    if (entry.name.find(L'\xFFFD') != std::wstring::npos) {
      // A name that was not valid UTF-8 came back with replacement characters: the text no
      // longer names the file.
      platform::FileAttributeData probe;
      if (!platform::GetFileAttributeData(folder + entry.name, &probe)) continue;
    }
    if (entry.directory) {
      // A link to a folder is not followed: it could lead back up the tree.
      if (recursive && !entry.symlink) ScanFolder(folder + entry.name, items, recursive);
      continue;
    }
    if (entry.special) continue;  // opening a pipe or a device to read it could block for good
    if (IsImageFile(entry.name.c_str())) {
      _tagFileExploreItemInfo item;
      item.folder = folder;
      FillImageItem(item, entry);
      const std::wstring thumbnail = thumbnailFolder + NewGuidString() + L".bmp";
      item.thumbnailPath = folder + entry.name;
      copyReplacing(item.thumbnailPath, thumbnail);
      if (!item.dateText.empty()) (*items)[item.dateText].push_back(item);
    } else if (IsVideoFile(entry.name.c_str())) {
      if (entry.name.find(L"AA") == std::wstring::npos) continue;
      _tagFileExploreItemInfo item;
      item.folder = folder;
      item.fileName = entry.name;
      item.typeText = L"1";
      FillVideoItem(item, entry);
      item.duration = GetVideoLength(folder, item.fileName);
      item.thumbnailPath = SaveVideoThumbnail(folder + entry.name, thumbnailFolder);
      if (!item.dateText.empty()) (*items)[item.dateText].push_back(item);
    }
  }
}

void CFileExploreScanner::ListFolderFiles(const std::wstring& folder, const std::wstring& excludeName,
                                          std::vector<std::wstring>* names, BOOL videos) {
  if (!names || folder.empty()) return;
  std::vector<platform::FindData> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  const size_t first = names->size();
  for (const platform::FindData& entry : entries) {
    if (entry.directory || entry.special || platform::EqualsNoCase(entry.name, excludeName)) continue;
    if (videos ? IsVideoFile(entry.name.c_str()) : IsImageFile(entry.name.c_str())) names->push_back(entry.name);
  }
  // The file system lists a folder in an order of its own; previous and next go by name, as a
  // file manager shows the folder: letter case ignored, names differing only in case by their
  // exact text, so the order is the same on every run.
  std::sort(names->begin() + static_cast<std::ptrdiff_t>(first), names->end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring la = platform::ToLowerAscii(a), lb = platform::ToLowerAscii(b);
    return la != lb ? la < lb : a < b;
  });
}
