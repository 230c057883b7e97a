// The reads of one element: its role, names, states, parent, place, attributes, values and action
// names, from what was read ahead, the bulk answer or the application.
#include "platform/linux/atspi/reads.h"

#include <algorithm>
#include <climits>

#include "platform/vocabulary.h"

namespace platform::linux_ {

AXResult Reads::nameRead(AtspiElement& e, bool description) {
  std::optional<std::string> known = description ? e.ahead.description : e.ahead.name;
  if (!known) {
    if (const BulkItem* item = bulkItem(e, e.obj))
      known = description ? item->description : item->name;
  }
  if (!known)
    return requests_.stringProperty(e, kAccessibleIface, description ? "Description" : "Name");
  if (Outcome c = aheadCode(e); failed(c)) return fail(c);
  return okText(*known);
}

namespace {

// "GtkButton", "AdwTabBar", "EditorSourceView": the type name GTK 4.8 gives a widget that has no
// name. GTK's and libadwaita's own types are known by their prefix; an application's own are
// words of three capitalised parts or more run together, which a label written for people seldom
// is ("LibreOffice" and "JavaScript" stay names).
bool isClassName(std::string_view s) {
  if (s.size() < 4 || s[0] < 'A' || s[0] > 'Z') return false;
  const bool letters = std::all_of(
      s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  if (!letters) return false;
  if ((s.substr(0, 3) == "Gtk" || s.substr(0, 3) == "Adw") && s[3] >= 'A' && s[3] <= 'Z')
    return true;
  int parts = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool upper = s[i] >= 'A' && s[i] <= 'Z';
    if (upper && (i == 0 || (s[i - 1] >= 'a' && s[i - 1] <= 'z'))) ++parts;
  }
  return parts >= 3;
}

// Blocks of text that a web page leaves unnamed: their text is what the user reads as them.
bool namedByItsText(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Reads::unrepeatedName(AtspiElement& e, std::string* name) {
  if (isClassName(*name)) {
    name->clear();
    return;
  }
  // "7 7" for a button whose label says "7": once, where its first child is that label.
  const size_t half = name->size() / 2;
  if (name->size() % 2 == 0 || (*name)[half] != ' ') return;
  const std::string_view once = std::string_view(*name).substr(0, half);
  if (once.empty() || once != std::string_view(*name).substr(half + 1)) return;
  std::optional<ObjectRef> child;
  if (failed(requests_.childAt(e, e.obj, 0, &child)) || !child ||
      requests_.nameOf(e, *child) != once)
    return;
  name->resize(half);
}

AXResult Reads::titleRead(AtspiElement& e) {
  AXResult name = nameRead(e, false);
  if (failed(name.code) || !name.value) return name;
  std::string* s = std::get_if<std::string>(&name.value->v);
  // Menu items of some GTK applications pad their names to line up the shortcuts beside them.
  if (s) *s = trimmed(*s);
  if (s && e.app->toolkit.classNames) unrepeatedName(e, s);
  if (s && s->empty() && !failed(atspiRole(e)) &&
      ((e.app->toolkit.textLeaves && namedByItsText(*e.role)) || *e.role == ATSPI_ROLE_PAGE)) {
    // Its runs of text are not listed beside it (see Children), or it is a document's page, which
    // nothing names: it is named by what it says, so that any of its text finds it.
    AXResult text = textOf(e);
    const std::string* t =
        !failed(text.code) && text.value ? std::get_if<std::string>(&text.value->v) : nullptr;
    if (t) return okText(withoutObjects(*t));
    return name;
  }
  if (!s || !s->empty() || failed(atspiRole(e)) || !roleTakesLabel(*e.role)) return name;
  // A control named only by a label beside it: the label's text.
  constexpr size_t kLabelsAtMost = 4;
  Answer a = requests_.ask(e, call(e.obj, kAccessibleIface, "GetRelationSet"));
  if (failed(a.code)) return name;
  std::optional<std::vector<ObjectRef>> labels =
      decodeRelation(a.reply, ATSPI_RELATION_LABELLED_BY, kLabelsAtMost);
  if (!labels) return name;
  for (const ObjectRef& label : *labels) {
    std::string text = trimmed(requests_.nameOf(e, label));
    if (e.app->toolkit.classNames && isClassName(text)) continue;
    if (!text.empty()) return okText(std::move(text));
  }
  return name;
}

Outcome Reads::atspiRole(AtspiElement& e) {
  if (e.role) return Outcome::kOk;
  AtspiRole role;
  if (Outcome c = requests_.roleOf(e, e.obj, &role); failed(c)) return c;
  e.role = role;
  return Outcome::kOk;
}

AXResult Reads::stateNumber(AtspiElement& e, AtspiStateType state) {
  Outcome code;
  std::optional<StateSet> set = requests_.states(e, e.obj, &code);
  if (!set) return fail(failed(code) ? code : Outcome::kNoAnswer);
  return okNumber(set->contains(state) ? 1 : 0);
}

std::optional<AtspiRole> Reads::parentRoleOf(AtspiElement& e) {
  if (e.parentRole) return e.parentRole;
  std::optional<ObjectRef> parent;
  if (failed(requests_.parentOfObject(e, e.obj, &parent)) || !parent) return std::nullopt;
  AtspiRole role;
  if (failed(requests_.roleOf(e, *parent, &role))) return std::nullopt;
  e.parentRole = role;
  return role;
}

void Reads::ensureExtents(AtspiElement& e) {
  if (e.extents) return;
  Extents x;
  // In the menu bar's own walk, an item of a closed menu is nowhere on screen, though Qt places
  // it within the menu as it would stand when open (at 0,104): not asked at all.
  if (e.inMenuBar) {
    Outcome code;
    std::optional<StateSet> set = requests_.states(e, e.obj, &code);
    if (set && !set->contains(ATSPI_STATE_SHOWING)) {
      x.code = Outcome::kNoValue;
      e.extents = x;
      return;
    }
  }
  std::optional<Box> rect;
  if (e.ahead.extents) {
    // An answer to the rectangle request says the element has one.
    rect = e.ahead.extents;
    x.code = aheadCode(e);
  } else {
    bool component = false;
    x.code = requests_.offers(e, e.obj, "Component", &component);
    if (!failed(x.code) && !component) x.code = Outcome::kNoSuchAttribute;
    if (!failed(x.code)) {
      Answer a = requests_.ask(e, extentsRequest(e, e.obj));
      x.code = a.code;
      if (!failed(x.code)) {
        rect = decodeRect(a.reply);
        if (!rect) x.code = Outcome::kNoAnswer;
      }
    }
  }
  // GTK reports INT_MIN for a widget that has no place on screen.
  if (!failed(x.code) && (rect->x == INT_MIN || rect->y == INT_MIN)) x.code = Outcome::kNoValue;
  // Relative to the window, or in the toolkit's own units, where the toolkit places so: moved to
  // where the window is, in the window system's pixels.
  const WindowFrame* frame = e.frame.get();
  // A web page is placed in pixels, where the browser scales its own controls.
  if (frame && !frame->screen && e.app->toolkit.pageInPixels && !failed(atspiRole(e)) &&
      *e.role == ATSPI_ROLE_DOCUMENT_WEB)
    frame = nullptr;
  if (!failed(x.code)) {
    x.rect = frame ? frame->onScreen(rect->x, rect->y, rect->width, rect->height)
                   : Rect{{double(rect->x), double(rect->y)},
                          {double(rect->width), double(rect->height)}};
  }
  e.extents = x;
}

AXResult Reads::parentOf(AtspiElement& e) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return fail(c);
  std::optional<ObjectRef> parent;
  if (Outcome c = requests_.parentOfObject(e, e.obj, &parent); failed(c)) return fail(c);
  if (!parent) return fail(Outcome::kNoValue);
  AtspiRole role;
  if (Outcome c = requests_.roleOf(e, *parent, &role); failed(c)) return fail(c);
  if (role == ATSPI_ROLE_APPLICATION) {
    auto app = std::make_shared<AtspiElement>(e.app->root, e.app);
    app->isApp = true;
    app->role = ATSPI_ROLE_APPLICATION;
    app->generation = e.app->generation;
    return ok(AXValue{ElementRef(app)});
  }
  auto el = wrap(std::move(*parent), e, e.inMenuBar && role != ATSPI_ROLE_MENU_BAR, std::nullopt);
  cast(el)->role = role;
  return ok(AXValue{el});
}

AXResult Reads::objectAttribute(AtspiElement& e, const char* key) {
  if (Outcome c = AtspiBus::before(*e.app); failed(c)) return fail(c);
  std::map<std::string, std::string> asked;
  const std::map<std::string, std::string>* attrs = nullptr;
  if (e.ahead.attributes) {
    attrs = &*e.ahead.attributes;
  } else {
    Answer a = requests_.ask(e, call(e.obj, kAccessibleIface, "GetAttributes"));
    if (failed(a.code)) return fail(a.code);
    std::optional<std::map<std::string, std::string>> got = decodeAttributes(a.reply);
    if (!got) return fail(Outcome::kNoAnswer);
    asked = std::move(*got);
    attrs = &asked;
  }
  auto it = attrs->find(key);
  if (it == attrs->end()) return fail(Outcome::kNoValue);
  return okText(it->second);
}

AXResult Reads::textOf(AtspiElement& e) {
  // An answer to the text request says the element has text.
  if (e.ahead.text) {
    if (Outcome c = aheadCode(e); failed(c)) return fail(c);
    if (!e.ahead.text->empty()) return okText(*e.ahead.text);
    return counted(e);
  }
  bool text = false;
  if (!e.ahead.noText) {
    if (Outcome c = requests_.offers(e, e.obj, "Text", &text); failed(c)) return fail(c);
  }
  // Qt labels have no Text interface: their name is their text. A name GTK 4.8 made of a type
  // name ("NautilusGridCell") is no text.
  if (!text) {
    AXResult name = nameRead(e, false);
    const std::string* s =
        !failed(name.code) && name.value ? std::get_if<std::string>(&name.value->v) : nullptr;
    if (s && e.app->toolkit.classNames && isClassName(*s)) return fail(Outcome::kNoValue);
    return name;
  }
  Answer a = requests_.ask(e, textCall(e.obj));
  if (failed(a.code)) return fail(a.code);
  std::optional<std::string> s = decodeString(a.reply);
  if (!s) return fail(Outcome::kNoAnswer);
  if (s->empty()) return counted(e);
  return okText(std::move(*s));
}

AXResult Reads::counted(AtspiElement& e) {
  // GTK 4.8 answers "" to a request for the whole text, whatever the element holds; its count of
  // characters is right, and a request up to that count gets the text.
  dbus_int32_t count = 0;
  if (Outcome c =
          requests_.property(e, e.obj, kTextIface, "CharacterCount", DBUS_TYPE_INT32, &count);
      failed(c) || count <= 0) {
    return hungOrGone(c) ? fail(c) : okText("");
  }
  Answer a = requests_.ask(e, textCall(e.obj, count));
  if (failed(a.code)) return fail(a.code);
  std::optional<std::string> s = decodeString(a.reply);
  // A text that counts characters but never gives them is unknown, not empty.
  if (!s || s->empty()) return fail(Outcome::kNoValue);
  e.ahead.text = *s;
  return okText(std::move(*s));
}

AXResult Reads::numberOf(AtspiElement& e) {
  if (e.ahead.number) {
    if (Outcome c = aheadCode(e); failed(c)) return fail(c);
    return okNumber(*e.ahead.number);
  }
  bool value = false;
  if (Outcome c = requests_.offers(e, e.obj, "Value", &value); failed(c)) return fail(c);
  if (!value) return fail(Outcome::kNoSuchAttribute);
  double d = 0;
  if (Outcome c = requests_.currentValue(e, e.obj, &d); failed(c)) return fail(c);
  return okNumber(d);
}

AXResult Reads::uriOf(AtspiElement& e) {
  bool link = false;
  if (Outcome c = requests_.offers(e, e.obj, "Hyperlink", &link); failed(c)) return fail(c);
  if (!link) return fail(Outcome::kNoValue);
  Answer a = requests_.ask(e, callInt(e.obj, kHyperlinkIface, "GetURI", 0));
  if (failed(a.code)) return fail(a.code);
  std::optional<std::string> uri = decodeString(a.reply);
  if (!uri || uri->empty()) return fail(Outcome::kNoValue);
  return ok(AXValue{Url{*uri}});
}

AXResult Reads::shownChoice(AtspiElement& e) {
  // GTK names a drop-down by the item it shows; web engines name it by its label and show the item
  // as the selected child of its list. The selection is asked of the drop-down, then of its first
  // child: one item each, never the list.
  ObjectRef holder = e.obj;
  for (int level = 0; level < 2; ++level) {
    if (requests_.offers(e, holder, "Selection")) {
      Answer a = requests_.ask(e, callInt(holder, kSelectionIface, "GetSelectedChild", 0));
      if (hungOrGone(a.code)) return fail(a.code);
      std::optional<std::optional<ObjectRef>> item =
          failed(a.code) ? std::nullopt : decodeRef(a.reply);
      if (item && *item && own(e, **item)) {
        std::string name = requests_.nameOf(e, **item);
        if (!name.empty()) return okText(std::move(name));
      }
    }
    if (level == 1) break;
    int n = 0;
    if (failed(requests_.childCount(e, holder, &n)) || n < 1) break;
    Answer first = requests_.ask(e, callInt(holder, kAccessibleIface, "GetChildAtIndex", 0));
    std::optional<std::optional<ObjectRef>> child =
        failed(first.code) ? std::nullopt : decodeRef(first.reply);
    if (!child || !*child || !own(e, **child)) break;
    holder = std::move(**child);
  }
  return nameRead(e, false);
}

Outcome Reads::rawActionNames(AtspiElement& e, std::vector<std::string>* out) {
  if (e.ahead.actionNames) {
    if (Outcome c = aheadCode(e); failed(c)) return c;
    *out = *e.ahead.actionNames;
    return Outcome::kOk;
  }
  bool action = false;
  if (Outcome c = requests_.offers(e, e.obj, "Action", &action); failed(c)) return c;
  if (!action) return Outcome::kOk;
  dbus_int32_t n = 0;
  if (Outcome c = requests_.property(e, e.obj, kActionIface, "NActions", DBUS_TYPE_INT32, &n);
      failed(c))
    return c;
  // An element has a handful of actions; a count beyond this is not asked through.
  const dbus_int32_t count = std::clamp<dbus_int32_t>(n, 0, kMaxActions);
  for (dbus_int32_t i = 0; i < count; ++i) {
    Answer name = requests_.ask(e, actionNameCall(e.obj, i));
    if (failed(name.code)) return name.code;
    std::optional<std::string> s = decodeString(name.reply);
    if (!s) return Outcome::kNoAnswer;
    out->push_back(std::move(*s));
  }
  return Outcome::kOk;
}

}  // namespace platform::linux_
