#include "internal/platform/status/status.h"

#include <gtest/gtest.h>

namespace crv {
namespace {

TEST(Status, KindsKeepWhatCallersTestFor) {
  EXPECT_TRUE(Status::OK().ok());
  Status plain = Status::Error("invalid receipt");
  EXPECT_FALSE(plain.ok());
  EXPECT_FALSE(plain.is_http());
  EXPECT_EQ(plain.http_status(), 0);
  EXPECT_EQ(plain.message(), "invalid receipt");

  Status http = Status::Http(404, "Publication not found");
  EXPECT_TRUE(http.is_http());
  EXPECT_EQ(http.http_status(), 404);

  Status missing = Status::FromErrno(ENOENT, "open x");
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_FALSE(missing.IsAlreadyExists());
  EXPECT_EQ(missing.message().rfind("open x: ", 0), 0u);
  EXPECT_TRUE(Status::FromErrno(EEXIST).IsAlreadyExists());
}

Result<int> Half(int n) {
  if (n % 2) return Status::Error("odd");
  return n / 2;
}

Status Chain(int n, int* out) {
  Result<int> r = Half(n);
  CRV_RETURN_IF_ERROR(r.status());
  *out = *r;
  return Status::OK();
}

TEST(Result, CarriesValueOrFailure) {
  int out = 0;
  EXPECT_TRUE(Chain(4, &out).ok());
  EXPECT_EQ(out, 2);
  Status s = Chain(3, &out);
  EXPECT_EQ(s.message(), "odd");
  EXPECT_EQ(Half(3).message(), "odd");
  EXPECT_EQ(Half(4).message(), "");
}

}  // namespace
}  // namespace crv
