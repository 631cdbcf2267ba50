/*
 * Builds search indexes through prepareSearchIndexOffHeap and checks the result or failure that
 * reaches the caller. One test answers from a background instance, the other leaves the registry
 * empty so that the caller builds for itself. Both go through builtThrough, which turns an outcome
 * into a short text, so the two routes can be compared case by case. The main difference lies in
 * the failures: those from the instance arrive in reply forms, those of a local build as the
 * exceptions that were raised.
 */
#include "desktop_jobs/index_build_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "desktop_jobs/background_instance.h"
#include "job_test_support.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::jobs {
namespace {

namespace search_index = vardle::search_index;
using search_index::IndexBuildReport;
using test::Awaited;
using test::failureOf;
using vardle::worker::EventLoop;
using vardle::worker::PortRegistry;

// A vault of two documents (and its task inbox), one with a pending
// revision, and folders for their indexes.
struct BuildVaults {
  // Both vault paths are derived from `scratch`, so it must stay declared first: members are
  // initialised in the order of declaration, and the folder is then also destroyed last.
  BuildVaults() : vault(scratch / "vault"), incomplete(scratch / "incomplete", 2) {
    for (int document = 0; document < 2; ++document)
      vault.commit({vardle::testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())});
    // The 64 letters take the place of a hash that the fixture never commits, which is what leaves
    // this revision pending.
    incomplete.commit({vardle::testkit::snapshotRevision(incomplete.newDocument(1), {std::string(64, 'b')},
                                                         incomplete.author())});
  }
  vardle::testkit::ScratchDirectory scratch;
  vardle::testkit::VaultFolder vault;
  vardle::testkit::VaultFolder incomplete;
};

search_index::IndexBuildSources buildSources() {
  search_index::IndexBuildSources sources;
  sources.pdf = search_index::noPdfProgram();
  // The in-place road of an index folder named "old-schema" finds a file of
  // another schema version.
  sources.roads.inPlace = [](const search_index::IndexUpdateInput& input) -> std::optional<IndexBuildReport> {
    // Just the folder's last component counts, so a test chooses this failure by the folder name
    // alone. For other folders nullopt declines the in-place road and the build goes on another
    // way.
    if (std::filesystem::path(input.indexFolder).filename() == "old-schema")
      throw search_index::IndexSchemaChanged(21, 22);
    return std::nullopt;
  };
  return sources;
}

BackgroundServices indexServices(search_index::IndexBuildSources sources = buildSources()) {
  BackgroundServices services;
  // The lambda owns its copy of the sources, as it is called long after this function has
  // returned.
  services.indexBuild = [sources = std::move(sources)](const BackgroundRequest& request) {
    serveIndexBuildOnInstance(request, sources);
  };
  return services;
}

// "ok <documents>" or the failure as test::failureOf names it, with a
// service error's code and a VaultError's kind.
std::string builtThrough(PortRegistry& registry, const std::string& vault, const std::string& folder,
                         const std::optional<vardle::CancelToken>& token = std::nullopt) {
  EventLoop loop;
  Awaited<IndexBuildReport> built;
  // The sources given here serve a build by the caller itself; an instance uses those it was
  // started with.
  prepareSearchIndexOffHeap(loop, vault, folder, "", token, {}, built.callback(), buildSources(), registry);
  const vardle::worker::Outcome<IndexBuildReport> outcome = built.wait(loop);
  if (outcome.ok()) return "ok " + std::to_string(outcome.get().documents);
  try {
    // Rethrown so that the catch clauses can sort the failure by type; the final clause leaves
    // anything else to failureOf.
    std::rethrow_exception(outcome.error());
  } catch (const search_index::IndexBuildServiceError& failure) {
    return "service " + failure.code();
  } catch (const vardle::VaultError& failure) {
    return "VaultError " + std::string(vardle::vaultErrorKindName(failure.kind()));
  } catch (const search_index::IndexSchemaChanged& failure) {
    return "IndexSchemaChanged " + std::to_string(failure.from());
  } catch (...) {
    const auto [type, text] = failureOf(outcome.error());
    return type + " " + text;
  }
}

TEST(IndexBuildJobs, TheBackgroundInstanceAnswersInEveryReplyForm) {
  BuildVaults vaults;
  PortRegistry registry;
  auto instance = startBackgroundInstance(indexServices(), registry);
  const std::string vault = vaults.vault.directory();
  const vardle::CancelToken cancelled = vardle::CancelToken::inside(
      vaults.scratch.path(), "build", {.fileSystem = vardle::FileSystem::posix()});
  // Cancelled before the request is sent, so the outcome does not depend on how fast the build
  // runs.
  cancelled.cancel();

  // Three documents: the two committed ones and the task inbox.
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "index"), "ok 3");
  EXPECT_TRUE(std::filesystem::exists(vaults.scratch / "index/search.next.sqlite"));
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "index", cancelled), "VaultError cancelled");
  // An index folder inside the vault is refused. Through the instance the error's type survives
  // but its text is a general one; the local build below keeps the specific text.
  EXPECT_EQ(builtThrough(registry, vault, vault + "/index"), "FileSystemError Index build failed");
  EXPECT_EQ(builtThrough(registry, vaults.incomplete.directory(), vaults.scratch / "incomplete-index"),
            "FormatError Index build failed");
  // Here the type does not survive: the schema change arrives as a service error whose code is the
  // name, without the version numbers.
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "old-schema"), "service IndexSchemaChanged");
  instance->stop();

  // A thread that cannot be started, one that dies before it answers.
  BackgroundServices refusing = indexServices();
  // The refusal happens when the instance tries to start the build's thread, which gives the code
  // "spawn". The dying service below does get its thread but throws before it answers, which gives
  // "crash".
  refusing.startThread = [](const std::string&, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  instance = startBackgroundInstance(refusing, registry);
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "index"), "service spawn");
  instance->stop();
  BackgroundServices dying;
  dying.indexBuild = [](const BackgroundRequest&) { throw std::runtime_error("the build thread died"); };
  instance = startBackgroundInstance(dying, registry);
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "index"), "service crash");
  instance->stop();
}

TEST(IndexBuildJobs, WithoutTheBackgroundInstanceTheCallerBuildsItself) {
  BuildVaults vaults;
  // Nothing is registered here, and that alone sends the request down the local route.
  PortRegistry registry;
  const std::string vault = vaults.vault.directory();
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "index"), "ok 3");
  // Failures come as the build raised them, with their own texts.
  EXPECT_EQ(builtThrough(registry, vault, vault + "/index"),
            "FileSystemError " + std::string(search_index::kIndexOutsideVault));
  // The original exception arrives, so its from() value of 21 can still be read.
  EXPECT_EQ(builtThrough(registry, vault, vaults.scratch / "old-schema"), "IndexSchemaChanged 21");
}

}  // namespace
}  // namespace qavro::jobs
