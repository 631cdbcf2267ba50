/*
 * Writes chosen documents of the open vault as HTML and text into a new folder. A run saves the
 * open document, asks for documents, formats and a target, exports in a job and then offers the
 * page for printing; a resumed job takes its choice, and its folder if one is stored, from the
 * ledger instead of asking. The steps go on in callbacks that hold the shared exporter, while the
 * screen may vanish in between, so they test screen_ again. The ledger entry is made before the
 * job and removed when the job ends.
 */
#include "desktop_host/readable_export_wiring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/readable_export/readable_export.h"

namespace qavro::host {
namespace {

namespace site = vardle::readable_export;

struct OfferedDocument {
  std::string id;
  std::string title;
};

// What the user chose in the dialog, or what a resumed job stored.
struct SiteChoice {
  std::set<std::string> ids;
  bool html = true;
  bool text = true;
};

// The live documents of the graph by title.
std::vector<OfferedDocument> offeredDocuments(const vardle::VaultGraph& graph) {
  std::vector<OfferedDocument> offered;
  for (const auto& [id, summary] : *graph.summaries())
    if (summary.kind == "document" && !summary.deleted)
      offered.push_back({std::string(id), ui::titleFromSummary(graph, std::string(id))});
  // Titles are compared byte by byte, so "Zebra" comes before "apfel"; equal titles keep the order
  // of the summaries because the sort is stable.
  std::stable_sort(offered.begin(), offered.end(),
                   [](const OfferedDocument& a, const OfferedDocument& b) { return a.title < b.title; });
  return offered;
}

// resumedChoice reads these keys and types back. A key renamed on one side alone would raise no
// error but lose the ids or turn a format back on.
vardle::Json choiceOptions(const SiteChoice& choice) {
  vardle::JsonArray ids;
  for (const std::string& id : choice.ids)
    ids.push_back(vardle::Json(id));
  return vardle::Json::object(
      {{"ids", vardle::Json(std::move(ids))}, {"html", choice.html}, {"text", choice.text}});
}

// The stored choice of an interrupted job: its ids among the offered ones,
// each format on unless stored as false.
SiteChoice resumedChoice(const device::LedgerJob& job, const std::vector<OfferedDocument>& offered) {
  SiteChoice choice;
  const auto stored = [&](const char* key) -> const vardle::Json* { return job.options.find(key); };
  // Ids that are not strings, or whose documents are no longer offered, are dropped silently; a
  // missing or malformed list leaves the choice without ids.
  if (const vardle::Json* ids = stored("ids"); ids && ids->isArray())
    for (const vardle::Json& id : ids->asArray())
      if (id.isString() && std::any_of(offered.begin(), offered.end(),
                                       [&](const OfferedDocument& d) { return d.id == id.asString(); }))
        choice.ids.insert(id.asString());
  // A missing value, or one of another type such as the text "false", leaves the format on.
  const auto flag = [&](const char* key) {
    const vardle::Json* value = stored(key);
    return !(value && value->isBool() && !value->asBool());
  };
  choice.html = flag("html");
  choice.text = flag("text");
  return choice;
}

QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The choice dialog; `done` gets the choice, or none when it closed without.
void showChoiceDialog(QWidget* place, const std::vector<OfferedDocument>& offered, SiteChoice initial,
                      std::function<void(std::optional<SiteChoice>)> done) {
  // The checkboxes, the buttons and the final callback share this one choice, and it outlives the
  // function because their lambdas hold it. Clicks change it directly; it is handed on only when
  // the dialog closes.
  auto choice = std::make_shared<SiteChoice>(std::move(initial));
  ui::showMDialog(
      place,
      [offered, choice](ui::DialogRoute& route) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(
            plainLabel(ui::trq("HTML und Text sind Austauschformate. Für eine vollständige Wiederherstellung "
                               "die native Sicherung "
                               "verwenden.")));
        auto* all = new ui::MButton(ui::MButtonKind::secondary, ui::trq("Alle auswählen"));
        all->setObjectName("readable-export-all");
        auto* none = new ui::MButton(ui::MButtonKind::secondary, ui::trq("Auswahl leeren"));
        none->setObjectName("readable-export-none");
        auto* selection = new QHBoxLayout;
        selection->addWidget(all);
        selection->addWidget(none);
        selection->addStretch();
        column->addLayout(selection);

        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        auto* confirm = new ui::MButton(ui::MButtonKind::primary, ui::trq("Ziel wählen"));
        confirm->setObjectName("readable-export-confirm");
        // An export needs at least one document and one format. Each change of the choice has to
        // call this, or the button would keep an outdated state.
        const auto refresh = [choice, confirm] {
          confirm->setEnabled(!choice->ids.empty() && (choice->html || choice->text));
        };
        std::vector<std::pair<std::string, ui::MCheckbox*>> boxes;
        for (const OfferedDocument& document : offered) {
          auto* box = new ui::MCheckbox({.value = choice->ids.contains(document.id),
                                         .onChanged =
                                             [choice, refresh, id = document.id](bool on) {
                                               if (on)
                                                 choice->ids.insert(id);
                                               else
                                                 choice->ids.erase(id);
                                               refresh();
                                             },
                                         .title = QString::fromStdString(document.title)});
          box->setObjectName("readable-export-document-" + QString::fromStdString(document.id));
          rows->addWidget(box);
          boxes.emplace_back(document.id, box);
        }
        rows->addStretch();
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(list);
        // Short lists ask for less height: 3 documents give 40 + 108 = 148, while 6 would give 256
        // and are held to 240.
        scroll->setMinimumHeight(std::min<int>(240, 40 + 36 * static_cast<int>(offered.size())));
        column->addWidget(scroll);
        // The set is written here directly, so it ends up right whether or not setValue calls
        // onChanged; inserting an id twice does no harm.
        const auto setAll = [choice, boxes, refresh](bool on) {
          for (const auto& [id, box] : boxes) {
            if (on) choice->ids.insert(id);
            box->setValue(on);
          }
          if (!on) choice->ids.clear();
          refresh();
        };
        QObject::connect(all, &QAbstractButton::clicked, all, [setAll] { setAll(true); });
        QObject::connect(none, &QAbstractButton::clicked, none, [setAll] { setAll(false); });

        auto* formats = new QHBoxLayout;
        auto* html = new ui::MCheckbox({.value = choice->html,
                                        .onChanged =
                                            [choice, refresh](bool on) {
                                              choice->html = on;
                                              refresh();
                                            },
                                        .title = QStringLiteral("HTML")});
        html->setObjectName("readable-export-html");
        auto* text = new ui::MCheckbox({.value = choice->text,
                                        .onChanged =
                                            [choice, refresh](bool on) {
                                              choice->text = on;
                                              refresh();
                                            },
                                        .title = ui::trq("Plaintext")});
        text->setObjectName("readable-export-text");
        formats->addWidget(html);
        formats->addWidget(text);
        formats->addStretch();
        column->addLayout(formats);

        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("readable-export-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        // The value itself is not read, only that there is one: a close without a value yields no
        // choice. The route is captured by reference and so has to live as long as the buttons.
        QObject::connect(confirm, &QAbstractButton::clicked, confirm, [&route] { route.requestClose(true); });
        refresh();
        auto* dialog = new ui::MDialog({.title = ui::trq("Lesbaren Export erstellen"),
                                        .content = content,
                                        .actions = {cancel, confirm},
                                        .width = 480},
                                       route);
        dialog->setObjectName("readable-export");
        return dialog;
      },
      {},
      [choice, done](const QVariant& result) {
        done(result.isValid() ? std::optional(*choice) : std::nullopt);
      });
}

// The ready dialog; `done` gets whether the print view is to open.
void showReadyDialog(QWidget* place, std::function<void(bool)> done) {
  ui::showMDialog(
      place,
      [](ui::DialogRoute& route) {
        auto* close = new ui::MButton(ui::MButtonKind::plain, ui::trq("Schließen"));
        close->setObjectName("readable-export-close");
        QObject::connect(close, &QAbstractButton::clicked, close, [&route] { route.requestClose(); });
        auto* open = new ui::MButton(ui::MButtonKind::primary, ui::trq("Druckansicht öffnen"));
        open->setObjectName("readable-export-open");
        QObject::connect(open, &QAbstractButton::clicked, open, [&route] { route.requestClose(true); });
        auto* dialog = new ui::MDialog(
            {.title = ui::trq("Export bereit"),
             .content =
                 plainLabel(ui::trq("Die lokale HTML-Ansicht kann im Standardbrowser geöffnet werden. Dort "
                                    "über den Systemdruckdialog drucken oder als PDF sichern.")),
             .actions = {close, open}},
            route);
        dialog->setObjectName("readable-export-ready");
        return dialog;
      },
      {}, [done](const QVariant& result) { done(result.isValid()); });
}

// Must be owned by a shared_ptr, because shared_from_this() throws otherwise. The callbacks of
// saves, dialogs and jobs hold it strongly, so a run that has begun can end properly even when the
// wiring is gone; the retry timer holds it weakly and so does not prolong its life.
class ReadableExports : public std::enable_shared_from_this<ReadableExports> {
 public:
  ReadableExports(home::HomeScreen& screen, ReadableExportServices services)
      : screen_(&screen), services_(std::move(services)) {}

