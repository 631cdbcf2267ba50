/*
 * Builds the weekly review dialog: what was done this week, what should still be written down, and
 * what needs tidying. showWeeklyReview opens the dialog, whose content comes from start(); the
 * tidying part is there at once below a loading line, and requestReport() brings the week's parts
 * when the report arrives. The view keeps its state in a few fields, and rebuild() draws them by
 * making a whole new column, so a button changes a field or runs an action and then rebuilds. The
 * report is fetched once per dialog, while the tidying data is read again on each rebuild.
 */
#include "desktop_document_list/weekly_review.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <set>
#include <vector>

#include "desktop_i18n/date_format.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/list.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "list_texts.h"

namespace qavro::document_list {
namespace {

using week_review::kWeekListLimit;
using week_review::WeekReport;

// The cast names one overload of QString::number, whichever integer type std::size_t is on the
// platform.
QString reviewCount(std::size_t count) { return QString::number(static_cast<qulonglong>(count)); }

QLabel* reviewLabel(const QString& text, QWidget* place, int pixelSize, int weight = 400) {
  auto* label = new QLabel(text);
  // Titles come from documents. QLabel would otherwise detect rich text, and a title typed as
  // "<b>Plan</b>" would lose its tags and turn bold.
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::kitFont(place, pixelSize, weight));
  return label;
}

// The key becomes the object name of the button. `run` must be set, since button() calls it
// without a test.
struct ReviewButton {
  std::string key;
  QString label;
  std::function<void()> run;
};

// One open dialog: its state and the column it rebuilds.
class WeeklyReviewView final : public std::enable_shared_from_this<WeeklyReviewView> {
 public:
  explicit WeeklyReviewView(WeeklyReviewInputs inputs) : in_(std::move(inputs)) {}

  // Must run before rebuild() can draw, because rebuild() returns early without a scroll area. The
  // returned widget has no parent yet; the dialog takes it as its content.
  QWidget* start(ui::DialogRoute& route) {
    route_ = &route;
    scroll_ = new QScrollArea;
    scroll_->setObjectName("review-scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFixedHeight(520);
    rebuild();
    return scroll_;
  }

  // Starts loading the report; a second call does nothing. Without a weekReport input the loading
  // ends at once and the dialog is left with the tidying part.
  void requestReport() {
    if (requested_) return;
    requested_ = true;
    if (!in_.weekReport) return finishLoading(std::nullopt, {});
    // A weekReport that throws right away is turned into a failed result, so the callback below
    // handles early and late failures alike.
    device::AsyncResult<std::optional<WeekReport>> pending = [&] {
      try {
        return in_.weekReport();
      } catch (...) {
        return device::AsyncResult<std::optional<WeekReport>>::failed(std::current_exception());
      }
    }();
    std::weak_ptr<WeeklyReviewView> weak = weak_from_this();
    // Holds the view weakly, so a report that arrives after the view is gone is dropped and does
    // not prolong its life.
    pending.whenReady([weak, pending] {
      const auto view = weak.lock();
      if (!view) return;
      if (const std::exception_ptr failure = pending.failure())
        return view->finishLoading(std::nullopt, failure);
      view->finishLoading(pending.get(), {});
    });
  }

 private:
  // Ends the loading state for good. An empty report without a failure just leaves the week's
  // parts out; a failure does the same and also sends its message to reportFailed, with "unknown"
  // for something that is not a std::exception.
  void finishLoading(std::optional<WeekReport> report, std::exception_ptr failure) {
    report_ = std::move(report);
    loading_ = false;
    if (failure && in_.reportFailed) {
      std::string message = "unknown";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
      }
      in_.reportFailed(message);
    }
    // Before start() there is no route and nothing to draw; start() then finds the report already
    // in place. After the dialog was deleted the QPointer is null and the drawing is skipped too.
    if (route_) rebuild();
  }

  bool open() const { return route_ && !route_->isClosing(); }

