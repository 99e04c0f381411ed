/*
 * Masks secrets in two passes: a JSON object is parsed, masked member by member and written again,
 * then the result is searched for a link query with a password. A pass that finds nothing to mask
 * hands back its input unchanged, so such texts keep their exact spelling. The list version adds
 * the one rule that needs a neighbour, the item after "--password".
 */
#include "common/log_masking.h"

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tellmora {

namespace {

QString mask() { return QStringLiteral("***"); }

bool isSecretMember(const std::string& key) { return key == "password" || key == "connToken"; }

void maskMembers(zel::json::Value& value) {
  if (value.is_object()) {
    for (auto& member : value.as_object()) {
      // A secret member's value is replaced whole, even an object or an array; null stays, as it
      // hides nothing.
      if (isSecretMember(member.key) && !member.value.is_null()) {
        member.value = zel::json::Value::string("***");
      } else {
        maskMembers(member.value);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) maskMembers(item);
  }
}

QString maskJsonObject(const QString& text) {
  if (!text.trimmed().startsWith(QLatin1Char('{'))) return text;
  auto parsed = zel::json::parse(text.toStdString());
  if (!parsed || !parsed->is_object()) return text;
  // The copy tells whether masking changed anything; if not, the original text goes back with its
  // own spacing.
  const zel::json::Value before = *parsed;
  maskMembers(*parsed);
  if (*parsed == before) return text;
  std::string out;
  zel::json::Writer writer(out);
  writer.value(*parsed);
  return QString::fromStdString(out);
}

// "...?a=1&password=x#f": the query's password values.
QString maskLinkQuery(const QString& text) {
  const auto mark = text.indexOf(u'?');
  if (mark < 0 || text.startsWith(QLatin1Char('{'))) return text;
  const auto hash = text.indexOf(u'#', mark);
  const qsizetype end = hash < 0 ? text.size() : hash;
  QStringList pairs = text.mid(mark + 1, end - mark - 1).split(u'&');
  bool masked = false;
  for (QString& pair : pairs) {
    const auto equals = pair.indexOf(u'=');
    if (pair.left(equals < 0 ? pair.size() : equals).toLower() != QLatin1String("password") ||
        equals < 0)
      continue;
    // Keeps the name as written: "PassWord=a" becomes "PassWord=***".
    pair = pair.left(equals + 1) + mask();
    masked = true;
  }
  if (!masked) return text;
  return text.left(mark + 1) + pairs.join(u'&') + text.mid(end);
}

}  // namespace

QString maskSecrets(const QString& text) { return maskLinkQuery(maskJsonObject(text)); }

QStringList maskSecrets(const QStringList& args) {
  QStringList masked;
  masked.reserve(args.size());
  bool afterPassword = false;
  for (const auto& arg : args) {
    masked << (afterPassword ? mask() : maskSecrets(arg));
    // Looks at the original item, not the masked one, so in "--password --password x" both later
    // items are hidden.
    afterPassword = arg == QLatin1String("--password");
  }
  return masked;
}

QString describeArgs(const QStringList& args) {
  return QLatin1Char('[') + maskSecrets(args).join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace tellmora
