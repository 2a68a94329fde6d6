// Links planted by another user, and folders another user may write: real
// runs of veltar and veltar-bbs, as root and as the BBS's user, on links
// that other users made with their own processes (setpriv). A link of
// another user is never followed, a link of root or of the running user
// still is, a file created is created anew, and a run as root refuses
// folders and files another user could change.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/AreaDamages.h"
#include "support/BbsFixture.h"
#include "support/FakeTime.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kDec22[] = "@2026-12-22 08:00:00";
constexpr char kSecret[] = "root:$6$secret-hash-of-someone:20000:0:99999:7:::";

// Who is who. Root's links are planted by nobody; the BBS's user's by a
// member of its group.
struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
constexpr uid_t kRoot = 0;
const Account kNobody{65534, 65534, {}};
const Account kBbsUser{1, 1, {}};
const Account kGroupMember{2, 2, {1}};

bool CanChangeUsers() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

// The name the programs give a user: its account name, else its id.
std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "user id " + std::to_string(uid);
}

std::vector<std::string> AsAccount(const Account& who) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(who.uid),
                                   "--regid=" + std::to_string(who.gid)};
  if (who.groups.empty()) {
    args.push_back("--clear-groups");
  } else {
    std::string list;
    for (gid_t group : who.groups) {
      list += (list.empty() ? "" : ",") + std::to_string(group);
    }
    args.push_back("--groups=" + list);
  }
  return args;
}

// A program run in `folder` as `who` (nullptr: as root, the test itself).
ProgramResult RunAs(const Account* who, const std::string& folder,
                    const std::string& binary,
                    const std::vector<std::string>& arguments) {
  if (who == nullptr) {
    return RunProgram(ProgramRun{binary, folder, kDec22, {}, 120}, arguments);
  }
  // The clock is faked for the program alone, behind setpriv.
  std::vector<std::string> all = AsAccount(*who);
  const char* asan = getenv("ASAN_OPTIONS");
  for (const std::string& part : FakeTimeCommand(kDec22, asan ? asan : "")) {
    all.push_back(part);
  }
  all.push_back(binary);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProgram(ProgramRun{kSetpriv, folder, "", {}, 120}, all);
}

// `who` makes the link `link` to `target` with ln, a process of its own.
void Plant(const Account& who, const std::string& target,
           const std::string& link) {
  std::vector<std::string> all = AsAccount(who);
  all.insert(all.end(), {"/bin/ln", "-s", target, link});
  const ProgramResult made =
      RunProgram(ProgramRun{kSetpriv, "/", "", {}, 30}, all);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  ASSERT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(info.st_uid, who.uid);
}

void ChownTree(const fs::path& folder, uid_t user, gid_t group) {
  ASSERT_EQ(lchown(folder.c_str(), user, group), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0) << entry.path();
  }
}

std::string Text(const std::string& path) {
  const ByteVector bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

bool MailHolds(const std::string& base, const std::string& part) {
  for (const ReadHeader& h : MessageBaseReader(base).headers) {
    for (const std::string& line : h.lines) {
      if (line.find(part) != std::string::npos) return true;
    }
  }
  return false;
}

bool HasLine(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The files and folders under `folder` that are new, gone or changed since
// `before`.
std::vector<std::string> ChangedSince(const FolderSnapshot& before,
                                      const fs::path& folder) {
  const FolderSnapshot now = TakeSnapshot(folder);
  std::vector<std::string> changed;
  for (const auto& [name, content] : now) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != content) changed.push_back(name);
  }
  for (const auto& [name, content] : before) {
    if (!now.contains(name)) changed.push_back(name);
  }
  return changed;
}

// A BBS of four nodes in dir/bbs, its MAIL area in dir/bbs/MSGS, on which
// a run would warn ANN, expire BOB and mail the report; dir/secrets holds
// files nobody but their owner may read, which a planted link points at.
struct LinkedBbs {
  TempDir dir;
  std::string folder = dir.File("bbs");
  std::string secrets = dir.File("secrets");
  BbsFixture f{folder};