  void close() {
    if (route_) route_->reject();
  }

  // Draws the current state from scratch. The section methods append to column_, so it has to
  // point to the new layout before the first of them is called.
  void rebuild() {
    if (!scroll_) return;
    auto* column = new QWidget;
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 8, 0);
    column_->setSpacing(2);
    if (loading_) loadingLine(column);
    if (report_) {
      weekSection(column, *report_);
      captureSection(column, *report_);
    }
    tidySection(column);
    column_->addStretch(1);
    // setWidget() would delete the old column at once, yet a rebuild is often started by a button
    // inside it, whose click is still being handled. Taking the column out first and deleting it
    // later lets that click finish.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(column);
  }

  // --- Building blocks

  void part(QWidget* place, const QString& text, const char* key) {
    column_->addSpacing(18);
    QLabel* label = reviewLabel(text, place, 20, 600);
    label->setObjectName(key);
    label->setAccessibleDescription("heading");
    column_->addWidget(label);
  }

  // A section title with an optional button at its right end; the stretch of 1 on the label pushes
  // the button there.
  void header(QWidget* place, const QString& text, const std::string& key,
              std::optional<ReviewButton> action = std::nullopt) {
    column_->addSpacing(12);
    auto* row = new QHBoxLayout;
    QLabel* label = reviewLabel(text, place, 17, 600);
    label->setObjectName(QString::fromStdString(key));
    row->addWidget(label, 1);
    if (action) row->addWidget(button(*action));
    column_->addLayout(row);
    column_->addSpacing(4);
  }

  void note(QWidget* place, const QString& text, const std::string& key = {}) {
    QLabel* label = reviewLabel(text, place, 16);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (!key.empty()) label->setObjectName(QString::fromStdString(key));
    column_->addWidget(label);
  }

  ui::MButton* button(const ReviewButton& spec) {
    auto* pressed = new ui::MButton(ui::MButtonKind::plain, spec.label);
    pressed->setObjectName(QString::fromStdString(spec.key));
    pressed->setCompact(true);
    // The button is also the context of the connection, so the two end together. `run` is copied
    // because the spec belongs to the caller and is gone by the time of a click.
    QObject::connect(pressed, &QAbstractButton::clicked, pressed, [run = spec.run] { run(); });
    return pressed;
  }

  // One row: icon, title, detail and its buttons on the right. The detail is also set as the
  // accessible description, so it is not left to the visible subtitle alone.
  void line(const std::string& key, const ui::MIcon& icon, const QString& title, const QString& detail,
            const std::vector<ReviewButton>& buttons) {
    auto* trailing = new QWidget;
    auto* wrap = new QHBoxLayout(trailing);
    wrap->setContentsMargins(0, 0, 0, 0);
    wrap->setSpacing(4);
    for (const ReviewButton& spec : buttons)
      wrap->addWidget(button(spec));
    auto* row = new ui::MListRow(
        {.leading = icon, .title = title, .subtitle = detail, .trailing = trailing, .dense = true});
    row->setObjectName(QString::fromStdString(key));
    row->setAccessibleDescription(detail);
    column_->addWidget(row);
  }

  // A project or topic row; buttons are (action, label, run).
  void entityRow(const std::string& kind, const std::string& id, const QString& detail,
                 const std::vector<std::tuple<std::string, QString, std::function<void()>>>& actions) {
    // `kind` is the section the row belongs to, not the kind of the entity, and it keeps the
    // object names apart: action "done" in section "overdue" for id "p1" gives
    // "review-done-overdue-p1", with the row named "review-row-overdue-p1".
    std::vector<ReviewButton> buttons;
    for (const auto& [action, label, run] : actions)
      buttons.push_back({"review-" + action + "-" + kind + "-" + id, label, run});
    // The icon follows the entity's own kind. Without kindOf, or for another kind, the row gets
    // the topic icon.
    const bool project = in_.kindOf && in_.kindOf(id) == "project";
    line("review-row-" + kind + "-" + id,
         project ? ui::MIcon::outlined("folder") : ui::MIcon::rounded("grid_view"),
         QString::fromStdString(in_.entityName ? in_.entityName(id) : id), detail, buttons);
  }

