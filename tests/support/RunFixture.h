// Every module of a run started over one simulated DOS, in start-up order,
// for tests of the run layer.
#pragma once

#include <cstdint>
#include <memory>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "msgbase/MessageBase.h"
#include "run/RunState.h"
#include "simdos/SimDos.h"

namespace veltar::testing {

struct RunFixture {
  explicit RunFixture(dos::Dos& dosToUse, std::uint32_t seed = 1)
      : dos(dosToUse),
        multitasker(dos),
        records((multitasker.DetectMultitasker(), dos), multitasker),
        bbs(records, multitasker),
        users(records, bbs),
        subboards(records, bbs),
        messages(records, subboards, seed),
        run{dos,   hooks,     multitasker, records, bbs,
            users, subboards, messages,    {}} {}

  dos::Dos& dos;
  dos::ExitHooks hooks;
  dos::Multitasker multitasker;
  bbsdata::RecordLayer records;
  bbsdata::BbsFiles bbs;
  bbsdata::UserFile users;
  bbsdata::SubboardDirectory subboards;
  msgbase::MessageBase messages;
  run::Run run;
};

}  // namespace veltar::testing
