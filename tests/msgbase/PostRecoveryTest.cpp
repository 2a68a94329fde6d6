// A post cut short and mended: the plan a post announces names exactly what
// it then takes, and from every state a stop can leave (a kill before any
// of its writes, a power loss losing any of the pages not yet committed)
// the heal leaves an area the check finds sound, every older message as it
// was, and a next post that is sound too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsdata/FreeList.h"
#include "msgbase/AreaCheck.h"
#include "msgbase/AreaImages.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/PostRecovery.h"
#include "msgbase/Posting.h"
#include "simdos/RecordingDos.h"
#include "support/DamageLog.h"
#include "support/PowerLoss.h"

namespace veltar::msgbase {
namespace {

using testing::FileEvent;
using testing::HdrImage;
using testing::Image;
using testing::kHdrPath;
using testing::kHdrStart;
using testing::kInfo;
using testing::kMbrPath;
using testing::kMsgPath;
using testing::Load32;
using testing::LoggedDamage;
using testing::MbrImage;
using testing::MsgImage;

constexpr bbsdata::PackedDate kDate{126, 12, 22};
constexpr bbsdata::PackedTime kTime{14, 30};

std::vector<std::string> TextFor(const std::string& to, int lines) {
  std::vector<std::string> text;
  for (int i = 0; i < lines; ++i) {
    // Long lines, so that a few of them fill several blocks; no runs of a
    // letter, which a compressing area would code.
    std::string line = "Line " + std::to_string(i) + " to " + to + ": ";
    for (int c = 0; c < 180; ++c) {
      line += static_cast<char>('a' + (i + c) % 26);
    }
    text.push_back(line);
  }
  return text;
}

std::int32_t Post(MessageBase& base, const std::string& from,
                  const std::string& to, int lines,
                  PostObserver* observer = nullptr,
                  MessageHeader* posted = nullptr) {
  MessageLines body;
  ClearMessageLines(body);
  for (const std::string& line : TextFor(to, lines)) {
    AddMessageLine(body, line);
  }
  MessageHeader header;
  header.setFromName(from);
  header.setToName(to);
  header.setSubject("About " + to);
  header.setPostedDate(kDate);
  header.setPostedTime(kTime);
  const std::int32_t record =
      PostMessage(base, body, header, nullptr, observer);
  if (posted != nullptr) *posted = header;
  return record;
}

struct KeepPlan : PostObserver {
  void BeforeFirstWrite(const PostPlan& p) override {
    plan = p;
    ++calls;
  }
  PostPlan plan;
  int calls = 0;
};

// An area before the post, the post itself: which messages the area holds,
// who is a member, to whom the post goes and how long it is.
struct Shape {
  const char* what;
  std::vector<std::string> members;
  std::vector<std::string> before;  // recipients of the older messages
  std::string to;
  int lines;
  bool scattered = false;  // free lists not in record order
  bool compress = false;   // lines stored compressed
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"an empty area, both files grow", {"BOB"}, {}, "BOB", 2},
      {"an empty area, no member", {}, {}, "ZED", 1},
      {"a member with mail", {"CAROL", "BOB"}, {"BOB", "CAROL"}, "BOB", 1},
      {"the area's last message is the member's newest",
       {"BOB"},
       {"BOB"},
       "BOB",
       3},
      {"a member without mail, free records on both lists",
       {"BOB", "CAROL"},
       {"BOB", "BOB"},
       "CAROL",
       2},
      {"no member", {"BOB"}, {"BOB", "BOB"}, "ZED", 1},
      {"a text that outruns the free list", {"BOB"}, {"BOB"}, "BOB", 24},
      {"free lists out of record order",
       {"BOB", "CAROL"},
       {"BOB", "CAROL"},
       "BOB",
       3,
       true},
      {"a compressing area", {"BOB"}, {"BOB"}, "BOB", 12, false, true},
  };
  return shapes;
}

