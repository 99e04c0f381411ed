// The address book's readers of stored and served texts: the tag colours and
// the legacy book's document.
#include "models/address_book.h"

#include "common/helpers.h"
#include "common/zels/login.h"

#include "json/reader.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tellmora::models {

namespace {

using zel::json::Member;
using zel::json::Value;

bool hasColor(const TagColors& colors, const QString& tag) {
  return std::any_of(colors.begin(), colors.end(),
                     [&](const auto& entry) { return entry.first == tag; });
}

}  // namespace

// Reads the colours in member order and throws std::invalid_argument for malformed JSON, a
// non-object or a value that is not an integer, so a caller gets the complete list or none.
// {"work":4278190335} gives the single pair work, 4278190335.
TagColors decodeTagColors(const QString& text) {
  std::string why;
  const auto parsed = zel::json::parse(text.toStdString(), &why);
  if (!parsed) throw std::invalid_argument("tag_colors: " + why);
  if (!parsed->is_object()) throw std::invalid_argument("tag_colors: not an object");
  TagColors colors;
  for (const Member& member : parsed->as_object()) {
    const auto color = member.value.integer_as<std::int64_t>();
    if (!color) throw std::invalid_argument("tag_colors: \"" + member.key + "\" is not an integer");
    colors << qMakePair(QString::fromStdString(member.key), *color);
  }
  return colors;
}

QString encodeTagColors(const TagColors& colors) {
  Value::Object members;
  for (const auto& [tag, color] : colors)
    members.push_back(Member{tag.toStdString(), Value::integer(color)});
  return common::jsonText(Value::object(std::move(members)));
}

// Tags that already have a colour keep it. A colour picked here joins the list at once, so the
// next uncoloured tag sees it among the used ones.
void LegacyAb::colourNewTags() {
  TagColors colors = tagColors.value();
  for (const QString& tag : tags.value()) {
    if (hasColor(colors, tag)) continue;
    QList<QRgb> used;
    for (const auto& [name, value] : colors) used << static_cast<QRgb>(value);
    colors << qMakePair(tag, static_cast<std::int64_t>(common::str2color2(tag, used).rgba()));
  }
  tagColors.set(colors);
}

void LegacyAb::deserialize(const Value& document) {
  // The online flags survive by id across the reload, so they must be gathered before the peer
  // list is emptied below.
  QSet<QString> online;
  for (const auto& peer : peers->value()) {
    if (peer->online) online.insert(peer->id);
  }
  tags.set({});
  tagColors.set({});
  peers->set({});
  QStringList names;
  if (const Value* list = document.is_object() ? document.find("tags") : nullptr;
      list && list->is_array()) {
    for (const Value& tag : list->as_array())
      names << (tag.is_string() ? QString::fromStdString(tag.as_string()) : common::jsonText(tag));
  }
  tags.set(names);
  std::vector<std::shared_ptr<Peer>> list;
  if (const Value* items = document.is_object() ? document.find("peers") : nullptr;
      items && items->is_array()) {
    for (const Value& item : items->as_array())
      list.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
  }
  // A quota of 0 or less cuts nothing. Otherwise the first entries stay: five peers under a quota
  // of 2 leave the first two.
  if (licensedDevices > 0 && static_cast<int>(list.size()) > licensedDevices)
    list.resize(static_cast<std::size_t>(licensedDevices));
  for (const auto& peer : list) peer->online = online.contains(peer->id);
  peers->set(std::move(list));
  // A missing or non-string tag_colors leaves the colours empty, and the last step then picks one
  // per tag.
  if (const Value* colors = document.is_object() ? document.find("tag_colors") : nullptr;
      colors && colors->is_string()) {
    tagColors.set(decodeTagColors(QString::fromStdString(colors->as_string())));
  }
  // Runs after the stored colours are in place, so those win and only the tags without one get a
  // new colour.
  colourNewTags();
}

}  // namespace tellmora::models
