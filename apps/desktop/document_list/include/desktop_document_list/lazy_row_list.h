#pragma once

// A scrolling column of fixed-height entries of which only the visible ones
// exist as widgets: the list knows every entry's offset from the heights
// alone, so scrolling to any entry needs no layout of the entries above it.
// An entry's widget keeps its identity (by key) while the entry stays in
// view, also across new entry lists, so hover and focus survive a rebuild.
// A delegate may let the list reuse the widgets of entries that left.
//
// Threads: user-interface thread only.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qavro::document_list {

class LazyRowList final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Delegate {
    // The object name of entry i's widget; also its identity.
    std::function<QString(std::size_t index)> keyOf;
    // A new widget for entry i under `parent` (the viewport).
    std::function<QWidget*(std::size_t index, QWidget* parent)> create;
    // Brings a kept widget up to date with entry i.
    std::function<void(QWidget* widget, std::size_t index)> update;
    // Whether `update` can turn any widget `create` made into any entry's:
    // then the widgets of entries leaving the view (except one holding the
    // focus) are renamed and updated for entries coming into view instead of
    // being deleted and made anew.
    bool reuse = false;
  };

  explicit LazyRowList(QWidget* parent = nullptr);

  // Replaces the entries (their heights in pixels) and lays out the visible ones.
  void setEntries(std::vector<double> extents, Delegate delegate);
  std::size_t count() const { return extents_.size(); }
  double topOf(std::size_t index) const { return tops_.at(index); }
  double extentOf(std::size_t index) const { return extents_.at(index); }
  double contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }
  // The entry under a viewport y, or none.
  std::optional<std::size_t> indexAt(int viewportY) const;
  // The widget of an entry that is built now, or null.
  QWidget* builtWidget(const QString& key) const;
  // Jumps so that entry `index` is shown: centred, or moving as little as possible.
  void scrollToIndex(std::size_t index, bool centre);
  void setOffset(int offset);
  int offset() const;
  int maxOffset() const;
  // Entries built now (for tests and benchmarks).
  std::size_t builtCount() const { return built_.size(); }
  // Lays out the visible entries again (after their content changed).
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateRange();
  std::vector<double> extents_;
  std::vector<double> tops_;  // tops_[i]: offset of entry i; tops_[n]: the whole height
  Delegate delegate_;
  std::map<QString, QPointer<QWidget>> built_;
};

}  // namespace qavro::document_list
