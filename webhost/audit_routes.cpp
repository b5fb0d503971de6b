/*
 * Serves two GET routes as JSON: what the asking user may do, and the latest audit lines that
 * match a query. A shared base compares the path and answers other methods with 405, then hands
 * GET and HEAD to the route's own AnswerGet. The trail's route checks the role, then that a trail
 * is kept, then the query, and only after that flushes the log and reads its file.
 */
#include "webhost/audit_routes.h"

#include "base/file_tail.h"
#include "base/text_escapes.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace kvr {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t MaxAuditLines = 1000;
// How far back a query looks for lines that match it.
constexpr std::size_t MaxAuditScan = 16 * 1024 * 1024;
// Both JSON answers depend on who asks and when, so no cache may keep one for a later request.
constexpr std::string_view NoStore = "Cache-Control: no-store\r\n";

// Without logins there is no role to judge by, so everyone may read. With them, a request that
// carries no role is refused. /whoami reports this same result, so it agrees with what /audit
// does.
bool MayReadTrail(const RequestInfo& info, bool logins) {
  return !logins || (info.role && MayReadAudit(*info.role));
}

// A GET route of one path, whose answer depends on the request's user.
class UserRoute : public Route {
public:
  explicit UserRoute(std::string path) : path_(std::move(path)) {}
  bool Takes(const Request&, const RequestInfo& info) const override { return info.path == path_; }
  Answer Serve(const Request& request, const RequestInfo& info) override {
    const bool headOnly = request.Method() == http::verb::head;
    if (request.Method() != http::verb::get && !headOnly) {
      return PlainAnswer(405, request.KeepAlive(), false, "Allow: GET, HEAD\r\n");
    }
    return AnswerGet(request, info, headOnly);
  }

protected:
  virtual Answer AnswerGet(const Request& request, const RequestInfo& info, bool headOnly) = 0;

private:
  std::string path_;
};

class WhoAmIRoute final : public UserRoute {
public:
  WhoAmIRoute(const AuditLog* auditLog, bool logins)
      : UserRoute("/whoami"), auditLog_(auditLog), logins_(logins) {}

private:
  Answer AnswerGet(const Request& request, const RequestInfo& info, bool headOnly) override {
    std::string body = "{\"user\":";
    if (info.remoteUser.empty()) {
      body += "null";
    } else {
      AppendJsonString(body, info.remoteUser);
    }
    body += ",\"role\":";
    body += info.role ? "\"" + std::string(RoleName(*info.role)) + "\"" : "null";
    // Follows the pattern of MayReadTrail: open to all without logins, and closed to a request
    // without a role once they are on.
    const bool mayWrite = !logins_ || (info.role && MayWrite(*info.role));
    body += std::string(",\"may_write\":") + (mayWrite ? "true" : "false");
    // The objects a user of role write is held to; null: all it may write.
    body += ",\"objects\":";
    body += info.writableObjects.empty() ? "null" : "\"" + info.writableObjects + "\"";
    body += std::string(",\"may_read_audit\":") + (MayReadTrail(info, logins_) ? "true" : "false");
    body += std::string(",\"audit_trail\":") + (auditLog_ != nullptr ? "true" : "false") + "}\n";
    return MakeAnswer(200, "application/json", body, request.KeepAlive(), headOnly, NoStore);
  }

  const AuditLog* auditLog_;
  bool logins_;
};

