/*
 * Keeps a process-wide table of resource pointers and sizes keyed by id and type, behind one
 * mutex. A second registration of the same pair replaces the first.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::mutex& lock() {
  // Never freed, so static initialisers elsewhere and code running at exit can still use it.
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::pair<int, std::string>, ResourceData>& table() {
  static auto* t = new std::map<std::pair<int, std::string>, ResourceData>;
  return *t;
}
}  // namespace

void RegisterResource(int id, const std::string& type, const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> guard(lock());
  table()[{id, type}] = ResourceData{data, size};
}

ResourceData FindResourceData(int id, const std::string& type) {
  std::lock_guard<std::mutex> guard(lock());
  auto it = table().find({id, type});
  return it == table().end() ? ResourceData{} : it->second;
}

}  // namespace platform
