/*
 * Checks the two tables that decide how a failure ends: Status code to exit status, and HTTP
 * status to code. The rows call ExitStatusFor and AnswerFailure directly, so no server is
 * involved. The second test also chains both functions, which ties a server's refusal to exit
 * status 1.
 */
#include "cmd/crv/api.h"

#include <gtest/gtest.h>

namespace crv::client {
namespace {

TEST(ExitStatusFor, EveryCodeHasOneExitStatus) {
  const struct {
    Status status;
    int exit;
  } cases[] = {
      {Status::OK(), kExitOk},
      {Status::Unavailable("cannot connect to h: refused"), kExitNetwork},
      {Status::Error("plain"), kExitNetwork},
      {Status::FromErrno(ENOENT, "open paper.html"), kExitRefused},
      {Status::InvalidArgument("Invalid query"), kExitRefused},
      {Status::NotFound("Publication not found"), kExitRefused},
      {Status::Conflict("Publication expired"), kExitRefused},
      {Status::TooLarge("Request exceeds 32 MiB"), kExitRefused},
      {Status::UnsupportedMediaType("Expected JSON object"), kExitRefused},
      {Status::Refused("out exists; crv get --force replaces it"), kExitRefused},
      {Status::Internal("Storage unavailable"), kExitRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.message());
    EXPECT_EQ(ExitStatusFor(c.status), c.exit);
  }
}

TEST(AnswerFailure, StatusBecomesCodeWithTheTextAsSent) {
  // 499 and 500 stand on both sides of the boundary where an unlisted status changes from kRefused
  // to kInternal. 503 matters for the chained check: it says "unavailable", yet must end as a
  // refusal and not as kUnavailable's exit status 3.
  const struct {
    int http;
    StatusCode code;
  } cases[] = {
      {400, StatusCode::kInvalidArgument},
      {404, StatusCode::kNotFound},
      {409, StatusCode::kConflict},
      {413, StatusCode::kTooLarge},
      {415, StatusCode::kUnsupportedMediaType},
      {500, StatusCode::kInternal},
      {503, StatusCode::kInternal},
      {599, StatusCode::kInternal},
      {401, StatusCode::kRefused},
      {403, StatusCode::kRefused},
      {405, StatusCode::kRefused},
      {302, StatusCode::kRefused},
      {499, StatusCode::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http);
    Status s = AnswerFailure(c.http, "Some sentence");
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), "Some sentence");
    // A server's refusal, whatever its status, is never taken for a network failure.
    EXPECT_EQ(ExitStatusFor(s), kExitRefused);
  }
}

}  // namespace
}  // namespace crv::client
