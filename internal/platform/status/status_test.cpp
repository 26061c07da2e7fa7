/*
 * Checks the error values and the two early-return macros. The Status test goes through the
 * factories, comparing code, OS flag, equality and printed form. The remaining tests drive small
 * helpers that fail on chosen inputs, so that a failure has to travel through one or two callers
 * and arrive unchanged.
 */
#include "internal/platform/status/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace crv {
namespace {

TEST(Status, CodesKeepWhatCallersTestFor) {
  EXPECT_TRUE(Status::OK().ok());
  EXPECT_EQ(Status::OK().code(), StatusCode::kOk);
  EXPECT_FALSE(Status::OK().has_code());

  struct Case {
    Status status;
    StatusCode code;
    bool has_code;
  } cases[] = {
      {Status::Error("m"), StatusCode::kUnknown, false},
      {Status::FromErrno(EACCES, "m"), StatusCode::kUnknown, false},
      {Status::InvalidArgument("m"), StatusCode::kInvalidArgument, true},
      {Status::NotFound("m"), StatusCode::kNotFound, true},
      {Status::Conflict("m"), StatusCode::kConflict, true},
      {Status::TooLarge("m"), StatusCode::kTooLarge, true},
      {Status::UnsupportedMediaType("m"), StatusCode::kUnsupportedMediaType, true},
      {Status::Refused("m"), StatusCode::kRefused, true},
      {Status::Internal("m"), StatusCode::kInternal, true},
      {Status::Unavailable("m"), StatusCode::kUnavailable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StatusCodeName(c.code));
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.has_code(), c.has_code);
    // WithCode never sets the OS flag or an errno, and equality compares every member, so the
    // FromErrno case could not match here.
    if (!c.status.is_os()) {
      EXPECT_EQ(Status::WithCode(c.code, "m"), c.status);
    }
    // Only FromErrno keeps an errno; a kNotFound error is not a missing file.
    EXPECT_EQ(c.status.is_os(), c.status.os_errno() != 0);
    EXPECT_FALSE(c.status.IsNotFound());
    EXPECT_FALSE(c.status.IsAlreadyExists());
  }
  // Same code, different text: different errors.
  EXPECT_NE(Status::Conflict("Publication expired"), Status::Conflict("Publication is not open"));
  // Same text, different code: also different errors.
  EXPECT_NE(Status::NotFound("x"), Status::Error("x"));

  Status missing = Status::FromErrno(ENOENT, "open x");
  EXPECT_TRUE(missing.is_os());
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_FALSE(missing.IsAlreadyExists());
  // Searching back from position 0 can match only at the start; the rest is strerror's text, which
  // varies between systems.
  EXPECT_EQ(missing.message().rfind("open x: ", 0), 0u);
  EXPECT_TRUE(Status::FromErrno(EEXIST).IsAlreadyExists());
  // Code and text agree here; the OS flag and the errno alone make the two differ.
  EXPECT_NE(Status::FromErrno(ENOENT), Status::Error(Status::FromErrno(ENOENT).message()));
  // An OS error whose errno was never set is still an OS error.
  EXPECT_TRUE(Status::FromErrno(0, "write x").is_os());

  std::ostringstream out;
  out << Status::NotFound("Publication not found") << "|" << Status::OK();
  EXPECT_EQ(out.str(), "kNotFound: Publication not found|OK");
}

// Fails for odd n, negative ones included, since -3 % 2 is -1 and so nonzero.
Result<int> Half(int n) {
  if (n % 2) return Status::Conflict("odd");
  return n / 2;
}

// Writes out only on success; a failure leaves through the macro before the assignment.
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
  EXPECT_EQ(s, Status::Conflict("odd"));
  EXPECT_EQ(Half(3).message(), "odd");
  EXPECT_EQ(Half(4).message(), "");
}

// Two uses in one function (distinct hidden names), a declared and an existing left-hand
// side, a move-only value, and a Result-returning caller.
Result<int> Quarter(int n) {
  // The macro expands to plain statements without a block of its own, so half stays in scope for
  // the next step.
  CRV_ASSIGN_OR_RETURN(int half, Half(n));
  int quarter = 0;
  CRV_ASSIGN_OR_RETURN(quarter, Half(half));
  return quarter;
}

Result<std::unique_ptr<int>> Boxed(int n) {
  if (n < 0) return Status::InvalidArgument("negative");
  return std::make_unique<int>(n);
}

Status Unbox(int n, int* out) {
  // A unique_ptr cannot be copied, so this compiles only because the macro moves the value out of
  // the Result.
  CRV_ASSIGN_OR_RETURN(std::unique_ptr<int> box, Boxed(n));
  *out = *box;
  return Status::OK();
}

TEST(AssignOrReturn, AssignsTheValueOrReturnsTheFailure) {
  // 8 is halved to 4, then to 2. Below, 6 gives 3, which the second step refuses, and 5 is refused
  // at once.
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).status(), Status::Conflict("odd"));  // the second step fails
  EXPECT_EQ(Quarter(5).status(), Status::Conflict("odd"));  // the first step fails

  int out = -1;
  EXPECT_TRUE(Unbox(7, &out).ok());
  EXPECT_EQ(out, 7);
  // Set back from 7, so the last check shows that the failed call left out alone.
  out = -1;
  EXPECT_EQ(Unbox(-1, &out), Status::InvalidArgument("negative"));
  EXPECT_EQ(out, -1);
}

}  // namespace
}  // namespace crv
