#pragma once
// A stable sort of a vector by a comparison. libstdc++'s std::stable_sort uses a library
// function that clang marks deprecated, which the fuzz build reports; sorting positions with
// std::sort and breaking ties by position gives the same order.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace tressavo::core::views {

template <class T, class Less>
void stable_order(std::vector<T>& values, Less less) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(values[a], values[b])) return true;
    if (less(values[b], values[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(values.size());
  for (std::size_t k : order) sorted.push_back(std::move(values[k]));
  values = std::move(sorted);
}

}  // namespace tressavo::core::views
