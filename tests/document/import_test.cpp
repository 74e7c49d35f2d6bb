#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "document/ftp_address.h"
#include "document/orvane_doc.h"
#include "tests/document/walk_test_support.h"

namespace orvane {
namespace {

using doc_test::AddSite;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kCannotOpen[] = "无法打开所选文件！";

struct LineCase {
  std::string line;
  const char* host;  // nullptr: the line is skipped
  const char* user = "anonymous";
  const char* password = nullptr;  // nullptr: the anonymous placeholder
  std::uint32_t port = 21;
  SiteProtocol protocol = SiteProtocol::kFtp;
};

TEST(ImportLine, TakesTheLineApartOrSkipsIt) {
  const LineCase cases[] = {
      // The full form; the path after the authority is not part of the site.
      {"ftp://bob:secret@files.example:2121/pub/x", "files.example", "bob", "secret", 2121},
      {"files.example", "files.example"},
      {"ftp://files.example:990", "files.example", "anonymous", nullptr, 990},
      {"ftp://files.example/", "files.example"},
      {"ftp://files.example/pub/dir", "files.example"},
      {"ftp://h:/x", "h"},
      // The scheme in any letter case.
      {"FTP://h", "h"},
      {"Ftp://u@h:7", "h", "u", "", 7},
      // The login's first ":" ends the user name; the authority's last "@"
      // ends the login.
      {"a:b:c@h:21", "h", "a", "b:c", 21},
      {"u@x:p@h", "h", "u@x", "p", 21},
      {"bob@h", "h", "bob", ""},
      {"@h", "h", "", ""},
      // Percent escapes are decoded to bytes; a "%" that starts none stays.
      {"ftp://b%40b:p%3a%2F%CE%C4@h%2Dx/%41", "h-x", "b@b", "p:/\xCE\xC4"},
      {"ftp://u:100%@h", "h", "u", "100%"},
      {"ftp://u:p\xCE\xC4@h", "h", "u", "p\xCE\xC4"},
      // IPv6 literals, with a zone index written as URLs write it.
      {"ftp://[::1]:2121/", "::1", "anonymous", nullptr, 2121},
      {"ftp://u:p@[fe80::1%25eth0]", "fe80::1%eth0", "u", "p"},
      {" \t ftp://h:7 \r\v\f", "h", "anonymous", nullptr, 7},
      // Skipped: another scheme, no host, a host a site cannot hold, a bad
      // port or IPv6 literal, control bytes, a login that would end its FTP
      // command, an overlong line.
      {"http://h/", nullptr},
      {"scp://u@h", nullptr},
      {"ftp+ssl://h", nullptr},
      // The other schemes set the protocol and, without a port, its port.
      {"sftp://u@h", "h", "u", "", 22, SiteProtocol::kSftp},
      {"SFTP://u:p@h:2222/home/u", "h", "u", "p", 2222, SiteProtocol::kSftp},
      {"ftps://h", "h", "anonymous", nullptr, 990, SiteProtocol::kFtps},
      {"ftpes://u:p@h/pub", "h", "u", "p", 21, SiteProtocol::kFtpes},
      {"ftp://", nullptr},
      {"ftp://u:p@/x", nullptr},
      {"ftp://:21", nullptr},
      {"ftp://h a", nullptr},
      {"\x89PNG", nullptr},
      // Decoded fields are stored as add stores typed text: GBK (例 is
      // C0 FD), bytes that are no UTF-8 as they are; a character GBK
      // lacks skips the line, as does a TAB inside it.
      {"ftp://\xE4\xBE\x8B.cn", "\xC0\xFD.cn"},
      {"ftp://%E4%BE%8B:%E4%BE%8B@h", "h", "\xC0\xFD", "\xC0\xFD"},
      {"ftp://u:%F0%9F%98%80@h", nullptr},
      {"ftp://\xF0\x9F\x98\x80.cn", nullptr},
      {"ftp://u\t:p@h", nullptr},
      {"ftp://u:p%09@h", "h", "u", "p\t"},
      {"ftp://h%2Fx", nullptr},
      {"ftp://h%3A1", nullptr},
      {"h:abc", nullptr},
      {"h:0", nullptr},
      {"h:65536", nullptr},
      {"h:-5", nullptr},
      {"h:99999999999999999999", nullptr},
      {"ftp://[::1", nullptr},
      {"ftp://[::1]x", nullptr},
      {"ftp://[host]", nullptr},
      {std::string("ftp://h\0x", 9), nullptr},
      {"ftp://h\x1b[2J", nullptr},
      {"ftp://u:p%0D%0ADELE%20x@h", nullptr},
      {"ftp://h/" + std::string(kMaxImportLine, 'a'), nullptr},
      // Junk that is no address: a bare word without scheme or login must
      // name a host with a dot, an address, or localhost.
      {"E:/notes/list.txt", nullptr},
      {"E:", nullptr},
      {"E", nullptr},
      {"localhost:2121", "localhost", "anonymous", nullptr, 2121},
      {"10.0.0.1", "10.0.0.1"},
      {"1.2.3", nullptr},
      {"ftp://256.1.1.1", nullptr},
      {"ftp://-h.example", nullptr},
      {"ftp://h_x.example", "h_x.example"},
      {"ftp://" + std::string(64, 'a') + ".example", nullptr},
      // A key that cannot name the site's data directory.
      {"ftp://" + std::string(250, 'u') + ":p@h.example", nullptr},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    ImportedLogin login;
    const ImportLine parsed = ParseImportLine(c.line, login);
    if (!c.host) {
      EXPECT_EQ(parsed, ImportLine::kSkipped);
      continue;
    }
    ASSERT_EQ(parsed, ImportLine::kSite);
    EXPECT_EQ(login.host, c.host);
    EXPECT_EQ(login.userName, c.user);
    EXPECT_EQ(login.password,
              c.password ? std::string(c.password) : std::string(kAnonymousPassword));
    EXPECT_EQ(login.port, c.port);
    EXPECT_EQ(login.protocol, c.protocol);
  }
}

TEST(ImportLine, BlankLinesAreNeitherSitesNorSkipped) {
  ImportedLogin login;
  EXPECT_EQ(ParseImportLine("", login), ImportLine::kBlank);
  EXPECT_EQ(ParseImportLine(" \t\r\v\f", login), ImportLine::kBlank);
}

class ImportTest : public doc_test::DocumentTest {
 protected:
  std::filesystem::path Write(std::string_view contents) {
    const std::filesystem::path path = scratch.path() / "list.txt";
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& site : doc.sites()) keys.push_back(site->siteKey());
    return keys;
  }