  // The open document is saved first, since the job works from the vault's folder and not from the
  // editor. If the save fails or gives false, or the session ends meanwhile, the run stops. A
  // resumed job skips the save, and a fresh request on a busy screen is ignored.
  void start(const home::ActingSession& acting, std::optional<device::LedgerJob> resume) {
    if (resume && !vaultShown()) return retryLater(std::move(*resume));
    if (!screen_ || !screen_->mounted() || screen_->busy() || !screen_->root()) return;
    const state::DocumentSessionPtr session = resume ? nullptr : screen_->openSession(acting);
    if (!session || session->disposed()) return afterSave(std::nullopt, std::move(resume));
    const device::AsyncResult<bool> saved = screen_->saveSession(session);
    saved.whenReady([self = shared_from_this(), saved, session, resume = std::move(resume)] {
      if (!self->screen_ || saved.failure() || !saved.get() || session->disposed()) return;
      self->afterSave(session->id(), resume);
    });
  }

 private:
  // The offer of an interrupted export may come while the vault still
  // loads or another start-up operation runs: it is tried again a few
  // times, then dropped.
  static constexpr int kResumeAttempts = 40;
  static constexpr std::chrono::milliseconds kResumeDelay{250};

  // A busy screen counts as not ready as well, because start() would otherwise drop the resumed
  // job instead of trying again.
  bool vaultShown() {
    if (!screen_ || !screen_->mounted() || screen_->busy() || !screen_->root()) return false;
    const std::shared_ptr<const state::VaultContents> contents = screen_->contents();
    return contents && contents->graph;
  }

