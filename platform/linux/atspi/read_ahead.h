// Reading ahead: what the walk will ask of the elements of a list, asked of all of them at once
// when the list is read, so that a whole small window costs a few exchanges rather than one per
// request.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/linux/atspi/element.h"
#include "platform/linux/atspi/requests.h"

namespace platform::linux_ {

// GTK's bulk answer describes every object it had made when it was asked; those facts need no
// request of their own. They are this run's answers, so they hold until the first action or
// write.
void basicsFromBulk(AtspiElement& k);

// Whether the walk will list this element: on screen, a menu bar's title, or anything in the
// menu bar's own walk. Elements
// whose basics are missing count as listed, so that nothing is left out for want of an answer.
bool willBeListed(const AtspiElement& k);

class ReadAhead {
 public:
  ReadAhead(Requests& requests, Listings& listings) : requests_(requests), listings_(listings) {}

  // What the walk reads of the children of a list, asked of all of them at once when the list is
  // read. First the basics (states, role, name, description, child count) of those whose basics
  // the bulk answer does not give; then, for a short list, what the walk will read of each child
  // it lists, and only that: the rectangle, the text where the role shows it, the object
  // attributes where the label may come from them, and the child's own children list where it has
  // children. Below a short list the walk goes on level by level ahead of need, for a bounded
  // number of elements, so that a whole small window costs a few exchanges rather than one per
  // container. A long list (a table's cells) is classified by a few queries over the whole list
  // instead (classify), and the rest is read once the on-screen children are known
  // (prefetchDetails).
  void readAheadBelow(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // The rest for the listed children of a long list: at once for a short one, else a chunk at a
  // time as the walk reaches them (catchUp).
  void prefetchDetails(AtspiElement& parent,
                       const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // Reads the facts of `e` and of the next elements of its list's backlog.
  void catchUp(AtspiElement& e);

  // The basics of a part of a long list read child by child (see readBasics), a chunk at a time.
  void readBasicsOf(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids);

  // Elements read ahead together once the walk reaches the first of them.
  static constexpr size_t kChunk = 256;

 private:
  // The basics of every element of `level`, in one exchange for those the bulk answer does not
  // give; false when an exchange was needed and none took place.
  bool readBasics(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level);

  // What the walk will read of the listed elements of `level` beyond their basics, in one
  // exchange; false when an exchange was needed and none took place.
  bool readDetails(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& level);

  // For a long list, which children are on screen and what role most of them have, from a few
  // Collection queries over the whole list instead of two requests per child: the roles of a few
  // children are asked, then which children have each of those roles. The rest is read as the
  // walk reaches the children. False when the application did not answer.
  bool classify(AtspiElement& parent, const std::vector<std::shared_ptr<AtspiElement>>& kids);

  Requests& requests_;
  Listings& listings_;
};

}  // namespace platform::linux_
