// Records of the account server's address books: a shared book as the server
// lists it, a tag with its colour, and the share rules.
//
// Readers throw std::invalid_argument on a mistyped value; the fetch that
// reads them fails with that text.
#pragma once

#include "json/value.h"

#include <QString>

#include <cstdint>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  QString note;
  int rule = 0;
  zel::json::Value info;  // may hold the book's default "password"

  // Absent or null values give the defaults.
  static AbProfile fromJson(const zel::json::Value& value);
  friend bool operator==(const AbProfile&, const AbProfile&) = default;
};

struct AbTag {
  QString name;
  std::int64_t color = 0;  // 32-bit ARGB

  // "color" must be an integer.
  static AbTag fromJson(const zel::json::Value& value);
};

struct ShareRule {
  static constexpr int read = 1;
  static constexpr int readWrite = 2;
  static constexpr int fullControl = 3;
  // "Read-only", "Read/Write", "Full Control" (translated); the number for
  // any other rule.
  static QString desc(bridge::WindowContext& ctx, int rule);
};

}  // namespace tellmora::common
