// The dialog that creates and edits a project, topic or term.

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "desktop_document_list/parent_picker.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_people/collection_operations.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "dialog_commit.h"
#include "vardle_domain/text_trim.h"

namespace qavro::people {
namespace {

using vardle::merges::MergeWrite;

constexpr int kEntityDialogWidth = 470;
// The form's scrolling body is 420 high; the title and the buttons add the rest.
constexpr int kEntityCardHeight = 420 + 124;
constexpr int kEntityDialogMotionMs = 160;
constexpr int kSwatchSide = 32;
constexpr int kSwatchDisc = 26;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// "YYYY-MM-DD" of a picked day; none outside the years 1 to 9999.
std::optional<std::string> dayText(const QDate& date) {
  // The bounds keep the year at four digits, so the text has a fixed width: 3 May 2024 gives
  // "2024-05-03", and the year 7 is padded to "0007".
  if (!date.isValid() || date.year() < 1 || date.year() > 9999) return std::nullopt;
  return QStringLiteral("%1-%2-%3")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .toStdString();
}

// A text that is no calendar day, such as "2024-02-30", gives none and the date field opens empty.
// The entry itself keeps the stored text until a day is picked or the entry is cleared.
std::optional<QDate> storedDay(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const QDate date = QDate::fromString(qText(*text), Qt::ISODate);
  return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// A round colour swatch; checked when it is the current colour.
class ColourSwatch final : public QAbstractButton {
 public:
  ColourSwatch(std::optional<QColor> colour, const QString& word, QWidget* parent = nullptr)
      : QAbstractButton(parent), colour_(colour) {
    setCheckable(true);
    setFixedSize(kSwatchSide, kSwatchSide);
    setToolTip(word);
    setAccessibleName(ui::trq("Farbe {0}", {word.toStdString()}));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::MTokens tokens = ui::MTokens::of(this);
    if (underMouse() && isEnabled()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(tokens.hover());
      painter.drawRoundedRect(rect(), 6, 6);
    }
    // The disc is inset by half the border, so the outer edge stays 26 px across whether checked
    // or not: 25 + 1.0 unchecked, 23.5 + 2.5 checked. Without it the swatch would seem to grow
    // when chosen.
    const double border = isChecked() ? 2.5 : 1.0;
    const QRectF disc =
        QRectF((width() - kSwatchDisc) / 2.0, (height() - kSwatchDisc) / 2.0, kSwatchDisc, kSwatchDisc)
            .adjusted(border / 2, border / 2, -border / 2, -border / 2);
    // No colour paints a transparent disc, so the choice "no colour" shows as an empty ring.
    painter.setBrush(colour_.value_or(Qt::transparent));
    painter.setPen(QPen(isChecked() ? tokens.text() : tokens.line(), border));
    painter.drawEllipse(disc);
  }

 private:
  std::optional<QColor> colour_;
};

// Plain text format makes Qt show names and messages literally, even when they contain something
// that looks like markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* smallLabel(const QString& text) {
  QLabel* label = plainLabel(text);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  return label;
}

QLabel* headingLabel(const QString& text) {
  QLabel* label = plainLabel(text);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

void tint(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// `text` is the untranslated wording and is translated here. The default alignment lets the field
// fill the column's width; buttons pass an alignment to keep their own size.
void addLabelled(QVBoxLayout* column, const char* text, QWidget* field, Qt::Alignment align = {}) {
  column->addWidget(smallLabel(ui::trq(text)));
  column->addWidget(field, 0, align);
}

}  // namespace

// What the open dialog holds: the working copy, the heads and structure of
// the moment of opening, the entries and the controls that show them.
class CollectionOperations::EntityDialog {
 public:
  using IconPicker = decltype(CollectionHooks::pickIcon);
  // One alias line of a term's form. The order of these rows in the vector is the order in which
  // the aliases are handed to the save.
  struct AliasRow {
    std::string aliasId;  // empty: a new alias
    QPointer<ui::MTextField> field;
    QPointer<QWidget> row;
  };

  std::string kind;
  bool creating = true;
  // The entity as it was at opening, or the freshly made one. Controls never write into it; their
  // changes go to `entries` and are merged into a new state on saving.
  vardle::Json working;
  // The hash of the single head read at opening; empty for a new entity, which has no earlier
  // revision to expect.
  std::vector<std::string> expectedHeads;
  // The structure as it was at opening, used by the parent picker and the parent's label. The
  // submit takes a new snapshot, so a move made elsewhere in the meantime is judged then.
  StructureSnapshot snapshot;
  std::shared_ptr<const state::VaultContents> contents;
  // Choices made with buttons, boxes and pickers are kept here at once. Texts are not: they stay
  // in their fields until `current` collects them.
  CollectionEntries entries;
  bool busy = false;

  QPointer<ui::DialogRoute> route;
  QPointer<ui::MTextField> name, description, goal, aliasInput;
  QPointer<QVBoxLayout> aliasRows;
  std::vector<AliasRow> aliases;
  QPointer<QLabel> aliasError, error;
  QPointer<ui::MButton> parent, owner, archive, cancel, save;
  QPointer<ui::DesktopDateField> start, due;
  QPointer<ui::MIconButton> startClear, dueClear, catalogChosen, more;
  std::map<std::string, QPointer<ui::MIconButton>> symbols;
  std::vector<std::pair<std::optional<std::string>, QPointer<ColourSwatch>>> swatches;
  std::vector<QPointer<QWidget>> toggles;  // checkboxes disabled while busy

  std::string id() const { return working["id"].asString(); }
  bool isTerm() const { return kind == "term"; }

  // An attached summary settles the answer, even when it has no name; the computed summary is
  // asked only when none is attached. Both paths end in "Ohne Namen" for a missing or empty name,
  // so callers always get something to show.
  std::string summaryName(const std::string& entityId) const {
    const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
    // The attached summary is read in place: a vault has thousands of these.
    if (const vardle::ObjectSummary* attached = graph ? graph->attachedSummary(entityId) : nullptr)
      return attached->name && !attached->name->empty() ? *attached->name : l10n::tr("Ohne Namen");
    const auto summary = graph ? graph->summary(entityId) : std::nullopt;
    return summary && summary->name && !summary->name->empty() ? *summary->name : l10n::tr("Ohne Namen");
  }
  bool validParent(const std::string& candidate) const {
    return validCollectionParent(id(), creating, candidate, snapshot);
  }

  // The entries with the texts of the fields.
  CollectionEntries current() const {
    CollectionEntries now = entries;
    auto text = [](const QPointer<ui::MTextField>& field) {
      return field ? field->text().toStdString() : std::string();
    };
    now.name = text(name);
    now.description = text(description);
    now.plan.goal = text(goal);
    now.aliasInput = text(aliasInput);
    // Both lists are rebuilt from the rows on screen. An alias whose row was removed is thereby
    // missing from the kept ones, and a row with an id keeps that id even when its text was
    // changed.
    now.keptAliases.clear();
    now.newAliases.clear();
    for (const AliasRow& row : aliases) {
      if (row.aliasId.empty())
        now.newAliases.push_back(text(row.field));
      else
        now.keptAliases.emplace_back(row.aliasId, text(row.field));
    }
    return now;
  }

  // An empty parent means the top level. A stored parent that may no longer be chosen is named as
  // unavailable instead of being dropped, so opening the dialog does not move the entity.
  QString parentText() const {
    if (entries.chosenParent.empty()) return ui::trq("Oberste Ebene");
    if (validParent(entries.chosenParent)) return qText(summaryName(entries.chosenParent));
    return ui::trq("Bisherige Ablage (nicht verfügbar)");
  }
  QString ownerText() const {
    if (!entries.plan.ownerId) return ui::trq("Niemand");
    return qText(summaryName(*entries.plan.ownerId));
  }

  // Shows the entries and the busy state in the controls.
  void refresh() {
    const bool enabled = !busy;
    if (parent) {
      parent->setLabel(parentText());
      parent->setEnabled(enabled);
    }
    if (owner) {
      owner->setLabel(ownerText());
      owner->setEnabled(enabled);
    }
    if (start) start->setEnabled(enabled);
    if (due) due->setEnabled(enabled);
    // The button that clears a date shows only while the entry holds one, so each change of a date
    // has to be followed by a refresh.
    if (startClear) startClear->setVisible(entries.plan.start.has_value()), startClear->setEnabled(enabled);
    if (dueClear) dueClear->setVisible(entries.plan.due.has_value()), dueClear->setEnabled(enabled);
    // True when the chosen icon is one of the buttons in the row. An icon from the catalogue has
    // no such button and is shown by `catalogChosen` instead.
    const bool fixedSymbol = entries.iconId && std::ranges::find(collectionSymbolIds(), *entries.iconId) !=
                                                   collectionSymbolIds().end();
    for (auto& [symbol, button] : symbols) {
      if (!button) continue;
      button->setActive(entries.iconId == symbol);
      button->setEnabled(enabled);
    }
    if (catalogChosen) {
      // An id that iconForId does not know gives no icon, and the extra button stays hidden; the
      // entry still holds the id.
      const auto icon = entries.iconId && !fixedSymbol ? ui::iconForId(*entries.iconId) : std::nullopt;
      if (icon) catalogChosen->setIcon(*icon);
      catalogChosen->setVisible(icon.has_value());
      catalogChosen->setEnabled(enabled);
    }
    if (more) more->setEnabled(enabled);
    for (auto& [token, swatch] : swatches) {
      if (!swatch) continue;
      // A checkable button flips itself on a click. Setting the state from the entry restores the
      // mark when the current colour is clicked again and takes it from the other swatches.
      swatch->setChecked(entries.colorToken == token);
      swatch->setEnabled(enabled);
      swatch->update();
    }
    if (archive) {
      archive->setLabel(ui::trq(entries.archived ? "Wieder aktivieren" : "Archivieren"));
      archive->setEnabled(enabled);
    }
    for (const auto& toggle : toggles)
      if (toggle) toggle->setEnabled(enabled);
    // The rows keep no pointer to their remove button, so it is looked up among the row's
    // children.
    for (const AliasRow& row : aliases)
      if (row.row)
        if (auto* remove = row.row->findChild<ui::MIconButton*>()) remove->setEnabled(enabled);
    if (cancel) cancel->setEnabled(enabled);
    if (save) {
      save->setEnabled(enabled);
      save->setLabel(ui::trq(busy ? "Speichern…" : "Speichern"));
    }
  }

  // The rows of a term: aliases, expansion, scope.
  void addTermRows(QVBoxLayout* column, const ui::MTokens& tokens);
  // The rows of a project or topic: parent, goal, dates and owner; then
  // symbol, colour and archiving. `self` is this dialog, kept by the pickers.
  void addParentAndPlanRows(QVBoxLayout* column, const std::shared_ptr<EntityDialog>& self, QWidget* place);
  void addSymbolRows(QVBoxLayout* column, const std::shared_ptr<EntityDialog>& self, QWidget* place,
                     const IconPicker& pickIcon);

  void showError(const std::string& text) {
    if (!error) return;
    error->setText(qText(text));
    error->setVisible(!text.empty());
  }
  void showAliasError(const std::string& text) {
    if (!aliasError) return;
    aliasError->setText(qText(text));
    aliasError->setVisible(!text.empty());
  }

  // New alias rows carry their index in their key.
  void renumberNewRows() {
    int index = 0;
    for (const AliasRow& row : aliases)
      if (row.aliasId.empty() && row.row)
        row.row->setObjectName(QStringLiteral("term-alias-new-%1").arg(index++));
  }

  void addAliasRow(const std::string& aliasId, const std::string& text) {
    // There is no row column in the form of a project or topic; in a term's form it has to exist
    // before the first row is added.
    if (!aliasRows) return;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* field =
        new ui::MTextField({.text = qText(text), .hint = ui::trq("Alias"), .label = ui::trq("Alias")});
    line->addWidget(field, 1);
    QWidget* rowPointer = row;
    // The slot finds its row by the widget, not by an index, because indexes shift when an earlier
    // row is removed.
    auto* remove = ui::brandAction(ui::MIcon::outlined("close"), ui::trq("Alias entfernen"),
                                   [this, rowPointer] { removeAliasRow(rowPointer); });
    line->addWidget(remove);
    if (!aliasId.empty()) row->setObjectName(qText("term-alias-" + aliasId));
    aliases.push_back({aliasId, field, row});
    aliasRows->addWidget(row);
    renumberNewRows();
  }

  void removeAliasRow(QWidget* row) {
    if (busy) return;
    const auto found = std::ranges::find_if(aliases, [row](const AliasRow& each) { return each.row == row; });
    if (found == aliases.end()) return;
    aliases.erase(found);  // a stored alias's id leaves the shown rows: it is removed
    row->hide();
    // The click that leads here comes from a button inside this row, so the row must outlive the
    // signal. It is hidden at once and deleted when control is back in the event loop.
    row->deleteLater();
    renumberNewRows();
  }

  // Turns the input line into a new alias row. Empty input is ignored; an alias that is refused
  // stays in the line with the message, so it can be corrected. Nothing is stored until the dialog
  // is saved.
  void addAlias() {
    if (!aliasInput) return;
    const std::string input(vardle::text::trimmed(aliasInput->text().toStdString()));
    if (input.empty()) return;
    // The check runs against the texts now in the fields, so an alias typed into another row a
    // moment ago counts already.
    if (aliasInputProblem(current(), input)) {
      showAliasError(l10n::tr(kAliasTaken, {input}));
    } else {
      showAliasError({});
      addAliasRow({}, input);
      aliasInput->setText({});
    }
    if (QWidget* editor = aliasInput->editor()) editor->setFocus();
    QPointer<ui::MTextField> input_(aliasInput);
    // The new row gets its place only when the layout runs, so scrolling waits for the next turn
    // of the event loop; done at once it would aim at the old position. The input line is then
    // brought back into view in the nearest scroll area around it.
    QTimer::singleShot(0, aliasInput, [input_] {
      if (!input_) return;
      for (QWidget* up = input_->parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) return scroll->ensureWidgetVisible(input_, 0, 0);
    });
  }
};

void CollectionOperations::EntityDialog::addTermRows(QVBoxLayout* column, const ui::MTokens& tokens) {
  auto muted = [&](const char* text) {
    QLabel* label = smallLabel(ui::trq(text));
    tint(label, tokens.muted());
    column->addWidget(label);
  };
  column->addWidget(smallLabel(ui::trq("Aliasse")));
  // The alias rows have a column of their own, so rows added later land above the input line and
  // not at the end of the form.
  auto* rows = new QWidget;
  aliasRows = new QVBoxLayout(rows);
  aliasRows->setContentsMargins(0, 0, 0, 0);
  aliasRows->setSpacing(4);
  column->addWidget(rows);
  const std::vector<std::string> fresh = entries.newAliases;
  for (const auto& [aliasId, text] : entries.keptAliases)
    addAliasRow(aliasId, text);
  for (const std::string& text : fresh)
    addAliasRow({}, text);
  muted("Neuer Alias · Eingabetaste fügt ihn hinzu");
  // Enter here adds an alias and does not save the dialog. Text left without Enter is still passed
  // to the save as `aliasInput`.
  aliasInput =
      new ui::MTextField({.hint = ui::trq("Alias"), .onSubmitted = [this](const QString&) { addAlias(); }});
  aliasInput->setObjectName("term-aliases");
  column->addWidget(aliasInput);
  aliasError = plainLabel({});
  aliasError->setObjectName("term-alias-error");
  tint(aliasError, tokens.error());
  aliasError->hide();
  column->addWidget(aliasError);

  column->addWidget(headingLabel(ui::trq("Kürzel")));
  muted("Aliasse werden mit ; erweitert, z. B. ;cm. Einzelne Aliasse können abweichen.");
  // Stores a change through `set` and lists the box in `toggles`, so that refresh disables it
  // during a save.
  auto checkbox = [&](const char* key, const QString& title, bool value, std::function<void(bool)> set) {
    auto* box = new ui::MCheckbox({.value = value, .title = title});
    QPointer<ui::MCheckbox> shownBox(box);
    box->setOnChanged([shownBox, set = std::move(set)](bool on) {
      set(on);
      if (shownBox) shownBox->setValue(on);
    });
    box->setObjectName(key);
    toggles.push_back(box);
    column->addWidget(box);
    return box;
  };
  checkbox("term-expands", ui::trq("Aliasse dieses Begriffs erweitern"), entries.expands,
           [this](bool on) { entries.expands = on; });
  checkbox("term-as-links", ui::trq("Als verlinkten Begriff einfügen"), entries.asLinks,
           [this](bool on) { entries.asLinks = on; });
  column->addWidget(headingLabel(ui::trq("Geltungsbereich")));
  muted("Ohne Auswahl gilt der Begriff überall.");
  // Each box adds or removes only its own id. An id in the stored scope that has no box, because
  // it is not among the vault's projects or topics, therefore stays in the set.
  auto scopeBoxes = [&](const std::vector<std::string>& ids, const char* kindWord, bool projects) {
    for (const std::string& scopeId : ids) {
      std::set<std::string>& scope = projects ? entries.projectScope : entries.topicScope;
      const QString title = ui::trq(kindWord) + QStringLiteral(" · ") + qText(summaryName(scopeId));
      // The key is a temporary string that lasts until this call ends; that suffices, as
      // setObjectName takes it over into a QString within the call.
      checkbox(("term-scope-" + scopeId).c_str(), title, scope.contains(scopeId),
               [this, scopeId, projects](bool on) {
                 std::set<std::string>& set = projects ? entries.projectScope : entries.topicScope;
                 if (on)
                   set.insert(scopeId);
                 else
                   set.erase(scopeId);
               });
    }
  };
  if (contents) {
    scopeBoxes(contents->projects, "Projekt", true);
    scopeBoxes(contents->topics, "Thema", false);
  }
}

void CollectionOperations::EntityDialog::addParentAndPlanRows(QVBoxLayout* column,
                                                              const std::shared_ptr<EntityDialog>& self,
                                                              QWidget* place) {
  QPointer<QWidget> where(place);
  parent = new ui::MButton(ui::MButtonKind::secondary, parentText());
  parent->setObjectName("entity-parent");
  // The slot owns the dialog through `self`, because the picker can answer after the form has
  // closed. The answer then changes only the entries, and refresh finds its controls gone.
  QObject::connect(parent, &QAbstractButton::clicked, parent, [this, where, self] {
    if (busy || !where) return;
    std::vector<std::string> candidates;
    for (const auto& [candidate, kindOf] : snapshot.kinds)
      candidates.push_back(candidate);
    // QString compares by code units, not by the rules of the language: "Zebra" comes before
    // "apfel", and "Ärzte" after both. Equal names keep the order of the snapshot.
    std::ranges::stable_sort(candidates, [this](const std::string& a, const std::string& b) {
      return qText(summaryName(a)) < qText(summaryName(b));
    });
    document_list::PickerRequest request{
        .candidates = std::move(candidates),
        .itemId = creating ? std::string() : id(),
        .kind =
            [this](const std::string& id) {
              const auto found = snapshot.kinds.find(id);
              return found == snapshot.kinds.end() ? std::string("topic") : found->second;
            },
        .itemName = name ? name->text().toStdString() : std::string(),
        .name = [this](const std::string& id) { return summaryName(id); },
        .parents = snapshot.parents,
        .allow = [this](const std::string& id) { return validParent(id); },
        .title = ui::trq("Liegt in"),
    };
    const auto picked = document_list::pickEntityParent(where, std::move(request));
    picked.whenReady([picked, self] {
      const auto choice = picked.failure() ? std::nullopt : picked.get();
      // A failure, a closed picker and `skip` all leave the entry alone. A choice without a parent
      // is different: it is stored as the empty string, the top level.
      if (!choice || choice->skip) return;
      self->entries.chosenParent = choice->parent.value_or(std::string());
      self->refresh();
    });
  });
  addLabelled(column, "Liegt in", parent, Qt::AlignLeft);
  goal = new ui::MTextField({.text = qText(entries.plan.goal),
                             .hint = ui::trq("Woran merkt man, dass es geschafft ist?"),
                             .label = ui::trq("Ziel")});
  goal->setObjectName("entity-goal");
  addLabelled(column, "Ziel", goal);

  auto* plan = new QWidget;
  auto* planFlow = new ui::EndFlowLayout(12, 8, plan, ui::EndFlowLayout::Rows::atStart);
  // Builds one labelled date with its clear button. The slots keep the address of the entry, which
  // stays valid because the dialog lives behind a shared pointer and its `entries` are never
  // moved.
  auto dateField = [&](const char* label, const char* key, std::optional<std::string>& value,
                       QPointer<ui::DesktopDateField>& field, QPointer<ui::MIconButton>& clear) {
    auto* box = new QWidget;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->addWidget(smallLabel(ui::trq(label)));
    auto* line = new QHBoxLayout;
    field = new ui::DesktopDateField(storedDay(value), false);
    field->setObjectName(key);
    auto* slot = &value;
    QPointer<ui::DesktopDateField> picked(field);
    QObject::connect(field, &ui::DesktopDateField::dateChosen, field, [this, slot, picked](QDate date) {
      // A day that cannot be written as text, such as one outside the years 1 to 9999, is ignored,
      // and both the entry and the field keep the earlier value.
      const auto text = dayText(date);
      if (busy || !text || !picked) return;
      *slot = *text;
      picked->setDate(date);
      refresh();
    });
    line->addWidget(field);
    clear = new ui::MIconButton(ui::MIcon::outlined("close"), ui::trq("Entfernen"));
    clear->setObjectName(QString::fromLatin1(key) + "-clear");
    QPointer<ui::DesktopDateField> shown(field);
    QObject::connect(clear, &QAbstractButton::clicked, clear, [this, slot, shown] {
      if (busy) return;
      *slot = std::nullopt;
      if (shown) shown->setDate(std::nullopt);
      refresh();
    });
    line->addWidget(clear);
    boxColumn->addLayout(line);
    planFlow->addWidget(box);
  };
  dateField("Beginn", "entity-plan-start", entries.plan.start, start, startClear);
  dateField("Fällig", "entity-plan-due", entries.plan.due, due, dueClear);
  auto* ownerBox = new QWidget;
  auto* ownerColumn = new QVBoxLayout(ownerBox);
  ownerColumn->setContentsMargins(0, 0, 0, 0);
  ownerColumn->addWidget(smallLabel(ui::trq("Verantwortlich")));
  owner = new ui::MButton(ui::MButtonKind::secondary, ownerText());
  owner->setObjectName("entity-plan-owner");
  QObject::connect(owner, &QAbstractButton::clicked, owner, [this, where, self] {
    if (busy || !where) return;
    // The parent picker is reused with the people as candidates. Each of them may be chosen, and
    // there is no tree to show.
    document_list::PickerRequest request{
        .candidates = contents ? contents->people : std::vector<std::string>{},
        .kind = [](const std::string&) { return std::string("person"); },
        .itemName = name ? name->text().toStdString() : std::string(),
        .name = [this](const std::string& id) { return summaryName(id); },
        .allow = [](const std::string&) { return true; },
        .searchLabel = ui::trq("Person suchen"),
        .title = ui::trq("Verantwortlich"),
        .topLabel = ui::trq("Niemand"),
    };
    const auto picked = document_list::pickEntityParent(where, std::move(request));
    picked.whenReady([picked, self] {
      const auto choice = picked.failure() ? std::nullopt : picked.get();
      if (!choice || choice->skip) return;
      // A choice without a person is stored as none, which ownerText shows as "Niemand"; a closed
      // picker does not get this far.
      self->entries.plan.ownerId = choice->parent;
      self->refresh();
    });
  });
  ownerColumn->addWidget(owner);
  planFlow->addWidget(ownerBox);
  column->addWidget(plan);
}

void CollectionOperations::EntityDialog::addSymbolRows(QVBoxLayout* column,
                                                       const std::shared_ptr<EntityDialog>& self,
                                                       QWidget* place, const IconPicker& pickIcon) {
  QPointer<QWidget> where(place);
  column->addWidget(smallLabel(ui::trq("Symbol und Farbe")));
  auto* symbolRow = new QWidget;
  auto* symbolFlow = new ui::EndFlowLayout(4, 4, symbolRow, ui::EndFlowLayout::Rows::atStart);
  for (const std::string& symbol : collectionSymbolIds()) {
    // A symbol without a known icon gets a folder, so its button never stays blank.
    auto* button = new ui::MIconButton(ui::iconForId(symbol).value_or(ui::MIcon::outlined("folder")),
                                       ui::trq("Symbol {0}", {ui::entityWord(qText(symbol)).toStdString()}));
    button->setObjectName(qText("entity-icon-" + symbol));
    QObject::connect(button, &QAbstractButton::clicked, button, [this, symbol] {
      if (busy) return;
      entries.iconId = symbol;
      refresh();
    });
    symbols[symbol] = button;
    symbolFlow->addWidget(button);
  }
  catalogChosen = new ui::MIconButton(ui::MIcon::outlined("folder"), ui::trq("Gewähltes Symbol"));
  catalogChosen->setObjectName("entity-icon-catalog-chosen");
  // Marked once and for good: refresh shows this button only while its icon is the chosen one.
  catalogChosen->setActive(true);
  symbolFlow->addWidget(catalogChosen);
  more = new ui::MIconButton(ui::MIcon::outlined("more_horiz"), ui::trq("Weitere Symbole …"));
  more->setObjectName("entity-icon-more");
  QObject::connect(more, &QAbstractButton::clicked, more, [this, where, self, pickIcon] {
    if (busy || !where) return;
    // Shared by both pickers. No id means the picker was closed without a choice, so the icon
    // stays as it was.
    auto chosen = [self](std::optional<std::string> id) {
      if (!id) return;
      self->entries.iconId = *id;
      self->refresh();
    };
    const std::string currentId = entries.iconId.value_or(std::string());
    // A hook, when set, takes the place of the built-in catalogue.
    if (pickIcon) return pickIcon(where, currentId, chosen);
    ui::showIconCatalogPicker(where, qText(currentId), [chosen](std::optional<QString> id) {
      chosen(id ? std::optional<std::string>(id->toStdString()) : std::nullopt);
    });
  });
  symbolFlow->addWidget(more);
  column->addWidget(symbolRow);
  auto* colourRow = new QHBoxLayout;
  colourRow->setSpacing(4);
  // The list also holds an entry without a token, the choice "no colour"; it gets the object name
  // "entity-color-none".
  for (const std::optional<std::string>& token : collectionColourTokens()) {
    const QString colourWord = token ? ui::entityWord(qText(*token)) : ui::trq("Keine Farbe");
    auto* swatch = new ColourSwatch(token ? ui::entityTint(*token) : std::nullopt, colourWord);
    swatch->setObjectName(qText("entity-color-" + token.value_or("none")));
    QObject::connect(swatch, &QAbstractButton::clicked, swatch, [this, token] {
      if (busy) return;
      entries.colorToken = token;
      refresh();
    });
    swatches.emplace_back(token, swatch);
    colourRow->addWidget(swatch);
  }
  colourRow->addStretch(1);
  column->addLayout(colourRow);
  // Only an existing entity can be archived. The button flips the entry and its own label; the
  // change is written with the next save, and cancelling drops it.
  if (!creating) {
    archive = new ui::MButton(ui::MButtonKind::secondary, ui::trq("Archivieren"));
    archive->setObjectName("entity-archive");
    QObject::connect(archive, &QAbstractButton::clicked, archive, [this] {
      if (busy) return;
      entries.archived = !entries.archived;
      refresh();
    });
    column->addWidget(archive, 0, Qt::AlignLeft);
  }
}

// Without an id the dialog creates an entity, with one it edits it. Whatever keeps it from
// opening, such as an unknown kind, a failed save, no writer or a widget that is gone, completes
// with none, which callers cannot tell from a cancel.
device::AsyncResult<std::optional<std::string>> CollectionOperations::editCollectionEntity(
    QWidget* place, const std::string& kind, std::optional<std::string> entityId,
    std::optional<std::string> initialName, std::vector<std::string> initialAliases) {
  using Result = std::optional<std::string>;
  if (kind != "project" && kind != "topic" && kind != "term")
    return device::AsyncResult<Result>::completed(std::nullopt);
  // Pending changes are saved before the heads are read; otherwise that save could put a newer
  // head on top of the one this dialog expects.
  const device::AsyncResult<bool> saved = road_->savedFirst();
  device::AsyncPromise<Result> promise;
  QPointer<QWidget> where(place);
  saved.whenReady([self = weak_from_this(), saved, where, kind, entityId, initialName,
                   initialAliases = std::move(initialAliases), promise]() mutable {
    const auto me = self.lock();
    if (!me || !where || saved.failure() || !saved.get() || !me->road_->writer())
      return promise.complete(std::nullopt);
    auto dialog = std::make_shared<EntityDialog>();
    dialog->kind = kind;
    dialog->contents = me->road_->contents();
    if (entityId) {
      const auto& graph = dialog->contents ? dialog->contents->graph : nullptr;
      const auto heads = graph ? graph->heads(*entityId) : std::vector<vardle::RevisionStatePtr>{};
      // No head or several give an empty value, which fails the check below in the same way as a
      // stored kind that differs from the one asked for. Past that check there is exactly one
      // head.
      const vardle::Json state = heads.size() == 1 ? heads.front()->state() : vardle::Json();
      const vardle::Json* stored = state.isObject() ? state.find("kind") : nullptr;
      if (!stored || !stored->isString() || stored->asString() != kind) {
        me->road_->error(l10n::tr(kCollectionRefused));
        return promise.complete(std::nullopt);
      }
      dialog->creating = false;
      dialog->working = state;  // copy-on-write: the form never reaches the head
      dialog->expectedHeads = {heads.front()->revisionHash()};
    } else {
      // The new entity gets its id now, so later tries to save the same form after a failure write
      // the same entity and not another one.
      dialog->working =
          newCollectionEntity(kind, me->road_->newId(), me->road_->nowText(), initialName.value_or(""));
    }
    dialog->snapshot = me->structureSnapshot();
    dialog->entries = collectionEntriesOf(dialog->working, me->aliasesAsLinks());
    // Aliases handed in by the caller open as rows without an id, so they are treated like typed
    // ones and can still be edited or removed.
    if (kind == "term") dialog->entries.newAliases = openingAliasRows(dialog->working, initialAliases);
    me->showEntityDialog(where, dialog, promise);
  });
  return promise.result();
}

// Builds the form and completes the promise when the route closes. The builder captures locals by
// reference and has to run before this method returns; the slots hold the dialog by shared pointer
// and the operations only weakly.
void CollectionOperations::showEntityDialog(QWidget* place, std::shared_ptr<EntityDialog> dialog,
                                            device::AsyncPromise<std::optional<std::string>> promise) {
  const std::weak_ptr<CollectionOperations> self = weak_from_this();
  auto submitNow = [self, dialog] {
    if (const auto me = self.lock()) me->submit(dialog);
  };
  const QString word = ui::trq(collectionKindWord(dialog->kind));
  const ui::MTokens tokens = ui::MTokens::of(place);
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        dialog->route = &route;
        EntityDialog& d = *dialog;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        d.name = new ui::MTextField({.text = qText(d.entries.name),
                                     .label = ui::trq("Name"),
                                     .autofocus = true,
                                     .onSubmitted = [submitNow](const QString&) { submitNow(); }});
        d.name->setObjectName("entity-name");
        addLabelled(column, "Name", d.name);
        d.description = new ui::MTextField(
            {.text = qText(d.entries.description), .label = ui::trq("Kurzbeschreibung"), .maxLines = 3});
        d.description->setObjectName("entity-description");
        addLabelled(column, "Kurzbeschreibung", d.description);

        if (d.isTerm()) {
          d.addTermRows(column, tokens);
        } else {
          d.addParentAndPlanRows(column, dialog, place);
          d.addSymbolRows(column, dialog, place, hooks_.pickIcon);
        }
        d.error = plainLabel({});
        d.error->setObjectName("entity-error");
        tint(d.error, tokens.error());
        d.error->hide();
        column->addWidget(d.error);
        // The card has a minimum height, so a short form needs the stretch to keep its rows
        // together at the top.
        column->addStretch(1);

        d.cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        d.cancel->setObjectName("entity-cancel");
        QObject::connect(d.cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        d.save = new ui::MButton(ui::MButtonKind::primary, ui::trq("Speichern"));
        d.save->setObjectName("entity-save");
        QObject::connect(d.save, &QAbstractButton::clicked, &route, submitNow);
        auto* card = new ui::MDialog(
            {.title = ui::trq(d.creating ? "{0} hinzufügen" : "{0} bearbeiten", {word.toStdString()}),
             .content = content,
             .actions = {d.cancel, d.save},
             .width = kEntityDialogWidth,
             .padding = QMargins(22, 12, 22, 22),
             .scrollable = true},
            route);
        card->setObjectName("entity-dialog");
        card->setMinimumHeight(kEntityCardHeight);
        d.refresh();
        return card;
      },
      {.transition = ui::tokens::mMotion(place, kEntityDialogMotionMs)},
      [promise, dialog](const QVariant& result) mutable {
        // Cleared before the promise completes, so a save still running finds no route and leaves
        // the closed form alone.
        dialog->route = nullptr;
        // The successful save closes the route with the entity's id as a text. A close without a
        // text counts as cancelled.
        if (result.isValid() && result.canConvert<QString>())
          return promise.complete(result.toString().toStdString());
        promise.complete(std::nullopt);
      });
}

// Builds the new state from the fields, commits it and leaves the rest to the two callbacks. A
// second Enter or click during the save ends at the first check.
void CollectionOperations::submit(const std::shared_ptr<EntityDialog>& dialog) {
  if (dialog->busy || !dialog->route) return;
  CollectionSave saved =
      collectionSaveState(dialog->working, dialog->current(), structureSnapshot(), dialog->creating,
                          aliasesAsLinks(), [this] { return road_->newId(); });
  // Without a state the entries broke a rule; the problem is shown, the dialog is not yet busy,
  // and nothing was committed.
  if (!saved.state) return dialog->showError(l10n::tr(saved.problem));
  dialog->showError({});
  dialog->busy = true;
  dialog->refresh();
  vardle::Json state = std::move(*saved.state);
  // A new entity already received its time when it was made at opening; only an edited one needs a
  // new stamp.
  if (!dialog->creating) state.mutableObject().set("updatedAt", vardle::Json(road_->nowText()));
  // The operation's name is put together from the mode and the kind, for example "create_term" or
  // "edit_project".
  const std::string operation = (dialog->creating ? "create_" : "edit_") + dialog->kind;
  // The heads read at opening travel with the write, so a revision stored by someone else since
  // then is not overwritten unnoticed.
  const auto committed = road_->commitOnly({MergeWrite(state, dialog->expectedHeads)}, operation);
  afterDialogCommit(
      road_, committed, dialog->id(), state,
      [dialog] {
        if (dialog->route) dialog->route->requestClose(qText(dialog->id()));
      },
      [dialog](std::exception_ptr failure) {
        // The dialog may have been cancelled while the save ran. If it is still open, the controls
        // are freed with their entries intact, and a stale head gets a message of its own, apart
        // from other failures.
        if (!dialog->route) return;
        dialog->busy = false;
        dialog->refresh();
        dialog->showError(l10n::tr(isStaleFailure(failure) ? kStaleEntries : kSaveFailedEntriesKept));
      });
}

}  // namespace qavro::people