  LinkedBbs() {
    f.nodeCount = 4;
    f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
    f.areas.front().directory = "MSGS";
    f.areas.front().members = {"ANN"};
    f.Write();
    fs::create_directory(secrets);
    chmod(secrets.c_str(), 0700);
  }
  std::string File(const std::string& name) const {
    return folder + "/" + name;
  }
  std::string Mail() const { return f.AreaBase(f.areas.front()); }
  // The BBS's folders as the BBS's user keeps them: its own, writable by
  // its group, and its private files out of the group's reach.
  void GiveToBbsUser() {
    ChownTree(folder, kBbsUser.uid, kBbsUser.gid);
    ChownTree(secrets, kBbsUser.uid, kBbsUser.gid);
    for (const std::string& shared : {folder, File("MSGS")}) {
      chmod(shared.c_str(), 02775);
    }
  }
  // Opens the BBS's folders to `planter` for as long as `plant` runs (for
  // root's BBS: folders that were shared once and are not any more).
  void PlantWhileOpen(const std::function<void()>& plant) {
    for (const std::string& shared : {folder, File("MSGS")}) {
      chmod(shared.c_str(), 0777);
    }
    plant();
    for (const std::string& shared : {folder, File("MSGS")}) {
      chmod(shared.c_str(), 0755);
    }
  }
};

// Each file a run writes or mails, replaced by a link another user planted
// to a file of the one running it (or to a name where nothing is yet): the
// run follows none of them, stops before it changes anything (78), names
// the link and its owner, and the file the link leads to is as it was (or
// still missing); no notice carries a word of it.
TEST(PlantedLinkTest, ALinkOfAnotherUserIsNeverFollowed) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  enum class Target { Copy, Secret, Missing };
  struct Case {
    const char* name;  // in the BBS folder
    Target target;
  };
  const std::vector<Case> cases = {
      {"VELTAR.RPT", Target::Secret},  {"VELTAR.RPT", Target::Missing},
      {"VELTAR.JNL", Target::Secret},  {"VELTAR.JNL", Target::Missing},
      {"NODES.SL2", Target::Secret},   {"USER.SL2", Target::Copy},
      {"MSGS/MAIL.HDR", Target::Copy}, {"MSGS/MAIL.MSG", Target::Copy},
      {"MSGS/MAIL.MBR", Target::Copy}, {"NOTICE.TXT", Target::Secret},
      {"MSGS", Target::Copy},  // a folder on the way
  };
  for (const bool asRoot : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(asRoot ? "root: " : "BBS's user: ") + c.name +
                   (c.target == Target::Missing ? " (dangling)" : ""));
      LinkedBbs bbs;
      const std::string link = bbs.File(c.name);
      const std::string target = bbs.secrets + "/" + c.name + ".target";
      fs::create_directories(fs::path(target).parent_path());
      if (c.target == Target::Copy) {
        fs::rename(link, target);
      } else {
        fs::remove(link);
        // NODES.SL2 of 300 bytes on a 4-node BBS would be padded to 640.
        if (c.target == Target::Secret) {
          WriteBytes(target, ByteVector(kSecret, kSecret + sizeof kSecret));
        }
      }
      if (!asRoot) bbs.GiveToBbsUser();
      const Account& planter = asRoot ? kNobody : kGroupMember;
      if (asRoot) {
        bbs.PlantWhileOpen([&] { Plant(planter, target, link); });
      } else {
        Plant(planter, target, link);
      }
      const FolderSnapshot before = TakeSnapshot(bbs.secrets);
      const ProgramResult run =
          RunAs(asRoot ? nullptr : &kBbsUser, bbs.folder, VELTAR_BINARY, {});

      EXPECT_EQ(run.exitCode, 78) << run.output << run.errors;
      EXPECT_TRUE(HasLine(
          run.errors, link + " is a symbolic link of " + UserName(planter.uid)))
          << run.errors;
      EXPECT_EQ(ChangedSince(before, bbs.secrets), std::vector<std::string>{});
      if (c.target == Target::Missing) {
        EXPECT_FALSE(fs::exists(target));
      }
      EXPECT_FALSE(MailHolds(bbs.Mail(), "secret-hash")) << c.name;
      if (std::string(c.name) != "USER.SL2") {
        EXPECT_EQ(ReadBytes(bbs.File("USER.SL2")), bbs.f.UserImage());
      }
    }
  }
}