  // Each call uses up one try: calls 1 to 40 start a wait of 250 ms, about 10 seconds in all, and
  // call 41 drops the job. start() tests the vault again and comes back here while it is not
  // ready.
  void retryLater(device::LedgerJob job) {
    if (!screen_ || ++resumeAttempts_ > kResumeAttempts) return;
    ui::timeSource().startSingleShot(kResumeDelay, [weak = weak_from_this(), job = std::move(job)] {
      if (const auto self = weak.lock()) self->start(home::ActingSession::mainView(), job);
    });
  }

  // Fresh and resumed runs meet here. The documents are read from the graph after the save, not
  // before it. A fresh run starts with the open document alone if it is offered; with none open,
  // or one that is not offered, all documents are chosen.
  void afterSave(std::optional<std::string> openDocument, std::optional<device::LedgerJob> resume) {
    const std::optional<std::string> root = screen_->root();
    const std::shared_ptr<const state::VaultContents> contents = screen_->contents();
    if (!root || !contents || !contents->graph) return;
    const std::vector<OfferedDocument> offered = offeredDocuments(*contents->graph);
    if (offered.empty()) return status(l10n::tr("Keine aktiven Dokumente zum Exportieren."));
    if (resume) return chooseParent(*root, resumedChoice(*resume, offered), resume->parent);
    SiteChoice initial;
    const bool openOffered =
        openDocument && std::any_of(offered.begin(), offered.end(),
                                    [&](const OfferedDocument& d) { return d.id == *openDocument; });
    if (openOffered)
      initial.ids.insert(*openDocument);
    else
      for (const OfferedDocument& document : offered)
        initial.ids.insert(document.id);
    showChoiceDialog(screen_->window(), offered, std::move(initial),
                     [self = shared_from_this(), root = *root](std::optional<SiteChoice> choice) {
                       if (choice && self->screen_)
                         self->chooseParent(root, std::move(*choice), std::nullopt);
                     });
  }

  // A stored folder goes straight to the export; a missing or empty one opens the chooser, and
  // closing that without a folder ends the run.
  void chooseParent(const std::string& root, SiteChoice choice, std::optional<std::string> parent) {
    if (parent && !parent->empty()) return run(root, std::move(choice), *parent);
    services_.chooser->choose(screen_->window(), ui::trq("Ziel für lesbaren Export wählen"), std::nullopt,
                              [self = shared_from_this(), root, choice](std::optional<std::string> folder) {
                                if (folder && self->screen_) self->run(root, choice, *folder);
                              });
  }

