// Whether typed text reached the field it was meant for: the application's focused text field is
// read before the keys are sent and again after, so that a reply never claims typing that did not
// arrive, or arrived other than typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace input {

// The focused element that holds text, and the text it holds.
struct Field {
  platform::ElementRef el;
  std::string label;
  std::string before;
};

// The application's focused text field, looked for through at most a few thousand elements of its
// windows and for at most 2 s; nothing where none is focused (a toolkit marks focus only while its
// window is active) or the focused element holds no text.
std::optional<Field> focusedField(platform::Accessibility& ax, int32_t pid);

// Whether `now` shows the typed text once more than `before` did (line breaks and tabs left out);
// nothing when the text is only line breaks and tabs.
std::optional<bool> showsTyped(const std::string& before, const std::string& now,
                               const std::string& typed);

enum class Arrived { kWhole, kNothing, kChanged, kUnknown };

// What the field holds once the typed text has had its time to arrive: the whole text (once more
// than before; line breaks and tabs, which a one-line field takes as keys, left out of the
// comparison), nothing new, something else, or nothing known (the field no longer answers, or the
// text was only line breaks and tabs). `now` receives the field's text.
Arrived arrival(platform::Accessibility& ax, platform::EventPoster& events, const Field& field,
                const std::string& typed, std::string* now);

}  // namespace input
