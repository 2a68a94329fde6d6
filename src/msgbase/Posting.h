// Posting one message into the open MessageBase: number, identifier, text,
// both indexes, the area chain, a thread of its own and the recipient chain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/Status.h"
#include "msgbase/MessageBase.h"
#include "msgbase/MessageText.h"

namespace veltar::msgbase {

class PostObserver;

// Posts the message; returns its .HDR record number, 0 when nothing was
// posted (*refusal, when given, says why: the file that refused and the
// reason, Status::lockRefused for a lock of the area refused for good). The
// record number is the result, as the host's posting gives it, so the
// refusal comes out beside it. Writes "Saving" and the text
// writer's dots to the console. The .MBR lock is taken with the others,
// before anything is written, so a message is either posted and on its
// recipient's chain or not posted at all. With the locks held and before
// its first write it tells `observer`, when given, what it will take (its
// plan; a plan with no header record when it will store nothing). A file
// open for writing that was replaced meanwhile stops the run there, before
// the first write (RecordLayer::StopIfReplaced). May stop the run.
[[nodiscard]] std::int32_t PostMessage(MessageBase& base, MessageLines& lines,
                                       MessageHeader& header,
                                       dos::Status* refusal = nullptr,
                                       PostObserver* observer = nullptr);
std::int32_t MakeMessageId(const MessageHeader& header, std::uint8_t random);
// Stores the text, takes the header's record and settles its number,
// identifier and index places (*places); writes no header yet. The record
// number, 0 when nothing was stored. May stop the run.
[[nodiscard]] std::int32_t StoreMessage(MessageBase& base,
                                        MessageHeader& header,
                                        MessageLines& lines, bool compress,
                                        HeaderPlaces* places);
// Settles the thread, area and recipient links, writes the header whole,
// enters it into both indexes at its places and links its neighbours (the
// area's last message and the recipient's newest, each only when a reader
// can show it). May stop the run.
void LinkMessage(MessageBase& base, MessageHeader& header, std::int32_t record,
                 const HeaderPlaces& places);
// The member-tree key a name is found by: its first 25 characters in ASCII
// upper case.
std::string MemberKey(std::string_view name);
// The member record and its number, 0 when the name is not a member. These
// three may stop the run (a transfer that fails).
[[nodiscard]] std::int32_t FindMember(MessageBase& base, std::string_view name,
                                      MemberRecord& member);
void ReadMember(MessageBase& base, std::int32_t record, MemberRecord& member);
void WriteMember(MessageBase& base, std::int32_t record,
                 const MemberRecord& member);
std::uint8_t CompareMemberNames(ConstBytes key, ConstBytes stored);

}  // namespace veltar::msgbase
