/*
 * Keeps a list of registrations in the order they were made and delivers each posted notification
 * to those that match, on the poster's thread. A post copies the matching entries under the
 * centre's lock and then calls them without it, so handlers can change the list freely. Removal
 * takes entries out of the list first and then clears their active flag, which a post already
 * under way checks before each call. The centre's lock and an entry's lock are never held
 * together.
 */
#include "platform/base/notification_center.h"

#include <algorithm>

#include "platform/base/log.h"

namespace korva {

struct NotificationCenter::Entry {
  NotificationCenter::Token token;
  const void* observer;
  std::string name;
  const void* object;
  Handler handler;

  std::mutex mutex;
  // Guarded by this entry's own mutex; the other fields stay as addObserver set them.
  bool active = true;

  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) && (!object || object == n.object);
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;
  return *center;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, std::string name,
                                                          const void* object, Handler handler) {
  auto entry = std::make_shared<Entry>();
  entry->observer = observer;
  entry->name = std::move(name);
  entry->object = object;
  entry->handler = std::move(handler);
  std::lock_guard<std::mutex> lock(mutex_);
  entry->token = nextToken_++;
  entries_.push_back(std::move(entry));
  // Read back through the list because `entry` was moved from on the line before.
  return entries_.back()->token;
}

void NotificationCenter::deactivate(std::vector<std::shared_ptr<Entry>> removed) {
  for (auto& entry : removed) {
    std::lock_guard<std::mutex> lock(entry->mutex);
    entry->active = false;
  }
}

void NotificationCenter::removeObserver(Token token) {
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e->token == token; });
    if (it != entries_.end()) {
      removed.push_back(std::move(*it));
      entries_.erase(it);
    }
  }
  // Done after the centre's lock is released. The handlers' captures are also let go outside it,
  // so a destructor among them may call the centre again.
  deactivate(std::move(removed));
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name,
                                        const void* object) {
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike remove_if, a partition leaves the rejected entries intact at the end, where they can
    // be collected. Removing A from [A1, B, A2] gives [B, A1, A2] with `keep` at A1, and the
    // survivors keep their delivery order.
    auto keep = std::stable_partition(entries_.begin(), entries_.end(), [&](const auto& e) {
      return !(e->observer == observer && (name.empty() || e->name == name) &&
               (!object || e->object == object));
    });
    removed.assign(std::make_move_iterator(keep), std::make_move_iterator(entries_.end()));
    entries_.erase(keep, entries_.end());
  }
  deactivate(std::move(removed));
}

bool NotificationCenter::isObserving(const void* observer, std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The name is compared literally, so a registration for every name, stored as an empty string,
  // does not count for a particular one.
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return e->observer == observer && e->name == name; });
}

void NotificationCenter::post(const Notification& notification) {
  // Shared pointers keep a handler alive even if it removes itself while running. Observers added
  // by a handler are not in this list and first hear of the next post.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      if (e->matches(notification)) matching.push_back(e);
    }
  }
  for (const auto& entry : matching) {
    {
      std::lock_guard<std::mutex> lock(entry->mutex);
      if (!entry->active) continue;  // removed meanwhile, perhaps by an earlier handler
    }
    log::runCatching("notification", "an observer of " + notification.name,
                     [&] { entry->handler(notification); });
  }
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo,
                              NotificationObjects objects) {
  post(Notification{std::move(name), object, std::move(userInfo), std::move(objects)});
}

}  // namespace korva
