// The terminal key parser: bytes of typed keys to BIOS keyboard buffer entries.
#include "hosts/terminal_keys.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace peldo {

namespace {

constexpr std::uint8_t Esc = 27;
constexpr KeyEntry EscKey{27, 0x01};

// The modifier bits of xterm's key sequences, whose modifier parameter is 1 + these bits.
enum Modifier : unsigned { ShiftDown = 1, AltDown = 2, CtrlDown = 4, MetaDown = 8 };

// The PC scan codes of a cursor, editing or function key, alone and with each modifier. The
// BIOS gives Alt precedence over Ctrl and Ctrl over Shift; 0 means the BIOS has no code for it,
// and the key then counts as if that modifier were up.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

enum class NamedKey : std::uint8_t {
  home,
  up,
  pageUp,
  left,
  begin,
  right,
  end,
  down,
  pageDown,
  insert,
  remove,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

// Shift with a grey cursor key gives the key's own code on the PC. Ctrl and Alt with F1 to F10
// run on from 94 and 104; F11 and F12 came with the enhanced keyboard and sit at 133 to 140.
constexpr ScanCodes NamedKeyCodes[] = {
    {71, 71, 119, 151},    // home
    {72, 72, 141, 152},    // up
    {73, 73, 132, 153},    // page up
    {75, 75, 115, 155},    // left
    {76, 76, 143, 0},      // the keypad's middle key
    {77, 77, 116, 157},    // right
    {79, 79, 117, 159},    // end
    {80, 80, 145, 160},    // down
    {81, 81, 118, 161},    // page down
    {82, 82, 146, 162},    // insert
    {83, 83, 147, 163},    // delete
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
};

KeyEntry namedKeyEntry(NamedKey key, unsigned modifiers) {
  const ScanCodes& codes = NamedKeyCodes[static_cast<int>(key)];
  if ((modifiers & (AltDown | MetaDown)) && codes.alt) return {0, codes.alt};
  if ((modifiers & CtrlDown) && codes.ctrl) return {0, codes.ctrl};
  if (modifiers & ShiftDown) return {0, codes.shift};
  return {0, codes.plain};
}

// The scan codes of the printable characters on the US layout, unshifted and shifted, row by
// row from the digits down.
struct KeyRow {
  const char* plain;
  const char* shifted;
  std::uint8_t firstScanCode;
};
constexpr KeyRow KeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    {" ", " ", 0x39},
};

constexpr std::array<std::uint8_t, 128> makeCharScanCodes() {
  std::array<std::uint8_t, 128> codes{};
  for (const KeyRow& row : KeyRows) {
    for (int i = 0; row.plain[i] != 0; ++i) {
      codes[static_cast<unsigned char>(row.plain[i])] =
          static_cast<std::uint8_t>(row.firstScanCode + i);
      codes[static_cast<unsigned char>(row.shifted[i])] =
          static_cast<std::uint8_t>(row.firstScanCode + i);
    }
  }
  return codes;
}
constexpr std::array<std::uint8_t, 128> CharScanCodes = makeCharScanCodes();

// Alt with a key of the digit row gives 120 to 131; with a letter or punctuation key, the key's
// own scan code; Alt with the space bar gives no code of its own.
std::uint8_t altScanCode(std::uint8_t c) {
  if (c >= 128) return 0;
  std::uint8_t scan = CharScanCodes[c];
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<std::uint8_t>(scan + 0x76);
  if (scan >= 0x10 && scan <= 0x35) return scan;
  return 0;
}

// A control byte as the PC gives the key that sends it.
KeyEntry controlKeyEntry(std::uint8_t c) {
  switch (c) {
    case 0: return {0, 0x03};    // Ctrl+Space, Ctrl+2
    case 8: return {8, 0x0E};    // Backspace on terminals that send ^H for it
    case 9: return {9, 0x0F};    // Tab
    case 10: return {10, 0x1C};  // Ctrl+Enter
    case 13: return {13, 0x1C};  // Enter
    case 27: return EscKey;
    case 28: return {28, 0x2B};    // Ctrl+Backslash
    case 29: return {29, 0x1B};    // Ctrl+]
    case 30: return {30, 0x07};    // Ctrl+6
    case 31: return {31, 0x0C};    // Ctrl+-
    case 127: return {127, 0x0E};  // Backspace
    default:                       // Ctrl+A to Ctrl+Z
      return {c, CharScanCodes[static_cast<unsigned>('a' + c - 1)]};
  }
}

KeyEntry byteKeyEntry(std::uint8_t c) {
  if (c < 0x20 || c == 0x7F) return controlKeyEntry(c);
  if (c < 0x80) return {c, CharScanCodes[c]};
  return {c, 0};
}

// A character typed with modifiers, as reported by xterm's modifyOtherKeys (CSI 27;m;c ~) and
// the CSI c;m u form.
std::optional<KeyEntry> modifiedCharEntry(unsigned c, unsigned modifiers) {
  if (c >= 128) return std::nullopt;
  auto ch = static_cast<std::uint8_t>(c);
  if (modifiers & (AltDown | MetaDown)) {
    if (std::uint8_t alt = altScanCode(ch)) return KeyEntry{0, alt};
  }
  if ((modifiers & CtrlDown) && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
    return controlKeyEntry(static_cast<std::uint8_t>((ch & 0x1F)));
  }
  return byteKeyEntry(ch);
}

// Code page 437's upper half as Unicode code points, taken from the C library's converter.
struct Cp437Table {
  std::array<char32_t, 128> codePoints{};
  Cp437Table() {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0x80; b < 0x100; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[4] = {};
      char* inPtr = &in;
      char* outPtr = reinterpret_cast<char*>(out);
      std::size_t inLeft = 1;
      std::size_t outLeft = sizeof out;
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
        codePoints[static_cast<std::size_t>(b - 0x80)] =
            static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
            static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
      }
    }
    iconv_close(cd);
  }
};

