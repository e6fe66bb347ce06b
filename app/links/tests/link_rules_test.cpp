/*
 * Checks the link-reading functions against tables of inputs and expected results. Guest links are
 * built in two layers: inner joins a web address to its fragment, and outer percent-encodes that
 * whole text into the link pair of the app's own scheme, so escapes in the inner fragment lie
 * under a second encoding. The other tests pass redirects, event payloads, form pairs and web
 * links directly, because there the exact bytes matter, such as stray percent signs, blanks and
 * control characters. In the table tests a trace or message shows which row failed.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <string_view>

#include "tressavo/app/links/link_rules.hpp"

namespace {

using namespace tressavo::app::links;

// Lower case, upper case, digits, - and _ all occur, so the accepted cases cover each of these
// kinds. The count is 26 + 10 + 4 + 2 + 1; rows below shorten or lengthen the token by one, so
// they depend on this exact length.
const std::string token43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";  // 43 characters
const std::string good_invitation = "tvgin_" + token43;

// The percent-encoding a web page applies to the inner link when it builds the outer one.
std::string form_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned char matters twice: std::isalnum is undefined for negative values other than EOF, and
  // c >> 4 must stay within 0 to 15 to index hex. For '#', 0x23, the digits are hex[2] and hex[3],
  // giving %23.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The fragment is joined as it is, so a case can pass broken or already encoded pairs.
std::string inner(std::string_view base, std::string_view fragment) {
  return std::string(base) + "#" + std::string(fragment);
}
// Encoding keeps the inner #, & and = from being read as part of the outer fragment:
// company=a&invitation=b travels as company%3Da%26invitation%3Db, inside the value of one link
// pair. Cases that need a different outer part spell it out and call form_encode themselves.
std::string outer(std::string_view inner_link) {
  return "com.velmora.tressavo:/guest#link=" + form_encode(inner_link);
}
std::string valid_fragment() { return "company=acme_1&invitation=" + good_invitation; }

// The one guest link of a given total size, grown through its company-free filler pair.
std::string guest_link_of_size(std::size_t size) {
  // The filler follows the encoded link as a second outer pair, so it adds size without touching
  // the inner link. size must be at least the length of base with &pad= added, since the
  // subtraction is unsigned and would wrap.
  std::string base = outer(inner("https://chat.example.com/guest", valid_fragment()));
  base += "&pad=";
  base += std::string(size - base.size(), 'p');
  return base;
}

struct GuestCase {
  std::string name;
  std::string link;
  // Empty: not a guest link at all. "refused": a guest link that breaks a rule. Otherwise the
  // derived server text of the accepted link.
  std::string expect;
};

std::vector<GuestCase> guest_cases() {
  // Escapes pass two decodings: a+b in the company is sent as a%2Bb, leaves the outer link as a+b
  // and only then becomes a b. In the bad-character row, 42 token characters and %2F decode to 43,
  // so the length cannot be what refuses it.
  const std::string f = valid_fragment();
  return {
      {"one segment before /guest", outer(inner("https://chat.example.com/acme/guest", f)),
       "https://chat.example.com/acme"},
      {"path /guest alone", outer(inner("https://chat.example.com/guest", f)),
       "https://chat.example.com"},
      {"default port dropped", outer(inner("https://chat.example.com:443/guest", f)),
       "https://chat.example.com"},
      {"other port kept", outer(inner("https://Chat.Example.com:8443/guest", f)),
       "https://chat.example.com:8443"},
      {"plain http on loopback", outer(inner("http://127.0.0.1:8080/t/guest", f)),
       "http://127.0.0.1:8080/t"},
      {"scheme in upper case",
       "COM.Velmora.TRESSAVO:/guest#link=" +
           form_encode(inner("https://chat.example.com/guest", f)),
       "https://chat.example.com"},
      {"extra pairs are ignored", outer(inner("https://chat.example.com/guest", f + "&x=1")),
       "https://chat.example.com"},
      {"exactly 8192 bytes is read", guest_link_of_size(8192), "https://chat.example.com"},
      {"8193 bytes is refused unread", guest_link_of_size(8193), "refused"},

      {"link in the query",
       "com.velmora.tressavo:/guest?link=" +
           form_encode(inner("https://chat.example.com/guest", f)),
       "refused"},
      {"outer host",
       "com.velmora.tressavo://host/guest#link=" +
           form_encode(inner("https://chat.example.com/guest", f)),
       "refused"},
      {"two link pairs", outer(inner("https://chat.example.com/guest", f)) + "&link=x", "refused"},
      {"no link pair", "com.velmora.tressavo:/guest#other=1", "refused"},
      {"inner not http", outer(inner("ftp://chat.example.com/guest", f)), "refused"},
      {"inner user part", outer(inner("https://u:p@chat.example.com/guest", f)), "refused"},
      {"inner user only", outer(inner("https://u@chat.example.com/guest", f)), "refused"},
      {"inner query", outer("https://chat.example.com/guest?x=1#" + f), "refused"},
      {"inner path not /guest", outer(inner("https://chat.example.com/guests", f)), "refused"},
      {"inner no host", outer(inner("https:///guest", f)), "refused"},
      {"inner plain http off loopback", outer(inner("http://chat.example.com/guest", f)),
       "refused"},
      {"inner bad port", outer(inner("https://chat.example.com:99999/guest", f)), "refused"},
      {"inner dot segment", outer(inner("https://chat.example.com/a/../guest", f)), "refused"},
      {"inner encoded dot segment", outer(inner("https://chat.example.com/%2E/guest", f)),
       "refused"},
      {"inner dots in a name", outer(inner("https://chat.example.com/a..b/guest", f)),
       "https://chat.example.com/a..b"},
      {"inner blank", outer(inner("https://chat.example.com/a b/guest", f)), "refused"},
      {"company of 80",
       outer(inner("https://c.example.com/guest",
                   "company=" + std::string(80, 'c') + "&invitation=" + good_invitation)),
       "https://c.example.com"},
      {"company of 81",
       outer(inner("https://c.example.com/guest",
                   "company=" + std::string(81, 'c') + "&invitation=" + good_invitation)),
       "refused"},
      {"company empty",
       outer(inner("https://c.example.com/guest", "company=&invitation=" + good_invitation)),
       "refused"},
      {"company with a space",
       outer(inner("https://c.example.com/guest", "company=a+b&invitation=" + good_invitation)),
       "refused"},
      {"second invitation",
       outer(inner("https://c.example.com/guest", f + "&invitation=" + good_invitation)),
       "refused"},
      {"invitation 42 after prefix",
       outer(
           inner("https://c.example.com/guest", "company=a&invitation=tvgin_" + token43.substr(1))),
       "refused"},
      {"invitation 44 after prefix",
       outer(inner("https://c.example.com/guest", "company=a&invitation=tvgin_" + token43 + "x")),
       "refused"},
      {"invitation wrong prefix",
       outer(inner("https://c.example.com/guest", "company=a&invitation=tvgix_" + token43)),
       "refused"},
      {"invitation bad character",
       outer(inner("https://c.example.com/guest",
                   "company=a&invitation=tvgin_" + token43.substr(1) + "%2F")),
       "refused"},
      {"no company", outer(inner("https://c.example.com/guest", "invitation=" + good_invitation)),
       "refused"},

      {"other path of the scheme", "com.velmora.tressavo:/open#link=x", ""},
      {"other scheme", "https://chat.example.com/guest#link=x", ""},
      {"not a URL", "just words", ""},
      {"program path", "/usr/bin/tressavo", ""},
  };
}

TEST(GuestLink, TableOfLinks) {
  for (const GuestCase& c : guest_cases()) {
    SCOPED_TRACE(c.name);
    const DeepLink link = read_deep_link(c.link);
    if (c.expect.empty()) {
      EXPECT_TRUE(std::holds_alternative<NotALink>(link));
    } else if (c.expect == "refused") {
      EXPECT_TRUE(std::holds_alternative<RefusedLink>(link));
    } else {
      const auto* guest = std::get_if<GuestInvitation>(&link);
      // Fatal, since the next line reads through the pointer. It ends the whole test, so rows
      // after the failed one are not run.
      ASSERT_NE(guest, nullptr);
      EXPECT_EQ(guest->server, c.expect);
    }
  }
}

TEST(GuestLink, AcceptedLinkKeepsItsInnerTextAndFields) {
  const DeepLink link =
      read_deep_link(outer(inner("HTTPS://Chat.Example.COM:443/acme/guest", valid_fragment())));
  // std::get_if returns a pointer into link, which is why the result is held in a variable first.
  const auto* guest = std::get_if<GuestInvitation>(&link);
  ASSERT_NE(guest, nullptr);
  // The part before the path comes back normalised: scheme and host in lower case, and :443 gone
  // as the default port of https. Path and fragment stay as written.
  EXPECT_EQ(guest->inner_link, "https://chat.example.com/acme/guest#" + valid_fragment());
  EXPECT_EQ(guest->company, "acme_1");
  EXPECT_EQ(guest->invitation, good_invitation);
  // The reason tells the size limit apart from other refusals. 8193 is one byte above the largest
  // link the table accepts.
  EXPECT_EQ(std::get<RefusedLink>(read_deep_link(guest_link_of_size(8193))).reason,
            "guest link too large");
}

// The key comes from the decoded state when there is exactly one, so links that differ in code,
// pair order, escaping or scheme case share it: s%31 and s1 both give state:s1. With no state, or
// with two, the whole link is the key.
TEST(SignInRedirectLink, ReadWithItsSignInKey) {
  struct Case {
    std::string link;
    std::string key;  // empty: not a redirect
  };
  // The tressavox row needs the scheme to be matched whole and not as a prefix. The last row has
  // the form of a redirect, but its prefix and 8192 state characters make it too long to be read.
  const Case cases[] = {
      {"org.velmora.tressavo:/oauth?code=abc&state=s1", "state:s1"},
      {"org.velmora.tressavo:/oauth?state=s%31&code=zzz", "state:s1"},
      {"ORG.velmora.tressavo:/oauth?code=abc&state=s1", "state:s1"},
      {"org.velmora.tressavo:/oauth?code=abc", "org.velmora.tressavo:/oauth?code=abc"},
      {"org.velmora.tressavo:/oauth?state=a&state=b",
       "org.velmora.tressavo:/oauth?state=a&state=b"},
      {"org.velmora.tressavox:/oauth?state=s1", ""},
      {"com.velmora.tressavo:/oauth?state=s1", ""},
      {"org.velmora.tressavo", ""},
      {"org.velmora.tressavo:/oauth?state=" + std::string(8192, 's'), ""},
  };
  for (const Case& c : cases) {
    // Shortened because one of the links is longer than 8192 characters.
    SCOPED_TRACE(c.link.substr(0, 60));
    const DeepLink link = read_deep_link(c.link);
    const auto* redirect = std::get_if<SignInRedirect>(&link);
    if (c.key.empty()) {
      EXPECT_EQ(redirect, nullptr);
      continue;
    }
    ASSERT_NE(redirect, nullptr);
    // The link is kept as received, even where the key was decoded or the scheme is in upper case.
    EXPECT_EQ(redirect->link, c.link);
    EXPECT_EQ(redirect->sign_in_key, c.key);
  }
}

TEST(DeepLinkEvent, OnlyAnArrayOfUrlsIsRead) {
  struct Case {
    std::string payload;
    std::optional<std::vector<std::string>> urls;
  };
  // One bad element refuses the whole payload; the good ones before it are not returned. An empty
  // array is still valid and gives an empty list, which is not the same as nullopt.
  const Case cases[] = {
      {R"(["a:b","https://x/"])", std::vector<std::string>{"a:b", "https://x/"}},
      {R"([])", std::vector<std::string>{}},
      {R"(["a:b","no url"])", std::nullopt},
      {R"(["a:b",1])", std::nullopt},
      {R"({"url":"a:b"})", std::nullopt},
      {R"("a:b")", std::nullopt},
      {R"(["a:b")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_deep_link_event(c.payload), c.urls) << c.payload;
}

TEST(FormPairs, DecodesAsBrowsersWriteThem) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty piece between two & is dropped, + becomes a space, and a name without = gets an empty
  // value. %41 becomes A, while %zz and the cut-off %4 are not valid escapes and stay as text.
  EXPECT_EQ(read_form_pairs("a=1&&b=x+y&c&d=%41%zz%4"),
            (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A%zz%4"}}));
  EXPECT_EQ(read_form_pairs(""), Pairs{});
  // Only the first = splits name from value. Names are decoded too, %6B being k, and a repeated
  // name stays as a second pair in input order, so a caller can notice duplicates.
  EXPECT_EQ(read_form_pairs("k=a=b&%6B=2"), (Pairs{{"k", "a=b"}, {"k", "2"}}));
}

TEST(OpenUrl, TableOfLinks) {
  struct Case {
    std::string text;
    std::optional<std::string> opens;
  };
  const std::string long_host = "https://" + std::string(8192 - 8, 'h');
  // An @ is a user part only when it comes before the path or query, so path@with-at opens.
  // Trimming also precedes the check for control characters: NEL at the end is cut off, but inside
  // the text it refuses the link. The row with a zero byte passes its length, 20 + 2, because a
  // plain literal would end at that byte.
  const Case cases[] = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"  https://example.com/  ", "https://example.com/"},
      {"\u3000https://example.com/\u00a0", "https://example.com/"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"Http://example.com", "Http://example.com"},
      {"mailto:a", "mailto:a"},
      {"MAILTO:ann@example.com", "MAILTO:ann@example.com"},
      {"https://example.com/path@with-at", "https://example.com/path@with-at"},
      {"https://example.com?q=a@b", "https://example.com?q=a@b"},
      {long_host, long_host},
      {" " + long_host + " ", long_host},
      {long_host + "h", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://u:p@example.com/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
      {"http:example.com", std::nullopt},
      {"http:/example.com", std::nullopt},
      {"mailto:", std::nullopt},
      {"mailto: ", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"org.velmora.tressavo:/oauth?code=1", std::nullopt},
      {":https://example.com", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"https://example.com/\ttab", std::nullopt},
      {"https://example.com/\nline", std::nullopt},
      {"https://example.com/\rline", std::nullopt},
      {std::string("https://example.com/\0x", 22), std::nullopt},
      {"https://example.com/\x7f", std::nullopt},
      {"https://example.com/\u0085x", std::nullopt},
      {"https://example.com/\u0085", "https://example.com/"},  // NEL is white space: trimmed
      {"https://example.com/\u009f", std::nullopt},
      {"https://example.com/\u00a0x", "https://example.com/\u00a0x"},
      {"https://example.com/\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto result = check_open_url(c.text);
    if (c.opens) {
      ASSERT_TRUE(result.has_value());
      // Compared byte for byte: an upper-case scheme is accepted but not rewritten.
      EXPECT_EQ(*result, *c.opens);
    } else {
      EXPECT_FALSE(result.has_value());
    }
  }
}

}  // namespace
