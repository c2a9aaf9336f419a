"""Matching any word in any order, and suggested searches, checked against
the brute-force reference in reference_terms.py."""

import os
import pickle
import random
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quillomar import Autocomplete, IndexBuilder, load, save
from quillomar.autocomplete import typing_max_dist
from quillomar.cli import main
from reference_terms import box_distance, matching_terms

VOCABULARY = ["ab", "abc", "guitar", "gitar", "chords", "piano", "lessons", "bread", "brad", "a"]


def build(records, term_top_n):
    b = IndexBuilder()
    b.add_records(records)
    return b.build(), b.build_terms(term_top_n)


@st.composite
def logs_and_typing(draw):
    terms = draw(
        st.lists(
            st.lists(st.sampled_from(VOCABULARY), min_size=1, max_size=4).map(" ".join),
            min_size=1,
            max_size=12,
            unique=True,
        )
    )
    counts = draw(st.lists(st.integers(1, 50), min_size=len(terms), max_size=len(terms)))
    meant = draw(st.sampled_from(terms)).split(" ")
    way = draw(st.sampled_from(["start", "later", "reordered"]))
    if way == "later" and len(meant) > 1:
        meant = meant[draw(st.integers(1, len(meant) - 1)) :]
    elif way == "reordered":
        meant = draw(st.permutations(meant))
    typed = " ".join(meant)[: draw(st.integers(1, 30))]
    if draw(st.booleans()) and len(typed) > 2:  # one typo: a swap, a drop or a change
        at = draw(st.integers(0, len(typed) - 2))
        kind = draw(st.sampled_from(["swap", "drop", "change"]))
        if kind == "swap":
            typed = typed[:at] + typed[at + 1] + typed[at] + typed[at + 2 :]
        elif kind == "drop":
            typed = typed[:at] + typed[at + 1 :]
        else:
            typed = typed[:at] + "x" + typed[at + 1 :]
    if draw(st.booleans()):
        typed += " "
    return list(zip(terms, counts)), typed


@settings(max_examples=300, deadline=None)
@given(logs_and_typing())
def test_matched_terms_are_the_reference_set(case):
    log, typed = case
    index, terms = build([(t, 7, c) for t, c in log], term_top_n=len(log))
    ac = Autocomplete(index, terms=terms, suggestions=1000, limit=1000)
    found = ac.complete(typed)
    words = [w for w in typed.split(" ") if w]
    if not words:
        return
    budgets = [typing_max_dist(len(w)) for w in words]
    expected = matching_terms(words, budgets, typed.endswith(" "), [t for t, _ in log])
    got = [(s.text, s.how, s.corrected) for s in found.suggestions]
    assert sorted(got) == sorted(expected)
    # Exact matches first, then by how often each was searched.
    counts = dict(log)
    keys = [(s.corrected, -counts[s.text]) for s in found.suggestions]
    assert keys == sorted(keys)
    for s in found.suggestions:
        assert s.score == counts[s.text]
        assert len(s.highlight) == len(words)
        assert all(0 <= a <= b <= len(s.text) for a, b in s.highlight)


@pytest.mark.parametrize(
    "typed, word, prefix, bound, distance",
    [
        ("balck", "black", False, 1, 1),  # a swap is one edit
        ("pyhto", "python", True, 2, 1),
        ("abcd", "badc", False, 3, 3),  # only one swap at that price
        ("gui", "guitar", True, 2, 0),
        ("gui", "guitar", False, 1, 3),
        ("guitxy", "guitar", False, 2, 2),  # two edits after the first letters
        ("xyitar", "guitar", False, 2, float("inf")),  # but not among them
        ("gtiuar", "guitar", False, 2, float("inf")),
        ("xyitar", "guitar", False, 1, 2),  # a bound of one is never cut
    ],
)
def test_box_distance_reference(typed, word, prefix, bound, distance):
    assert box_distance(typed, word, prefix, bound) == distance


SAMPLE = [
    ("guitar chords", 1, 50),
    ("piano chords", 2, 40),
    ("guitar lessons", 3, 30),
    ("piano lessons", 4, 20),
    ("sourdough bread recipe", 5, 10),
    ("machine learning", 6, 60),
    ("black holes", 7, 25),
    ("tech", 8, 5),
    ("technology news", 9, 70),
]


