// Tests of the terminal key parser: key bytes to BIOS keyboard buffer entries.
#include "hosts/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace peldo {
namespace {

using Entries = std::vector<std::pair<int, int>>;  // (character code, scan code)

Entries entries(const TerminalKeys& parsed) {
  Entries out;
  for (const KeyEntry& k : parsed.keys) out.emplace_back(k.charCode, k.scanCode);
  return out;
}

std::span<const std::uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct KeyCase {
  const char* name;
  std::string bytes;
  Entries expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TerminalKeysTable : public testing::TestWithParam<KeyCase> {};

// Each case is read at a pause, as the host reads what one burst of input brought.
TEST_P(TerminalKeysTable, GivesTheBiosEntries) {
  const KeyCase& c = GetParam();
  TerminalKeys parsed = parseTerminalKeys(asBytes(c.bytes), true);
  EXPECT_EQ(entries(parsed), c.expected);
  EXPECT_EQ(parsed.consumed, c.bytes.size());
}

const KeyCase KeyCases[] = {
    // Printable and control bytes stand for themselves.
    {"letter", "a", {{97, 0x1E}}},
    {"capital", "A", {{65, 0x1E}}},
    {"digit", "7", {{55, 0x08}}},
    {"space", " ", {{32, 0x39}}},
    {"punctuation", "~", {{126, 0x29}}},
    {"word", "hi!", {{104, 0x23}, {105, 0x17}, {33, 0x02}}},
    {"ctrl_c", "\x03", {{3, 0x2E}}},
    {"ctrl_a", "\x01", {{1, 0x1E}}},
    {"ctrl_z", "\x1a", {{26, 0x2C}}},
    {"enter", "\r", {{13, 0x1C}}},
    {"ctrl_enter", "\n", {{10, 0x1C}}},
    {"tab", "\t", {{9, 0x0F}}},
    {"backspace", "\x7f", {{127, 0x0E}}},
    {"ctrl_h_backspace", "\b", {{8, 0x0E}}},
    {"ctrl_space", std::string(1, '\0'), {{0, 0x03}}},
    {"ctrl_backslash", "\x1c", {{28, 0x2B}}},
    {"lone_esc", "\x1b", {{27, 0x01}}},
    {"esc_esc", "\x1b\x1b", {{27, 0x01}, {27, 0x01}}},
    // Cursor and editing keys in normal and application cursor mode.
    {"up", "\x1b[A", {{0, 72}}},
    {"down", "\x1b[B", {{0, 80}}},
    {"right", "\x1b[C", {{0, 77}}},
    {"left", "\x1b[D", {{0, 75}}},
    {"up_application", "\x1bOA", {{0, 72}}},
    {"left_application", "\x1bOD", {{0, 75}}},
    {"keypad_middle", "\x1b[E", {{0, 76}}},
    {"home_xterm", "\x1b[H", {{0, 71}}},
    {"end_xterm", "\x1b[F", {{0, 79}}},
    {"home_application", "\x1bOH", {{0, 71}}},
    {"home_vt220", "\x1b[1~", {{0, 71}}},
    {"end_vt220", "\x1b[4~", {{0, 79}}},
    {"home_rxvt", "\x1b[7~", {{0, 71}}},
    {"end_rxvt", "\x1b[8~", {{0, 79}}},
    {"insert", "\x1b[2~", {{0, 82}}},
    {"delete", "\x1b[3~", {{0, 83}}},
    {"page_up", "\x1b[5~", {{0, 73}}},
    {"page_down", "\x1b[6~", {{0, 81}}},
    {"shift_tab", "\x1b[Z", {{0, 0x0F}}},
    // Modifiers with cursor keys, as xterm reports them (1 + Shift 1, Alt 2, Ctrl 4).
    {"shift_up", "\x1b[1;2A", {{0, 72}}},
    {"alt_up", "\x1b[1;3A", {{0, 152}}},
    {"ctrl_up", "\x1b[1;5A", {{0, 141}}},
    {"ctrl_down", "\x1b[1;5B", {{0, 145}}},
    {"ctrl_left", "\x1b[1;5D", {{0, 115}}},
    {"ctrl_right", "\x1b[1;5C", {{0, 116}}},
    {"ctrl_alt_left_alt_wins", "\x1b[1;7D", {{0, 155}}},
    {"meta_right", "\x1b[1;9C", {{0, 157}}},
    {"ctrl_home", "\x1b[1;5H", {{0, 119}}},
    {"ctrl_end", "\x1b[1;5F", {{0, 117}}},
    {"ctrl_page_up", "\x1b[5;5~", {{0, 132}}},
    {"ctrl_page_down", "\x1b[6;5~", {{0, 118}}},
    {"alt_delete", "\x1b[3;3~", {{0, 163}}},
    {"ctrl_insert", "\x1b[2;5~", {{0, 146}}},
    {"alt_keypad_middle_has_no_alt_code", "\x1b[1;3E", {{0, 76}}},
    {"old_xterm_ctrl_up", "\x1bO5A", {{0, 141}}},
    {"rxvt_shift_up", "\x1b[a", {{0, 72}}},
    {"rxvt_ctrl_left", "\x1bOd", {{0, 115}}},
    {"rxvt_ctrl_delete", "\x1b[3^", {{0, 147}}},
    {"rxvt_shift_insert", "\x1b[2$", {{0, 82}}},
    {"rxvt_ctrl_shift_home", "\x1b[7@", {{0, 119}}},
    // Function keys in their several dialects, and with modifiers.
    {"f1_ss3", "\x1bOP", {{0, 59}}},
    {"f2_ss3", "\x1bOQ", {{0, 60}}},
    {"f3_ss3", "\x1bOR", {{0, 61}}},
    {"f4_ss3", "\x1bOS", {{0, 62}}},
    {"f1_vt220", "\x1b[11~", {{0, 59}}},
    {"f4_vt220", "\x1b[14~", {{0, 62}}},
    {"f5", "\x1b[15~", {{0, 63}}},
    {"f6", "\x1b[17~", {{0, 64}}},
    {"f7", "\x1b[18~", {{0, 65}}},
    {"f8", "\x1b[19~", {{0, 66}}},
    {"f9", "\x1b[20~", {{0, 67}}},
    {"f10", "\x1b[21~", {{0, 68}}},
    {"f11", "\x1b[23~", {{0, 133}}},
    {"f12", "\x1b[24~", {{0, 134}}},
    {"f1_linux_console", "\x1b[[A", {{0, 59}}},
    {"f5_linux_console", "\x1b[[E", {{0, 63}}},
    {"shift_f1", "\x1b[1;2P", {{0, 84}}},
    {"ctrl_f1", "\x1b[1;5P", {{0, 94}}},
    {"alt_f1", "\x1b[1;3P", {{0, 104}}},
    {"shift_f5", "\x1b[15;2~", {{0, 88}}},
    {"ctrl_f10", "\x1b[21;5~", {{0, 103}}},
    {"alt_f10", "\x1b[21;3~", {{0, 113}}},
    {"shift_f11", "\x1b[23;2~", {{0, 135}}},
    {"ctrl_f12", "\x1b[24;5~", {{0, 138}}},
    {"alt_f12", "\x1b[24;3~", {{0, 140}}},
    // The keypad in application mode gives its characters.
    {"keypad_enter", "\x1bOM", {{13, 0x1C}}},
    {"keypad_digit", "\x1bOq", {{49, 0x02}}},
    {"keypad_star", "\x1bOj", {{42, 0x09}}},
    // Esc before a key is Alt with that key.
    {"alt_a",
     "\x1b"
     "a",
     {{0, 30}}},
    {"alt_shift_a",
     "\x1b"
     "A",
     {{0, 30}}},
    {"alt_x", "\x1bx", {{0, 45}}},
    {"alt_1",
     "\x1b"
     "1",
     {{0, 120}}},
    {"alt_0",
     "\x1b"
     "0",
     {{0, 129}}},
    {"alt_minus", "\x1b-", {{0, 130}}},
    {"alt_equals", "\x1b=", {{0, 131}}},
    {"alt_comma", "\x1b,", {{0, 0x33}}},
    {"alt_enter", "\x1b\r", {{0, 0x1C}}},
    {"alt_backspace", "\x1b\x7f", {{0, 0x0E}}},
    {"alt_bracket_alone", "\x1b[", {{0, 0x1A}}},
    {"alt_o_alone", "\x1bO", {{0, 0x18}}},
    {"alt_o_then_key", "\x1bO\x03", {{0, 0x18}, {3, 0x2E}}},
    {"esc_then_space", "\x1b ", {{27, 0x01}, {32, 0x39}}},
    {"esc_then_control", "\x1b\x03", {{27, 0x01}, {3, 0x2E}}},
    // The terminal's answers to the host's queries, should they come late: no keys.
    {"device_attributes", "\x1b[?62;4;22cx", {{120, 0x2D}}},
    {"cell_size", "\x1b[6;20;10tx", {{120, 0x2D}}},
    {"kitty_answer_ok", "\x1b_Gi=31;OK\x1b\\x", {{120, 0x2D}}},
    {"kitty_answer_error",
     "\x1b_Gi=32;ENOENT:Failed to open shared memory object: No such file or directory\x1b\\x",
     {{120, 0x2D}}},
    // Alt with the key of _ is still that key, with anything but a G after it.
    {"alt_underscore", "\x1b_", {{0, 0x82}}},
    {"alt_underscore_then_key", "\x1b_x", {{0, 0x82}, {120, 0x2D}}},
    // Characters typed with modifyOtherKeys or the CSI u form.
    {"modify_other_keys_ctrl_a", "\x1b[27;5;97~", {{1, 0x1E}}},
    {"csi_u_alt_b", "\x1b[98;3u", {{0, 48}}},
    {"csi_u_plain", "\x1b[97u", {{97, 0x1E}}},
    // UTF-8 characters give their code page 437 byte; others give no key.
    {"a_umlaut", "\xc3\xa4", {{0x84, 0}}},
    {"e_acute", "\xc3\xa9", {{0x82, 0}}},
    {"box_drawing", "\xe2\x95\x94", {{0xC9, 0}}},
    {"greek_alpha", "\xce\xb1", {{0xE0, 0}}},
    {"euro_not_in_cp437", "\xe2\x82\xac", {}},
    {"emoji_not_in_cp437", "\xf0\x9f\x98\x80", {}},
    {"stray_continuation", "\x80", {{0x80, 0}}},
    {"latin1_byte",
     "\xe4"
     "a",
     {{0xE4, 0}, {97, 0x1E}}},
    {"overlong_slash", "\xc0\xaf", {{0xC0, 0}, {0xAF, 0}}},
    {"surrogate", "\xed\xa0\x80", {{0xED, 0}, {0xA0, 0}, {0x80, 0}}},
    {"unfinished_character_at_pause", "\xc3", {{0xC3, 0}}},
    // Sequences that are no key give nothing, and the keys around them still count.
    {"unknown_tilde", "\x1b[99~", {}},
    {"f13_unknown", "\x1b[25~", {}},
    {"focus_in", "\x1b[I", {}},
    {"device_attributes_report", "\x1b[?62;22c", {}},
    {"cursor_position_report_private", "\x1b[?5;1R", {}},
    {"intermediate_byte", "\x1b[1 q", {}},
    {"sub_parameters", "\x1b[1:2A", {}},
    {"linux_console_unknown", "\x1b[[Z", {{90, 0x2C}}},
    {"unknown_then_key", "\x1b[99~q", {{113, 0x10}}},
    {"control_byte_breaks_sequence", "\x1b[1\x03", {{3, 0x2E}}},
    {"unfinished_sequence_at_pause", "\x1b[1;5", {}},
    {"unfinished_single_shift_at_pause", "\x1bO5", {}},
    {"keys_in_a_row", "a\x1b[Ab\x1bOP\x03", {{97, 0x1E}, {0, 72}, {98, 0x30}, {0, 59}, {3, 0x2E}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKeysTable, testing::ValuesIn(KeyCases),
                         testing::PrintToStringParamName());

// A sequence still arriving is kept back whole until its end comes or the input pauses.
struct TailCase {
  const char* name;
  std::string bytes;
  std::size_t consumed;
  Entries expected;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class TerminalKeysTail : public testing::TestWithParam<TailCase> {};

TEST_P(TerminalKeysTail, KeepsAnUnfinishedSequenceWhileInputFlows) {
  const TailCase& c = GetParam();
  TerminalKeys parsed = parseTerminalKeys(asBytes(c.bytes), false);
  EXPECT_EQ(entries(parsed), c.expected);
  EXPECT_EQ(parsed.consumed, c.consumed);
}

const TailCase TailCases[] = {
    {"lone_esc_waits", "\x1b", 0, {}},
    {"key_then_esc", "a\x1b", 1, {{97, 0x1E}}},
    {"csi_introducer", "\x1b[", 0, {}},
    {"csi_parameters", "x\x1b[1;5", 1, {{120, 0x2D}}},
    {"ss3_introducer", "\x1bO", 0, {}},
    {"linux_console_half", "\x1b[[", 0, {}},
    {"utf8_half", "\xc3", 0, {}},
    {"utf8_two_of_three", "\xe2\x95", 0, {}},
    {"complete_keys_do_not_wait", "\x1b[A\x03", 4, {{0, 72}, {3, 0x2E}}},
    {"kitty_answer_half", "x\x1b_Gi=31;O", 1, {{120, 0x2D}}},
    {"kitty_answer_before_its_end", "\x1b_Gi=31;OK\x1b", 0, {}},
    {"invalid_utf8_does_not_wait",
     "\xc3"
     "a",
     2,
     {{0xC3, 0}, {97, 0x1E}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKeysTail, testing::ValuesIn(TailCases),
                         testing::PrintToStringParamName());

// The host reads input as it comes, in pieces split anywhere. Whatever the split, the keys are
// those of the whole stream read at once.
TEST(TerminalKeys, PiecesGiveTheKeysOfTheWhole) {
  const std::string streams[] = {
      "ab\x1b[1;5A\x1bOP\xc3\xa4\x1b[24;3~\x1b"
      "x\x1b[?1;2c\x03\x1b[[B\xe2\x95\x94\x1b\x1b[D\x1b",
      "\x1b[" + std::string(40, '1') + "~\x1bO" + std::string(35, ';') + "A\x1b[2$\xf0\x9f\x98",
  };
  for (const std::string& stream : streams) {
    TerminalKeys whole = parseTerminalKeys(asBytes(stream), true);
    ASSERT_EQ(whole.consumed, stream.size());
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      std::string first = stream.substr(0, split);
      TerminalKeys head = parseTerminalKeys(asBytes(first), false);
      std::string rest = first.substr(head.consumed) + stream.substr(split);
      TerminalKeys tail = parseTerminalKeys(asBytes(rest), true);
      Entries joined = entries(head);
      Entries more = entries(tail);
      joined.insert(joined.end(), more.begin(), more.end());
      EXPECT_EQ(joined, entries(whole)) << "split at " << split;
    }
  }
}

// Whatever arrives, what is kept back stays short enough to wait for.
TEST(TerminalKeys, KeepsBackAtMostTheLongestPendingSequence) {
  std::string endless = "\x1b[" + std::string(100, '9');
  TerminalKeys parsed = parseTerminalKeys(asBytes(endless), false);
  EXPECT_LT(endless.size() - parsed.consumed, MaxPendingKeyBytes);
  TerminalKeys paused = parseTerminalKeys(asBytes(endless), true);
  EXPECT_EQ(paused.consumed, endless.size());
  // A graphics answer without its end waits longer, but not for ever, and is no key.
  // Every length around the bound, alone and with an unfinished key behind it.
  for (std::size_t length = MaxPendingAnswerBytes - 3; length <= MaxPendingAnswerBytes + 3;
       ++length) {
    const std::string answer = "\x1b_G" + std::string(length - 3, 'x');
    for (const std::string& stream : {answer, answer + "\x1b["}) {
      parsed = parseTerminalKeys(asBytes(stream), false);
      EXPECT_LT(stream.size() - parsed.consumed, MaxPendingAnswerBytes) << "length " << length;
    }
  }
  const std::string answer = "\x1b_G" + std::string(1000, 'x');
  parsed = parseTerminalKeys(asBytes(answer), false);
  EXPECT_LT(answer.size() - parsed.consumed, MaxPendingAnswerBytes);
  EXPECT_GE(parsed.consumed, MaxPendingAnswerBytes - 1);
}

}  // namespace
}  // namespace peldo
