/*
 * Writes an issue or a cross-reference as one JSON object through the caller's writer, each
 * overload opening and closing its own object so that calls can be made one after another inside
 * an array.
 */
#include "internal/paper/paper/paper.h"

namespace crv::paper {

void WriteJson(json::Writer& w, const Issue& issue) {
  w.BeginObject();
  w.Key("code").String(issue.Code);
  w.Key("message").String(issue.Message);
  w.OptionalString("target", issue.Target);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Reference& r) {
  w.BeginObject();
  w.Key("source").String(r.Source);
  w.Key("target").String(r.Target);
  w.OptionalString("strength", r.Strength);
  w.Key("fragment").String(r.Fragment);
  w.Key("label").String(r.Label);
  w.Key("kind").String(r.Kind);
  w.Key("section").String(r.Section);
  w.OptionalString("sha256", r.SHA256);
  w.EndObject();
}

}  // namespace crv::paper
