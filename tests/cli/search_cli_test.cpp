// orvane-cli search, new, mark-read, import and address, run as a program
// against a data directory prepared through the core library.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ftp_dir.h"
#include "catalog/ftp_file.h"
#include "catalog/ftp_site.h"
#include "document/document_host.h"
#include "document/find_file.h"
#include "document/orvane_doc.h"

extern char** environ;

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 文档, 中文目录 in code page 936 and as typed (UTF-8).
constexpr char kDocGbk[] = "\xCE\xC4\xB5\xB5";
constexpr char kDirGbk[] = "\xD6\xD0\xCE\xC4\xC4\xBF\xC2\xBC";
constexpr char kDocUtf8[] = "\xE6\x96\x87\xE6\xA1\xA3";
constexpr char kDirUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95";

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SearchCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ORVANE_TEST_BIN");
    ASSERT_TRUE(bin) << "ORVANE_TEST_BIN is not set";
    cli_ = std::filesystem::path(bin) / "orvane-cli";
    if (!std::filesystem::exists(cli_)) GTEST_SKIP() << "orvane-cli is not built";
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-cli-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
    data_ = dir_ / "data";
    std::filesystem::create_directory(data_);

    // files.example (anonymous)
    //   中文目录/      new
    //     文档.txt     new
    //   pub/
    //     ABC.iso      new
    //     abc.txt
    //   Readme
    // files.example@bob: empty
    IDocumentHost host;
    COrvaneDoc doc(data_, host);
    auto site = std::make_shared<CFTPSite>();
    site->host = "files.example";
    site->userName = "anonymous";
    site->password = kAnonymousPassword;
    CFTPDir* chinese = site->rootDir->AddSubdir(std::make_unique<CFTPDir>(kDirGbk, 1));
    chinese->AddFile(CFTPFile::Make(std::string(kDocGbk) + ".txt", 10, 1));
    CFTPDir* pub = site->rootDir->AddSubdir(std::make_unique<CFTPDir>("pub"));
    pub->AddFile(CFTPFile::Make("ABC.iso", 20, 1));
    pub->AddFile(CFTPFile::Make("abc.txt", 30));
    site->rootDir->AddFile(CFTPFile::Make("Readme", 40));
    ASSERT_TRUE(site->SaveCatalog(data_));
    ASSERT_TRUE(site->SaveState(data_));
    doc.AppendSite(site);
    auto bob = std::make_shared<CFTPSite>();
    bob->host = "files.example";
    bob->userName = "bob";
    bob->password = "p@ss word";
    bob->port = 2121;
    doc.AppendSite(bob);
    ASSERT_TRUE(doc.SaveSiteList());
  }

  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  CliRun Cli(std::vector<std::string> args) {
    std::vector<std::string> argv{cli_.string(), "--data-dir", data_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const std::filesystem::path outPath = dir_ / "stdout";
    const std::filesystem::path errPath = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    CliRun run;
    const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
  }

  std::filesystem::path cli_;
  std::filesystem::path dir_;
  std::filesystem::path data_;
};

TEST_F(SearchCliTest, SearchPrintsDecodedPathsInWalkOrderAndNothingElse) {
  const CliRun run = Cli({"search", "ABC"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.Lines(),
              ElementsAre("ftp://files.example/pub/ABC.iso", "ftp://files.example/pub/abc.txt"));
  EXPECT_THAT(run.err, HasSubstr("2 entries"));

  const CliRun chinese = Cli({"search", kDocUtf8});
  EXPECT_EQ(chinese.status, 0) << chinese.err;
  EXPECT_THAT(chinese.Lines(), ElementsAre(std::string("ftp://files.example/") + kDirUtf8 + "/" +
                                           kDocUtf8 + ".txt"));
}

TEST_F(SearchCliTest, SearchThatFindsNothingSaysSoOnStderr) {
  const CliRun run = Cli({"search", "no such name"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, HasSubstr("对不起，没有找到你要的文件！"));
}

TEST_F(SearchCliTest, JsonListsTheSameEntries) {
  const CliRun run = Cli({"--json", "search", "readme"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[\n {\"path\": \"ftp://files.example/Readme\", \"type\": \"file\", \"size\": 40, "
            "\"new\": false}\n]\n");
}

// 文檔: the Traditional form of 文档.
constexpr char kDocTraditional[] = "\xE6\x96\x87\xE6\xAA\x94";

TEST_F(SearchCliTest, FindPrintsOneLinePerHitAndExitsByWhatItFound) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {{"find", "abc"},
       0,
       {"files.example\t20\t*\t/pub/ABC.iso", "files.example\t30\t \t/pub/abc.txt"}},
      {{"find", kDocTraditional},
       0,
       {std::string("files.example\t10\t*\t/") + kDirUtf8 + "/" + kDocUtf8 + ".txt"}},
      {{"find", "dir:", "|", "readme"},
       0,
       {std::string("files.example\t<DIR>\t*\t/") + kDirUtf8, "files.example\t<DIR>\t \t/pub",
        "files.example\t40\t \t/Readme"}},
      {{"find", "file:", "--sort", "size", "--limit", "2"},
       0,
       {"files.example\t40\t \t/Readme", "files.example\t30\t \t/pub/abc.txt"}},
      {{"find", "file:", "--sort", "name", "--limit", "1"},
       0,
       {"files.example\t20\t*\t/pub/ABC.iso"}},
      {{"find", "abc", "-ext:iso"}, 0, {"files.example\t30\t \t/pub/abc.txt"}},
      {{"find", "zzz"}, 1, {}},
      {{"find", ""}, 1, {}},
      {{"find", "(abc"}, 2, {}},
      {{"find", "abc", "--sort", "colour"}, 2, {}},
  };
  // Answered from the catalog (no find file: find writes none), then from
  // the find file a commit of the catalog leaves.
  const std::filesystem::path findFile = data_ / "Data" / "files.example" / "find.idx";
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "find file" : "catalog");
    if (stored) {
      IDocumentHost host;
      COrvaneDoc doc(data_, host);
      ASSERT_TRUE(doc.OnNewDocument(false));
      doc.EnsureCatalogLoaded(*doc.sites().front());
      ASSERT_TRUE(WriteFindFile(*doc.sites().front(), findFile.parent_path()));
    }
    for (const auto& c : cases) {
      const CliRun run = Cli(c.args);
      SCOPED_TRACE(c.args.back());
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.Lines(), c.lines);
    }
    EXPECT_EQ(std::filesystem::exists(findFile), stored);
  }
  EXPECT_THAT(Cli({"find", "a", "(b"}).err, HasSubstr("column 3: unmatched '('"));
}