  void more(QWidget* place, std::size_t count) {
    const QString text = moreThanListed(count);
    if (!text.isEmpty()) note(place, text);
  }

  void openDocument(const std::string& documentId, std::optional<std::string> blockId) {
    // Copied before close(), because closing may release this view and its inputs. The order also
    // has the dialog on its way out before the document opens.
    auto openAt = in_.openDocument;
    close();
    if (openAt) openAt(documentId, blockId);
  }

  void openEntity(const std::string& id) {
    auto openEntity = in_.actions.openEntity;
    // Asked before close() for the same reason as the callback. Without kindOf the entity is
    // opened as a topic.
    const std::string kind = in_.kindOf ? in_.kindOf(id) : "topic";
    close();
    if (openEntity) openEntity(kind, id);
  }

  QString titleOf(const std::string& documentId) const {
    return QString::fromStdString(in_.documentTitle ? in_.documentTitle(documentId) : documentId);
  }

  // Runs a change and rebuilds once it succeeded while the dialog is open.
  void act(std::function<Done()> change) {
    // `change` starts the action and answers a Done. The view is held weakly while it runs, so the
    // dialog can be closed in the meantime.
    if (!change) return;
    Done done = change();
    std::weak_ptr<WeeklyReviewView> weak = weak_from_this();
    done.whenReady([weak, done] {
      const auto view = weak.lock();
      // A failed or refused change leaves the rows as they are. After a success the rebuild reads
      // the tidying data again, which is how a finished or paused entity gets to leave its
      // section.
      if (!view || !view->open() || done.failure() || !done.get()) return;
      view->rebuild();
    });
  }

  std::function<void()> setStatus(const std::string& id, const std::string& status) {
    // The outer function is what the button runs, the inner one is the change handed to act(). A
    // missing action answers false, so the click has no effect.
    return [this, id, status] {
      act([this, id, status]() -> Done {
        if (!in_.actions.setEntityStatus) return Done::completed(false);
        return in_.actions.setEntityStatus(id, status);
      });
    };
  }

  std::function<void()> bulk(std::vector<std::string> ids, BulkEntityOptions options) {
    // Same two layers as setStatus, for a list of ids. The list is copied into the function, so it
    // stays the selection shown when the button was built.
    return [this, ids = std::move(ids), options] {
      act([this, ids, options]() -> Done {
        if (!in_.actions.bulkEntities) return Done::completed(false);
        return in_.actions.bulkEntities(ids, options);
      });
    };
  }

  std::function<void()> keep(const std::string& id) {
    // Hides the entry for as long as this dialog lives. Nothing is written, so the entry is back
    // the next time the review is opened if it still qualifies.
    return [this, id] {
      dismissed_.insert(id);
      rebuild();
    };
  }

  // --- Sections

  void loadingLine(QWidget* place) {
    column_->addSpacing(24);
    auto* row = new QHBoxLayout;
    auto* spinner = new ui::MSpinner(16);
    spinner->setObjectName("review-week-loading");
    spinner->setSemanticLabel(trq("Woche wird ausgewertet"));
    row->addStretch(1);
    row->addWidget(spinner);
    row->addWidget(reviewLabel(trq("Woche wird ausgewertet"), place, 16));
    row->addStretch(1);
    column_->addLayout(row);
    column_->addSpacing(24);
  }

