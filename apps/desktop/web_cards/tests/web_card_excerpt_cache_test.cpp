#include "desktop_web_cards/web_card_excerpt_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace qavro::web_cards {
namespace {

WebCardExcerptCache::Lines linesNamed(const std::string& text) {
  vardle::editor::EmbedLine line;
  line.text = text;
  return {line};
}

WebCardExcerptCache::Key cacheKey(int n) { return {"hash-" + std::to_string(n), "https://example.org/"}; }

TEST(WebCardExcerptCache, KeepsTheLatest24AndReadsAgainWhatWentFirst) {
  WebCardExcerptCache cache;
  cache.useRoot("/vault");
  for (int n = 0; n < 30; ++n) {
    ASSERT_TRUE(cache.startRead(cacheKey(n)));
    EXPECT_FALSE(cache.startRead(cacheKey(n))) << "a read under way starts once";
    cache.store("/vault", cacheKey(n), linesNamed(std::to_string(n)));
    EXPECT_LE(cache.size(), WebCardExcerptCache::kCapacity);
  }
  for (int n = 0; n < 6; ++n)
    EXPECT_EQ(cache.find(cacheKey(n)), nullptr) << n;
  for (int n = 6; n < 30; ++n) {
    ASSERT_NE(cache.find(cacheKey(n)), nullptr) << n;
    EXPECT_EQ((**cache.find(cacheKey(n)))[0].text, std::to_string(n));
  }
  EXPECT_TRUE(cache.startRead(cacheKey(0))) << "a dropped capture is read again";
}

TEST(WebCardExcerptCache, AFailedReadIsKeptAsNoneAndTheSameHashUnderAnotherAddressIsItsOwnEntry) {
  WebCardExcerptCache cache;
  cache.useRoot("/vault");
  cache.startRead({"h", "https://example.org/#a"});
  cache.store("/vault", {"h", "https://example.org/#a"}, std::nullopt);
  ASSERT_NE(cache.find({"h", "https://example.org/#a"}), nullptr);
  EXPECT_FALSE(cache.find({"h", "https://example.org/#a"})->has_value());
  EXPECT_FALSE(cache.reading({"h", "https://example.org/#a"}));
  EXPECT_EQ(cache.find({"h", "https://example.org/#b"}), nullptr);
}

TEST(WebCardExcerptCache, AnotherVaultEmptiesItAndALateReadOfTheFirstIsDropped) {
  WebCardExcerptCache cache;
  cache.useRoot("/first");
  cache.store("/first", cacheKey(1), linesNamed("1"));
  ASSERT_TRUE(cache.startRead(cacheKey(2)));
  cache.useRoot("/second");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.reading(cacheKey(2)));
  cache.store("/first", cacheKey(2), linesNamed("late"));
  EXPECT_EQ(cache.find(cacheKey(2)), nullptr) << "a read of the other vault is not stored";
  cache.useRoot("/second");
  cache.store("/second", cacheKey(3), linesNamed("3"));
  EXPECT_EQ(cache.size(), 1u) << "naming the same vault again keeps its entries";
}

// Random stores against a plain model of the oldest-first rule.
TEST(WebCardExcerptCache, RandomStoresMatchAModelOfTheOldestFirstRule) {
  std::mt19937 random(104);
  WebCardExcerptCache cache;
  cache.useRoot("/vault");
  std::deque<int> model;
  for (int step = 0; step < 2000; ++step) {
    const int n = static_cast<int>(random() % 40);
    cache.store("/vault", cacheKey(n), linesNamed(std::to_string(step)));
    if (std::find(model.begin(), model.end(), n) == model.end()) {
      if (model.size() == WebCardExcerptCache::kCapacity) model.pop_front();
      model.push_back(n);
    }
    ASSERT_EQ(cache.size(), model.size()) << step;
    for (int k = 0; k < 40; ++k)
      ASSERT_EQ(cache.find(cacheKey(k)) != nullptr, std::find(model.begin(), model.end(), k) != model.end())
          << step << " " << k;
  }
}

}  // namespace
}  // namespace qavro::web_cards
