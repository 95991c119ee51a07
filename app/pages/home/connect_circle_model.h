#pragma once
// What the connect circle shows and how big it is, without GTK. Pure functions; thread-safe.

namespace vostrel::pages {

// The circle's diameter in logical pixels for a view of `width` x `height`: 128 up to a view twice
// as tall as wide, growing to 156 at 2.45 times as tall.
double connectSizeFor(double width, double height);

}  // namespace vostrel::pages
