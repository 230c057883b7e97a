#include "cli/mcp/tools.h"

#include <cmath>
#include <set>

#include "front/text.h"

namespace mcp {

namespace {

using Json = nlohmann::ordered_json;

const char* const kAppText =
    "The application: its name in any letter case (\"Mousepad\", \"firefox\"), its identifier, "
    "the first letters of its name, its executable's file name, or its process id written as a "
    "string (\"1234\"). Where a name fits several processes, the reply lists them with their "
    "process ids; pass the id then.";

Json app() {
  return {{"type", "string"}, {"minLength", 1}, {"description", kAppText}};
}

Json windowParam(const char* what) {
  return {{"type", "integer"},
          {"minimum", 0},
          {"description", std::string("Which of the application's windows ") + what +
                              ", as the windows tool numbers them (0 is the front-most)."}};
}

Json tool(const char* name, const char* title, const char* description, Json properties,
          std::vector<const char*> required, bool readOnly, bool idempotent) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  schema["additionalProperties"] = false;
  return {{"name", name},
          {"title", title},
          {"description", description},
          {"inputSchema", std::move(schema)},
          {"annotations",
           {{"title", title},
            {"readOnlyHint", readOnly},
            {"destructiveHint", !readOnly},
            {"idempotentHint", idempotent},
            {"openWorldHint", false}}}};
}

Json makeTools() {
  Json tools = Json::array();
  tools.push_back(
      tool("status", "Desktop status",
           "Whether this agent may read other applications' interfaces (accessibility) and capture "
           "their windows (screen_recording), whether the screen is locked, and which application "
           "is front-most. Call it first when other tools fail for every application.",
           Json::object(), {}, true, true));
  tools.push_back(tool(
      "ui_inspect", "Outline an application",
      "An indented outline of the application's interactive and textual elements, one line each: "
      "[id] Role \"label\" value=\"...\" @x,y WxH (screen points). The id (w0.3.1: window 0, "
      "then a child position per level; m.2: the menu bar) is what ui_act takes; ids are "
      "positions, so after the interface changes, inspect again. Long outlines are cut at "
      "max_items; pass window to read one window.",
      {{"app", app()},
       {"max_items",
        {{"type", "integer"},
         {"minimum", 1},
         {"maximum", 1500},
         {"default", 250},
         {"description", "At most this many lines (250 unless given, at most 1500)."}}},
       {"include_menu",
        {{"type", "boolean"},
         {"default", false},
         {"description", "Also outline the menu bar and its closed menus (ids m....)."}}},
       {"window", windowParam("to outline alone")}},
      {"app"}, true, true));
  tools.push_back(tool(
      "ui_find", "Find elements by label",
      "The elements whose label or value contains the text (any letter case), in the order the "
      "window shows them, at most 40, each as an outline line with its id. Searches the menus "
      "too. Cheaper than ui_inspect when you know what the element says.",
      {{"app", app()},
       {"label",
        {{"type", "string"}, {"minLength", 1}, {"description", "Text the label or value holds."}}},
       {"role",
        {{"type", "string"},
         {"description", "Only elements whose role contains this word (Button, TextField...)."}}}},
      {"app", "label"}, true, true));
  tools.push_back(tool(
      "ui_act", "Act on an element",
      "Press, focus, fill or read one element, chosen by id (from ui_inspect or ui_find) or by "
      "label (the best match: controls first, exact labels first; nth picks a later one). "
      "Prefer it to bg_click: it works on covered windows and says whether the application "
      "did it. An id listed earlier acts only while the element at that path is still what "
      "was listed; otherwise the reply says what changed. raise brings a window to the front; "
      "read returns a text field's whole text.",
      {{"app", app()},
       {"id",
        {{"type", "string"},
         {"pattern", "^(w(0|[1-9][0-9]*)|m)(\\.(0|[1-9][0-9]*))*$"},
         {"description", "An element id as ui_inspect or ui_find printed it (w0.3.1, m.2)."}}},
       {"label",
        {{"type", "string"},
         {"minLength", 1},
         {"description", "Instead of id: text the element's label or value holds."}}},
       {"role", {{"type", "string"}, {"description", "With label: only elements of this role."}}},
       {"nth",
        {{"type", "integer"},
         {"minimum", 0},
         {"default", 0},
         {"description", "With label: the position among the matches, 0 for the best."}}},
       {"action",
        {{"type", "string"},
         {"enum",
          {"press", "click", "focus", "set_value", "type", "show_menu", "raise",
           "scroll_to_visible", "read"}},
         {"default", "press"},
         {"description",
          "What to do (press unless given). set_value (or type) replaces the element's value "
          "with value."}}},
       {"value", {{"type", "string"}, {"description", "The new value, for set_value."}}}},
      {"app"}, false, false));
  tools.push_back(
      tool("windows", "List windows",
           "The application's windows as the window server lists them, front-most first: number, "
           "title, place and size in screen points. The number is the window parameter of "
           "app_screenshot and bg_click.",
           {{"app", app()}}, {"app"}, true, true));
  tools.push_back(tool(
      "app_screenshot", "Capture a window",
      "A picture of one window of the application (covered windows too, where the desktop "
      "allows), returned as an image. The picture is scaled down to max_side pixels on its long "
      "side; the text says how many window points one picture pixel is, so that a place read "
      "off the picture converts to bg_click's points exactly. out also saves the full picture "
      "as a PNG file.",
      {{"app", app()},
       {"window", windowParam("to capture")},
       {"out",
        {{"type", "string"},
         {"minLength", 1},
         {"description",
          "Also write the full-size PNG to this path (relative to the server's "
          "working folder)."}}},
       {"max_side",
        {{"type", "integer"},
         {"minimum", kMinMaxSide},
         {"maximum", kMaxMaxSide},
         {"default", kDefaultMaxSide},
         {"description", "The picture's longest side in pixels at most (1568 unless given)."}}}},
      {"app"}, true, true));
  tools.push_back(tool(
      "bg_click", "Click in a window",
      "A mouse click at a point of the window, given in points from the window's top-left "
      "(read off app_screenshot with its stated scale), without moving the pointer or raising "
      "the window where the desktop allows. Prefer ui_act where the element has an id.",
      {{"app", app()},
       {"x", {{"type", "number"}, {"description", "Points from the window's left edge."}}},
       {"y", {{"type", "number"}, {"description", "Points from the window's top edge."}}},
       {"window", windowParam("to click in")},
       {"button", {{"type", "string"}, {"enum", {"left", "right"}}, {"default", "left"}}},
       {"double", {{"type", "boolean"}, {"default", false}, {"description", "A double click."}}}},
      {"app", "x", "y"}, false, false));
  tools.push_back(tool(
      "bg_type", "Type text",
      "Types the text into the application's focused field, as keystrokes, without raising it. "
      "At most 5000 characters a call. To replace a field's whole value, ui_act set_value is "
      "surer.",
      {{"app", app()},
       {"text",
        {{"type", "string"}, {"minLength", 1}, {"description", "Typed exactly as given."}}}},
      {"app", "text"}, false, false));
  tools.push_back(
      tool("bg_keys", "Press keys",
           "Presses a key or key combination in the application: return, escape, tab, cmd+s, "
           "ctrl+shift+t (cmd is the desktop's Control key).",
           {{"app", app()},
            {"keys",
             {{"type", "string"},
              {"minLength", 1},
              {"description", "Keys joined by +, modifiers first (ctrl+s, shift+tab, f5)."}}}},
           {"app", "keys"}, false, false));
  tools.push_back(
      tool("doctor", "Check the desktop",
           "Whether this desktop is ready for the other tools: the display server, capture and "
           "background input here, the accessibility bus, and each application with windows, "
           "readable or not, with the switch that makes an unreadable one readable (for a person "
           "to set: the application must be started again with it). Call it when an application "
           "shows no elements.",
           Json::object(), {}, true, true));
  return tools;
}

const Json* findTool(std::string_view name) {
  for (const Json& t : toolList()) {
    if (t["name"].get_ref<const std::string&>() == name) return &t;
  }
  return nullptr;
}

std::string typeWord(const Json& property) {
  const std::string& type = property["type"].get_ref<const std::string&>();
  if (type == "integer") return "a whole number";
  if (type == "number") return "a number";
  if (type == "boolean") return "true or false";
  return "a string";
}

// Whether `value` has the property's type; an integer is a JSON number without a fraction.
bool hasType(const nlohmann::json& value, const Json& property) {
  const std::string& type = property["type"].get_ref<const std::string&>();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number() && std::isfinite(value.get<double>());
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double d = value.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15;
  }
  return false;
}

}  // namespace

