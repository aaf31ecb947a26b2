// Notification centres: a process-wide default centre and private ones.
//
// Observers register for a name (or every name) and optionally one posting
// object; post() delivers synchronously on the posting thread, in
// registration order, before it returns. No lock is held while a handler
// runs, so handlers may post, add and remove observers. A centre never
// copies or owns the objects it is given: they only identify posters and
// observers.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/value.h"

namespace korva {

// Objects a notification hands its observers beside the user info, which
// holds only values: each under a key, as a shared or a weak reference of one
// type, and read back with exactly that type (an object stored as a derived
// class is not found as its base). Handlers keep none past their call.
class NotificationObjects {
 public:
  // Replaces what `key` held.
  template <class T>
  void set(std::string key, std::shared_ptr<T> object) {
    put(std::move(key), std::any(std::move(object)));
  }
  template <class T>
  void setWeak(std::string key, std::weak_ptr<T> object) {
    put(std::move(key), std::any(std::move(object)));
  }

  // The object under `key` when it was stored as T and is still alive; null
  // for another key, another type or a weak reference whose object is gone.
  template <class T>
  std::shared_ptr<T> get(std::string_view key) const {
    const std::any* ref = find(key);
    if (ref == nullptr) return nullptr;
    if (const auto* shared = std::any_cast<std::shared_ptr<T>>(ref)) return *shared;
    if (const auto* weak = std::any_cast<std::weak_ptr<T>>(ref)) return weak->lock();
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool empty() const { return entries_.empty(); }

 private:
  void put(std::string key, std::any ref) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(ref);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(ref));
  }
  const std::any* find(std::string_view key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }

  std::vector<std::pair<std::string, std::any>> entries_;
};

struct Notification {
  Notification() = default;
  explicit Notification(std::string name, const void* object = nullptr, Value userInfo = {},
                        NotificationObjects objects = {})
      : name(std::move(name)),
        object(object),
        userInfo(std::move(userInfo)),
        objects(std::move(objects)) {}

  std::string name;
  const void* object = nullptr;
  Value userInfo;
  NotificationObjects objects;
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
  void post(std::string name, const void* object = nullptr, Value userInfo = {},
            NotificationObjects objects = {});

  struct Entry;

 private:
  void deactivate(std::vector<std::shared_ptr<Entry>> removed);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

}  // namespace korva
