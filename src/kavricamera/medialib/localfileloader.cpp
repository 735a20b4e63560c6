/*
 * Runs folder scans and video thumbnail jobs on worker threads, and builds file keys.
 * CLocalFileLoader gives each scan a generation and its own shared stop flag. The scan thread
 * stores its map under m_lock, tagged with that generation. TakeResult accepts the map only when
 * the tag, the requested number and the loader's current generation all agree.
 * CVideoThumbnailQueue starts its worker on an Add when no thread is running. m_outstanding counts
 * added jobs and goes down as Stop drops queued ones or TakeDone hands finished ones back.
 */
#include "kavricamera/medialib/localfileloader.h"

#include <algorithm>

#include "kavricamera/medialib/shellthumbnail.h"
#include "platform/files.h"
#include "platform/signalstack.h"
#include "platform/text.h"

CLocalFileLoader::~CLocalFileLoader() { Stop(); }

void CLocalFileLoader::Stop() {
  if (m_stop) m_stop->store(true);
  if (m_thread.joinable()) m_thread.join();
  // With the handle dropped, a Stop when no scan runs skips the store; each Start makes a fresh
  // flag, so a stopped flag is never reused.
  m_stop.reset();
}

unsigned CLocalFileLoader::Start(const std::wstring& folder, const std::wstring& thumbnailFolder, HWND target,
                                 UINT loadedMessage, UINT emptyMessage) {
  Stop();
  unsigned generation = m_generation.load() + 1;
  // Example: after 4294967295 the increment wraps to 0, which is skipped, so the next scan gets 1.
  if (generation == 0) generation = 1;  // 0 means "no result"
  m_generation.store(generation);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result.clear();
    m_resultGeneration = 0;
  }
  m_stop = std::make_shared<std::atomic<bool>>(false);
  m_scanning.store(true);
  // The thread receives its own copy of the flag's shared pointer, so the flag lives as long as
  // the thread does.
  m_thread = std::thread(&CLocalFileLoader::Run, this, generation, folder, thumbnailFolder, target, loadedMessage,
                         emptyMessage, m_stop);
  return generation;
}

void CLocalFileLoader::Run(unsigned generation, std::wstring folder, std::wstring thumbnailFolder, HWND target,
                           UINT loaded, UINT empty, std::shared_ptr<std::atomic<bool>> stop) {
  platform::EnsureSignalStackForThisThread();
  CFileExploreScanner scanner(platform::WithTrailingSeparator(thumbnailFolder));
  scanner.SetStopFlag(stop.get());
  FileExploreItemMap groups;
  scanner.ScanFolder(folder, &groups, TRUE);
  // A stopped scan stores nothing and posts nothing, so no message of its generation ever arrives.
  if (stop->load()) {
    m_scanning.store(false);
    return;
  }
  const bool found = !groups.empty();
  if (found) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result = std::move(groups);
    m_resultGeneration = generation;
  }
  m_scanning.store(false);  // before the post, so the message's receiver sees the scan ended
  PostMessageW(target, found ? loaded : empty, generation, 0);
}

bool CLocalFileLoader::TakeResult(unsigned generation, FileExploreItemMap* out) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Three refusals: 0 is never a real scan; a newer Start has made the number stale; or the result
  // was already taken or never stored.
  if (generation == 0 || generation != m_generation.load() || m_resultGeneration != generation) return false;
  *out = std::move(m_result);
  m_result.clear();
  m_resultGeneration = 0;
  return true;
}

CVideoThumbnailQueue::~CVideoThumbnailQueue() { Stop(); }

void CVideoThumbnailQueue::Add(const std::wstring& videoPath, const std::wstring& thumbnailFolder, HWND target,
                               UINT message) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_jobs.push_back(Job{videoPath, thumbnailFolder, target, message});
  ++m_outstanding;
  if (!m_thread.joinable()) m_thread = std::thread(&CVideoThumbnailQueue::Run, this);
  m_wake.notify_one();
}

std::vector<CVideoThumbnailQueue::Done> CVideoThumbnailQueue::TakeDone() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<Done> done;
  done.swap(m_done);
  m_outstanding -= std::min(m_outstanding, done.size());
  return done;
}

std::size_t CVideoThumbnailQueue::Outstanding() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_outstanding;
}

void CVideoThumbnailQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    // Queued jobs that never ran leave the count here; finished ones waiting in m_done stay
    // counted until TakeDone.
    m_outstanding -= std::min(m_outstanding, m_jobs.size());
    m_jobs.clear();
    m_wake.notify_one();
  }
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_lock);
  m_stop = false;  // a later Add starts a new thread
}

void CVideoThumbnailQueue::Run() {
  platform::EnsureSignalStackForThisThread();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
      // The stop flag is checked before the queue, so a wake after Stop ends the thread even if
      // jobs remain.
      if (m_stop) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // The picture is made with the lock released, so Add, TakeDone and Outstanding do not wait for
    // decoding.
    Done done{job.videoPath,
              SaveVideoThumbnail(job.videoPath, platform::WithTrailingSeparator(job.thumbnailFolder))};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_done.push_back(std::move(done));
    }
    PostMessageW(job.target, job.message, 0, 0);
  }
}

std::wstring MakeLocalFileKey(const std::wstring& fullPath) {
  platform::FileAttributeData data;
  // Example: a 1024-byte file at /v/a.mp4 gives "/v/a.mp4_1024"; one whose attributes cannot be
  // read gives "/v/a.mp4_-".
  if (!platform::GetFileAttributeData(fullPath, &data)) return fullPath + L"_-";
  return MakeLocalFileKey(fullPath, data.size);
}

std::wstring MakeLocalFileKey(const std::wstring& fullPath, std::uint64_t size) {
  return fullPath + L"_" + std::to_wstring(size);
}
