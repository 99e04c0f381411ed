// One item of a per-session stream.
#pragma once

#include <QString>

#include <variant>

namespace tellmora::bridge {

// Tag 0: one session event, a JSON object as text (or the raw text "close").
struct EventToUI_Event {
  QString field0;
  bool operator==(const EventToUI_Event&) const = default;
};

// Tag 1: the frame of display `field0` is ready to be taken.
struct EventToUI_Rgba {
  int field0 = 0;
  bool operator==(const EventToUI_Rgba&) const = default;
};

// Tag 2: the frame of display `field0` went to a texture; `field1` is true for
// a GPU texture.
struct EventToUI_Texture {
  int field0 = 0;
  bool field1 = false;
  bool operator==(const EventToUI_Texture&) const = default;
};

using EventToUI = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture>;

}  // namespace tellmora::bridge
