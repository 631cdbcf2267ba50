#pragma once

// The meeting header's widget, built anew from the draft at every rebuild
// of the pane: heading, date, start, end, participants, zone, location and
// link. Controls only report; the pane makes the changes.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "desktop_document_pane/meeting_draft.h"

namespace qavro::pane {

struct MeetingHeaderState {
  Json meeting;
  std::string documentId;
  bool readOnly = false;
  bool addingStartTime = false;
  bool addingEnd = false;
  std::optional<Day> pendingEndDate;
  i18n::Instant now;
};

struct MeetingHeaderActions {
  std::function<void(Day)> changeDate;
  std::function<void(int, int)> setStartTime;
  std::function<void(Day)> setEndDate;
  std::function<void(int, int)> setEndTime;
  std::function<void()> removeEnd;
  std::function<void()> addStartTime;
  std::function<void()> addEnd;
  std::function<void(const std::string&)> changeZone;
  std::function<void(const std::string& key, const std::string& text)> changeField;
  std::function<void(const std::string& personId)> removeParticipant;
  std::function<void()> chooseParticipant;
  std::function<std::string(const std::string&)> personName;
  std::function<void(const std::string&)> openWebLink;
};

// Object name "meeting-header".
QWidget* buildMeetingHeaderWidget(MeetingHeaderState state, MeetingHeaderActions actions, QWidget* parent);

}  // namespace qavro::pane
