/*
 * Keeps two maps from identifier to factory, one for requests and one for responses, behind one
 * mutex. The maps hold plain pointers and own nothing, so a factory must stay alive until it is
 * unregistered and callers have finished with the pointer a lookup gave them. Lookups return null
 * for an unknown identifier.
 */
#include "trace/protocol/ProtocolFactoryManager.h"

namespace tracesdk {

namespace {

template <class Map, class Factory>
void remove_if_same(Map& map, const Factory* factory) {
  if (factory == nullptr) return;
  // Only the factory that holds the entry may remove it, so a duplicate that
  // was ignored at registration cannot take the real one away on teardown.
  auto it = map.find(factory->factory_id());
  // If two factories share identifier 16, removing the second finds the first in the map and
  // leaves it there.
  if (it != map.end() && it->second == factory) map.erase(it);
}

template <class Map>
auto find_or_null(const Map& map, std::uint16_t id) -> typename Map::mapped_type {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

ProtocolFactoryManager& ProtocolFactoryManager::get_instance() {
  // Never destroyed: static registrars may unregister during process teardown.
  static ProtocolFactoryManager* const _s_instance = new ProtocolFactoryManager();
  return *_s_instance;
}

// emplace() does nothing when the identifier is taken, so the first factory registered stays and a
// later one is ignored without notice.
void ProtocolFactoryManager::register_request_factory(const ProtocolRequestBaseFactory* factory) {
  if (factory == nullptr) return;
  std::lock_guard lock(mutex_);
  requests_.emplace(factory->factory_id(), factory);
}

void ProtocolFactoryManager::register_response_factory(const ProtocolResponseBaseFactory* factory) {
  if (factory == nullptr) return;
  std::lock_guard lock(mutex_);
  responses_.emplace(factory->factory_id(), factory);
}

// Removes whichever factory holds the identifier, unlike the overload taking a pointer, which
// checks that it is the same one.
void ProtocolFactoryManager::unregister_request_factory(std::uint16_t id) {
  std::lock_guard lock(mutex_);
  requests_.erase(id);
}

void ProtocolFactoryManager::unregister_response_factory(std::uint16_t id) {
  std::lock_guard lock(mutex_);
  responses_.erase(id);
}

void ProtocolFactoryManager::unregister_request_factory(const ProtocolRequestBaseFactory* factory) {
  std::lock_guard lock(mutex_);
  remove_if_same(requests_, factory);
}

void ProtocolFactoryManager::unregister_response_factory(
    const ProtocolResponseBaseFactory* factory) {
  std::lock_guard lock(mutex_);
  remove_if_same(responses_, factory);
}

const ProtocolRequestBaseFactory* ProtocolFactoryManager::get_request_factory(
    std::uint16_t id) const {
  std::lock_guard lock(mutex_);
  return find_or_null(requests_, id);
}

const ProtocolResponseBaseFactory* ProtocolFactoryManager::get_response_factory(
    std::uint16_t id) const {
  // The lock covers only the lookup; the caller uses the returned pointer without it.
  std::lock_guard lock(mutex_);
  return find_or_null(responses_, id);
}

}  // namespace tracesdk
