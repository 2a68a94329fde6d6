// veltar_bench_repair: the repair of the area MAIL of the BBS in the current
// folder (a copy of a veltar_bench_fixture BBS), timed step by step inside
// the process, with the three files open and locked as the repair needs
// them.
//
//   veltar_bench_repair            plans the repair of the sound area; the
//                                  plan must be empty
//   veltar_bench_repair --damage   first damages every structure the repair
//                                  rebuilds (not timed), then plans and
//                                  applies; a second plan must be empty
//
// Prints "records HDR MSG plan SECONDS apply SECONDS changes N writes N".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "dos/LinuxDos.h"
#include "msgbase/AreaRepair.h"
#include "run/Startup.h"

namespace {

using namespace veltar;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at,
           std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Every link the repair rebuilds set to 0: both indexes, each header's
// chain links, the information block's counters, both free lists' heads
// and every member's first and last message.
void Damage(bbsdata::RecordLayer& records, msgbase::MessageBase& base) {
  bbsdata::RecordFile& hdr = base.hdrFile();
  const std::uint32_t size = records.SizeOrStop(hdr.file);
  std::vector<std::uint8_t> bytes(size);
  records.ReadAt(hdr.file, bytes.data(), 0, size);
  Put32(bytes, 8, 0);
  for (std::size_t at = 12 + 83; at < 12 + 99; at += 4) Put32(bytes, at, 0);
  std::memset(bytes.data() + 140, 0, 2 * 4096);
  for (std::size_t at = static_cast<std::size_t>(hdr.dataStart);
       at + hdr.recordSize <= size; at += hdr.recordSize) {
    if (bytes[at] == 0xFF) continue;
    for (std::size_t field : {9, 13, 198, 202, 226, 230, 236, 240}) {
      Put32(bytes, at + field, 0);
    }
  }
  records.WriteAt(hdr.file, bytes.data(), 0, size);
  records.CommitFile(hdr);

  std::vector<std::uint8_t> head(4, 0);
  records.WriteAt(base.msgFile().file, head.data(), 8, 4);
  records.CommitFile(base.msgFile());

  bbsdata::RecordFile& mbr = base.mbrFile();
  const std::uint32_t mbrSize = records.SizeOrStop(mbr.file);
  std::vector<std::uint8_t> members(mbrSize);
  records.ReadAt(mbr.file, members.data(), 0, mbrSize);
  for (std::size_t at = static_cast<std::size_t>(mbr.dataStart);
       at + mbr.recordSize <= mbrSize; at += mbr.recordSize) {
    if (members[at] == 0xFF) continue;
    Put32(members, at + 53, 0);
    Put32(members, at + 57, 0);
  }
  records.WriteAt(mbr.file, members.data(), 0, mbrSize);
  records.CommitFile(mbr);
}

int Bench(bool damage) {
  dos::LinuxDos dos;
  run::Startup startup(dos);
  if (!startup.bbs.LoadBbsConfig(bbsdata::Config)) {
    std::fprintf(stderr, "veltar_bench_repair: no CONFIG.SL2 here\n");
    return 1;
  }
  if (!startup.subboards.LoadSubboards()) {
    std::fprintf(stderr, "veltar_bench_repair: SUBBOARD.SL2 does not load\n");
    return 1;
  }
  msgbase::MessageBase& base = startup.messages;
  if (!base.OpenMessageBase("MAIL",
                            msgbase::Hdr | msgbase::Msg | msgbase::Mbr)) {
    std::fprintf(stderr, "veltar_bench_repair: MAIL does not open\n");
    return 1;
  }
  bbsdata::RecordLayer& records = startup.records;
  const bbsdata::HeaderLock hdrLock(records, base.hdrFile());
  const bbsdata::HeaderLock msgLock(records, base.msgFile());
  const bbsdata::HeaderLock mbrLock(records, base.mbrFile());
  if (damage) Damage(records, base);

  auto start = std::chrono::steady_clock::now();
  const msgbase::RepairPlan plan = msgbase::PlanAreaRepair(base);
  const double planSeconds = Since(start);
  double applySeconds = 0;
  if (damage) {
    start = std::chrono::steady_clock::now();
    msgbase::ApplyAreaRepair(base, plan);
    applySeconds = Since(start);
    if (!msgbase::PlanAreaRepair(base).empty()) {
      std::fprintf(stderr, "veltar_bench_repair: a second plan is not empty\n");
      return 1;
    }
  } else if (!plan.empty()) {
    std::fprintf(stderr,
                 "veltar_bench_repair: the sound area's plan is not "
                 "empty\n");
    return 1;
  }
  std::printf("records %d %d plan %.6f apply %.6f changes %zu writes %zu\n",
              records.RecordCount(base.hdrFile()),
              records.RecordCount(base.msgFile()), planSeconds, applySeconds,
              plan.changes.size(), plan.writes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool damage = argc == 2 && std::strcmp(argv[1], "--damage") == 0;
  if (argc > 2 || (argc == 2 && !damage)) {
    std::fprintf(stderr, "usage: veltar_bench_repair [--damage]\n");
    return 2;
  }
  try {
    return Bench(damage);
  } catch (const dos::Stop& stop) {
    std::fprintf(stderr, "veltar_bench_repair: stopped (%d)\n", stop.exitCode);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltar_bench_repair: %s\n", e.what());
    return 1;
  }
}
