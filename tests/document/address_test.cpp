#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "document/ftp_address.h"
#include "document/orvane_doc.h"
#include "tests/document/walk_test_support.h"
#include "tests/support/ftp_server.h"
#include "tests/support/temp_tree.h"

extern char** environ;

namespace orvane {
namespace {

using doc_test::AddDir;
using doc_test::AddFile;
using doc_test::AddSite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The address the builder made before it learnt to escape, for text that
// needs no escaping.
std::string Unescaped(const CFTPSite& site, std::string_view place) {
  char prefix[512];
  if (site.IsAnonymous()) {
    std::snprintf(prefix, sizeof prefix, "ftp://%s:%d", site.host.c_str(),
                  static_cast<int>(site.port));
  } else {
    std::snprintf(prefix, sizeof prefix, "ftp://%s:%s@%s:%d", site.userName.c_str(),
                  site.password.c_str(), site.host.c_str(), static_cast<int>(site.port));
  }
  return prefix + std::string(place);
}

class AddressTest : public doc_test::DocumentTest {};

TEST_F(AddressTest, AnonymousSiteHasNoLogin) {
  auto site = AddSite(doc, "files.example");
  CFTPFile* file = AddFile(AddDir(site->rootDir.get(), "pub"), "readme.txt");
  EXPECT_EQ(doc.GetFileAddress(file->GetDisplayPath()), "ftp://files.example:21/pub/readme.txt");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example/pub/readme.txt"),
            Unescaped(*site, "/pub/readme.txt"));
}

TEST_F(AddressTest, OtherSitesCarryUserAndPasswordInClearText) {
  auto site = AddSite(doc, "files.example", "bob", "Secret-1");
  site->port = 2121;
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@bob/a/b.bin"),
            "ftp://bob:Secret-1@files.example:2121/a/b.bin");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@bob/a/b.bin"), Unescaped(*site, "/a/b.bin"));
  // Without the scheme the path is taken the same way.
  EXPECT_EQ(doc.GetFileAddress("files.example@bob/a"), "ftp://bob:Secret-1@files.example:2121/a");
}

TEST_F(AddressTest, ShareableAddressKeepsTheUserAndDropsThePassword) {
  auto site = AddSite(doc, "files.example", "b@b", "Secret:1");
  EXPECT_EQ(BuildShareableAddress(*site, "/a b/c"), "ftp://b%40b@files.example:21/a%20b/c");
  auto anonymous = AddSite(doc, "anon.example");
  EXPECT_EQ(BuildShareableAddress(*anonymous, "/c"), BuildFileAddress(*anonymous, "/c"));
}

TEST_F(AddressTest, SchemePortAndStartDirectoryComeFromTheSite) {
  const struct {
    SiteProtocol protocol;
    std::uint32_t port;
    const char* startDir;
    const char* place;
    const char* address;
    const char* keyFile = "";  // the site's password is its passphrase
  } cases[] = {
      {SiteProtocol::kSftp, 21, "/home/bob", "/a b.txt", "sftp://bob:pw@h:22/home/bob/a%20b.txt"},
      {SiteProtocol::kSftp, 2222, "/home/bob", "/", "sftp://bob:pw@h:2222/home/bob"},
      {SiteProtocol::kSftp, 22, "/home/bob", "", "sftp://bob:pw@h:22/home/bob"},
      {SiteProtocol::kSftp, 22, "/home/bob", "/x", "sftp://bob@h:22/home/bob/x", "/k/id_ed25519"},
      {SiteProtocol::kFtps, 21, "/", "/x", "ftps://bob:pw@h:990/x"},
      {SiteProtocol::kFtpes, 21, "/p#1/\xE6\x96\x87", "/d/",
       "ftpes://bob:pw@h:21/p%231/%E6%96%87/d/"},
      {SiteProtocol::kFtp, 21, "/pub", "/", "ftp://bob:pw@h:21/pub"},
  };
  auto site = AddSite(doc, "h", "bob", "pw");
  for (const auto& c : cases) {
    site->port = c.port;
    site->SetAccess({c.protocol, c.startDir, c.keyFile, ""});
    EXPECT_EQ(BuildFileAddress(*site, c.place), c.address);
  }
  EXPECT_EQ(BuildShareableAddress(*site, "/x"), "ftp://bob@h:21/pub/x");
}