  // A tile with icon, number and caption. `place` lends its font and its light or dark appearance;
  // the tile gets its parent later from the layout.
  QWidget* stat(QWidget* place, const char* kind, const char* icon, std::size_t number,
                const QString& label) {
    auto* tile = new QFrame;
    tile->setObjectName(QString("review-stat-") + kind);
    const bool dark = ui::appearanceAt(place).dark;
    // The selector names this one frame, so the background and the rounded corners do not spread
    // to the labels inside it.
    tile->setStyleSheet(QString("QFrame#review-stat-%1 { background: %2; border-radius: 8px; }")
                            .arg(kind, dark ? "rgb(29,33,44)" : "rgb(241,243,249)"));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(2);
    auto* glyph = new QLabel;
    glyph->setFont(ui::icons::font(ui::IconStyle::outlined, 18));
    // An icon name without a code point leaves the label empty. The conversion goes through UCS-4,
    // so a code point beyond 16 bits works as well.
    if (const auto point = ui::icons::codepoint(icon)) {
      const char32_t code = *point;
      glyph->setText(QString::fromUcs4(&code, 1));
    }
    layout->addWidget(glyph);
    QLabel* value = reviewLabel(reviewCount(number), place, 27, 600);
    value->setObjectName(QString("review-stat-%1-value").arg(kind));
    layout->addWidget(value);
    layout->addWidget(reviewLabel(label, place, 16));
    // Read out as one phrase, such as "3 Meetings", instead of a number and a caption apart.
    tile->setAccessibleName(reviewCount(number) + " " + label);
    return tile;
  }

  void weekSection(QWidget* place, const WeekReport& report) {
    part(place, trq("Diese Woche"), "review-week");
    // Three cases: nothing at all, at least one finished task, or work without a finished task.
    // With 0 done, 2 meetings and 1 edited note the third text is shown.
    if (report.doneCount == 0 && report.meetingCount == 0 && report.editedCount == 0)
      note(place, trq("Diese Woche ist noch nichts eingetragen. Auch das Aufräumen unten zählt."));
    else if (report.doneCount >= 1)
      note(place, trq("Das hast du diese Woche geschafft."));
    else
      note(place, trq("Gearbeitet wurde, abgehakt noch nichts."));
    column_->addSpacing(8);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    tiles->addWidget(stat(place, "done", "task_alt", report.doneCount, trq("Aufgaben erledigt")), 1);
    tiles->addWidget(stat(place, "meetings", "groups", report.meetingCount, trq("Meetings")), 1);
    tiles->addWidget(stat(place, "edited", "description", report.editedCount, trq("Notizen bearbeitet")), 1);
    column_->addLayout(tiles);

    if (!report.progress.empty()) {
      header(place, trq("Fortschritt nach Projekt und Thema"), "review-progress");
      // Shows the first 8 entries in the order of the report; further ones get no hint.
      for (std::size_t i = 0; i < report.progress.size() && i < 8; ++i) {
        const auto& [id, count] = report.progress[i];
        entityRow("progress", id, trq("{0} erledigt", {std::to_string(count)}),
                  {{"open", trq("Öffnen"), [this, id = id] { openEntity(id); }}});
      }
    }

    if (!report.doneTasks.empty()) {
      std::optional<ReviewButton> toggle;
      // The button exists only when there is something to unfold. With 7 tasks, 5 are listed under
      // "Alle zeigen"; a click lists all 7, provided kWeekListLimit allows it, and the button
      // turns into "Weniger".
      if (report.doneTasks.size() > 5)
        toggle =
            ReviewButton{"review-done-toggle", showAllDone_ ? trq("Weniger") : trq("Alle zeigen"), [this] {
                           showAllDone_ = !showAllDone_;
                           rebuild();
                         }};
      header(place, trq("Erledigte Aufgaben ({0})", {std::to_string(report.doneCount)}), "review-done",
             toggle);
      const std::size_t shown = showAllDone_ ? kWeekListLimit : 5;
      for (std::size_t i = 0; i < report.doneTasks.size() && i < shown; ++i) {
        const week_review::WeekTaskEntry& task = report.doneTasks[i];
        line("review-done-" + task.taskId, ui::MIcon::rounded("check"),
             task.title.empty() ? trq("Ohne Titel") : QString::fromStdString(task.title),
             titleOf(task.documentId), {{"review-open-done-" + task.taskId, trq("Öffnen"), [this, task] {
                                           // The task id is passed as the block id, so that the
                                           // document opens at the task itself.
                                           openDocument(task.documentId, task.taskId);
                                         }}});
      }
      // Only when unfolded: in the short form the button in the header already says that there is
      // more.
      if (showAllDone_) more(place, report.doneCount);
    }
  }