  std::filesystem::path SiteList() const { return scratch.path() / "site.ds"; }
};

TEST_F(ImportTest, AddsEachNewLoginOnceAndSavesTheList) {
  AddSite(doc, "old.example", "bob", "x");
  COrvaneDoc::ImportReport report;
  doc.ImportSites(
      Write("ftp://old.example\r\n"
            "ftp://bob:other@old.example:2121/\r\n"  // same host and user: there already
            "\r\n"
            "   \t\n"
            "ftp://alice:pw@new.example:2100\n"
            "http://web.example\n"         // skipped
            "new.example:21\n"             // anonymous: another login
            "alice:changed@new.example\n"  // there already, though the password differs
            "ftp://last.example"),         // no line end
      &report);
  EXPECT_EQ(report.added.size(), 4u);
  EXPECT_EQ(report.alreadyThere, 2u);
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_THAT(report.skippedLines, ElementsAre(6u));
  EXPECT_THAT(Keys(), ElementsAre("old.example@bob", "old.example", "new.example@alice",
                                  "new.example", "last.example"));
  const CFTPSite& alice = *doc.sites()[2];
  EXPECT_EQ(alice.password, "pw");
  EXPECT_EQ(alice.port, 2100u);
  EXPECT_EQ(alice.loadState.load(), kNotLoaded);
  EXPECT_FALSE(alice.anonymousUpdate);
  EXPECT_TRUE(alice.nickname.empty());
  EXPECT_THAT(host.messages, IsEmpty());

  // What was saved is what a new start reads.
  doc_test::RecordingHost otherHost;
  COrvaneDoc reopened(scratch.path(), otherHost);
  ASSERT_TRUE(reopened.OnNewDocument());
  ASSERT_EQ(reopened.sites().size(), 5u);
  EXPECT_EQ(reopened.sites()[2]->siteKey(), "new.example@alice");
  EXPECT_EQ(reopened.sites()[2]->port, 2100u);
  EXPECT_EQ(reopened.sites()[4]->password, kAnonymousPassword);
}

TEST_F(ImportTest, SchemesGiveTheProtocolAndAnotherProtocolIsNoOtherSite) {
  doc.ImportSites(
      Write("sftp://bob@h.example/home/bob\nftps://bob:x@h.example\nftpes://i.example\n"));
  ASSERT_EQ(doc.sites().size(), 2u);
  IDocumentHost quiet;
  COrvaneDoc reopened(scratch.path(), quiet);
  reopened.OnNewDocument();
  ASSERT_EQ(reopened.sites().size(), 2u);
  const SiteAccess sftp = reopened.sites()[0]->Access();
  EXPECT_EQ(sftp.protocol, SiteProtocol::kSftp);
  EXPECT_EQ(sftp.startDir, "/");
  EXPECT_EQ(reopened.sites()[0]->port, 22u);
  EXPECT_EQ(reopened.sites()[1]->Protocol(), SiteProtocol::kFtpes);
}

TEST_F(ImportTest, LineEndsAreLfOrCrLf) {
  doc.ImportSites(Write("a.example:1\r\nb.example:2\nc.example:3\r"));
  EXPECT_THAT(Keys(), ElementsAre("a.example", "b.example", "c.example"));
  EXPECT_EQ(doc.sites()[2]->port, 3u);
}

TEST_F(ImportTest, FileOfEmptyLinesStillRewritesTheSiteList) {
  ASSERT_FALSE(std::filesystem::exists(SiteList()));
  EXPECT_TRUE(doc.ImportSites(Write("\n\r\n\n")));
  EXPECT_THAT(doc.sites(), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(SiteList()));
  // The file holds the site list only, readable by its owner only.
  struct stat info {};
  ASSERT_EQ(::stat(SiteList().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(ImportTest, FileThatCannotBeOpenedChangesNothing) {
  AddSite(doc, "kept.example");
  EXPECT_FALSE(doc.ImportSites(scratch.path() / "missing.txt"));
  EXPECT_THAT(host.messages, ElementsAre(kCannotOpen));
  EXPECT_FALSE(std::filesystem::exists(SiteList()));
  // A directory cannot be read as a list either.
  doc.ImportSites(scratch.path());
  EXPECT_THAT(host.messages, ElementsAre(kCannotOpen, kCannotOpen));
  EXPECT_EQ(doc.sites().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(SiteList()));
}

TEST_F(ImportTest, LargeImportKeepsTheFirstLineOfEachLogin) {
  // 1000 distinct (host, user) pairs, each given three times with other
  // passwords.
  std::string contents;
  for (int i = 0; i < 3000; ++i) {
    contents += "ftp://u" + std::to_string(i % 1000) + ":p" + std::to_string(i) + "@h" +
                std::to_string(i % 2) + ".example\n";
  }
  doc.ImportSites(Write(contents));
  ASSERT_EQ(doc.sites().size(), 1000u);
  EXPECT_EQ(doc.sites()[0]->siteKey(), "h0.example@u0");
  EXPECT_EQ(doc.sites()[0]->password, "p0");
  EXPECT_EQ(doc.sites()[999]->siteKey(), "h1.example@u999");
  EXPECT_EQ(doc.sites()[999]->password, "p999");
}

}  // namespace
}  // namespace orvane