@pytest.mark.parametrize(
    "typed, found",
    [
        ("lessoxy", True),  # two edits after the first five letters
        ("lxysons", False),  # two among them
        ("lesosns", True),  # a swap there counts apart
        ("sourdouhg", True),
    ],
)
def test_the_first_letters_of_a_word_take_one_edit(typed, found):
    index, terms = build(SAMPLE, 10)
    hits = terms.search([typed], [2], 2, False, True, 0, 0)
    texts = {text for _, text, *_ in hits}
    assert (
        {"guitar lessons", "piano lessons"} <= texts or "sourdough bread recipe" in texts
    ) == found


@pytest.fixture(scope="module")
def sample_ac():
    index, terms = build(SAMPLE, 10)
    return Autocomplete(index, terms=terms)


@pytest.mark.parametrize(
    "typed, meant, how, corrected",
    [
        ("chords", "guitar chords", "word", False),
        ("chords guitar", "guitar chords", "order", False),
        ("lessons piano", "piano lessons", "order", False),
        ("bread sourdough recipe", "sourdough bread recipe", "order", False),
        ("machine lea", "machine learning", "start", False),
        ("balck", "black holes", "start", True),
        ("learning machine", "machine learning", "order", False),
    ],
)
def test_any_word_and_any_order(sample_ac, typed, meant, how, corrected):
    found = sample_ac.complete(typed)
    by_text = {s.text: s for s in found.suggestions}
    assert (by_text[meant].how, by_text[meant].corrected) == (how, corrected)
    video = str(dict((t, v) for t, v, _ in SAMPLE)[meant])
    row = next(r for r in found.results if r.video == video)
    assert row.how == how and row.corrected == corrected


def test_what_is_typed_from_the_start_comes_first(sample_ac):
    found = sample_ac.complete("guitar")
    assert [r.how for r in found.results][:2] == ["start", "start"]
    assert {r.video for r in found.results[:2]} == {"1", "3"}


def test_a_trailing_space_finishes_the_word(sample_ac):
    assert {s.text for s in sample_ac.complete("tech").suggestions} == {"tech", "technology news"}
    assert {s.text for s in sample_ac.complete("tech ").suggestions} == {"tech"}
    # The finished term's videos come from its node, which also ranks the
    # longer terms below it: its own video is among them.
    assert "8" in [r.video for r in sample_ac.complete("tech ").results]


def test_highlight_marks_the_typed_words(sample_ac):
    (s,) = [s for s in sample_ac.complete("chords gui").suggestions if s.text == "guitar chords"]
    assert s.highlight == ((0, 3), (7, 13))


@pytest.mark.parametrize(
    "typed",
    [" \t ", "a " * 200, " ".join("abcdefghijklmnopqrstuvwxyz"), "x" * 300, "guitar " * 9],
)
def test_hostile_texts_get_an_answer(sample_ac, typed):
    found = sample_ac.complete(typed)
    assert isinstance(found.results, list) and isinstance(found.suggestions, list)


def test_a_term_of_sixty_words_is_matched_by_its_early_words():
    long_term = " ".join(f"w{i}" for i in range(60))
    index, terms = build([(long_term, 1, 3), ("w5 other", 2, 1)], 10)
    found = Autocomplete(index, terms=terms).complete("w3 w1")
    assert [s.text for s in found.suggestions] == [long_term]


def test_any_word_can_be_switched_off(sample_ac):
    assert sample_ac.complete("chords", any_word=False).results == []
    assert sample_ac.complete("chords", suggestions=0).suggestions == []


def test_stored_and_pickled_with_the_index(tmp_path, sample_ac):
    path = tmp_path / "i.qidx"
    save(Autocomplete(sample_ac._stored)._stored, path)
    loaded = load(path)
    assert loaded.terms is not None
    for ac in (Autocomplete(loaded), pickle.loads(pickle.dumps(Autocomplete(loaded)))):
        assert [s.text for s in ac.complete("chords").suggestions] == [
            "guitar chords",
            "piano chords",
        ]


def test_build_stores_the_term_sections_and_info_says_so(tmp_path, capsys):
    records = tmp_path / "r.csv"
    records.write_text("term,video,count\n" + "".join(f"{t},{v},{c}\n" for t, v, c in SAMPLE))
    for flag, expected in (("10", "any word"), ("0", "from the start of terms only")):
        out = tmp_path / f"i{flag}.qidx"
        assert main(["build", str(records), "-o", str(out), "--term-top-n", flag]) == 0
        capsys.readouterr()
        assert main(["info", str(out)]) == 0
        assert expected in capsys.readouterr().out
        stored = load(out)
        assert (stored.terms is not None) == (flag != "0")
        # The extension itself still reads the whole file.
        from _quillomar import PrefixSearch

        PrefixSearch.from_bytes(out.read_bytes())