std::optional<std::uint8_t> cp437Byte(char32_t codePoint) {
  static const Cp437Table table;
  const auto& points = table.codePoints;
  auto found = std::find(points.begin(), points.end(), codePoint);
  if (codePoint == 0 || found == points.end()) return std::nullopt;
  return static_cast<std::uint8_t>(0x80 + (found - points.begin()));
}

// The parse of one key or sequence at a position: how many bytes it takes (0: it is unfinished
// and must wait for more) and the key it gives, if any.
struct Step {
  std::size_t length;
  std::optional<KeyEntry> key;
};
constexpr Step waitForMore{0, std::nullopt};

class Parser {
 public:
  Parser(std::span<const std::uint8_t> bytes, bool paused) : bytes_(bytes), paused_(paused) {}

  Step step(std::size_t at) const {
    std::uint8_t c = bytes_[at];
    if (c == Esc) return escape(at);
    if (c >= 0x80) return utf8(at);
    return {1, byteKeyEntry(c)};
  }

 private:
  bool has(std::size_t at) const { return at < bytes_.size(); }

  Step escape(std::size_t at) const {
    if (!has(at + 1)) return paused_ ? Step{1, EscKey} : waitForMore;
    std::uint8_t c = bytes_[at + 1];
    switch (c) {
      case '[': return controlSequence(at);
      case 'O': return singleShift(at);
      case '_':
        if (!has(at + 2)) return paused_ ? Step{2, KeyEntry{0, altScanCode(c)}} : waitForMore;
        if (bytes_[at + 2] == 'G') return kittyAnswer(at);
        break;
      case 13: return {2, KeyEntry{0, 0x1C}};  // Alt+Enter
      case 127:
      case 8: return {2, KeyEntry{0, 0x0E}};  // Alt+Backspace
      case 9: return {2, KeyEntry{0, 0xA5}};  // Alt+Tab
      default: break;
    }
    if (std::uint8_t alt = altScanCode(c)) return {2, KeyEntry{0, alt}};
    // Esc before anything else (a second Esc included) was a key of its own.
    return {1, EscKey};
  }

  // ESC _ G ... ESC \: an answer of kitty's graphics protocol, never a key. Cut off at
  // MaxPendingAnswerBytes, or where input paused before its end.
  Step kittyAnswer(std::size_t at) const {
    // Only its first MaxPendingAnswerBytes bytes are looked at, so what waits stays shorter.
    std::size_t k = at + 3;
    for (; has(k + 1) && k + 1 - at < MaxPendingAnswerBytes; ++k) {
      if (bytes_[k] == Esc && bytes_[k + 1] == '\\') return {k + 2 - at, std::nullopt};
    }
    if (k + 1 - at >= MaxPendingAnswerBytes) return {k + 1 - at, std::nullopt};
    return paused_ ? Step{bytes_.size() - at, std::nullopt} : waitForMore;
  }

  // The parameters of a sequence: numbers separated by ';', an empty one counting as absent.
  struct Parameters {
    unsigned values[4] = {0, 0, 0, 0};
    int count = 0;
    bool valid = true;  // only digits and ';'
    unsigned at(int i, unsigned absent) const {
      return i < count && values[i] != 0 ? values[i] : absent;
    }
    unsigned modifiers() const {
      unsigned m = at(1, 1);
      return m > 0 ? m - 1 : 0;
    }
  };

