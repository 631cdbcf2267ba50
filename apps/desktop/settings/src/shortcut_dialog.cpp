/*
 * Runs the keyboard shortcut dialog. editShortcuts asks the host for its global key settings,
 * builds a ShortcutEditor from the answer and the profile in force, and opens a dialog whose body
 * is a view of that editor. Clicks and recorded keys change the editor, and a refresh then redraws
 * prompt, message, list and buttons from it. Saving passes hooks to the editor that reach the
 * host, the profile file and the running app. On closing, the editor is closed first, and the
 * caller is told whether to go on to the general tab once the route is destroyed.
 */
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_home/focus_on_show.h"
#include "desktop_settings/settings_dialogs.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tokens.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::settings {

using ui::trq;
using vardle::bridge::Nothing;
using vardle::bridge::Outcome;

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  // Names, key labels and error texts are shown literally, even if they contain something that
  // looks like markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Changes only the text colour on a copy of the widget's palette, so its other colours stay as
// they are.
void tint(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

ui::MButton* plainButton(const QString& label, const QString& key, std::function<void()> pressed) {
  auto* button = new ui::MButton(ui::MButtonKind::plain, label);
  button->setObjectName(key);
  QObject::connect(button, &QAbstractButton::clicked, button, std::move(pressed));
  return button;
}

// The shortcut tab: a view of one ShortcutEditor, rebuilt after each change.
class ShortcutBody final : public QWidget {
 public:
  // Lays out the fixed parts only. The list stays empty until actions() runs the first refresh, so
  // actions() must be called before the body is used.
  ShortcutBody(std::shared_ptr<const SettingsServices> services, std::shared_ptr<ShortcutEditor> editor,
               ui::DialogRoute& route, bool fromPreferences)
      : services_(std::move(services)), editor_(std::move(editor)), route_(route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (fromPreferences) {
      // The tab switch closes this dialog with the result "general", which showShortcutDialog
      // recognises when the route reports its result.
      column->addWidget(settingsTabs([this] { route_.requestClose(QStringLiteral("general")); }, true));
      column->addSpacing(10);
    }
    search_ = new ui::MTextField({.hint = trq("Aktion oder Taste suchen"),
                                  .autofocus = true,
                                  .onChanged =
                                      [this](const QString& text) {
                                        // The field also reports its text when it loses the focus.
                                        if (text.toStdString() == editor_->query()) return;
                                        editor_->setQuery(text.toStdString());
                                        refresh();
                                      },
                                  .prefixIcon = ui::MIcon::rounded("search")});
    search_->setObjectName("shortcut-search");
    search_->editor()->setObjectName("shortcut-search-editor");
    // Enter and Down in the search field go to the first row found.
    search_->editor()->installEventFilter(this);
    column->addWidget(search_);
    // An empty layout that holds the prompt's place between search field and message, since the
    // prompt exists only during a recording.
    promptSlot_ = new QVBoxLayout;
    column->addLayout(promptSlot_);
    auto* messageRow = new QWidget;
    auto* messageLine = new QHBoxLayout(messageRow);
    messageLine->setContentsMargins(0, 4, 0, 4);
    message_ = plainLabel(QString());
    message_->setObjectName("shortcut-message");
    tint(message_, ui::MTokens::of(this).error());
    messageLine->addWidget(message_, 1);
    // This button lies outside the list, so it can refresh directly instead of going through
    // refreshLater.
    accept_ = plainButton(trq("Übernehmen"), "shortcut-accept-conflict", [this] {
      editor_->acceptPending();
      refresh();
      afterRecording();
    });
    messageLine->addWidget(accept_);
    column->addWidget(messageRow);
    messageRow_ = messageRow;
    auto* scroll = new QScrollArea;
    scroll->setObjectName("shortcut-list");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes no focus itself, so Tab moves straight to the buttons inside it.
    scroll->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scroll, 1);
    scroll_ = scroll;
  }

  QSize sizeHint() const override { return {396, 460}; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched == search_->editor()) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
        focusFirstRow();
        // The key is swallowed here, so neither the field nor the dialog around it acts on Enter
        // as well.
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  // The buttons below the body, made once.
  std::vector<QWidget*> actions() {
    // These buttons are made without a parent and handed to the dialog. The members are kept
    // because refresh enables and disables them by the editor's state.
    resetAll_ = plainButton(trq("Alle zurücksetzen"), "shortcut-reset-all", [this] {
      editor_->resetAll();
      refresh();
    });
    auto* exportButton = plainButton(trq("Exportieren…"), "shortcut-export", [this] { exportProfile(); });
    auto* importButton = plainButton(trq("Importieren…"), "shortcut-import", [this] { importProfile(); });
    cancel_ = plainButton(trq("Abbrechen"), "shortcut-cancel", [this] { route_.requestClose(); });
    save_ = new ui::MButton(ui::MButtonKind::primary, trq("Speichern"));
    save_->setObjectName("shortcut-save");
    QObject::connect(save_, &QAbstractButton::clicked, save_, [this] { save(); });
    // The first refresh, run only now so that the new buttons also start in the right state.
    refresh();
    return {resetAll_, exportButton, importButton, cancel_, save_};
  }

  // A rebuild on the next turn: the list's own buttons run it and must not
  // be deleted inside their click.
  void refreshLater() {
    // The call is bound to this widget, so Qt drops it if the body is destroyed before its turn
    // comes.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  }

  // Reads everything shown from the editor again, so it has to follow each change to the editor.
  // The button checks cover a call made before actions().
  void refresh() {
    refreshPrompt();
    const auto& message = editor_->message();
    messageRow_->setVisible(message.has_value());
    message_->setText(message ? qtext(*message) : QString());
    // Accepting makes sense only while a conflict message is shown and the editor still holds a
    // pending combination.
    accept_->setVisible(message && editor_->pending());
    rebuildList();
    if (save_) save_->setEnabled(editor_->canSave());
    if (resetAll_) resetAll_->setEnabled(!editor_->saving());
    if (cancel_) cancel_->setEnabled(!editor_->saving());
  }

 private:
  // Brings the prompt in line with the editor's recording target: removed without one, kept for
  // the same one, replaced for a different one.
  void refreshPrompt() {
    const auto& target = editor_->target();
    if (!target) {
      // Deletion is deferred because this can run from inside the prompt's own key handler, by way
      // of capture and refresh.
      if (prompt_) prompt_->deleteLater();
      prompt_ = nullptr;
      promptTarget_.reset();
      return;
    }
    // Keeping the same widget lets the prompt hold the focus while several key events arrive for
    // one recording.
    if (prompt_ && promptTarget_ == target) return;
    if (prompt_) prompt_->deleteLater();
    auto* text =
        plainLabel(trq("Neue Kombination für „{0}“ drücken … (Esc bricht ab)", {editor_->name(*target)}));
    prompt_ = new home::FocusOnShow([this](QKeyEvent& event) { return capture(event); }, text);
    prompt_->setObjectName("shortcut-recording");
    prompt_->setAccessibleName(text->text());
    promptSlot_->addWidget(prompt_);
    promptTarget_ = target;
  }

  bool capture(QKeyEvent& event) {
    // The target is compared before and after the key, so the focus moves only on the event that
    // ended the recording.
    const bool wasRecording = editor_->target().has_value();
    editor_->capture(recorderKeyOf(event));
    refresh();
    if (wasRecording && !editor_->target()) afterRecording();
    return true;
  }

  // Gives the focus to the first enabled button of the list. Disabled restore buttons and the info
  // icons of the notes are passed over; with no enabled button the focus stays where it is.
  void focusFirstRow() {
    const auto buttons = scroll_->widget()->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons)
      if (button->isEnabled()) return button->setFocus(Qt::TabFocusReason);
  }

  // The focus leaves the prompt for the card, where Enter saves.
  void afterRecording() {
    if (MDialogOf()) MDialogOf()->setFocus(Qt::OtherFocusReason);
  }
  QWidget* MDialogOf() const { return route_.dialog(); }

  // Builds the whole list anew from the editor instead of updating rows, so no row can show an
  // outdated state. Pointers to earlier rows or their buttons are invalid afterwards.
  void rebuildList() {
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(2);
    addGlobalSection(*rows);
    addActionRows(*rows);
    addOverlapNotes(*rows);
    rows->addStretch(1);
    scroll_->setWidget(inner);  // deletes the previous list
    // Tab goes from the search field through the list to the buttons below,
    // though the list is made after them.
    QWidget* previous = search_->editor();
    // Each button is chained to the one before it: search field to first button, first to second,
    // and so on.
    for (QAbstractButton* stop : inner->findChildren<QAbstractButton*>()) {
      QWidget::setTabOrder(previous, stop);
      previous = stop;
    }
    // With an empty list, previous is still the search field, so Tab goes from there directly to
    // the reset button.
    if (resetAll_) QWidget::setTabOrder(previous, resetAll_);
  }

  void addGlobalSection(QVBoxLayout& rows) {
    if (!editor_->globalSectionShown()) return;
    rows.addWidget(settingsSection(trq("Globale Schnellerfassung")));
    const auto& host = editor_->host();
    // Only a host that answered and reported itself unavailable gets the reason text. With no host
    // settings at all, the switch and rows below are built.
    if (host && !host->available) {
      auto* reason = plainLabel(qtext(host->unavailableReason));
      reason->setObjectName("shortcut-global-unavailable");
      rows.addWidget(reason);
    } else {
      const bool saving = editor_->saving();
      auto* toggle = new ui::MSwitch({.value = editor_->globalEnabled(),
                                      .title = trq("Globale Tastenkürzel aktivieren"),
                                      .description = trq("Auch wenn eine andere App im Vordergrund ist")});
      // During a save the switch gets no handler and the row buttons are disabled, so this section
      // cannot change the global keys while they are being sent.
      if (!saving)
        toggle->setOnChanged([this](bool on) {
          editor_->setGlobalEnabled(on);
          refreshLater();
        });
      toggle->setObjectName("shortcut-global-enabled");
      rows.addWidget(toggle);
      for (const ShortcutEditor::KindRow& kind : editor_->kindRows()) {
        // The handlers keep their own copy of the id, because kind is gone by the time a button is
        // clicked.
        const std::string id = kind.kind;
        auto* change = plainButton(trq("Ändern"), qtext("shortcut-record-global-" + id), [this, id] {
          editor_->recordKind(id);
          refreshLater();
        });
        change->setEnabled(!saving);
        auto* restore =
            restoreButton(qtext("shortcut-restore-global-" + id), kind.restorable && !saving, [this, id] {
              editor_->restoreKind(id);
              refreshLater();
            });
        rows.addWidget(row(qtext("shortcut-row-global-" + id), qtext(kind.name), QString(), qtext(kind.label),
                           QString(), change, restore));
      }
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    rows.addWidget(divider);
  }

  void addActionRows(QVBoxLayout& rows) {
    const auto actions = editor_->actionRows();
    // When no action is left to show, the heading is omitted too.
    if (!actions.empty()) rows.addWidget(settingsSection(trq("In Qavro")));
    for (const ShortcutEditor::ActionRow& action : actions) {
      const std::string id = action.id;
      auto* change = plainButton(trq("Ändern"), qtext("shortcut-record-" + id), [this, id] {
        editor_->recordAction(id);
        refreshLater();
      });
      auto* restore = restoreButton(qtext("shortcut-restore-" + id), action.resettable, [this, id] {
        editor_->resetAction(id);
        refreshLater();
      });
      const QString scope = action.scope == device::ShortcutScope::editor
                                ? trq("Im Text (Vorrang vor App-Kürzeln)")
                                : trq("In der ganzen App");
      // Unlike the global rows, these give the key label an object name of its own. An action with
      // the id "bold" would get "shortcut-row-bold" and "shortcut-keys-bold".
      rows.addWidget(row(qtext("shortcut-row-" + id), qtext(action.label), scope, qtext(action.keys),
                         qtext("shortcut-keys-" + id), change, restore));
    }
  }

  void addOverlapNotes(QVBoxLayout& rows) {
    int index = 0;
    for (const ShortcutEditor::OverlapNote& note : editor_->overlapNotes()) {
      auto* line = new QWidget;
      auto* layout = new QHBoxLayout(line);
      layout->setContentsMargins(0, 2, 0, 2);
      auto* icon = new ui::MIconButton(ui::MIcon::rounded("info"), QString());
      // The icon button serves only as a picture; disabled, it takes neither clicks nor focus.
      icon->setEnabled(false);
      icon->setSize(20);
      layout->addWidget(icon);
      auto* text = plainLabel(qtext(note.text));
      tint(text, ui::MTokens::of(this).muted());
      layout->addWidget(text, 1);
      // Numbering starts again at each rebuild, so the first note is "shortcut-overlap-0".
      line->setObjectName(QString("shortcut-overlap-%1").arg(index++));
      line->setAccessibleName(text->text());
      rows.addWidget(line);
    }
  }

  ui::MIconButton* restoreButton(const QString& key, bool enabled, std::function<void()> pressed) {
    auto* button = new ui::MIconButton(ui::MIcon::rounded("restore"), trq("Standard wiederherstellen"));
    button->setObjectName(key);
    button->setEnabled(enabled);
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(pressed));
    return button;
  }

  // Lays out one line of the list: title and optional detail on the left, then keys, change and
  // restore. The line takes over both buttons, so they are deleted along with the list.
  QWidget* row(const QString& key, const QString& title, const QString& detail, const QString& keys,
               const QString& keysKey, QWidget* change, QWidget* restore) {
    auto* line = new QWidget;
    line->setObjectName(key);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = plainLabel(title);
    texts->addWidget(name);
    if (!detail.isEmpty()) {
      auto* second = plainLabel(detail);
      second->setFont(ui::kitFont(second, 11));
      tint(second, ui::MTokens::of(this).muted());
      texts->addWidget(second);
    }
    layout->addLayout(texts, 1);
    auto* shown = plainLabel(keys);
    // A key combination stays on one line; the title column gives up the width instead.
    shown->setWordWrap(false);
    if (!keysKey.isEmpty()) shown->setObjectName(keysKey);
    layout->addWidget(shown);
    layout->addWidget(change);
    layout->addWidget(restore);
    // Title and keys are joined so that a screen reader gets the row's meaning from one name.
    line->setAccessibleName(title + " " + keys);
    return line;
  }

  // Writes the editor's working profile, not the profile file in use, so changes not yet saved are
  // exported too.
  void exportProfile() {
    if (!services_->pickDirectory) return;
    // The picker answers through a callback, possibly after the dialog has closed, so the body is
    // reached through a guarded pointer. An empty folder means nothing was chosen.
    QPointer<ShortcutBody> self(this);
    services_->pickDirectory(l10n::tr("Ordner für den Profilexport wählen"), [self](Folder folder) {
      if (!self || !folder) return;
      try {
        self->editor_->working().save(*folder + "/" + kExportFileName);
      } catch (const std::exception& failure) {
        // The dialog stays as it was; the reason goes to the status line.
        if (self->services_->status)
          self->services_->status(l10n::tr("Tastenkürzel-Profil nicht exportiert: {0}", {failure.what()}));
        return;
      }
      // Reached only after a successful write, because the failure branch returns before it.
      self->editor_->exported();
      self->refresh();
      if (self->services_->status) self->services_->status(l10n::tr("Tastenkürzel-Profil exportiert."));
    });
  }

  void importProfile() {
    if (!services_->chooseImportFile) return;
    QPointer<ShortcutBody> self(this);
    services_->chooseImportFile([self](Folder file) {
      if (!self || !file) return;
      QFile chosen(QString::fromStdString(*file));
      // The size is checked before opening, so an oversized file is not read at all. A missing
      // file has size zero, passes this check and then fails to open.
      if (QFileInfo(chosen).size() > kMaxImportBytes || !chosen.open(QIODevice::ReadOnly)) {
        self->editor_->importFailed();
      } else {
        // Reads one byte past the limit to catch a file whose real content is longer than its
        // reported size. With a limit of 1000, 1001 bytes received means too large, while exactly
        // 1000 is accepted.
        const QByteArray bytes = chosen.read(kMaxImportBytes + 1);
        if (bytes.size() > kMaxImportBytes)
          self->editor_->importFailed();
        else
          self->editor_->importText(bytes.toStdString());
      }
      // Shows the outcome in either case, since both the failure and the imported text are
      // recorded in the editor.
      self->refresh();
    });
  }

  void save() {
    if (!editor_->canSave()) return;
    QPointer<ShortcutBody> self(this);
    // The hooks hold the services rather than this widget, so they keep working if the dialog is
    // destroyed while a save is under way.
    const auto services = services_;
    ShortcutEditor::SaveHooks hooks{
        .sendToHost =
            [services](vardle::Json bindings, bool enabled, std::function<void(std::exception_ptr)> done) {
              vardle::bridge::QuickCaptureBridge(services->channels)
                  .saveShortcuts(std::move(bindings), enabled,
                                 [done](Outcome<Nothing> sent) { done(sent.ok() ? nullptr : sent.error()); });
            },
        .writeProfile =
            [services](const device::ShortcutProfile& profile) { profile.save(services->shortcutFile); },
        .takeProfile =
            [services](const device::ShortcutProfile& profile) {
              // An unset mounted callback counts as still mounted; only one that returns false
              // keeps the profile from being handed over.
              if ((!services->mounted || services->mounted()) && services->takeShortcuts)
                services->takeShortcuts(profile);
            },
    };
    editor_->save(std::move(hooks), [self, services](bool saved) {
      if (!self) return;
      // After a failure the dialog stays open, and the refresh shows the editor's message and
      // button states again.
      if (!saved) return self->refresh();
      // Closing may destroy the body, so the lines after this use the captured services and no
      // longer touch self.
      self->route_.requestClose(QStringLiteral("saved"));
      if ((!services->mounted || services->mounted()) && services->status)
        services->status(l10n::tr("Tastenkürzel gespeichert."));
    });
    // The editor may finish the save within the call above and the body may already be gone. If it
    // still exists, this refresh shows the saving state.
    if (self) refresh();
  }

  std::shared_ptr<const SettingsServices> services_;
  std::shared_ptr<ShortcutEditor> editor_;
  // Held by reference, so the route must outlive the body.
  ui::DialogRoute& route_;
  ui::MTextField* search_ = nullptr;
  QVBoxLayout* promptSlot_ = nullptr;
  // A guarded pointer, which becomes null by itself if the prompt is deleted elsewhere.
  QPointer<QWidget> prompt_;
  // The target the current prompt was made for; refreshPrompt compares it with the editor's to
  // decide whether the prompt can stay.
  std::optional<std::string> promptTarget_;
  QWidget* messageRow_ = nullptr;
  QLabel* message_ = nullptr;
  ui::MButton* accept_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // Null until actions() has run, as are the two buttons below.
  ui::MButton* resetAll_ = nullptr;
  ui::MButton* cancel_ = nullptr;
  ui::MButton* save_ = nullptr;
};

