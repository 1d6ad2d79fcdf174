// The request context: everything a handler reads from one request and every
// way it can answer. One context serves one request at a time; the server
// reuses it for the next request of the same connection.
//
// Reading the request
//   Method(), Path() (decoded and cleaned: what the router matched and the
//   access filter decided on), RawPath() (as sent), Target(), RawQuery(),
//   Host(), RemoteAddr() ("ip:port"), ClientIP(), Header(name) (names
//   without regard to case), ContentType(), Body(), TLS().
//   Query(name) / GetQuery / QueryArray / QueryValues(): the query string,
//   pairs split at "&"; a pair with ";" or a bad escape is dropped; "+" is a
//   blank; Query() and GetQuery() give the first value.
//   ParseForm(): reads a POST, PUT or PATCH body as a form (URL-encoded, where
//   any bad pair fails the parse, or multipart, where a boundary is required;
//   any other content type gives an empty form and no error). It runs once;
//   later calls return the first outcome. PostForm(name) / GetPostForm /
//   PostFormArray / PostFormValues() / GetFormFile(name) read the body fields
//   (they call ParseForm() and see an empty form when it failed).
//   FormValue(name) / FormValues(): the merged form, body fields first, then
//   the query.
//   Binding a request into a record: see binding.h.
//
// Answering (the first answer wins; a later one is dropped and logged)
//   JSON(status, json)      compact JSON text, "application/json; charset=utf-8",
//                           with "X-Content-Type-Options: nosniff"; build the text
//                           with platform::json::Writer, or Dump() for a value
//                           held as boost::json (maps with sorted keys)
//   JSONP(status, json)     callback(json) when the query's "callback" is a plain
//                           identifier path, else the same as JSON()
//   String(status, text)    "text/plain; charset=utf-8"
//   Data(status, type, b)   raw bytes with the given content type
//   File(status, type, fd, size)  the first size bytes of an open regular file,
//                           sent from disk as the socket takes them, never held in
//                           memory; the context owns fd from then on and closes it
//   Redirect(status, url)   Location (CR and LF removed) and a short body for GET
//   SetStatus(status)       status only, empty body
//   Abort() / AbortWithStatus(status): stop the chain (and answer with a status)
//   SetHeader(name, value): an extra answer header (CR and LF removed)
//   A handler that writes nothing answers 200 with an empty body.
//
// Middleware
//   Next() runs the rest of the chain; a step that returns without calling
//   Next() still lets the chain go on unless it called Abort(). Set() and
//   Get() pass texts down the chain (the access filter's token record).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/status.h"
#include "platform/http/form.h"
#include "platform/http/url.h"

namespace kelmoadmin::platform::http {

class Context;
using HandlerFunc = std::function<void(Context&)>;
using HandlerChain = std::vector<HandlerFunc>;

// Where a request runs: its own thread of execution in every case but
// kIoThread.
//   kFiber     a fiber on the I/O thread that read it (the default): its
//              database, Redis, cluster and box waits suspend the fiber, not
//              the thread, so a slow one holds up only the requests that
//              wait on it.
//   kWorker    a worker thread, for a handler whose own work blocks in ways
//              a fiber cannot wait apart (long file work: the uploads).
//   kIoThread  run to completion on the I/O thread, for a handler that
//              touches no database, Redis, cluster service, box or file.
enum class RunOn : unsigned char { kFiber, kWorker, kIoThread };
// Where a request runs when nothing that registered it says otherwise: an
// engine route, a route table row, a plain endpoint of the mux, a server
// given a handler that tells no place, and a request that matches nothing.
inline constexpr RunOn kDefaultPlacement = RunOn::kFiber;

// A handler that also tells where each request runs. Mux::Handler() makes
// one; a server given any other handler runs every request where
// kDefaultPlacement says.
struct PlacedHandler {
  HandlerFunc serve;
  std::function<RunOn(const Context&)> placement;
  void operator()(Context& c) const { serve(c); }
};

using RequestHeader = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view kMimeJson = "application/json; charset=utf-8";
inline constexpr std::string_view kMimeText = "text/plain; charset=utf-8";

// True for a JSONP callback the answer may carry: letters, digits, "_", "$"
// and ".", at most 128 characters, not starting with a digit.
bool ValidCallback(std::string_view cb);

class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Loads one request. body_file, when not empty, names a temporary file that
  // holds the body instead of body; the context removes it when done. Fails on
  // a request target that is no path or carries a bad percent escape, or on a
  // missing Host header of HTTP/1.1; the caller answers 400 then.
  kelmoadmin::Status Start(RequestHeader&& header, std::string&& body, std::string body_file,
                           std::string_view remote_addr);
  // Forgets the request and the answer, keeping buffers for the next request.
  void Reset();

