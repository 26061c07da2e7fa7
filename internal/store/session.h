// Publication sessions on disk: .server/sessions/<id>/session.json, and the daily sequence
// counters in .server/sequences.json that hand out publication prefixes.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"
#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/store.h"

namespace crv::store {

// The session directory of `id`; kNotFound "Publication not found" for a malformed id.
Result<std::string> sessionPath(const std::string& root, std::string_view id);

// Reads the session `id`. The receipt of its prefix, when it names this session, makes it
// "committed" with the result rebuilt from the receipt; otherwise an expiry at or before
// `now` makes it "expired". Neither change is written back.
Result<Session> loadSession(const std::string& root, std::string_view id, const Clock& now);

// Rewrites session.json of `session` whole (atomicJSON).
Status writeSession(const std::string& root, const Session& session);

// Reserves the next prefix of the Beijing date of `now`: one above the stored counter and
// above every sequence number of that date among the files of crv/ and receipts/ (names
// whose number lies beyond int64 are not counted). kConflict "Invalid sequence state", with
// nothing written, when sequences.json is not an object of non-negative integers (or nulls)
// or when the greatest number of the date is already INT64_MAX, which has no next.
Result<std::string> allocate(const std::string& root, timefmt::Instant now);

}  // namespace crv::store
