/*
 * Deletes the rebuildable local data of the open vault after asking the user, and on request the
 * recovery drafts and kept copies too. cleanLocalAppData runs the sequence: save, inspect, ask,
 * stop the index, clean, schedule the index again. It reaches the session, the storage and the
 * view through callbacks in its argument, so it needs no widget; cleanupDialog gives the kind of
 * answer its ask step awaits. A missing answer ends the run before anything is deleted.
 */
#include "desktop_lifecycle/local_data_cleaning.h"

#include <QLabel>
#include <QVBoxLayout>
#include <charconv>
#include <memory>

#include "awaitable.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::lifecycle {

namespace {

constexpr char kCleanupTitle[] = "Lokale App-Daten bereinigen";
constexpr char kCleanupText[] =
    "Entfernt Suchindex und Zwischenspeicher dieses Geräts ({0}). Beides wird bei Bedarf neu aufgebaut. "
    "Dateien im Wissensordner bleiben unberührt.";
constexpr char kCleanupWarning[] =
    "Achtung: Auf diesem Gerät liegen {0} nicht veröffentlichte Wiederherstellungsentwürfe ({1}) und "
    "aufbewahrte Kopien von Hand geänderter Dateien ({2}). Sie können Inhalte enthalten, die nirgends sonst "
    "existieren.";
constexpr char kCleanupDrafts[] = "Auch Entwürfe und aufbewahrte Kopien unwiderruflich löschen";
constexpr char kCleanupNoDrafts[] = "Es gibt keine nicht veröffentlichten Entwürfe.";
constexpr char kCleanupConfirm[] = "Bereinigen";
constexpr char kCleanedAll[] =
    "Lokale Daten bereinigt, einschließlich der Entwürfe. Der Index wird neu aufgebaut.";
constexpr char kCleanedRebuildable[] =
    "Index und Zwischenspeicher bereinigt; Entwürfe bleiben erhalten. Der Index wird neu aufgebaut.";
constexpr char kCleanupFailed[] = "Bereinigen fehlgeschlagen: {0}";

using ui::trq;

}  // namespace

// From 1048576 bytes on, the size is shown in MB with one decimal, so 1572864 gives "1.5 MB".
// Below that it is rounded up to whole KB: 1 byte gives "1 KB", 1025 bytes give "2 KB", and a
// negative size counts as 0.
std::string cleanupSize(std::int64_t bytes) {
  if (bytes > 1048575) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                       std::chars_format::fixed, 1);
    return std::string(text, written.ptr) + " MB";
  }
  return std::to_string((std::max<std::int64_t>(bytes, 0) + 1023) / 1024) + " KB";
}

// The sources are taken by value because the coroutine still needs them after it was suspended,
// when the caller's object may be gone.
device::AsyncResult<void> cleanLocalAppData(LocalDataCleaningSources s) {
  const state::VaultSessionPtr session = s.session();
  if (!session || !session->contents().graph || s.busy()) co_return;
  // Id and folder are copied before the first suspension, so the later steps stay with this vault
  // even if another one is opened meanwhile.
  const std::string vaultId = session->contents().graph->vaultId();
  const std::string folder = session->directory();
  // Stops without a message if saving did not succeed or the view has gone in the meantime.
  if (!co_await s.saveAll() || !s.shown()) co_return;
  std::string stateFolder;
  device::LocalDataReport report;
  try {
    stateFolder = s.localState(vaultId, folder);
    report = s.inspect(vaultId, stateFolder);
  } catch (...) {
    s.status(l10n::tr(kCleanupFailed, {s.describe(std::current_exception())}));
    co_return;
  }
  const std::optional<bool> includeDrafts = co_await s.ask(report);
  // Tests whether there is an answer, not what it says: false goes on and cleans without the
  // drafts.
  if (!includeDrafts || !s.shown()) co_return;
  // The failure is kept for later instead of ending the run, so that the index is scheduled again
  // after an error too.
  std::exception_ptr failure;
  try {
    // The index has to be stopped before its data is deleted. If stopping throws, nothing is
    // cleaned.
    co_await s.stopIndex();
    s.clean(vaultId, stateFolder, *includeDrafts);
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the test of the view, so the index returns even if the view has closed.
  s.scheduleIndex();
  if (!s.shown()) co_return;
  if (failure)
    s.status(l10n::tr(kCleanupFailed, {s.describe(failure)}));
  else
    s.status(l10n::tr(*includeDrafts ? kCleanedAll : kCleanedRebuildable));
}

device::AsyncResult<std::optional<bool>> cleanupDialog(QWidget* place,
                                                       const device::LocalDataReport& report) {
  device::AsyncPromise<std::optional<bool>> promise;
  // Shared by the checkbox, which writes it, and the result handler, which reads it after the
  // close.
  auto drafts = std::make_shared<bool>(false);
  auto* route = ui::showMDialog(
      place,
      [report, drafts](ui::DialogRoute& route) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const auto plain = [](const QString& text) {
          auto* label = new QLabel(text);
          label->setTextFormat(Qt::PlainText);
          label->setWordWrap(true);
          return label;
        };
        column->addWidget(plain(trq(kCleanupText, {cleanupSize(report.rebuildableBytes)})));
        // Either kind of irreplaceable data brings up the warning and the checkbox. With neither,
        // there is no checkbox and the flag stays false.
        if (report.recoveryDrafts > 0 || report.mirrorEditBytes > 0) {
          auto* warning = plain(
              trq(kCleanupWarning, {std::to_string(report.recoveryDrafts), cleanupSize(report.recoveryBytes),
                                    cleanupSize(report.mirrorEditBytes)}));
          warning->setObjectName("cleanup-warning");
          QFont bold = warning->font();
          bold.setWeight(QFont::DemiBold);
          warning->setFont(bold);
          column->addWidget(warning);
          auto* box = new ui::MCheckbox({.value = false,
                                         .onChanged = [drafts](bool on) { *drafts = on; },
                                         .title = trq(kCleanupDrafts)});
          box->setObjectName("cleanup-drafts");
          column->addWidget(box);
        } else {
          column->addWidget(plain(trq(kCleanupNoDrafts)));
        }
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, trq(texts::kCancel));
        cancel->setObjectName("cleanup-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* confirm = new ui::MButton(ui::MButtonKind::primary, trq(kCleanupConfirm));
        confirm->setObjectName("cleanup-confirm");
        QObject::connect(confirm, &QAbstractButton::clicked, confirm, [&route] { route.requestClose(true); });
        auto* dialog = new ui::MDialog(
            {.title = trq(kCleanupTitle), .content = content, .actions = {cancel, confirm}, .width = 460},
            route);
        dialog->setObjectName("local-data-cleanup");
        return dialog;
      },
      {},
      [promise, drafts](const QVariant& result) mutable {
        // A valid result means the confirm button, and the answer is then the checkbox state.
        // Cancel closes without a value and gives no answer, which differs from false.
        promise.complete(result.isValid() ? std::optional<bool>(*drafts) : std::nullopt);
      });
  QObject::connect(route, &QObject::destroyed, [promise]() mutable {
    if (!promise.result().ready()) promise.complete(std::nullopt);
  });
  return promise.result();
}

}  // namespace qavro::lifecycle