TEST_F(SearchCliTest, FindJsonKeepsRawBytesOfNamesThatAreNotUtf8) {
  const CliRun run = Cli({"--json", "find", kDocUtf8});
  EXPECT_EQ(run.status, 0) << run.err;
  // Bytes that are not UTF-8 as lone surrogates; the pairs that happen to
  // be valid UTF-8 stay as they are (the JSON writer's rule).
  const std::string raw =
      "\"/\\udcd6\\udcd0\\udcce\\udcc4\xC4\xBF\xC2\xBC/\\udcce\xC4\xB5\\udcb5.txt\"";
  EXPECT_EQ(run.out, std::string("[\n {\"site\": \"files.example\", \"path\": \"/") + kDirUtf8 +
                         "/" + kDocUtf8 + ".txt\", \"rawPath\": " + raw +
                         ", \"type\": \"file\", \"size\": 10, \"new\": true}\n]\n");
  const CliRun none = Cli({"--json", "find", "zzz"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "[]\n");
}

// Every entry still marked new, those inside a new directory too: a script
// fetching what is new needs each one.
TEST_F(SearchCliTest, NewListsEveryEntryMarkedNewInsideNewDirectoriesToo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"new", "--all"}, std::vector<std::string>{"search", "#new"}}) {
    const CliRun all = Cli(args);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_THAT(all.Lines(), ElementsAre(std::string("ftp://files.example/") + kDirUtf8,
                                         std::string("ftp://files.example/") + kDirUtf8 + "/" +
                                             kDocUtf8 + ".txt",
                                         "ftp://files.example/pub/ABC.iso"))
        << args[0];
  }
  // No site was updated in this run of the tool.
  const CliRun updated = Cli({"new"});
  EXPECT_EQ(updated.status, 1);
  EXPECT_THAT(updated.out, IsEmpty());
  EXPECT_THAT(updated.err, HasSubstr("没有未读文件！"));
}

TEST_F(SearchCliTest, MarkReadOnADirectoryIsKeptForTheNextRun) {
  EXPECT_EQ(Cli({"mark-read", "files.example", "pub"}).status, 0);
  EXPECT_THAT(
      Cli({"new", "--all"}).Lines(),
      ElementsAre(std::string("ftp://files.example/") + kDirUtf8,
                  std::string("ftp://files.example/") + kDirUtf8 + "/" + kDocUtf8 + ".txt"));
  // The directory's own mark stays; clearing inside it leaves it listed.
  EXPECT_EQ(Cli({"mark-read", "files.example", kDirUtf8}).status, 0);
  EXPECT_THAT(Cli({"new", "--all"}).Lines(),
              ElementsAre(std::string("ftp://files.example/") + kDirUtf8));
  EXPECT_EQ(Cli({"mark-read", "--all"}).status, 0);
  EXPECT_EQ(Cli({"new", "--all"}).status, 1);

  const CliRun unknown = Cli({"mark-read", "nobody.example"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(Cli({"mark-read", "--all", "files.example"}).status, 2);
}

TEST_F(SearchCliTest, ImportAddsNewLoginsAndPrintsTheirKeys) {
  std::string list = "ftp://files.example\nFTP://eve:x@new.example:99/\n\nhttp://web.example\n";
  for (int i = 0; i < 6; ++i) list += "ftp://h:0\n";
  list += "ftp://eve:y@new.example\n" + std::string("\x89PNG\r\n\x1a\n\0\0", 10);
  std::ofstream(dir_ / "list.txt", std::ios::binary) << list;
  const CliRun run = Cli({"import", (dir_ / "list.txt").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.Lines(), ElementsAre("new.example@eve"));
  EXPECT_EQ(run.err,
            "1 site added, 2 already there, 10 lines skipped (lines 4, 5, 6, 7, 8, ...)\n");
  EXPECT_THAT(Cli({"sites"}).out, HasSubstr("new.example@eve\tnew.example\t99\tuser"));

  const CliRun missing = Cli({"import", (dir_ / "missing.txt").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("无法打开所选文件！"));
}

TEST_F(SearchCliTest, AddressTakesTheShownPathAndEscapesTheStoredBytes) {
  CliRun run =
      Cli({"address", std::string("ftp://files.example/") + kDirUtf8 + "/" + kDocUtf8 + ".txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ftp://files.example:21/%D6%D0%CE%C4%C4%BF%C2%BC/%CE%C4%B5%B5.txt\n");
  run = Cli({"address", "ftp://files.example@bob/"});
  EXPECT_EQ(run.out, "ftp://bob:p%40ss%20word@files.example:2121/\n");
  run = Cli({"address", "ftp://nobody.example/x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, IsEmpty());
}

}  // namespace
}  // namespace orvane
