#pragma once
// Where every core event leaves the core: the shell's side, which only posts it onwards.
#include <cstdint>

namespace tressavo::core::engine {
struct CoreEvent;
}
namespace tressavo::core::model {
enum class EventKind : std::uint8_t;
}

namespace tressavo::core::manager {

using engine::CoreEvent;
using model::EventKind;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(CoreEvent event) = 0;
};

}  // namespace tressavo::core::manager