const nlohmann::ordered_json& toolList() {
  static const Json tools = makeTools();
  return tools;
}

bool isTool(std::string_view name) {
  return findTool(name) != nullptr;
}

std::optional<std::string> argumentError(std::string_view name, const nlohmann::json& arguments) {
  const Json* t = findTool(name);
  if (!t) return "Unknown tool";
  const Json& schema = (*t)["inputSchema"];
  const Json& properties = schema["properties"];
  if (!arguments.is_null() && !arguments.is_object()) return "The arguments must be an object.";
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& given = arguments.is_object() ? arguments : kNone;
  for (auto it = given.begin(); it != given.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    if (!properties.contains(key)) {
      std::string known;
      for (const auto& [k, _] : properties.items()) known += (known.empty() ? "" : ", ") + k;
      return "Unknown parameter " + text::shown(key, text::kNameClusters) + " for " +
             std::string(name) +
             (known.empty() ? " (it takes none)." : " (it takes " + known + ").");
    }
    const Json& p = properties[key];
    if (!hasType(value, p)) return key + " must be " + typeWord(p) + ".";
    if (p.contains("minimum") && value.get<double>() < p["minimum"].get<double>()) {
      return key + " must be at least " + p["minimum"].dump() + ".";
    }
    if (p.contains("maximum") && value.get<double>() > p["maximum"].get<double>()) {
      return key + " must be at most " + p["maximum"].dump() + ".";
    }
    if (p.contains("minLength") && value.get_ref<const std::string&>().empty()) {
      return key + " must not be empty.";
    }
    if (p.contains("enum")) {
      const std::string word = text::lower(value.get_ref<const std::string&>());
      bool known = false;
      for (const Json& e : p["enum"]) known = known || e.get_ref<const std::string&>() == word;
      if (!known) return key + " must be one of " + p["enum"].dump() + ".";
    }
  }
  if (schema.contains("required")) {
    for (const Json& r : schema["required"]) {
      const std::string& key = r.get_ref<const std::string&>();
      if (!arguments.is_object() || !arguments.contains(key)) return key + " is required.";
    }
  }
  return std::nullopt;
}

}  // namespace mcp
