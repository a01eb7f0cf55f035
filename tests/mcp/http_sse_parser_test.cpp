/*
 * Table-driven checks of SseParser: each case feeds its pieces to push() in order, collects every
 * event those pushes yield, then compares them field by field with the expected list and compares
 * buffered() with the text that should remain. The second test feeds one hundred events in a
 * single push to show they come back in stream order and leave nothing buffered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltrane/mcp/sse_parser.hpp"

namespace veltrane::mcp {
namespace {

// One scenario; several pieces model a stream arriving over separate reads, so cases with split
// separators, split field names or one-byte pieces check that the parser joins text across pushes.
struct ParserCase {
  const char* name;
  std::vector<std::string> pieces;  // pushed one after the other
  std::vector<SseEvent> events;     // everything yielded, in order
  std::string left;                 // what stays buffered at the end
};

TEST(SseParser, SplitsStreamsIntoEvents) {
  // Expected events are written as {event, data}; an event with no event line has type message,
  // and a block without any data line yields no event at all.
  const std::vector<ParserCase> cases = {
      {"one event", {"data: {\"a\":1}\n\n"}, {{"message", "{\"a\":1}"}}, ""},
      {"no separator yet", {"data: x\n"}, {}, "data: x\n"},
      {"crlf separators and line ends", {"event: ping\r\ndata: a\r\n\r\n"}, {{"ping", "a"}}, ""},
      {"two events in one piece", {"data: a\n\ndata: b\n\n"}, {{"message", "a"}, {"message", "b"}},
       ""},
      {"earlier separator wins", {"data: a\r\n\r\ndata: b\n\n"},
       {{"message", "a"}, {"message", "b"}}, ""},
      {"multi-line data", {"data: {\"x\":\ndata: 2}\n\n"}, {{"message", "{\"x\":\n2}"}}, ""},
      {"only one space removed", {"data:  two\n\n"}, {{"message", " two"}}, ""},
      {"no space after the colon", {"data:tight\n\n"}, {{"message", "tight"}}, ""},
      {"tab is kept", {"data:\tt\n\n"}, {{"message", "\tt"}}, ""},
      {"empty data line", {"data:\n\n"}, {{"message", ""}}, ""},
      {"event type trimmed", {"event:   message  \ndata: m\n\n"}, {{"message", "m"}}, ""},
      {"blank event type is message", {"event:  \ndata: m\n\n"}, {{"message", "m"}}, ""},
      {"last event line wins", {"event: a\nevent: b\ndata: m\n\n"}, {{"b", "m"}}, ""},
      {"comments, id, retry and unknown fields ignored",
       {": keep-alive\nid: 7\nretry: 100\nfoo: bar\nnocolon\ndata: m\n\n"}, {{"message", "m"}}, ""},
      {"block without data yields nothing", {"event: ping\nid: 1\n\n: comment\n\n"}, {}, ""},
      {"short lines ignored", {"data\nevent\ndata: m\n\n"}, {{"message", "m"}}, ""},
      {"lone carriage return ends no line", {"data: a\rdata: b\n\n"}, {{"message", "a\rdata: b"}},
       ""},
      {"separator split in two pieces", {"data: a\r\n", "\r\n"}, {{"message", "a"}}, ""},
      {"separator split in three pieces", {"data: a\r", "\n\r", "\n"}, {{"message", "a"}}, ""},
      {"lf separator split", {"data: a\n", "\ndata: b"}, {{"message", "a"}}, "data: b"},
      {"field name split", {"da", "ta: x", "\n\n"}, {{"message", "x"}}, ""},
      {"many small pieces", {"e", "v", "e", "n", "t", ":", " ", "x", "\n", "d", "a", "t", "a", ":",
                             "1", "\n", "\n"},
       {{"x", "1"}}, ""},
      {"carriage return kept on the last line", {"data: a\r\n\n"}, {{"message", "a\r"}}, ""},
      {"incomplete event kept", {"data: a\n\ndata: b\ndata: c"}, {{"message", "a"}},
       "data: b\ndata: c"},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parser per case, so no buffered text carries over from one case into the next.
    SseParser parser;
    std::vector<SseEvent> got;
    for (const std::string& piece : c.pieces) {
      // Events are moved out of each push's result as they arrive; an event yielded twice across
      // pushes would make the count check below fail.
      for (SseEvent& e : parser.push(piece)) got.push_back(std::move(e));
    }
    // ASSERT ends the case when the counts differ, so the loop below never indexes past either
    // vector.
    ASSERT_EQ(got.size(), c.events.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].event, c.events[i].event) << "event " << i;
      EXPECT_EQ(got[i].data, c.events[i].data) << "event " << i;
    }
    // The leftover shows a partial event stays buffered whole; for example the case with an lf
    // separator split yields a and keeps "data: b".
    EXPECT_EQ(parser.buffered(), c.left);
  }
}

TEST(SseParser, EventsOfOnePushComeInStreamOrder) {
  SseParser parser;
  std::string stream;
  // Each event is "data: N" followed by a blank line, with N from 0 to 99.
  for (int i = 0; i < 100; ++i) stream += "data: " + std::to_string(i) + "\n\n";
  const std::vector<SseEvent> events = parser.push(stream);
  ASSERT_EQ(events.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i)].data, std::to_string(i));
  EXPECT_TRUE(parser.buffered().empty());
}

}  // namespace
}  // namespace veltrane::mcp
