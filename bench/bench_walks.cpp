// The term walks side by side in one process: the automaton walk from the
// root and the forward-backward walk, on the same index and queries,
// alternating query by query so that a noisy machine hurts both alike.
// Every answer is compared; a difference ends the run with status 1.
//
//   bench_walks WORDS_FILE [QUERIES] [SEED]
//
// WORDS_FILE: one term per line (UTF-8). Queries: an indexed term after k
// random edits (insertion, deletion or substitution of a letter that occurs
// in the list) for k = 1, 2; searched at bound k. Prints the time to load
// the index and to derive the reversed trie, the derived memory, and per
// bound and walk the median and 99th percentile per query, by query length
// group as well.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/build/aggregate.hpp"
#include "core/build/trie_layout.hpp"
#include "core/index/search_index.hpp"
#include "core/matcher/automaton_walk.hpp"
#include "core/matcher/code_points.hpp"
#include "core/matcher/forward_backward_walk.hpp"

namespace q = quillomar;

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The distinct words laid out as the package's builder lays them out
// (breadth-first, children in code point order), each with a total of 1.
q::Trie LaidOut(const std::vector<std::string>& lines) {
  std::string data;
  std::vector<uint64_t> offsets{0};
  for (const auto& w : lines) offsets.push_back((data += w).size());
  q::build::Aggregate words;
  const std::vector<uint32_t> ones(lines.size(), 1);
  if (words.SetTotals({data.data(), offsets, 0}, ones)) {
    std::fprintf(stderr, "the word list was refused\n");
    std::exit(2);
  }
  return q::build::LayOut(words);
}

using Records = std::vector<std::pair<uint32_t, uint32_t>>;

// Both walks at bound kBound, each timed; false when their answers differ.
template <uint32_t kBound>
bool BothWalks(const q::SearchIndex& index, const std::vector<uint32_t>& qp,
               double& root_us, double& both_ends_us) {
  Records from_root, both_ends;
  auto into = [](Records& out) {
    return [&out](uint32_t node, uint32_t d, std::span<const uint32_t>) {
      out.emplace_back(node, d);
    };
  };
  auto root_sink = into(from_root), ends_sink = into(both_ends);
  const auto a = Clock::now();
  q::AutomatonWalk<kBound, true>(index, qp, UINT64_MAX, root_sink);
  const auto b = Clock::now();
  q::ForwardBackwardWalk<kBound, true>(index, *index.forward_backward(), qp,
                                       UINT64_MAX, ends_sink);
  root_us = Seconds(a, b) * 1e6;
  both_ends_us = Seconds(b, Clock::now()) * 1e6;
  if (from_root == both_ends) return true;
  std::fprintf(stderr, "k=%u: the walks disagree (%zu vs %zu):", kBound,
               from_root.size(), both_ends.size());
  for (uint32_t c : qp) std::fprintf(stderr, " %u", c);
  for (const Records* r : {&from_root, &both_ends}) {
    for (auto& [node, d] : *r) std::fprintf(stderr, " [%u %u]", node, d);
    std::fprintf(stderr, r == &from_root ? " |" : "\n");
  }
  return false;
}

struct Times {
  std::vector<double> root, both_ends;
};

double Quantile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

template <uint32_t kBound>
bool Run(const q::SearchIndex& index,
         const std::vector<std::vector<uint32_t>>& queries) {
  std::map<std::string, Times> by_group;
  for (const auto& qp : queries) {
    if (!q::ForwardBackwardWalkFits(index, qp.size(), kBound)) continue;
    double root_us, both_ends_us;
    if (!BothWalks<kBound>(index, qp, root_us, both_ends_us)) return false;
    const std::string group =
        "n=" + std::to_string(std::min<size_t>(qp.size(), 12));
    for (const std::string& g : {std::string("all"), group}) {
      by_group[g].root.push_back(root_us);
      by_group[g].both_ends.push_back(both_ends_us);
    }
  }
  for (auto& [g, t] : by_group) {
    const double m1 = Quantile(t.root, 0.5), m2 = Quantile(t.both_ends, 0.5);
    const double p1 = Quantile(t.root, 0.99), p2 = Quantile(t.both_ends, 0.99);
    std::printf(
        "k=%u %-6s %6zu queries  from root: median %7.2f us p99 %8.2f us  "
        "forward-backward: median %7.2f us p99 %8.2f us  (%.2fx, p99 %.2fx)\n",
        kBound, g.c_str(), t.root.size(), m1, p1, m2, p2, m1 / m2, p1 / p2);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_walks WORDS_FILE [QUERIES] [SEED]\n");
    return 2;
  }
  const size_t count = argc > 2 ? std::stoul(argv[2]) : 2000;
  const unsigned seed = argc > 3 ? std::stoul(argv[3]) : 1;
  std::ifstream in(argv[1]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  auto sorted_unique = [](auto& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sorted_unique(lines);
  std::vector<std::vector<uint32_t>> words;
  std::vector<uint32_t> alphabet;
  for (const auto& line : lines) {
    words.push_back(q::CodePoints(line));
    alphabet.insert(alphabet.end(), words.back().begin(), words.back().end());
  }
  sorted_unique(alphabet);

  const auto t0 = Clock::now();
  q::SearchIndex index(LaidOut(lines));
  const auto t1 = Clock::now();
  const q::ForwardBackwardData* data = index.forward_backward();
  const auto t2 = Clock::now();
  std::printf(
      "%zu terms, %zu nodes: index %.3f s, then reversed trie (%zu nodes) "
      "%.3f s; derived data %.1f MB\n",
      words.size(), index.trie().node_count(), Seconds(t0, t1),
      data != nullptr ? data->reversed.node_count() : 0, Seconds(t1, t2),
      index.derived_bytes() / 1e6);
  if (data == nullptr) return 1;

  std::mt19937 rng(seed);
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (uint32_t k = 1; k <= 2; ++k) {
    std::vector<std::vector<uint32_t>> queries;
    while (queries.size() < count) {
      std::vector<uint32_t> w = words[pick(words.size())];
      for (uint32_t e = 0; e < k; ++e) {
        const size_t i = pick(w.size() + 1);
        const size_t op = pick(3);
        if (op == 0) {
          w.insert(w.begin() + i, alphabet[pick(alphabet.size())]);
        } else if (i < w.size() && op == 1) {
          w.erase(w.begin() + i);
        } else if (i < w.size()) {
          w[i] = alphabet[pick(alphabet.size())];
        }
      }
      queries.push_back(w);
    }
    if (!(k == 1 ? Run<1>(index, queries) : Run<2>(index, queries))) return 1;
  }
  return 0;
}
