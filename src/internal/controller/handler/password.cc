/*
 * Makes and checks stored passwords with PBKDF2 over SHA-256. HashPassword writes the iteration
 * count and the salt beside the hash, and VerifyPassword reads both back to repeat the derivation,
 * so rows made at another cost still verify. A value in the bare-digest form skips the derivation
 * and is compared directly.
 */
#include "internal/controller/handler/password.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "common/util.h"
#include "platform/fiber/task_pool.h"

namespace kelmoadmin::controller::handler {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Far above any cost we would choose: a stored value cannot make a check run
// for minutes.
constexpr int kMaxIterations = 10000000;

// Tens of milliseconds of CPU at the standing cost: never on an I/O thread,
// and never more of them at once than there are cores.
std::string Derive(std::string_view digest, std::string_view salt, int iterations) {
  // The lambda borrows digest and salt by reference, which holds because Run hands back its result
  // only after the lambda has finished.
  return platform::fiber::CpuPool().Run([&] {
    std::array<unsigned char, kHashBytes> out{};
    if (PKCS5_PBKDF2_HMAC(digest.data(), static_cast<int>(digest.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
      return std::string();
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
  });
}

}  // namespace

// At the standing cost the result has at most 90 characters: 13 for the scheme, 6 for 100000, 24
// for a 16-byte salt, 44 for the hash and 3 separators.
std::string HashPassword(std::string_view digest, std::string_view salt, int iterations) {
  std::string out(kScheme);
  out.append("$").append(std::to_string(iterations)).append("$").append(common::Base64Encode(salt));
  out.append("$").append(common::Base64Encode(Derive(digest, salt, iterations)));
  return out;
}

std::string HashPassword(std::string_view digest) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  common::SystemRandom().Read(salt);
  return HashPassword(digest, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()),
                      kPasswordIterations);
}

bool IsBareDigest(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char ch : stored)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

PasswordCheck VerifyPassword(std::string_view stored, std::string_view digest) {
  PasswordCheck out;
  if (IsBareDigest(stored)) {
    out.ok = common::ConstantTimeEquals(stored, digest);
    out.needs_rehash = out.ok;
    return out;
  }
  // scheme $ iterations $ salt $ hash
  std::vector<std::string_view> parts;
  std::string_view rest = stored;
  // Base64 has no '$', so the split is unambiguous. The text after the last '$' is pushed below,
  // so an empty stored value gives one empty part and fails the count of four.
  for (size_t dollar; (dollar = rest.find('$')) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, dollar));
    rest.remove_prefix(dollar + 1);
  }
  parts.push_back(rest);
  if (parts.size() != 4 || parts[0] != kScheme) return out;
  int iterations = 0;
  // from_chars stops at the first non-digit without an error, so "100000x" is caught only by
  // comparing end; a number too large for int sets ec.
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 || iterations > kMaxIterations)
    return out;
  auto salt = common::Base64Decode(parts[2]);
  auto hash = common::Base64Decode(parts[3]);
  // Requiring the full 32 bytes also keeps a stored value with an empty hash from matching the
  // empty string Derive returns on failure.
  if (!salt.ok() || !hash.ok() || hash->size() != kHashBytes) return out;
  out.ok = common::ConstantTimeEquals(Derive(digest, *salt, iterations), *hash);
  return out;
}

}  // namespace kelmoadmin::controller::handler
