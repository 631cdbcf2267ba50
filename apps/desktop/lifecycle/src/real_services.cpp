#include "desktop_lifecycle/real_services.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QUrl>
#include <filesystem>

#include "awaitable.h"
#include "desktop_device/executor.h"
#include "desktop_device/vault_format_gate.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system.h"
#include "vardle_storage/local_writer_lock.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_storage/vault_writer.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncPromise;
using device::AsyncResult;

inline constexpr char kFolderChannel[] = "vardle/folders";
inline constexpr char kFolderPickerFailed[] = "Die Ordnerauswahl konnte nicht geöffnet werden.";
inline constexpr char kFolderPickerFailedCode[] = "Die Ordnerauswahl konnte nicht geöffnet werden ({0}).";
inline constexpr char kFolderPickerTitle[] = "Ordnerauswahl fehlgeschlagen";

// Settles a promise from a job's outcome.
template <typename T>
jobs::JobDone<T> settle(AsyncPromise<T> promise) {
  return [promise](vardle::worker::Outcome<T> outcome) mutable {
    if (outcome.ok())
      promise.complete(std::move(outcome).get());
    else
      promise.fail(outcome.error());
  };
}

template <typename Work>
auto inJob(vardle::worker::Executor loop, Work work) {
  using Value = vardle::worker::OneShotValue<Work>;
  AsyncPromise<Value> promise;
  jobs::runJob(loop, std::move(work), settle(promise));
  return promise.result();
}

AsyncResult<std::optional<std::string>> qtFolderDialog(QWidget* parent, const std::string& title) {
  const QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromStdString(title));
  if (chosen.isEmpty()) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  return AsyncResult<std::optional<std::string>>::completed(chosen.toStdString());
}

}  // namespace

ContentsPtr contentsOfVault(const std::string& folder) {
  auto contents = std::make_shared<state::VaultContents>();
  contents->graph = vardle::vault_graph::open(folder);
  return contents;
}

AsyncResult<std::optional<std::string>> pickDirectory(
    const std::shared_ptr<vardle::bridge::HostChannels>& channels, QWidget* parent, const std::string& title,
    const std::optional<std::string>& prompt) {
  const std::string shownTitle = l10n::tr(title);
  if (!channels) return qtFolderDialog(parent, shownTitle);
  vardle::Json argument = vardle::Json(shownTitle);
  if (prompt)
    argument = vardle::Json(
        vardle::JsonObject{{"title", vardle::Json(shownTitle)}, {"prompt", vardle::Json(l10n::tr(*prompt))}});
  AsyncPromise<std::optional<std::string>> promise;
  QPointer<QWidget> guardedParent(parent);
  channels->invoke(kFolderChannel, {"chooseDirectory", argument},
                   [promise, guardedParent, shownTitle](vardle::bridge::ChannelReply reply) mutable {
                     using Kind = vardle::bridge::ChannelReply::Kind;
                     if (reply.kind() == Kind::noHandler) {
                       forwardTo(qtFolderDialog(guardedParent, shownTitle), promise);
                       return;
                     }
                     if (reply.kind() == Kind::value) {
                       if (reply.value().isString())
                         promise.complete(std::optional<std::string>(reply.value().asString()));
                       else
                         promise.complete(std::nullopt);
                       return;
                     }
                     const std::string message = reply.code().empty()
                                                     ? l10n::tr(kFolderPickerFailed)
                                                     : l10n::tr(kFolderPickerFailedCode, {reply.code()});
                     QMessageBox::warning(guardedParent, QString::fromStdString(l10n::tr(kFolderPickerTitle)),
                                          QString::fromStdString(message));
                     promise.complete(std::nullopt);
                   });
  return promise.result();
}

