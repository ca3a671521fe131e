#pragma once

// Screen geometry in the platform's global coordinates: origin at the top-left corner of the
// main display, y growing downwards. Event locations and accessibility frames share this space.

#include <algorithm>
#include <cmath>

namespace ml::companion::platform {

struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  bool operator==(const Rect&) const = default;
};

// CGRectIsNull: the null rectangle has an infinite origin.
inline bool isNull(const Rect& r) {
  return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

// CGRectIsEmpty: zero width or zero height, or the null rectangle.
inline bool isEmpty(const Rect& r) {
  return isNull(r) || r.size.width == 0 || r.size.height == 0;
}

// CGRectContainsPoint: the minimum edges belong to the rectangle, the maximum edges do not.
// A rectangle with a negative width or height is taken in its standardised form.
inline bool contains(const Rect& r, const Point& p) {
  if (isNull(r)) return false;
  const double minX = std::min(r.origin.x, r.origin.x + r.size.width);
  const double maxX = std::max(r.origin.x, r.origin.x + r.size.width);
  const double minY = std::min(r.origin.y, r.origin.y + r.size.height);
  const double maxY = std::max(r.origin.y, r.origin.y + r.size.height);
  return p.x >= minX && p.x < maxX && p.y >= minY && p.y < maxY;
}

}  // namespace ml::companion::platform