// veltar-bbs sample writes through no link another user planted in place
// of its folder or on the way to it: it names the link and writes nothing.
TEST(PlantedLinkTest, ASampleIsWrittenThroughNoPlantedLink) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  for (const char* typed : {"bbs", "bbs/inner"}) {
    SCOPED_TRACE(typed);
    TempDir dir;
    const std::string secrets = dir.File("secrets");
    fs::create_directory(secrets);
    chmod(secrets.c_str(), 0700);
    chmod(dir.path().c_str(), 0777);
    Plant(kNobody, secrets, dir.File("bbs"));
    chmod(dir.path().c_str(), 0755);
    const ProgramResult sample = RunAs(nullptr, dir.path().string(),
                                       VELTAR_BBS_BINARY, {"sample", typed});
    EXPECT_EQ(sample.exitCode, 1) << sample.output << sample.errors;
    EXPECT_TRUE(HasLine(
        sample.errors,
        dir.File("bbs") + " is a symbolic link of " + UserName(kNobody.uid)))
        << sample.errors;
    EXPECT_TRUE(HasLine(sample.errors, "cannot be looked into"))
        << sample.errors;
    EXPECT_EQ(sample.output, "");
    EXPECT_TRUE(fs::is_empty(secrets));
  }
}

// A link that belongs to root or to the user running the program is the
// sysop's own: the notice text, the journal and the area's folder are
// followed where it leads, and the night is done as ever.
TEST(PlantedLinkTest, ALinkOfRootOrOfTheRunningUserIsFollowed) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  for (const bool asRoot : {true, false}) {
    for (const uid_t linkOwner : {kRoot, kBbsUser.uid}) {
      if (asRoot && linkOwner != kRoot) continue;
      SCOPED_TRACE(std::string(asRoot ? "root" : "BBS's user") + ", link of " +
                   UserName(linkOwner));
      LinkedBbs bbs;
      const std::string notice = bbs.secrets + "/notice.txt";
      WriteBytes(notice, ByteVector{'L', 'i', 'n', 'k', 'e', 'd', '\r', '\n'});
      const std::string journal = bbs.secrets + "/veltar.jnl";
      WriteBytes(journal, {});
      const std::string area = bbs.secrets + "/msgs";
      fs::rename(bbs.File("MSGS"), area);
      fs::remove(bbs.File("NOTICE.TXT"));
      if (!asRoot) bbs.GiveToBbsUser();
      const std::vector<std::pair<std::string, std::string>> links = {
          {notice, bbs.File("NOTICE.TXT")},
          {journal, bbs.File("VELTAR.JNL")},
          {area, bbs.File("MSGS")}};
      for (const auto& [to, name] : links) {
        fs::create_symlink(to, name);
        ASSERT_EQ(lchown(name.c_str(), linkOwner, linkOwner), 0);
      }

      const ProgramResult run =
          RunAs(asRoot ? nullptr : &kBbsUser, bbs.folder, VELTAR_BINARY, {});
      EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
      const MessageBaseReader mail(area + "/MAIL");
      ASSERT_EQ(mail.headers.size(), 2u);  // the notice and the report
      EXPECT_EQ(mail.headers[0].lines.front(), "Linked");
      EXPECT_TRUE(HasLine(Text(journal), "\"type\":\"end\"")) << Text(journal);
      for (const auto& [to, name] : links) {
        EXPECT_TRUE(fs::is_symlink(name)) << name;
      }
    }
  }
}

// A missing journal is created anew, never through a link in its place:
// even root's own link that leads nowhere makes no file where it points.
TEST(PlantedLinkTest, AMissingJournalIsCreatedNotFoundThroughALink) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  LinkedBbs bbs;
  const std::string target = bbs.secrets + "/made-by-the-run";
  fs::create_symlink(target, bbs.File("VELTAR.JNL"));
  const ProgramResult run = RunAs(nullptr, bbs.folder, VELTAR_BINARY, {});
  EXPECT_EQ(run.exitCode, 78) << run.output << run.errors;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ReadBytes(bbs.File("USER.SL2")), bbs.f.UserImage());
}

