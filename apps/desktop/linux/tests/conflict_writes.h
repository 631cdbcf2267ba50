#pragma once

// Two devices writing one object at the same moment, for the runs of the
// program that meet objects in conflict.

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {

// `ours` committed by this device and, at the same moment, `theirs` by a
// second one, both on the object's current heads: two heads on one base.
inline void writeAtOnce(vardle::VaultWriter& writer, const vardle::Json& ours, const vardle::Json& theirs,
                        const std::string& operation) {
  const std::string id = ours["id"].asString();
  std::vector<std::string> current;
  for (const auto& head : vardle::testkit::openGraph(writer.vaultDirectory())->heads(id))
    current.push_back(head->revisionHash());
  const vardle::VaultWriter::ExpectedHeads base{{id, current}};
  bool fired = false;
  vardle::VaultWriter::Sources sources = vardle::testkit::realSources();
  sources.afterWriteStep = [&](std::string_view step) {
    if (step != "staged" || fired) return;
    fired = true;
    std::vector<vardle::Json> mine{ours};
    writer.beginWrite().commitSnapshots(mine, base, operation);
  };
  QTemporaryDir otherLocal;
  vardle::VaultWriter other =
      vardle::VaultWriter::open(writer.vaultDirectory(), otherLocal.path().toStdString(), sources);
  std::vector<vardle::Json> changed{theirs};
  other.beginWrite().commitSnapshots(changed, base, operation);
}

}  // namespace qavro::host
