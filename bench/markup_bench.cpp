// Markup parsing throughput and scaling.
//
// 1. Chat: 1 MiB of chat-like messages (words in several scripts, emphasis, code spans and
//    fences, links, mentions, lists, quotes), parsed into a document and turned into plain text,
//    against md4c parsing the same text with callbacks that only count, with the options closest
//    to our dialect: strike-through, permissive autolinks, no raw HTML, no indented code. Prints
//    MB/s of both and the ratio (ours / md4c). Repetitions run interleaved, so that load on a
//    shared machine falls on both sides alike.
// 2. Pathological: one line of long runs that make a rescanning parser quadratic (unclosed
//    brackets and links, angle brackets, backticks, `**`, `_`, bare links with parentheses) at
//    1, 4 and 16 MiB. Prints nanoseconds per byte at each size: flat means linear.
#include <benchmark/benchmark.h>
#include <md4c.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/markdown.hpp"

namespace {

namespace md = tressavo::common::markdown;

constexpr std::size_t MiB = 1024 * 1024;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t s_;
};

std::string uuid(Rng& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += hex[rng.below(16)];
  }
  return s;
}

void sentence(Rng& rng, std::string& out) {
  static const char* const words[] = {
      "the",     "deploy",  "is",    "done",   "can",    "you",     "check", "logs",  "ok",
      "thanks",  "meeting", "at",    "three",  "morgen", "bedankt", "café",  "naïve", "日本語",
      "🙂",    "build",   "fails", "again",  "on",     "main",    "merge", "this",  "please",
      "release", "notes",   "for",   "v2.4.1", "see",    "ticket",  "#4512", "lgtm",  "ship",
      "it",      "Größe",   "über",  "ça",     "va",     "déjà",    "vu",    "и",     "да"};
  const std::size_t n = 3 + rng.below(14);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    const std::string w = words[rng.below(std::size(words))];
    const std::size_t style = rng.below(100);
    if (style < 4) {
      out += "**" + w + "**";
    } else if (style < 7) {
      out += "_" + w + "_";
    } else if (style < 8) {
      out += "~~" + w + "~~";
    } else if (style < 12) {
      out += "`" + w + "()`";
    } else if (style < 14) {
      out += "https://git.example.com/team/repo/pull/" + std::to_string(rng.below(9000));
    } else if (style < 15) {
      out += "[" + w + "](https://docs.example.com/" + w + ")";
    } else if (style < 18) {
      out += "<@" + uuid(rng) + ">";
    } else if (style < 19) {
      out += "<#" + uuid(rng) + ">";
    } else {
      out += w;
    }
  }
  out += rng.chance(30) ? "?" : rng.chance(50) ? "." : "";
}

std::string chat_text(std::size_t bytes) {
  Rng rng(42);
  std::string out;
  while (out.size() < bytes) {
    const std::size_t kind = rng.below(100);
    if (kind < 4) {
      out += "```js\n";
      for (std::size_t i = 0, n = 2 + rng.below(8); i < n; ++i)
        out += "  const x" + std::to_string(i) + " = await fetch(`/api/${id}`); // *not* bold\n";
      out += "```";
    } else if (kind < 9) {
      for (std::size_t i = 0, n = 2 + rng.below(3); i < n; ++i) {
        out += i > 0 ? "\n- " : "- ";
        sentence(rng, out);
      }
    } else if (kind < 12) {
      out += "1. ";
      sentence(rng, out);
      out += "\n2. ";
      sentence(rng, out);
    } else if (kind < 16) {
      out += "> ";
      sentence(rng, out);
      out += "\n\n";
      sentence(rng, out);
    } else {
      if (rng.chance(3)) out += "<!here> ";
      sentence(rng, out);
      if (rng.chance(25)) {
        out += '\n';
        sentence(rng, out);
      }
    }
    out += "\n\n";
  }
  return out;
}

const std::string& chat() {
  static const std::string text = chat_text(MiB);
  return text;
}