// One older message as it must stay.
struct Kept {
  std::int32_t record;
  std::int32_t number;
  std::string to;
  std::vector<std::string> text;
  bool operator==(const Kept&) const = default;
};

template <class DosType = dos::SimDos>
struct Area : testing::SimArea<DosType> {
  Area(const Image& hdr, const Image& msg, const Image& mbr) {
    this->Put(hdr, msg, &mbr);
    EXPECT_TRUE(this->Open());
  }
  explicit Area(const std::vector<Image>& files)
      : Area(files[0], files[1], files[2]) {}

  Image File(const std::string& path) const {
    return this->dos.FileBytes(path);
  }
  std::vector<Image> Files() const {
    return {File(kHdrPath), File(kMsgPath), File(kMbrPath)};
  }

  std::vector<LoggedDamage> Check() {
    testing::DamageLog log;
    CheckArea(this->records, this->base.hdrFile(), this->base.msgFile(),
              this->base.mbrFile(), log);
    return log.entries;
  }

  std::vector<Kept> Messages(const std::vector<std::int32_t>& numbers) {
    std::vector<Kept> kept;
    for (std::int32_t number : numbers) {
      MessageHeader header;
      const std::int32_t record =
          this->base.FindHeader(IndexKind::ByNumber, number, header);
      kept.push_back(
          {record, header.msgNumber(), header.toName(),
           record == 0
               ? std::vector<std::string>{}
               : ReadMessageText(this->records, this->base.msgFile(),
                                 header.firstBlock(),
                                 this->base.areaInfo().compressText() != 0)});
    }
    return kept;
  }
};

