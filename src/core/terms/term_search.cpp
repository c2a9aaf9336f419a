#include "core/terms/term_search.hpp"

#include <algorithm>
#include <array>

#include "core/mapped/mapped_index.hpp"
#include "core/ranking/video_ranking.hpp"

namespace quillomar::terms {
namespace {

std::span<const uint32_t> TermNumbers(const SearchIndex& trie) {
  return trie.trie().int32_ids;
}
std::span<const uint32_t> TermNumbers(const mapped::MappedIndex& trie) {
  return trie.int32_ids();
}

// Appends the term numbers that the trie reaches with `text`. A video with
// no entry in the identifier table (a damaged mapped trie) names no term.
template <class Index>
void Reach(const Index& trie, std::span<const uint32_t> text, uint32_t budget,
           uint32_t candidates, std::vector<uint32_t>& out) {
  VideoQuery options;
  options.max_dist = budget;
  if (candidates != 0) options.limit = candidates;
  options.include_prefix_nodes = true;
  options.min_score = 0.0;
  // What the word-by-word check (word_distance.hpp) refuses anyway; it
  // keeps a search with two edits from visiting most of the trie.
  options.early = {kEarlyLetters, kEarlyEdits};
  const std::span<const uint32_t> ids = TermNumbers(trie);
  for (const RankedVideo& r : RankVideos(trie, text, options))
    if (r.video < ids.size()) out.push_back(ids[r.video]);
}

// The same with each neighbour swap of the text, one edit less.
template <class Index>
void ReachSwaps(const Index& trie, std::span<const uint32_t> text,
                uint32_t budget, uint32_t candidates,
                std::vector<uint32_t>& out) {
  if (budget == 0 || text.size() < 2 || text.size() > kMaxTypedWord) return;
  std::array<uint32_t, kMaxTypedWord> swapped;
  std::copy(text.begin(), text.end(), swapped.begin());
  const std::span<const uint32_t> view(swapped.data(), text.size());
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] == text[k + 1]) continue;
    std::swap(swapped[k], swapped[k + 1]);
    Reach(trie, view, budget - 1, candidates, out);
    std::swap(swapped[k], swapped[k + 1]);
  }
}

}  // namespace

template <class Index>
std::vector<TermHit> SearchTerms(const Index& trie, const TermTableView& table,
                                 const TermQuery& query) {
  const size_t n = query.words.size();
  // The pivot: the longest typed word (the first of equals).
  size_t pivot = 0;
  for (size_t i = 1; i < n; ++i) {
    if (query.words[i].text.size() > query.words[pivot].text.size()) pivot = i;
  }
  const TypedWord& w = query.words[pivot];
  std::vector<uint32_t> found;
  auto reach = [&](uint32_t word_budget, uint32_t text_budget) {
    Reach(trie, w.text, word_budget, query.candidates, found);
    if (n > 1) Reach(trie, query.text, text_budget, query.candidates, found);
  };

  TermMatcher matcher(query.words);
  std::vector<TermHit> hits;
  std::vector<uint32_t> seen;
  auto verify = [&] {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (uint32_t term : found) {
      if (term >= table.size() ||
          std::binary_search(seen.begin(), seen.end(), term))
        continue;
      TermHit hit{term, table.count(term), {}};
      if (matcher.Match(table.text(term), hit.match)) hits.push_back(hit);
    }
    seen.insert(seen.end(), found.begin(), found.end());
    std::sort(seen.begin(), seen.end());
    found.clear();
  };
  auto room = [&] {
    if (query.limit == 0) return true;
    size_t exact = 0;
    for (const TermHit& h : hits) exact += !h.match.corrected;
    return exact < query.limit;
  };
  // Matches without edits come first whatever follows, and the searches
  // without edits are a fraction of the cost of those with them: when they
  // alone fill the list, the searches with edits are left out.
  const bool edits = w.budget != 0 || (n > 1 && query.text_budget != 0);
  if (edits) {
    reach(0, 0);
    verify();
  }
  if (!edits || room()) {
    reach(w.budget, query.text_budget);
    verify();
  }
  // Neighbour swaps of the pivot reach further, at a cost of one search
  // each; they are tried unless matches without edits fill the list (what
  // they find needs an edit, and may come before any other such match).
  if (room()) {
    ReachSwaps(trie, w.text, w.budget, query.candidates, found);
    verify();
  }
  auto better = [](const TermHit& a, const TermHit& b) {
    if (a.match.corrected != b.match.corrected) return !a.match.corrected;
    if (a.count != b.count) return a.count > b.count;
    return a.term < b.term;
  };
  if (query.limit != 0 && hits.size() > query.limit) {
    std::partial_sort(hits.begin(), hits.begin() + query.limit, hits.end(),
                      better);
    hits.resize(query.limit);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
  return hits;
}

template std::vector<TermHit> SearchTerms(const SearchIndex&,
                                          const TermTableView&,
                                          const TermQuery&);
template std::vector<TermHit> SearchTerms(const mapped::MappedIndex&,
                                          const TermTableView&,
                                          const TermQuery&);

}  // namespace quillomar::terms
