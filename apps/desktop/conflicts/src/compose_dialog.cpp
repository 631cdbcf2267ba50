/*
 * Lets the user merge the differing variants of one object block by block and field by field, and
 * returns the composed state. askComposedState computes the differences, puts them into a shared
 * ComposeModel and shows a ComposeBody inside a dialog. The body writes choices and typed texts
 * into that model and enables the publish button as soon as complete() holds. Pressing the button
 * runs compose(), whose result reaches the returned future through a shared slot. Groups of rows
 * are made in batches while the list scrolls, and a group rebuilds itself after a pick, so widgets
 * are temporary while the model keeps the decisions.
 */
#include "desktop_conflicts/compose_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "conflict_preview/conflict_preview.h"
#include "desktop_conflicts/field_conflict.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "dialog_parts.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/conflict_resolution.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::conflicts {

using vardle::Json;
namespace resolution = vardle::conflict_resolution;

namespace {

// What the dialog decides: its inputs, differences and choices.
struct ComposeModel {
  std::vector<Json> variants;
  std::optional<Json> base;
  std::vector<FieldRow> fields;  // data fields, then the envelope's rows
  std::vector<resolution::BlockDifference> blocks;
  // By row key: a variant's index counted from 0, or resolution::kOwnText. A missing key means
  // undecided, which is different from 0, the first variant.
  std::map<std::string, int, std::less<>> fieldChoices;
  // By block id: a variant's index, or kBothVersions, kLeaveOut or kOwnText. A missing id blocks
  // publishing only when the block stands in every variant.
  std::map<std::string, int, std::less<>> blockChoices;
  // An entry stays when the choice moves away from the own text, so coming back to it shows what
  // was typed before.
  std::map<std::string, QString, std::less<>> ownTexts;  // "field:<key>" / "block:<id>"
  // The index of the variant whose order and structure are used. It starts at the first variant
  // and so is always decided, which is why complete() does not look at it.
  int structure = 0;

  // Every differing field needs a choice, but a differing block needs one only if all variants
  // contain it. With two fields and one block that the second variant lacks, two picks are enough.
  bool complete() const {
    for (const FieldRow& row : fields)
      if (!fieldChoices.contains(row.key)) return false;
    for (const auto& block : blocks)
      if (block.inEveryVariant() && !blockChoices.contains(block.blockId())) return false;
    return true;
  }