// An area of the shape, its older messages posted.
template <class DosType>
void Build(Area<DosType>& area, const Shape& shape,
           std::vector<std::int32_t>* numbers) {
  for (const std::string& to : shape.before) {
    MessageHeader header;
    EXPECT_NE(Post(area.base, "SYSOP", to, 1, nullptr, &header), 0);
    numbers->push_back(header.msgNumber());
  }
  if (!shape.scattered) return;
  // Each free list reversed, so the post takes records out of order.
  area.base.CloseMessageBase();
  for (const auto& [path, start] : {std::pair{kHdrPath, std::size_t{kHdrStart}},
                                    std::pair{kMsgPath, std::size_t{12}}}) {
    Image image = area.File(path);
    auto at = [start](std::int32_t r) {
      return start + static_cast<std::size_t>(r - 1) * 256;
    };
    std::vector<std::int32_t> list;
    for (std::int32_t r = Load32(image, 8); r != 0;
         r = Load32(image, at(r) + 2)) {
      list.push_back(r);
    }
    std::reverse(list.begin(), list.end());
    testing::Store32(image, 8, static_cast<std::uint32_t>(list.front()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      testing::Store32(
          image, at(list[i]) + 2,
          i + 1 < list.size() ? static_cast<std::uint32_t>(list[i + 1]) : 0u);
    }
    area.dos.PutFile(path, image);
  }
  EXPECT_TRUE(area.Open());
}

// The post of a shape with every write it made.
struct Recorded {
  std::vector<Image> before;  // .HDR, .MSG, .MBR
  std::vector<FileEvent> events;
  PostPlan plan;
  std::vector<std::int32_t> numbers;  // the older messages
  std::vector<Kept> kept;
  std::int32_t record = 0;
  MessageHeader header;
  int lines = 0;
};

Recorded RecordPost(const Shape& shape) {
  Area<testing::RecordingDos> area(HdrImage(0, 0, shape.compress), MsgImage(),
                                   MbrImage(shape.members));
  Recorded post;
  post.lines = shape.lines;
  Build(area, shape, &post.numbers);
  post.kept = area.Messages(post.numbers);
  post.before = area.Files();
  area.dos.events.clear();
  KeepPlan keep;
  post.record =
      Post(area.base, "SYSOP", shape.to, shape.lines, &keep, &post.header);
  EXPECT_EQ(keep.calls, 1);
  post.plan = keep.plan;
  post.events = area.dos.events;
  EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  return post;
}

std::size_t FileOf(const std::string& path) {
  if (path == kHdrPath) return 0;
  if (path == kMsgPath) return 1;
  return 2;
}

// The files after the first `count` writes of `events`.
std::vector<Image> AfterWrites(std::vector<Image> files,
                               const std::vector<FileEvent>& events,
                               std::size_t count) {
  for (std::size_t i = 0, writes = 0; i < events.size() && writes < count;
       ++i) {
    if (events[i].commit) continue;
    ++writes;
    testing::ApplyEvent(files[FileOf(events[i].path)], events[i]);
  }
  return files;
}

TEST(PostPlanTest, NamesWhatThePostTakes) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    const Recorded post = RecordPost(shape);
    const PostPlan& plan = post.plan;
    const Image& hdr = post.before[0];
    const Image& msg = post.before[1];
    EXPECT_EQ(plan.headerRecord, post.record);
    EXPECT_EQ(plan.number, post.header.msgNumber());
    EXPECT_EQ(plan.to, shape.to);
    EXPECT_EQ(plan.from, "SYSOP");
    EXPECT_EQ(plan.subject, "About " + shape.to);
    // The text chain as the post wrote it, block by block.
    const Image after = AfterWrites(post.before, post.events, SIZE_MAX)[1];
    std::vector<std::int32_t> chain;
    for (std::int32_t r = post.header.firstBlock(); r != 0;
         r = Load32(after, 12 + static_cast<std::size_t>(r - 1) * 256 + 252)) {
      chain.push_back(r);
    }
    EXPECT_EQ(plan.textRecords, chain);
    if (shape.scattered) {
      // Taken from the reversed list: descending.
      EXPECT_GT(chain.size(), 1u);
      EXPECT_TRUE(std::is_sorted(chain.rbegin(), chain.rend()));
    }
    EXPECT_EQ(plan.hdrFreeHead, Load32(hdr, 8));
    EXPECT_EQ(plan.msgFreeHead, Load32(msg, 8));
    EXPECT_EQ(plan.hdrRecords,
              static_cast<std::int32_t>((hdr.size() - kHdrStart) / 256));
    EXPECT_EQ(plan.msgRecords,
              static_cast<std::int32_t>((msg.size() - 12) / 256));
    EXPECT_EQ(plan.messageCount, Load32(hdr, kInfo + 83));
    EXPECT_EQ(plan.highestNumber, Load32(hdr, kInfo + 87));
    EXPECT_EQ(plan.firstNumber, Load32(hdr, kInfo + 91));
    EXPECT_EQ(plan.lastNumber, Load32(hdr, kInfo + 95));
  }
}

TEST(PostPlanTest, TheObserverChangesNoWriteAndOneThatThrowsStopsAll) {
  const Shape& shape = Shapes()[2];
  auto writes = [&](PostObserver* observer) {
    Area<testing::RecordingDos> area(HdrImage(), MsgImage(),
                                     MbrImage(shape.members));
    std::vector<std::int32_t> numbers;
    Build(area, shape, &numbers);
    const std::vector<Image> before = area.Files();
    area.dos.events.clear();
    try {
      (void)Post(area.base, "SYSOP", shape.to, shape.lines, observer);
    } catch (const std::runtime_error&) {
      EXPECT_EQ(area.Files(), before);
    }
    return area.dos.events;
  };
  KeepPlan keep;
  const std::vector<FileEvent> plain = writes(nullptr);
  const std::vector<FileEvent> observed = writes(&keep);
  ASSERT_EQ(plain.size(), observed.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].path, observed[i].path) << i;
    EXPECT_EQ(plain[i].position, observed[i].position) << i;
    EXPECT_EQ(plain[i].bytes, observed[i].bytes) << i;
  }
  struct Refuses : PostObserver {
    void BeforeFirstWrite(const PostPlan&) override {
      throw std::runtime_error("the journal is full");
    }
  } refuses;
  EXPECT_TRUE(writes(&refuses).empty());
}

