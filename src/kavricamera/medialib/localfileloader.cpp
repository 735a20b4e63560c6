#include "kavricamera/medialib/localfileloader.h"

#include "platform/files.h"
#include "platform/signalstack.h"
#include "platform/text.h"

CLocalFileLoader::~CLocalFileLoader() { Stop(); }

void CLocalFileLoader::Stop() {
  if (m_stop) m_stop->store(true);
  if (m_thread.joinable()) m_thread.join();
  m_stop.reset();
}

unsigned CLocalFileLoader::Start(const std::wstring& folder, const std::wstring& thumbnailFolder, HWND target,
                                 UINT loadedMessage, UINT emptyMessage) {
  Stop();
  unsigned generation = m_generation.load() + 1;
  if (generation == 0) generation = 1;  // 0 means "no result"
  m_generation.store(generation);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result.clear();
    m_resultGeneration = 0;
  }
  m_stop = std::make_shared<std::atomic<bool>>(false);
  m_scanning.store(true);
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
  if (generation == 0 || generation != m_generation.load() || m_resultGeneration != generation) return false;
  *out = std::move(m_result);
  m_result.clear();
  m_resultGeneration = 0;
  return true;
}

std::wstring MakeLocalFileKey(const std::wstring& fullPath) {
  platform::FileAttributeData data;
  if (!platform::GetFileAttributeData(fullPath, &data)) return fullPath + L"_-";
  return MakeLocalFileKey(fullPath, data.size);
}

std::wstring MakeLocalFileKey(const std::wstring& fullPath, std::uint64_t size) {
  return fullPath + L"_" + std::to_wstring(size);
}
