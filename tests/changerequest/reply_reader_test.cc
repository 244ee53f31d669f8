/*
 * Tests the reply readers over ScriptedStream, a ReplyStream that hands out fixed chunks and
 * records each time-out it was asked to wait. OneLineReply parses a "result,status,text" line,
 * reading until three fields are in and then until the line settles. ListReply collects entries
 * until the End-Of-Data marker. Each Read returns 0 on a normal end, or the socket error that
 * stopped it.
 */
#include "changerequest/reply_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace zqgroups {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Hands out scripted chunks; then reports a closed peer, or a time-out when
// `hangAtEnd` is set.
class ScriptedStream final : public ReplyStream {
 public:
  explicit ScriptedStream(std::vector<std::string> chunks, bool hangAtEnd = false)
      : chunks_(chunks.begin(), chunks.end()), hangAtEnd_(hangAtEnd) {}

  // Each call hands out at most `size` bytes of the front chunk, so a long chunk can take several
  // calls, and a chunk is dropped only once fully consumed.
  int Receive(char* buffer, size_t size, long timeoutMs, size_t* received) override {
    // Recording every time-out lets tests check how long the reader was willing to wait at each
    // step.
    waits.push_back(timeoutMs);
    *received = 0;
    if (chunks_.empty()) return hangAtEnd_ ? kWsaTimedOut : 0;
    std::string& chunk = chunks_.front();
    *received = std::min(size, chunk.size());
    chunk.copy(buffer, *received);
    chunk.erase(0, *received);
    if (chunk.empty()) chunks_.pop_front();
    return 0;
  }

  std::vector<long> waits;

 private:
  std::deque<std::string> chunks_;
  bool hangAtEnd_;
};

// Numbers are read from their leading digits, so " 12abc" gives 12 and "-3" keeps its sign. Empty
// fields before the result are skipped, and the text ends at the next comma or line end.
TEST(OneLineReply, Fields) {
  struct Case {
    std::string text;
    long result;
    long status;
    std::string statusText;
  } cases[] = {
      {"1,1,Request accepted.", 1, 1, "Request accepted."},
      {"0,30035,Refused", 0, 30035, "Refused"},
      {"1,,7,text,more", 1, 7, "text"},  // a run of commas is one separator
      {",,1,2,three", 1, 2, "three"},
      {"1,1,text, with a comma", 1, 1, "text"},
      {" 12abc,-3,x", 12, -3, "x"},
      {"1,1,line\r\n", 1, 1, "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OneLineReply reply;
    reply.Parse(c.text);
    ASSERT_TRUE(reply.has_three_fields());
    EXPECT_EQ(reply.result(), c.result);
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.text(), c.statusText);
  }
}

// "1,," and ",,," hold separators but not three non-empty fields, so nothing is taken and the
// result and text stay 0 and empty.
TEST(OneLineReply, FewerThanThreeFieldsAreNotRead) {
  for (std::string text : {"", "1", "1,1", ",,,", "1,,"}) {
    SCOPED_TRACE(text);
    OneLineReply reply;
    reply.Parse(text);
    EXPECT_FALSE(reply.has_three_fields());
    EXPECT_EQ(reply.result(), 0);
    EXPECT_EQ(reply.text(), "");
  }
}

TEST(OneLineReply, ReplySplitAcrossSegmentsIsReadWhole) {
  // The "ignored" chunk is never received, because the line end in the third chunk ends the read.
  ScriptedStream stream({"1", ",1,Req", "uest accepted.\n", "ignored"});
  OneLineReply reply;
  EXPECT_EQ(reply.Read(stream, 1000, 50), 0);
  EXPECT_EQ(reply.text(), "Request accepted.");
  // Until three fields had arrived every wait was the full time-out.
  EXPECT_THAT(stream.waits, ElementsAre(1000, 1000, 50));
}