  // Splits the field choices in two: keys of the envelope are applied by withEnvelopeChoices on
  // top of the state that composeBlockResolution builds from the data fields and blocks. It may
  // throw; the caller catches that and keeps the dialog open.
  Json compose() const {
    resolution::Choices dataChoices;
    FieldChoices envelope;
    for (const auto& [key, choice] : fieldChoices)
      (isEnvelopeKey(key) ? envelope[key] : dataChoices[key]) = choice;
    resolution::OwnTexts texts;
    // The keys keep their "field:" or "block:" prefix, so a field and a block of the same name
    // cannot overwrite each other's text.
    for (const auto& [key, text] : ownTexts)
      texts[key] = text.toStdString();
    resolution::Choices blockPicks(blockChoices.begin(), blockChoices.end());
    return withEnvelopeChoices(
        resolution::composeBlockResolution(variants, blockPicks, texts, dataChoices, structure), variants,
        envelope);
  }
};

// Choices count from 0 and labels from 1: index 0 reads "Variante 1".
QString variantName(std::size_t index) { return conflictText("Variante {0}", {static_cast<int>(index + 1)}); }

// A string is shown as it is, without quotes; numbers, lists, objects and null go through
// canonical JSON.
std::string valueText(const Json& value) {
  return value.isString() ? value.asString() : vardle::canonical::canonicalJson(value);
}

// A null block stands for one that is absent from a variant or from the base. An exception while
// describing a block gives the same text, so that a single block cannot stop its group from being
// built.
std::string blockText(const Json& block) {
  if (block.isNull()) return l10n::tr("(Block fehlt)");
  try {
    return conflict_preview::describeConflictBlock(block);
  } catch (const std::exception&) {
    return l10n::tr("(Block fehlt)");
  }
}

// Null means either that there is no base or that the base lacks the block; blockGroup tells the
// two apart by checking the base first. The pointer refers into the model's base, so it must not
// outlive or survive a change of it.
const Json* baseBlock(const ComposeModel& model, const std::string& id) {
  if (!model.base) return nullptr;
  const Json& blocks = (*model.base)["data"]["blocksById"];
  return blocks.isObject() ? blocks.find(id) : nullptr;
}

// A select with its items; `changed` gets the picked value.
ui::MSelect* choiceSelect(const QString& key, std::optional<int> value,
                          const std::vector<std::pair<int, QString>>& options,
                          std::function<void(int)> changed, QWidget* parent) {
  std::vector<ui::MSelectItem> items;
  for (const auto& [option, label] : options)
    items.push_back({option, label, key + "-" + QString::number(option)});
  auto* select = new ui::MSelect(std::move(items), parent);
  select->setObjectName(key);
  // Set before the signal is connected, so that restoring a choice can never reach `changed`. In a
  // group that would schedule another rebuild, which would restore the choice again.
  if (value) select->setValue(*value);
  QObject::connect(select, &ui::MSelect::chosen, select,
                   [changed = std::move(changed)](const QVariant& picked) {
                     // An invalid value carries no option and would turn into 0, the first
                     // variant, so it is ignored.
                     if (picked.isValid()) changed(picked.toInt());
                   });
  return select;
}

// One group of the list; it builds itself anew when its choice changes.
class ComposeGroup final : public QWidget {
 public:
  ComposeGroup(std::shared_ptr<ComposeModel> model, std::function<void()> build, QWidget* parent)
      : QWidget(parent), model_(std::move(model)), build_(std::move(build)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(3);
  }
  // takeAt hands over the layout item, which is deleted here, but not its widget. The widgets go
  // through deleteLater and remain children of the group until the event loop runs; code that
  // wants the current rows must therefore ask the layout, as orderFocus does.
  void clear() {
    while (QLayoutItem* item = layout()->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
  }
  void add(QWidget* widget) { layout()->addWidget(widget); }
  // Emptying first matters because build_ only appends rows.
  void rebuild() {
    clear();
    build_();
  }

 private:
  std::shared_ptr<ComposeModel> model_;
  std::function<void()> build_;
};

// The scrolling content of the dialog: the explanation, the structure select, then the groups for
// fields and blocks. It makes groups on demand, reacts to picks and keeps the tab order and the
// publish button up to date.
class ComposeBody final : public QScrollArea {
 public:
  ComposeBody(std::shared_ptr<ComposeModel> model, ui::MButton* apply)
      : model_(std::move(model)), apply_(apply) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setMaximumSize(680, 460);
    setMinimumHeight(320);
    auto* page = new QWidget(this);
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(0, 0, 8, 0);
    column_->addWidget(conflictLine(
        conflictText("Wähle für jeden abweichenden Block und jedes abweichende Feld, was gelten soll. „Beide "
                     "behalten“ übernimmt den zweiten Inhalt als neuen Block. Nichts wird gelöscht: beide "
                     "Fassungen bleiben in der Versionsgeschichte."),
        page));
    auto* structureRow = new QHBoxLayout;
    structureRow->addWidget(conflictLine(conflictText("Reihenfolge und Struktur aus"), page));
    std::vector<std::pair<int, QString>> variants;
    for (std::size_t i = 0; i < model_->variants.size(); ++i)
      variants.emplace_back(static_cast<int>(i), variantName(i));
    auto* structure = choiceSelect(
        "compose-structure", model_->structure, variants,
        [model = model_](int picked) { model->structure = picked; }, page);
    structure->setFixedWidth(200);
    structureRow->addWidget(structure);
    column_->addLayout(structureRow);
    // The stretch stays the last item of the column. Dividers and groups are inserted at count() -
    // 1, just above it, so they stay packed at the top.
    column_->addStretch(1);
    setWidget(page);
    firstFocus_ = structure;
    // Groups are made as the list scrolls towards them: a document of
    // thousands of differing blocks opens as fast as one of a few.
    auto* bar = verticalScrollBar();
    // Scrolling changes the value, while a new batch or a resize changes the range. Listening to
    // both lets a tall view be filled: each batch that is laid out triggers the check again until
    // enough lies below the view.
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { buildNearEnd(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { buildNearEnd(); });
    // Focus in the last group made, by Tab or otherwise, makes the next ones, so Tab walks on.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      // `now` is null when the application loses the focus.
      if (now && !groups_.empty() && groups_.back()->isAncestorOf(now)) buildMore();
    });
    // Nothing is laid out yet, so the first batch is made without looking at the scroll bar. The
    // button is then set once here, because differences that need no choice are publishable from
    // the start.
    buildMore();
    updateApply();
  }

