/*
 * Maps command ids to handlers and hands ownership of each entry to the caller: adding returns a
 * Registration, whose release takes the entry out again by its serial. Several entries may share
 * an id; a run picks the newest, so releasing that one uncovers the one before it. A Registration
 * reaches the table through a weak link, and so does nothing if it is released after the table is
 * gone.
 */
#include "desktop_home/command_table.h"

#include <algorithm>

#include "vardle_domain/errors.h"

namespace qavro::home {

CommandTable::Registration& CommandTable::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Removes the entry held so far; otherwise its serial would be lost and the handler would stay
    // in the table.
    release();
    table_ = std::move(other.table_);
    serial_ = std::exchange(other.serial_, 0);
  }
  return *this;
}

void CommandTable::Registration::release() {
  // Serial 0 marks a registration that holds nothing, which makes a second release, or one after a
  // move, harmless.
  if (serial_ == 0) return;
  if (auto table = table_.lock()) (*table)->remove(serial_);
  serial_ = 0;
  table_.reset();
}

CommandTable::CommandTable(std::function<void(const std::string&)> unknown)
    : unknown_(std::move(unknown)), self_(std::make_shared<CommandTable*>(this)) {}

CommandTable::~CommandTable() = default;

CommandTable::Registration CommandTable::add(std::string commandId, Handler handler) {
  if (!handler) throw vardle::ArgumentError("Command needs an id and a handler");
  return addActing(std::move(commandId), [handler = std::move(handler)](const ActingSession&) { handler(); });
}

CommandTable::Registration CommandTable::addActing(std::string commandId, ActingHandler handler) {
  if (commandId.empty() || !handler) throw vardle::ArgumentError("Command needs an id and a handler");
  const std::uint64_t serial = nextSerial_++;
  entries_.push_back(Entry{serial, std::move(commandId), std::move(handler)});
  return Registration(self_, serial);
}

bool CommandTable::has(const std::string& commandId) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == commandId; });
}

void CommandTable::run(const std::string& commandId, const ActingSession& acting) {
  const auto latest =
      std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return e.id == commandId; });
  if (latest == entries_.rend()) {
    if (unknown_) unknown_(commandId);
    return;
  }
  // A copy: the handler may remove itself or add others while it runs.
  const ActingHandler handler = latest->handler;
  handler(acting);
}

void CommandTable::remove(std::uint64_t serial) {
  std::erase_if(entries_, [&](const Entry& e) { return e.serial == serial; });
}

}  // namespace qavro::home
