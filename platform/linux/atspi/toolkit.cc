#include "platform/linux/atspi/toolkit.h"

#include <algorithm>
#include <cctype>

namespace platform::linux_ {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

Toolkit recogniseToolkit(std::string_view name, std::string_view version,
                         std::string_view applicationName) {
  Toolkit t;
  t.name = std::string(name);
  t.version = std::string(version);
  t.qt = startsWithIgnoringCase(name, "qt");
  const bool chromium = equalsIgnoringCase(name, "chromium");
  t.hyperlinkEverywhere = equalsIgnoringCase(name, "gecko") || chromium;
  t.textLeaves = chromium;
  t.coverClearsShowing = equalsIgnoringCase(name, "gecko");
  t.fractionalScales = t.qt || chromium || equalsIgnoringCase(name, "J2SE-access-bridge");
  t.pageInPixels = chromium;
  const bool gtk4 = equalsIgnoringCase(name, "gtk") && version.substr(0, 2) == "4.";
  t.showingUnset = gtk4;
  t.windowRelative = gtk4;
  t.classNames = gtk4;
  t.sentEventsIgnored = gtk4;
  // The application's own socket carries the same one-at-a-time requests as the bus, without the
  // bus daemon's hop; every bridge that offers one (GTK's, and through it Firefox, LibreOffice and
  // Java's) has been read over it in the end-to-end runs.
  t.peer = true;
  // GTK 3 itself (3.24 measured); LibreOffice's objects behind GTK's bridge are its own, and its
  // spreadsheet table claims 2^31 - 1 children.
  const bool gtk3 = equalsIgnoringCase(name, "gtk") && version.substr(0, 2) == "3.";
  t.insertLengthInBytes = gtk3;
  const bool libreOffice = equalsIgnoringCase(applicationName, "soffice") ||
                           startsWithIgnoringCase(applicationName, "libreoffice");
  t.keepsCellsAsked = libreOffice;
  // Plain requests kept in flight were measured on each of these (up to 256 at once: the same
  // answers as one at a time, no complaint on the application's standard error, its memory flat
  // over fifty walks); an unknown toolkit is asked one request at a time.
  const bool known = gtk3 || gtk4 || t.qt || chromium || equalsIgnoringCase(name, "gecko") ||
                     equalsIgnoringCase(name, "J2SE-access-bridge");
#ifndef KAVIO_PLAIN_REQUESTS
  t.readAhead = known;
  // GTK 4.8 answers GetChildren with another list than its children one by one (ids went deeper
  // in its widget factory, text editor and file manager).
  t.childrenAtOnce = known && !gtk4;
  if (gtk3 && !libreOffice) {
    t.bulkAnswer = true;
    t.propertiesAtOnce = true;
    t.actionNamesWithCount = true;
    t.collection = true;
  }
#else
  // A build for tests only: every application is read with plain requests, one at a time, to
  // show that the faster ways never change an answer.
  (void)known;
#endif
  return t;
}

}  // namespace platform::linux_
