#pragma once

// The window's commands by id, until the command catalogue exists: each
// screen registers the handlers of the command ids it owns ("document.create",
// "view.toggleInspector", ...) and the frame's buttons and key bindings run
// them through `Commands::run`. An id nobody registered runs nothing and is
// reported to the `unknown` hook (the program logs it).
//
// A registration lasts until its `Registration` is destroyed or `release`d;
// registering an id that is already taken replaces the earlier handler until
// the later registration ends (the earlier one is then in force again).
//
// Threads: user-interface thread only. A handler may register or remove
// commands, including itself, while it runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_home/acting_session.h"
#include "desktop_home/home_services.h"

namespace qavro::home {

class CommandTable final : public Commands {
 public:
  using Handler = std::function<void()>;
  // A handler told which session the command acts on (the second view's
  // when the command list was taken while its editor had the focus).
  using ActingHandler = std::function<void(const ActingSession& acting)>;

  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }
    void release();

   private:
    friend class CommandTable;
    Registration(std::weak_ptr<CommandTable*> table, std::uint64_t serial)
        : table_(std::move(table)), serial_(serial) {}
    std::weak_ptr<CommandTable*> table_;
    std::uint64_t serial_ = 0;
  };

  explicit CommandTable(std::function<void(const std::string& commandId)> unknown = {});
  ~CommandTable() override;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // ArgumentError "Command needs an id and a handler" for an empty id or handler.
  [[nodiscard]] Registration add(std::string commandId, Handler handler);
  [[nodiscard]] Registration addActing(std::string commandId, ActingHandler handler);
  bool has(const std::string& commandId) const;

  // Commands
  void installSource() override {}
  void removeSource() override {}
  void run(const std::string& commandId) override { run(commandId, ActingSession::mainView()); }
  void run(const std::string& commandId, const ActingSession& acting);
  bool available(const std::string& commandId) const override { return has(commandId); }

 private:
  struct Entry {
    std::uint64_t serial;
    std::string id;
    ActingHandler handler;
  };
  void remove(std::uint64_t serial);

  std::function<void(const std::string&)> unknown_;
  std::vector<Entry> entries_;  // later registrations after earlier ones
  std::uint64_t nextSerial_ = 1;
  std::shared_ptr<CommandTable*> self_;
};

}  // namespace qavro::home
