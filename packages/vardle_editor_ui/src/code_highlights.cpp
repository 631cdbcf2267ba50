/*
 * Supplies syntax tokens for code blocks without holding up the thread that draws them.
 * CodeHighlights::of settles the language, from the block's attribute or by detection, then
 * tokenizes short code at once and long code on a BackgroundPool after a delay. Until a background
 * answer arrives, it returns the previous tokens shifted around the edit, or none. Answers come
 * back through the event loop of the object's thread, where the result maps are updated and
 * changed_ is called. Every tokenizer or detector call gets a time budget, and pool runs can also
 * be cancelled.
 */
#include "vardle_editor_ui/code_highlights.h"

#include <QMetaObject>
#include <algorithm>

namespace vardle::editor {

BackgroundPool::BackgroundPool(std::size_t threads) {
  // At least one worker is created even for a count of 0, which post needs for its index and its
  // modulo.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
    workers_.push_back(std::make_unique<worker::Worker>([](worker::EventLoop&) {}));
}

BackgroundPool::~BackgroundPool() {
  // All workers are told to stop before the first one is joined, so they wind down at the same
  // time instead of one after another.
  for (auto& worker : workers_)
    worker->requestStop();
  workers_.clear();  // joins
}

// Hands jobs out in turn without regard to load; a job may wait behind a long one while another
// worker is idle.
void BackgroundPool::post(worker::Task job) {
  workers_[next_]->executor().post(std::move(job));
  next_ = (next_ + 1) % workers_.size();
}

// Moves tokens of the old text to the new one by finding the common start and end around a single
// edit. From "let a = 1" to "let ab = 1" the prefix is 5, the suffix 4, editEnd 5 and delta 1:
// "let" at 0 to 3 stays and "1" moves from 8 to 9. Tokens that touch the replaced part are
// dropped.
std::vector<syntax::Token> shiftTokens(std::u16string_view oldText, std::u16string_view newText,
                                       const std::vector<syntax::Token>& tokens) {
  const std::size_t shorter = std::min(oldText.size(), newText.size());
  std::size_t prefix = 0;
  while (prefix < shorter && oldText[prefix] == newText[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The limit keeps the suffix from overlapping the prefix. From "aa" to "aaa" the prefix already
  // takes 2, so the suffix must stay 0.
  while (suffix < shorter - prefix &&
         oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
    ++suffix;
  const int editEnd = static_cast<int>(oldText.size() - suffix);
  const int delta = static_cast<int>(newText.size()) - static_cast<int>(oldText.size());
  std::vector<syntax::Token> shifted;
  shifted.reserve(tokens.size());
  for (const syntax::Token& token : tokens) {
    if (token.end <= static_cast<int>(prefix)) {
      shifted.push_back(token);
    } else if (token.start >= editEnd) {
      shifted.push_back(syntax::Token{token.start + delta, token.end + delta, token.scope});
    }
  }
  return shifted;
}

namespace {

// One shared empty list, so callers never get a null pointer and no allocation is needed per
// answer.
TokenList noTokens() {
  static const TokenList empty = std::make_shared<const std::vector<syntax::Token>>();
  return empty;
}

std::size_t trimmedLength(std::u16string_view text) {
  const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first]))
    ++first;
  std::size_t last = text.size();
  while (last > first && isBlank(text[last - 1]))
    --last;
  return last - first;
}

}  // namespace

CodeHighlights::CodeHighlights(EditorTimers& timers, std::function<void()> changed, Options options)
    : timers_(timers),
      changed_(std::move(changed)),
      options_(std::move(options)),
      pool_(std::make_unique<BackgroundPool>(options_.threads)),
      context_(std::make_unique<QObject>()) {
  if (!options_.tokenize)
    options_.tokenize = [](std::u16string_view code, std::string_view language, syntax::Budget* budget) {
      return syntax::syntaxTokens(code, language, budget);
    };
  if (!options_.detect)
    options_.detect = [](std::u16string_view code, syntax::Budget* budget) {
      return syntax::detectCodeLanguage(code, budget);
    };
  if (!options_.clock) options_.clock = worker::systemClock();
}

// Cancelling comes first, so that busy runs can notice it through their budget and the join below
// is short.
CodeHighlights::~CodeHighlights() {
  dispose();
  pool_.reset();     // joins: a run still busy posts its answer first
  context_.reset();  // answers still queued are dropped with it
}

void CodeHighlights::dispose() {
  if (disposed_) return;
  disposed_ = true;
  for (auto* runs : {&detectRuns_, &highlightRuns_}) {
    for (auto& [id, run] : *runs)
      stop(run);
    runs->clear();
  }
}

// The flag is shared with the worker, so setting it reaches a run in progress even after its Run
// entry has been cleared.
void CodeHighlights::stop(Run& run) {
  if (run.timer != 0) timers_.cancel(run.timer);
  run.timer = 0;
  if (run.cancel) run.cancel->store(true);
}

// Starts a run on the pool for `run` (cancelling the one it supersedes). Its
// answer reaches `done` on this object's thread, unless it was cancelled or
// the object disposed meanwhile; a run over budget answers an empty value.
template <typename Value>
void CodeHighlights::runInPool(Run& run, std::function<Value(syntax::Budget*)> work,
                               std::function<void(Value)> done) {
  run.timer = 0;
  if (run.cancel) run.cancel->store(true);
  // Each run gets its own flag, held by the worker and the queued answer as well, so cancelling an
  // old run cannot affect its successor.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  run.cancel = cancel;
  QObject* context = context_.get();
  const auto budget = options_.workerBudget;
  pool_->post([this, context, cancel, budget, clock = options_.clock, work = std::move(work),
               done = std::move(done)]() mutable {
    // The deadline is set when the worker picks up the job, so time spent waiting in the queue
    // does not use up the budget.
    syntax::Budget limit{cancel.get(), clock->now() + budget, clock.get()};
    Value value{};
    if (!limit.spent()) value = work(&limit);
    const bool exhausted = limit.exhausted;
    // Queued to the thread of context_, so the maps and counters are touched there only and need
    // no lock. Cancellation is checked again on arrival, because it may have happened while the
    // answer was in the queue.
    QMetaObject::invokeMethod(
        context,
        [this, cancel, done = std::move(done), value = std::move(value), exhausted]() mutable {
          if (cancel->load()) {
            ++cancelled_;
            return;
          }
          if (disposed_) return;
          if (exhausted) {
            ++overBudget_;
            // The empty value still goes to done and is stored like any other answer, so the same
            // text is not tried again on the next call.
            value = Value{};  // left unhighlighted
          }
          done(std::move(value));
        },
        Qt::QueuedConnection);
  });
}

// May be called on every layout and paint: it answers from what is known and starts missing work
// in the background. A language attribute switches detection off, and if it names an unknown
// language the answer has no tokens.
CodeHighlights::Answer CodeHighlights::of(const Block& block) {
  const std::u16string& code = block.text();
  const Json* attribute = block.attrs().find("language");
  std::optional<std::string> language;
  bool detected = false;
  if (attribute != nullptr && attribute->isString()) {
    if (syntax::isKnownLanguage(attribute->asString())) language = attribute->asString();
  } else {
    const auto it = detections_.find(block.id());
    std::optional<Detection> previous;
    // Copied, because detectIfNeeded may overwrite the entry for this block.
    if (it != detections_.end()) previous = it->second;
    detectIfNeeded(block.id(), code, previous);
    if (previous) language = previous->language;
    detected = language.has_value();
  }
  if (!language) return Answer{false, std::nullopt, noTokens()};
  if (code.size() <= kSyncLength) return Answer{detected, language, syncTokens(block.id(), code, *language)};
  const auto h = highlights_.find(block.id());
  if (h == highlights_.end() || h->second.text != code || h->second.language != *language)
    highlightLater(block.id(), code, *language);
  // Tokens of another language are not worth shifting, so the block stays plain until the new run
  // answers.
  if (h == highlights_.end() || h->second.language != *language)
    return Answer{detected, language, noTokens()};
  if (h->second.text == code) return Answer{detected, language, h->second.tokens};
  Shifted& shifted = shifted_[block.id()];
  // The shifted list is reused while both the code and the tokens it was made from are the same,
  // which spares the comparison of the two texts on each paint.
  if (shifted.text != code || shifted.from != h->second.tokens) {
    shifted = Shifted{h->second.tokens, code,
                      std::make_shared<const std::vector<syntax::Token>>(
                          shiftTokens(h->second.text, code, *h->second.tokens))};
  }
  return Answer{detected, language, shifted.tokens};
}

TokenList CodeHighlights::syncTokens(const std::string& id, const std::u16string& code,
                                     const std::string& language) {
  // A text that ran over budget is remembered and not tried again until it changes; otherwise each
  // paint would spend the full budget in vain.
  if (const auto it = syncOverBudget_.find(id); it != syncOverBudget_.end()) {
    if (it->second == code) return noTokens();
    syncOverBudget_.erase(it);
  }
  // Rows ask on every layout and paint; the text changes far less often.
  if (const auto it = synced_.find(id);
      it != synced_.end() && it->second.text == code && it->second.language == language)
    return it->second.tokens;
  // There is no cancel flag, since this run happens on the calling thread; only the deadline can
  // end it early.
  syntax::Budget budget{nullptr, options_.clock->now() + options_.syncBudget, options_.clock.get()};
  auto tokens = options_.tokenize(code, language, &budget);
  if (budget.exhausted) {
    ++overBudget_;
    syncOverBudget_[id] = code;
    return noTokens();
  }
  auto list = std::make_shared<const std::vector<syntax::Token>>(std::move(tokens));
  synced_[id] = Highlight{language, code, list};
  return list;
}

// Each call restarts the delay, so quick typing leads to one run after it pauses. A run already in
// the pool carries on until the timer fires and runInPool replaces it.
void CodeHighlights::highlightLater(const std::string& id, std::u16string text, std::string language) {
  if (disposed_) return;
  Run& run = highlightRuns_[id];
  if (run.timer != 0) timers_.cancel(run.timer);
  run.timer =
      timers_.startSingleShot(kHighlightDelay, [this, id, text = std::move(text), language]() mutable {
        // Copied so that the worker does not reach into options_ from its own thread.
        const Tokenizer tokenize = options_.tokenize;
        runInPool<std::vector<syntax::Token>>(
            highlightRuns_[id],
            [tokenize, text, language](syntax::Budget* budget) { return tokenize(text, language, budget); },
            [this, id, text, language](std::vector<syntax::Token> tokens) {
              highlights_[id] = Highlight{
                  language, text, std::make_shared<const std::vector<syntax::Token>>(std::move(tokens))};
              if (changed_) changed_();
            });
      });
}

void CodeHighlights::detectIfNeeded(const std::string& id, const std::u16string& text,
                                    const std::optional<Detection>& previous) {
  if (disposed_) return;
  if (previous) {
    const double change = std::abs(static_cast<double>(text.size()) - static_cast<double>(previous->length));
    // Detection is repeated only after a marked change in length: from 100 characters it takes 40
    // more or fewer, from 1000 it takes 300. The lengths are converted to double first because an
    // unsigned difference would wrap.
    if (change < std::max(40.0, 0.3 * static_cast<double>(previous->length))) return;
  }
  Run& run = detectRuns_[id];
  if (run.timer != 0) timers_.cancel(run.timer);
  run.timer = 0;
  // Too little text to judge, so no language is recorded right away without a run. The length is
  // stored too, as the base for the check above.
  if (trimmedLength(text) < 12) {
    detections_[id] = Detection{std::nullopt, text.size()};
    return;
  }
  // Only the start of the text goes to the detector, but the full length is kept, since later
  // changes are measured against the whole text.
  const std::u16string window = text.substr(0, syntax::kDetectionWindow);
  const std::size_t length = text.size();
  run.timer = timers_.startSingleShot(kDetectDelay, [this, id, window, length] {
    const Detector detect = options_.detect;
    runInPool<std::optional<std::string>>(
        detectRuns_[id], [detect, window](syntax::Budget* budget) { return detect(window, budget); },
        [this, id, length](std::optional<std::string> language) {
          const auto before = detections_.find(id);
          // Compared before the entry is replaced. An unchanged language calls for no redraw,
          // whereas a first answer is always reported.
          const bool differs = before == detections_.end() || before->second.language != language;
          detections_[id] = Detection{language, length};
          if (differs && changed_) changed_();
        });
  });
}

}  // namespace vardle::editor
