// Reading another application's interface elements: attributes as text, children, windows,
// rectangles, action names and a short human label.
//
// Every operation is total: a failed request, a missing value or a value of an unexpected kind
// becomes an absent value, an empty list or the empty text, and the caller decides what that
// means. Nothing here retries, caches or logs, and each operation makes a fixed, small number of
// requests, because every request waits on another process.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ax {

// One attribute as text: a non-empty string, a number's decimal text (booleans arrive as numbers)
// or a URL's full text. An empty string and every other kind of value are absent. One request.
std::optional<std::string> attrStr(platform::Accessibility& ax, const platform::ElementRef& el,
                                   platform::Attr attr);

// The same, of a read already made.
std::optional<std::string> valueText(platform::AXResult read);

// The children (Attr::kChildren) in the service's order, at most `atMost` of them (the first ones);
// empty when unreadable or not a list of elements.
std::vector<platform::ElementRef> children(platform::Accessibility& ax,
                                           const platform::ElementRef& el,
                                           int64_t atMost = std::numeric_limits<int64_t>::max());
// The windows (Attr::kWindows) of an application element, likewise.
std::vector<platform::ElementRef> windows(platform::Accessibility& ax,
                                          const platform::ElementRef& app);

// The position and size as one rectangle, as reported (a negative size stays negative). Both
// are read before either is decoded, so a missing size still costs two requests.
std::optional<platform::Rect> frame(platform::Accessibility& ax, const platform::ElementRef& el);

// The element's action names in the service's order; empty when unreadable.
std::vector<std::string> actions(platform::Accessibility& ax, const platform::ElementRef& el);

// A short human name: the title, description, placeholder or help text, else the value of a static
// text among the first three children, else the subrole as replies show it unless it is a standard
// window's, else the empty text. Returned as found, never trimmed or cut. 1 to 12 requests.
std::string label(platform::Accessibility& ax, const platform::ElementRef& el);

// The element held by an attribute such as Attr::kParent or Attr::kMenuBar, or nothing when the
// read fails, yields no value or yields something other than one element.
std::optional<platform::ElementRef> elementAttr(platform::Accessibility& ax,
                                                const platform::ElementRef& el,
                                                platform::Attr attr);

}  // namespace ax
