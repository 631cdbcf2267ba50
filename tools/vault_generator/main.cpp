// qavro-vault-generator: creates a vault of generated documents through the
// vault writer, for development and for measuring on vaults of a known size.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_storage/allocator_settings.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_worker/clock.h"

namespace {

using namespace vardle;

constexpr char kProgram[] = "qavro-vault-generator";

// The defaults are written out by hand. Those of the counts and the seed are set in
// VaultGenerationOptions and that of --device in parse, so a change there has to be repeated here.
constexpr char kHelp[] = R"(Usage: qavro-vault-generator --output <folder> [options]

Creates a new vault of generated documents through the vault writer: first
the documents in creating saves of a batch each, then edit saves that change
one or a few blocks of one or a few documents and now and then add one. The
content and the order of the saves follow from the seed.

Options:
  --output <folder>      the vault folder to create; it must not exist
  --device <folder>      the per-device folder the writer binds to the vault
                         (default: <output>.device)
  --documents <n>        documents written by the creating saves (default 200)
  --per-save <n>         documents in one creating save (default 100)
  --edit-saves <n>       edit saves after the creating ones (default 100)
  --seed <n>             seed of content and choices (default 1)
  --fixed-sources        take the clock and ids from the seed as well, so that
                         equal options give a byte-identical vault
  --quiet                no progress lines
  --help                 this text

The writer keeps a graph memo, so each save reads only what the one before
it added. Progress goes to standard error, the summary to standard output.
)";

// The options go on to the generator; the two flags steer only this program.
struct Arguments {
  testkit::VaultGenerationOptions options;
  bool quiet = false;
  bool help = false;
};

// A failure of the command line; the message goes out with a pointer to --help.
struct UsageError {
  std::string message;
};

std::int64_t count(std::string_view option, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parser stops at the first character that does not fit, so "12x" yields 12 with the end
  // before the "x" and is refused by the end test. Empty or overflowing text sets the error. "-5"
  // parses and is refused by its sign, while 0 passes.
  if (error != std::errc() || end != text.data() + text.size() || value < 0)
    throw UsageError{"invalid count for " + std::string(option) + ": " + std::string(text)};
  return value;
}

std::uint64_t seed(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing into an unsigned type accepts no minus sign, so "-1" is an error here rather than a
  // wrapped large number.
  if (error != std::errc() || end != text.data() + text.size())
    throw UsageError{"invalid seed: " + std::string(text)};
  return value;
}

// Reads the options from left to right, so a repeated one overrides the earlier. Checks that
// concern the whole command line wait until the loop is done.
Arguments parse(int argc, char** argv) {
  Arguments arguments;
  testkit::VaultGenerationOptions& o = arguments.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Advances the loop's own index, so the value is not read again as an option. For "--seed 7"
    // it returns "7" and the loop goes on behind it. The next word is taken whatever it looks
    // like, even if it begins with dashes.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError{std::string(option) + " needs a value"};
      return argv[++i];
    };
    if (option == "--help" || option == "-h") {
      arguments.help = true;
    } else if (option == "--output") {
      o.vaultDirectory = value();
    } else if (option == "--device") {
      o.localDirectory = value();
    } else if (option == "--documents") {
      o.documents = count(option, value());
    } else if (option == "--per-save") {
      o.documentsPerSave = count(option, value());
    } else if (option == "--edit-saves") {
      o.editSaves = count(option, value());
    } else if (option == "--seed") {
      o.seed = seed(value());
    } else if (option == "--fixed-sources") {
      o.fixedSources = true;
    } else if (option == "--quiet") {
      arguments.quiet = true;
    } else {
      throw UsageError{"unknown option " + std::string(option)};
    }
  }
  // Help needs no output folder, so it leaves before the required options are checked. An unknown
  // option or a bad value still throws, even beside --help.
  if (arguments.help) return arguments;
  if (o.vaultDirectory.empty()) throw UsageError{"--output is required"};
  // count() lets 0 through, which is fine for documents and edit saves but not for the size of a
  // batch.
  if (o.documentsPerSave < 1) throw UsageError{"--per-save must be at least 1"};
  // Derived after the loop so that the order of the options does not matter: "/tmp/v" gives
  // "/tmp/v.device".
  if (o.localDirectory.empty()) o.localDirectory = o.vaultDirectory + ".device";
  return arguments;
}

double secondsSince(vardle::worker::TimePoint start) {
  return std::chrono::duration<double>(vardle::worker::systemClock()->now() - start).count();
}

int run(Arguments arguments) {
  testkit::VaultGenerationOptions& options = arguments.options;
  // No second process may write through the same per-device folder.
  const std::unique_ptr<LocalWriterLock> lock =
      LocalWriterLock::tryAcquire(options.localDirectory, *vardle::FileSystem::posix());
  // A null lock means it was not obtained, and nothing has been generated yet. Otherwise the lock
  // is held until this function returns, so it covers the whole generation.
  if (!lock) {
    std::fprintf(stderr, "%s: another process writes through %s\n", kProgram, options.localDirectory.c_str());
    return 1;
  }

  const vardle::worker::TimePoint start = vardle::worker::systemClock()->now();
  if (!arguments.quiet) {
    // About twenty lines over the whole run.
    options.onSave = [start](const testkit::GenerationProgress& step) {
      // The lower bound of 1 keeps the remainder below from dividing by zero when there are fewer
      // than 20 saves. With 102 saves the step is 5, which gives 20 lines and one more for the
      // last save.
      const std::int64_t every = std::max<std::int64_t>(1, step.savesTotal / 20);
      if (step.savesDone % every != 0 && step.savesDone != step.savesTotal) return;
      std::fprintf(stderr, "save %lld/%lld, %lld documents, %.1f s\n", static_cast<long long>(step.savesDone),
                   static_cast<long long>(step.savesTotal), static_cast<long long>(step.documents),
                   secondsSince(start));
    };
  }
  const testkit::GeneratedVault vault = testkit::generateVault(options);
  std::printf("vault %s in %s\n", vault.vaultId.c_str(), options.vaultDirectory.c_str());
  std::printf("%zu documents, %lld creating saves, %lld edit saves, %lld edited blocks, %.1f s\n",
              vault.documentIds.size(), static_cast<long long>(vault.creatingSaves),
              static_cast<long long>(vault.editSaves), static_cast<long long>(vault.editedBlocks),
              secondsSince(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before parsing and generating, so that the settings are in place when the vault data is
  // allocated.
  allocator_settings::applyForVaultData();
  try {
    Arguments arguments = parse(argc, argv);
    if (arguments.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    return run(std::move(arguments));
  } catch (const UsageError& error) {
    // UsageError does not derive from std::exception, so it needs this handler of its own. Its
    // status 2 lets a caller tell a wrong command line from a failed run, which gives 1.
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, error.message.c_str());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 1;
  }
}