// A run as root writes only where root alone may change things: a folder
// it writes in that another user owns or that a group or everyone may
// write, or a file it writes that belongs to another user, stops it before
// anything is written (77), naming the place and whom to run as. A dry run
// writes nothing and goes on.
TEST(PlantedLinkTest, RootRefusesFoldersAndFilesOthersMayWrite) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    const char* what;
    std::function<void(LinkedBbs&)> share;
    std::string place;  // relative to the BBS folder, "" for itself
    std::string says;
  };
  const std::string bbsUser = UserName(kBbsUser.uid);
  const group* daemonGroup = getgrgid(kBbsUser.gid);
  const std::string groupName = daemonGroup != nullptr
                                    ? daemonGroup->gr_name
                                    : std::to_string(kBbsUser.gid);
  const std::vector<Case> cases = {
      {"the BBS folder writable by its group",
       [](LinkedBbs& b) {
         ASSERT_EQ(chown(b.folder.c_str(), 0, kBbsUser.gid), 0);
         chmod(b.folder.c_str(), 0775);
       },
       "", "can be written by the group " + groupName},
      {"the BBS folder writable by everyone",
       [](LinkedBbs& b) { chmod(b.folder.c_str(), 0757); }, "",
       "can be written by everyone"},
      {"the area's folder of the BBS's user",
       [](LinkedBbs& b) {
         ASSERT_EQ(chown(b.File("MSGS").c_str(), kBbsUser.uid, 0), 0);
       },
       "MSGS", "belongs to " + bbsUser},
      {"USER.SL2 of the BBS's user",
       [](LinkedBbs& b) {
         ASSERT_EQ(chown(b.File("USER.SL2").c_str(), kBbsUser.uid, 0), 0);
       },
       "USER.SL2", "belongs to " + bbsUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkedBbs bbs;
    c.share(bbs);
    const FolderSnapshot before = TakeSnapshot(bbs.folder);
    const ProgramResult run = RunAs(nullptr, bbs.folder, VELTAR_BINARY, {});
    EXPECT_EQ(run.exitCode, 77) << run.output << run.errors;
    const std::string place = c.place.empty() ? bbs.folder : bbs.File(c.place);
    EXPECT_TRUE(HasLine(run.errors, place + " ")) << run.errors;
    EXPECT_TRUE(HasLine(run.errors, c.says)) << run.errors;
    if (c.says.starts_with("belongs to")) {
      EXPECT_TRUE(HasLine(run.errors, "(runuser -u " + bbsUser + " -- veltar)"))
          << run.errors;
    }
    EXPECT_EQ(ChangedSince(before, bbs.folder), std::vector<std::string>{});

    const ProgramResult preview =
        RunAs(nullptr, bbs.folder, VELTAR_BINARY, {"--dry-run"});
    EXPECT_EQ(preview.exitCode, 0) << preview.errors;
    EXPECT_EQ(ChangedSince(before, bbs.folder), std::vector<std::string>{});
  }
}

// A wrong message count in MAIL, for repair to mend.
void DamageMail(const LinkedBbs& bbs) {
  NamedDamage("a message count that is wrong").apply(bbs.Mail());
}

