// What the agent may ask of an application, by the toolkit that answers for it.
//
// Screen readers send one plain request at a time, and every toolkit is built to survive those.
// Anything beyond that (the toolkit's bulk answer, many requests in flight at once,
// Properties.GetAll, Collection queries) has crashed or frozen real applications: one GetAll kills
// Qt 5 and Qt 6 applications, and a Collection query that reaches a spreadsheet makes LibreOffice
// enumerate a billion cells. So each of these is switched on for a toolkit only where the
// end-to-end runs show it safe and giving exactly the answers of plain requests; an unknown toolkit
// gets plain requests.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_ {

struct Toolkit {
  std::string name;     // as the application reports it ("gtk", "Qt", "Gecko", ...)
  std::string version;  // likewise ("3.24.38")

  // Faster ways of asking, each allowed only where proven:
  bool bulkAnswer = false;  // the application's bulk answer (Cache.GetItems) may be asked and used
  // Many plain requests in flight at once (states, role, name, description, child count,
  // interfaces, rectangles, text, attributes, action count): what the walk will read of a list's
  // children is asked of all of them together. Answers are those of one request at a time.
  bool readAhead = false;
  bool propertiesAtOnce = false;  // Properties.GetAll (one kills Qt 5 and Qt 6 applications)
  // A short children list in one GetChildren request, for an object that does not manage its
  // descendants.
  bool childrenAtOnce = false;
  // Action names asked together with the count, before it is known: a toolkit that is asked for
  // an action beyond the count complains on its standard error (LibreOffice, once a request), so
  // elsewhere the names follow the count.
  bool actionNamesWithCount = false;
  bool collection = false;  // non-traversing Collection queries over a bounded children list
  // Where requests go: a connection to the application's own socket, where it offers one.
  bool peer = false;

  // Conventions of the toolkit that change how its answers read (not what may be asked):
  bool qt = false;  // labels without a Text interface, closed combo items kept SHOWING, ...
  // The Hyperlink interface is offered on most objects (Gecko, Chromium), so it says nothing of a
  // link: links have a role of their own there.
  bool hyperlinkEverywhere = false;
  // Every run of text is an object of its own besides being its parent's text (Chromium's static
  // text leaves): a paragraph "Hi" holds a static "Hi".
  bool textLeaves = false;
  // The toolkit never sets SHOWING (GTK 4.8): what is VISIBLE with a place of its own is shown.
  bool showingUnset = false;
  // Places are given relative to the element's window, whatever coordinates are asked (GTK 4,
  // which warns on every request for screen coordinates): they are asked relative to the window
  // and moved by the window's place on the screen.
  bool windowRelative = false;
  // Widgets without an accessible name are named by their class ("GtkButton") and buttons by their
  // label twice ("7 7") (GTK 4.8).
  bool classNames = false;
  // The toolkit may draw at any scale of its own, a fraction too (Qt's QT_SCALE_FACTOR or dots per
  // inch, Chromium's device scale factor from Xft.dpi, Java's uiScale). GTK, and what draws
  // through it, scales by whole numbers only (GDK_SCALE): there a window a little larger than its
  // content (shadows it does not announce) is not taken as drawn at a fraction.
  bool fractionalScales = false;
  // At a scale of its own, a web page's places are the window system's pixels while the browser's
  // own controls are in its scaled units (Chromium 156 at a device scale factor of 1.5: a page of
  // 1239x773 in a window it gives as 834x662).
  bool pageInPixels = false;
  // What another window covers loses SHOWING (Gecko): in a covered window, what is VISIBLE in the
  // document the window shows is what the user sees once the window is raised.
  bool coverClearsShowing = false;

  // A table that makes its cells on demand makes a new object for every cell asked for, even one
  // asked before, and keeps each as long as the table lives (LibreOffice's sheet: about 7 kB a
  // cell, so a walk listing the cells on screen left 4.5 MB behind every time). Such a table lists
  // no cells: a search reaches the cell its label names by reference.
  bool keepsCellsAsked = false;

  // How input reaches it: window-system events sent by another client are dropped (GTK 4 on X11
  // reads input through XInput 2 alone, which no client can send), so typed text is inserted at
  // the caret of its focused text field and a click presses what lies at the point, both through
  // the accessibility service.
  bool sentEventsIgnored = false;
  // Inserted text's length is counted in UTF-8 bytes (GTK 3 hands it to the entry as a byte
  // count, and cuts a text counted in characters short by its multi-byte characters).
  bool insertLengthInBytes = false;
};

// The traits of the toolkit an application names, with the application's own name (LibreOffice
// answers through GTK's bridge, with objects of its own).
Toolkit recogniseToolkit(std::string_view name, std::string_view version,
                         std::string_view applicationName);

}  // namespace platform::linux_
