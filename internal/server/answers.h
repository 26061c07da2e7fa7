// The JSON answers of the list routes, kept for the verified corpus they were computed from.
//
// Such an answer is a function of the corpus and the request's path and query alone, and
// the corpus's answers are a function of its digest (Corpus::digest). When a read finds a
// corpus with the digest of an earlier one (nothing published or changed since), the answer
// made then is sent again instead of being rebuilt. Only the answers of one digest are
// kept: the first use with another drops them.
//
// Thread-safety: every member may be called from any number of threads at once. Cost: a
// map lookup under a mutex. Memory: at most kMaxBytes of answers, then they are dropped
// and kept afresh.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/store/store.h"

namespace crv::server {

class Answers {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  // The answer kept under `key` for `corpus`, or null.
  std::shared_ptr<const std::string> Find(const std::shared_ptr<const store::Corpus>& corpus,
                                          const std::string& key) const;
  // Keeps `answer` under `key` for `corpus`.
  void Keep(const std::shared_ptr<const store::Corpus>& corpus, const std::string& key,
            std::shared_ptr<const std::string> answer);

 private:
  mutable std::mutex mu_;
  std::string digest_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> answers_;
  std::size_t bytes_ = 0;
};

}  // namespace crv::server
