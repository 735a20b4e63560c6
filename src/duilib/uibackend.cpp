#include "duilib/uibackend.h"

#include <mutex>

namespace DuiLib {
namespace {
std::mutex g_backendLock;
std::shared_ptr<IUIBackend>& BackendSlot() {
  static auto* slot = new std::shared_ptr<IUIBackend>;
  return *slot;
}
}  // namespace

IUIBackend& GetUIBackend() {
  std::lock_guard<std::mutex> lock(g_backendLock);
  auto& slot = BackendSlot();
  if (!slot) slot = CreateHeadlessBackend();
  return *slot;
}

void SetUIBackend(std::shared_ptr<IUIBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendLock);
  BackendSlot() = backend ? std::move(backend) : CreateHeadlessBackend();
}

}  // namespace DuiLib