// Once three fields are in, either a closed peer or a time-out on the short wait ends the read
// with 0. A time-out before the third field is returned as the error. A peer that closes having
// sent nothing gives 0 and no fields.
TEST(OneLineReply, EndsWhenThePeerClosesOrTheReplySettles) {
  ScriptedStream closed({"1,1,done"});
  OneLineReply reply;
  EXPECT_EQ(reply.Read(closed, 1000, 50), 0);
  EXPECT_EQ(reply.text(), "done");

  ScriptedStream quiet({"1,1,done"}, /*hangAtEnd=*/true);
  EXPECT_EQ(reply.Read(quiet, 1000, 50), 0);
  EXPECT_EQ(reply.text(), "done");

  ScriptedStream partial({"1,1"}, /*hangAtEnd=*/true);
  EXPECT_EQ(reply.Read(partial, 1000, 50), kWsaTimedOut);

  ScriptedStream nothing({});
  EXPECT_EQ(reply.Read(nothing, 1000, 50), 0);
  EXPECT_FALSE(reply.has_three_fields());
}

// The buffer holds 1024 bytes, so after the four bytes of "1,1," only 1024 - 4 = 1020 text bytes
// remain.
TEST(OneLineReply, ReadsAtMost1024Bytes) {
  ScriptedStream stream({"1,1," + std::string(2000, 't')});
  OneLineReply reply;
  EXPECT_EQ(reply.Read(stream, 1000, 50), 0);
  EXPECT_EQ(reply.text().size(), 1020u);
}

struct ListCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> entries;
  // Whether the End-Of-Data marker has been seen.
  bool finished;
};

// Chunk boundaries make no difference, even inside an entry or the marker. Entries after the
// marker are still collected, and empty tokens between '*' separators are skipped. Text after a
// ']' but before the next '*' leaves the entry as "A]", as the last case records.
TEST(ListReply, Framing) {
  const ListCase cases[] = {
      {"two entries", {"A]*B]*End-Of-Data]"}, {"A", "B"}, true},
      {"no entries", {"End-Of-Data]"}, {}, true},
      {"entry cut by a chunk boundary",
       {"A]*Fir", "st line]*End-Of-Data]"},
       {"A", "First line"},
       true},
      {"entry over three chunks", {"*AB", "CD", "EF]*End-Of-Data]"}, {"ABCDEF"}, true},
      {"terminator cut by a chunk boundary", {"A]*End-Of-", "Data]"}, {"A"}, true},
      {"entries after the terminator", {"A]*End-Of-Data]*B]"}, {"A", "B"}, true},
      {"empty tokens", {"**A]***B]*"}, {"A", "B"}, false},
      {"text after the bracket", {"A]x*End-Of-Data]"}, {"A]"}, true},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListReply reply;
    for (const std::string& chunk : c.chunks) reply.Feed(chunk);
    EXPECT_EQ(reply.entries(), c.entries);
    EXPECT_EQ(reply.finished(), c.finished);
  }
}

// Two pauses ran while the two chunks up to the marker were read, and the third chunk is never
// read. A peer closing mid-entry returns kWsaDisconnected and keeps the complete entries. Silence
// returns kWsaTimedOut.
TEST(ListReply, ReadEndsAtTheTerminatorOrWhenThePeerCloses) {
  int pauses = 0;
  auto pause = [&] { ++pauses; };
  ScriptedStream complete({"A]*B", "]*End-Of-Data]", "never read"});
  ListReply reply;
  EXPECT_EQ(reply.Read(complete, 1000, pause), 0);
  EXPECT_THAT(reply.entries(), ElementsAre("A", "B"));
  EXPECT_EQ(pauses, 2);

  ScriptedStream truncated({"A]*B]*C"});
  ListReply cut;
  EXPECT_EQ(cut.Read(truncated, 1000, pause), kWsaDisconnected);
  EXPECT_THAT(cut.entries(), ElementsAre("A", "B"));

  ScriptedStream silent({"A]"}, /*hangAtEnd=*/true);
  ListReply waiting;
  EXPECT_EQ(waiting.Read(silent, 1000, pause), kWsaTimedOut);
  EXPECT_THAT(waiting.entries(), ElementsAre("A"));
}

}  // namespace
}  // namespace zqgroups