std::size_t WriteCount(const std::vector<FileEvent>& events) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(),
                    [](const FileEvent& e) { return !e.commit; }));
}

// The number of writes up to and including the post's last one outside the
// information block: from there on only the block is behind.
std::size_t LastStepsFrom(const std::vector<FileEvent>& events) {
  std::size_t writes = 0;
  std::size_t last = 0;
  for (const FileEvent& e : events) {
    if (e.commit) continue;
    ++writes;
    const bool info =
        e.path == kHdrPath && e.position == kInfo && e.bytes.size() == 128;
    if (!info) last = writes;
  }
  return last;
}

// What one heal of one crash state must give: a sound area, the older
// messages as they were, a second heal that changes nothing, and a next
// post that is sound. *sound tells whether the state was sound before.
HealResult HealAndCheck(const Recorded& post, const std::vector<Image>& state,
                        bool* sound = nullptr) {
  Area<> area(state[0], state[1], state[2]);
  if (sound != nullptr) *sound = area.Check().empty();
  const HealResult healed = HealInterruptedPost(area.base, post.plan);
  EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  EXPECT_EQ(area.Messages(post.numbers), post.kept);
  // Ours is whole, with its text, on the record the plan named, or gone.
  const Kept ours = area.Messages({post.header.msgNumber()}).front();
  if (healed.outcome == HealOutcome::Completed ||
      (ours.record != 0 && ours.to == post.plan.to)) {
    EXPECT_EQ(ours.record, post.plan.headerRecord);
    EXPECT_EQ(ours.text, TextFor(post.plan.to, post.lines));
  }
  if (healed.outcome == HealOutcome::TakenBack) {
    EXPECT_EQ(ours.record, 0);
  }
  const std::vector<Image> once = area.Files();
  const HealResult again = HealInterruptedPost(area.base, post.plan);
  EXPECT_EQ(area.Files(), once);
  EXPECT_EQ(again.outcome, HealOutcome::NothingToDo);
  EXPECT_TRUE(again.undone.empty());
  MessageHeader next;
  const std::int32_t record =
      Post(area.base, "SYSOP", post.plan.to, 3, nullptr, &next);
  EXPECT_NE(record, 0);
  EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
  EXPECT_EQ(area.Messages({next.msgNumber()}).front().text,
            TextFor(post.plan.to, 3));
  return healed;
}

TEST(HealTest, EveryStopOfAPostIsHealed) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    const Recorded post = RecordPost(shape);
    const std::size_t writes = WriteCount(post.events);
    const std::size_t lastSteps = LastStepsFrom(post.events);
    for (std::size_t k = 0; k <= writes; ++k) {
      SCOPED_TRACE("stopped before write " + std::to_string(k + 1));
      bool sound = false;
      const HealResult healed =
          HealAndCheck(post, AfterWrites(post.before, post.events, k), &sound);
      // Before its last steps a stop leaves something to take back, unless
      // it left the area sound (a growth whose head reached the disk).
      const HealOutcome expected = k == writes       ? HealOutcome::NothingToDo
                                   : k >= lastSteps  ? HealOutcome::Completed
                                   : k == 0 || sound ? HealOutcome::NothingToDo
                                                     : HealOutcome::TakenBack;
      EXPECT_EQ(healed.outcome, expected);
      EXPECT_EQ(healed.undone.empty(), expected != HealOutcome::TakenBack);
    }
  }
}

