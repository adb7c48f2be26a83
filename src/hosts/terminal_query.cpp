// The terminal's answers to the host's queries: device attributes, cell size, kitty graphics.
#include "hosts/terminal_query.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "hosts/terminal_images.h"

namespace peldo {

namespace {

constexpr std::uint8_t Esc = 27;

// The numbers of a parameter string such as "62;4;22" (empty ones count as 0).
std::vector<int> numbers(std::string_view text) {
  std::vector<int> values{0};
  for (char c : text) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9' && values.back() < 100000) {
      values.back() = values.back() * 10 + (c - '0');
    }
  }
  return values;
}

// A kitty graphics answer, "i=31;OK" or "i=32;ENOENT:...": whether it is an OK, for which id.
void takeKittyAnswer(std::string_view body, TerminalAnswers& answers) {
  const std::size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string_view keys = body.substr(0, semicolon);
  const bool ok = body.substr(semicolon + 1) == "OK";
  int id = 0;
  for (std::size_t at = 0; at < keys.size();) {
    std::size_t end = keys.find(',', at);
    if (end == std::string_view::npos) end = keys.size();
    const std::string_view key = keys.substr(at, end - at);
    if (key.size() > 2 && key.substr(0, 2) == "i=") {
      std::from_chars(key.data() + 2, key.data() + key.size(), id);
    }
    at = end + 1;
  }
  // Any answer at all says the protocol is there; only an OK says the medium works.
  if (id == KittyQueryId) answers.kitty = answers.kitty || ok;
  if (id == KittySharedMemoryQueryId) answers.kittySharedMemory = ok;
  if (id == KittyTempFileQueryId) answers.kittyTempFile = ok;
}

}  // namespace

std::size_t takeTerminalAnswers(std::span<const std::uint8_t> bytes, bool complete,
                                TerminalAnswers& answers, std::string& typed) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != Esc) {
      typed.push_back(static_cast<char>(bytes[at++]));
      continue;
    }
    if (at + 1 >= bytes.size()) {
      if (!complete) return at;
      typed.push_back(static_cast<char>(bytes[at++]));
      continue;
    }
    const std::uint8_t kind = bytes[at + 1];
    if (kind == '[') {
      // CSI: parameters 0x30 to 0x3F, intermediates 0x20 to 0x2F, a final 0x40 to 0x7E.
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3F) ++end;
      if (end >= bytes.size()) {
        if (!complete) return at;
        typed.append(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        return bytes.size();
      }
      const std::string_view parameters(reinterpret_cast<const char*>(&bytes[at + 2]),
                                        end - at - 2);
      const std::uint8_t final = bytes[end];
      if (final == 'c' && !parameters.empty() && parameters[0] == '?') {
        answers.answered = true;
        const std::vector<int> values = numbers(parameters.substr(1));
        // The first value is the terminal's class; the rest are what it offers.
        for (std::size_t k = 1; k < values.size(); ++k) answers.sixels |= values[k] == 4;
      } else if (final == 't' && numbers(parameters).size() == 3 && numbers(parameters)[0] == 6) {
        const std::vector<int> values = numbers(parameters);
        answers.cellHeight = values[1];
        answers.cellWidth = values[2];
      } else {
        // A key's sequence (or a control byte that broke one off): the typed bytes as they are.
        typed.append(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end + 1));
      }
      at = end + 1;
      continue;
    }
    if (kind == '_') {
      // APC ... ESC \ : kitty's graphics answers start with G.
      std::size_t end = at + 2;
      while (end + 1 < bytes.size() && !(bytes[end] == Esc && bytes[end + 1] == '\\')) ++end;
      if (end + 1 >= bytes.size()) {
        if (!complete) return at;
        return bytes.size();  // an answer cut off: none of it is a key
      }
      const std::string_view body(reinterpret_cast<const char*>(&bytes[at + 2]), end - at - 2);
      if (!body.empty() && body[0] == 'G') takeKittyAnswer(body.substr(1), answers);
      at = end + 2;
      continue;
    }
    typed.push_back(static_cast<char>(bytes[at++]));
  }
  return at;
}

TerminalGraphics chooseTerminalGraphics(const TerminalAnswers& answers, char** environment) {
  const TerminalGraphics guess = detectTerminalGraphics(environment);
  if (!answers.answered || insideMultiplexer(environment)) return guess;
  if (answers.kitty) return TerminalGraphics::kitty;
  if (answers.sixels) return TerminalGraphics::sixels;
  return guess == TerminalGraphics::iterm2 ? guess : TerminalGraphics::symbols;
}

TerminalAnswers queryTerminal(int fd, bool askKitty, std::chrono::milliseconds wait,
                              std::string& typed) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::string query;
  KittyQueryImage sharedMemory;
  KittyQueryImage tempFile;
  if (askKitty) {
    // A one-pixel image in each of the three ways; a=q asks without keeping anything.
    query.append("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\");
    if (sharedMemory.make(KittyMedium::sharedMemory)) {
      query.append("\x1b_Gi=32,s=1,v=1,a=q,t=s,f=24;" + base64(sharedMemory.name()) + "\x1b\\");
    }
    if (tempFile.make(KittyMedium::tempFile)) {
      query.append("\x1b_Gi=33,s=1,v=1,a=q,t=t,f=24;" + base64(tempFile.name()) + "\x1b\\");
    }
  }
  query.append("\x1b[16t\x1b[c");
  TerminalAnswers answers;
  std::size_t sent = 0;
  std::vector<std::uint8_t> bytes;
  while (!answers.answered) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (sent < query.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) break;
    if (p.revents & POLLOUT) {
      const ssize_t n = write(fd, query.data() + sent, query.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & POLLIN) {
      std::uint8_t buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        const std::size_t used = takeTerminalAnswers(bytes, false, answers, typed);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
      }
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  takeTerminalAnswers(bytes, true, answers, typed);
  return answers;
}

}  // namespace peldo
