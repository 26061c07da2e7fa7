#include "internal/store/store.h"

namespace crv::store {

std::string Hash(std::string_view) { return std::string(); }

Result<std::unique_ptr<Store>> Store::New(std::string_view) {
  return Status::Error("store not built yet");
}

Store::Store(std::string root_dir, int lock_fd) : root(std::move(root_dir)), lock(lock_fd) {
  Now = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
}

Store::~Store() { (void)Close(); }

Status Store::Close() { return Status::OK(); }

Status Store::verifyCorpusOnOpen() { return Status::OK(); }

}  // namespace crv::store