// A node posts into the crash state before the heal: it takes the same
// number when ours never reached the index, and may take the records our
// taking never put on the disk. Its message stays whole.
TEST(HealTest, AMessagePostedBeforeTheHealStaysWhole) {
  for (const Shape* shape : {&Shapes()[0], &Shapes()[2], &Shapes()[6]}) {
    SCOPED_TRACE(shape->what);
    const Recorded post = RecordPost(*shape);
    int sameNumber = 0;
    for (std::size_t k = 0; k < WriteCount(post.events); ++k) {
      SCOPED_TRACE("stopped before write " + std::to_string(k + 1));
      const std::vector<Image> state = AfterWrites(post.before, post.events, k);
      Area<> area(state[0], state[1], state[2]);
      MessageHeader other;
      const std::int32_t record =
          Post(area.base, "NODE 2", shape->to, 2, nullptr, &other);
      ASSERT_NE(record, 0);
      if (other.msgNumber() == post.plan.number) ++sameNumber;
      (void)HealInterruptedPost(area.base, post.plan);
      EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
      EXPECT_EQ(area.Messages(post.numbers), post.kept);
      const Kept kept = area.Messages({other.msgNumber()}).front();
      EXPECT_EQ(kept.record, record);
      EXPECT_EQ(kept.text, TextFor(shape->to, 2));
    }
    EXPECT_GT(sameNumber, 0);
  }
}

// What a take-back tells: each change, by file and record. Message 3 to
// BOB on header record 3, text record 3; CAROL's message 2 ends the area
// chain and BOB's message 1 is his newest. Stopped before BOB's member
// record, both neighbours already name it.
TEST(HealTest, ATakeBackTellsEachChange) {
  const Recorded post = RecordPost(Shapes()[2]);
  ASSERT_EQ(post.plan.headerRecord, 3);
  ASSERT_EQ(post.plan.textRecords, std::vector<std::int32_t>{3});
  std::size_t member = 0;
  for (std::size_t i = 0, writes = 0; i < post.events.size(); ++i) {
    if (post.events[i].commit) continue;
    if (post.events[i].path == kMbrPath) member = writes;
    ++writes;
  }
  Area<> area(AfterWrites(post.before, post.events, member));
  const HealResult healed = HealInterruptedPost(area.base, post.plan);
  EXPECT_EQ(healed.outcome, HealOutcome::TakenBack);
  EXPECT_EQ(healed.undone,
            (std::vector<std::string>{
                "record 1 of MAIL.HDR no longer links to record 3",
                "record 2 of MAIL.HDR no longer links to record 3",
                "number index slot 3 no longer names record 3",
                "identifier index slot " +
                    std::to_string(post.header.msgId() % 1024) +
                    " no longer names record 3",
                "record 3 of MAIL.HDR freed",
                "record 3 of MAIL.MSG freed",
            }));
}

// Nothing of ours reached the disk and a node's post took the same records,
// then stopped before its own last step: its number is above the highest,
// yet its text is its own. Ours is healed first, then its.
TEST(HealTest, ATextTakenByAPostStoppedItselfIsLeftToIt) {
  const Recorded post = RecordPost(Shapes()[2]);
  Area<testing::RecordingDos> area(post.before);
  area.dos.events.clear();
  KeepPlan other;
  MessageHeader header;
  ASSERT_NE(Post(area.base, "NODE 2", "BOB", 2, &other, &header), 0);
  ASSERT_EQ(other.plan.textRecords.front(), post.plan.textRecords.front());
  const std::size_t writes = WriteCount(area.dos.events);
  Area<> stopped(AfterWrites(post.before, area.dos.events, writes - 1));
  const HealResult ours = HealInterruptedPost(stopped.base, post.plan);
  EXPECT_TRUE(ours.undone.empty());
  const HealResult its = HealInterruptedPost(stopped.base, other.plan);
  EXPECT_EQ(its.outcome, HealOutcome::Completed);
  EXPECT_EQ(stopped.Check(), std::vector<LoggedDamage>{});
  EXPECT_EQ(stopped.Messages({header.msgNumber()}).front().text,
            TextFor("BOB", 2));
}

