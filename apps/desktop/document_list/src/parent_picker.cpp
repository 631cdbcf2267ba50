/*
 * Shows a dialog for choosing the place an item goes to and hands the choice back as an
 * asynchronous result. pickerRows() filters and orders the request's ids; PickerContent shows them
 * and calls it again on every change of the search text. A tapped row, a submitted search or a
 * button closes the route, and the callback in pickEntityParent() turns the route's value into a
 * PickResult. Both ends share that encoding, so a new outcome needs a value that cannot be
 * mistaken for an id.
 */
#include "desktop_document_list/parent_picker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <unordered_set>

#include "desktop_device/async_result.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_i18n/l10n.h"
#include "desktop_structure/structure_lookups.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "list_texts.h"

namespace qavro::document_list {
namespace {

// A caller's allow replaces canNest() rather than adding to it, so with it set the request's
// parents are not looked at here.
bool passes(const PickerRequest& request, const std::string& id) {
  if (request.allow) return request.allow(id);
  return document_structure::canNest(request.itemId, id, request.parents);
}

// Any other kind, the empty one included, gets the person icon.
ui::MIcon candidateIcon(const std::string& kind) {
  if (kind == "project") return ui::MIcon::outlined("folder");
  if (kind == "topic") return ui::MIcon::outlined("grid_view");
  return ui::MIcon::outlined("person");
}

// The dialog's content: the search field on top, the rows below, rebuilt on
// every change of the search text.
class PickerContent final : public QWidget {
 public:
  PickerContent(PickerRequest request, ui::DialogRoute& route, QWidget* parent)
      : QWidget(parent), request_(std::move(request)), route_(route) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    query_ = new ui::MTextField({.hint = request_.searchLabel.value_or(trq("Projekt oder Thema suchen")),
                                 .autofocus = true,
                                 .onChanged = [this](const QString&) { rebuild(); },
                                 .onSubmitted = [this](const QString&) { submit(); },
                                 .prefixIcon = ui::MIcon::outlined("search")},
                                this);
    query_->setObjectName("structure-move-query");
    layout->addWidget(query_);
    if (request_.allowTop) {
      auto* top = new ui::MListRow({.leading = ui::MIcon::outlined("vertical_align_top"),
                                    .title = request_.topLabel.value_or(trq("Oberste Ebene")),
                                    .onTap = [this] { route_.requestClose(QVariant::fromValue(QString())); },
                                    .dense = true},
                                   this);
      top->setObjectName("structure-move-top");
      layout->addWidget(top);
    }
    if (request_.detail) {
      auto* detail = new QLabel(*request_.detail, this);
      detail->setObjectName("structure-pick-detail");
      detail->setWordWrap(true);
      detail->setFont(ui::kitFont(this, 12));
      QPalette palette = detail->palette();
      palette.setColor(QPalette::WindowText, ui::MTokens::of(this).muted());
      detail->setPalette(palette);
      layout->addWidget(detail);
    }
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setMinimumHeight(260);
    layout->addWidget(scroll_, 1);
    // Comes last, because rebuild() reads query_ and puts the list into scroll_.
    rebuild();
  }

 private:
  void rebuild() {
    // Kept in rows_ so that submit() picks from just what is on show.
    rows_ = pickerRows(request_, query_->text());
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& row : rows_)
      column->addWidget(rowWidget(row, list));
    column->addStretch(1);
    // QScrollArea deletes the widget it held before, and the old rows with it.
    scroll_->setWidget(list);
  }

  QWidget* rowWidget(const PickerRow& row, QWidget* parent) {
    ui::MListRow::Options options;
    // Without a name lookup the id itself is the title; pickerRows() matches the search against
    // the same text.
    options.title = QString::fromStdString(request_.name ? request_.name(row.id) : row.id);
    options.dense = true;
    // The id is copied, since row refers into rows_, which the next rebuild replaces.
    options.onTap = [this, id = row.id] { choose(id); };
    QString key;
    switch (row.kind) {
      case PickerRow::Kind::suggested:
        options.leading = ui::MIcon::outlined("auto_awesome");
        options.subtitle = trq("Vorschlag");
        // The prefixes differ by kind because one id can stand in the list twice, as a suggestion
        // and again as a candidate; this keeps the object names distinct.
        key = "structure-pick-suggested-";
        break;
      case PickerRow::Kind::recent:
        options.leading = ui::MIcon::outlined("history");
        options.subtitle = trq("Zuletzt verwendet");
        key = "structure-pick-recent-";
        break;
      case PickerRow::Kind::candidate:
        options.leading = candidateIcon(request_.kind ? request_.kind(row.id) : std::string());
        key = "structure-move-";
        break;
    }
    auto* widget = new ui::MListRow(options, parent);
    widget->setObjectName(key + QString::fromStdString(row.id));
    return widget;
  }

