#pragma once
// One visitor from several lambdas, for std::visit over the model's variants.

namespace tressavo::core::views {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace tressavo::core::views
