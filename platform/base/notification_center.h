// Notification centres: a process-wide default centre and private ones.
//
// Observers register for a name (or every name) and optionally one posting
// object; post() delivers synchronously on the posting thread, in
// registration order, before it returns. No lock is held while a handler
// runs, so handlers may post, add and remove observers. A centre never
// copies or owns the objects it is given: they only identify posters and
// observers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace korva {

struct Notification {
  std::string name;
  const void* object = nullptr;
  Value userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = std::uint64_t;

  // The process's default centre (never destroyed).
  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `handler` for notifications called `name` (every name when
  // empty) posted with `object` (any object when null). `observer` names the
  // registrant for removeObserver and isObserving; it may be null when the
  // token is used for removal. Registering twice delivers twice.
  Token addObserver(const void* observer, std::string name, const void* object, Handler handler);

  // Removes registrations. No call of a removed handler starts after this
  // returns; one already running on another thread is not waited for (the
  // remover may hold a lock that handler needs), so an observer that goes
  // away must not be reachable from a handler still running elsewhere.
  void removeObserver(Token token);
  // Removes the observer's registrations for `name` (every name when empty)
  // and `object` (every object when null).
  void removeObserver(const void* observer, std::string_view name = {},
                      const void* object = nullptr);

  // True when `observer` has a registration for exactly `name`.
  bool isObserving(const void* observer, std::string_view name) const;

  void post(const Notification& notification);
  void post(std::string name, const void* object = nullptr, Value userInfo = {});

  struct Entry;

 private:
  void deactivate(std::vector<std::shared_ptr<Entry>> removed);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

}  // namespace korva