void BM_TressavoParsePlainText(benchmark::State& state) {
  const std::string& text = chat();
  for (auto _ : state) {
    md::MarkdownDoc doc = md::parse_markdown(text);
    std::string plain = md::markdown_plain_text(doc);
    benchmark::DoNotOptimize(plain.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parse alone (the document is built and freed), to tell the two halves apart.
void BM_TressavoParse(benchmark::State& state) {
  const std::string& text = chat();
  for (auto _ : state) {
    md::MarkdownDoc doc = md::parse_markdown(text);
    benchmark::DoNotOptimize(doc.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

int md4c_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4c_span(MD_SPANTYPE, void*, void*) { return 0; }
int md4c_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* user) {
  *static_cast<std::size_t*>(user) += size;
  return 0;
}

MD_PARSER md4c_parser() {
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Our dialect has no raw HTML and gives indentation no meaning.
  parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS |
                 MD_FLAG_PERMISSIVEEMAILAUTOLINKS | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
  parser.enter_block = md4c_block;
  parser.leave_block = md4c_block;
  parser.enter_span = md4c_span;
  parser.leave_span = md4c_span;
  parser.text = md4c_text;
  return parser;
}

void BM_Md4cParse(benchmark::State& state) {
  const std::string& text = chat();
  const MD_PARSER parser = md4c_parser();
  for (auto _ : state) {
    std::size_t chars = 0;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &chars);
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same bytes cut at every empty line into the messages they were made of and parsed one
// at a time, as the client parses message bodies: the rate without a single 1 MiB document,
// whose allocations (tens of thousands per MiB, freed each round) weigh on one side only.
const std::vector<std::string_view>& messages() {
  static const std::vector<std::string_view> list = [] {
    std::vector<std::string_view> out;
    const std::string_view text = chat();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t gap = text.find("\n\n", start);
      const std::size_t end = gap == std::string_view::npos ? text.size() : gap + 2;
      out.push_back(text.substr(start, end - start));
      start = end;
    }
    return out;
  }();
  return list;
}

void BM_MessagesTressavo(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string_view message : messages()) {
      md::MarkdownDoc doc = md::parse_markdown(message);
      std::string plain = md::markdown_plain_text(doc);
      benchmark::DoNotOptimize(plain.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chat().size()));
}

void BM_MessagesMd4c(benchmark::State& state) {
  const MD_PARSER parser = md4c_parser();
  for (auto _ : state) {
    std::size_t chars = 0;
    for (const std::string_view message : messages())
      md_parse(message.data(), static_cast<MD_SIZE>(message.size()), &parser, &chars);
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chat().size()));
}

BENCHMARK(BM_TressavoParsePlainText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TressavoParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Md4cParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MessagesTressavo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MessagesMd4c)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- Pathological runs ----

struct Pattern {
  const char* name;
  const char* unit;  // repeated to the size, all on one line
};
const Pattern patterns[] = {
    {"open_brackets", "["},
    {"unclosed_links", "[a](http://b "},
    {"angle_brackets", "<a "},
    {"backticks", "`"},
    {"double_stars", "**a "},
    {"underscores", "_a "},
    {"bare_link_parens", "http://(("},
    {"mixed", "[<`**_(~~\\"},
};

std::string repeat_to(const char* unit, std::size_t bytes) {
  std::string out;
  const std::string u = unit;
  out.reserve(bytes + u.size());
  while (out.size() < bytes) out += u;
  out.resize(bytes);
  return out;
}

void BM_Pathological(benchmark::State& state) {
  const Pattern& p = patterns[state.range(0)];
  const std::string text = repeat_to(p.unit, static_cast<std::size_t>(state.range(1)) * MiB);
  for (auto _ : state) {
    md::MarkdownDoc doc = md::parse_markdown(text);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetLabel(p.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void pathological_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(patterns)); ++i)
    for (std::int64_t mib : {1, 4, 16}) b->Args({i, mib});
}
BENCHMARK(BM_Pathological)->Apply(pathological_args)->Unit(benchmark::kMillisecond);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  double ours = 0, md4c = 0, messages_ours = 0, messages_md4c = 0;
  std::map<std::string, std::map<std::int64_t, double>> ns_per_byte;  // pattern -> MiB -> ns/B

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With --benchmark_repetitions, the median stands for the repetitions.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const double rate = it->second.value;
      const std::string name = run.benchmark_name();
      if (name.find("TressavoParsePlainText") != std::string::npos) ours = rate;
      if (name.find("Md4cParse") != std::string::npos) md4c = rate;
      if (name.find("MessagesTressavo") != std::string::npos) messages_ours = rate;
      if (name.find("MessagesMd4c") != std::string::npos) messages_md4c = rate;
      if (name.find("Pathological") != std::string::npos) {
        const std::size_t slash = name.rfind('/');
        const std::int64_t mib = std::stoll(name.substr(slash + 1));
        ns_per_byte[run.report_label][mib] = 1e9 / rate;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool interleave_given = false;
  for (int i = 1; i < argc; ++i)
    interleave_given = interleave_given || std::string_view(argv[i]).starts_with(
                                               "--benchmark_enable_random_interleaving");
  if (!interleave_given) args.insert(args.begin() + 1, interleave.data());
  int args_count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&args_count, args.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.ours > 0 && reporter.md4c > 0) {
    std::printf(
        "chat text: parse + plain text %.1f MB/s, md4c parse %.1f MB/s, ratio %.2f (target >= "
        "1.0)\n",
        reporter.ours / 1e6, reporter.md4c / 1e6, reporter.ours / reporter.md4c);
  }
  if (reporter.messages_ours > 0 && reporter.messages_md4c > 0) {
    std::printf(
        "chat messages one at a time: parse + plain text %.1f MB/s, md4c parse %.1f MB/s, ratio "
        "%.2f\n",
        reporter.messages_ours / 1e6, reporter.messages_md4c / 1e6,
        reporter.messages_ours / reporter.messages_md4c);
  }
  for (const auto& [name, sizes] : reporter.ns_per_byte) {
    std::printf("pathological %-17s ns/byte:", name.c_str());
    for (const auto& [mib, ns] : sizes)
      std::printf("  %2lld MiB %.2f", static_cast<long long>(mib), ns);
    // Per-byte time that stays flat from size to size is linear growth; quadratic growth would
    // multiply it by four at each step.
    if (sizes.count(1) && sizes.count(4) && sizes.count(16))
      std::printf("  (x%.2f from 1 to 4 MiB, x%.2f from 4 to 16 MiB)", sizes.at(4) / sizes.at(1),
                  sizes.at(16) / sizes.at(4));
    std::printf("\n");
  }
  return 0;
}