  void run(const std::string& root, SiteChoice choice, const std::string& parent) {
    if (!screen_ || screen_->busy()) return;
    // Part of a fresh id gives each run a folder name of its own, so a resumed export does not
    // write into what the interrupted one left behind.
    const std::string destination = parent + "/Qavro-Export-" + vardle::ids::newVaultId().substr(0, 8);
    // The token lives on in the callback, so the screen stays busy until the job has ended. The
    // work lambda gets only a copy of the request and touches neither the screen nor this object.
    auto busy = std::make_shared<home::BusyState::Token>(screen_->beginOperation());
    const std::optional<std::string> jobId = record(root, parent, choice);
    const site::ReadableExportRequest request{root, destination, choice.ids, choice.html, choice.text};
    jobs::runJob(
        services_.loop,
        [request] { return site::exportReadableVault(request, {vardle::FileSystem::posix()}); },
        jobs::JobDone<site::ReadableExportReport>(
            [self = shared_from_this(), busy, jobId,
             html = choice.html](vardle::worker::Outcome<site::ReadableExportReport> done) {
              // The ledger entry and the busy state are cleared before the screen is tested,
              // because both have to end even when it is gone. This holds for a failed export too,
              // which counts as ended and not as interrupted.
              self->forget(jobId);
              busy->end();
              if (!self->screen_) return;
              if (!done.ok())
                return self->status(l10n::tr("Lesbarer Export fehlgeschlagen: {0}",
                                             {self->screen_->describeError(done.error())}));
              const site::ReadableExportReport& report = done.get();
              self->status(
                  l10n::tr("Export erstellt: {0} Dokumente, {1} Anhänge. HTML/Text sind nicht verlustfrei.",
                           {std::to_string(report.documentCount), std::to_string(report.assetCount)}));
              // The page is looked for in the folder the report names, and offered only when HTML
              // was among the formats.
              if (html && self->screen_->mounted()) self->offerPrintView(report.destination + "/index.html");
            }));
  }

  void offerPrintView(const std::string& index) {
    showReadyDialog(screen_->window(), [self = shared_from_this(), index](bool open) {
      if (!open || !self->screen_) return;
      bool opened = false;
      // A missing service, a false answer and an exception all end in the same status text, and no
      // exception leaves the dialog's callback.
      try {
        opened = self->services_.openWithSystem && self->services_.openWithSystem(index);
      } catch (...) {
      }
      if (!opened) self->status(l10n::tr("Druckansicht konnte nicht geöffnet werden."));
    });
  }

  // The ledger entry of the export that starts now; its failures only lose
  // the record.
  std::optional<std::string> record(const std::string& root, const std::string& parent,
                                    const SiteChoice& choice) {
    // Without a ledger there is no id, and forget() then does nothing. Root, folder and options
    // are stored so that a resumed run can go on without asking. The id is copied before the job
    // is moved away.
    if (!services_.jobs) return std::nullopt;
    device::LedgerJob job{vardle::ids::newVaultId(),
                          "export",
                          root,
                          parent,
                          services_.now ? services_.now() : device::Instant{},
                          choiceOptions(choice).asObject()};
    const std::string id = job.id;
    services_.jobs->start(std::move(job)).whenReady([] {});
    return id;
  }

  void forget(const std::optional<std::string>& jobId) {
    if (jobId && services_.jobs) services_.jobs->finish(*jobId).whenReady([] {});
  }

  void status(const std::string& text) {
    if (screen_ && screen_->mounted()) screen_->setStatus(text, true);
  }

  QPointer<home::HomeScreen> screen_;
  ReadableExportServices services_;
  int resumeAttempts_ = 0;
};

}  // namespace

ReadableExportWiring::ReadableExportWiring(home::HomeScreen& screen, home::CommandTable& commands,
                                           ReadableExportServices services) {
  // One exporter serves both the command and resume(), and their lambdas keep it alive. A resumed
  // job acts for the main view, while the command passes on the view it was called for.
  auto exports = std::make_shared<ReadableExports>(screen, std::move(services));
  resume_ = [exports](const device::LedgerJob& job) { exports->start(home::ActingSession::mainView(), job); };
  registrations_.push_back(commands.addActing(
      "export.readable",
      [exports](const home::ActingSession& acting) { exports->start(acting, std::nullopt); }));
}

void ReadableExportWiring::resume(const device::LedgerJob& job) { resume_(job); }

}  // namespace qavro::host
