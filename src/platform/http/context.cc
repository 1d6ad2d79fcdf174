/*
 * Carries one request from its header and body to a prepared answer. Start takes over the header
 * and body, and splits the target; query and form are parsed on first use and kept until Reset.
 * Run walks the handler chain, and a handler may call Next to run the later steps inside its own
 * call. The answer methods pass through BeginAnswer, which lets only the first one fill the
 * response. Reset, also run by the destructor, releases the body mapping, the temporary body file
 * and the answer's file descriptor, and must come between two requests.
 */
#include "platform/http/context.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>

#include "log/log.h"

namespace kelmoadmin::platform::http {

namespace beast_http = boost::beast::http;

namespace {

// Keeps a header value on one line: "a\r\nB: c" becomes "aB: c" and cannot start a second field.
std::string StripCrLf(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool MethodHasForm(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

}  // namespace

bool ValidCallback(std::string_view cb) {
  if (cb.empty() || cb.size() > 128) return false;
  if (cb.front() >= '0' && cb.front() <= '9') return false;
  for (char c : cb) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Context::~Context() { Reset(); }

void Context::UnmapBody() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_size_);
  mapped_ = nullptr;
  mapped_size_ = 0;
}

// The method, target, raw path and raw query views point into header_, so they are emptied along
// with it. The answer's file is closed here too, so it must have been sent before this runs.
void Context::Reset() {
  UnmapBody();
  if (!body_file_.empty()) ::unlink(body_file_.c_str());
  body_file_.clear();
  header_ = RequestHeader();
  body_.clear();
  method_ = target_ = raw_path_ = raw_query_ = {};
  path_.clear();
  host_.clear();
  remote_addr_.clear();
  query_parsed_ = false;
  query_.Clear();
  form_parsed_ = false;
  form_status_ = kelmoadmin::Status::Ok();
  form_.Clear();
  values_.clear();
  chain_ = nullptr;
  index_ = 0;
  aborted_ = false;
  written_ = false;
  response_ = Response();
  if (answer_fd_ >= 0) ::close(answer_fd_);
  answer_fd_ = -1;
  answer_size_ = 0;
}

void Context::Set(std::string_view key, std::string value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(key), std::move(value));
}

// The pointer leads into values_: a later Set of the same key changes the text behind it, and a
// Set of a new key may move the storage and leave it dangling.
const std::string* Context::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

kelmoadmin::Status Context::Start(RequestHeader&& header, std::string&& body, std::string body_file,
                                  std::string_view remote_addr) {
  // Everything is taken over before the first check, so body_file_ is still removed by Reset when
  // Start fails. The header must be in place before the views below are taken from it.
  header_ = std::move(header);
  body_ = std::move(body);
  body_file_ = std::move(body_file);
  remote_addr_.assign(remote_addr);
  response_.version(header_.version());
  response_.result(beast_http::status::ok);

  method_ = std::string_view(header_.method_string().data(), header_.method_string().size());
  target_ = std::string_view(header_.target().data(), header_.target().size());

  std::string_view t = target_;
  std::string_view authority;
  // The absolute form names the host itself.
  if (t.substr(0, 7) == "http://" || t.substr(0, 8) == "https://") {
    size_t scheme_end = t.find("://") + 3;
    size_t slash = t.find_first_of("/?", scheme_end);
    authority = t.substr(scheme_end, slash == std::string_view::npos ? std::string_view::npos : slash - scheme_end);
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  } else if (t.empty() || t.front() != '/') {
    return kelmoadmin::Status::Error("invalid request URI");
  }
  size_t q = t.find('?');
  raw_path_ = t.substr(0, q);
  raw_query_ = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
  if (!UnescapeInto(path_, raw_path_, false)) return kelmoadmin::Status::Error("invalid URL escape in path");

  // A host named in the target wins over the Host header. Without either, HTTP/1.0 goes on with an
  // empty host, while 1.1 is refused.
  if (!authority.empty()) {
    host_.assign(authority);
  } else {
    auto h = header_.find(beast_http::field::host);
    if (h != header_.end()) {
      host_.assign(h->value().data(), h->value().size());
    } else if (header_.version() >= 11) {
      return kelmoadmin::Status::Error("missing required Host header");
    }
  }
  return kelmoadmin::Status::Ok();
}

std::string Context::ClientIP() const {
  std::string_view a = remote_addr_;
  if (!a.empty() && a.front() == '[') {
    size_t end = a.find(']');
    return std::string(a.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t colon = a.rfind(':');
  return std::string(a.substr(0, colon));
}

std::string_view Context::Header(std::string_view name) const {
  auto it = header_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == header_.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

// A body on disk is mapped at the first call and the mapping reused after that. The view holds
// until Reset, which unmaps it.
std::string_view Context::Body() {
  if (body_file_.empty()) return body_;
  if (!mapped_) {
    int fd = ::open(body_file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    // mmap refuses a length of zero, so an empty file stays unmapped and yields an empty view.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        mapped_ = static_cast<const char*>(p);
        mapped_size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  return std::string_view(mapped_ ? mapped_ : "", mapped_size_);
}

const Values& Context::QueryValues() {
  if (!query_parsed_) {
    query_parsed_ = true;
    (void)ParseQuery(raw_query_, query_);  // bad pairs are dropped, the rest stands
  }
  return query_;
}

// Nullopt means the name is absent; a name sent without a value gives an empty string, which
// Query() would not tell apart.
std::optional<std::string> Context::GetQuery(std::string_view name) {
  auto v = QueryValues().Find(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

kelmoadmin::Status Context::ParseForm() {
  if (!form_parsed_) {
    form_parsed_ = true;
    if (MethodHasForm(method_)) {
      form_status_ = ParseBodyForm(ContentType(), Body(), form_);
      // A failed parse may have left some fields behind; clearing them means readers see the whole
      // form or none of it.
      if (!form_status_.ok()) form_.Clear();
    }
  }
  return form_status_;
}

const Values& Context::PostFormValues() {
  (void)ParseForm();
  return form_.values;
}

std::optional<std::string> Context::GetPostForm(std::string_view name) {
  auto v = PostFormValues().Find(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

const std::vector<FormFile>& Context::FormFiles() {
  (void)ParseForm();
  return form_.files;
}

const FormFile* Context::GetFormFile(std::string_view name) {
  for (const auto& f : FormFiles())
    if (f.field == name) return &f;
  return nullptr;
}

// A name present in the body hides the query's one even when its value is empty.
std::string Context::FormValue(std::string_view name) {
  if (auto v = PostFormValues().Find(name)) return std::string(*v);
  return QueryValues().Get(name);
}

// The result is a copy. Query values are appended after the body's, so a lookup of the first value
// finds the body's.
Values Context::FormValues() {
  Values merged = PostFormValues();
  merged.Append(QueryValues());
  return merged;
}

// Run and Next share index_, so no step runs twice. With steps A, B, C where A calls Next, B and C
// run inside A and index_ reaches 3; back here it becomes 4 and the loop ends. The chain is held
// by pointer and must outlive the run.
void Context::Run(const HandlerChain& chain) {
  chain_ = &chain;
  index_ = 0;
  aborted_ = false;
  while (index_ < chain.size() && !aborted_) {
    chain[index_](*this);
    ++index_;
  }
}

void Context::Next() {
  if (!chain_) return;
  // Moves past the calling step first; otherwise that step would call itself again.
  ++index_;
  while (index_ < chain_->size() && !aborted_) {
    (*chain_)[index_](*this);
    ++index_;
  }
}

bool Context::BeginAnswer(int status) {
  if (written_) {
    log::Error("answer already written for %s, later answer %d dropped", path_, status);
    return false;
  }
  written_ = true;
  response_.result(static_cast<unsigned>(status));
  return true;
}

void Context::JSON(int status, std::string json) {
  if (!BeginAnswer(status)) return;
  response_.set(beast_http::field::content_type, kMimeJson);
  response_.set("X-Content-Type-Options", "nosniff");
  response_.body() = std::move(json);
}

void Context::JSONP(int status, std::string json) {
  auto cb = QueryValues().Find("callback");
  // A missing or refused callback falls back to plain JSON, so query text reaches the body only
  // after ValidCallback has passed it.
  if (!cb || !ValidCallback(*cb)) return JSON(status, std::move(json));
  std::string body;
  body.reserve(cb->size() + json.size() + 2);
  body.append(*cb).append("(").append(json).append(")");
  JSON(status, std::move(body));
}

void Context::String(int status, std::string text) {
  if (!BeginAnswer(status)) return;
  response_.set(beast_http::field::content_type, kMimeText);
  response_.body() = std::move(text);
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  if (!BeginAnswer(status)) return;
  if (!content_type.empty()) response_.set(beast_http::field::content_type, StripCrLf(content_type));
  response_.body() = std::move(body);
}

void Context::File(int status, std::string_view content_type, int fd, uint64_t size) {
  // The descriptor belongs to the context from the call on, so a dropped answer must close it here
  // or it would leak.
  if (!BeginAnswer(status)) {
    ::close(fd);
    return;
  }
  if (!content_type.empty()) response_.set(beast_http::field::content_type, StripCrLf(content_type));
  answer_fd_ = fd;
  answer_size_ = size;
}

void Context::Redirect(int status, std::string_view location) {
  if (!BeginAnswer(status)) return;
  std::string loc = StripCrLf(location);
  // HEAD gets the content type a GET would, but no body. Other methods get neither.
  bool get = method_ == "GET", head = method_ == "HEAD";
  if (get || head) response_.set(beast_http::field::content_type, "text/html; charset=utf-8");
  if (get) {
    auto reason = beast_http::obsolete_reason(static_cast<beast_http::status>(status));
    response_.body() = "<a href=\"" + HtmlEscape(loc) + "\">" + std::string(reason.data(), reason.size()) + "</a>.\n\n";
  }
  response_.set(beast_http::field::location, loc);
}

// Counts as the answer, so a body written afterwards is dropped.
void Context::SetStatus(int status) { BeginAnswer(status); }

// When an answer was already written its status stays, but the chain still stops.
void Context::AbortWithStatus(int status) {
  SetStatus(status);
  Abort();
}

// Does not claim the answer, so it works before or after one is written. A field of the same name
// is replaced, and a later JSON() or String() overwrites a content type set here.
void Context::SetHeader(std::string_view name, std::string_view value) {
  response_.set(boost::beast::string_view(name.data(), name.size()), StripCrLf(value));
}

}  // namespace kelmoadmin::platform::http
