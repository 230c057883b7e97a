#include "search/resolve.h"

#include <gtest/gtest.h>

#include "desktops.h"

namespace {

using namespace testing_support;

json twoWindows() {
  return desktop(app({notesWindow(), manyButtons(2)}, notesMenuBar()));
}

TEST(Resolve, Paths) {
  struct Case {
    std::string id;
    std::optional<std::string> element;
  };
  const std::vector<Case> cases = {
      {"w0", "w0"},
      {"m", "m"},
      {"w0.1.0", "w0.1.0"},
      {"m.1", "m.1"},
      {"w1.1", "w1.1"},
      {"w0..1", "w0.1"},
      {".w0.1", "w0.1"},
      {"w0.1.", "w0.1"},
      {"w+1", "w1"},
      {"w01", "w1"},
      {"w-0", "w0"},
      {"w0.+2", "w0.2"},
      {"w0.002", "w0.2"},
      {"w", std::nullopt},
      {"w1x", std::nullopt},
      {"w0.a", std::nullopt},
      {"w0.1a", std::nullopt},
      {"w0. 1", std::nullopt},
      {"w0.+-1", std::nullopt},
      {"w0.+", std::nullopt},
      {"window1", std::nullopt},
      {"W0", std::nullopt},
      {"M", std::nullopt},
      {"m0", std::nullopt},
      {"x.0", std::nullopt},
      {"w2", std::nullopt},
      {"w0.99", std::nullopt},
      {"w0.3", std::nullopt},
      {"w0.2.0", std::nullopt},
      {"...", std::nullopt},
      {"w-1", std::nullopt},
      {"w0.-2", std::nullopt},
      {"w-9223372036854775808", std::nullopt},
      {"w9223372036854775808", std::nullopt},
      {"w0.99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Probe p = probe(twoWindows());
    std::optional<platform::ElementRef> el = search::resolve(p.ax(), p.app, c.id);
    ASSERT_EQ(el.has_value(), c.element.has_value());
    if (el) {
      EXPECT_EQ(sim::elementName(*el), *c.element);
    }
  }
}

// One list read per step, and the platform's own time-out: none is set here.
TEST(Resolve, RequestsInOrder) {
  Probe p = probe(twoWindows());
  ASSERT_TRUE(search::resolve(p.ax(), p.app, "w0.0.2").has_value());
  EXPECT_EQ(p.take(), (std::vector<std::string>{
                          "app_element 4242",
                          "read app AXWindows 0",
                          "read w0 AXChildren 0",
                          "read w0.0 AXChildren 0",
                      }));
  // Ids that name no root cost the application element and nothing more.
  for (const char* id : {"q.0", "...", "w", "w1x"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(search::resolve(p.ax(), p.app, id).has_value());
    EXPECT_EQ(p.take(), std::vector<std::string>{"app_element 4242"});
  }
}

TEST(Resolve, UnreadableRoots) {
  struct Case {
    const char* name;
    json app;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"menu bar fails", app({notesWindow()}, {{"error", -25204}}), "m"},
      {"menu bar absent", app({notesWindow()}), "m"},
      {"menu bar not an element", app({notesWindow()}, "menu"), "m"},
      {"windows fail", app({{"error", -25204}}), "w0"},
      {"children fail", app({window("W", {{"error", -25204}})}), "w0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p = probe(desktop(c.app));
    EXPECT_FALSE(search::resolve(p.ax(), p.app, c.id).has_value());
  }
}

}  // namespace
