#pragma once
// Settings this process gives its own toolkits through the environment: GTK and WebKit here, and
// WebKit's web and network processes, which inherit the environment. A program started for the
// person (the browser for a link) gets the environment as the person gave it.

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace tressavo::app::platform {

// Sets `name` to `value` unless the person set it already. Only before any other thread runs.
void set_own_environment(const char* name, const char* value);

// A launch context whose programs see none of the variables set_own_environment set; the caller
// releases it.
GAppLaunchContext* launch_context_for_others();

}  // namespace tressavo::app::platform