  // ---- request ----
  std::string_view Method() const { return method_; }
  const std::string& Path() const { return path_; }
  std::string_view RawPath() const { return raw_path_; }
  std::string_view Target() const { return target_; }
  std::string_view RawQuery() const { return raw_query_; }
  std::string_view Host() const { return host_; }
  // Whether the request reached this service over TLS. The service speaks
  // plain HTTP only, so never; a TLS-terminating proxy in front tells the
  // client's scheme in the "Originscheme" header instead.
  bool TLS() const { return false; }
  const std::string& RemoteAddr() const { return remote_addr_; }
  std::string ClientIP() const;
  std::string_view Header(std::string_view name) const;
  const RequestHeader& Headers() const { return header_; }
  std::string_view ContentType() const { return Header("Content-Type"); }
  std::string_view Body();

  const Values& QueryValues();
  std::string Query(std::string_view name) { return QueryValues().Get(name); }
  std::optional<std::string> GetQuery(std::string_view name);
  std::vector<std::string> QueryArray(std::string_view name) { return QueryValues().GetAll(name); }

  kelmoadmin::Status ParseForm();
  const Values& PostFormValues();
  std::string PostForm(std::string_view name) { return PostFormValues().Get(name); }
  std::optional<std::string> GetPostForm(std::string_view name);
  std::vector<std::string> PostFormArray(std::string_view name) { return PostFormValues().GetAll(name); }
  const std::vector<FormFile>& FormFiles();
  const FormFile* GetFormFile(std::string_view name);

  std::string FormValue(std::string_view name);
  Values FormValues();

  // ---- values a step of the chain leaves for the later ones ----
  // Set(key, text) replaces what the key held; Get(key) is nothing for a key
  // never set. They live as long as the request.
  void Set(std::string_view key, std::string value);
  const std::string* Get(std::string_view key) const;

  // ---- chain ----
  void Next();
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }
  // Runs chain from its first step (used by the engine).
  void Run(const HandlerChain& chain);

  // ---- answers ----
  void JSON(int status, std::string json);
  void JSONP(int status, std::string json);
  void String(int status, std::string text);
  void Data(int status, std::string_view content_type, std::string body);
  void File(int status, std::string_view content_type, int fd, uint64_t size);
  void Redirect(int status, std::string_view location);
  void SetStatus(int status);
  void AbortWithStatus(int status);
  void SetHeader(std::string_view name, std::string_view value);

  bool Written() const { return written_; }
  int ResponseStatus() const { return static_cast<int>(response_.result_int()); }
  // The status an unwritten answer goes out with (the engine presets 404).
  void PresetStatus(int status) { response_.result(status); }
  // The file of a File() answer (-1 for none) and the bytes of it to send.
  int AnswerFile() const { return answer_fd_; }
  uint64_t AnswerFileSize() const { return answer_size_; }
  Response& response() { return response_; }
  const Response& response() const { return response_; }

 private:
  bool BeginAnswer(int status);
  void UnmapBody();

  RequestHeader header_;
  std::string body_;
  std::string body_file_;
  const char* mapped_ = nullptr;
  size_t mapped_size_ = 0;

  std::string_view method_;
  std::string_view target_;
  std::string_view raw_path_;
  std::string_view raw_query_;
  std::string path_;
  std::string host_;
  std::string remote_addr_;

  bool query_parsed_ = false;
  Values query_;
  bool form_parsed_ = false;
  kelmoadmin::Status form_status_;
  Form form_;

  std::vector<std::pair<std::string, std::string>> values_;

  const HandlerChain* chain_ = nullptr;
  size_t index_ = 0;
  bool aborted_ = false;

  bool written_ = false;
  Response response_;
  int answer_fd_ = -1;
  uint64_t answer_size_ = 0;
};

}  // namespace kelmoadmin::platform::http