TEST_F(AddressTest, RootDirectoryGivesThePrefixAndASlash) {
  auto site = AddSite(doc, "files.example");
  EXPECT_EQ(doc.GetFileAddress(site->rootDir->GetDisplayPath()), "ftp://files.example:21/");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example"), "ftp://files.example:21");
}

TEST_F(AddressTest, UnknownKeyGivesNothingAndLeavesTheClipboard) {
  AddSite(doc, "files.example", "bob", "x");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example/a"), "");  // the key needs the user
  EXPECT_EQ(doc.GetFileAddress("ftp://other.example/a"), "");
  doc.CopyFileAddress("ftp://other.example/a");
  EXPECT_THAT(host.clipboard, IsEmpty());
  doc.CopyFileAddress("ftp://files.example@bob/a");
  EXPECT_THAT(host.clipboard, ElementsAre("ftp://bob:x@files.example:21/a"));
}

TEST_F(AddressTest, FirstSiteWithTheKeyWins) {
  auto first = AddSite(doc, "files.example", "bob", "one");
  auto second = AddSite(doc, "files.example", "bob", "two");
  second->port = 99;
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@bob/"), "ftp://bob:one@files.example:21/");
}

TEST_F(AddressTest, EscapesWhatTheAddressSyntaxReserves) {
  auto site = AddSite(doc, "files.example", "me@home", "p@ss:w/rd #1%");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@me@home/"),
            "ftp://me%40home:p%40ss%3Aw%2Frd%20%231%25@files.example:21/");
  site->userName = "a:b";
  site->password = "x";
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@a:b/"), "ftp://a%3Ab:x@files.example:21/");
  // Names: "#", "?", "%", space, non-ASCII bytes and the like are escaped;
  // what a path segment may hold stays, ":" and "@" included.
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@a:b/a #b?c%d e/\xCE\xC4\xB5\xB5.txt"),
            "ftp://a%3Ab:x@files.example:21/a%20%23b%3Fc%25d%20e/%CE%C4%B5%B5.txt");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@a:b/x(1)!$&'*+,;=:@~_-.y"),
            "ftp://a%3Ab:x@files.example:21/x(1)!$&'*+,;=:@~_-.y");
  EXPECT_EQ(doc.GetFileAddress("ftp://files.example@a:b/q\"<>[]\\^`{|}\x7F"),
            "ftp://a%3Ab:x@files.example:21/q%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%7F");
}

TEST_F(AddressTest, Ipv6HostsGoInBrackets) {
  auto site = AddSite(doc, "::1");
  EXPECT_EQ(doc.GetFileAddress("ftp://::1/f"), "ftp://[::1]:21/f");
}

TEST_F(AddressTest, HostBytesThatCannotNameAHostAreEscaped) {
  // An imported "host/path" line keeps the path in the host; a damaged list
  // may hold control bytes. Neither may break the address into two lines.
  auto imported = AddSite(doc, "files.example/pub");
  AddSite(doc, "bad\r\nhost");
  EXPECT_EQ(BuildFileAddress(*imported, "/f"), "ftp://files.example%2Fpub:21/f");
  EXPECT_EQ(doc.GetFileAddress("ftp://bad\r\nhost/f"), "ftp://bad%0D%0Ahost:21/f");
}

// ---- The addresses in a real client ------------------------------------------

// Runs curl with `args`; its standard output, or nullopt-like failure flag.
struct CurlResult {
  int status = -1;
  std::string out;
};

