#pragma once

// What "Zusammenführen mit…" of a project or topic asks before the merge:
// the target, picked among every live project and topic outside the source's
// subtree (the top level is not offered), titled "„{0}“ zusammenführen mit",
// then a confirmation (440 px wide) titled "„{0}“ in „{1}“ zusammenführen?"
// with "{0} Dokumente und {1} Einträge darin kommen nach „{2}“. Links auf
// „{3}“ führen danach dorthin." (documents filed directly under the source,
// its direct children, the target's and the source's names; "Ohne Namen"
// without a name), "Abbrechen" and "Zusammenführen" (key
// "confirm-merge-entity"). Then `StructureWrites::mergeEntities`.
//
// A cancelled picker or confirmation, a window that went away or a busy or
// read-only vault end it silently with false.
//
// Threads: user-interface thread only; the dialogs open over `context`'s
// window.

#include <QString>
#include <memory>
#include <string>

#include "desktop_document_list/structure_writes.h"

class QWidget;

namespace qavro::document_list {

// The confirmation's texts for the names and counts.
QString mergeQuestionTitle(const std::string& source, const std::string& target);
QString mergeQuestionText(std::size_t documents, std::size_t children, const std::string& target,
                          const std::string& source);

Done mergeEntityAsked(QWidget* context, state::Container& container, std::shared_ptr<StructureWrites> writes,
                      const std::string& sourceId);

}  // namespace qavro::document_list
