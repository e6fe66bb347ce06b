// Which statuses count as success, and how the others come back, for every kind of sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rest_fixture.hpp"
#include "tressavo/core/rest/senders.hpp"

namespace tressavo::core::rest::testing {
namespace {

using model::ErrorCode;

// Runs a table of boundary statuses through four senders and checks that they agree on what is
// success and what is an error. Each call is preceded by its own next(reply), which sets the
// status and body the server gives. The outcome then goes to one shared check, so a sender that
// maps a status differently fails under its own trace name.
struct StatusCase {
  int status;
  std::optional<model::CoreError> error;  // none: success
};

TEST_F(RestServerTest, SuccessIsExactly200To299ForEverySender) {
  const auto server_unknown = [](int status) {
    return model::CoreError::server(ErrorCode::Unknown, "HTTP " + std::to_string(status));
  };
  // The pairs sit on the edges: 299 succeeds while 300 is an error, and 499 gives a server error
  // with code Unknown while 500 gives a network error with the text "HTTP 500".
  const std::vector<StatusCase> cases = {
      {200, std::nullopt},
      {201, std::nullopt},
      {299, std::nullopt},
      {300, server_unknown(300)},
      {399, server_unknown(399)},
      {499, server_unknown(499)},
      {500, model::CoreError::network("HTTP 500")},
      {599, model::CoreError::network("HTTP 599")},
  };
  // An empty list is enough for the typed senders to parse as MyChannelList, and the untyped one
  // can be compared with it whole.
  const nlohmann::json channels = {{"channels", nlohmann::json::array()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const nlohmann::json reply = {{"kind", "reply"}, {"status", c.status}, {"json", channels}};
    const auto check = [&](const char* sender, bool ok, const model::CoreError* error) {
      SCOPED_TRACE(sender);
      EXPECT_EQ(ok, !c.error.has_value());
      // Skipped when either side has no error; a wrong outcome has already failed the line above.
      if (c.error && error) {
        EXPECT_EQ(*error, *c.error);
      }
    };

    next(reply);
    auto status = run_op(send_for_status(s(), "DELETE", ApiPath("/me/dnd"), std::nullopt));
    check("send_for_status", status.has_value(), status ? nullptr : &status.error());

    next(reply);
    auto read = run_op(get_json<model::MyChannelList>(s(), ApiPath("/channels")));
    check("get_json", read.has_value(), read ? nullptr : &read.error());

    next(reply);
    auto generic = run_op(send_json_request(s(), "POST", ApiPath("/guest/x"), std::nullopt));
    check("send_json_request", generic.has_value(), generic ? nullptr : &generic.error());
    if (generic) {
      EXPECT_EQ(**generic, channels);
    }

    next(reply);
    auto once = run_op(
        send_json_once<model::MyChannelList>(s(), "POST", ApiPath("/bots"), std::nullopt, true));
    check("send_json_once", once.has_value(), once ? nullptr : &once.error());
  }
  // Runs after all cases, so a wait recorded for any status, 500 and 599 included, fails the test.
  EXPECT_TRUE(waits_.empty());
}

}  // namespace
}  // namespace tressavo::core::rest::testing