// A heal stopped before any of its own writes is finished by the next.
TEST(HealTest, AHealCutShortIsFinishedByTheNext) {
  for (const Shape* shape : {&Shapes()[2], &Shapes()[3], &Shapes()[6]}) {
    SCOPED_TRACE(shape->what);
    const Recorded post = RecordPost(*shape);
    for (std::size_t k = 1; k < WriteCount(post.events); ++k) {
      SCOPED_TRACE("post stopped before write " + std::to_string(k + 1));
      const std::vector<Image> state = AfterWrites(post.before, post.events, k);
      Area<testing::RecordingDos> area(state[0], state[1], state[2]);
      area.dos.events.clear();
      (void)HealInterruptedPost(area.base, post.plan);
      const std::vector<FileEvent> heal = area.dos.events;
      for (std::size_t j = 1; j < WriteCount(heal); ++j) {
        SCOPED_TRACE("heal stopped before write " + std::to_string(j + 1));
        (void)HealAndCheck(post, AfterWrites(state, heal, j));
      }
    }
  }
}

// Calls `state(files, point)` with every set of files a power loss during
// the recorded events can leave, from `before`, each once. The number of
// states made, a state some other point makes too counted again.
std::size_t ForEachPowerLoss(
    const std::vector<Image>& before, const std::vector<FileEvent>& events,
    const std::function<void(const std::vector<Image>&, std::size_t)>& state) {
  const std::string paths[] = {kHdrPath, kMsgPath, kMbrPath};
  testing::DiskFiles files;
  for (std::size_t f = 0; f < 3; ++f) files[paths[f]] = before[f];
  std::vector<FileEvent> onFiles = events;
  for (FileEvent& e : onFiles) e.path = paths[FileOf(e.path)];
  return testing::ForEachPowerLossState(
             files, onFiles,
             [&](const testing::PowerLossState& crash) {
               SCOPED_TRACE("lost:" + crash.lost);
               state({crash.files.at(paths[0]), crash.files.at(paths[1]),
                      crash.files.at(paths[2])},
                     crash.point);
             })
      .tried;
}

TEST(HealTest, EveryPowerLossOfAPostIsHealed) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    const Recorded post = RecordPost(shape);
    const std::size_t states = ForEachPowerLoss(
        post.before, post.events,
        [&](const std::vector<Image>& state, std::size_t e) {
          SCOPED_TRACE("power lost before event " + std::to_string(e));
          (void)HealAndCheck(post, state);
        });
    EXPECT_GT(states, post.events.size());
  }
}

// A power loss inside the heal itself: the next heal finishes it.
TEST(HealTest, APowerLossInsideAHealIsHealedByTheNext) {
  const Recorded post = RecordPost(Shapes()[2]);
  std::size_t states = 0;
  for (std::size_t k = 1; k < WriteCount(post.events); ++k) {
    SCOPED_TRACE("post stopped before write " + std::to_string(k + 1));
    const std::vector<Image> state = AfterWrites(post.before, post.events, k);
    Area<testing::RecordingDos> area(state);
    area.dos.events.clear();
    (void)HealInterruptedPost(area.base, post.plan);
    states += ForEachPowerLoss(
        state, area.dos.events,
        [&](const std::vector<Image>& lost, std::size_t e) {
          SCOPED_TRACE("power lost before heal event " + std::to_string(e));
          (void)HealAndCheck(post, lost);
        });
  }
  EXPECT_GT(states, WriteCount(post.events));
}

// The text bytes of each message by number, as the .MSG holds them.
std::map<std::int32_t, std::vector<Image>> TextBytes(
    Area<>& area, const std::vector<std::int32_t>& numbers) {
  std::map<std::int32_t, std::vector<Image>> texts;
  const Image msg = area.File(kMsgPath);
  for (std::int32_t number : numbers) {
    MessageHeader header;
    if (area.base.FindHeader(IndexKind::ByNumber, number, header) == 0) {
      continue;
    }
    std::vector<Image>& blocks = texts[number];
    for (std::int32_t r = header.firstBlock(); r != 0 && blocks.size() < 64;) {
      const std::size_t at = 12 + static_cast<std::size_t>(r - 1) * 256;
      blocks.emplace_back(msg.begin() + static_cast<std::ptrdiff_t>(at),
                          msg.begin() + static_cast<std::ptrdiff_t>(at + 256));
      r = Load32(msg, at + 252);
    }
  }
  return texts;
}

