#pragma once
// The page's requests as the shell hands them to the command layer. The transport (the web
// view's script message handler) builds a request per message; the dispatcher answers it.

#include <memory>
#include <string>

namespace tressavo::app::platform {

class App;

// Answers one request exactly once. Called on the main thread; a task that finishes on the
// pool posts its answer there first.
class IpcReply {
 public:
  virtual ~IpcReply() = default;
  // `json` is a JSON value's text: the success value or the error value.
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

struct IpcRequest {
  std::string command;              // for example "core_sidebar"
  std::string payload;              // a JSON object's text; each member is one argument
  std::unique_ptr<IpcReply> reply;  // taken by whoever answers
  App* app = nullptr;               // the registered states and the windows
};

// The one operation the shell calls for every request: true when the name is a command (it has
// been answered or handed to a task that will), false when it is not (the request is untouched
// and the framework answers it).
class CommandDispatch {
 public:
  virtual ~CommandDispatch() = default;
  virtual bool call(IpcRequest& request) = 0;
};

}  // namespace tressavo::app::platform
