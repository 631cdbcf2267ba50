/*
 * Builds the content of a whole test vault from a seed, drawing every choice from one
 * SearchRandom. The order of the draws is therefore part of the result: an added or moved draw
 * changes all that follows for the same seed. Persons, collections and terms are made before the
 * documents, which pick their references from them. Ids are numbered upwards from a first id given
 * by the caller.
 */
#pragma once

// Random small vaults for model runs over the index: documents with titles,
// blocks (some tasks with assignees, some referring to terms) and text
// attachments, persons with fields, projects and topics (some archived),
// terms with exact and folded aliases; words drawn from a small pool of
// ASCII, umlauts and sharp s, so that titles, names, bodies and queries
// meet often. Deterministic for a seed.

#include <cstdint>
#include <string>
#include <vector>

#include "search/search_vault.h"

namespace vardle::search_test {

class SearchRandom {
 public:
  explicit SearchRandom(std::uint64_t seed) : state_(seed * 2654435761ULL + 1) {}
  std::uint64_t next() {
    // A linear congruential step; the unsigned product wraps at 64 bits, which is the intended
    // modulus.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Gives the upper 31 bits, since the low bits of such a generator repeat after short periods.
    return state_ >> 33;
  }
  // Gives 0 to bound - 1, so below(3) is 0, 1 or 2. A bound of 0 or less gives 0 without drawing,
  // which avoids a division by zero.
  int below(int bound) { return bound <= 0 ? 0 : int(next() % std::uint64_t(bound)); }
  bool chance(int percent) { return below(100) < percent; }
  // The list must not be empty, as index 0 would be read even then. The result refers into the
  // list, which has to outlive it.
  template <typename T>
  const T& pick(const std::vector<T>& values) {
    return values[std::size_t(below(int(values.size())))];
  }

 private:
  std::uint64_t state_;
};

inline const std::vector<std::string>& searchWordPool() {
  // Two words are split into two literals because a hex escape takes in every hex digit after it:
  // the "e" and the "b" would otherwise become part of the escape.
  static const std::vector<std::string> words{"plan",
                                              "planung",
                                              "tagung",
                                              "stra\xC3\x9F"
                                              "e",
                                              "strasse",
                                              "\xC3\xB6l",
                                              "oel",
                                              "bericht",
                                              "kunde",
                                              "kunden",
                                              "mai",
                                              "zebra",
                                              "alpha",
                                              "beta",
                                              "sales",
                                              "head",
                                              "m\xC3\xBCller",
                                              "muller",
                                              "\xC3\xBC"
                                              "ber",
                                              "2026",
                                              "x1",
                                              "eva",
                                              "max",
                                              "anna"};
  return words;
}

// A pool word in random letter case.
inline std::string randomSearchWord(SearchRandom& random) {
  std::string word = random.pick(searchWordPool());
  // Shapes 0 and 3 leave the word as it is, 1 raises the first letter and 2 all letters. Only
  // ASCII letters change, so the bytes of an umlaut stay valid UTF-8: "über" in shape 2 becomes
  // "üBER".
  const int shape = random.below(4);
  if (shape == 1 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 32);
  if (shape == 2)
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
  return word;
}

inline std::string randomSearchWords(SearchRandom& random, int most) {
  // The plain space is listed three times to make it the commonest. The full stop has no space
  // after it, so words can also meet as in "plan.mai".
  static const std::vector<std::string> separators{" ", " ", " ", " - ", ", ", "! ", "."};
  std::string text;
  // Gives 1 to most words, never an empty text.
  for (int n = 1 + random.below(most); n > 0; --n) {
    if (!text.empty()) text += random.pick(separators);
    text += randomSearchWord(random);
  }
  return text;
}

inline SearchVaultContent randomSearchVault(std::uint64_t seed, int firstId) {
  SearchRandom random(seed);
  int nextId = firstId;
  const auto newId = [&nextId] { return testkit::numberedId(nextId++); };
  SearchVaultContent content;
  // Makes two to five persons; the picks of assignees and participants below rely on there being
  // at least one.
  for (int n = 2 + random.below(4); n > 0; --n) {
    SearchPerson person{.id = newId(), .name = randomSearchWords(random, 2)};
    static const std::vector<std::string> roles{"Head of Sales", "Planung", "Kunde", ""};
    static const std::vector<std::string> teams{"Zebra", "Alpha Team", ""};
    static const std::vector<std::string> companies{"Tagung AG", "Oel GmbH", ""};
    person.role = random.pick(roles);
    person.team = random.pick(teams);
    person.company = random.pick(companies);
    // The domain holds the pool word "mai", so a search for it can meet an address as well.
    if (random.chance(50)) person.email = random.pick(searchWordPool()) + "@mai.example";
    person.archived = random.chance(20);
    content.persons.push_back(person);
  }
  for (int n = random.below(4); n > 0; --n)
    content.collections.push_back({.id = newId(),
                                   .kind = random.chance(50) ? "project" : "topic",
                                   .name = randomSearchWords(random, 2),
                                   .archived = random.chance(20)});
  for (int n = 1 + random.below(3); n > 0; --n) {
    SearchTerm term{.id = newId(), .name = randomSearchWord(random)};
    for (int a = random.below(3); a > 0; --a)
      term.aliases.push_back({.id = newId(),
                              .text = randomSearchWords(random, 2),
                              .policy = random.chance(50) ? "exact" : "folded"});
    content.terms.push_back(term);
  }
  std::vector<std::string> projects;
  // Topics are left out, so that projectIds of a document hold only projects.
  for (const SearchCollection& collection : content.collections)
    if (collection.kind == "project") projects.push_back(collection.id);
  for (int n = 3 + random.below(8); n > 0; --n) {
    SearchDocument document{.id = newId(), .title = randomSearchWords(random, 3)};
    for (int b = random.below(5); b > 0; --b) {
      SearchBlock block{.id = newId(), .text = randomSearchWords(random, 6)};
      if (!content.terms.empty() && random.chance(25)) {
        const SearchTerm& term = random.pick(content.terms);
        // The label is the term's name, while the text of the block is drawn apart from it and
        // need not contain the name.
        block.termReference = term.id;
        block.termLabel = term.name;
      }
      if (random.chance(20)) block.assignee = random.pick(content.persons).id;
      document.blocks.push_back(block);
    }
    if (random.chance(25))
      document.attachments.push_back({.blockId = newId(),
                                      .name = random.pick(searchWordPool()) + ".txt",
                                      .text = randomSearchWords(random, 5)});
    // Type and participants are set together, so only meetings have participants.
    if (random.chance(25)) {
      document.type = "meeting";
      document.participants = {random.pick(content.persons).id};
    }
    if (random.chance(30)) document.tags = {random.chance(50) ? "Alpha" : "beta"};
    // With no projects the test ends before the chance is drawn, so pick never sees an empty list.
    if (!projects.empty() && random.chance(30)) document.projectIds = {random.pick(projects)};
    content.documents.push_back(document);
  }
  return content;
}

}  // namespace vardle::search_test