// veltar-bbs repair as root: a backup file never follows or replaces a
// link (not even root's own, which leads nowhere), an area file that is a
// link of another user is not written through, and an area folder another
// user may write is refused before anything is written; a dry run goes on.
TEST(PlantedLinkTest, RepairAsRootWritesNoLinkAndNoSharedFolder) {
  if (!CanChangeUsers()) GTEST_SKIP() << "needs root and setpriv";
  {
    SCOPED_TRACE("a link in the backup folder");
    LinkedBbs bbs;
    DamageMail(bbs);
    const std::string backup = bbs.dir.File("backup");
    fs::create_directory(backup);
    const std::string target = bbs.secrets + "/made-by-the-repair";
    fs::create_symlink(target, backup + "/MAIL.MSG");
    const ProgramResult repair = RunAs(nullptr, bbs.folder, VELTAR_BBS_BINARY,
                                       {"repair", "MAIL", "--backup", backup});
    // The name is taken: the backup goes beside it, into a folder of its
    // own, and the link is left as it is.
    EXPECT_EQ(repair.exitCode, 0) << repair.errors;
    EXPECT_TRUE(HasLine(repair.errors, "its files as they were are in " +
                                           backup + "/MAIL.repair-"))
        << repair.errors;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(backup + "/MAIL.MSG"));
    EXPECT_FALSE(fs::exists(backup + "/MAIL.HDR"));
    EXPECT_EQ(fs::read_symlink(backup + "/MAIL.MSG"), target);
  }
  {
    SCOPED_TRACE("an area file linked by another user");
    LinkedBbs bbs;
    DamageMail(bbs);
    const std::string target = bbs.secrets + "/MAIL.HDR";
    fs::rename(bbs.Mail() + ".HDR", target);
    bbs.PlantWhileOpen([&] { Plant(kNobody, target, bbs.Mail() + ".HDR"); });
    const ByteVector victim = ReadBytes(target);
    const ProgramResult repair =
        RunAs(nullptr, bbs.folder, VELTAR_BBS_BINARY, {"repair", "MAIL"});
    EXPECT_EQ(repair.exitCode, 2) << repair.errors;
    EXPECT_TRUE(HasLine(
        repair.errors,
        bbs.Mail() + ".HDR is a symbolic link of " + UserName(kNobody.uid)))
        << repair.errors;
    EXPECT_EQ(ReadBytes(target), victim);
  }
  {
    SCOPED_TRACE("an area folder its group may write");
    LinkedBbs bbs;
    DamageMail(bbs);
    ASSERT_EQ(chown(bbs.File("MSGS").c_str(), 0, kBbsUser.gid), 0);
    chmod(bbs.File("MSGS").c_str(), 0775);
    const FolderSnapshot before = TakeSnapshot(bbs.folder);
    const ProgramResult repair =
        RunAs(nullptr, bbs.folder, VELTAR_BBS_BINARY, {"repair", "MAIL"});
    EXPECT_EQ(repair.exitCode, 77) << repair.errors;
    EXPECT_TRUE(HasLine(repair.errors, bbs.File("MSGS") + " "))
        << repair.errors;
    EXPECT_EQ(ChangedSince(before, bbs.folder), std::vector<std::string>{});
    const ProgramResult preview = RunAs(nullptr, bbs.folder, VELTAR_BBS_BINARY,
                                        {"repair", "MAIL", "--dry-run"});
    EXPECT_EQ(preview.exitCode, 0) << preview.errors;
    EXPECT_EQ(ChangedSince(before, bbs.folder), std::vector<std::string>{});
  }
}

// VELTAR.RPT is written to a new file and takes the old one's place once
// whole: another name of the old report keeps what it held, and nothing of
// the new file's own name is left.
TEST(PlantedLinkTest, TheReportTakesTheOldOnesPlace) {
  LinkedBbs bbs;
  const std::string old = "an earlier night's report\r\n";
  WriteBytes(bbs.File("VELTAR.RPT"), ByteVector(old.begin(), old.end()));
  fs::create_hard_link(bbs.File("VELTAR.RPT"), bbs.File("KEPT.RPT"));
  const ProgramResult run = RunAs(nullptr, bbs.folder, VELTAR_BINARY, {});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_EQ(Text(bbs.File("KEPT.RPT")), old);
  EXPECT_TRUE(HasLine(Text(bbs.File("VELTAR.RPT")), "ANN "))
      << Text(bbs.File("VELTAR.RPT"));
  for (const auto& entry : fs::directory_iterator(bbs.folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "VELTAR.RPT" || !name.starts_with("VELTAR.RPT"))
        << name;
  }
}

}  // namespace
}  // namespace veltar::testing