void showShortcutDialog(std::shared_ptr<const SettingsServices> services, bool fromPreferences,
                        std::shared_ptr<ShortcutEditor> editor, std::function<void(bool)> closed) {
  // Shared by two callbacks: the result handler writes it when the dialog closes, and the whenGone
  // handler reads it afterwards. It stays false for results such as "saved".
  auto toGeneral = std::make_shared<bool>(false);
  ui::DialogRoute* route = ui::showMDialog(
      services->place,
      [services, fromPreferences, editor](ui::DialogRoute& route) {
        auto* body = new ShortcutBody(services, editor, route, fromPreferences);
        std::vector<QWidget*> actions = body->actions();
        auto* dialog = new ui::MDialog({.title = fromPreferences ? trq("Einstellungen") : trq("Tastenkürzel"),
                                        .content = body,
                                        .actions = std::move(actions)},
                                       route);
        dialog->setObjectName("shortcut-dialog");
        return dialog;
      },
      {},
      [editor, toGeneral](const QVariant& result) {
        // The host's hot keys come back at once, whichever way the dialog closes.
        editor->close();
        *toGeneral = result == QVariant(QStringLiteral("general"));
      });
  // The caller continues only after the route is destroyed, so a dialog it opens next does not
  // overlap with this one. If no route was made, closed runs at once with false.
  whenGone(route, [closed, toGeneral] {
    if (closed) closed(*toGeneral);
  });
}

}  // namespace