 private:
  static constexpr std::size_t kGroupBatch = 8;

  // One running index covers both lists: the fields come first, then the blocks.
  std::size_t groupCount() const { return model_->fields.size() + model_->blocks.size(); }

  // More groups once less than half a screen of them is left below the view.
  void buildNearEnd() {
    const QScrollBar* bar = verticalScrollBar();
    // With a viewport of 400 px, 199 px left below the view make the next batch and 200 px do not.
    if (built_ < groupCount() && bar->maximum() - bar->value() < viewport()->height() / 2) buildMore();
  }

  // Makes up to kGroupBatch groups and continues where the last call stopped. With 3 fields and 10
  // blocks the first call makes the 3 fields and blocks 0 to 4, the second blocks 5 to 9; further
  // calls only set the tab order again.
  void buildMore() {
    QWidget* page = widget();
    const std::size_t fields = model_->fields.size();
    for (std::size_t made = 0; made < kGroupBatch && built_ < groupCount(); ++made, ++built_) {
      const std::size_t i = built_;
      // A divider precedes the first field and the first block. Without fields both conditions
      // meet at index 0 and a single divider is made.
      if (i == 0 || i == fields) column_->insertWidget(column_->count() - 1, divider(page));
      if (i < fields)
        addGroup(page, [this, i](ComposeGroup& g) { fieldGroup(g, i); });
      else
        addGroup(page, [this, i = i - fields](ComposeGroup& g) { blockGroup(g, i); });
    }
    orderFocus();
  }

