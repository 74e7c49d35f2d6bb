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
  const char* line;
  const char* host;
  const char* user;
  const char* password;  // nullptr: the anonymous placeholder
  std::uint32_t port;
};

class ImportLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ImportLineTest, TakesTheLineApart) {
  const LineCase& c = GetParam();
  ImportedLogin login;
  ASSERT_TRUE(ParseImportLine(c.line, login));
  EXPECT_EQ(login.host, c.host);
  EXPECT_EQ(login.userName, c.user);
  EXPECT_EQ(login.password, c.password ? std::string(c.password) : std::string(kAnonymousPassword));
  EXPECT_EQ(login.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ImportLineTest,
    ::testing::Values(
        // The full form; the path after the port is ignored.
        LineCase{"ftp://bob:secret@files.example:2121/pub/x", "files.example", "bob", "secret",
                 2121},
        LineCase{"files.example", "files.example", "anonymous", nullptr, 21},
        LineCase{"ftp://files.example:990", "files.example", "anonymous", nullptr, 990},
        // Without a port the path stays in the host.
        LineCase{"ftp://files.example/pub/dir", "files.example/pub/dir", "anonymous", nullptr, 21},
        // The port is read the way atoi reads.
        LineCase{"h:abc", "h", "anonymous", nullptr, 0},
        LineCase{"h:", "h", "anonymous", nullptr, 0},
        LineCase{"h:  +42xyz", "h", "anonymous", nullptr, 42},
        LineCase{"h:-5", "h", "anonymous", nullptr, static_cast<std::uint32_t>(-5)},
        LineCase{"h:99999999999999999999", "h", "anonymous", nullptr, 0xFFFFFFFFu},
        // Last ":" of the login, last "@" of the line, first ":" of the rest.
        LineCase{"a:b:c@h:21", "h", "a:b", "c", 21}, LineCase{"u@x:p@h", "h", "u@x", "p", 21},
        LineCase{"u:p@h:1:2", "h", "u", "p", 1},
        // A login without ":" is a user name with an empty password.
        LineCase{"bob@h", "h", "bob", "", 21}, LineCase{"@h", "h", "", "", 21},
        // Only the lower-case prefix is dropped.
        LineCase{"FTP://h", "FTP", "anonymous", nullptr, 0},
        LineCase{"ftp://FTP://u:p@h", "h", "FTP://u", "p", 21},
        // White space around the line goes; inside it stays.
        LineCase{" \t ftp://h a:7 \r\v\f", "h a", "anonymous", nullptr, 7},
        // Bytes pass unchanged: no percent decoding, no code page change.
        LineCase{"ftp://b%40b:p\xCE\xC4@h", "h", "b%40b", "p\xCE\xC4", 21},
        LineCase{"ftp://", "", "anonymous", nullptr, 21}));

TEST(ImportLine, BlankLinesAddNoSite) {
  ImportedLogin login;
  EXPECT_FALSE(ParseImportLine("", login));
  EXPECT_FALSE(ParseImportLine(" \t\r\v\f", login));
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
  doc.ImportSites(
      Write("ftp://old.example\r\n"
            "ftp://bob:other@old.example:2121/\r\n"  // same host and user: skipped
            "\r\n"
            "   \t\n"
            "ftp://alice:pw@new.example:2100\n"
            "new.example:21\n"             // anonymous: another login
            "alice:changed@new.example\n"  // skipped, though the password differs
            "ftp://last.example"));        // no line end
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
