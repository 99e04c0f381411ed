// Text helpers shared by the input model's parts (not for other callers).
#pragma once

#include <QPointF>
#include <QString>

#include <initializer_list>
#include <string>
#include <utility>

namespace tellmora::models::input_detail {

std::string utf8(const QString& text);
// Integer part (towards zero) as decimal text.
std::string truncText(double value);
// The core's name of one button bit ("left", "right", "wheel", "back",
// "forward"); empty for none or several.
QString buttonsName(int mask);
// A JSON object text of text members, in the order given.
std::string textObject(std::initializer_list<std::pair<const char*, std::string>> members);
bool finite(QPointF p);

}  // namespace tellmora::models::input_detail
