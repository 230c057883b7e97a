// The reply envelope: every run ends with exactly one JSON object and one newline.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace front {

// A reply dictionary. Keys keep the order in which the command added them.
struct Reply {
  nlohmann::ordered_json body;
};

// The error shape: "ok" false and "error" the message.
Reply fail(std::string message);
// The success shape: "ok" true and "output" the text.
Reply succeed(std::string output);

// The exact bytes of one reply line without its newline: compact JSON, or the fixed
// encode-failure text when the reply cannot be serialised (a text that is not valid UTF-8).
std::string encodeReply(const Reply& reply);

// Writes the reply as one write, then the newline as a second write, then ends the process with
// status 0. Only `main` calls this, so that tests can run commands in process.
[[noreturn]] void emit(const Reply& reply);
// From now on SIGINT, SIGTERM and SIGHUP end the run with a failure line of their own (unless the
// reply is already written) and exit status 0. Parts of the run that must finish first (giving
// borrowed keycodes back) hold the signals until they are done.
void replyWhenStopped();

// Either a value or the reply that ends the run. Preconditions and lookups return this, so that a
// failure travels up to the command body and from there to `main` as a value.
template <class T>
class OrReply {
 public:
  OrReply(T value) : value_(std::move(value)) {}
  OrReply(Reply reply) : reply_(std::move(reply)) {}
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  Reply& reply() { return reply_; }

 private:
  std::optional<T> value_;
  Reply reply_;
};

}  // namespace front