  // Tab walks the groups in the order they stand, whenever they were made.
  void orderFocus() {
    // The chain starts at the structure select and is laid anew over all groups made so far,
    // because a rebuild replaces the widgets that earlier links pointed to.
    QWidget* previous = firstFocus_;
    auto chain = [&previous](QWidget* widget) {
      // A widget with a focus proxy passes its focus on, so only the proxy's target belongs in the
      // chain.
      if (widget->focusPolicy() & Qt::TabFocus && !widget->focusProxy()) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
      }
    };
    // Only what the groups' layouts hold: the rows of a rebuilt group wait for their deletion.
    for (ComposeGroup* group : groups_)
      for (int k = 0; k < group->layout()->count(); ++k)
        if (QWidget* row = group->layout()->itemAt(k)->widget()) {
          chain(row);
          for (QWidget* child : row->findChildren<QWidget*>())
            chain(child);
        }
  }

  static QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
  }

  void addGroup(QWidget* page, std::function<void(ComposeGroup&)> fill) {
    // The build function needs the group, which does not exist until its constructor returns. The
    // holder is therefore filled afterwards and before the first rebuild(). Being a QPointer, it
    // does not own the group and turns null when the group is deleted.
    auto holder = std::make_shared<QPointer<ComposeGroup>>();
    auto* group = new ComposeGroup(
        model_,
        [holder, fill] {
          if (*holder) fill(**holder);
        },
        page);
    *holder = group;
    column_->insertWidget(column_->count() - 1, group);
    groups_.push_back(group);
    group->rebuild();
  }

  // Expects the new choice to be in the model already: both the button's state and the rebuilt
  // rows are read from there.
  void picked(ComposeGroup& group) {
    QPointer<ComposeGroup> again(&group);
    updateApply();
    // The select that was picked from is gone after the rebuild: do it once its signal returned.
    QMetaObject::invokeMethod(
        this,
        [this, again] {
          // The group may be deleted between the pick and this queued call. If the body itself is
          // gone, Qt drops the call, since `this` is its context.
          if (!again) return;
          again->rebuild();
          orderFocus();
        },
        Qt::QueuedConnection);
  }

  // Only picks can change the answer of complete(); typing an own text or changing the structure
  // does not call this.
  void updateApply() { apply_->setEnabled(model_->complete()); }

  void fieldGroup(ComposeGroup& group, std::size_t index) {
    const FieldRow& row = model_->fields[index];
    const QString label = row.key == "title" ? conflictText("Titel") : QString::fromStdString(row.key);
    group.add(conflictLine(conflictText("Feld") + ": " + label, &group, LineLook::bold));
    if (model_->base) {
      const Json& data = (*model_->base)["data"];
      // The base is looked up under "data" only. Envelope rows, and keys that the base lacks, get
      // a null value here.
      const Json value =
          isEnvelopeKey(row.key) ? Json() : (data.isObject() && data.find(row.key) ? data[row.key] : Json());
      group.add(conflictLine(conflictText("Basis") + ": " + QString::fromStdString(valueText(value)), &group,
                             LineLook::muted));
    }
    // An own text would replace the value by a string, so it is offered only for data fields whose
    // variants are all strings or null: "a" and null allow it, "a" and 3 do not.
    bool texts = !isEnvelopeKey(row.key);
    std::vector<std::pair<int, QString>> options;
    for (std::size_t j = 0; j < row.values.size(); ++j) {
      group.add(
          conflictLine(variantName(j) + ": " + QString::fromStdString(valueText(row.values[j])), &group));
      options.emplace_back(static_cast<int>(j), variantName(j));
      texts = texts && (row.values[j].isNull() || row.values[j].isString());
    }
    if (texts) options.emplace_back(resolution::kOwnText, conflictText("Selbst formulieren…"));
    const auto found = model_->fieldChoices.find(row.key);
    const std::optional<int> chosen =
        found == model_->fieldChoices.end() ? std::nullopt : std::optional<int>(found->second);
    // The select is a child of the group and dies with it, so the captured reference to the group
    // holds whenever the callback runs.
    group.add(choiceSelect(
        QString::fromStdString("compose-field-" + row.key), chosen, options,
        [this, &group, key = row.key](int picked) {
          model_->fieldChoices[key] = picked;
          this->picked(group);
        },
        &group));
    if (chosen == resolution::kOwnText) {
      const std::string key = "field:" + row.key;
      // The first variant's string is the starting text, or an empty text if that value is no
      // string. It is stored at once, so publishing without typing uses it; a later rebuild finds
      // the key and keeps what was typed.
      if (!model_->ownTexts.contains(key))
        model_->ownTexts[key] =
            QString::fromStdString(row.values.front().isString() ? row.values.front().asString() : "");
      group.add(ownTextField("compose-custom-" + key, key, 1, &group));
    }
  }

  void blockGroup(ComposeGroup& group, std::size_t index) {
    const auto& block = model_->blocks[index];
    const std::string& id = block.blockId();
    if (model_->base) {
      const Json* base = baseBlock(*model_, id);
      group.add(conflictLine(
          conflictText("Basis") + ": " + QString::fromStdString(blockText(base ? *base : Json())), &group,
          LineLook::muted));
    }
    std::vector<std::pair<int, QString>> options;
    // The first variant that contains the block; it gives the block's type and the starting point
    // for an own text.
    const Json* first = nullptr;
    for (std::size_t j = 0; j < block.blockVariants().size(); ++j) {
      const Json& variant = block.blockVariants()[j];
      group.add(conflictLine(variantName(j) + ": " + QString::fromStdString(blockText(variant)), &group));
      // An absent variant gets its line but no option. For a block that only the second variant
      // has, the select offers "Variante 2 übernehmen" with the value 1, not 0.
      if (variant.isNull()) continue;
      if (!first) first = &variant;
      options.emplace_back(static_cast<int>(j),
                           conflictText("{0} übernehmen", {variantName(j).toStdString()}));
    }
    // Keeping both needs the block in all variants; otherwise there is no second content to add.
    if (block.inEveryVariant())
      options.emplace_back(resolution::kBothVersions, conflictText("Beide behalten"));
    options.emplace_back(resolution::kLeaveOut, conflictText("Weglassen"));
    const std::string type = first && (*first)["type"].isString() ? (*first)["type"].asString() : "";
    if (type != "image" && type != "attachment")
      options.emplace_back(resolution::kOwnText, conflictText("Selbst formulieren…"));
    const auto found = model_->blockChoices.find(id);
    const std::optional<int> chosen =
        found == model_->blockChoices.end() ? std::nullopt : std::optional<int>(found->second);
    group.add(choiceSelect(
        QString::fromStdString("compose-block-" + id), chosen, options,
        [this, &group, id](int picked) {
          model_->blockChoices[id] = picked;
          this->picked(group);
        },
        &group));
    if (chosen == resolution::kOwnText) {
      const std::string key = "block:" + id;
      // An own text starts from the plain text of the runs, without a task's status prefix.
      if (!model_->ownTexts.contains(key))
        model_->ownTexts[key] =
            QString::fromStdString(first ? vardle::document_history::blockPlainText(*first) : std::string());
      group.add(ownTextField("compose-custom-" + key, key, 6, &group));
    }
    // Matches complete(), which does not wait for such a block. The note disappears with the
    // rebuild after a pick.
    if (!block.inEveryVariant() && !chosen) {
      QLabel* note =
          conflictLine(conflictText("Ohne Auswahl bleibt der Block erhalten."), &group, LineLook::muted);
      QFont font = note->font();
      font.setPixelSize(12);
      note->setFont(font);
      group.add(note);
    }
  }

  // The caller must have stored the starting text under `key`. Typing goes straight into the model
  // without a rebuild, so the field keeps its focus and cursor.
  QWidget* ownTextField(const std::string& objectName, const std::string& key, int lines, QWidget* parent) {
    auto* field = new ui::MTextField(
        {.text = model_->ownTexts[key],
         .hint = conflictText("Eigener Text"),
         .label = conflictText("Eigener Text"),
         .onChanged = [model = model_, key](const QString& text) { model->ownTexts[key] = text; },
         .maxLines = lines},
        parent);
    field->setObjectName(QString::fromStdString(objectName));
    return field;
  }

  std::shared_ptr<ComposeModel> model_;
  // Created by askComposedState before the body and placed among the dialog's actions; the body
  // only switches it on and off.
  ui::MButton* apply_;
  QVBoxLayout* column_ = nullptr;
  QWidget* firstFocus_ = nullptr;
  std::vector<ComposeGroup*> groups_;  // in their order; children of the page
  std::size_t built_ = 0;              // groups made so far
};

}  // namespace