// The plan names records that hold, when the heal comes, messages numbered
// before the post: MAIL was put back from a backup after the kill (made
// before the newest message was deleted, whose records the post was to
// take), or the journal came from another BBS whose post took the same
// records. The heal changes nothing, says what did not fit, and every
// message keeps its text bytes; the next post stays off them.
TEST(HealTest, AnAreaThePlanDoesNotFitIsLeftAsItIs) {
  // Messages 1 and 2, then the sysop's report, message 3.
  Area<> area(HdrImage(), MsgImage(), MbrImage({"BOB", "CAROL", "SYSOP"}));
  std::vector<std::int32_t> numbers;
  for (const char* to : {"BOB", "CAROL"}) {
    MessageHeader header;
    ASSERT_NE(Post(area.base, "SYSOP", to, 2, nullptr, &header), 0);
    numbers.push_back(header.msgNumber());
  }
  std::vector<Image> deleted = area.Files();
  MessageHeader report;
  ASSERT_NE(Post(area.base, "SYSOP", "SYSOP", 3, nullptr, &report), 0);
  numbers.push_back(report.msgNumber());
  const std::vector<Image> backup = area.Files();
  // A node deletes the report: its records are free again, its number
  // stays handed out.
  testing::Store32(deleted[0], kInfo + 87,
                   static_cast<std::uint32_t>(report.msgNumber()));
  Area<> night(deleted);
  KeepPlan keep;
  ASSERT_NE(Post(night.base, "SYSOP", "BOB", 4, &keep), 0);
  const PostPlan& plan = keep.plan;
  ASSERT_EQ(plan.highestNumber, report.msgNumber());
  ASSERT_EQ(plan.textRecords.front(), report.firstBlock());

  // Killed at the post's first write, then MAIL put back from the backup.
  Area<> restored(backup);
  const auto texts = TextBytes(restored, numbers);
  ASSERT_EQ(texts.size(), 3u);
  const HealResult healed = HealInterruptedPost(restored.base, plan);
  EXPECT_EQ(healed.outcome, HealOutcome::NotMended);
  EXPECT_TRUE(healed.undone.empty());
  EXPECT_NE(healed.mismatch.find("numbered before the post"), std::string::npos)
      << healed.mismatch;
  EXPECT_TRUE(restored.Files() == backup) << "the heal changed the area";
  EXPECT_EQ(restored.Check(), std::vector<LoggedDamage>{});
  // The next post takes other records.
  MessageHeader next;
  ASSERT_NE(Post(restored.base, "SYSOP", "CAROL", 3, nullptr, &next), 0);
  EXPECT_TRUE(TextBytes(restored, numbers) == texts)
      << "an older message's text bytes changed";
  EXPECT_EQ(restored.Check(), std::vector<LoggedDamage>{});
}