  void choose(const std::string& id) { route_.requestClose(QVariant::fromValue(QString::fromStdString(id))); }

  void submit() {
    // Takes the top row: with a blank search that is the first suggestion if there is one, else
    // the first recent place, else the first candidate. Without rows the dialog stays open.
    if (!rows_.empty()) choose(rows_.front().id);
  }

  PickerRequest request_;
  ui::DialogRoute& route_;
  ui::MTextField* query_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<PickerRow> rows_;
};

// The route's result: an invalid value for a cancel, "" for the top level,
// the id, or the skip marker.
constexpr char kSkip[] = "\x01skip";

}  // namespace

// Suggested and recent places lead the list while the search is blank; a search leaves just the
// candidates whose name contains it, whatever the case. With suggestions a and b, recent b and c
// and candidates a and d, all allowed, a blank search gives a, b, c, a, d.
std::vector<PickerRow> pickerRows(const PickerRequest& request, const QString& rawQuery) {
  const std::string query = rawQuery.trimmed().toLower().toStdString();
  std::vector<PickerRow> rows;
  if (query.empty()) {
    std::unordered_set<std::string> suggested;
    for (const auto& id : request.suggested) {
      if (passes(request, id) && suggested.insert(id).second)
        rows.push_back({PickerRow::Kind::suggested, id});
    }
    for (const auto& id : request.recent) {
      if (passes(request, id) && !suggested.contains(id)) rows.push_back({PickerRow::Kind::recent, id});
    }
  }
  std::size_t taken = 0;
  for (const auto& id : request.candidates) {
    // The limit counts candidate rows alone. Suggested and recent rows come on top of it, and an
    // id that is refused or does not match uses up no place.
    if (taken >= kPickerLimit) break;
    if (!passes(request, id)) continue;
    if (!query.empty()) {
      const QString name = QString::fromStdString(request.name ? request.name(id) : id).toLower();
      if (!name.contains(QString::fromStdString(query))) continue;
    }
    rows.push_back({PickerRow::Kind::candidate, id});
    ++taken;
  }
  return rows;
}

device::AsyncResult<std::optional<PickResult>> pickEntityParent(QWidget* context, PickerRequest request) {
  auto promise = std::make_shared<device::AsyncPromise<std::optional<PickResult>>>();
  // Title and skip flag are read here because the builder below moves the request away.
  const QString title = request.title.value_or(trq("„{0}“ verschieben nach", {request.itemName}));
  const bool allowSkip = request.allowSkip;
  // The builder borrows this function's locals by reference and moves from one of them, so it
  // counts on being run once, before showMDialog() returns. The closing callback can run later and
  // therefore holds the promise by value.
  ui::showMDialog(
      context,
      [&](ui::DialogRoute& route) {
        auto* content = new PickerContent(std::move(request), route, nullptr);
        std::vector<QWidget*> actions;
        if (allowSkip) {
          auto* skip = new ui::MButton(ui::MButtonKind::plain, trq("Überspringen"));
          skip->setObjectName("structure-pick-skip");
          QObject::connect(skip, &QAbstractButton::clicked, &route,
                           [&route] { route.requestClose(QVariant::fromValue(QString(kSkip))); });
          actions.push_back(skip);
        }
        auto* cancel =
            new ui::MButton(ui::MButtonKind::secondary, allowSkip ? trq("Beenden") : trq("Abbrechen"));
        cancel->setObjectName("structure-pick-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        actions.push_back(cancel);
        return new ui::MDialog({.title = title, .content = content, .actions = actions, .width = 420}, route);
      },
      {},
      [promise](const QVariant& result) {
        // Tested first: an invalid QVariant also gives an empty string and would otherwise read as
        // the top level.
        if (!result.isValid()) {
          promise->complete(std::nullopt);
        } else if (result.toString() == kSkip) {
          promise->complete(PickResult{std::nullopt, true});
        } else if (result.toString().isEmpty()) {
          promise->complete(PickResult{std::nullopt, false});
        } else {
          promise->complete(PickResult{result.toString().toStdString(), false});
        }
      });
  return promise->result();
}

}  // namespace qavro::document_list
