#include "platform/http/form.h"

#include <algorithm>
#include <optional>

#include "common/text.h"

namespace kelmoadmin::platform::http {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Parses the part headers of one multipart section (the text before the blank line).
bool PartHeader(std::string_view headers, std::string_view name, std::string_view& value) {
  while (!headers.empty()) {
    size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (common::EqualsIgnoreCase(Trim(line.substr(0, colon)), name)) {
      value = Trim(line.substr(colon + 1));
      return true;
    }
  }
  return false;
}

Status ParseMultipart(std::string_view boundary, std::string_view body, Form& out, size_t max_memory) {
  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\r\n" + dash;
  // The first boundary may follow a preamble, which is ignored.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    size_t at = body.find(delim);
    if (at == std::string_view::npos) return Status::Error("multipart: NextPart: EOF");
    pos = at + delim.size();
  }
  size_t held = 0;  // bytes of the text fields so far
  for (;;) {
    std::string_view rest = body.substr(pos);
    if (rest.substr(0, 2) == "--") return Status::Ok();  // closing boundary
    // Transport padding after the boundary, then the line break.
    size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos || !Trim(rest.substr(0, eol)).empty())
      return Status::Error("multipart: NextPart: bad boundary line");
    pos += eol + 2;
    rest = body.substr(pos);
    size_t hdr_end;
    std::string_view headers;
    if (rest.substr(0, 2) == "\r\n") {
      hdr_end = 2;
    } else {
      hdr_end = rest.find("\r\n\r\n");
      if (hdr_end == std::string_view::npos) return Status::Error("multipart: NextPart: malformed part header");
      headers = rest.substr(0, hdr_end + 2);
      hdr_end += 4;
    }
    const size_t data_start = pos + hdr_end;

    // What the part is decides whether its content is held in memory.
    std::string_view disposition;
    std::string field;
    std::optional<std::string> filename;
    bool kept = false;
    if (PartHeader(headers, "Content-Disposition", disposition)) {
      auto cd = ParseMediaType(disposition);
      if (!cd.ok()) return cd.status();
      if (cd->type == "form-data") {
        field = cd->params.Get("name");
        if (auto f = cd->params.Find("filename")) filename.emplace(*f);
        kept = !field.empty();
      }
    }
    const bool text = kept && !filename;

    // A text field is looked for only as far as the memory left allows.
    size_t next;
    if (text) {
      const size_t window = std::min(body.size(), data_start + (max_memory - held) + delim.size());
      next = body.substr(0, window).find(delim, data_start);
      if (next == std::string_view::npos) {
        if (window < body.size()) return Status::Error(std::string(kMultipartTooLarge));
        return Status::Error("multipart: NextPart: EOF");
      }
    } else {
      next = body.find(delim, data_start);
      if (next == std::string_view::npos) return Status::Error("multipart: NextPart: EOF");
    }
    std::string_view data = body.substr(data_start, next - data_start);
    pos = next + delim.size();
    if (!kept) continue;
    if (filename) {
      std::string_view ct;
      PartHeader(headers, "Content-Type", ct);
      out.files.push_back(FormFile{std::move(field), std::move(*filename), std::string(ct), data});
    } else {
      held += data.size();
      out.values.Add(std::move(field), std::string(data));
    }
  }
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view header) {
  MediaType mt;
  size_t semi = header.find(';');
  std::string_view type = Trim(header.substr(0, semi));
  if (type.empty()) return Result<MediaType>::Error("mime: no media type");
  for (char c : type)
    if (!IsTokenChar(c) && c != '/') return Result<MediaType>::Error("mime: expected token after slash");
  mt.type = common::Lower(type);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  while (!(rest = Trim(rest)).empty()) {
    if (rest.front() == ';') {
      rest.remove_prefix(1);
      continue;
    }
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return Result<MediaType>::Error("mime: invalid media parameter");
    std::string_view name = Trim(rest.substr(0, eq));
    if (name.empty()) return Result<MediaType>::Error("mime: invalid media parameter");
    for (char c : name)
      if (!IsTokenChar(c)) return Result<MediaType>::Error("mime: invalid media parameter");
    rest = Trim(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '\\' && i + 1 < rest.size()) {
          value.push_back(rest[++i]);
        } else if (c == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return Result<MediaType>::Error("mime: invalid media parameter");
      rest.remove_prefix(i);
    } else {
      size_t end = rest.find(';');
      std::string_view v = Trim(rest.substr(0, end));
      for (char c : v)
        if (!IsTokenChar(c)) return Result<MediaType>::Error("mime: invalid media parameter");
      value = std::string(v);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = Trim(rest);
    if (!rest.empty() && rest.front() != ';') return Result<MediaType>::Error("mime: invalid media parameter");
    mt.params.Add(common::Lower(name), std::move(value));
  }
  return mt;
}

Status ParseBodyForm(std::string_view content_type, std::string_view body, Form& out, size_t max_memory) {
  // A request without a content type is taken as opaque bytes.
  if (Trim(content_type).empty()) return Status::Ok();
  auto mt = ParseMediaType(content_type);
  if (!mt.ok()) return mt.status();
  if (mt->type == "application/x-www-form-urlencoded") {
    if (body.size() > kMaxUrlEncodedForm) return Status::Error("http: POST too large");
    return ParseQuery(body, out.values);
  }
  if (mt->type == "multipart/form-data") {
    auto boundary = mt->params.Find("boundary");
    if (!boundary || boundary->empty()) return Status::Error("no multipart boundary param in Content-Type");
    return ParseMultipart(*boundary, body, out, max_memory);
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::http
