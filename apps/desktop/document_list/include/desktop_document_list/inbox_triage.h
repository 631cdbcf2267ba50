#pragma once

// A guided round through the inbox: each unfiled document is opened in turn
// and the place picker asks where to file it ("„{0}“ ablegen unter", detail
// "Noch {0} in der Inbox" with the documents not skipped, this one
// included), offering the document's filing suggestions, the recent places
// and "Überspringen". A chosen place files the document there; a skipped one
// is not asked about again in this round; a document whose filing failed
// stays in the inbox and comes up again.
//
// The round reads the inbox anew before each document, so documents that a
// sync adds or removes meanwhile are taken as they are. A document that
// cannot be filed (in conflict, gone) is passed over like a skipped one,
// so it neither ends the round nor comes up again after every answer. It ends when no
// unskipped document is left, when the picker is dismissed or ended, or
// when `stopped` holds before a document (an operation started, the vault
// became read-only, the window went away). At its end, while the window is
// still shown, the status line tells "{0} Notizen abgelegt" with the number
// of filed documents; a document that did not become the acting one after
// opening (conflict, deleted, refused) ends the round without that message.
//
// Threads: user-interface thread only; every hook answers there.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_document_list/parent_picker.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_state/container.h"

namespace qavro::document_list {

struct TriageHooks {
  // The window is shown (checked after every wait).
  std::function<bool()> shown;
  // An operation runs or the vault is read-only: no next document.
  std::function<bool()> stopped;
  // The inbox's documents in the order of the document tree.
  std::function<std::vector<std::string>()> inbox;
  // Whether the document can be filed (one head); empty: every one.
  std::function<bool(const std::string& documentId)> filable;
  std::function<device::AsyncResult<void>(const std::string& documentId)> open;
  // The document of the acting session, none without one.
  std::function<std::optional<std::string>()> actingDocument;
  std::function<device::AsyncResult<std::vector<std::string>>(const std::string& documentId)> suggestions;
  // The places to choose from with their kinds, names and parents (the
  // request's candidates, kind, name and parents are taken).
  std::function<PickerRequest()> places;
  std::function<std::string(const std::string& documentId)> title;  // empty: "Ohne Titel"
  std::function<std::vector<std::string>()> recentPlaces;
  // The dialog: none when it was dismissed.
  std::function<device::AsyncResult<std::optional<PickResult>>(PickerRequest request)> pick;
  // Files the document under the place; true when it was committed.
  std::function<Done(const std::string& documentId, const std::string& placeId)> file;
  std::function<void(const std::string& message)> status;
};

// Runs one round; its result is the number of filed documents.
device::AsyncResult<int> triageInbox(TriageHooks hooks);

// Every project and topic of the open vault's structure, sorted by display
// name in code units ("Ohne Namen" without one), with their kinds ("topic"
// when unknown), names and parents: the candidates of the place picker.
PickerRequest placePickerRequest(state::Container& container);

}  // namespace qavro::document_list
