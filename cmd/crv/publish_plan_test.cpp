/*
 * Table tests for the publish decisions and for decoding the server's answers. Sessions are built
 * by small helpers, and a two-file fixture supplies both a link plan and versions published from
 * it. The fixture hashes the output of the same RewriteLinks that the search uses, so those tests
 * check that the two sides agree, not a fixed digest.
 */
#include "cmd/crv/publish_plan.h"

#include <gtest/gtest.h>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"

namespace crv::client {
namespace {

using Action = ResumeDecision::Action;

const std::string kId(32, 'a');

// Expects an upload name that begins with a 64-character digest, which it cuts out as the file's
// sha256. The published name ends in .png even for a csv, which does not matter here because
// DecideResume reads only the upload name.
StagedFile staged(const std::string& upload_name) {
  return {"261215-003-01-" + upload_name.substr(0, 6) + ".png", upload_name.substr(0, 64),
          upload_name};
}

// The state is passed as plain text, so the table also pins the strings behind the store
// constants: if "expired" stopped matching its constant, that case would come out as a resume.
SessionLookup found(const std::string& state, std::vector<StagedFile> files = {},
                    std::optional<PublishResult> result = std::nullopt) {
  SessionLookup l;
  l.kind = SessionLookup::Kind::kFound;
  l.session.id = kId;
  l.session.prefix = "261215-003";
  l.session.state = state;
  l.session.attachments = std::move(files);
  l.session.result = std::move(result);
  return l;
}

TEST(DecideResumeTest, ResumesOnlyAnOpenPublicationHoldingNothingUnlinked) {
  const std::string fig = std::string(64, '1') + ".png";
  const std::string csv = std::string(64, '2') + ".csv";
  const std::string old_fig = std::string(64, '3') + ".png";
  // Recorded under "fp-now". A case that passes "fp-edited" therefore plays a paper changed since
  // the publication was opened.
  const OpenPublication open{kId, "261215-003", "2026-12-15", "fp-now"};
  PublishResult result;
  result.entry = "261215-003-abcdef.html";
  SessionLookup unknown;
  // Its session stays at the defaults, because DecideResume returns for this kind before reading
  // it.
  unknown.kind = SessionLookup::Kind::kUnknown;

  struct Case {
    const char* name;
    std::optional<OpenPublication> open;
    std::string fingerprint;
    SessionLookup server;
    Action action;
    bool current;
    std::string note;  // start of the note
  };
  // The linked files are fig and csv in every case. Staging fig and old_fig therefore leaves one
  // unlinked file, which gives the "holds 1 staged file(s)" note, while staging fig alone still
  // resumes. The edited paper with both files staged resumes as well, since the fingerprint
  // matters only once a publication is committed.
  const Case cases[] = {
      {"nothing recorded", std::nullopt, "fp-now", {}, Action::kPrepare, false, ""},
      {"unknown to the server", open, "fp-now", unknown, Action::kPrepare, false,
       "publication " + kId + " is unknown to the server; preparing a new one"},
      {"expired", open, "fp-now", found("expired"), Action::kPrepare, false,
       "publication " + kId + " expired at Beijing midnight"},
      {"open, nothing staged", open, "fp-now", found("ready"), Action::kResume, false,
       "resuming publication " + kId + " (prefix 261215-003)"},
      {"open, part of the linked files staged", open, "fp-now", found("ready", {staged(fig)}),
       Action::kResume, false, "resuming"},
      {"open, the paper changed but links the same files", open, "fp-edited",
       found("ready", {staged(fig), staged(csv)}), Action::kResume, false, "resuming"},
      {"open, a staged file no longer linked", open, "fp-now",
       found("ready", {staged(fig), staged(old_fig)}), Action::kPrepare, false,
       "publication " + kId + " holds 1 staged file(s) the paper no longer links"},
      {"published by an earlier run of these inputs", open, "fp-now",
       found("committed", {}, result), Action::kAdoptCommitted, true,
       "publication " + kId + " was published as 261215-003-abcdef.html by an earlier run"},
      {"published from another version", open, "fp-edited", found("committed", {}, result),
       Action::kAdoptCommitted, false,
       "publication " + kId + " was published as 261215-003-abcdef.html from another"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeDecision d = DecideResume(c.open, c.fingerprint, {fig, csv}, c.server);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.current, c.current);
    // Compares only the start of the note, so a case can give as much of the text as it cares
    // about.
    EXPECT_EQ(d.note.substr(0, c.note.size()), c.note);
    // An empty start would match any note, so silence has to be checked separately.
    if (c.note.empty()) {
      EXPECT_EQ(d.note, "");
    }
  }
}

// A plan of two local files, as PlanLinks makes it, for a source linking both.
struct Fixture {
  std::string source = "<img src=\"a.png\"><a href=\"b.csv\">b</a>";
  LinkPlan plan;
  Fixture() {
    plan.sites = FindLinks(source);
    // The index serves as both file number and link site, so the files must stay in the order in
    // which the source links them: a.png first, then b.csv.
    for (size_t i = 0; i < 2; ++i) {
      const std::string bytes = i == 0 ? "png" : "csv";
      LocalFile f;
      f.path = i == 0 ? "/d/a.png" : "/d/b.csv";
      f.sha256 = crypto::Sha256Hex(bytes);
      f.upload_name = f.sha256 + (i == 0 ? ".png" : ".csv");
      plan.files.push_back(f);
      LinkAction a;
      a.site = i;
      a.upload_name = f.upload_name;
      a.sha256 = f.sha256;
      plan.actions.push_back(a);
    }
  }
  // The version published with the files under these names.
  PublishedVersion published(const std::string& a, const std::string& b) const {
    std::map<std::string, std::string> staged = {{plan.files[0].upload_name, a},
                                                 {plan.files[1].upload_name, b}};
    PublishedVersion v;
    v.entry = "/crv/261215-001-000000.html";
    // Takes bare names for the rewrite, but the attachments below record them with "/crv/" in
    // front. AlreadyPublished has to strip that prefix to reproduce these bytes and so reach the
    // same digest.
    v.sha256 = crypto::Sha256Hex(RewriteLinks(source, plan, staged).value());
    v.attachments = {{plan.files[0].sha256, "/crv/" + a}, {plan.files[1].sha256, "/crv/" + b}};
    return v;
  }
};

TEST(AlreadyPublishedTest, FindsAVersionByFingerprintOrByTheRewrittenBytes) {
  Fixture f;
  PaperRecord record;
  record.published.push_back(f.published("261215-001-01-aaaaaa.png", "261215-001-02-bbbbbb.csv"));
  // By the bytes: the recorded attachment names reproduce the published paper.
  EXPECT_EQ(AlreadyPublished(f.source, f.plan, "fp", record), &record.published[0]);
  // A source that differs (one more character) is not published.
  EXPECT_EQ(AlreadyPublished(f.source + " ", f.plan, "fp", record), nullptr);
  // A regenerated file (another digest) is not among the recorded attachments.
  Fixture regenerated;
  // Changing the digest in the file list is enough: the lookup among the attachments fails at the
  // second file, before anything is rewritten.
  regenerated.plan.files[1].sha256 = std::string(64, 'f');
  EXPECT_EQ(AlreadyPublished(regenerated.source, regenerated.plan, "fp", record), nullptr);
  // A version converted from the first state file has no attachments, only its fingerprint.
  PaperRecord converted;
  // The empty attachments hold neither linked digest, so the search by bytes skips this version
  // and only the fingerprint can find it. That is why "fp-old" matches and "fp-new" does not.
  converted.published.push_back({"/crv/261215-001-000000.html", "x", "", "fp-old", "", {}});
  EXPECT_EQ(AlreadyPublished(f.source, f.plan, "fp-old", converted), &converted.published[0]);
  EXPECT_EQ(AlreadyPublished(f.source, f.plan, "fp-new", converted), nullptr);
}

TEST(PlaceholderTest, StandInsAreNeverPublishedNamesAndTheirIssuesAreRecognised) {
  Fixture f;
  std::map<std::string, std::string> names = PlaceholderNames(f.plan);
  ASSERT_EQ(names.size(), 2u);
  // The first file is numbered 01, not 00, because the placeholder takes its index plus one.
  const std::string png = names.at(f.plan.files[0].upload_name);
  EXPECT_EQ(png, "000000-000-01-" + f.plan.files[0].sha256.substr(0, 6) + ".png");
  EXPECT_TRUE(names::IsPublishedName(png));
  struct Case {
    CheckIssue issue;
    bool placeholder;
  };
  // The first two cases show that the directory and the fragment are ignored when names are
  // compared. A missing target with an ordinary published name stays a real issue, and so does a
  // placeholder reported under any code other than missing_target.
  const Case cases[] = {
      {{"missing_target", "/crv/" + png, "Referenced file is unavailable"}, true},
      {{"missing_target", png + "#x", "Referenced file is unavailable"}, true},
      {{"missing_target", "/crv/261215-001-01-aaaaaa.png", "Referenced file is unavailable"},
       false},
      {{"hash_mismatch", "/crv/" + png, "Referenced file does not match data-sha256"}, false},
      {{"html", "", "unsupported element div"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlaceholderIssue(c.issue, names), c.placeholder)
        << c.issue.code << " " << c.issue.target;
  }
}

// Each text is valid JSON, since value() is taken from the parse before decoding. A refusal
// therefore comes from the decoder and not from the syntax.
TEST(DecodeTest, MissingOrMistypedMembersAreRefusalsNotEmptyText) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The refused sessions lack an id or give it as a number, use the state "open", claim to be
  // committed without a result, or hold an attachment without its sha256.
  const Case sessions[] = {
      {R"({"id":"a","prefix":"261215-001","state":"ready","attachments":[]})", true},
      {R"({"id":"a","prefix":"261215-001","state":"ready","attachments":[{"file":"/crv/261215-001-01-abcdef.png","sha256":"x","upload_name":"u"}]})",
       true},
      {R"({"prefix":"261215-001","state":"ready"})", false},
      {R"({"id":"a","prefix":"261215-001","state":"open"})", false},
      {R"({"id":"a","prefix":"261215-001","state":"committed"})", false},
      {R"({"id":"a","prefix":"261215-001","state":"ready","attachments":[{"file":"x.png","upload_name":"u"}]})",
       false},
      {R"({"id":7,"prefix":"261215-001","state":"ready"})", false},
  };
  for (const Case& c : sessions) {
    EXPECT_EQ(DecodeSession(json::Parse(c.json).value()).ok(), c.ok) << c.json;
  }
  // A negative verdict has to bring at least one error, and an error needs its code but may leave
  // out the target. The verdict itself must be a boolean, so "yes" is refused.
  const Case checks[] = {
      {R"({"valid":true,"errors":[]})", true},
      {R"({"valid":false,"errors":[{"code":"html","message":"m"}]})", true},
      {R"({"valid":false})", false},
      {R"({"valid":false,"errors":[]})", false},
      {R"({"valid":"yes","errors":[]})", false},
      {R"({"valid":false,"errors":[{"message":"m"}]})", false},
  };
  for (const Case& c : checks) {
    EXPECT_EQ(DecodeCheck(json::Parse(c.json).value()).ok(), c.ok) << c.json;
  }
  // Full digest length, so that the accepted result carries a well-formed sha256.
  const std::string sha(64, 'a');
  struct ResultCase {
    std::string json;
    bool ok;
  };
  // The refused results have an entry not shaped like a published name, no digest, or an error in
  // place of a result.
  const ResultCase results[] = {
      {R"({"entry":"/crv/261215-001-aaaaaa.html","sha256":")" + sha + R"(","created":[]})", true},
      {R"({"entry":"/crv/x.html","sha256":")" + sha + R"("})", false},
      {R"({"entry":"/crv/261215-001-aaaaaa.html"})", false},
      {R"({"error":"moved"})", false},
  };
  for (const ResultCase& c : results) {
    EXPECT_EQ(DecodePublishResult(json::Parse(c.json).value()).ok(), c.ok) << c.json;
  }
}

}  // namespace
}  // namespace crv::client
