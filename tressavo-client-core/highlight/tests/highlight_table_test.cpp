/*
 * Checks the tokens of short code samples in many languages against expected results written as
 * text. Each sample goes through code_tokens with its fence word; the tokens must first join back
 * into the sample, and then their compact picture must equal the expected string. Plain tokens are
 * left out of that picture, so an expected "" means that nothing is coloured. The samples are
 * grouped into suites by kind of language, and all suites share one test body and one naming
 * function.
 */
#include <gtest/gtest.h>

#include <string>

#include "describe.hpp"
#include "tressavo/core/highlight/code_block.hpp"

namespace tressavo::core::highlight {
namespace {

using testing::describe;
using testing::partition_fault;

struct TableCase {
  const char* lang;  // fence word, or nullptr for none
  const char* code;
  const char* expected;  // describe() of the tokens: every token that is not plain
};

// Empty on purpose of the framework: it only carries the parameter type, so that each suite below
// can feed its cases to the same TEST_P body.
class HighlightTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(HighlightTable, Tokens) {
  const TableCase& c = GetParam();
  // A null fence word becomes an absent one, which is not the same input as an empty word.
  const auto lang = c.lang ? std::optional<std::string_view>(c.lang) : std::nullopt;
  const auto tokens = code_tokens(lang, c.code);
  // The picture below skips plain tokens, so lost or repeated plain text would not show there.
  // This check covers it, along with empty tokens and neighbours of one kind. Both are EXPECT, so
  // a failing case reports both results.
  EXPECT_EQ(partition_fault(c.code, tokens), "");
  EXPECT_EQ(describe(tokens), c.expected) << "code: " << c.code;
}

// Builds the test name from the fence word and the index within the suite. The index starts at 0
// and keeps names unique when many cases share a word: the third Rust case is "rust_2", and a null
// word at index 0 gives "none_0".
std::string case_name(const ::testing::TestParamInfo<TableCase>& info) {
  std::string name = info.param.lang ? info.param.lang : "none";
  for (char& ch : name) {
    // GoogleTest accepts only letters, digits and underscores in parameter names. The cast matters
    // because std::isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name + "_" + std::to_string(info.index);
}

// Several cases come in pairs that must be told apart. 'a' with a closing quote is a string, while
// the 'a of a lifetime is meta; println! is a function, while the '!' in "x != y" colours nothing.
// "1.5e-3" is one number, but in "0x1E+2" the E is a hex digit, so the '+' splits it into 0x1E and
// 2, and "1..2" is two numbers around a range. Block comments nest, so the comment ends at the
// outer close. A comment between fn and the name must not stop the name from becoming a function.
INSTANTIATE_TEST_SUITE_P(
    Rust, HighlightTable,
    ::testing::Values(
        TableCase{"rust", "fn main() {}", "keyword(fn) function(main)"},
        TableCase{"rust", "struct Point { x: i32 }", "keyword(struct) type(Point) type(i32)"},
        TableCase{"rust", "fn /* why */ name", "keyword(fn) comment(/* why */) function(name)"},
        TableCase{"rust", "let c = 'a'; let n = '\\u{1F600}';",
                  "keyword(let) string('a') keyword(let) string('\\u{1F600}')"},
        TableCase{"rust", "fn f<'a>(x: &'a str)",
                  "keyword(fn) function(f) meta('a) meta('a) type(str)"},
        TableCase{"rust", "r#\"a \"quoted\" b\"# r\"x\"",
                  "string(r#\"a \"quoted\" b\"#) string(r\"x\")"},
        TableCase{"rust", "println!(\"hi\");", "function(println!) string(\"hi\")"},
        TableCase{"rust", "x != y", ""},
        TableCase{"rust", "const MAX_LEN: usize = 10;",
                  "keyword(const) number(MAX_LEN) type(usize) number(10)"},
        TableCase{"rust", "let v: Vec<u8> = Some(1);",
                  "keyword(let) type(Vec) type(u8) number(Some) number(1)"},
        TableCase{"rust", "#[derive(Debug)]\nstruct A;",
                  "meta(#[derive(Debug)]) keyword(struct) type(A)"},
        TableCase{"rust", "#![allow(x)] y", "meta(#![allow(x)])"},
        TableCase{"rust", "/* a /* b */ c */ x", "comment(/* a /* b */ c */)"},
        TableCase{"rust", "b'x' b\"y\" \"multi\nline\"",
                  "string(b'x') string(b\"y\") string(\"multi\nline\")"},
        TableCase{"rust", "1.5e-3 0x1E+2 1..2",
                  "number(1.5e-3) number(0x1E) number(2) number(1) number(2)"}),
    case_name);

// The quoting rules differ by language: a template literal or a triple-quoted text spans lines,
// while an open JavaScript double quote stops before the line break, leaving "next" plain. In
// shell a '#' starts a comment only at the start of a word, so "a#b" has none and "a #b" does;
// likewise "-rf" is an attribute but "a-b" is not. In Ruby ":sym" is a variable, while the double
// colon in "x::Y" must not be read as a symbol. An unclosed "${open" is still coloured up to the
// end of the text.
INSTANTIATE_TEST_SUITE_P(
    Scripts, HighlightTable,
    ::testing::Values(
        TableCase{"ts", "function add(a: number): number {}",
                  "keyword(function) function(add) type(number) type(number)"},
        TableCase{"ts", "const s = `x ${y}\nz`;", "keyword(const) string(`x ${y}\nz`)"},
        TableCase{"ts", "@Component class Foo extends Bar {}",
                  "meta(@Component) keyword(class) type(Foo) keyword(extends) type(Bar)"},
        TableCase{"ts", "@a.b.c x", "meta(@a.b.c)"},
        TableCase{"js", "let x = null; // done", "keyword(let) number(null) comment(// done)"},
        TableCase{"js", "foo.bar (1)", "function(bar) number(1)"},
        TableCase{"js", "'it\\'s' \"open\nnext", "string('it\\'s') string(\"open)"},
        TableCase{"py", "def greet(name):", "keyword(def) function(greet)"},
        TableCase{"py", "x = f\"x\" + rb'y' + Rb\"z\"",
                  "string(f\"x\") string(rb'y') string(Rb\"z\")"},
        TableCase{"py", "\"\"\"doc\nstring\"\"\" '''a'''",
                  "string(\"\"\"doc\nstring\"\"\") string('''a''')"},
        TableCase{"py", "@dataclass\nclass P:", "meta(@dataclass) keyword(class) type(P)"},
        TableCase{"py", "print(len(xs))  # c", "function(print) function(len) comment(# c)"},
        TableCase{"py", "True and None or MAX",
                  "number(True) keyword(and) number(None) keyword(or) number(MAX)"},
        TableCase{
            "rb", "def hello(name)\n  puts \"hi #{name}\"\nend",
            "keyword(def) function(hello) function(puts) string(\"hi #{name}\") keyword(end)"},
        TableCase{"rb", "@count = :sym; @@total; $stdout",
                  "variable(@count) variable(:sym) variable(@@total) variable($stdout)"},
        TableCase{"rb", "x::Y", "type(Y)"}, TableCase{"rb", "defined?(x)", "keyword(defined?)"},
        TableCase{"php", "<?php $x = NULL; echo \"a\";",
                  "keyword(php) variable($x) number(NULL) keyword(echo) string(\"a\")"},
        TableCase{"php", "FUNCTION foo() {} # c", "keyword(FUNCTION) function(foo) comment(# c)"},
        TableCase{"sh", "echo a#b", "function(echo)"},
        TableCase{"sh", "echo a #b", "function(echo) comment(#b)"},
        TableCase{"sh", "echo \"$HOME\" ${X} $? $1",
                  "function(echo) string(\"$HOME\") variable(${X}) variable($?) variable($1)"},
        TableCase{"sh", "rm -rf /tmp/x --force a-b", "attribute(-rf) attribute(--force)"},
        TableCase{"sh", "if [ -f x ]; then exit 1; fi",
                  "keyword(if) attribute(-f) keyword(then) function(exit) number(1) keyword(fi)"},
        TableCase{"sh", "function deploy {", "keyword(function) function(deploy)"},
        TableCase{"sh", "# comment\necho ${open",
                  "comment(# comment) function(echo) variable(${open)"}),
    case_name);

// Directives depend on the language and the place. In C a '#' that comes first on its line, even
// after blanks, makes the directive meta, but the one in "x = 1 # 2" does not; in Swift only "#if"
// is meta and DEBUG is coloured by itself. A C character literal holds one character, so 'ab' is
// no string, and Swift has no single-quoted strings at all. In the C# verbatim string the
// backslash is ordinary and a doubled quote stays inside. A name after struct or record is a type
// even in lower case or before a parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Compiled, HighlightTable,
    ::testing::Values(
        TableCase{"go", "func main() {\n\tfmt.Println(`raw\nstr`)\n}",
                  "keyword(func) function(main) function(Println) string(`raw\nstr`)"},
        TableCase{"go", "x := nil; n := len(a); r := 'x'", "number(nil) function(len) string('x')"},
        TableCase{"go", "type T struct{}", "keyword(type) type(T) keyword(struct)"},
        TableCase{"java", "@Override public String toString() { return \"s\"; }",
                  "meta(@Override) keyword(public) type(String) function(toString) keyword(return) "
                  "string(\"s\")"},
        TableCase{"java", "char c = '\\n';", "type(char) string('\\n')"},
        TableCase{"java", "class A implements B {}",
                  "keyword(class) type(A) keyword(implements) type(B)"},
        TableCase{"kt", "fun main() { val s = \"\"\"raw\"\"\" }",
                  "keyword(fun) function(main) keyword(val) string(\"\"\"raw\"\"\")"},
        TableCase{"swift", "#if DEBUG\nlet s = 'x' /* a /* b */ */",
                  "meta(#if) number(DEBUG) keyword(let) comment(/* a /* b */ */)"},
        TableCase{"c", "#include <stdio.h>\nint main(void) { return 0; }",
                  "meta(#include <stdio.h>) type(int) function(main) type(void) keyword(return) "
                  "number(0)"},
        TableCase{"c", "  #define X 1\nx = 1 # 2", "meta(#define X 1) number(1) number(2)"},
        TableCase{"c", "char c = 'a'; float f = .5e-3f;",
                  "type(char) string('a') type(float) number(.5e-3f)"},
        TableCase{"c", "struct point p; 'ab'", "keyword(struct) type(point)"},
        TableCase{"cpp", "template <typename T> class Box {};",
                  "keyword(template) keyword(typename) keyword(class) type(Box)"},
        TableCase{"cpp", "auto p = nullptr; std::size_t n;",
                  "keyword(auto) number(nullptr) type(size_t)"},
        TableCase{"cs", "var s = @\"C:\\path \"\"q\"\"\";",
                  "keyword(var) string(@\"C:\\path \"\"q\"\"\")"},
        TableCase{"cs", "#region X\npublic record Point(int X);",
                  "meta(#region X) keyword(public) keyword(record) type(Point) type(int) type(X)"}),
    case_name);

// Keys are recognised by what follows them. A JSON string is a property when a colon comes next,
// even across a line break, as in "k" before ": 1"; in TOML a single '=' makes the key, so "a ==
// b" colours nothing. SQL keywords match in either case, and "::int" is a cast to a type while
// ":name" is a variable. The open JSON string ends at its line, so the 1 below it is still a
// number. For YAML, "- - item" is wholly plain, and in "a #b: c" the comment wins over the key.
INSTANTIATE_TEST_SUITE_P(
    DataAndQueries, HighlightTable,
    ::testing::Values(
        TableCase{"sql", "SELECT id FROM users WHERE name = 'x' -- c",
                  "keyword(SELECT) keyword(FROM) keyword(WHERE) string('x') comment(-- c)"},
        TableCase{"sql", "select count(*) from t", "keyword(select) function(count) keyword(from)"},
        TableCase{"sql", "CAST(x AS INTEGER) /* c */",
                  "function(CAST) keyword(AS) type(INTEGER) comment(/* c */)"},
        TableCase{"sql", "$1 and :name and a::int",
                  "variable($1) keyword(and) variable(:name) keyword(and) type(int)"},
        TableCase{"toml", "[server]\nhost = \"x\"\nport = 8080\n# c\nenabled = true",
                  "type([server]) property(host) string(\"x\") property(port) number(8080) "
                  "comment(# c) property(enabled) number(true)"},
        TableCase{"toml", "\"quoted key\" = 1\na == b", "property(\"quoted key\") number(1)"},
        TableCase{"ini", "; note\nkey.sub = '''multi'''\n[[arr]] x",
                  "comment(; note) property(key.sub) string('''multi''') type([[arr]])"},
        TableCase{
            "json", "{\"a\": 1, \"b\": [true, null, \"s\"], 'c' : -2.5e3}",
            "property(\"a\") number(1) property(\"b\") number(true) number(null) string(\"s\") "
            "property('c') number(-2.5e3)"},
        TableCase{"json", "// c\n/* d */ x \"k\"\n: 1",
                  "comment(// c) comment(/* d */) property(\"k\") number(1)"},
        TableCase{"json", "[\"open\n1]", "string(\"open) number(1)"},
        TableCase{"yaml", "key: yes # note", "property(key) number(yes) comment(# note)"},
        TableCase{"yaml", "url: http://x", "property(url)"},
        TableCase{"yaml", "---\n- name: \"x\"\n  port: 80\n  list: [a, 1.5, off]",
                  "meta(---) property(name) string(\"x\") property(port) number(80) property(list) "
                  "number(1.5) number(off)"},
        TableCase{"yaml", "\"quoted key\": &anchor val\nref: *anchor",
                  "property(\"quoted key\") variable(&anchor) property(ref) variable(*anchor)"},
        TableCase{"yaml", "tag: !!str 123\nversion: 1.2.3-rc1\n~",
                  "property(tag) meta(!!str) number(123) property(version) number(1.2.3-rc1) "
                  "number(~)"},
        TableCase{"yaml", "a #b: c", "comment(#b: c)"},
        TableCase{"yaml", "# top\n- - item\n... end", "comment(# top) meta(...)"}),
    case_name);

// The same characters change meaning with context. In CSS "#main" is a selector and "#fff" a
// number, and the "//" inside url( ) starts no comment. In a diff, "--- a/x" is a header and not a
// deleted line, while "-old" after the hunk line is deleted. In a Dockerfile the line after a
// trailing backslash continues the command, so USER there is no keyword, and FROMAGE is not FROM.
// "<br/>" is pushed as two tag ranges, "<br" and "/>", yet must come out as one token, since
// neighbours of one kind are joined.
INSTANTIATE_TEST_SUITE_P(
    MarkupAndStyles, HighlightTable,
    ::testing::Values(
        TableCase{"css", "a:hover{color:red}", "tag(a) meta(:hover) tag(color) meta(:red)"},
        TableCase{"css", ".btn > #main { color: #fff; margin: 0 .5em 10%; }",
                  "attribute(.btn) attribute(#main) property(color) number(#fff) property(margin) "
                  "number(0) number(.5em) number(10%)"},
        TableCase{"css", "@media screen { p { width: calc(100% - 2px) !important } }",
                  "keyword(@media) tag(screen) tag(p) property(width) function(calc) number(100%) "
                  "number(2px) keyword(!important)"},
        TableCase{"scss", "$primary: blue; a::before { margin: -1px }",
                  "property($primary) tag(a) meta(::before) property(margin) number(1px)"},
        TableCase{"css", "/* c */ // line\na { b: url(http://x) }",
                  "comment(/* c */) comment(// line) tag(a) property(b) function(url)"},
        TableCase{"html", "<a href=\"x\" class=big>Hi &amp; bye</a>",
                  "tag(<a) attribute(href) string(\"x\") attribute(class) string(big) tag(>) "
                  "number(&amp;) tag(</a>)"},
        TableCase{"html", "<!-- c --><!DOCTYPE html><br/>",
                  "comment(<!-- c -->) meta(<!DOCTYPE html>) tag(<br/>)"},
        TableCase{"html", "a < b && c &toolongentityname; &#x27;", "number(&#x27;)"},
        TableCase{"xml", "<![CDATA[x<y]]><?xml version=\"1.0\"?>",
                  "string(<![CDATA[x<y]]>) meta(<?xml version=\"1.0\"?>)"},
        TableCase{"xml", "<div\n  data-x='1'\n>", "tag(<div) attribute(data-x) string('1') tag(>)"},
        TableCase{"html", "<p>unclosed <b", "tag(<p>) tag(<b)"},
        TableCase{
            "diff",
            "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n same",
            "meta(diff --git a/x b/x) meta(index 1..2) meta(--- a/x) meta(+++ b/x) "
            "meta(@@ -1 +1 @@) deleted(-old) inserted(+new)"},
        TableCase{"dockerfile",
                  "FROM debian:12 AS build\n# comment\nRUN apt-get install -y curl \\\n  USER ok\n"
                  "run echo $HOME",
                  "keyword(FROM) number(12) comment(# comment) keyword(RUN) attribute(-y) "
                  "keyword(run) function(echo) variable($HOME)"},
        TableCase{"docker", "  # indented comment\nFROMAGE x", "comment(# indented comment)"}),
    case_name);

// Covers a missing fence word and one that names no known language; both are expected to use the
// generic rules. A '#' inside a word, as in "a#b", opens no comment, but one after a blank does.
// The "fn" is a keyword here, yet "main" after it stays plain, unlike in the Rust suite.
INSTANTIATE_TEST_SUITE_P(
    Generic, HighlightTable,
    ::testing::Values(TableCase{nullptr, "if x: return 1 # c",
                                "keyword(if) keyword(return) number(1) comment(# c)"},
                      TableCase{nullptr, "a#b // c", "comment(// c)"},
                      TableCase{"zig", "let s = `t`; fn main",
                                "keyword(let) string(`t`) keyword(fn)"}),
    case_name);

}  // namespace
}  // namespace tressavo::core::highlight