  void captureSection(QWidget* place, const WeekReport& report) {
    // Filters the report's lists by what was dismissed in this dialog. The ids share one set, so a
    // meeting marked "Passt so" also disappears from the unfiled notes below if it is listed
    // there.
    const auto kept = [this](const std::string& id) { return !dismissed_.contains(id); };
    std::vector<week_review::MeetingGap> meetings;
    for (const auto& meeting : report.meetingGaps)
      if (kept(meeting.id)) meetings.push_back(meeting);
    std::vector<week_review::WeekTaskEntry> points, undated;
    for (const auto& point : report.openPointItems)
      if (kept(point.taskId)) points.push_back(point);
    for (const auto& task : report.undatedTasks)
      if (kept(task.taskId)) undated.push_back(task);
    std::vector<std::string> unfiled;
    for (const auto& id : report.unfiledDocuments)
      if (kept(id)) unfiled.push_back(id);

    part(place, trq("Festhalten, solange es frisch ist"), "review-capture");
    if (meetings.empty() && points.empty() && undated.empty() && unfiled.empty())
      note(place, trq("Alles festgehalten: Die Woche ist dokumentiert."), "review-capture-done");
    else
      note(place, trq("Was du jetzt noch weißt, ist am Montag oft weg. Ein paar Minuten genügen."));

    if (!meetings.empty()) {
      header(place, trq("Meetings dieser Woche ({0})", {std::to_string(meetings.size())}), "review-meetings");
      for (const auto& meeting : meetings) {
        QStringList detail{QString::fromStdString(i18n::formatIsoDay(meeting.day))};
        // The gaps are flags and can be combined. A meeting with empty notes and no filing reads:
        // its day, "Mitschrift leer", "ohne Ablage", joined by dots.
        if (meeting.gaps & week_review::kGapEmptyNotes) detail << trq("Mitschrift leer");
        if (meeting.gaps & week_review::kGapNoTasks) detail << trq("keine Aufgaben");
        if (meeting.gaps & week_review::kGapUnfiled) detail << trq("ohne Ablage");
        line("review-meeting-" + meeting.id, ui::MIcon::outlined("groups"), titleOf(meeting.id),
             detail.join(QStringLiteral(" · ")),
             {{"review-open-meeting-" + meeting.id, trq("Öffnen"),
               [this, id = meeting.id] { openDocument(id, std::nullopt); }},
              {"review-keep-meeting-" + meeting.id, trq("Passt so"), keep(meeting.id)}});
      }
    }
    if (!points.empty()) {
      // The number comes from the report's own count, not from the rows shown, and more() uses the
      // same count for the rest.
      header(place, trq("Offene Punkte ({0})", {std::to_string(report.openPointCount)}), "review-points");
      for (const auto& point : points)
        line("review-point-" + point.taskId, ui::MIcon::outlined("sticky_note_2"),
             point.title.empty() ? trq("Offener Punkt") : QString::fromStdString(point.title),
             titleOf(point.documentId),
             {{"review-open-point-" + point.taskId, trq("Ergänzen"),
               [this, point] { openDocument(point.documentId, point.taskId); }}});
      more(place, report.openPointCount);
    }
    if (!undated.empty()) {
      header(place,
             trq("Aufgaben aus Meetings ohne Termin und Person ({0})",
                 {std::to_string(report.undatedTaskCount)}),
             "review-undated");
      for (const auto& task : undated)
        line("review-undated-" + task.taskId, ui::MIcon::rounded("radio_button_unchecked"),
             task.title.empty() ? trq("Ohne Titel") : QString::fromStdString(task.title),
             titleOf(task.documentId),
             {{"review-open-undated-" + task.taskId, trq("Öffnen"),
               [this, task] { openDocument(task.documentId, task.taskId); }},
              {"review-keep-undated-" + task.taskId, trq("Passt so"), keep(task.taskId)}});
      more(place, report.undatedTaskCount);
    }
    if (!unfiled.empty()) {
      // The button hands the whole inbox over to triage(); it is not restricted to the notes
      // listed here.
      header(place, trq("Notizen dieser Woche ohne Ablage ({0})", {std::to_string(report.unfiledCount)}),
             "review-unfiled", ReviewButton{"review-file-week", trq("Zuordnen"), [this] { triage(); }});
      for (const auto& id : unfiled)
        line("review-unfiled-" + id, ui::MIcon::outlined("description"), titleOf(id), {},
             {{"review-open-unfiled-" + id, trq("Öffnen"), [this, id] { openDocument(id, std::nullopt); }}});
      more(place, report.unfiledCount);
    }
  }

