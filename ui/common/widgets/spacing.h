// Spacing around a screen element: each helper wraps `child` in a
// transparent box of its own with that much room on each side (start and
// end follow the layout direction). The box takes `child` as its child;
// put the returned box where the child would have gone.
//   margOnly / paddOnly(start, top, end, bottom)   each 0 when not given
//   margSymmetric / paddSymmetric(horizontal, vertical)
//   margAll / paddAll(value)
// Margins and paddings are the same box here: neither draws anything.
#pragma once

class QWidget;

namespace tellmora {

QWidget* margOnly(QWidget* child, int start = 0, int top = 0, int end = 0, int bottom = 0);
QWidget* margSymmetric(QWidget* child, int horizontal = 0, int vertical = 0);
QWidget* margAll(QWidget* child, int value);

QWidget* paddOnly(QWidget* child, int start = 0, int top = 0, int end = 0, int bottom = 0);
QWidget* paddSymmetric(QWidget* child, int horizontal = 0, int vertical = 0);
QWidget* paddAll(QWidget* child, int value);

}  // namespace tellmora
