/*
 * Keeps answers in one map that belongs to a single digest. Keep empties the map when the digest
 * changes or the new answer would pass the byte budget; Find gives null unless the corpus carries
 * the current digest.
 */
#include "internal/server/answers.h"

#include <utility>

namespace crv::server {

std::shared_ptr<const std::string> Answers::Find(const std::shared_ptr<const store::Corpus>& corpus,
                                                 const std::string& key) const {
  std::lock_guard<std::mutex> hold(mu_);
  // digest_ starts out empty, so without the first test a corpus lacking a digest would compare
  // equal to it.
  if (corpus->digest.empty() || corpus->digest != digest_) return nullptr;
  auto it = answers_.find(key);
  return it == answers_.end() ? nullptr : it->second;
}

void Answers::Keep(const std::shared_ptr<const store::Corpus>& corpus, const std::string& key,
                   std::shared_ptr<const std::string> answer) {
  std::lock_guard<std::mutex> hold(mu_);
  if (corpus->digest.empty()) return;
  if (corpus->digest != digest_ || bytes_ + answer->size() > kMaxBytes) {
    answers_.clear();
    bytes_ = 0;
    digest_ = corpus->digest;
  }
  if (answer->size() > kMaxBytes) return;
  auto [it, inserted] = answers_.emplace(key, answer);
  // A key already present keeps its earlier answer, so its bytes must not be counted twice.
  if (inserted) bytes_ += answer->size();
}

}  // namespace crv::server
