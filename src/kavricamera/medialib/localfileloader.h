// Local folder scans off the UI thread, and the key that tells local files apart.
//
// CLocalFileLoader runs one recursive folder scan (CFileExploreScanner) at a time on a thread of
// its own. Every scan gets a generation number; a new scan first stops the running one and joins
// its thread, so only the newest scan can deliver. When a scan ends it keeps its result and posts
// the loaded or the empty message to the target window with the generation in wParam; the UI
// thread then takes the result with that generation. A message of an older generation (posted
// before a newer scan started) finds nothing to take and must be ignored.
//
// Threads: Start, Stop, TakeResult and the destructor are for the owner's thread (the UI thread);
// the scan thread only scans, stores its result under the loader's lock and posts. Stop blocks
// until the scan thread has returned, which the scanner's stop flag keeps short (one file).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavricamera/medialib/fileexplorescanner.h"
#include "platform/messages.h"

class CLocalFileLoader {
 public:
  CLocalFileLoader() = default;
  ~CLocalFileLoader();  // stops and joins the scan
  CLocalFileLoader(const CLocalFileLoader&) = delete;
  CLocalFileLoader& operator=(const CLocalFileLoader&) = delete;

  // Stops the running scan (its result and message are dropped), then scans folder recursively,
  // writing thumbnails into thumbnailFolder. At the end posts loadedMessage (at least one dated
  // record) or emptyMessage (none) to target, wParam = the returned generation, lParam 0.
  unsigned Start(const std::wstring& folder, const std::wstring& thumbnailFolder, HWND target, UINT loadedMessage,
                 UINT emptyMessage);
  // Asks the running scan to stop and waits for its thread. Nothing is posted for it.
  void Stop();
  // The result of the scan of this generation, moved out, when it is the newest scan and has a
  // result not yet taken. False otherwise (a stale message, or taken already).
  bool TakeResult(unsigned generation, FileExploreItemMap* out);
  // True when generation is the newest scan's.
  bool IsCurrent(unsigned generation) const { return generation == m_generation.load(); }
  unsigned Generation() const { return m_generation.load(); }
  // True while a scan thread has not finished.
  bool IsScanning() const { return m_scanning.load(); }

 private:
  void Run(unsigned generation, std::wstring folder, std::wstring thumbnailFolder, HWND target, UINT loaded,
           UINT empty, std::shared_ptr<std::atomic<bool>> stop);

  std::thread m_thread;
  std::shared_ptr<std::atomic<bool>> m_stop;
  std::atomic<unsigned> m_generation{0};
  std::atomic<bool> m_scanning{false};
  std::mutex m_lock;                 // guards the three below
  unsigned m_resultGeneration = 0;   // generation of m_result; 0: none
  FileExploreItemMap m_result;
};

// Pictures of recordings opened one by one (through the open-files dialog), made off the UI
// thread, since decoding a first picture of a large recording takes a while.
//
// Add queues a recording; one worker thread makes the pictures in the order they were added
// (ExtractShellThumbnail, saved as "<thumbnail folder><guid>.bmp") and posts message (0, 0) to
// the target after each. The owner takes the finished ones with TakeDone. Stop drops what still
// waits and joins the thread (a picture being made is finished first); the destructor stops. Add,
// TakeDone and Stop are for the owner's thread.
class CVideoThumbnailQueue {
 public:
  struct Done {
    std::wstring videoPath;
    std::wstring thumbnailPath;  // empty: no picture could be made
  };

  CVideoThumbnailQueue() = default;
  ~CVideoThumbnailQueue();
  CVideoThumbnailQueue(const CVideoThumbnailQueue&) = delete;
  CVideoThumbnailQueue& operator=(const CVideoThumbnailQueue&) = delete;

  void Add(const std::wstring& videoPath, const std::wstring& thumbnailFolder, HWND target, UINT message);
  std::vector<Done> TakeDone();
  void Stop();
  // Recordings added and not yet taken back with TakeDone.
  std::size_t Outstanding() const;

 private:
  struct Job {
    std::wstring videoPath;
    std::wstring thumbnailFolder;
    HWND target = nullptr;
    UINT message = 0;
  };
  void Run();

  std::thread m_thread;
  mutable std::mutex m_lock;  // guards the four below
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;
  std::vector<Done> m_done;
  std::size_t m_outstanding = 0;
  bool m_stop = false;
};

// The key of a local file in the list: its full path, "_" and its size in bytes as an unsigned
// 64-bit decimal ("-" when the file's attributes cannot be read). No length limit. Two keys are
// the same file when equal, case-sensitively: same path text and same size.
std::wstring MakeLocalFileKey(const std::wstring& fullPath);
// The same key from a size already known.
std::wstring MakeLocalFileKey(const std::wstring& fullPath, std::uint64_t size);