// Without a place or with fewer than two variants the result is none at once and `failed` is not
// called, as there is nothing to merge.
device::AsyncResult<std::optional<Json>> askComposedState(QWidget* place, std::vector<Json> variants,
                                                          std::optional<Json> base,
                                                          std::function<void(std::exception_ptr)> failed) {
  device::AsyncPromise<std::optional<Json>> promise;
  if (!place || variants.size() < 2) {
    promise.complete(std::nullopt);
    return promise.result();
  }
  auto model = std::make_shared<ComposeModel>();
  // The differences are computed before `variants` is moved into the model. If that throws, no
  // dialog appears: `failed` gets the exception and the result is none.
  try {
    model->fields = fieldRows(variants);
    model->blocks = resolution::blockDifferences(variants);
  } catch (const std::exception&) {
    if (failed) failed(std::current_exception());
    promise.complete(std::nullopt);
    return promise.result();
  }
  model->variants = std::move(variants);
  model->base = std::move(base);
  // The route is accepted with a plain `true`; the composed state travels through this shared slot
  // to the callback that completes the promise.
  auto result = std::make_shared<Json>();
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, conflictText("Abbrechen"));
        cancel->setObjectName("compose-cancel");
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* apply =
            new ui::MButton(ui::MButtonKind::primary, conflictText("Zusammenführung veröffentlichen"));
        apply->setObjectName("compose-apply");
        // This runs after the function has returned, so the model, the slot and `failed` are
        // captured as copies.
        QObject::connect(apply, &ui::MButton::clicked, &route, [&route, model, result, failed] {
          if (!model->complete()) return;
          try {
            *result = model->compose();
          } catch (const std::exception&) {
            // The dialog stays open, with all choices kept, so that the user can change them and
            // try again.
            if (failed) failed(std::current_exception());
            return;
          }
          route.accept(true);
        });
        // The body's constructor already switches `apply`, so the button has to exist first.
        auto* dialog = new ui::MDialog({.title = conflictText("Blockweise zusammenführen"),
                                        .content = new ComposeBody(model, apply),
                                        .actions = {cancel, apply},
                                        .width = 440},
                                       route);
        dialog->setObjectName("compose-dialog");
        return dialog;
      },
      {},
      [promise, result](const QVariant& answer) mutable {
        // Without a valid answer nothing was published, and the slot is not read.
        if (!answer.isValid()) return promise.complete(std::nullopt);
        promise.complete(*result);
      });
  return promise.result();
}

}  // namespace qavro::conflicts
