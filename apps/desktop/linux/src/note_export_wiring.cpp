#include "desktop_host/note_export_wiring.h"

#include <QPointer>
#include <string>
#include <utility>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/texts.h"
#include "document_formats/note_export.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host {
namespace {

using document_formats::NoteFileFormat;

std::string exportedFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A damaged asset says so; any other failure in the window's words.
std::string exportFailureText(home::HomeScreen& screen, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError& error) {
    if (std::string_view(error.what()) == document_formats::kDamagedNoteFile)
      return l10n::tr(document_formats::kDamagedNoteFile);
  } catch (...) {
  }
  return screen.describeError(failure);
}

// What one export hands its job: copies, so the job shares nothing.
struct ExportRequest {
  std::string vault;
  vardle::Json data;
  document_formats::NamesTable names;
  NoteFileFormat format = NoteFileFormat::markdown;
};

class NoteExports : public std::enable_shared_from_this<NoteExports> {
 public:
  NoteExports(home::HomeScreen& screen, vardle::worker::Executor loop, std::shared_ptr<FolderChooser> chooser)
      : screen_(&screen), loop_(loop), chooser_(std::move(chooser)) {}

  void exportNote(NoteFileFormat format, const home::ActingSession& acting) {
    if (!screen_ || !screen_->mounted() || screen_->busy()) return;
    const std::optional<std::string> vault = screen_->root();
    const state::DocumentSessionPtr session = screen_->openSession(acting);
    if (!vault || !session || session->disposed()) return;
    const device::AsyncResult<bool> saved = screen_->saveSession(session);
    saved.whenReady([self = shared_from_this(), saved, session, vault = *vault, format] {
      if (!self->screen_ || saved.failure() || !saved.get() || session->disposed()) return;
      self->pickFolder(ExportRequest{vault, vardle::Json(), {}, format}, session);
    });
  }

 private:
  void pickFolder(ExportRequest request, const state::DocumentSessionPtr& session) {
    try {
      request.data = session->currentState()["data"];
    } catch (...) {
      return failed(std::current_exception());
    }
    if (const auto contents = screen_->contents(); contents && contents->graph)
      request.names = exportNames(*contents->graph, document_formats::exportNameIds(request.data));
    const QString title =
        ui::trq(request.format == NoteFileFormat::word ? "Ordner für das Word-Dokument wählen"
                                                       : "Ordner für die Markdown-Datei wählen");
    chooser_->choose(
        screen_->window(), title, std::nullopt,
        [self = shared_from_this(), request = std::move(request)](std::optional<std::string> folder) {
          if (folder && self->screen_) self->write(request, *folder);
        });
  }

  void write(ExportRequest request, const std::string& folder) {
    jobs::runJob(
        loop_,
        [request = std::move(request), folder] {
          return document_formats::exportNoteFile(*vardle::FileSystem::posix(), request.vault, request.data,
                                                  folder, request.names, request.format);
        },
        jobs::JobDone<std::string>([self = shared_from_this()](vardle::worker::Outcome<std::string> written) {
          if (!self->screen_) return;
          if (!written.ok()) return self->failed(written.error());
          self->status(l10n::tr("Exportiert: {0}", {exportedFileName(written.get())}));
        }));
  }

  void failed(const std::exception_ptr& failure) {
    if (screen_) status(l10n::tr("Export fehlgeschlagen: {0}", {exportFailureText(*screen_, failure)}));
  }

  void status(const std::string& text) {
    if (screen_ && screen_->mounted()) screen_->setStatus(text, true);
  }

  QPointer<home::HomeScreen> screen_;
  vardle::worker::Executor loop_;
  std::shared_ptr<FolderChooser> chooser_;
};

}  // namespace

document_formats::NamesTable exportNames(const vardle::VaultGraph& graph,
                                         const std::vector<std::string>& ids) {
  document_formats::NamesTable names;
  for (const std::string& id : ids) {
    const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
    if (!summary) continue;
    const std::string name = summary->name.value_or(summary->title.value_or(std::string()));
    if (!name.empty()) names.emplace(id, name);
  }
  return names;
}

NoteExportWiring::NoteExportWiring(home::HomeScreen& screen, home::CommandTable& commands,
                                   vardle::worker::Executor loop, std::shared_ptr<FolderChooser> chooser) {
  auto exports = std::make_shared<NoteExports>(screen, loop, std::move(chooser));
  registrations_.push_back(
      commands.addActing("document.exportMarkdown", [exports](const home::ActingSession& acting) {
        exports->exportNote(NoteFileFormat::markdown, acting);
      }));
  registrations_.push_back(commands.addActing(
      "document.exportWord",
      [exports](const home::ActingSession& acting) { exports->exportNote(NoteFileFormat::word, acting); }));
}

}  // namespace qavro::host
