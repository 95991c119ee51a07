#pragma once
// An interface element (a widget or what builds one) as a record holds it. The records library
// does not link the toolkit, so the element is opaque here and the UI kit derives its elements
// from it. Records compare elements by identity: the very same object.
//
// Elements are created and used on the UI thread; a record may hold one anywhere.

#include <memory>

namespace vostrel {

class ViewElement {
  public:
    virtual ~ViewElement() = default;
};

using ViewElementRef = std::shared_ptr<const ViewElement>;

}  // namespace vostrel
