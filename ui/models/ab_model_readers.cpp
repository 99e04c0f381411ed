// The address-book model's reader of the cache the core keeps for it.
#include "models/ab_model.h"

#include "common/zels/login.h"
#include "models/address_book.h"

#include "json/reader.h"

#include <algorithm>

namespace tellmora::models {

namespace {

using zel::json::Value;

// An item that isn't a string becomes its JSON text instead of being dropped: ["work", 7] gives
// work and 7.
QStringList textsOf(const Value& list) {
  QStringList out;
  for (const Value& item : list.as_array())
    out << (item.is_string() ? QString::fromStdString(item.as_string()) : common::jsonText(item));
  return out;
}

}  // namespace

// Builds the new books aside and puts them in place in one step at the end. Without an
// "ab_entries" list it returns before touching the present books or the current name.
void AbModel::restore(const Value& cache) {
  // Only the books in memory go: the core keeps its copy until the next save.
  const Value* entries = cache.find("ab_entries");
  if (!entries || !entries->is_array()) return;
  Books books;
  for (const Value& entry : entries->as_array()) {
    if (!entry.is_object()) continue;
    const Value* nameValue = entry.find("name");
    const Value* guidValue = entry.find("guid");
    const QString name = nameValue && nameValue->is_string()
                             ? QString::fromStdString(nameValue->as_string())
                             : QString();
    std::shared_ptr<BaseAb> ab;
    // The legacy book is told by its name alone and needs no guid. An entry with another name is
    // skipped unless its name and guid are both texts.
    if (name == QLatin1String(kLegacyAbName)) {
      ab = std::make_shared<LegacyAb>(ctx_, *this);
    } else {
      if (!nameValue || !nameValue->is_string() || !guidValue || !guidValue->is_string()) continue;
      common::AbProfile profile;
      profile.guid = QString::fromStdString(guidValue->as_string());
      profile.name = name;
      // A restored book gets the read rule, so Ab::canWrite is false for a shared one; the
      // personal book can be written all the same.
      profile.rule = common::ShareRule::read;
      ab = std::make_shared<Ab>(ctx_, *this, profile, name == QLatin1String(kPersonalAbName));
    }
    if (const Value* tags = entry.find("tags"); tags && tags->is_array())
      ab->tags.set(textsOf(*tags));
    if (const Value* peers = entry.find("peers"); peers && peers->is_array()) {
      std::vector<std::shared_ptr<Peer>> list;
      for (const Value& item : peers->as_array())
        list.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
      ab->peers->set(std::move(list));
    }
    if (const Value* colors = entry.find("tag_colors"); colors && colors->is_string()) {
      ab->tagColors.set(decodeTagColors(QString::fromStdString(colors->as_string())));
    }
    // Of two entries with the same name the later one stays, at its own place: Team, Ops, Team
    // gives Ops, Team.
    std::erase_if(books, [&](const auto& known) { return known->name() == ab->name(); });
    books.push_back(std::move(ab));
  }
  currentName.set(QString());
  addressBooks.set(std::move(books));
  if (!entries->as_array().empty()) callbackPeerUpdate();
}

}  // namespace tellmora::models
