/*
 * Encodes places in a text as a chain of entries, decodes them again and cuts the places out of a
 * source text. Each Add method returns a new range with one more entry at the end; ExtractNext
 * takes the front one off, ExtractAll repeats that, and String and ExtractString walk its result.
 * They tell the forms apart by the number of values, one to four, so the order in which values are
 * written must match how they are read. Lines and columns count from 1 in entries and from 0
 * inside the extraction.
 */
#include "types/range.h"

#include <algorithm>
#include <optional>

#include "logger/logger.h"
#include "types/valuebytes.h"

namespace kyt::types {
namespace {

constexpr uint8_t kVersion = 1;

// One byte holds both lengths, the first in the high four bits, then come the values. An absent
// value has length 0 and no bytes, which is how the reader knows to skip it.
void appendPair(std::string& out, std::optional<uint32_t> a, std::optional<uint32_t> b) {
  std::string va = a ? int2bytes(*a) : std::string();
  std::string vb = b ? int2bytes(*b) : std::string();
  out += static_cast<char>((va.size() << 4) | vb.size());
  out += va;
  out += vb;
}

Range append(const Range& r, uint8_t kind, std::optional<uint32_t> a, std::optional<uint32_t> b,
             std::optional<uint32_t> c, std::optional<uint32_t> d) {
  std::string out = r.Bytes();
  out += static_cast<char>((kVersion << 4) | kind);
  if (kind >= 3) appendPair(out, a, b);
  appendPair(out, c, d);
  return Range(std::move(out));
}

// One zigzag varint filling exactly `bytes`; none when they do not hold one.
std::optional<uint32_t> readValue(std::string_view bytes) {
  uint64_t u = 0;
  // Ten groups of seven bits cover 64 bits; the limit also keeps the shift below 64.
  for (size_t i = 0; i < bytes.size() && i < 10; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    u |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      // Bytes left over after the final group mean that the stored length was wrong.
      if (i + 1 != bytes.size()) return std::nullopt;
      int64_t n = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
      return static_cast<uint32_t>(static_cast<uint64_t>(n) & 0xFFFFFFFF);
    }
  }
  return std::nullopt;
}

// The empty rest ends the loop in ExtractAll, so entries read before the malformed one are kept.
std::pair<std::vector<uint32_t>, Range> failed(const char* message) {
  logger::Error().Msg(message);
  return {{}, Range()};
}

size_t digits(uint64_t n) {
  size_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// Works on the lines of one source text and collects the output of all entries in `out`. `lines`
// must hold at least one line, because the code below uses n() - 1 as the last index.
struct Extractor {
  std::vector<std::string_view> lines;
  ExtractConfig cfg;
  std::string out;

  size_t n() const { return lines.size(); }
  // The last line has no line feed after it in the source, so none is written for it.
  bool breakAfter(size_t i) const { return i + 1 != n(); }

  void writeLine(int64_t number, std::string_view text, bool line_break) {
    // The line feed takes one column of the limit, the number prefix takes none. With MaxColumns
    // 10 and a break, 9 remain, so a 12-byte text is cut to 6 bytes and the points.
    int64_t budget = cfg.MaxColumns - (line_break ? 1 : 0);
    if (cfg.ShowLineNumbers && number >= 0) {
      std::string num = std::to_string(number);
      if (cfg.maxLineDigits > 0 && static_cast<int64_t>(num.size()) < cfg.maxLineDigits) {
        out.append(static_cast<size_t>(cfg.maxLineDigits) - num.size(), ' ');
      }
      out += num;
      out += ':';
      if (cfg.LineNumberPadding > 0) out.append(static_cast<size_t>(cfg.LineNumberPadding), ' ');
    }
    if (static_cast<int64_t>(text.size()) > budget) {
      if (budget > 3) out += text.substr(0, static_cast<size_t>(budget - 3));
      out += "...";
    } else {
      out += text;
    }
    if (line_break) out += '\n';
  }

  // Writes lines first to last, both counted from 0 and included; callers keep last within the
  // text.
  void lineRange(size_t first, size_t last, int64_t budget) {
    if (last < first) return;
    auto line = [&](size_t i) { writeLine(static_cast<int64_t>(i) + 1, lines[i], breakAfter(i)); };
    // A span just one line over the budget is still written whole, as the points would take up a
    // line too.
    if (static_cast<uint32_t>(budget) >= last - first) {
      for (size_t i = first; i <= last; ++i) line(i);
      return;
    }
    if (budget == 0) {
      out += "...\n";
      return;
    }
    uint64_t m = static_cast<uint32_t>(budget);
    for (size_t i = first; i < first + m / 2; ++i) line(i);
    out += "...\n";
    // last - ceil(m/2) + 2 may lie past last, then nothing follows the points.
    uint64_t from = last + 2 - (m + 1) / 2;
    for (uint64_t i = from; i <= last; ++i) line(i);
  }

  void entry(const std::vector<uint32_t>& x) {
    size_t s = x[0] == 0 ? 0 : x[0] - 1;
    switch (x.size()) {
      case 1:
        if (x[0] == 0 || s >= n()) return;
        writeLine(static_cast<int64_t>(s) + 1, lines[s], breakAfter(s));
        return;
      case 2: {
        size_t e = x[1] == 0 ? n() - 1 : std::min<size_t>(x[1] - 1, n() - 1);
        cfg.maxLineDigits = static_cast<int64_t>(digits(e + 1));
        lineRange(s, e, cfg.MaxLines);
        return;
      }
      case 3: {
        if (x[0] == 0 || s >= n()) return;
        std::string_view line = lines[s];
        size_t start = x[1] == 0 ? 0 : x[1] - 1;
        // The end column is included: columns 2 to 4 of "abcdef" give start 1 and end 4, which is
        // "bcd".
        size_t end = std::min<size_t>(x[2], line.size());
        if (start < end) out += line.substr(start, end - start);
        // The line feed belongs to the span once the end column reaches the end of the line.
        if (x[2] >= line.size() && breakAfter(s)) out += '\n';
        return;
      }
      case 4:
        columnSpan(x, s);
        return;
      default:
        return;
    }
  }

  // Text from a column of one line to a column of another: the tail of the first line, the lines
  // between, then the head of the last.
  void columnSpan(const std::vector<uint32_t>& x, size_t s) {
    if (s >= n() || x[1] == 0) return;
    std::string_view first = x[0] == 0 ? std::string_view() : lines[s];
    size_t e = std::min<size_t>(x[1] - 1, n() - 1);
    size_t c = x[2] == 0 ? 0 : x[2] - 1;
    if (x[0] == x[1]) {
      // When the line reaches the end column, the span stops inside it and takes no line feed.
      bool fits = first.size() >= x[3];
      std::string_view piece = fits ? first.substr(0, x[3]) : first;
      bool line_break = !fits && breakAfter(s);
      if (c < first.size()) {
        writeLine(static_cast<int64_t>(s) + 1, c < piece.size() ? piece.substr(c) : "", line_break);
      } else if (line_break) {
        // The start column lies past the end of the line, so only its line feed is left to write.
        out += '\n';
      }
      return;
    }
    cfg.maxLineDigits = static_cast<int64_t>(digits(e + 1));
    if (c <= first.size()) {
      writeLine(static_cast<int64_t>(s) + 1, first.substr(c), x[0] != 0 && breakAfter(s));
    }
    // Two lines of the budget are set aside for the first and last line, written separately. The
    // test on e keeps e - 1 from wrapping below zero.
    if (e > 0) lineRange(x[0] == 0 ? s : s + 1, e - 1, cfg.MaxLines - 2);
    // An end line past the text has no column to cut at, so the text's last line is written whole.
    if (n() < x[1]) {
      writeLine(static_cast<int64_t>(n()), lines[n() - 1], false);
      return;
    }
    std::string_view last = lines[e];
    if (last.size() >= x[3]) {
      writeLine(static_cast<int64_t>(e) + 1, last.substr(0, x[3]), false);
    } else {
      writeLine(static_cast<int64_t>(e) + 1, last, breakAfter(e));
    }
  }
};

}  // namespace

Range Range::AddLine(uint32_t line) const { return append(*this, 1, {}, {}, line, {}); }

Range Range::AddLineRange(uint32_t start, uint32_t end) const {
  return append(*this, 2, {}, {}, start, end);
}

Range Range::AddColumnRange(uint32_t line, uint32_t start_column, uint32_t end_column) const {
  // The line sits alone in the first pair, so reading back gives three values.
  return append(*this, 3, line, {}, start_column, end_column);
}

Range Range::AddLineColumnRange(uint32_t start_line, uint32_t end_line, uint32_t start_column,
                                uint32_t end_column) const {
  // Both lines come before both columns, so readers find the columns at indexes 2 and 3.
  return append(*this, 4, start_line, end_line, start_column, end_column);
}

std::pair<std::vector<uint32_t>, Range> Range::ExtractNext() const {
  if (bytes_.empty()) return {{}, Range()};
  std::string_view b = bytes_;
  uint8_t tag = static_cast<uint8_t>(b[0]);
  if ((tag >> 4) != kVersion) return failed("failed to extract range, version is unsupported");
  uint8_t kind = tag & 0x0F;
  if (kind < 1 || kind > 4) return failed("failed to extract range, wrong number of entries");
  size_t pos = 1;
  std::vector<uint32_t> values;
  auto readPair = [&]() -> bool {
    if (pos >= b.size()) return false;
    uint8_t lengths = static_cast<uint8_t>(b[pos++]);
    for (size_t len : {size_t(lengths >> 4), size_t(lengths & 0x0F)}) {
      if (len == 0) continue;
      // `pos` never passes the end, so this subtraction cannot wrap.
      if (b.size() - pos < len) return false;
      auto v = readValue(b.substr(pos, len));
      if (!v) return false;
      values.push_back(*v);
      pos += len;
    }
    return true;
  };
  if (kind >= 3 && !readPair()) return failed("failed to extract range, entry is truncated");
  if (!readPair()) return failed("failed to extract range, entry is truncated");
  return {std::move(values), Range(std::string(b.substr(pos)))};
}

std::vector<std::vector<uint32_t>> Range::ExtractAll() const {
  std::vector<std::vector<uint32_t>> all;
  Range rest = *this;
  while (!rest.IsEmpty()) {
    auto [values, next] = rest.ExtractNext();
    // An entry whose lengths are all 0 is well formed but empty; dropping it lets consumers read
    // x[0] unchecked.
    if (!values.empty()) all.push_back(std::move(values));
    rest = std::move(next);
  }
  return all;
}

std::string Range::String() const {
  std::string out;
  for (const auto& x : ExtractAll()) {
    if (!out.empty()) out += ',';
    switch (x.size()) {
      case 1:
        out += std::to_string(x[0]);
        break;
      case 2:
        out += std::to_string(x[0]) + "-" + std::to_string(x[1]);
        break;
      case 3:
        out += std::to_string(x[0]) + ":" + std::to_string(x[1]) + "-" + std::to_string(x[2]);
        break;
      default:
        // Values 1, 2, 3, 4 are regrouped as line and column on each side: "1:3-2:4".
        out += std::to_string(x[0]) + ":" + std::to_string(x[2]) + "-" + std::to_string(x[1]) +
               ":" + std::to_string(x[3]);
        break;
    }
  }
  return out.empty() ? "undefined" : out;
}

std::string Range::ExtractString(std::string_view source, ExtractConfig config) const {
  Extractor x;
  x.cfg = config;
  size_t start = 0;
  for (;;) {
    size_t nl = source.find('\n', start);
    if (nl == std::string_view::npos) {
      // The remainder is added even when empty, so an empty source has one line and "a\n" has two.
      x.lines.push_back(source.substr(start));
      break;
    }
    x.lines.push_back(source.substr(start, nl - start));
    start = nl + 1;
  }
  for (const auto& entry : ExtractAll()) x.entry(entry);
  // A member of a local is not moved implicitly on return, so the move avoids a copy.
  return std::move(x.out);
}

}  // namespace kyt::types
