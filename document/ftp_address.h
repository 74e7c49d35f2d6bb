// Conversions between ftp:// text and site logins: the lines of an import
// file, and the full address of a catalog entry.
//
// Import lines are read as RFC 3986 ftp URLs, leniently: the scheme
// "ftp://" (any letter case) may be left out; "ftpes://", "ftps://" and
// "sftp://" give the site that protocol (and, without a port, that
// protocol's default port); the authority ends at the
// first "/", its last "@" ends the login and the login's first ":" ends the
// user name ("user@host" leaves the password empty, no login at all means
// anonymous). The host is a name or a bracketed IPv6 literal, followed by
// an optional ":port"; a path after it is ignored (a list's lines are often
// addresses of files, and a site's start directory is set on purpose, not
// guessed from one of them). User name, password and
// host are percent-decoded to bytes; a "%" that starts no escape stands for
// itself.
// Any other byte is taken as it is (a password typed in code page 936
// stays as typed).
//
// Addresses are "SCHEME://host:port" (anonymous sites) or
// "SCHEME://user:password@host:port" with the site's scheme (AddressScheme)
// and the port it connects to, followed by the site's start directory and
// the entry's place in the tree below it. The user name, the password and each path segment are
// percent-encoded where RFC 3986 requires it, so that a password with "@",
// ":" or "/" and names with "#", "?", "%", spaces or non-ASCII bytes reach
// the server unchanged; text without such bytes is copied as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/site_protocol.h"

namespace orvane {

class CFTPSite;

// One site as an import line gives it.
struct ImportedLogin {
  std::string host;
  std::string userName;
  std::string password;
  std::uint32_t port = 21;
  SiteProtocol protocol = SiteProtocol::kFtp;
};

// An import line longer than this is not a site (binary junk, say).
inline constexpr std::size_t kMaxImportLine = 4096;

enum class ImportLine {
  kBlank,    // empty or only white space: ignored
  kSite,     // `login` holds the site
  kSkipped,  // cannot be used: see ParseImportLine
};

// Parses one import line (without its line end). A line is skipped when it
// is longer than kMaxImportLine, holds a control byte, names another scheme,
// has no host, one that is not a host name or address (IsHostName) or not
// UTF-8, a port outside 1-65535 or that is not a number, a malformed IPv6
// literal, fields CheckSiteSettings refuses (a user name or password that
// decodes to a NUL, CR or LF, a key too long for a file name), or when it
// is a bare word: no scheme, no login and a host without a dot that is not
// an address or localhost ("E:/notes"). `login` is only meaningful for
// kSite.
ImportLine ParseImportLine(std::string_view line, ImportedLogin& login);

// `text` with each "%" and two hex digits turned into their byte; any
// other "%" stays, so that an older list with a literal "%" in a password
// still imports.
std::string PercentDecoded(std::string_view text);

// Splits a display path ("ftp://" optional, then the site key, then the
// entry's place starting with "/") into the key and the place. The place is
// empty when the path has no "/" after the key.
void SplitDisplayPath(std::string_view displayPath, std::string_view& key, std::string_view& place);

// The full address of `place` (as SplitDisplayPath returns it) on `site`,
// with the login's password (never the passphrase of an SSH key file).
std::string BuildFileAddress(const CFTPSite& site, std::string_view place);
// The same address without the password ("ftp://user@host:port/..."): for
// addresses that are shown or saved elsewhere, where the login's secret
// has no business. The password is asked for by whatever opens it.
std::string BuildShareableAddress(const CFTPSite& site, std::string_view place);

// Where percent-encoding is applied: the user name and password of the
// login (RFC 3986 userinfo without ":"), or one segment of a path.
enum class AddressPart { kUserInfo, kPathSegment };

// Appends `text` to `out`, encoding every byte that may not stand for
// itself in `part` as "%" and two upper-case hex digits.
void AppendPercentEncoded(std::string& out, std::string_view text, AddressPart part);

}  // namespace orvane
