/*
 * Checks the wire form of failures, the priorities of commands and the two kinds of content a
 * Value can hold. A failure takes two steps: failurePair turns a thrown exception into a JSON
 * array of type name, message and an optional errno, and rebuildFailure makes an exception from
 * such an array again. The tests run both steps in a row, then feed the second one arrays written
 * by hand with extra, unusable or absent elements. The functions are called directly, without a
 * running worker.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_vault_worker/protocol.h"
#include "vardle_domain/json_reader.h"

using namespace qavro::vault_worker;
using vardle::Json;

namespace {

TEST(Protocol, PrioritiesOfTheCommands) {
  // commit and state share priority 0 and graphFacts has 2; the last row shows that a name like
  // "unknown" gets 1.
  const std::vector<std::pair<std::string, int>> table = {
      {"commit", 0},     {"state", 0},      {"graph", 1},        {"forget", 1},
      {"graphFacts", 2}, {"indexCheck", 1}, {"warmIndex", 1},    {"index", 1},
      {"reminders", 1},  {"weekReview", 1}, {"historyMarks", 1}, {"unknown", 1},
  };
  for (const auto& [command, priority] : table)
    EXPECT_EQ(priorityOf(command), priority) << command;
}

// What is thrown in the worker, what crosses, and what the client rebuilds.
struct TransportCase {
  const char* name;
  // An exception_ptr lets one table hold thrown values of unrelated types, even the plain int 42.
  std::exception_ptr thrown;
  Json wire;
  std::string rebuiltType;
  std::string rebuiltMessage;
  // Compared only when a FileSystemError is rebuilt, so rows of other types leave it out.
  std::optional<int> rebuiltErrno = std::nullopt;
};

// Cuts a JSON text off after the colon to get a failure from the real parser. Null means that the
// parser accepted the text, which the caller has to check.
std::exception_ptr parserFailure() {
  try {
    (void)vardle::json_reader::parse("{\"a\":");
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(Protocol, FailuresCrossAsTypeNameAndMessageAndAreRebuiltByTypeName) {
  const std::exception_ptr parsed = parserFailure();
  // Rethrowing a null exception_ptr is undefined behaviour, so the test stops here if the parser
  // did not throw.
  ASSERT_TRUE(parsed);
  std::string parserMessage;
  try {
    std::rethrow_exception(parsed);
  } catch (const std::exception& e) {
    // The expected text comes from the exception itself, so a reworded parser message does not
    // break the table.
    parserMessage = e.what();
  }
  const std::vector<TransportCase> cases = {
      {"format", std::make_exception_ptr(vardle::FormatError("Stale aggregate revision")),
       Json::array({"FormatException", "Stale aggregate revision"}), "FormatError",
       "Stale aggregate revision"},
      {"parser", parsed, Json::array({"FormatException", Json(parserMessage)}), "FormatError", parserMessage},
      {"file system", std::make_exception_ptr(vardle::FileSystemError("Disk full", "/vault/x", ENOSPC)),
       Json::array({"FileSystemException", "Disk full", ENOSPC}), "FileSystemError", "Disk full", ENOSPC},
      {"file system without errno", std::make_exception_ptr(vardle::FileSystemError("Disk gone", "/vault/x")),
       Json::array({"FileSystemException", "Disk gone"}), "FileSystemError", "Disk gone"},
      {"state", std::make_exception_ptr(vardle::StateError("Unknown vault worker command")),
       Json::array({"StateError", "Unknown vault worker command"}), "StateError",
       "Unknown vault worker command"},
      {"type", std::make_exception_ptr(vardle::TypeError("expected string")),
       Json::array({"Error", "expected string"}), "Error", "expected string"},
      {"std", std::make_exception_ptr(std::runtime_error("bad_alloc-ish")),
       Json::array({"Error", "bad_alloc-ish"}), "Error", "bad_alloc-ish"},
      {"not an exception", std::make_exception_ptr(42), Json::array({"Error", "Unknown failure"}), "Error",
       "Unknown failure"},
  };
  for (const auto& c : cases) {
    const Json wire = failurePair(c.thrown);
    EXPECT_EQ(wire, c.wire) << c.name << ": " << wire.dump();
    try {
      std::rethrow_exception(rebuildFailure(wire));
    } catch (const vardle::FileSystemError& e) {
      // The wire has no place for the path: "/vault/x" goes in and an empty path comes out.
      EXPECT_EQ(e.path(), "") << c.name;
      EXPECT_EQ(e.osError(), c.rebuiltErrno) << c.name;
      EXPECT_EQ(std::string(e.typeName()), c.rebuiltType) << c.name;
      EXPECT_EQ(std::string(e.what()), c.rebuiltMessage) << c.name;
    } catch (const vardle::Error& e) {
      EXPECT_EQ(std::string(e.typeName()), c.rebuiltType) << c.name;
      EXPECT_EQ(std::string(e.what()), c.rebuiltMessage) << c.name;
    }
  }
}

// A reader takes the pair and skips what follows it unless it is an errno it
// can use.
TEST(Protocol, ElementsAfterThePairAreReadOnlyAsAFileSystemErrno) {
  struct Case {
    Json wire;
    std::string type;
    std::optional<int> osError;
  };
  // Only EACCES is kept. The text "13", the negative -1 and 2 to the power of 40, too large for a
  // 32-bit int, each give a FileSystemError without an errno; the 28 after a FormatException is
  // ignored.
  const std::vector<Case> cases = {
      {Json::array({"FileSystemException", "m", EACCES}), "FileSystemError", EACCES},
      {Json::array({"FileSystemException", "m", "13"}), "FileSystemError", std::nullopt},
      {Json::array({"FileSystemException", "m", -1}), "FileSystemError", std::nullopt},
      {Json::array({"FileSystemException", "m", std::int64_t{1} << 40}), "FileSystemError", std::nullopt},
      {Json::array({"FormatException", "m", 28}), "FormatError", std::nullopt},
      {Json::array({"StateError", "m", Json::object()}), "StateError", std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(rebuildFailure(c.wire));
    } catch (const vardle::FileSystemError& e) {
      EXPECT_EQ(e.osError(), c.osError) << c.wire.dump();
      EXPECT_EQ(std::string(e.typeName()), c.type);
    } catch (const vardle::Error& e) {
      EXPECT_EQ(std::string(e.typeName()), c.type) << c.wire.dump();
      EXPECT_EQ(std::string(e.what()), "m");
    }
  }
}

TEST(Protocol, AnUnknownTypeNameOrAMalformedPairGivesAPlainError) {
  // An unknown type name keeps its message, "bad". Without a complete pair the whole wire becomes
  // the message as JSON text, so the number 3 reads "3".
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({"ArgumentError", "bad"}), "bad"},
      {Json::array({"StateError"}), "[\"StateError\"]"},
      {Json(3), "3"},
  };
  for (const auto& [wire, message] : cases) {
    try {
      // An exception of another type passes the handler below and fails the test.
      std::rethrow_exception(rebuildFailure(wire));
    } catch (const PlainError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(Protocol, ValuesHoldJsonOrTypedValues) {
  const Value json = Json("x");
  const Value typed = Value::of(std::vector<int>{1, 2});
  EXPECT_TRUE(json.isJson());
  EXPECT_EQ(json.json(), Json("x"));
  EXPECT_FALSE(typed.isJson());
  ASSERT_TRUE(typed.as<std::vector<int>>());
  EXPECT_EQ(typed.as<std::vector<int>>()->size(), 2u);
  // Asking for a type the value does not hold gives a null pointer, whereas json() on a typed
  // value throws.
  EXPECT_EQ(json.as<std::vector<int>>(), nullptr);
  EXPECT_THROW((void)typed.json(), vardle::ArgumentError);
  EXPECT_TRUE(Value().json().isNull());
}

}  // namespace
