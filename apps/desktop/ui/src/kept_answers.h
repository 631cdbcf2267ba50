#pragma once

// Answers that layouts and paints ask for again and again (a row's height
// for every width a layout tries, every paint's font, a shadow's blurred
// corners): kept for the user-interface thread, dropped when they grow large
// or when the fonts the application knows change. Other threads, and calls
// before the application exists, compute afresh.

#include <QGuiApplication>
#include <QHash>
#include <QThread>
#include <tuple>
#include <utility>

namespace qavro::ui::kept {

// A key: its fields, compared and hashed together.
template <typename... Fields>
struct Key {
  std::tuple<Fields...> fields;
  bool operator==(const Key&) const = default;
};
template <typename... Fields>
size_t qHash(const Key<Fields...>& key, size_t seed = 0) {
  return std::apply([seed](const auto&... field) { return qHashMulti(seed, field...); }, key.fields);
}

template <typename K, typename Value>
class Answers {
 public:
  // The kept value of `key`, else `make()` kept.
  template <typename Make>
  Value get(const K& key, Make&& make) {
    if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return make();
    Kept& kept = instance();
    if (const auto found = kept.values.constFind(key); found != kept.values.constEnd()) return *found;
    if (kept.values.size() >= kMaxEntries) kept.values.clear();
    const Value value = std::forward<Make>(make)();
    kept.values.insert(key, value);
    return value;
  }

 private:
  static constexpr qsizetype kMaxEntries = 4096;
  struct Kept {
    QHash<K, Value> values;
  };
  // Never destroyed: fonts are not to be released after the application.
  static Kept& instance() {
    static Kept* kept = [] {
      auto* made = new Kept;
      QObject::connect(qApp, &QGuiApplication::fontDatabaseChanged, qApp, [made] { made->values.clear(); });
      return made;
    }();
    return *kept;
  }
};

}  // namespace qavro::ui::kept