  Parameters readParameters(std::size_t from, std::size_t to) const {
    Parameters p;
    if (from == to) return p;
    p.count = 1;
    for (std::size_t i = from; i < to; ++i) {
      std::uint8_t c = bytes_[i];
      if (c == ';') {
        if (p.count == 4) {
          p.valid = false;
          break;
        }
        ++p.count;
      } else if (c >= '0' && c <= '9') {
        unsigned& v = p.values[p.count - 1];
        v = std::min(v * 10 + (c - '0'), 100000u);
      } else {
        p.valid = false;  // private markers and sub-parameters belong to reports, not keys
        break;
      }
    }
    return p;
  }

  // ESC [ parameters intermediates final. Keys have only digits and ';' for parameters.
  Step controlSequence(std::size_t at) const {
    std::size_t i = at + 2;
    if (!has(i)) return paused_ ? Step{2, KeyEntry{0, 0x1A}} : waitForMore;  // Alt+[
    if (bytes_[i] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
      if (!has(i + 1)) return paused_ ? Step{3, std::nullopt} : waitForMore;
      std::uint8_t c = bytes_[i + 1];
      if (c >= 'A' && c <= 'E') {
        return {4,
                namedKeyEntry(static_cast<NamedKey>(static_cast<int>(NamedKey::f1) + c - 'A'), 0)};
      }
      return {3, std::nullopt};
    }
    // Scanning stops at the longest length kept back, so that a stream read in pieces drops
    // the same bytes as when read whole.
    auto inReach = [&](std::size_t k) { return has(k) && k - at < MaxPendingKeyBytes; };
    std::size_t parametersEnd = i;
    while (inReach(parametersEnd) && bytes_[parametersEnd] >= 0x30 &&
           bytes_[parametersEnd] <= 0x3F) {
      ++parametersEnd;
    }
    std::size_t end = parametersEnd;
    while (inReach(end) && bytes_[end] >= 0x20 && bytes_[end] <= 0x2F) {
      // rxvt ends Shift+editing keys with '$' (ESC [ 2 $), which is otherwise an intermediate.
      if (bytes_[end] == '$' && end == parametersEnd && readParameters(i, parametersEnd).valid &&
          parametersEnd > i) {
        break;
      }
      ++end;
    }
    if (end - at >= MaxPendingKeyBytes) return {end - at, std::nullopt};
    if (!has(end)) return paused_ ? Step{end - at, std::nullopt} : waitForMore;
    std::uint8_t final = bytes_[end];
    bool rxvtShift = final == '$' && end == parametersEnd;
    if (!rxvtShift && (final < 0x40 || final > 0x7E)) {
      // A control byte breaks the sequence off; it is read again as a key of its own.
      return {end - at, std::nullopt};
    }
    Step done{end + 1 - at, std::nullopt};
    Parameters p = readParameters(i, parametersEnd);
    if (!p.valid || (end != parametersEnd && !rxvtShift)) return done;
    done.key = controlSequenceKey(final, p);
    return done;
  }

  static std::optional<KeyEntry> cursorFinalKey(std::uint8_t final, unsigned modifiers) {
    switch (final) {
      case 'A': return namedKeyEntry(NamedKey::up, modifiers);
      case 'B': return namedKeyEntry(NamedKey::down, modifiers);
      case 'C': return namedKeyEntry(NamedKey::right, modifiers);
      case 'D': return namedKeyEntry(NamedKey::left, modifiers);
      case 'E': return namedKeyEntry(NamedKey::begin, modifiers);
      case 'F': return namedKeyEntry(NamedKey::end, modifiers);
      case 'H': return namedKeyEntry(NamedKey::home, modifiers);
      case 'P': return namedKeyEntry(NamedKey::f1, modifiers);
      case 'Q': return namedKeyEntry(NamedKey::f2, modifiers);
      case 'R': return namedKeyEntry(NamedKey::f3, modifiers);
      case 'S': return namedKeyEntry(NamedKey::f4, modifiers);
      default: return std::nullopt;
    }
  }

  static std::optional<NamedKey> tildeKey(unsigned number) {
    switch (number) {
      case 1:
      case 7: return NamedKey::home;
      case 2: return NamedKey::insert;
      case 3: return NamedKey::remove;
      case 4:
      case 8: return NamedKey::end;
      case 5: return NamedKey::pageUp;
      case 6: return NamedKey::pageDown;
      case 11: return NamedKey::f1;
      case 12: return NamedKey::f2;
      case 13: return NamedKey::f3;
      case 14: return NamedKey::f4;
      case 15: return NamedKey::f5;
      case 17: return NamedKey::f6;
      case 18: return NamedKey::f7;
      case 19: return NamedKey::f8;
      case 20: return NamedKey::f9;
      case 21: return NamedKey::f10;
      case 23: return NamedKey::f11;
      case 24: return NamedKey::f12;
      default: return std::nullopt;
    }
  }

