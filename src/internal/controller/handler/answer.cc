/*
 * Turns result codes and data into JSON bodies that are sent with HTTP 200, so a failure shows in
 * "ret" and not in the HTTP status. The envelope functions fill an app::Result and hand it to
 * app::Gin. Flat instead gathers members in the order they are set, keeps one per key through
 * Slot, and sorts them only when Json builds the text that both ways of sending use.
 */
#include "internal/controller/handler/answer.h"

#include <algorithm>

#include "internal/pkg/app/gin.h"

namespace kelmoadmin::controller::handler {

namespace {

// The code tables hold failures only; success is "success" in every table.
std::string_view TextOf(const ecode::Ecode& table, std::int64_t code) {
  return code == 0 ? std::string_view("success") : table.GetErrorMsg(code);
}

app::Result Status(const ecode::Ecode& table, std::int64_t code) {
  app::Result res = app::GetResult();
  res.Code = code;
  res.Msg = std::string(TextOf(table, code));
  return res;
}

}  // namespace

void Respond(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code) {
  app::Gin{&c}.Response(200, Status(table, code));
}

void RespondText(platform::http::Context& c, std::int64_t code, std::string_view msg) {
  app::Result res = app::GetResult();
  res.Code = code;
  res.Msg = std::string(msg);
  app::Gin{&c}.Response(200, res);
}

void RespondData(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code,
                 const app::DataWriter& data) {
  app::Gin{&c}.Response(200, Status(table, code), data);
}

void RespondData(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code,
                 const boost::json::value& data) {
  app::Gin{&c}.Response(200, Status(table, code), data);
}

// Finds the member for a key or appends an empty one. Clearing the old writer lets a later Set
// take effect, since Json prefers a writer to a value. The reference holds only until the next
// append, which may move the members.
Flat::Member& Flat::Slot(std::string_view key) {
  for (Member& m : members_)
    if (m.key == key) {
      m.write = nullptr;
      return m;
    }
  members_.push_back(Member{std::string(key), nullptr, nullptr});
  return members_.back();
}

Flat& Flat::Set(std::string_view key, boost::json::value v) {
  Slot(key).value = std::move(v);
  return *this;
}

Flat& Flat::SetWriter(std::string_view key, std::function<void(platform::json::Writer&)> write) {
  Slot(key).write = std::move(write);
  return *this;
}

Flat& Flat::Code(const ecode::Ecode& table, std::int64_t code) { return Code(code, TextOf(table, code)); }

Flat& Flat::Code(std::int64_t code, std::string_view msg) {
  Set("ret", code);
  Set("msg", boost::json::string(msg));
  return *this;
}

bool Flat::Has(std::string_view key) const {
  return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
}

std::string Flat::Json() const {
  // Sorting pointers leaves the members themselves in place, as a const method must. Members set
  // as "ret", "msg", "data" come out as data, msg, ret.
  std::vector<const Member*> order;
  order.reserve(members_.size());
  for (const Member& m : members_) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::string out;
  platform::json::Writer w(out);
  w.BeginObject();
  for (const Member* m : order) {
    w.Key(m->key);
    // The length is taken after the key, so a writer that adds nothing is noticed and null is
    // written; otherwise the key would stand without a value and break the JSON.
    const std::size_t before = out.size();
    if (m->write) m->write(w);
    if (!m->write) {
      platform::json::WriteValue(w, m->value);
    } else if (out.size() == before) {
      w.Null();
    }
  }
  w.EndObject();
  return out;
}

void Flat::Send(platform::http::Context& c) const { c.JSON(200, Json()); }

void Flat::SendJSONP(platform::http::Context& c) const { c.JSONP(200, Json()); }

}  // namespace kelmoadmin::controller::handler
