/*
 * Turns the configured settings into a running server and closes it again. The settings are
 * checked and the UI and store are opened before any Server object exists, so a failure returns an
 * error and never a half-built server. The finished object owns the store, the UI, the search
 * texts and the answers. Closing hands back the store's own status.
 */
#include "internal/server/server.h"

#include "internal/platform/crypto/crypto.h"
#include "internal/server/answers.h"
#include "internal/server/origin.h"
#include "internal/server/search_texts.h"
#include "internal/store/store.h"
#include "internal/web/web.h"

namespace crv::server {

Server::Server() = default;
Server::~Server() = default;

Result<std::unique_ptr<Server>> Server::New(std::string_view listen, std::string_view origin,
                                            std::string_view data_dir,
                                            std::string_view token_sha256,
                                            std::string_view assets_dir,
                                            std::string_view verification,
                                            int64_t full_verification_seconds, bool reader_extras) {
  if (!isHTTPOrigin(origin)) return Status::Error("origin must be an HTTP(S) origin");
  if (origin.ends_with('/')) origin.remove_suffix(1);

  // The configuration keeps the hex text, while tokenHash gets the decoded bytes.
  Result<std::string> hash = crypto::HexDecode(token_sha256);
  if (!hash.ok() || hash->size() != crypto::kSha256Size) {
    return Status::Error("token_sha256 must be a SHA-256 hex digest");
  }
  if (data_dir.empty()) return Status::Error("data_dir is required");

  CRV_ASSIGN_OR_RETURN(web::UI ui,
                       web::UI::New(assets_dir, web::Options{.reader_extras = reader_extras}));
  store::Options options;
  // An empty setting and "every-read" both leave the store's default mode in place; other words
  // are refused.
  if (verification == "on-change") {
    options.verification = store::Verification::kOnChange;
  } else if (!verification.empty() && verification != "every-read") {
    return Status::Error("verification must be \"every-read\" or \"on-change\"");
  }
  if (full_verification_seconds < 0) {
    return Status::Error("full_verification_seconds must not be negative");
  }
  // Zero keeps the default interval of the store's options.
  if (full_verification_seconds > 0) {
    options.full_pass_interval = std::chrono::seconds(full_verification_seconds);
  }
  // Opened after every setting has passed, so a bad one is reported before the data directory is
  // touched.
  CRV_ASSIGN_OR_RETURN(std::unique_ptr<store::Store> storage, store::Store::New(data_dir, options));

  std::unique_ptr<Server> s(new Server());
  s->config.Listen = std::string(listen);
  s->config.Origin = std::string(origin);
  s->config.DataDir = std::string(data_dir);
  s->config.TokenSHA256 = std::string(token_sha256);
  s->config.AssetsDir = std::string(assets_dir);
  s->config.Verification = std::string(verification);
  s->config.FullVerificationSeconds = full_verification_seconds;
  s->config.ReaderExtras = reader_extras;
  s->storage = std::move(storage);
  s->ui = std::make_unique<web::UI>(std::move(ui));
  s->searchTexts = std::make_unique<SearchTexts>();
  s->answers = std::make_unique<Answers>();
  s->tokenHash = std::move(hash).value();
  return s;
}

Status Server::Close() { return storage->Close(); }

}  // namespace crv::server
