// A node posting into MAIL beside a run: the product's own message-base
// code over the Linux DOS layer, which is the nodes' locking protocol.
// Test support only.
//
//   veltar_test_poster COUNT TAG [--no-lock]
//       in the current folder (the BBS folder, CONFIG.SL2 in it): posts
//       COUNT messages "TAG n", dated 12/22/2026 08:00, with the identifier
//       generator seeded with 1 so that every poster (and a run seeded the
//       same) draws the same identifiers. Addressed in turn to ANN, BOB,
//       SYSOP NAME and no one. Prints "posted RECORD NUMBER ID TAG n" per
//       message on standard error (standard output carries the posting
//       code's console text); exits 0 when all were posted, 1 when one was
//       refused.
//       --no-lock posts without taking the area's locks (a node that
//       breaks the protocol).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "dos/Halt.h"
#include "dos/LinuxDos.h"
#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "run/Startup.h"

namespace {

using namespace veltar;

void Pause(long micros) {
  timespec wait{0, micros * 1000};
  nanosleep(&wait, nullptr);
}

int Post(int count, const std::string& tag, bool lock) {
  dos::LinuxDos dos;
  run::Startup startup(dos, {.randomSeed = 1});
  if (!startup.bbs.LoadBbsConfig(bbsdata::Config)) {
    std::fprintf(stderr, "veltar_test_poster: no CONFIG.SL2\n");
    return 2;
  }
  if (!lock) startup.records.SetMultinode(false);
  (void)startup.subboards.LoadSubboards();
  msgbase::MessageBase& base = startup.messages;
  const char* recipients[] = {"ANN", "BOB", "SYSOP NAME", ""};
  int refused = 0;
  for (int i = 1; i <= count; ++i) {
    const std::string subject = tag + " " + std::to_string(i);
    if (!base.OpenMessageBase("MAIL",
                              msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
      std::fprintf(stderr, "veltar_test_poster: MAIL does not open\n");
      return 2;
    }
    msgbase::MessageLines lines;
    msgbase::ClearMessageLines(lines);
    msgbase::AddMessageLine(lines, "A message from node " + tag + ".");
    msgbase::AddMessageLine(lines, " ");
    msgbase::MessageHeader header;
    header.setFromName(tag);
    header.setToName(recipients[(i - 1) % 4]);
    header.setSubject(subject);
    header.setPostedDate({126, 12, 22});
    header.setPostedTime({8, 0});
    const std::int32_t record = msgbase::PostMessage(base, lines, header);
    base.CloseMessageBase();
    if (record == 0) {
      ++refused;
    } else {
      std::fprintf(stderr, "posted %d %d %d %s\n", record, header.msgNumber(),
                   header.msgId(), subject.c_str());
    }
    Pause(1000 + std::rand() % 4000);
  }
  return refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 ||
      (argc == 4 && std::strcmp(argv[3], "--no-lock"))) {
    std::fprintf(stderr, "usage: veltar_test_poster COUNT TAG [--no-lock]\n");
    return 2;
  }
  std::srand(static_cast<unsigned>(std::hash<std::string>{}(argv[2])));
  try {
    return Post(std::atoi(argv[1]), argv[2], argc == 3);
  } catch (const veltar::dos::Stop& stop) {
    if (!stop.runError) return 10 + stop.exitCode;
    std::fprintf(stderr, "%s\n",
                 veltar::dos::RunErrorLine(*stop.runError).c_str());
    return 20;
  }
}