// What the host does when a node deletes the area's newest message: it
// leaves both indexes, the area chain and its recipient's chain, and its
// records go back on the free lists; its number stays handed out.
void DeleteNewest(Area<>& area) {
  MessageBase& base = area.base;
  const AreaLocks locks(base);
  ASSERT_TRUE(locks);
  bbsdata::RecordLayer& records = area.records;
  base.ReadAreaInfo();
  AreaInfo& info = base.areaInfo();
  MessageHeader gone;
  const std::int32_t r =
      base.FindHeader(IndexKind::ByNumber, info.lastNumber(), gone);
  ASSERT_NE(r, 0);
  for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
    const int slot = IndexSlot(HeaderKey(gone, kind));
    std::int32_t previous = 0;
    for (std::int32_t at = base.ReadIndexSlot(kind, slot); at != 0;) {
      MessageHeader h;
      records.ReadRecord(base.hdrFile(), at, h.bytes);
      if (at == r) {
        if (previous == 0) {
          base.WriteIndexSlot(kind, slot, ChainLink(gone, kind));
        } else {
          MessageHeader p;
          records.ReadRecord(base.hdrFile(), previous, p.bytes);
          SetChainLink(p, kind, ChainLink(gone, kind));
          records.WriteRecord(base.hdrFile(), previous, p.bytes);
        }
        break;
      }
      previous = at;
      at = ChainLink(h, kind);
    }
  }
  auto unlinkBefore = [&](std::int32_t number, bool recipient) {
    MessageHeader p;
    const std::int32_t at = base.FindHeader(IndexKind::ByNumber, number, p);
    if (at == 0) return;
    if (recipient) {
      p.setNextToNumber(0);
      p.setNextToRecord(0);
    } else {
      p.setNextNumber(0);
      p.setNextRecord(0);
    }
    records.WriteRecord(base.hdrFile(), at, p.bytes);
  };
  unlinkBefore(gone.prevNumber(), false);
  unlinkBefore(gone.prevToNumber(), true);
  MemberRecord member;
  if (const std::int32_t m = FindMember(base, gone.toName(), member); m != 0) {
    member.setLastToNumber(gone.prevToNumber());
    if (member.firstToNumber() == gone.msgNumber()) member.setFirstToNumber(0);
    WriteMember(base, m, member);
  }
  info.setLastNumber(gone.prevNumber());
  if (info.firstNumber() == gone.msgNumber()) info.setFirstNumber(0);
  info.setMessageCount(info.messageCount() - 1);
  base.WriteAreaInfo();
  std::vector<std::uint8_t> block(256);
  for (std::int32_t b = gone.firstBlock(); b != 0;) {
    records.ReadRecord(base.msgFile(), b, block);
    const std::int32_t next = msg::kNextBlock.Get(block);
    bbsdata::FreeRecord(records, base.msgFile(), b);
    b = next;
  }
  bbsdata::FreeRecord(records, base.hdrFile(), r);
}

// Killed before its first write, or with its text written and no header
// yet; then a node deletes the area's newest message (the one before the
// post's). The heal takes back only the post's own records: the freed ones
// stay as the node left them, every other message keeps its text bytes,
// and the area is sound for the next post.
TEST(HealTest, AfterANodeDeletedTheNewestMessage) {
  const Shape& shape = Shapes()[4];  // two older messages to BOB
  const Recorded post = RecordPost(shape);
  std::size_t textWrites = 0;
  for (const FileEvent& e : post.events) {
    if (e.commit) continue;
    if (e.path != kMsgPath) break;
    ++textWrites;
  }
  ASSERT_GT(textWrites, 0u);
  for (const std::size_t k : {std::size_t{0}, textWrites}) {
    SCOPED_TRACE("stopped before write " + std::to_string(k + 1));
    Area<> area(AfterWrites(post.before, post.events, k));
    DeleteNewest(area);
    ASSERT_EQ(area.Messages({post.numbers.back()}).front().record, 0);
    std::vector<std::int32_t> kept(post.numbers.begin(),
                                   post.numbers.end() - 1);
    const auto texts = TextBytes(area, kept);
    const std::vector<Image> deleted = area.Files();
    ASSERT_EQ(area.Check(),
              (k == 0 ? std::vector<LoggedDamage>{} : area.Check()));
    const HealResult healed = HealInterruptedPost(area.base, post.plan);
    EXPECT_NE(healed.outcome, HealOutcome::NotMended) << healed.mismatch;
    EXPECT_EQ(healed.outcome,
              k == 0 ? HealOutcome::NothingToDo : HealOutcome::TakenBack);
    if (k == 0) {
      EXPECT_TRUE(area.Files() == deleted);
    }
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
    EXPECT_TRUE(TextBytes(area, kept) == texts) << "a message's text changed";
    MessageHeader next;
    ASSERT_NE(Post(area.base, "SYSOP", "BOB", 3, nullptr, &next), 0);
    EXPECT_EQ(area.Check(), std::vector<LoggedDamage>{});
    EXPECT_TRUE(TextBytes(area, kept) == texts) << "a message's text changed";
  }
}

}  // namespace
}  // namespace veltar::msgbase
