/*
 * Shows a vault's storage use and history retention in a modal dialog and hands back the user's
 * answer asynchronously. The retention choice lives in a shared working value that the select
 * changes while the dialog is open; it reaches the caller only when a button closes the route.
 * Each button closes the route with a short string, which the result callback turns into the
 * answer's action. The free functions turn the last thinning result, loosely typed JSON, into a
 * status line and the list of devices still waited for, and the body is built from both.
 */
#include "desktop_lifecycle/storage_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/storage_texts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/texts.h"
#include "vardle_domain/byte_count.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncPromise;
using device::AsyncResult;
using ui::trq;

// Days, where 0 turns thinning off. The select offers just these values, so the fallback in
// shownRetention has to be one of them.
constexpr std::array<std::int64_t, 6> kRetentionChoices{0, 7, 14, 30, 90, 365};

// The key both looks up the area's bytes and files in the usage and ends the object name of its
// size label, as in "storage-area-packs".
struct StorageArea {
  const char* key;
  const char* label;
};
constexpr std::array<StorageArea, 5> kStorageAreas{{
    {"transactions", texts::kStorageTransactions},
    {"packs", texts::kStoragePacks},
    {"assets", texts::kStorageAssets},
    {"current", texts::kStorageCurrent},
    {"other", texts::kStorageOther},
}};

// User-visible values (ids, sizes) are plain text, never markup.
QLabel* storageLabel(const QString& text, const char* key = nullptr, bool muted = false) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (key) label->setObjectName(key);
  if (muted) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

void makeBold(QLabel* label) {
  QFont bold = label->font();
  bold.setWeight(QFont::DemiBold);
  label->setFont(bold);
}

// The button is also the context of the connection, so the handler goes when the button does.
ui::MButton* storageButton(ui::MButtonKind kind, const QString& label, const QString& key, bool enabled,
                           std::function<void()> pressed) {
  auto* made = new ui::MButton(kind, label);
  made->setObjectName(key);
  made->setEnabled(enabled);
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(pressed));
  return made;
}

// 0 gets its own wording; 30 gives the days text with "30" filled in.
QString retentionLabel(std::int64_t days) {
  return days == 0 ? trq(texts::kRetentionOff) : trq(texts::kRetentionDays, {std::to_string(days)});
}

// The dialog's body: everything but the buttons.
QWidget* storageBody(const StorageQuestion& question, const std::shared_ptr<std::int64_t>& working,
                     ui::DialogRoute& route) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const auto& usage = question.usage;
  auto* total = storageLabel(
      trq(texts::kStorageTotal, {formatStorageBytes(usage.totalBytes()), std::to_string(usage.objects),
                                 std::to_string(usage.revisions)}),
      "storage-total");
  makeBold(total);
  column->addWidget(total);
  for (const StorageArea& area : kStorageAreas) {
    auto* row = new QHBoxLayout;
    row->addWidget(storageLabel(trq(area.label)), 1);
    const std::string key = std::string("storage-area-") + area.key;
    auto* size = storageLabel(trq(texts::kStorageRow, {formatStorageBytes(usage.bytesOf(area.key)),
                                                       std::to_string(usage.filesOf(area.key))}),
                              nullptr, true);
    size->setObjectName(QString::fromStdString(key));
    // The size stays on one line; the area's name beside it has the stretch and wraps instead.
    size->setWordWrap(false);
    row->addWidget(size);
    column->addLayout(row);
  }
  column->addWidget(storageLabel(trq(texts::kStorageNote), nullptr, true));

  std::vector<ui::MSelectItem> items;
  // Values are wrapped as qlonglong here and in setValue below, so the current choice has the same
  // type as its item.
  for (const std::int64_t days : kRetentionChoices)
    items.push_back({QVariant::fromValue<qlonglong>(days), retentionLabel(days),
                     QStringLiteral("history-retention-%1").arg(days)});
  auto* select = new ui::MSelect(std::move(items));
  select->setObjectName("history-retention");
  select->setSemanticLabel(trq(texts::kRetentionLabel));
  select->setValue(QVariant::fromValue<qlonglong>(*working));
  select->setEnabled(!question.locked);
  select->setExpand(false);
  // A choice changes only the shared working value and what the select shows. The lambda holds its
  // own reference to that value, so it stays valid after this function returns.
  QObject::connect(select, &ui::MSelect::chosen, select, [select, working](const QVariant& value) {
    *working = value.toLongLong();
    select->setValue(value);
  });
  auto* retentionRow = new QHBoxLayout;
  auto* retentionTitle = storageLabel(trq(texts::kRetentionLabel));
  makeBold(retentionTitle);
  retentionRow->addWidget(retentionTitle, 1);
  retentionRow->addWidget(select);
  column->addLayout(retentionRow);
  auto* explained = storageLabel(trq(texts::kRetentionExplained), nullptr, true);
  QFont small = explained->font();
  small.setPixelSize(12);
  explained->setFont(small);
  column->addWidget(explained);
  column->addWidget(
      storageLabel(ui::text(thinningStatusText(question.lastThinning)), "history-thinning-status"));
  // The list is empty unless the last thinning was unconfirmed, so these rows then don't appear.
  // The row shows at most the first 8 characters of an id, but the result carries it whole:
  // "a1b2c3d4e5f6" reads "a1b2c3d4" and closes with "retire:a1b2c3d4e5f6". The handler copies the
  // id because the list is gone once the loop ends.
  for (const std::string& id : waitingDevices(question.lastThinning)) {
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("history-waiting-" + id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(storageLabel(trq(texts::kWaitingDevice, {id.substr(0, 8)})), 1);
    line->addWidget(storageButton(
        ui::MButtonKind::secondary, trq(texts::kRetireButton), QString::fromStdString("history-retire-" + id),
        !question.locked, [&route, id] { route.requestClose(QString::fromStdString("retire:" + id)); }));
    column->addWidget(row);
  }
  return body;
}

}  // namespace

