#include <cstdint>
#include <map>
#include <string>

#include "internal/paper/names/names.h"
#include "internal/platform/json/json.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"
#include "internal/store/session.h"
#include "internal/store/snapshot.h"

namespace crv::store {

Result<std::string> allocate(const std::string& root, timefmt::Instant now) {
  const std::string today = timefmt::DatePart(timefmt::BeijingDate(now));
  const std::string path = layout::SequencesFile(root);

  // Counters go back to the file as exact integers: a JSON number written as a double
  // would round numbers above 2^53 down, and a later call would hand out one of them again.
  std::map<std::string, int64_t> counters;
  Result<std::string> text = safeRead(path);
  if (text.ok()) {
    Result<json::Value> v = json::Parse(*text);
    if (!v.ok() || !v->is_object()) return Status::Conflict("Invalid sequence state");
    for (const auto& [date, count] : v->as_object()) {
      if (count.is_null()) continue;  // null leaves the counter empty
      // A negative counter would produce a malformed prefix.
      if (!count.AsInt() || *count.AsInt() < 0) return Status::Conflict("Invalid sequence state");
      counters[date] = *count.AsInt();
    }
  } else if (!text.status().IsNotFound()) {
    return text.status();
  }

  int64_t counter = 0;
  if (auto it = counters.find(today); it != counters.end()) counter = it->second;
  // Files of today, published or orphaned, and receipts keep their numbers even when the
  // stored counter is lost or stale.
  for (const std::string& dir : {layout::PublishedDir(root), layout::ReceiptsDir(root)}) {
    CRV_ASSIGN_OR_RETURN(std::vector<std::string> names, listDir(dir));
    for (const std::string& name : names) {
      std::string_view date;
      int64_t seq = 0;
      if (names::ReadSequence(name, &date, &seq) && date == today && seq > counter) counter = seq;
    }
  }
  // The last number a counter can hold has no successor; nothing is written.
  if (counter == INT64_MAX) return Status::Conflict("Invalid sequence state");
  ++counter;
  counters[today] = counter;
  CRV_RETURN_IF_ERROR(atomicJSON(path, [&counters](json::Writer& w) {
    w.BeginObject();
    for (const auto& [date, count] : counters) w.Key(date).Int(count);
    w.EndObject();
  }));

  return names::Prefix(today, counter);
}

}  // namespace crv::store
