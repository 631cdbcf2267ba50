/*
 * Connects the block editor to the window's services by filling delegates with callbacks, and
 * caches the strings and style the editors draw with. The main view's delegate is built once; the
 * second view's is rebuilt when its session changes and borrows the main one's image loader.
 * Callbacks hold the sources and services through shared pointers and not the host, so a copied
 * delegate does not depend on the host's life. EditorLookHolder sits on the view's side and passes
 * a style or string table on only when the host hands out a different pointer.
 */
#include "desktop_editor_integration/editor_host.h"

#include "desktop_documents/document_editor.h"
#include "vardle_editor_core/web_link.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::editor_integration {

namespace ed = vardle::editor;
using home::ActingSession;

// Accepts exactly 64 lowercase hex digits. Uppercase is refused, and so are separators and dots,
// which keeps path parts out of the value handed to readImage.
bool isAssetHash(const std::string& hash) noexcept {
  if (hash.size() != 64) return false;
  for (const char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The one image loader both delegates share: it checks the asset map before
// anything composes a path and hands the read to the sources' worker.
struct EditorHost::ImageLoader {
  std::shared_ptr<const EditorHostSources> sources;
  // Each refusal answers done with nullopt at once, on the caller's stack; otherwise done goes
  // along to readImage.
  void load(const vardle::Json& asset, const ImageDone& done) const {
    const std::optional<std::string> root = sources->vaultRoot ? sources->vaultRoot() : std::nullopt;
    if (!root || !asset.isObject() || !sources->readImage) return done(std::nullopt);
    const vardle::Json* hash = asset.find("hash");
    const vardle::Json* length = asset.find("length");
    if (hash == nullptr || !hash->isString() || !isAssetHash(hash->asString())) return done(std::nullopt);
    // Zero and kLargestEditorImage itself are both accepted. isInt is tested before asInt so that
    // a length of another type is refused and not converted.
    if (length == nullptr || !length->isInt() || length->asInt() < 0 || length->asInt() > kLargestEditorImage)
      return done(std::nullopt);
    sources->readImage(*root, hash->asString(), length->asInt(), done);
  }
};

namespace {

// The document editor of the session an operation acts on, or null.
documents::DocumentEditor* actingEditor(const EditorHostSources& sources, const ActingSession& acting) {
  // Resolved anew at each call, so a callback acts on the session that is open when it fires and
  // not on the one open when the delegate was built.
  const state::DocumentSessionPtr session = sources.resolve ? sources.resolve(acting) : nullptr;
  return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
}

// The callbacks both delegates answer the same way, each bound to `acting`
// where its service acts on the open document.
void fillShared(ed::EditorDelegate& delegate, const std::shared_ptr<const EditorHostSources>& sources,
                const std::shared_ptr<const EditorServices>& services, const ActingSession& acting) {
  // An optional service leaves its delegate member unset when it is missing. This is decided once
  // here, while callbacks that use sources test them each time they fire.
  if (services->chooseCodeLanguage)
    delegate.chooseCodeLanguage = [services, acting](const ed::Block& block,
                                                     const std::optional<std::string>& detected, QRectF) {
      services->chooseCodeLanguage(acting, block.id(), detected);
    };
  if (services->embedDisplay)
    delegate.embedDisplay = [services](const ed::Block& block) { return services->embedDisplay(block); };
  // A reference opens in the main view, whichever view it was clicked in.
  delegate.openReference = [sources](const std::string& targetId, const std::string&) {
    if (sources->openReference) sources->openReference(targetId);
  };
  // Only the normalized address is passed on; a url that normalizeWebLink rejects is dropped
  // silently.
  delegate.openWebLink = [sources](const std::string& url) {
    const std::optional<std::string> address = vardle::web_link::normalizeWebLink(url);
    if (address && sources->openWebLink) sources->openWebLink(*address);
  };
  delegate.nextOccurrence = sources->nextOccurrence;
  delegate.onTaskField = [sources, acting](const std::string& blockId, ed::TaskField field, QRectF) {
    if (sources->taskField) sources->taskField(acting, blockId, field);
  };
  // Called while the editor handles the failure, so the failure itself is
  // at hand for the window's description.
  delegate.onTaskError = [sources](const std::exception& error) {
    if (!sources->error) return;
    // current_exception is null outside a running handler, and then the text falls back to
    // error.what(). The same fallback serves when no describe source is set.
    const std::exception_ptr failure = std::current_exception();
    const std::string described = failure && sources->describe ? sources->describe(failure) : error.what();
    sources->error(l10n::tr("Aufgabe konnte nicht geändert werden: {0}", {described}));
  };
  if (services->openAssetMenu)
    delegate.openAsset = [services](const vardle::Json& asset) { services->openAssetMenu(asset); };
  if (services->blockAccessory)
    delegate.blockAccessory = [services, acting](QWidget* parent, const ed::Block& block) {
      return services->blockAccessory(acting, parent, block);
    };
  if (services->richCopy)
    delegate.onCopy = [sources, services, acting](bool cut) {
      if (documents::DocumentEditor* editor = actingEditor(*sources, acting))
        services->richCopy(*editor, cut);
    };
  if (services->richPaste)
    delegate.onPaste = [sources, services, acting] {
      if (documents::DocumentEditor* editor = actingEditor(*sources, acting)) services->richPaste(*editor);
    };
}

}  // namespace

// images_ copies the sources_ pointer, and members are initialized in declaration order, so
// sources_ has to be declared ahead of images_.
EditorHost::EditorHost(EditorHostSources sources, EditorServices services)
    : sources_(std::make_shared<const EditorHostSources>(std::move(sources))),
      services_(std::make_shared<const EditorServices>(std::move(services))),
      images_(std::make_shared<ImageLoader>(ImageLoader{sources_})) {}

EditorHost::~EditorHost() = default;

// Adds what only the main view offers, such as web cards, term marks and hovers, to the shared
// callbacks. Everything here acts on ActingSession::mainView().
ed::EditorDelegate EditorHost::buildMain() {
  ed::EditorDelegate delegate;
  fillShared(delegate, sources_, services_, ActingSession::mainView());
  delegate.loadImage = [images = images_](const vardle::Json& asset, ImageDone done) {
    images->load(asset, done);
  };
  if (services_->openWebCard)
    delegate.openWebCard = [services = services_](const ed::Block& block) {
      services->openWebCard(block.id());
    };
  if (services_->termDecorations)
    delegate.inlineDecorations = [services = services_](const ed::Block& block) {
      return services->termDecorations(block);
    };
  if (services_->onTermTap)
    delegate.onDecorationTap = [services = services_](const ed::Block& block,
                                                      const ed::InlineDecoration& decoration,
                                                      Qt::KeyboardModifiers modifiers) {
      services->onTermTap(block, decoration, modifiers);
    };
  if (services_->taskAccessory)
    delegate.taskAccessory = [services = services_](QWidget* parent, const ed::Block& block) {
      return services->taskAccessory(ActingSession::mainView(), parent, block);
    };
  if (services_->showTermHover || services_->showPersonHover || services_->hideHover)
    delegate.onDecorationHover = [services = services_](const ed::Block*,
                                                        const ed::InlineDecoration* decoration, QPointF at) {
      // The shape of the data selects the hover: an array is a term, an object a person. No
      // decoration gives a null value, which matches neither and hides the hover. The same happens
      // for an array when showTermHover is not set.
      const vardle::Json data = decoration != nullptr ? decoration->data : vardle::Json();
      if (data.isArray() && services->showTermHover)
        services->showTermHover(at, data);
      else if (data.isObject() && services->showPersonHover)
        services->showPersonHover(at, data);
      else if (services->hideHover)
        services->hideHover();
    };
  return delegate;
}

// The task service is attached as taskControls here, where the main view uses taskAccessory, and
// it receives this view's session.
ed::EditorDelegate EditorHost::buildSecond(const std::weak_ptr<state::DocumentSession>& session) {
  ed::EditorDelegate delegate;
  // Bound to the second view's session: once it is disposed the binding
  // resolves to none, never to the main view's session.
  const ActingSession acting = ActingSession::on(session.lock());
  fillShared(delegate, sources_, services_, acting);
  delegate.loadImage = editorDelegate().loadImage;
  if (services_->taskAccessory)
    delegate.taskControls = [services = services_, acting](QWidget* parent, const ed::Block& block) {
      return services->taskAccessory(acting, parent, block);
    };
  return delegate;
}

// Built at first use and then kept, which suits sources and services that are const after
// construction.
const ed::EditorDelegate& EditorHost::editorDelegate() {
  if (!main_) {
    main_ = buildMain();
    ++delegateBuilds_;
  }
  return *main_;
}

// A null session gets the main delegate. Otherwise the reference points into second_, whose
// content is replaced by the next call with a different session.
const ed::EditorDelegate& EditorHost::secondDelegate(const state::DocumentSessionPtr& session) {
  if (!session) return editorDelegate();
  const std::weak_ptr<state::DocumentSession> asked = session;
  // Owner identity: a weak pointer keeps its control block, so a new session
  // at a freed one's address never matches.
  const bool same = second_ && !secondSession_.owner_before(asked) && !asked.owner_before(secondSession_);
  if (!same) {
    editorDelegate();  // the second view shares its image loader
    second_ = buildSecond(asked);
    secondSession_ = asked;
    // On a host that has built nothing yet, the first second view raises the count by two: once in
    // editorDelegate and once here.
    ++delegateBuilds_;
  }
  return *second_;
}

l10n::AppLanguage EditorHost::language() const {
  return sources_->language ? sources_->language() : l10n::currentLanguage();
}

// The pointer stays the same while the language does, and EditorLookHolder::apply relies on that
// to skip needless updates. Any language other than English asks for the German number format.
const std::shared_ptr<const ed::EditorStrings>& EditorHost::editorStrings() {
  const l10n::AppLanguage now = language();
  if (!strings_ || stringsLanguage_ != now) {
    strings_ = std::make_shared<const ed::EditorStrings>(editorStringsFor(now != l10n::AppLanguage::en));
    stringsLanguage_ = now;
    ++stringBuilds_;
  }
  return strings_;
}

// Keeps one style, the latest. Views that alternate between appearances A, B, A cause three
// builds, and the third pointer differs from the first although the values match.
const std::shared_ptr<const ed::EditorStyle>& EditorHost::editorStyle(const EditorAppearance& appearance) {
  if (!style_ || styleKey_ != appearance) {
    style_ = std::make_shared<const ed::EditorStyle>(buildEditorStyle(appearance));
    styleKey_ = appearance;
    ++styleBuilds_;
  }
  return style_;
}

// Computed at each call, so a change in what the window serves shows up in the next map and not in
// one already handed out.
EditorKeyMap EditorHost::editorShortcuts() const { return editorKeyMap(sources_->serves); }

// Gives a new editor its first style. The look is recorded as delivered, so the next apply does
// not set it again unless it changed; the texts are cleared, so that apply does send them. The
// reference stays valid while look_ holds this style.
const ed::EditorStyle& EditorLookHolder::start(EditorHost& host, const QWidget* place) {
  texts_.reset();
  look_ = host.editorStyle(appearanceOf(place));
  return *look_;
}

void EditorLookHolder::apply(EditorHost& host, const QWidget* place, ed::BlockEditorView& editor) {
  // Compares pointers, not values. look_ takes its own share before the editor sees the style,
  // which keeps it alive when the host later replaces its cached one.
  if (const auto& look = host.editorStyle(appearanceOf(place)); look != look_) {
    look_ = look;
    editor.setEditorStyle(*look_);
  }
  if (const auto& texts = host.editorStrings(); texts != texts_) {
    texts_ = texts;
    editor.setStrings(*texts_);
  }
}

// With both pointers null, the next apply sends style and strings again, as a newly created editor
// needs.
void EditorLookHolder::reset() {
  look_.reset();
  texts_.reset();
}

}  // namespace qavro::editor_integration