// Opens the dialog once the host has answered, so this returns before anything is visible. Without
// a place it does nothing, and closed is not called.
void editShortcuts(std::shared_ptr<const SettingsServices> services, bool fromPreferences,
                   std::function<void(bool toGeneral)> closed) {
  if (!services->place) return;
  // Taken before the request, so the editor starts from the profile that was in force when the
  // user asked for the dialog. Without a source, one is built from the action catalogue.
  const device::ShortcutProfile inForce =
      services->shortcuts ? services->shortcuts() : device::ShortcutProfile(device::shortcutActions(), false);
  // Captures only the channels, so the editor can tell the host about a recording without
  // depending on this call or the dialog.
  auto recordShortcut = [channels = services->channels](bool recording) {
    vardle::bridge::QuickCaptureBridge(channels).recordShortcut(recording);
  };
  QPointer<QWidget> place(services->place);
  vardle::bridge::QuickCaptureBridge(services->channels)
      .shortcutSettings([services, fromPreferences, closed, inForce, recordShortcut,
                         place](Outcome<std::optional<vardle::Json>> answer) {
        // The window may have disappeared while the host was answering; in that case no dialog
        // opens.
        if (!place || (services->mounted && !services->mounted())) return;
        std::optional<HostKeySettings> host;
        std::optional<std::string> failure;
        if (answer.ok()) {
          host = HostKeySettings::fromReply(answer.get());
        } else {
          std::string reason;
          try {
            // The text of a stored exception can be read only by throwing it again. Anything not
            // derived from std::exception leaves the reason empty.
            std::rethrow_exception(answer.error());
          } catch (const std::exception& error) {
            reason = error.what();
          } catch (...) {
          }
          failure = l10n::tr("Die globalen Kürzel konnten nicht gelesen werden: {0}", {reason});
        }
        auto editor = std::make_shared<ShortcutEditor>(inForce, std::move(host), recordShortcut);
        // A failed read does not prevent editing: the dialog still opens, without host settings
        // and with the failure as its first message.
        if (failure) editor->showMessage(*failure);
        showShortcutDialog(services, fromPreferences, editor, closed);
      });
}

}  // namespace qavro::settings
