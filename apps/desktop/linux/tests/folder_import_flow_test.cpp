// The folder import in the window built in the test's process, over a
// vault whose file system refuses the third transaction staged once the
// import started: of five notes two are created and kept, the status line
// says "2 von 5 Notizen importiert; der Rest wurde nicht angelegt.", and the
// vault holds exactly those two. The import is confirmed by pointer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <algorithm>
#include <atomic>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace folder_import_flow {

// Refuses the `failing`-th transaction staged after `arm` (the new file
// "<vault>/staging/<id>.json" a commit writes first), as a full disk would.
class RefusingTransactions final : public vardle::testkit::ForwardingFileSystem {
 public:
  void arm(int failing) {
    staged_ = 0;
    failing_ = failing;
  }
  int staged() const { return staged_; }
  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    if (failing_ > 0 && path.find("/staging/") != std::string::npos && path.ends_with(".json") &&
        ++staged_ == failing_)
      throw vardle::FileSystemError::fromErrno("create", path, ENOSPC);
    return ForwardingFileSystem::createNew(path);
  }

 private:
  std::atomic<int> staged_{0};
  std::atomic<int> failing_{0};
};

class FolderImportFlowTest : public WindowInProcessTest {
 protected:
  FolderImportFlowTest() { vaultFiles = refusing; }

  std::shared_ptr<RefusingTransactions> refusing = std::make_shared<RefusingTransactions>();
  vardle::testkit::TemporaryVault vault;
  QTemporaryDir sources;
};

TEST_F(FolderImportFlowTest, TheThirdOfFiveCreationsFailingKeepsTwoAndSaysTwoOfFive) {
  for (int i = 1; i <= 5; ++i) {
    QFile file(sources.filePath(QString("Notiz %1.md").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("# Eingelesen %1\n\nText %1\n").arg(i).toUtf8());
  }
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitFor([&] { return !home->busy(); }));
  const std::size_t before = vardle::testkit::openGraph(vault.path())->currentDocumentHeads().size();

  menuCommand("import.folder");
  // The folder dialog (typing into it is the import road test's part).
  ASSERT_TRUE(waitFor([&] { return window().findChild<QFileDialog*>() != nullptr; }));
  auto* dialog = window().findChild<QFileDialog*>();
  dialog->setDirectory(sources.path());
  dialog->selectFile(sources.path());
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(waitFor([&] {
    QWidget* confirm = find("folder-import-confirm");
    return confirm && confirm->isVisible() && confirm->isEnabled();
  }));
  settle();  // the dialog's entrance ends
  refusing->arm(3);
  click(find("folder-import-confirm"));
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == "2 von 5 Notizen importiert; der Rest wurde nicht angelegt.";
  })) << home->statusMessage()
      << ", staged " << refusing->staged();

  const auto graph = vardle::testkit::openGraph(vault.path());
  EXPECT_EQ(graph->currentDocumentHeads().size(), before + 2);
  std::vector<std::string> titles;
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const vardle::Json title = graph->heads(id).front()->state()["data"]["title"];
    if (title.isString() && title.asString().rfind("Eingelesen", 0) == 0) titles.push_back(title.asString());
  }
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Eingelesen 1", "Eingelesen 2"}));
}

}  // namespace folder_import_flow
}  // namespace qavro::host
