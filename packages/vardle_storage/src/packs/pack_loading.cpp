#include "packs/pack_loading.h"

#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/revision_pack.h"
#include "vardle_storage/vault_graph.h"

namespace vardle::pack_loading {

void loadPack(transaction_reader::OpenTables& tables, FileSystem& files, const std::string& path,
              const std::string& vaultId, const ThinningIndex& thinning, const PackVouching& vouching) {
  std::vector<Json> records;
  try {
    records = revision_pack::readRevisionPack(files, path, vaultId);
    if (vouching.vouchedFor && vouching.vouchedFor(records)) {
      for (const Json& tx : records)
        for (const Json& revision : tx["revisions"].asArray())
          tables.verifiedRevisions.insert(revision["revisionHash"].asString());
    } else {
      for (const Json& tx : records)
        transaction_reader::validateTransaction(tx, vaultId);
      if (vouching.checked) vouching.checked(records);
    }
  } catch (const FormatError&) {
    tables.addIssue(graph_issue::kInvalidPack);
    return;
  } catch (const FileSystemError&) {
    tables.addIssue(graph_issue::kInvalidPack);
    return;
  } catch (const TypeError&) {
    tables.addIssue(graph_issue::kInvalidPack);
    return;
  }
  for (Json& tx : records)
    transaction_reader::acceptTransaction(tables, std::move(tx), thinning);
}

}  // namespace vardle::pack_loading
