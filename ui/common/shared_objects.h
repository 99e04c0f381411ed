// SharedObjects: the window's registry of shared objects, found by type and
// tag (the per-peer states of a session, the global hub, ...).
//
// Registering again under the same type and tag replaces the object, unless
// the one there is permanent. Permanent objects stay for the life of the
// window: remove() leaves them. Loop thread of its window only; reached as
// sharedObjects(ctx).
#pragma once

#include "bridge/window_context.h"

#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace tellmora {

class SharedObjects {
 public:
  template <class T>
  void registerObject(const QString& tag, std::shared_ptr<T> object) {
    put(std::type_index(typeid(T)), tag, std::move(object), false);
  }
  template <class T>
  void registerPermanent(const QString& tag, std::shared_ptr<T> object) {
    put(std::type_index(typeid(T)), tag, std::move(object), true);
  }
  // The object, or null when none is registered.
  template <class T>
  std::shared_ptr<T> find(const QString& tag) const {
    const auto found = entries_.find(Key{std::type_index(typeid(T)), tag});
    if (found == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second.object);
  }
  template <class T>
  bool isRegistered(const QString& tag) const {
    return entries_.count(Key{std::type_index(typeid(T)), tag}) > 0;
  }
  // False when nothing was removed (none there, or permanent).
  template <class T>
  bool remove(const QString& tag) {
    const auto found = entries_.find(Key{std::type_index(typeid(T)), tag});
    if (found == entries_.end() || found->second.permanent) return false;
    // Out of the registry before it goes, so its destructor sees it gone.
    auto object = std::move(found->second.object);
    entries_.erase(found);
    return true;
  }

 private:
  struct Key {
    std::type_index type;
    QString tag;
    bool operator<(const Key& other) const {
      if (type != other.type) return type < other.type;
      return tag < other.tag;
    }
  };
  struct Entry {
    std::shared_ptr<void> object;
    bool permanent = false;
  };
  void put(std::type_index type, const QString& tag, std::shared_ptr<void> object, bool permanent) {
    auto& entry = entries_[Key{type, tag}];
    if (entry.permanent && entry.object) return;
    auto previous = std::exchange(entry.object, std::move(object));
    entry.permanent = permanent;
  }

  std::map<Key, Entry> entries_;
};

inline SharedObjects& sharedObjects(bridge::WindowContext& ctx) {
  return ctx.slot<SharedObjects>();
}

}  // namespace tellmora
