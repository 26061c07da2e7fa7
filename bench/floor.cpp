// The floor every read of a corpus is measured against: reading and hashing (SHA-256) every
// file the receipts of a data directory name, on a fixed number of threads.
//
//   crv_bench_floor DATA_DIR [--threads N] [--runs R] [--stat]
//
// With --stat, the floor of the on-change mode instead: one lstat (fstatat below the
// directory, not following links) of every receipt and every receipted file, which is the
// least a read must do to see any change made through the file system.
//
// The receipts are read and their file lists collected before the clock starts; each run
// then reads every named file whole into a per-thread buffer and hashes it, the threads
// taking files from one shared counter. A digest that differs from its receipt fails the
// run (the corpus is not what the store would accept). Prints one JSON object: the number
// of files and bytes, and the seconds of every run and their median.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

struct File {
  std::string path;
  std::string sha256;
  std::string name;  // in crv/
};

std::string hex(const unsigned char* d, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

// Reads `path` whole into `buf` (reused between files).
bool readAll(const std::string& path, std::vector<char>& buf, size_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    if (buf.size() - used < 65536) buf.resize(std::max<size_t>(buf.size() * 2, 1 << 20));
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  *size = used;
  return true;
}

std::vector<File> receiptedFiles(const std::string& root) {
  std::vector<File> files;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/receipts")) {
    if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    nlohmann::json receipt = nlohmann::json::parse(in);
    for (const auto& [name, hash] : receipt.at("files").items()) {
      files.push_back(File{root + "/crv/" + name, hash.get<std::string>(), name});
    }
  }
  return files;
}

// One pass over every file on `threads` threads; false when a file is unreadable or
// differs from its receipt.
bool pass(const std::vector<File>& files, int threads, size_t* bytes) {
  std::atomic<size_t> next{0}, total{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    std::vector<char> buf;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      size_t size = 0;
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      if (!readAll(files[i].path, buf, &size) ||
          EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
          EVP_DigestUpdate(ctx, buf.data(), size) != 1 ||
          EVP_DigestFinal_ex(ctx, digest, &len) != 1 || hex(digest, len) != files[i].sha256) {
        std::fprintf(stderr, "floor: %s does not match its receipt\n", files[i].path.c_str());
        ok = false;
      }
      total += size;
    }
    EVP_MD_CTX_free(ctx);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  *bytes = total;
  return ok;
}

// One stat pass: every receipt, then every receipted file, looked up below their
// directories on `threads` threads; false when any is missing.
bool statPass(const std::string& root, const std::vector<std::string>& receipts,
              const std::vector<File>& files, int threads) {
  const int receiptsDir = ::open((root + "/receipts").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int crvDir = ::open((root + "/crv").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{receiptsDir >= 0 && crvDir >= 0};
  const size_t total = receipts.size() + files.size();
  auto work = [&] {
    constexpr size_t kChunk = 256;
    for (size_t start; (start = next.fetch_add(kChunk)) < total;) {
      for (size_t i = start; i < std::min(total, start + kChunk); ++i) {
        struct stat st;
        const bool receipt = i < receipts.size();
        const char* name = receipt ? receipts[i].c_str() : files[i - receipts.size()].name.c_str();
        if (::fstatat(receipt ? receiptsDir : crvDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          ok = false;
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  ::close(receiptsDir);
  ::close(crvDir);
  return ok;
}

std::vector<std::string> receiptNames(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/receipts")) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [--threads N] [--runs R] [--stat]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  int threads = 2, runs = 5;
  bool stat = false;
  for (int i = 2; i < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--stat") {
      stat = true;
      --i;
      continue;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "%s needs a value\n", flag.c_str());
      return 2;
    }
    if (flag == "--threads")
      threads = std::atoi(argv[i + 1]);
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (threads < 1 || runs < 1) return 2;

  std::vector<File> files;
  try {
    files = receiptedFiles(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor: reading receipts: %s\n", e.what());
    return 1;
  }
  const std::vector<std::string> receipts = stat ? receiptNames(root) : std::vector<std::string>{};
  std::vector<double> seconds;
  size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (stat ? !statPass(root, receipts, files, threads) : !pass(files, threads, &bytes)) return 1;
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  nlohmann::json out = {{"mode", stat ? "stat" : "read"},
                        {"receipts", receipts.size()},
                        {"files", files.size()},
                        {"bytes", bytes},
                        {"threads", threads},
                        {"runs", seconds},
                        {"median", sorted[sorted.size() / 2]}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