  void triage() {
    // Copied before close(), as in openDocument().
    auto triageInbox = in_.triageInbox;
    close();
    if (triageInbox) triageInbox();
  }

  // For lists of pairs whose first member is the entity id. The order of the entries is kept.
  template <typename Entry>
  std::vector<Entry> undismissed(const std::vector<Entry>& entries) const {
    std::vector<Entry> kept;
    for (const Entry& entry : entries)
      if (!dismissed_.contains(entry.first)) kept.push_back(entry);
    return kept;
  }

  void tidySection(QWidget* place) {
    // Read on each rebuild, so changes made from this dialog show up. Without the input the data
    // is empty and the section says that everything is tidy.
    const document_structure::ReviewData data =
        in_.reviewData ? in_.reviewData() : document_structure::ReviewData{};
    const auto overdue = undismissed(data.overdue);
    const auto quiet = undismissed(data.quiet);
    std::vector<std::string> finished;
    // The finished entities are plain ids without a second value, so undismissed() does not fit
    // them.
    for (const std::string& id : data.finished)
      if (!dismissed_.contains(id)) finished.push_back(id);

    part(place, trq("Aufräumen"), "review-tidy");
    // Judged after the dismissals, so keeping the last entry brings up this note, as long as the
    // inbox is empty too.
    if (overdue.empty() && quiet.empty() && finished.empty() && data.inbox == 0)
      note(place, trq("Alles aufgeräumt."), "review-empty");
    if (data.inbox > 0)
      header(place, trq("Inbox: {0} Notizen ohne Ablage", {std::to_string(data.inbox)}), "review-inbox",
             ReviewButton{"review-triage", trq("Inbox abarbeiten"), [this] { triage(); }});
    if (!overdue.empty()) {
      header(place, trq("Überfällig ({0})", {std::to_string(overdue.size())}), "review-overdue");
      // The header counts the whole list while the rows stop at kWeekListLimit; more() accounts
      // for the difference.
      for (std::size_t i = 0; i < overdue.size() && i < kWeekListLimit; ++i) {
        const std::string& id = overdue[i].first;
        entityRow("overdue", id, trq("Fällig seit {0}", {overdue[i].second}),
                  {{"open", trq("Öffnen"), [this, id] { openEntity(id); }},
                   {"done", trq("Abschließen"), setStatus(id, "done")},
                   {"keep", trq("Behalten"), keep(id)}});
      }
      more(place, overdue.size());
    }
    if (!quiet.empty()) {
      // Takes in the entries beyond the listed rows as well, so "Alle pausieren" matches the
      // number in the header. Dismissed entries are already out and stay untouched.
      std::vector<std::string> all;
      for (const auto& entry : quiet)
        all.push_back(entry.first);
      header(place, trq("Seit 30 Tagen ruhig ({0})", {std::to_string(quiet.size())}), "review-quiet",
             ReviewButton{"review-pause-all", trq("Alle pausieren"),
                          bulk(all, {.status = std::string("paused")})});
      for (std::size_t i = 0; i < quiet.size() && i < kWeekListLimit; ++i) {
        const std::string& id = quiet[i].first;
        entityRow("quiet", id, trq("Seit {0} Tagen keine Änderung", {std::to_string(quiet[i].second)}),
                  {{"pause", trq("Pausieren"), setStatus(id, "paused")},
                   {"done", trq("Abschließen"), setStatus(id, "done")},
                   {"keep", trq("Behalten"), keep(id)}});
      }
      more(place, quiet.size());
    }
    if (!finished.empty()) {
      // Like pausing, this archives the ids past the listed rows too, but not the dismissed ones.
      header(place, trq("Abgeschlossen, nicht archiviert ({0})", {std::to_string(finished.size())}),
             "review-finished",
             ReviewButton{"review-archive-all", trq("Alle archivieren"), bulk(finished, {.archive = true})});
      for (std::size_t i = 0; i < finished.size() && i < kWeekListLimit; ++i) {
        const std::string& id = finished[i];
        // A single row uses the bulk change with one id, so both buttons archive in the same way.
        entityRow("finished", id, trq("Abgeschlossen"),
                  {{"archive", trq("Archivieren"), bulk({id}, {.archive = true})},
                   {"keep", trq("Behalten"), keep(id)}});
      }
      more(place, finished.size());
    }
  }

