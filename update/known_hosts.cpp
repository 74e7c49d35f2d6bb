#include "update/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>
#include <vector>

#include "catalog/atomic_file.h"
#include "catalog/data_dir_lock.h"
#include "catalog/file_system.h"

namespace orvane {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::string_view bytes, bool pad) {
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64[b0 >> 2];
    text += kBase64[((b0 & 3) << 4) | (b1 >> 4)];
    text += kBase64[((b1 & 15) << 2) | (b2 >> 6)];
    text += kBase64[b2 & 63];
  }
  if (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const bool two = i + 1 < bytes.size();
    const auto b1 = two ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    text += kBase64[b0 >> 2];
    text += kBase64[((b0 & 3) << 4) | (b1 >> 4)];
    if (two) text += kBase64[(b1 & 15) << 2];
    if (pad) text.append(two ? 1 : 2, '=');
  }
  return text;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded base64 only, and only its canonical form (unused bits zero), so
// that one key has one spelling.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes += static_cast<char>(bits >> 16);
      bytes += static_cast<char>(bits >> 8);
      bytes += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    if ((bits & 0xF) != 0) return std::nullopt;
    bytes += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    if ((bits & 0x3) != 0) return std::nullopt;
    bytes += static_cast<char>(bits >> 10);
    bytes += static_cast<char>(bits >> 2);
  }
  return bytes;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// OpenSSH's wildcards: "*" any run of bytes, "?" one byte.
bool MatchesWildcard(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "|1|SALT|HASH": HMAC-SHA1 of the name keyed with the salt.
bool MatchesHashed(std::string_view field, std::string_view name) {
  const std::size_t bar = field.find('|', 3);
  if (bar == std::string_view::npos) return false;
  const auto salt = DecodeBase64(field.substr(3, bar - 3));
  const auto hash = DecodeBase64(field.substr(bar + 1));
  if (!salt || !hash || hash->size() != 20) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac.data(),
           &length) == nullptr ||
      length != 20) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(mac.data()), length) == *hash;
}

// Whether the host field of a line names `name` (already lower case).
bool NamesHost(std::string_view field, std::string_view name) {
  if (field.starts_with("|1|")) return MatchesHashed(field, name);
  bool matched = false;
  std::size_t start = 0;
  while (start <= field.size()) {
    std::size_t end = field.find(',', start);
    if (end == std::string_view::npos) end = field.size();
    std::string_view pattern = field.substr(start, end - start);
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (!pattern.empty() && MatchesWildcard(name, Lower(pattern))) {
      if (negated) return false;
      matched = true;
    }
    start = end + 1;
  }
  return matched;
}

struct KnownLine {
  std::string_view marker;  // "@revoked", "@cert-authority" or empty
  std::string_view hosts;
  SshHostKey key;
};

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(i, end - i));
    i = end;
  }
  return fields;
}

std::optional<KnownLine> ParseKnownLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields = Fields(line);
  if (fields.empty() || fields.front().front() == '#') return std::nullopt;
  KnownLine known;
  std::size_t at = 0;
  if (fields.front().front() == '@') known.marker = fields[at++];
  if (fields.size() < at + 3) return std::nullopt;
  known.hosts = fields[at];
  const auto blob = DecodeBase64(fields[at + 2]);
  if (!blob) return std::nullopt;
  auto key = HostKeyFromBlob(*blob);
  if (!key || key->type != fields[at + 1]) return std::nullopt;
  known.key = std::move(*key);
  return known;
}

template <typename F>
void ForEachLine(std::string_view text, F&& onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    onLine(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string SshHostKey::Text() const { return type + " " + EncodeBase64(blob, true); }

std::string SshHostKey::Fingerprint() const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return "SHA256:" +
         EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), length),
                      false);
}

std::optional<SshHostKey> HostKeyFromBlob(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const std::uint32_t length =
      (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[0])) << 24) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[1])) << 16) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[2])) << 8) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(blob[3]));
  if (length == 0 || length > 64 || length > blob.size() - 4) return std::nullopt;
  const std::string_view type = blob.substr(4, length);
  for (const char c : type) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  return SshHostKey{std::string(type), std::string(blob)};
}

std::optional<SshHostKey> ParseHostKeyText(std::string_view text) {
  const std::vector<std::string_view> fields = Fields(text);
  if (fields.size() != 2) return std::nullopt;
  const auto blob = DecodeBase64(fields[1]);
  if (!blob) return std::nullopt;
  auto key = HostKeyFromBlob(*blob);
  if (!key || key->type != fields[0]) return std::nullopt;
  return key;
}