// Maps a stored retention to one the select can show: 14 stays 14, while 45 is not among the
// choices and becomes 30.
std::int64_t shownRetention(std::int64_t days) {
  for (const std::int64_t choice : kRetentionChoices)
    if (choice == days) return days;
  return 30;
}

// One decimal place, with a point in English and a comma in the other languages.
std::string formatStorageBytes(std::int64_t bytes) {
  return vardle::formatByteCountOneDecimal(
      bytes, l10n::currentLanguage() == l10n::AppLanguage::en ? '.' : ',', vardle::ByteUnit::terabyte);
}

// No result, or one that is not an object, reads as not checked yet. An object whose status is
// absent, not a string or unknown falls through to the failed text.
std::string thinningStatusText(const std::optional<vardle::Json>& result) {
  if (!result || !result->isObject()) return l10n::tr(texts::kThinningNotChecked);
  const vardle::Json* status = result->find("status");
  const std::string name = status && status->isString() ? status->asString() : std::string();
  if (name == "off") return l10n::tr(texts::kThinningOff);
  if (name == "nothing") return l10n::tr(texts::kThinningNothing);
  if (name == "unconfirmed") return l10n::tr(texts::kThinningUnconfirmed);
  if (name == "incomplete") return l10n::tr(texts::kThinningIncomplete);
  if (name == "thinned") {
    // A count that is absent or not an integer is shown as 0.
    const auto number = [&](const char* key) {
      const vardle::Json* value = result->find(key);
      return value && value->isInt() ? value->asInt() : std::int64_t{0};
    };
    return l10n::tr(texts::kThinningThinned,
                    {std::to_string(number("removedRevisions")), formatStorageBytes(number("freedBytes"))});
  }
  return l10n::tr(texts::kThinningFailed);
}

// Gives ids only for the status "unconfirmed" with an array under "waitingFor"; otherwise the list
// is empty. Entries that are not strings or are empty are skipped, the rest keep their order.
std::vector<std::string> waitingDevices(const std::optional<vardle::Json>& result) {
  std::vector<std::string> ids;
  if (!result || !result->isObject()) return ids;
  const vardle::Json* status = result->find("status");
  const vardle::Json* waiting = result->find("waitingFor");
  if (!status || !status->isString() || status->asString() != "unconfirmed" || !waiting ||
      !waiting->isArray())
    return ids;
  for (const vardle::Json& id : waiting->asArray())
    if (id.isString() && !id.asString().empty()) ids.push_back(id.asString());
  return ids;
}

AsyncResult<StorageAnswer> storageDialog(QWidget* place, const StorageQuestion& question) {
  AsyncPromise<StorageAnswer> promise;
  // Shared by the builder, the select's handler and the result callback, so the choice can still
  // be read when the dialog closes.
  auto working = std::make_shared<std::int64_t>(shownRetention(question.retentionDays));
  auto* route = ui::showMDialog(
      place,
      [question, working](ui::DialogRoute& route) {
        auto* prune =
            storageButton(ui::MButtonKind::plain, trq(texts::kPruneButton), "storage-prune", !question.locked,
                          [&route] { route.requestClose(QStringLiteral("prune")); });
        auto* compact =
            storageButton(ui::MButtonKind::plain, trq(texts::kCompactButton), "storage-compact",
                          !question.locked, [&route] { route.requestClose(QStringLiteral("compact")); });
        auto* close = storageButton(ui::MButtonKind::primary, trq(texts::kStorageClose), "storage-close",
                                    true, [&route] { route.requestClose(QStringLiteral("close")); });
        auto* dialog = new ui::MDialog({.title = trq(texts::kStorageTitle),
                                        .content = storageBody(question, working, route),
                                        .actions = {prune, compact, close},
                                        .width = 520,
                                        .scrollable = true},
                                       route);
        dialog->setObjectName("history-storage");
        return dialog;
      },
      {},
      [promise, working](const QVariant& result) mutable {
        StorageAnswer answer;
        // Only a button closes with a result: Escape, the barrier and the
        // header's close button keep the stored retention.
        if (result.isValid()) {
          answer.retentionDays = *working;
          // "close" leaves the action at its default; "prune", "compact" and "retire:" with an id
          // are passed on unchanged.
          if (result.toString() != "close") answer.action = result.toString().toStdString();
        }
        promise.complete(std::move(answer));
      });
  // If the route is destroyed before the result callback has run, the caller still gets a default
  // answer instead of waiting forever. The ready check keeps the promise from being completed
  // twice.
  QObject::connect(route, &QObject::destroyed, [promise]() mutable {
    if (!promise.result().ready()) promise.complete(StorageAnswer{});
  });
  return promise.result();
}

}  // namespace qavro::lifecycle