def test_damaged_term_sections_are_refused(tmp_path):
    index, terms = build(SAMPLE, 10)
    path = tmp_path / "i.qidx"
    from quillomar.storage import StoredIndex

    save(StoredIndex(index, None, terms), path)
    data = bytearray(path.read_bytes())
    meta = load(path).metadata
    section = meta.section("term-table")
    data[section.offset + 3] ^= 0xFF
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError, match="damaged"):
        load(path)


@pytest.mark.parametrize("seed", range(20))
def test_term_index_refuses_a_damaged_header_and_bounds_damaged_offsets(seed):
    from quillomar._engine import TermIndex

    rng = random.Random(seed)
    index, terms = build(SAMPLE, 10)
    trie, table = terms.__reduce__()[1]
    broken = bytearray(table)
    broken[rng.randrange(8)] ^= 0x55
    with pytest.raises(ValueError):
        TermIndex(trie, bytes(broken))
    with pytest.raises(ValueError):
        TermIndex(bytes(rng.randrange(256) for _ in range(40)), table)
    # Offsets between the first and the last are not checked at open (a
    # mapped table is not read then): every read is cut to the table.
    broken = bytearray(table)
    for _ in range(3):
        broken[8 + 8 * rng.randrange(1, len(terms)) + rng.randrange(8)] = rng.randrange(256)
    damaged = TermIndex(trie, memoryview(bytes(broken)))
    for k in range(len(terms)):
        damaged.term(k)
    damaged.search(["ch"], [1], 1, False, False, 0, 0)


def reference_term_videos(index, hits, terms, limit, min_score):
    """The videos of ``hits[:terms]`` by one plain lookup per term: each
    term's own node without edits, best first then by identifier, taken
    round-robin over the terms, each video once."""
    lists = []
    for hit in hits[:terms]:
        rows = index.fuzzy_match_video(hit[1], 0, limit, False, min_score)
        lists.append((hit, sorted(rows, key=lambda r: (-r[1], r[0]))))
    out, seen = [], set()
    for rank in range(max((len(v) for _, v in lists), default=0)):
        for hit, videos in lists:
            if rank < len(videos) and videos[rank][0] not in seen:
                seen.add(videos[rank][0])
                out.append(
                    (videos[rank][0], videos[rank][1], hit[4], ("start", "word", "order")[hit[3]])
                )
    return out


@settings(max_examples=150, deadline=None)
@given(
    logs_and_typing(),
    st.lists(st.integers(1, 40), min_size=1, max_size=12),
    st.sampled_from([None, 1, 2, 5]),
    st.sampled_from([0.0, 0.3]),
)
def test_gathered_videos_are_each_terms_own_node_in_turn(case, videos, limit, min_score):
    log, typed = case
    records = [
        (t, videos[i % len(videos)] + j, c + j)
        for i, (t, c) in enumerate(log)
        for j in range(i % 3 + 1)
    ]
    index, terms = build(records, term_top_n=len(log))
    words = [w for w in typed.split(" ") if w][:8]
    if not words or any(len(w) > 32 for w in words):
        return
    budgets = [typing_max_dist(len(w)) for w in words]
    hits, typed_rows, corrected_rows = terms.search_videos(
        index, words, budgets, 1, False, typed.endswith(" "), 64, 1000, 3, limit, min_score
    )
    typed_hits = [h for h in hits if not h[4] and h[3] != 0]
    corrected_hits = [h for h in hits if h[4]]
    for got, group in ((typed_rows, typed_hits), (corrected_rows, corrected_hits)):
        expected = reference_term_videos(index, group, 3, limit, min_score)
        if limit is not None:
            expected = expected[: 2 * limit]
        assert got == expected
    assert hits == terms.search(words, budgets, 1, False, typed.endswith(" "), 64, 1000)


@pytest.mark.parametrize("index", [None, b"", "an index"])
def test_gathering_videos_needs_a_prefix_search(index):
    _, terms = build(SAMPLE, 10)
    with pytest.raises(TypeError, match="PrefixSearch"):
        terms.search_videos(index, ["chords"], [1], 1, False, False, 64, 10, 10, 10, 0.0)


