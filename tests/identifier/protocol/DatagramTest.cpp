#include "identifier/protocol/Datagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soniqa {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> fields;  // the first fields; the rest must be empty
};

TEST(AnswerText, SplitsAtRunsOfLineFeedsIntoAtMostEightFields) {
  const SplitCase cases[] = {
      {"a\nb\nTitle\nArtist", {"a", "b", "Title", "Artist"}},
      // An empty second line is skipped: the third line moves up to field 1.
      {"a\n\nTitle\nArtist", {"a", "Title", "Artist"}},
      {"\n\n\na\n\n\nb\n", {"a", "b"}},
      {"", {}},
      {"\n\n", {}},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"one line", {"one line"}},
      {"x\r\ny", {"x\r", "y"}},  // only line feeds separate
  };
  for (const SplitCase& c : cases) {
    AnswerFields fields = splitAnswerText(c.text.data(), c.text.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string expected = i < c.fields.size() ? c.fields[i] : std::string();
      EXPECT_EQ(fields[i], expected) << "field " << i << " of \"" << c.text << "\"";
    }
  }
}

std::vector<uint8_t> answerDatagram(uint16_t length, const std::string& text) {
  std::vector<uint8_t> d = {0x53, 0x51, 1, 0x91, 1, 2, 3, 4, 5, 6, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length)};
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

TEST(AnswerText, LengthIsLimitedTo535AndToTheDatagram) {
  // L = 600 in a full 548-byte datagram: 535 bytes of text are read, the last byte is not.
  std::string text = "\n\n" + std::string(533, 't') + "Z";
  auto full = answerDatagram(600, text);
  ASSERT_EQ(full.size(), 548u);
  AnswerFields f = parseAnswerDatagram(full.data(), full.size());
  EXPECT_EQ(f[0], std::string(533, 't'));

  // L larger than what arrived: the text ends where the datagram does.
  auto shortOne = answerDatagram(400, "a\nb\nTitle\nArtist");
  f = parseAnswerDatagram(shortOne.data(), shortOne.size());
  EXPECT_EQ(f[2], "Title");
  EXPECT_EQ(f[3], "Artist");

  // L shorter than the text: the rest is not read.
  auto cut = answerDatagram(7, "a\nb\nTitle\nArtist");
  f = parseAnswerDatagram(cut.data(), cut.size());
  EXPECT_EQ(f[2], "Tit");
  EXPECT_EQ(f[3], "");
}

TEST(ReplyClassification, EachStepAcceptsItsOwnTypes) {
  const uint8_t token[2] = {1, 2};
  struct Case {
    std::vector<uint8_t> datagram;
    ReplyVerdict hello, session, query;
  };
  using V = ReplyVerdict;
  const Case cases[] = {
      {{0x53, 0x51, 1, 0x81, 1, 2, 3, 4, 5, 6}, V::kProceed, V::kIgnore, V::kIgnore},
      {{0x53, 0x51, 1, 0x81, 1, 2, 3, 4, 5}, V::kIgnore, V::kIgnore, V::kIgnore},  // 9 bytes: too short
      {{0x53, 0x51, 1, 0x82, 1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 0, 0}, V::kIgnore, V::kProceed, V::kIgnore},
      {{0x53, 0x51, 1, 0x82, 1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 0}, V::kIgnore, V::kIgnore, V::kIgnore},
      {{0x53, 0x51, 1, 0xC1}, V::kVersionRejected, V::kIgnore, V::kIgnore},
      {{0x53, 0x51, 1, 0xC2}, V::kRefused, V::kRefused, V::kIgnore},
      {{0x53, 0x51, 1, 0xD1, 1, 2}, V::kRefused, V::kRefused, V::kRefused},
      {{0x53, 0x51, 1, 0xD1, 9, 2}, V::kRefused, V::kRefused, V::kIgnore},  // another session's token
      {{0x53, 0x51, 2, 0xD1, 1, 2}, V::kRefused, V::kRefused, V::kIgnore},  // version 2 during the query
      {{0x53, 0x51, 1, 0x91, 1, 2, 3, 4, 5, 6, 0, 0}, V::kIgnore, V::kIgnore, V::kAnswer},
      {{0x53, 0x51, 1, 0x91, 1, 2, 3, 4, 5, 6, 0}, V::kIgnore, V::kIgnore, V::kIgnore},
      {{0x53, 0x52, 1, 0x81, 1, 2, 3, 4, 5, 6}, V::kIgnore, V::kIgnore, V::kIgnore},  // wrong magic
      {{0x53, 0x51, 1, 0x77, 1, 2, 3, 4, 5, 6}, V::kIgnore, V::kIgnore, V::kIgnore},
      {{0x53, 0x51}, V::kIgnore, V::kIgnore, V::kIgnore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.datagram));
    EXPECT_EQ(classifyHelloReply(c.datagram.data(), c.datagram.size()), c.hello);
    EXPECT_EQ(classifySessionReply(c.datagram.data(), c.datagram.size()), c.session);
    EXPECT_EQ(classifyQueryDatagram(c.datagram.data(), c.datagram.size(), token), c.query);
  }
}

}  // namespace
}  // namespace soniqa
