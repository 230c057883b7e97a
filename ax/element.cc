#include "ax/element.h"

#include <utility>

#include "front/params.h"
#include "front/text.h"
#include "platform/vocabulary.h"

namespace ax {

using platform::AXArray;
using platform::AXResult;
using platform::ElementRef;

namespace {

// The value of a successful read, or nothing.
std::optional<platform::AXValue> readValue(platform::Accessibility& ax, const ElementRef& el,
                                           platform::Attr attr) {
  AXResult r = ax.copyAttributeValue(el, attr);
  if (r.code != platform::Outcome::kOk) return std::nullopt;
  return std::move(r.value);
}

// A list of elements, or empty when any entry is something else: a half-understood list would
// shift every position after the odd entry, and positions are what element ids are made of.
std::vector<ElementRef> elementList(platform::Accessibility& ax, const ElementRef& el,
                                    platform::Attr attr,
                                    int64_t atMost = std::numeric_limits<int64_t>::max()) {
  std::optional<platform::AXValue> v;
  if (atMost == std::numeric_limits<int64_t>::max()) {
    v = readValue(ax, el, attr);
  } else {
    AXResult r = ax.copyAttributeValues(el, attr, 0, atMost);
    if (r.code == platform::Outcome::kOk) v = std::move(r.value);
  }
  if (!v) return {};
  AXArray* items = std::get_if<AXArray>(&v->v);
  if (!items) return {};
  std::vector<ElementRef> out;
  out.reserve(items->size());
  for (platform::AXValue& item : *items) {
    ElementRef* child = std::get_if<ElementRef>(&item.v);
    if (!child || !*child) return {};
    out.push_back(std::move(*child));
  }
  return out;
}

}  // namespace

std::optional<std::string> attrStr(platform::Accessibility& ax, const ElementRef& el,
                                   platform::Attr attr) {
  return valueText(ax.copyAttributeValue(el, attr));
}

std::optional<std::string> valueText(platform::AXResult read) {
  if (read.code != platform::Outcome::kOk || !read.value) return std::nullopt;
  std::optional<platform::AXValue> v = std::move(read.value);
  if (std::string* s = std::get_if<std::string>(&v->v)) {
    if (s->empty()) return std::nullopt;
    return std::move(*s);
  }
  if (const double* d = std::get_if<double>(&v->v)) return front::numberText(*d);
  if (platform::Url* u = std::get_if<platform::Url>(&v->v)) return std::move(u->text);
  return std::nullopt;
}

std::vector<ElementRef> children(platform::Accessibility& ax, const ElementRef& el,
                                 int64_t atMost) {
  return elementList(ax, el, platform::Attr::kChildren, atMost);
}

std::vector<ElementRef> windows(platform::Accessibility& ax, const ElementRef& app) {
  return elementList(ax, app, platform::Attr::kWindows);
}

std::optional<platform::Rect> frame(platform::Accessibility& ax, const ElementRef& el) {
  std::optional<platform::AXValue> position = readValue(ax, el, platform::Attr::kPosition);
  if (!position) return std::nullopt;
  std::optional<platform::AXValue> size = readValue(ax, el, platform::Attr::kSize);
  if (!size) return std::nullopt;
  const platform::Point* p = std::get_if<platform::Point>(&position->v);
  if (!p) return std::nullopt;
  const platform::Size* s = std::get_if<platform::Size>(&size->v);
  if (!s) return std::nullopt;
  return platform::Rect{*p, *s};
}

std::vector<std::string> actions(platform::Accessibility& ax, const ElementRef& el) {
  AXResult r = ax.copyActionNames(el);
  if (r.code != platform::Outcome::kOk || !r.value) return {};
  AXArray* items = std::get_if<AXArray>(&r.value->v);
  if (!items) return {};
  std::vector<std::string> out;
  out.reserve(items->size());
  for (platform::AXValue& item : *items) {
    std::string* name = std::get_if<std::string>(&item.v);
    if (!name) return {};
    out.push_back(std::move(*name));
  }
  return out;
}

std::string label(platform::Accessibility& ax, const ElementRef& el) {
  for (platform::Attr attr : {platform::Attr::kTitle, platform::Attr::kDescription,
                              platform::Attr::kPlaceholderValue, platform::Attr::kHelp}) {
    if (std::optional<std::string> s = attrStr(ax, el, attr)) return std::move(*s);
  }
  // Many toolkits leave a control unnamed and put its caption in a static text inside it; only
  // the first few children are looked at, so a large container costs little.
  std::vector<ElementRef> kids = children(ax, el, 3);
  const size_t examined = kids.size() < 3 ? kids.size() : 3;
  for (size_t i = 0; i < examined; ++i) {
    if (attrStr(ax, kids[i], platform::Attr::kRole).value_or("") != platform::kRoleStaticText)
      continue;
    if (std::optional<std::string> value = attrStr(ax, kids[i], platform::Attr::kValue)) {
      return std::move(*value);
    }
  }
  if (std::optional<std::string> subrole = attrStr(ax, el, platform::Attr::kSubrole)) {
    if (*subrole != platform::kRoleStandardWindow) return platform::roleWord(*subrole);
  }
  return "";
}

std::optional<ElementRef> elementAttr(platform::Accessibility& ax, const ElementRef& el,
                                      platform::Attr attr) {
  std::optional<platform::AXValue> v = readValue(ax, el, attr);
  if (!v) return std::nullopt;
  ElementRef* found = std::get_if<ElementRef>(&v->v);
  if (!found || !*found) return std::nullopt;
  return std::move(*found);
}

}  // namespace ax