  WeeklyReviewInputs in_;
  // A QPointer turns null when Qt deletes the object, so a late callback finds null rather than a
  // dangling pointer. The scroll area is held the same way.
  QPointer<ui::DialogRoute> route_;
  QPointer<QScrollArea> scroll_;
  // The layout of the column being shown, owned by that column and replaced on each rebuild. Do
  // not keep it across a rebuild.
  QVBoxLayout* column_ = nullptr;
  std::set<std::string> dismissed_;
  std::optional<WeekReport> report_;
  // True until finishLoading(), so the first drawing shows the loading line.
  bool loading_ = true;
  bool showAllDone_ = false;
  bool requested_ = false;
};

}  // namespace

QString moreThanListed(std::size_t count) {
  // A count up to the limit gives an empty text, which more() takes as no line at all. Three above
  // the limit gives "und 3 weitere".
  if (count <= kWeekListLimit) return {};
  return trq("und {0} weitere", {std::to_string(count - kWeekListLimit)});
}

// Opens the dialog and returns its route. The view refers to the route only through a QPointer, so
// the two do not keep each other alive.
ui::DialogRoute* showWeeklyReview(QWidget* context, WeeklyReviewInputs inputs, std::function<void()> closed) {
  auto view = std::make_shared<WeeklyReviewView>(std::move(inputs));
  ui::DialogRoute* route = ui::showMDialog(
      context,
      [view](ui::DialogRoute& route) -> ui::MDialog* {
        auto* close = new ui::MButton(ui::MButtonKind::plain, trq("Schließen"));
        close->setObjectName("review-close");
        // The route is the context of the connection, so the button cannot call a route that has
        // been deleted.
        QObject::connect(close, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        return new ui::MDialog({.title = trq("Wochenrückblick"),
                                .content = view->start(route),
                                .actions = {close},
                                .width = 680},
                               route);
      },
      {},
      [view, closed = std::move(closed)](const QVariant&) {
        // The captured view is not used here; holding it keeps the view alive together with this
        // callback, which the buttons need because they call it through a plain `this`.
        if (closed) closed();
      });
  // Comes after the dialog has been requested, so that a report which is ready at once finds the
  // route and is drawn through finishLoading().
  view->requestReport();
  return route;
}

}  // namespace qavro::document_list