LifecycleServices realLifecycleServices(const RealServiceDependencies& dependencies) {
  const auto store = dependencies.store;
  const auto loop = dependencies.loop;
  const auto channels = dependencies.channels;
  QPointer<QWidget> parent(dependencies.dialogParent);
  LifecycleServices services;
  services.fingerprint = [loop](const std::string& folder) {
    AsyncPromise<std::string> promise;
    jobs::fingerprintInWorker(loop, folder, settle(promise));
    return promise.result();
  };
  services.loadGraph = [loop](const std::string& folder, const std::string&) {
    return inJob(loop, [folder] { return contentsOfVault(folder); });
  };
  services.forgetDerivedState = [loop](const std::string&, const std::string& graphCache) {
    return device::withoutValue(inJob(loop, [graphCache] {
      std::filesystem::remove_all(graphCache);
      return vardle::worker::Done{};
    }));
  };
  services.createVault = [loop](const std::string& folder, const std::string& local,
                                const std::string& zone) {
    AsyncPromise<vardle::VaultWriter> promise;
    jobs::createVaultInWorker(loop, folder, local, zone, settle(promise));
    AsyncPromise<WriterPtr> shared;
    const auto created = promise.result();
    created.whenReady([created, shared]() mutable {
      device::settleWith(shared, [&] { return std::make_shared<const vardle::VaultWriter>(created.get()); });
    });
    return shared.result();
  };
  services.moveLocalState = [loop](const std::string& from, const std::string& to) {
    AsyncPromise<vardle::worker::Done> promise;
    jobs::moveLocalStateInWorker(loop, from, to, settle(promise));
    return device::withoutValue(promise.result());
  };
  services.backup = [loop, store](const std::string& folder, const std::string& backupFolder) {
    AsyncPromise<std::string> promise;
    // Nobody sets the marker yet: backups run to their end.
    vardle::CancelToken cancel(store->cancelMarkers() + "/backup-" + vardle::ids::newVaultId());
    jobs::backupInWorker(loop, folder, backupFolder, std::move(cancel), settle(promise));
    return promise.result();
  };
  services.restore = [loop](const std::string& backupFolder, const std::string& folder,
                            const std::string& local) {
    return inJob(loop, [backupFolder, folder, local]() -> WriterPtr {
      return std::make_shared<const vardle::VaultWriter>(
          vardle::vault_backup::restoreVaultBackup(backupFolder, folder, local));
    });
  };
  services.pruneBackups = [loop](const std::string& target, std::int64_t keep) {
    AsyncPromise<vardle::vault_backup::PruneResult> promise;
    jobs::pruneBackupsInWorker(loop, target, keep, settle(promise));
    return device::withoutValue(promise.result());
  };
  services.readVaultId = [loop](const std::string& folder) {
    AsyncPromise<std::string> promise;
    jobs::vaultIdInWorker(loop, folder, settle(promise));
    return promise.result();
  };
  services.localState = [store](const std::string& vaultId, const std::string& folder) {
    return store->vaultState(vaultId, folder);
  };
  services.graphCacheFor = [store](const std::string& folder) { return store->graphCacheFor(folder); };
  services.scratchFolder = [store](const std::string& kind, const std::string& id) {
    return store->scratch(kind, id);
  };
  services.seedWriterCache = [](const std::string& cache, const std::string& local) {
    device::seedWriterCache(cache, local);
  };
  services.tryLock = [](const std::string& local) -> LockPtr {
    return vardle::LocalWriterLock::tryAcquire(local);
  };
  services.openWriter = [](const std::string& folder, const std::string& local) -> WriterPtr {
    return std::make_shared<const vardle::VaultWriter>(
        vardle::VaultWriter::open(folder, local, {.fileSystem = vardle::FileSystem::posix()}));
  };
  services.directoryExists = [](const std::string& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
  };
  services.realPath = [](const std::string& path) -> std::optional<std::string> {
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return real.string();
  };
  services.clock = store->clock();
  services.newId = [] { return vardle::ids::newVaultId(); };
  services.localTimeZone = []() -> std::optional<std::string> {
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone.isEmpty() || zone == "UTC") return std::nullopt;
    return zone.toStdString();
  };
  services.pickDirectory = [channels, parent](const std::string& title,
                                              const std::optional<std::string>& prompt) {
    return pickDirectory(channels, parent, title, prompt);
  };
  services.confirm = [parent](const LifecycleServices::Confirmation& question) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(question.title),
                    QString::fromStdString(question.text), QMessageBox::NoButton, parent);
    box.addButton(QString::fromStdString(question.cancelLabel), QMessageBox::RejectRole);
    auto* yes = box.addButton(QString::fromStdString(question.confirmLabel), QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    box.exec();
    return AsyncResult<bool>::completed(box.clickedButton() == static_cast<QAbstractButton*>(yes));
  };
  services.askName = [parent](const LifecycleServices::NameQuestion& question) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QString::fromStdString(question.title),
                                               QString::fromStdString(question.help), QLineEdit::Normal,
                                               QString::fromStdString(question.text), &ok);
    return AsyncResult<std::optional<std::string>>::completed(ok ? std::optional(text.toStdString())
                                                                 : std::nullopt);
  };
  services.reveal = [](const std::string& folder) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
      throw std::runtime_error("Folder not shown");
  };
  services.showText = [parent](const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
    return AsyncResult<void>::completed();
  };
  return services;
}

void installFormatGate(LifecycleServices& services, const RealServiceDependencies& dependencies,
                       std::weak_ptr<VaultLifecycleController> controller) {
  const auto loop = std::make_shared<device::LoopExecutor>(dependencies.loop);
  const auto worker = std::make_shared<device::OneShotJobs>();
  const auto clock = dependencies.store->clock();
  services.checkFormat = [controller, migrators = dependencies.migrators, loop, worker,
                          clock](const std::string& folder) {
    const auto self = controller.lock();
    if (!self)
      return AsyncResult<device::VaultFormatOutcome>::completed(device::VaultFormatOutcome::declined);
    device::VaultFormatGate gate(self->formatGateHooks(folder), migrators, clock, worker, loop);
    return gate.check(folder);
  };
}

std::shared_ptr<VaultLifecycleController> makeVaultLifecycle(const RealServiceDependencies& dependencies) {
  auto services = realLifecycleServices(dependencies);
  LifecycleFiles files{dependencies.store->recentVaultsFile(), dependencies.store->preferencesFile(),
                       dependencies.store->gettingStartedChoiceFile()};
  // The gate needs the controller's hooks, the controller its services: the
  // gate finds the controller through a slot filled right after.
  using Check = decltype(services.checkFormat);
  auto gate = std::make_shared<Check>();
  services.checkFormat = [gate](const std::string& folder) { return (*gate)(folder); };
  auto controller = std::make_shared<VaultLifecycleController>(std::move(services), std::move(files));
  LifecycleServices withGate;
  installFormatGate(withGate, dependencies, controller);
  *gate = std::move(withGate.checkFormat);
  return controller;
}

}  // namespace qavro::lifecycle