@settings(max_examples=150, deadline=None)
@given(logs_and_typing(), st.integers(1, 4))
def test_a_short_list_is_the_start_of_the_long_one(case, wanted):
    # Searches with edits may be left out when the exact ones fill the list;
    # what is listed must not change.
    log, typed = case
    index, terms = build([(t, 7, c) for t, c in log], term_top_n=len(log))
    ac = Autocomplete(index, terms=terms, suggestions=1000, limit=1000)
    full = [(s.text, s.how, s.corrected) for s in ac.complete(typed).suggestions]
    short = ac.complete(typed, suggestions=wanted, limit=wanted).suggestions
    assert [(s.text, s.how, s.corrected) for s in short] == full[:wanted]


def built_file(tmp_path, log, term_top_n):
    """A file as ``quillomar build`` writes it: term trie as a search section."""
    records = tmp_path / "r.csv"
    records.write_text("term,video,count\n" + "".join(f"{t},{v},{c}\n" for t, v, c in log))
    out = tmp_path / "i.qidx"
    assert main(["build", str(records), "-o", str(out), "--term-top-n", str(term_top_n)]) == 0
    return out


@pytest.mark.parametrize("term_top_n", [1, 3, 10])
def test_a_mapped_term_trie_answers_as_the_decoded_one(tmp_path, term_top_n):
    rng = random.Random(term_top_n)
    log = sorted(
        {
            (" ".join(rng.choices(VOCABULARY, k=rng.randint(1, 4))), rng.randint(1, 40))
            for _ in range(60)
        }
    )
    log = [(t, v, rng.randint(1, 50)) for t, v in log]
    path = built_file(tmp_path, log, term_top_n)
    mapped = load(path)
    assert mapped.metadata.section("term-search") and not mapped.metadata.section("term-trie")
    _, decoded = build(log, term_top_n)
    boxes = [
        Autocomplete(mapped, suggestions=50, limit=20),
        Autocomplete(load(path, mapped=False), suggestions=50, limit=20),
        pickle.loads(pickle.dumps(Autocomplete(mapped, suggestions=50, limit=20))),
    ]
    plain = Autocomplete(load(path, mapped=False), terms=decoded, suggestions=50, limit=20)
    for typed in ["chords", "chrods", "piano gui", "lessons guitar ", "brad", "a", "gitar ab", "x"]:
        expected = plain.complete(typed)
        for box in boxes:
            assert box.complete(typed) == expected, typed


def test_a_resaved_mapped_file_keeps_its_term_trie_and_verify_checks_it(tmp_path):
    path = built_file(tmp_path, SAMPLE, 10)
    again = tmp_path / "again.qidx"
    save(load(path), again)
    assert load(again).metadata.section("term-search") is not None
    assert Autocomplete(again).complete("chords") == Autocomplete(path).complete("chords")
    clean = path.read_bytes()
    for name in ("term-search", "term-table"):
        section = load(path).metadata.section(name)
        for at in (0, 7, 12, section.length // 2, section.length - 1):
            data = bytearray(clean)
            data[section.offset + at] ^= 0x40
            path.write_bytes(bytes(data))
            with pytest.raises(ValueError, match=f"{name}.*damaged"):
                load(path, verify=True)
            try:  # unverified: may refuse or answer wrongly, never crash
                Autocomplete(path).complete("chords")
            except ValueError:
                pass


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer owns SIGBUS")
def test_a_term_trie_truncated_while_mapped_refuses_to_answer(tmp_path):
    path = built_file(
        tmp_path,
        [(f"{a}{b} {c}{a}", 1, 1) for a in "abcdefgh" for b in "abcdefgh" for c in "abcd"],
        10,
    )
    script = f"""
import os, quillomar
stored = quillomar.load({str(path)!r})
assert stored.terms.search(["ha"], [0], 0, False, False, 0, 0)
os.truncate({str(path)!r}, 4096)
for search in (lambda: stored.terms.search(["hb"], [1], 1, False, False, 0, 0),
               lambda: quillomar.Autocomplete(stored).complete("ha")):
    try:
        search()
    except OSError as err:
        print("refused:", err)
"""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == 2 * [
        "refused: the index file was changed in place while it was mapped"
    ]


@pytest.mark.parametrize("typed", ["chords", "chrods gui", "lessons guitar ", "piano"])
def test_completing_from_a_mapped_file_never_decodes_its_index(tmp_path, typed):
    stored = load(built_file(tmp_path, SAMPLE, 10))
    assert stored.mapped
    Autocomplete(stored).complete(typed)
    assert stored._decoded is None  # searched in place, trie and index alike
