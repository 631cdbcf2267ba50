#pragma once

// Syntax colouring of the code blocks of one editor view.
//
// `CodeHighlights::of` answers, for a code block, the language in effect
// (the block's "language" attribute when the table knows it, else the last
// detection), whether it was detected, and the tokens:
// - code of at most 1000 units is tokenised at once on the calling thread,
//   and only again when its text or language changes;
// - longer code (up to 20000 units) is tokenised on a background pool 120 ms
//   after the last change; meanwhile the previous result, shifted over the
//   edit (`shiftTokens`), is answered;
// - detection runs on the pool after 400 ms of quiet, and again only after
//   the length changed by max(40, 30 %) units.
// A finished background run calls the change callback (the view repaints).
//
// Runs never pile up: the pool has a fixed number of worker threads
// (`BackgroundPool`, at most `Options::threads`), a new run for a block
// cancels the block's run still queued or running, and every run has a time
// budget (`Options::syncBudget` on the calling thread, `workerBudget` on the
// pool), measured on `Options::clock`; a run over budget stops and leaves the
// text unhighlighted (for a synchronous run, until the text changes).
//
// Timers go through `EditorTimers`; results come back to the thread that
// owns the object through Qt's queued calls. After `dispose` (or
// destruction) no callback fires and late results are dropped.
// User-interface thread only.

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/document.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/syntax.h"
#include "vardle_worker/worker.h"

namespace vardle::editor {

// A fixed set of worker threads that run posted jobs, round robin.
class BackgroundPool {
 public:
  explicit BackgroundPool(std::size_t threads);
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;
  void post(worker::Task job);
  std::size_t threads() const noexcept { return workers_.size(); }

 private:
  std::vector<std::unique_ptr<worker::Worker>> workers_;
  std::size_t next_ = 0;
};

using TokenList = std::shared_ptr<const std::vector<syntax::Token>>;

// Tokens of the old text moved onto the new one: tokens before the edit stay,
// tokens touching it are dropped, tokens after it move by the length change.
std::vector<syntax::Token> shiftTokens(std::u16string_view oldText, std::u16string_view newText,
                                       const std::vector<syntax::Token>& tokens);

class CodeHighlights {
 public:
  static constexpr std::size_t kSyncLength = 1000;
  static constexpr std::chrono::milliseconds kHighlightDelay{120};
  static constexpr std::chrono::milliseconds kDetectDelay{400};

  struct Answer {
    bool detected = false;
    std::optional<std::string> language;
    TokenList tokens;  // never null
  };
  using Tokenizer =
      std::function<std::vector<syntax::Token>(std::u16string_view, std::string_view, syntax::Budget*)>;
  using Detector = std::function<std::optional<std::string>(std::u16string_view, syntax::Budget*)>;
  struct Options {
    std::size_t threads = 2;
    std::chrono::milliseconds syncBudget{12};
    std::chrono::milliseconds workerBudget{250};
    Tokenizer tokenize;  // default: syntax::syntaxTokens
    Detector detect;     // default: syntax::detectCodeLanguage
    // What the budgets are measured on; read from the pool's threads too.
    std::shared_ptr<const worker::Clock> clock;  // default: worker::systemClock()
  };

  CodeHighlights(EditorTimers& timers, std::function<void()> changed, Options options);
  CodeHighlights(EditorTimers& timers, std::function<void()> changed)
      : CodeHighlights(timers, std::move(changed), Options{}) {}
  ~CodeHighlights();
  CodeHighlights(const CodeHighlights&) = delete;
  CodeHighlights& operator=(const CodeHighlights&) = delete;

  Answer of(const Block& block);
  void dispose();

  // Runs stopped because they were superseded or over budget (diagnostics).
  std::size_t cancelledRuns() const noexcept { return cancelled_; }
  std::size_t overBudgetRuns() const noexcept { return overBudget_; }

 private:
  struct Detection {
    std::optional<std::string> language;
    std::size_t length = 0;
  };
  struct Highlight {
    std::string language;
    std::u16string text;
    TokenList tokens;
  };
  struct Shifted {
    TokenList from;
    std::u16string text;
    TokenList tokens;
  };
  struct Run {
    std::shared_ptr<std::atomic<bool>> cancel;
    EditorTimers::TimerId timer = 0;
  };

  void highlightLater(const std::string& id, std::u16string text, std::string language);
  void detectIfNeeded(const std::string& id, const std::u16string& text,
                      const std::optional<Detection>& previous);
  TokenList syncTokens(const std::string& id, const std::u16string& code, const std::string& language);
  void stop(Run& run);
  template <typename Value>
  void runInPool(Run& run, std::function<Value(syntax::Budget*)> work, std::function<void(Value)> done);

  EditorTimers& timers_;
  std::function<void()> changed_;
  Options options_;
  std::unique_ptr<BackgroundPool> pool_;
  std::unique_ptr<QObject> context_;  // receives the pool's answers
  std::map<std::string, Detection> detections_;
  std::map<std::string, Run> detectRuns_;
  std::map<std::string, Highlight> highlights_;
  std::map<std::string, Run> highlightRuns_;
  std::map<std::string, Shifted> shifted_;
  std::map<std::string, Highlight> synced_;               // the last tokens of a short block
  std::map<std::string, std::u16string> syncOverBudget_;  // block id to the text that ran out
  std::size_t cancelled_ = 0;
  std::size_t overBudget_ = 0;
  bool disposed_ = false;
};

}  // namespace vardle::editor
