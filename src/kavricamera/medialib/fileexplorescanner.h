// The media folder scanner: turns the image and video files of a folder into records grouped by
// creation date, with a picture for each (the image itself, or a thumbnail file written for a
// video) and each video's length. A scanner belongs to the thread that made it and takes no
// lock; the caller's map must not be used elsewhere during a scan. Failures are silent: a folder
// that cannot be listed adds nothing, a video without a thumbnail gets an empty thumbnailPath.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "kavricamera/medialib/fileexploreitem.h"
#include "platform/files.h"
#include "platform/wintypes.h"

// Records by date text ("2026-12-12"), each vector in the order the scan met the files.
using FileExploreItemMap = std::map<std::wstring, std::vector<_tagFileExploreItemInfo>>;

class CFileExploreScanner {
 public:
  static const wchar_t kImageFilter[];
  static const wchar_t kVideoFilter[];

  CFileExploreScanner();
  // thumbnailFolder receives the thumbnail files; names are appended to it directly, so it ends
  // in a separator.
  explicit CFileExploreScanner(const std::wstring& thumbnailFolder);
  ~CFileExploreScanner();

  // Appends the folder's media files to *items, descending depth first into subfolders when
  // recursive (never through a symbolic link to a folder). Video files are listed only when
  // their name contains "AA". Pipes, sockets and devices are passed over, and so are names that
  // do not survive the conversion to wide text (invalid UTF-8): their path could not be opened.
  // A scan given a stop flag returns soon after the flag is set, before the next entry.
  void ScanFolder(const std::wstring& folder, FileExploreItemMap* items, BOOL recursive);

  // Appends the names of the folder's video files (videos) or image files (otherwise), not
  // descending, skipping the name equal to excludeName ignoring case (and pipes, sockets and
  // devices); sorted by name with letter case ignored (as a file manager shows the folder), not
  // in the file system's own listing order.
  void ListFolderFiles(const std::wstring& folder, const std::wstring& excludeName, std::vector<std::wstring>* names,
                       BOOL videos);

  // True when the lower-cased extension of path followed by ";" occurs in filter.
  // Another thread may set *stop to end a scan early; nullptr (the default) scans to the end.
  void SetStopFlag(const std::atomic<bool>* stop) { m_pStop = stop; }
  bool StopRequested() const { return m_pStop && m_pStop->load(std::memory_order_relaxed); }

  static bool MatchExtension(const wchar_t* path, const wchar_t* filter);
  static bool IsImageFile(const wchar_t* path);
  static bool IsVideoFile(const wchar_t* path);
  static bool IsMediaFile(const wchar_t* path);

  // Record fillers from a directory entry: fileName, sizeText, dateText (local creation date),
  // extension and fileSize; the image and video forms also set typeText to "0" or "1".
  // An entry whose times could not be read leaves dateText empty and the size fields 0.
  void FillItemFromFindData(_tagFileExploreItemInfo& item, const platform::FindData& entry);
  void FillImageItem(_tagFileExploreItemInfo& item, const platform::FindData& entry);
  void FillVideoItem(_tagFileExploreItemInfo& item, const platform::FindData& entry);

 private:
  std::wstring thumbnailFolder;
  const std::atomic<bool>* m_pStop = nullptr;
};