  static std::optional<KeyEntry> controlSequenceKey(std::uint8_t final, const Parameters& p) {
    switch (final) {
      case 'Z': return KeyEntry{0, 0x0F};                       // Shift+Tab
      case 'a': return namedKeyEntry(NamedKey::up, ShiftDown);  // rxvt's Shift+cursor keys
      case 'b': return namedKeyEntry(NamedKey::down, ShiftDown);
      case 'c': return namedKeyEntry(NamedKey::right, ShiftDown);
      case 'd': return namedKeyEntry(NamedKey::left, ShiftDown);
      case 'u': return modifiedCharEntry(p.at(0, 0), p.modifiers());
      case '~':
      case '^':
      case '@':
      case '$': {
        if (final == '~' && p.at(0, 0) == 27) return modifiedCharEntry(p.at(2, 0), p.modifiers());
        std::optional<NamedKey> key = tildeKey(p.at(0, 0));
        if (!key) return std::nullopt;
        unsigned modifiers = p.modifiers();
        if (final == '^') modifiers |= CtrlDown;  // rxvt's Ctrl, Ctrl+Shift and Shift forms
        if (final == '@') modifiers |= CtrlDown | ShiftDown;
        if (final == '$') modifiers |= ShiftDown;
        return namedKeyEntry(*key, modifiers);
      }
      default: return cursorFinalKey(final, p.modifiers());
    }
  }

  // ESC O final: cursor keys in application mode, F1 to F4, and the keypad in application mode;
  // old xterms put a modifier number before the final.
  Step singleShift(std::size_t at) const {
    std::size_t i = at + 2;
    std::size_t end = i;
    while (has(end) && end - at < MaxPendingKeyBytes &&
           ((bytes_[end] >= '0' && bytes_[end] <= '9') || bytes_[end] == ';')) {
      ++end;
    }
    if (end - at >= MaxPendingKeyBytes) return {end - at, std::nullopt};
    constexpr Step altO{2, KeyEntry{0, 0x18}};
    if (!has(end)) return paused_ ? (end == i ? altO : Step{end - at, std::nullopt}) : waitForMore;
    std::uint8_t final = bytes_[end];
    Parameters p = readParameters(i, end);
    unsigned modifiers = p.count > 0 ? p.at(p.count - 1, 1) - 1 : 0;
    Step done{end + 1 - at, std::nullopt};
    constexpr char keypad[] = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y') {
      done.key = byteKeyEntry(static_cast<std::uint8_t>(keypad[final - 'j']));
    } else if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl+cursor keys
      constexpr NamedKey arrows[] = {NamedKey::up, NamedKey::down, NamedKey::right, NamedKey::left};
      done.key = namedKeyEntry(arrows[final - 'a'], CtrlDown);
    } else if (final == 'M') {
      done.key = KeyEntry{13, 0x1C};
    } else if (final == 'X') {
      done.key = byteKeyEntry('=');
    } else if (final == 'I') {
      done.key = KeyEntry{9, 0x0F};
    } else if (auto key = cursorFinalKey(final, modifiers)) {
      done.key = key;
    } else if (end == i) {
      return altO;  // Alt+O, and what follows is a key of its own
    }
    return done;
  }

  // A UTF-8 character. Bytes that do not form one are taken one by one as character codes, as a
  // terminal in a single-byte encoding would have meant them.
  Step utf8(std::size_t at) const {
    std::uint8_t lead = bytes_[at];
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    Step single{1, byteKeyEntry(lead)};
    if (lead < 0xC2 || lead > 0xF4) return single;
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (!has(at + k)) return paused_ ? single : waitForMore;
      std::uint8_t c = bytes_[at + k];
      if ((c & 0xC0) != 0x80) return single;
      if (k == 1 && ((lead == 0xE0 && c < 0xA0) || (lead == 0xED && c >= 0xA0) ||
                     (lead == 0xF0 && c < 0x90) || (lead == 0xF4 && c >= 0x90))) {
        return single;  // overlong forms, surrogates and code points past U+10FFFF
      }
      codePoint = codePoint << 6 | (c & 0x3F);
    }
    std::optional<std::uint8_t> b = cp437Byte(codePoint);
    if (!b) return {length, std::nullopt};
    return {length, KeyEntry{*b, 0}};
  }

  std::span<const std::uint8_t> bytes_;
  bool paused_;
};

}  // namespace

TerminalKeys parseTerminalKeys(std::span<const std::uint8_t> bytes, bool inputPaused) {
  TerminalKeys result;
  Parser parser(bytes, inputPaused);
  std::size_t at = 0;
  while (at < bytes.size()) {
    Step s = parser.step(at);
    if (s.length == 0) break;
    if (s.key) result.keys.push_back(*s.key);
    at += s.length;
  }
  result.consumed = at;
  return result;
}

}  // namespace peldo
