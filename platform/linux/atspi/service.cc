// The accessibility service's entry points, each handed to the class that answers it.
#include "platform/linux/atspi/service.h"

#include <climits>
#include <cmath>

#include "platform/linux/atspi/accessibility.h"
#include "platform/vocabulary.h"

namespace platform::linux_ {

ElementRef AtspiAccessibility::createApplication(int32_t pid) {
  std::shared_ptr<AppState> state = bus_->available() ? bus_->app(pid) : nullptr;
  if (state) bus_->prepare(*state);
  if (!state) {
    state = std::make_shared<AppState>();
    state->pid = pid;
    state->gone = processGone(pid);
  }
  auto el = std::make_shared<AtspiElement>(state->root, state);
  el->isApp = true;
  el->role = ATSPI_ROLE_APPLICATION;
  return el;
}

void AtspiAccessibility::setMessagingTimeout(const ElementRef&, float seconds) {
  // One time-out for every application: a time-out seen anywhere spares the rest.
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  double ms = std::ceil(static_cast<double>(seconds) * 1000.0);
  bus_->setTimeoutMs(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

AXResult AtspiAccessibility::copyAttributeValue(const ElementRef& ref, Attr attr) {
  AtspiElement* e = cast(ref);
  if (!e) return fail(Outcome::kGone);
  refresh(*e);
  readAhead_.catchUp(*e);
  if (e->isApp) return app_.appAttribute(*e, attr);
  if (attr == Attr::kChildren) return children_.childrenRange(*e, 0, INT64_MAX);
  if (attr == Attr::kRole || attr == Attr::kSubrole) {
    Outcome code = roles_.ensureRole(*e);
    if (failed(code)) return fail(code);
    const std::string& s = attr == Attr::kRole ? e->axRole->role : e->axRole->subrole;
    if (s.empty())
      return fail(attr == Attr::kRole ? Outcome::kNoAnswer : Outcome::kNoSuchAttribute);
    return okText(s);
  }
  if (attr == Attr::kTitle) return reads_.titleRead(*e);
  if (attr == Attr::kDescription) return reads_.nameRead(*e, true);
  if (attr == Attr::kPlaceholderValue) return reads_.objectAttribute(*e, "placeholder-text");
  if (attr == Attr::kHelp) return fail(Outcome::kNoSuchAttribute);  // no help text before 2.54
  if (attr == Attr::kValue) return roles_.valueOf(*e);
  if (attr == Attr::kPosition || attr == Attr::kSize) {
    reads_.ensureExtents(*e);
    if (failed(e->extents->code)) return fail(e->extents->code);
    const Rect& r = e->extents->rect;
    if (attr == Attr::kPosition) return ok(AXValue{r.origin});
    return ok(AXValue{r.size});
  }
  if (attr == Attr::kParent) return reads_.parentOf(*e);
  if (attr == Attr::kFocused) return reads_.stateNumber(*e, ATSPI_STATE_FOCUSED);
  if (attr == Attr::kEnabled) {
    // Toolkits set both for a control that takes input; one alone still counts, so that only a
    // control its toolkit plainly marks as off is called disabled.
    AXResult sensitive = reads_.stateNumber(*e, ATSPI_STATE_SENSITIVE);
    if (failed(sensitive.code) || std::get<double>(sensitive.value->v) != 0) return sensitive;
    return reads_.stateNumber(*e, ATSPI_STATE_ENABLED);
  }
  if (attr == Attr::kKeyShortcut) return actions_.keyBinding(*e);
  if (attr == Attr::kMain) return reads_.stateNumber(*e, ATSPI_STATE_ACTIVE);
  return fail(Outcome::kNoSuchAttribute);
}

AXResult AtspiAccessibility::copyAttributeValues(const ElementRef& ref, Attr attr, int64_t index,
                                                 int64_t maxValues) {
  AtspiElement* e = cast(ref);
  if (!e || attr != Attr::kChildren || e->isApp)
    return Accessibility::copyAttributeValues(ref, attr, index, maxValues);
  refresh(*e);
  readAhead_.catchUp(*e);
  return children_.childrenRange(*e, index, maxValues);
}

AXResult AtspiAccessibility::copyActionNames(const ElementRef& ref) {
  AtspiElement* e = cast(ref);
  if (!e) return fail(Outcome::kGone);
  refresh(*e);
  readAhead_.catchUp(*e);
  AXArray names;
  if (!e->isApp) {
    Outcome code = actions_.ensureActions(*e);
    if (failed(code)) return fail(code);
    for (const MappedAction& a : *e->actions) names.push_back(AXValue{a.name});
    if (roles_.isWindow(*e)) names.push_back(AXValue{std::string(actionName(Action::kRaise))});
  }
  return ok(AXValue{std::move(names)});
}

Outcome AtspiAccessibility::performAction(const ElementRef& ref, Action action) {
  AtspiElement* e = cast(ref);
  if (!e) return Outcome::kGone;
  refresh(*e);
  if (e->isApp) return Outcome::kNoSuchAction;
  Outcome code = actions_.perform(*e, action);
  changed(*e);
  return code;
}

Outcome AtspiAccessibility::setAttributeValue(const ElementRef& ref, Attr attr,
                                              const AXWrite& value) {
  AtspiElement* e = cast(ref);
  if (!e) return Outcome::kGone;
  refresh(*e);
  if (e->isApp) return Outcome::kNoSuchAttribute;
  Outcome code = Outcome::kNoSuchAttribute;
  if (attr == Attr::kFocused) {
    const bool* on = std::get_if<bool>(&value);
    if (on && *on) code = actions_.grabFocus(*e);
  } else if (attr == Attr::kValue) {
    if (const std::string* text = std::get_if<std::string>(&value))
      code = actions_.setValue(*e, *text);
  } else if (attr == Attr::kSelectedText) {
    if (const std::string* text = std::get_if<std::string>(&value))
      code = actions_.insertAtCaret(*e, *text);
  }
  changed(*e);
  return code;
}

void AtspiAccessibility::forget(const ElementRef& ref) {
  if (AtspiElement* e = cast(ref)) changed(*e);
}

std::shared_ptr<Accessibility> makeAccessibility(std::shared_ptr<AtspiBus> bus,
                                                 std::shared_ptr<WindowPlaces> places) {
  return std::make_shared<AtspiAccessibility>(std::move(bus), std::move(places));
}

}  // namespace platform::linux_
