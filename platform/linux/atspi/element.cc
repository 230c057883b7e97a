// Element handles and the memos of one generation.
#include "platform/linux/atspi/element.h"

namespace platform::linux_ {

void refresh(AtspiElement& e) {
  if (e.generation == e.app->generation) return;
  e.generation = e.app->generation;
  e.role.reset();
  e.axRole.reset();
  e.listing = nullptr;
  e.windows.reset();
  e.firstMade = nullptr;
  e.extents.reset();
  e.actions.reset();
  e.ahead = Ahead{};
  e.backlog.reset();
}

void changed(AtspiElement& e) {
  e.app->generation++;
  e.app->bulkUsable = false;
  e.app->answered.clear();
  refresh(e);
}

std::shared_ptr<AtspiElement> wrap(ObjectRef o, const AtspiElement& from, bool inMenuBar,
                                   std::optional<AtspiRole> parentRole) {
  auto el = std::make_shared<AtspiElement>(std::move(o), from.app);
  el->generation = from.app->generation;
  el->inMenuBar = inMenuBar;
  el->parentRole = parentRole;
  el->covered = from.covered;
  el->frame = from.frame;
  // What a web page holds is placed in pixels, where the browser scales its own controls.
  if (parentRole == ATSPI_ROLE_DOCUMENT_WEB && from.app->toolkit.pageInPixels && el->frame &&
      !el->frame->screen)
    el->frame = nullptr;
  el->popup = from.popup;
  return el;
}

Listing& Listings::of(AtspiElement& e) {
  if (e.listing) return *e.listing;
  std::string key = e.obj.bus;
  key += '\n';
  key += e.obj.path;
  key += e.inMenuBar ? "\nmenu\n" : "\n\n";
  key += std::to_string(e.app->generation);
  std::unique_ptr<Listing>& l = listings_[key];
  if (!l) l = std::make_unique<Listing>();
  e.listing = l.get();
  return *l;
}

}  // namespace platform::linux_