CurlResult RunCurl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"curl",      "--silent",   "--show-error",
                                "--globoff", "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  CurlResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class AddressCurlTest : public doc_test::DocumentTest {
 protected:
  void SetUp() override {
    if (RunCurl({"--version"}).status != 0) GTEST_SKIP() << "curl is not installed";
    tree.AddFile("pub/plain.txt", "plain");
    tree.AddFile("pub/a #b?c%d e.txt", "reserved");
    tree.AddFile("pub/\xCE\xC4\xB5\xB5.txt", "gbk");
    tree.AddFile("pub/x(1)+y,z=;@:.txt", "subdelims");
    tree.AddFile("sp ace/100%/f", "deep");
  }

  // Starts the server with this login (empty user: anonymous) and a site
  // for it whose catalog mirrors the tree.
  std::shared_ptr<CFTPSite> Serve(const std::string& user, const std::string& password) {
    test::PyFtpOptions options;
    options.user = user;
    options.password = password;
    auto started = test::CFtpServer::StartPyftpdlib(tree.path(), options);
    if (started.unavailable) return nullptr;
    EXPECT_TRUE(started.server) << started.error;
    if (!started.server) return nullptr;
    server = std::move(started.server);
    auto site =
        user.empty() ? AddSite(doc, server->host()) : AddSite(doc, server->host(), user, password);
    site->port = server->port();
    CFTPDir* pub = AddDir(site->rootDir.get(), "pub");
    for (const char* name :
         {"plain.txt", "a #b?c%d e.txt", "\xCE\xC4\xB5\xB5.txt", "x(1)+y,z=;@:.txt"}) {
      AddFile(pub, name);
    }
    AddFile(AddDir(AddDir(site->rootDir.get(), "sp ace"), "100%"), "f");
    return site;
  }

  std::string Fetch(const CFTPFile& file) {
    const std::string address = doc.GetFileAddress(file.GetDisplayPath());
    const CurlResult result = RunCurl({address});
    EXPECT_EQ(result.status, 0) << address;
    return result.out;
  }

  test::CTempTree tree;
  std::unique_ptr<test::CFtpServer> server;
};

TEST_F(AddressCurlTest, LoginWithReservedCharactersOpensTheRightFiles) {
  auto site = Serve("me@home:x", "p@ss:w/rd #1%");
  if (!site) GTEST_SKIP() << "pyftpdlib is not installed";
  const auto& pub = site->rootDir->subdirs[0]->files;
  EXPECT_EQ(Fetch(*pub[0]), "plain");
  EXPECT_EQ(Fetch(*pub[1]), "reserved");
  EXPECT_EQ(Fetch(*pub[2]), "gbk");
  EXPECT_EQ(Fetch(*pub[3]), "subdelims");
  EXPECT_EQ(Fetch(*site->rootDir->subdirs[1]->subdirs[0]->files[0]), "deep");
}

TEST_F(AddressCurlTest, AnonymousRootAddressListsTheRoot) {
  auto site = Serve("", "");
  if (!site) GTEST_SKIP() << "pyftpdlib is not installed";
  const std::string address = doc.GetFileAddress(site->rootDir->GetDisplayPath());
  EXPECT_EQ(address, "ftp://127.0.0.1:" + std::to_string(server->port()) + "/");
  const CurlResult listing = RunCurl({"--list-only", address});
  EXPECT_EQ(listing.status, 0);
  EXPECT_THAT(listing.out, HasSubstr("pub"));
  EXPECT_THAT(listing.out, HasSubstr("sp ace"));
  // A directory's address with a slash added lists that directory.
  const CurlResult pub = RunCurl(
      {"--list-only", doc.GetFileAddress(site->rootDir->subdirs[0]->GetDisplayPath()) + "/"});
  EXPECT_EQ(pub.status, 0);
  EXPECT_THAT(pub.out, HasSubstr("a #b?c%d e.txt"));
  EXPECT_EQ(Fetch(*site->rootDir->subdirs[0]->files[1]), "reserved");
}

}  // namespace
}  // namespace orvane