class AuditRoute final : public UserRoute {
public:
  AuditRoute(AuditLog* auditLog, bool logins)
      : UserRoute("/audit"), auditLog_(auditLog), logins_(logins) {}
  // It waits for the trail's thread and reads the file: in a call slot, off the lane.
  bool Blocks() const override { return true; }

private:
  Answer AnswerGet(const Request& request, const RequestInfo& info, bool headOnly) override {
    const bool keepAlive = request.KeepAlive();
    if (!MayReadTrail(info, logins_)) {
      return PlainAnswer(403, keepAlive, headOnly);
    }
    if (auditLog_ == nullptr) {
      return MakeAnswer(404, "text/plain; charset=utf-8",
                        "This host keeps no audit trail (--audit-log).\n", keepAlive, headOnly);
    }
    const auto query = ParseAuditQuery(info.query);
    if (!query) {
      return MakeAnswer(400, "text/plain; charset=utf-8",
                        "Ask as /audit?last=N&user=NAME&object=IIII:SS, N from 1 to 1000.\n",
                        keepAlive, headOnly);
    }
    // Every write answered before this request stands in the file; a damaged line (a cut at a
    // crash) is left out, so that the answer stays JSON.
    auditLog_->Flush();
    const auto lines = ReadLastLines(
        auditLog_->Path(), query->last,
        [&](std::string_view line) { return AuditLineMatches(line, *query); }, MaxAuditScan);
    if (!lines) {
      return PlainAnswer(500, keepAlive, headOnly);
    }
    std::string body = "[";
    for (const std::string& line : *lines) {
      // A body of one character is still just the bracket, so the first line gets no comma. Lines
      // A and B give "[\nA,\nB\n]\n", and no match gives "[\n]\n", an empty array.
      body += body.size() == 1 ? "\n" : ",\n";
      body += line;
    }
    body += "\n]\n";
    return MakeAnswer(200, "application/json", body, keepAlive, headOnly, NoStore);
  }

  AuditLog* auditLog_;
  bool logins_;
};

} // namespace

// Takes one pair per turn, and a single bad pair or unknown name refuses the whole query. An empty
// query keeps the defaults, and a repeated name keeps its last value. "last=5&" passes, as nothing
// is left after the '&', but "last=5&&user=a" fails on the empty pair in its middle.
std::optional<AuditQuery> ParseAuditQuery(std::string_view query) {
  AuditQuery parsed;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = pair.substr(0, equals);
    // Decoded only after the split, so that an escaped '&' (%26) stays inside its value instead of
    // ending the pair.
    auto value = PercentDecode(pair.substr(equals + 1));
    if (!value) {
      return std::nullopt;
    }
    if (name == "last") {
      std::size_t last = 0;
      const auto [at, error] = std::from_chars(value->data(), value->data() + value->size(), last);
      // from_chars stops at the first character that is no digit without calling it an error:
      // "10x" yields 10 and leaves the pointer at 'x', hence the check for the end. An empty value
      // or one too large for size_t does set the error.
      if (error != std::errc{} || at != value->data() + value->size() || last == 0 ||
          last > MaxAuditLines) {
        return std::nullopt;
      }
      parsed.last = last;
    } else if (name == "user") {
      parsed.user = std::move(*value);
    } else if (name == "object") {
      parsed.object = std::move(*value);
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

bool AuditLineMatches(std::string_view line, const AuditQuery& query) {
  // The false turns exceptions off: a damaged line parses to a discarded value, which is no
  // object, and so fails the test below.
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object()) {
    return false;
  }
  const auto field = [&](const char* name, const std::string& wanted) {
    // An empty wanted value filters nothing, so "user=" asks the same as no user at all. A line
    // whose user is null matches no named user, because only strings are compared.
    if (wanted.empty()) {
      return true;
    }
    const auto found = parsed.find(name);
    return found != parsed.end() && found->is_string() && found->get<std::string>() == wanted;
  };
  return field("user", query.user) && field("object", query.object);
}

// The routes keep the bare pointer, so the log must outlive them. Null is allowed: /whoami then
// reports no trail and /audit answers 404 to those who may read.
void AddAuditRoutes(Router& router, AuditLog* auditLog, bool logins) {
  router.Add(std::make_unique<WhoAmIRoute>(auditLog, logins));
  router.Add(std::make_unique<AuditRoute>(auditLog, logins));
}

} // namespace kvr