std::string PrivateKeyType(const std::filesystem::path& keyFile) {
  std::string text;
  if (ReadWholeFile(keyFile, text)) {
    if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos) return "ssh-rsa";
    if (text.find("-----BEGIN EC PRIVATE KEY-----") != std::string::npos) return "ecdsa";
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find("-----END", begin == std::string::npos ? 0 : begin + 1);
    if (begin != std::string::npos && end != std::string::npos) {
      std::string body;
      for (std::size_t i = begin + kBegin.size(); i < end; ++i) {
        if (text[i] != '\n' && text[i] != '\r') body += text[i];
      }
      // "openssh-key-v1\0", then cipher, KDF and KDF options (strings), a
      // count of keys, and the first public key blob.
      const auto bytes = DecodeBase64(body);
      constexpr std::string_view kMagic("openssh-key-v1\0", 15);
      if (bytes && bytes->starts_with(kMagic)) {
        std::string_view rest = std::string_view(*bytes).substr(kMagic.size());
        const auto take = [&rest]() -> std::optional<std::string_view> {
          if (rest.size() < 4) return std::nullopt;
          const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
          const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                       (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
          if (length > rest.size() - 4) return std::nullopt;
          const std::string_view value = rest.substr(4, length);
          rest.remove_prefix(4 + length);
          return value;
        };
        if (take() && take() && take() && rest.size() >= 4) {
          rest.remove_prefix(4);
          if (const auto blob = take()) {
            if (const auto key = HostKeyFromBlob(*blob)) return key->type;
          }
        }
      }
    }
  }
  std::string pub;
  if (ReadWholeFile(keyFile.string() + ".pub", pub)) {
    const std::vector<std::string_view> fields = Fields(pub);
    if (!fields.empty()) return std::string(fields.front());
  }
  return {};
}

std::string KnownHostsName(std::string_view host, std::uint16_t port) {
  if (port == 22) return Lower(host);
  return "[" + Lower(host) + "]:" + std::to_string(port);
}

HostKeyVerdict LookUpHostKey(std::string_view file, std::string_view name, const SshHostKey& key) {
  const std::string host = Lower(name);
  HostKeyVerdict verdict;
  bool known = false, revoked = false, otherOfType = false;
  ForEachLine(file, [&](std::string_view line) {
    const auto parsed = ParseKnownLine(line);
    if (!parsed || parsed->marker == "@cert-authority") return;
    if (!parsed->marker.empty() && parsed->marker != "@revoked") return;
    if (!NamesHost(parsed->hosts, host)) return;
    const bool same = parsed->key.blob == key.blob;
    if (parsed->marker == "@revoked") {
      revoked = revoked || same;
      return;
    }
    if (same) {
      known = true;
    } else if (!otherOfType) {
      // A known key of the presented type is the one to name; else the first.
      otherOfType = parsed->key.type == key.type;
      if (otherOfType || verdict.knownFingerprint.empty()) {
        verdict.knownFingerprint = parsed->key.Fingerprint();
        verdict.knownType = parsed->key.type;
      }
    }
  });
  if (revoked) {
    verdict.kind = HostKeyVerdict::Kind::kRevoked;
  } else if (known) {
    verdict.kind = HostKeyVerdict::Kind::kKnown;
  } else if (!verdict.knownFingerprint.empty()) {
    verdict.kind = HostKeyVerdict::Kind::kChanged;
  }
  if (verdict.kind != HostKeyVerdict::Kind::kChanged) {
    verdict.knownFingerprint.clear();
    verdict.knownType.clear();
  }
  return verdict;
}

HostKeyVerdict CombineVerdicts(const HostKeyVerdict& dataDirectory, const HostKeyVerdict& user) {
  using Kind = HostKeyVerdict::Kind;
  for (const Kind kind : {Kind::kRevoked, Kind::kKnown, Kind::kChanged}) {
    if (dataDirectory.kind == kind) return dataDirectory;
    if (user.kind == kind) return user;
  }
  return {};
}

std::vector<std::string> KnownHostFingerprints(const std::filesystem::path& file,
                                               std::string_view host, std::uint16_t port) {
  std::vector<std::string> fingerprints;
  std::string text;
  if (!ReadWholeFile(file, text)) return fingerprints;
  const std::string name = KnownHostsName(host, port);
  ForEachLine(text, [&](std::string_view line) {
    const auto parsed = ParseKnownLine(line);
    if (parsed && parsed->marker.empty() && NamesHost(parsed->hosts, name)) {
      fingerprints.push_back(parsed->key.Fingerprint());
    }
  });
  return fingerprints;
}

bool AcceptHostKey(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                   std::string_view sshKey, std::string& error) {
  const auto key = ParseHostKeyText(sshKey);
  if (!key) {
    error = "Not an SSH host key";
    return false;
  }
  if (host.empty() || host.find_first_of(std::string_view(" \t\r\n,#\0", 7)) != std::string::npos) {
    error = "Invalid host name";
    return false;
  }
  const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
  const CDataDirLock lock = CDataDirLock::Acquire(dir, CDataDirLock::Kind::kKnownHosts);
  if (!lock.held()) {
    error = lock.error();
    return false;
  }
  // A writer killed mid-save left its temporary: gone before the next.
  const std::string target = file.filename().string();
  std::error_code listing;
  for (std::filesystem::directory_iterator it(dir, listing), end; !listing && it != end;
       it.increment(listing)) {
    if (IsTemporaryOf(it->path().filename().string(), target)) {
      FileSystem().Unlink(it->path().c_str());
    }
  }
  std::string old;
  std::error_code missing;
  if (std::filesystem::exists(file, missing) && !ReadWholeFile(file, old)) {
    error = file.string() + ": cannot be read";
    return false;
  }
  const std::string name = KnownHostsName(host, port);
  std::string text;
  ForEachLine(old, [&](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    if (!fields.empty() && fields.front().front() != '#' && Lower(fields.front()) == name) return;
    text.append(line);
    text += '\n';
  });
  text += name + " " + key->Text() + "\n";
  CAtomicFile out(file, 0600);
  if (!out.is_open() || !out.sink().Write(text.data(), text.size()) || !out.Commit()) {
    error = file.string() + ": cannot be written: " + std::strerror(out.error());
    return false;
  }
  return true;
}

}  // namespace orvane
