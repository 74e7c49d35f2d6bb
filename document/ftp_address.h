// Conversions between ftp:// text and site logins: the lines of an import
// file, and the full address of a catalog entry.
//
// Import lines are taken apart without decoding anything: "ftp://" (lower
// case only) is dropped, the last "@" ends the login, the last ":" of the
// login ends the user name, the first ":" after the login ends the host and
// starts the port, read the way atoi reads.
//
// Addresses are "ftp://host:port" (anonymous sites) or
// "ftp://user:password@host:port", followed by the entry's place in the
// tree. The user name, the password and each path segment are
// percent-encoded where RFC 3986 requires it, so that a password with "@",
// ":" or "/" and names with "#", "?", "%", spaces or non-ASCII bytes reach
// the server unchanged; text without such bytes is copied as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class CFTPSite;

// One site as an import line gives it.
struct ImportedLogin {
  std::string host;
  std::string userName;
  std::string password;
  std::uint32_t port = 21;
};

// Parses one import line (without its line end). False for a line that is
// empty or holds only white space; such lines add no site.
bool ParseImportLine(std::string_view line, ImportedLogin& login);

// Splits a display path ("ftp://" optional, then the site key, then the
// entry's place starting with "/") into the key and the place. The place is
// empty when the path has no "/" after the key.
void SplitDisplayPath(std::string_view displayPath, std::string_view& key, std::string_view& place);

// The full address of `place` (as SplitDisplayPath returns it) on `site`.
std::string BuildFileAddress(const CFTPSite& site, std::string_view place);

// Where percent-encoding is applied: the user name and password of the
// login (RFC 3986 userinfo without ":"), or one segment of a path.
enum class AddressPart { kUserInfo, kPathSegment };

// Appends `text` to `out`, encoding every byte that may not stand for
// itself in `part` as "%" and two upper-case hex digits.
void AppendPercentEncoded(std::string& out, std::string_view text, AddressPart part);

}  // namespace orvane
