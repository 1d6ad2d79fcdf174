// Stored user passwords.
//
// Clients and the console send a password as its digest (the lower-case hex
// MD5 of the password, GetMd5). The service never stores that digest as it
// is: it stores a salted, slow hash of it,
//   "pbkdf2-sha256$<iterations>$<salt>$<hash>"   (salt and hash in Base64)
// which fits the 100 characters of the `password` column. Rows written before
// hold the bare digest (32 lower-case hex digits); those still verify, and the
// caller rewrites them in the new form after a successful log-in.
//
// Hashing and checking take tens of milliseconds of CPU: called in a fiber,
// they run on the CPU pool (fiber::CpuPool) while the request waits, so its
// I/O thread goes on serving the others.
#pragma once

#include <string>
#include <string_view>

namespace kelmoadmin::controller::handler {

inline constexpr int kPasswordIterations = 100000;

// The stored form of a password digest, with a fresh random salt.
std::string HashPassword(std::string_view digest);
// The same with the given salt and iterations (tests, and raising the cost).
std::string HashPassword(std::string_view digest, std::string_view salt, int iterations);

struct PasswordCheck {
  bool ok = false;            // the digest matches the stored value
  bool needs_rehash = false;  // it matched a value in the old bare-digest form
};

// Checks a sent digest against a stored value in constant time. An empty or
// malformed stored value matches nothing.
PasswordCheck VerifyPassword(std::string_view stored, std::string_view digest);

// Whether a stored value is in the old form: 32 lower-case hex digits.
bool IsBareDigest(std::string_view stored);

}  // namespace kelmoadmin::controller::handler
