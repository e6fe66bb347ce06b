#pragma once
// The source and build folders of the test program, from the definitions every test target
// gets (see cmake/TressavoModule.cmake).
#include <filesystem>

#if !defined(TRESSAVO_SOURCE_DIR) || !defined(TRESSAVO_BINARY_DIR)
#error "tressavo/testing needs TRESSAVO_SOURCE_DIR and TRESSAVO_BINARY_DIR (test targets have them)"
#endif

namespace tressavo::testing {

inline std::filesystem::path source_dir() { return TRESSAVO_SOURCE_DIR; }
inline std::filesystem::path binary_dir() { return TRESSAVO_BINARY_DIR; }

}  // namespace tressavo::testing
