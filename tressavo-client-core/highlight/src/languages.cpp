/*
 * Holds the constant word lists and rule tables for the supported languages and chooses how a
 * block of code is tokenized. A fence word is looked up in the alias table to get a Language, and
 * that value then selects a label, a rule table or a tokenizer. Rule-driven languages share one
 * scanner and differ only in their tables, while JSON, YAML, tags, CSS, diffs and Dockerfiles go
 * to their own functions. A new language needs an enumerator, a higher count, alias rows, a label
 * at the matching position and a case in the switch that returns its rules or nullptr.
 */
#include "tressavo/core/highlight/languages.hpp"

#include <array>
#include <string>

#include "scan.hpp"
#include "tressavo/core/highlight/tokenizers.hpp"

namespace tressavo::core::highlight {

namespace {

// Word lists, in their stored order.
constexpr std::string_view rust_keywords[] = {
    "as",     "async",  "await",  "break",  "const",  "continue", "crate", "dyn",
    "else",   "enum",   "extern", "fn",     "for",    "if",       "impl",  "in",
    "let",    "loop",   "match",  "mod",    "move",   "mut",      "pub",   "ref",
    "return", "self",   "Self",   "static", "struct", "super",    "trait", "type",
    "union",  "unsafe", "use",    "where",  "while",  "yield"};
// Holds the primitive names only. "String" or "Vec" is coloured as a type through case_classes,
// because it starts with a capital and is not all capitals.
constexpr std::string_view rust_types[] = {"bool", "char", "str",   "u8",  "u16", "u32",
                                           "u64",  "u128", "usize", "i8",  "i16", "i32",
                                           "i64",  "i128", "isize", "f32", "f64"};
// "Some", "Ok" and "Err" can be called like functions, but literals are tested before the
// parenthesis, so in "Some(x)" the word gets the number kind as "None" does.
constexpr std::string_view rust_literals[] = {"true", "false", "None", "Some", "Ok", "Err"};
// A word here must also be in the keyword list, because the scanner looks at function and type
// keywords only once a word has matched as a keyword.
constexpr std::string_view rust_function_keywords[] = {"fn"};
constexpr std::string_view rust_type_keywords[] = {"struct", "enum", "trait", "type", "union"};
// Words such as "type", "from", "get" and "of" can also be ordinary names in TypeScript. The
// scanner knows no grammar and tests keywords first, so as whole words in code they are coloured
// as keywords.
constexpr std::string_view typescript_keywords[] = {
    "abstract",   "as",        "async",     "await",      "break",    "case",      "catch",
    "class",      "const",     "continue",  "declare",    "default",  "delete",    "do",
    "else",       "enum",      "export",    "extends",    "finally",  "for",       "from",
    "function",   "get",       "if",        "implements", "import",   "in",        "infer",
    "instanceof", "interface", "is",        "keyof",      "let",      "namespace", "new",
    "of",         "private",   "protected", "public",     "readonly", "return",    "satisfies",
    "set",        "static",    "super",     "switch",     "this",     "throw",     "try",
    "type",       "typeof",    "var",       "void",       "while",    "yield"};
constexpr std::string_view typescript_types[] = {"any",    "bigint", "boolean", "never",  "number",
                                                 "object", "string", "symbol",  "unknown"};
constexpr std::string_view typescript_literals[] = {"true",      "false", "null",
                                                    "undefined", "NaN",   "Infinity"};
// Calls are recognised by the parenthesis, but in "function map<T>(x)" the name is followed by
// "<", so it is this list that marks "map" as a function.
constexpr std::string_view typescript_function_keywords[] = {"function"};
// With "extends" and "implements" the name that follows is a type too. The pending kind serves one
// name, so in "implements Reader, Writer" the second gets its kind from its capital letter.
constexpr std::string_view typescript_type_keywords[] = {"class", "interface", "type",
                                                         "enum",  "extends",   "implements"};
constexpr std::string_view javascript_keywords[] = {
    "async",    "await",    "break",      "case",   "catch",    "class", "const",
    "continue", "debugger", "default",    "delete", "do",       "else",  "export",
    "extends",  "finally",  "for",        "from",   "function", "get",   "if",
    "import",   "in",       "instanceof", "let",    "new",      "of",    "return",
    "set",      "static",   "super",      "switch", "this",     "throw", "try",
    "typeof",   "var",      "void",       "while",  "with",     "yield"};
constexpr std::string_view javascript_literals[] = {"true",      "false", "null",
                                                    "undefined", "NaN",   "Infinity"};
constexpr std::string_view javascript_function_keywords[] = {"function"};
constexpr std::string_view javascript_type_keywords[] = {"class", "extends"};
// "self" is a conventional name rather than a reserved word, and "match" and "case" are reserved
// only in some positions; the scanner treats all three as keywords regardless.
constexpr std::string_view python_keywords[] = {
    "and",    "as",    "assert", "async",  "await",   "break", "class",    "continue", "def",
    "del",    "elif",  "else",   "except", "finally", "for",   "from",     "global",   "if",
    "import", "in",    "is",     "lambda", "match",   "case",  "nonlocal", "not",      "or",
    "pass",   "raise", "return", "try",    "while",   "with",  "yield",    "self"};
// Types are tested before the parenthesis, so the conversion "int(x)" shows a type and not a
// function.
constexpr std::string_view python_types[] = {"int",   "float",  "str",     "bytes",
                                             "bool",  "list",   "dict",    "set",
                                             "tuple", "object", "complex", "frozenset"};
constexpr std::string_view python_literals[] = {"True", "False", "None"};
// A name before a parenthesis is a function anyway, so this list matters when a builtin is passed
// by name, as "len" is in "map(len, rows)".
constexpr std::string_view python_builtins[] = {"print", "len",        "range",     "open",
                                                "super", "isinstance", "enumerate", "zip"};
constexpr std::string_view python_function_keywords[] = {"def"};
constexpr std::string_view python_type_keywords[] = {"class"};
constexpr std::string_view go_keywords[] = {
    "break",  "case",        "chan", "const",   "continue", "default", "defer",
    "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
    "import", "interface",   "map",  "package", "range",    "return",  "select",
    "struct", "switch",      "type", "var"};
// "any", "error" and the sized numbers are predeclared names rather than keywords in Go. As the Go
// rules do not set case_classes, a type outside this list gets the type kind only where "type"
// declares it.
constexpr std::string_view go_types[] = {
    "bool", "byte",  "complex64", "complex128", "error",  "float32", "float64",
    "int",  "int8",  "int16",     "int32",      "int64",  "rune",    "string",
    "uint", "uint8", "uint16",    "uint32",     "uint64", "uintptr", "any"};
constexpr std::string_view go_literals[] = {"true", "false", "nil", "iota"};
constexpr std::string_view go_builtins[] = {"append", "cap",     "len",  "make",  "new",
                                            "panic",  "recover", "copy", "delete"};
constexpr std::string_view go_function_keywords[] = {"func"};
// "struct" and "interface" are absent because the name comes before them, as in "type Server
// struct".
constexpr std::string_view go_type_keywords[] = {"type"};
constexpr std::string_view java_keywords[] = {
    "abstract",  "assert",  "break",      "case",         "catch",      "class",     "continue",
    "default",   "do",      "else",       "enum",         "extends",    "final",     "finally",
    "for",       "if",      "implements", "import",       "instanceof", "interface", "native",
    "new",       "package", "private",    "protected",    "public",     "record",    "return",
    "static",    "super",   "switch",     "synchronized", "this",       "throw",     "throws",
    "transient", "try",     "var",        "void",         "volatile",   "while",     "yield",
    "sealed",    "permits"};
constexpr std::string_view java_types[] = {"boolean", "byte", "char", "double",
                                           "float",   "int",  "long", "short"};
constexpr std::string_view java_literals[] = {"true", "false", "null"};
constexpr std::string_view java_type_keywords[] = {"class",  "interface", "enum",
                                                   "record", "extends",   "implements"};
// Kotlin has no list of types: "Int" and "String" start with a capital, so case_classes gives them
// the type kind.
constexpr std::string_view kotlin_keywords[] = {
    "abstract", "as",          "break",    "by",       "catch",     "class",     "companion",
    "const",    "constructor", "continue", "data",     "do",        "else",      "enum",
    "external", "final",       "finally",  "for",      "fun",       "get",       "if",
    "import",   "in",          "init",     "inline",   "interface", "internal",  "is",
    "lateinit", "object",      "open",     "operator", "out",       "override",  "package",
    "private",  "protected",   "public",   "reified",  "return",    "sealed",    "set",
    "super",    "suspend",     "this",     "throw",    "try",       "typealias", "val",
    "var",      "vararg",      "when",     "where",    "while"};
constexpr std::string_view kotlin_literals[] = {"true", "false", "null"};
constexpr std::string_view kotlin_function_keywords[] = {"fun"};
constexpr std::string_view kotlin_type_keywords[] = {"class", "interface", "object", "typealias"};
// "init" and "subscript" are keywords, and keywords are tested before the parenthesis, so "init("
// is not coloured as a call.
constexpr std::string_view swift_keywords[] = {"actor",       "as",        "associatedtype",
                                               "async",       "await",     "break",
                                               "case",        "catch",     "class",
                                               "continue",    "default",   "defer",
                                               "deinit",      "do",        "else",
                                               "enum",        "extension", "fallthrough",
                                               "fileprivate", "final",     "for",
                                               "func",        "guard",     "if",
                                               "import",      "in",        "init",
                                               "inout",       "internal",  "is",
                                               "let",         "mutating",  "nonisolated",
                                               "open",        "operator",  "override",
                                               "private",     "protocol",  "public",
                                               "repeat",      "rethrows",  "return",
                                               "self",        "Self",      "some",
                                               "static",      "struct",    "subscript",
                                               "super",       "switch",    "throw",
                                               "throws",      "try",       "typealias",
                                               "var",         "where",     "while",
                                               "any"};
constexpr std::string_view swift_literals[] = {"true", "false", "nil"};
constexpr std::string_view swift_function_keywords[] = {"func"};
constexpr std::string_view swift_type_keywords[] = {"class",     "struct", "enum",     "protocol",
                                                    "extension", "actor",  "typealias"};
// "typedef" is a keyword here but not in the type keywords, since the new name comes last in a
// typedef and not right after the word.
constexpr std::string_view c_keywords[] = {
    "auto",   "break",  "case",   "const",   "continue", "default",  "do",       "else",   "enum",
    "extern", "for",    "goto",   "if",      "inline",   "register", "restrict", "return", "sizeof",
    "static", "struct", "switch", "typedef", "union",    "volatile", "while"};
// Besides the built-in types it has common library names such as "size_t" and "FILE"; other type
// names get the type kind only after "struct", "enum" or "union".
constexpr std::string_view c_types[] = {
    "char",     "double",  "float",   "int",      "long",     "short",    "signed",
    "unsigned", "void",    "bool",    "size_t",   "ssize_t",  "int8_t",   "int16_t",
    "int32_t",  "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "FILE"};
constexpr std::string_view c_literals[] = {"true", "false", "NULL"};
constexpr std::string_view c_type_keywords[] = {"struct", "enum", "union"};
constexpr std::string_view cpp_keywords[] = {
    "alignas",  "alignof",      "auto",      "break",         "case",        "catch",
    "class",    "const",        "consteval", "constexpr",     "const_cast",  "continue",
    "co_await", "co_return",    "co_yield",  "decltype",      "default",     "delete",
    "do",       "dynamic_cast", "else",      "enum",          "explicit",    "export",
    "extern",   "final",        "for",       "friend",        "goto",        "if",
    "inline",   "mutable",      "namespace", "new",           "noexcept",    "operator",
    "override", "private",      "protected", "public",        "register",    "reinterpret_cast",
    "return",   "sizeof",       "static",    "static_assert", "static_cast", "struct",
    "switch",   "template",     "this",      "thread_local",  "throw",       "try",
    "typedef",  "typeid",       "typename",  "union",         "using",       "virtual",
    "volatile", "while",        "concept",   "requires"};
// The same words as in the C list but a separate array, so a change to one does not reach the
// other.
constexpr std::string_view cpp_types[] = {
    "char",     "double",  "float",   "int",      "long",     "short",    "signed",
    "unsigned", "void",    "bool",    "size_t",   "ssize_t",  "int8_t",   "int16_t",
    "int32_t",  "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "FILE"};
constexpr std::string_view cpp_literals[] = {"true", "false", "nullptr", "NULL"};
// In "enum class Color" both keywords set the same pending kind, so "Color" is a type. A name
// after "namespace" is coloured as a type as well.
constexpr std::string_view cpp_type_keywords[] = {"class", "struct", "enum", "union", "namespace"};
constexpr std::string_view csharp_keywords[] = {
    "abstract", "as",         "async",     "await",    "base",     "break",   "case",
    "catch",    "checked",    "class",     "const",    "continue", "default", "delegate",
    "do",       "else",       "enum",      "event",    "explicit", "extern",  "finally",
    "fixed",    "for",        "foreach",   "get",      "goto",     "if",      "implicit",
    "in",       "init",       "interface", "internal", "is",       "lock",    "namespace",
    "new",      "operator",   "out",       "override", "params",   "private", "protected",
    "public",   "readonly",   "record",    "ref",      "return",   "sealed",  "set",
    "sizeof",   "stackalloc", "static",    "struct",   "switch",   "this",    "throw",
    "try",      "typeof",     "unchecked", "unsafe",   "using",    "var",     "virtual",
    "void",     "volatile",   "when",      "where",    "while",    "yield"};
constexpr std::string_view csharp_types[] = {
    "bool", "byte",   "char",  "decimal", "double", "dynamic", "float", "int",
    "long", "object", "sbyte", "short",   "string", "uint",    "ulong", "ushort"};
constexpr std::string_view csharp_literals[] = {"true", "false", "null"};
constexpr std::string_view csharp_type_keywords[] = {"class", "interface", "struct",
                                                     "enum",  "record",    "namespace"};
// "php" is here for the opening tag "<?php", whose word would otherwise be an ordinary name;
// "echo" and "print" are language constructs that need no parentheses.
constexpr std::string_view php_keywords[] = {
    "abstract",     "and",          "array",      "as",        "break",   "case",      "catch",
    "class",        "clone",        "const",      "continue",  "declare", "default",   "do",
    "echo",         "else",         "elseif",     "enum",      "extends", "final",     "finally",
    "fn",           "for",          "foreach",    "function",  "global",  "if",        "implements",
    "include",      "include_once", "instanceof", "interface", "match",   "namespace", "new",
    "or",           "print",        "private",    "protected", "public",  "readonly",  "require",
    "require_once", "return",       "static",     "switch",    "throw",   "trait",     "try",
    "use",          "while",        "yield",      "php"};
constexpr std::string_view php_types[] = {"int",   "float", "string",   "bool",    "void",
                                          "mixed", "never", "iterable", "callable"};
constexpr std::string_view php_literals[] = {"true", "false", "null"};
constexpr std::string_view php_function_keywords[] = {"function", "fn"};
constexpr std::string_view php_type_keywords[] = {"class", "interface", "trait",
                                                  "enum",  "extends",   "implements"};
// "defined?" ends in a character that is not part of a name, so the scanner matches "defined" and
// then checks for the question mark. Words such as "require", "private" and "attr_reader" are
// methods in Ruby but are coloured as keywords.
constexpr std::string_view ruby_keywords[] = {
    "alias",       "and",         "begin",         "break",   "case",
    "class",       "def",         "defined?",      "do",      "else",
    "elsif",       "end",         "ensure",        "for",     "if",
    "in",          "module",      "next",          "not",     "or",
    "redo",        "rescue",      "retry",         "return",  "self",
    "super",       "then",        "undef",         "unless",  "until",
    "when",        "while",       "yield",         "require", "require_relative",
    "attr_reader", "attr_writer", "attr_accessor", "private", "protected",
    "public"};
constexpr std::string_view ruby_literals[] = {"true", "false", "nil"};
// Ruby calls often have no parentheses, so in "puts name" this list is what makes "puts" a
// function.
constexpr std::string_view ruby_builtins[] = {"puts", "print", "p", "raise", "lambda", "proc"};
constexpr std::string_view ruby_function_keywords[] = {"def"};
constexpr std::string_view ruby_type_keywords[] = {"class", "module"};
// Written in lower case and compared without regard to case, so "SELECT" and "select" both match.
// Words that are functions too, such as "replace" and "left", stay keywords even before a
// parenthesis.
constexpr std::string_view sql_keywords[] = {
    "add",       "all",         "alter",        "and",       "any",      "as",         "asc",
    "begin",     "between",     "by",           "cascade",   "case",     "check",      "column",
    "commit",    "conflict",    "constraint",   "create",    "cross",    "database",   "default",
    "delete",    "desc",        "distinct",     "do",        "drop",     "else",       "end",
    "exists",    "explain",     "foreign",      "from",      "full",     "function",   "grant",
    "group",     "having",      "if",           "in",        "index",    "inner",      "insert",
    "intersect", "into",        "is",           "join",      "key",      "left",       "like",
    "ilike",     "limit",       "not",          "nothing",   "offset",   "on",         "or",
    "order",     "outer",       "over",         "partition", "primary",  "references", "returning",
    "revoke",    "right",       "rollback",     "schema",    "select",   "set",        "table",
    "then",      "transaction", "trigger",      "truncate",  "union",    "unique",     "update",
    "using",     "values",      "view",         "when",      "where",    "window",     "with",
    "recursive", "lateral",     "materialized", "replace",   "temporary"};
// "varying" and "precision" are the second words of "character varying" and "double precision";
// each word is looked up alone, so both halves are listed.
constexpr std::string_view sql_types[] = {
    "bigint", "bigserial", "bit",      "blob",     "boolean",   "bool",        "bytea",
    "char",   "character", "date",     "datetime", "decimal",   "double",      "float",
    "int",    "integer",   "interval", "json",     "jsonb",     "numeric",     "real",
    "serial", "smallint",  "text",     "time",     "timestamp", "timestamptz", "tinyint",
    "uuid",   "varchar",   "varying",  "precision"};
constexpr std::string_view sql_literals[] = {"null", "true", "false"};
constexpr std::string_view shell_keywords[] = {
    "if",    "then",     "else",  "elif",   "fi",       "for",      "while",  "until",
    "do",    "done",     "case",  "esac",   "in",       "function", "select", "return",
    "break", "continue", "local", "export", "readonly", "declare",  "unset",  "time"};
constexpr std::string_view shell_literals[] = {"true", "false"};
// Commands take their arguments without parentheses, so the parenthesis test cannot find them and
// they have to be listed. "sudo" is a separate program rather than a shell builtin.
constexpr std::string_view shell_builtins[] = {"alias", "cd",     "echo", "eval", "exec",
                                               "exit",  "printf", "pwd",  "read", "set",
                                               "shift", "source", "test", "trap", "sudo"};
constexpr std::string_view shell_function_keywords[] = {"function"};
constexpr std::string_view toml_literals[] = {"true", "false", "inf", "nan"};
// Words common to several language families, used when the language is unknown. Function keywords
// such as "func" and "def" are here, but the generic rules set no function_keywords, so a declared
// name is recognised by its parenthesis alone.
constexpr std::string_view generic_keywords[] = {
    "if",      "else",  "elif",   "for",    "while",   "do",       "return", "function",
    "func",    "fn",    "def",    "class",  "struct",  "enum",     "import", "from",
    "export",  "let",   "const",  "var",    "val",     "new",      "try",    "catch",
    "finally", "throw", "switch", "case",   "break",   "continue", "in",     "of",
    "and",     "or",    "not",    "public", "private", "static",   "async",  "await"};
constexpr std::string_view generic_literals[] = {"true", "false", "null",  "nil",
                                                 "None", "True",  "False", "undefined"};

constexpr std::string_view slash_comments[] = {"//"};
constexpr std::string_view hash_comments[] = {"#"};
constexpr std::string_view slash_and_hash_comments[] = {"//", "#"};
constexpr std::string_view sql_comments[] = {"--"};
// The semicolon serves INI files, which share the TOML rules through the "ini" alias.
constexpr std::string_view ini_comments[] = {"#", ";"};
// Raw forms such as "br" are left to raw_strings, which the scanner tries first because their
// hashes and unescaped backslashes need a different end.
constexpr std::string_view rust_string_prefixes[] = {"b", "c"};
// The whole word before the quote has to match, so two-letter prefixes are listed in both orders.
// The comparison ignores case, so "Rb" and "F" match as well.
constexpr std::string_view python_string_prefixes[] = {"r", "b", "f", "u", "rb", "br", "fr", "rf"};

constexpr BlockComment c_block{"/*", "*/"};

// Designated initializers have to follow the order in which the fields are declared, so an entry
// added to one of these tables must keep its relative place. Block comments nest in Rust, and "'a"
// may open either a character or a lifetime, hence the nested_comments and character_or_lifetime
// settings.
constexpr LanguageRules rust_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .string_prefixes = rust_string_prefixes,
    .keywords = rust_keywords,
    .types = rust_types,
    .literals = rust_literals,
    .function_keywords = rust_function_keywords,
    .type_keywords = rust_type_keywords,
    .char_literals = CharLiterals::character_or_lifetime,
    .nested_comments = true,
    .multiline_double_quotes = true,
    .raw_strings = true,
    .attributes = true,
    .macros = true,
    .case_classes = true,
};

// A backtick string is one string range, so the name in "`hi ${name}`" is not coloured as a
// variable. annotations covers decorators, as in "@Component".
constexpr LanguageRules typescript_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = typescript_keywords,
    .types = typescript_types,
    .literals = typescript_literals,
    .function_keywords = typescript_function_keywords,
    .type_keywords = typescript_type_keywords,
    .backtick_strings = true,
    .annotations = true,
    .case_classes = true,
};

constexpr LanguageRules javascript_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = javascript_keywords,
    .literals = javascript_literals,
    .function_keywords = javascript_function_keywords,
    .type_keywords = javascript_type_keywords,
    .backtick_strings = true,
    .annotations = true,
    .case_classes = true,
};

// A prefixed triple-quoted string such as f"""...""" depends on both string_prefixes and
// triple_quotes: the prefix is matched as a word, and the triple quote is then looked for right
// after it.
constexpr LanguageRules python_rules{
    .line_comments = hash_comments,
    .string_prefixes = python_string_prefixes,
    .keywords = python_keywords,
    .types = python_types,
    .literals = python_literals,
    .builtins = python_builtins,
    .function_keywords = python_function_keywords,
    .type_keywords = python_type_keywords,
    .triple_quotes = true,
    .annotations = true,
    .case_classes = true,
};

// case_classes is not set, because a capital in Go marks any exported name, a function or field as
// much as a type. Backtick strings are Go's raw strings and may span lines.
constexpr LanguageRules go_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = go_keywords,
    .types = go_types,
    .literals = go_literals,
    .builtins = go_builtins,
    .function_keywords = go_function_keywords,
    .type_keywords = go_type_keywords,
    .char_literals = CharLiterals::character,
    .backtick_strings = true,
};

constexpr LanguageRules java_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = java_keywords,
    .types = java_types,
    .literals = java_literals,
    .type_keywords = java_type_keywords,
    .char_literals = CharLiterals::character,
    .triple_quotes = true,
    .annotations = true,
    .case_classes = true,
};

constexpr LanguageRules kotlin_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = kotlin_keywords,
    .literals = kotlin_literals,
    .function_keywords = kotlin_function_keywords,
    .type_keywords = kotlin_type_keywords,
    .char_literals = CharLiterals::character,
    .nested_comments = true,
    .triple_quotes = true,
    .annotations = true,
    .case_classes = true,
};

// Swift has no single-quoted literals, so an apostrophe stays plain and does not start a string.
// hash_directives colours just the word, as in "#if", and leaves the condition after it to be
// scanned as code.
constexpr LanguageRules swift_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = swift_keywords,
    .literals = swift_literals,
    .function_keywords = swift_function_keywords,
    .type_keywords = swift_type_keywords,
    .char_literals = CharLiterals::none,
    .nested_comments = true,
    .triple_quotes = true,
    .hash_directives = true,
    .annotations = true,
    .case_classes = true,
};

// preprocessor_lines gives a whole line such as "#include <stdio.h>" the meta kind, so nothing
// within it is coloured separately.
constexpr LanguageRules c_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = c_keywords,
    .types = c_types,
    .literals = c_literals,
    .type_keywords = c_type_keywords,
    .char_literals = CharLiterals::character,
    .preprocessor_lines = true,
};

constexpr LanguageRules cpp_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = cpp_keywords,
    .types = cpp_types,
    .literals = cpp_literals,
    .type_keywords = cpp_type_keywords,
    .char_literals = CharLiterals::character,
    .preprocessor_lines = true,
};

// verbatim_strings handles @"C:\dir\", where a backslash is an ordinary character and cannot hide
// the closing quote. Without it the "@" would be plain and the quote would open a string with
// escapes.
constexpr LanguageRules csharp_rules{
    .block_comment = c_block,
    .line_comments = slash_comments,
    .keywords = csharp_keywords,
    .types = csharp_types,
    .literals = csharp_literals,
    .type_keywords = csharp_type_keywords,
    .char_literals = CharLiterals::character,
    .triple_quotes = true,
    .verbatim_strings = true,
    .preprocessor_lines = true,
    .case_classes = true,
};

// ignore_case applies to keywords, types and literals alike, so "TRUE" and "Null" match too. A
// "$name" in code is a variable, while inside double quotes it remains part of the string.
constexpr LanguageRules php_rules{
    .block_comment = c_block,
    .line_comments = slash_and_hash_comments,
    .keywords = php_keywords,
    .types = php_types,
    .literals = php_literals,
    .function_keywords = php_function_keywords,
    .type_keywords = php_type_keywords,
    .multiline_double_quotes = true,
    .dollar_variables = true,
    .ignore_case = true,
    .case_classes = true,
};

// at_variables covers "@name" and "@@count", dollar_variables "$stdout", and symbols ":name". The
// "::" in a qualified name starts no symbol.
constexpr LanguageRules ruby_rules{
    .line_comments = hash_comments,
    .keywords = ruby_keywords,
    .literals = ruby_literals,
    .builtins = ruby_builtins,
    .function_keywords = ruby_function_keywords,
    .type_keywords = ruby_type_keywords,
    .multiline_double_quotes = true,
    .at_variables = true,
    .dollar_variables = true,
    .symbols = true,
    .case_classes = true,
};

// dollar_variables covers "$1" placeholders and symbols covers ":id" parameters. In the cast
// "price::numeric" neither colon starts a symbol, as the first follows a name and the second
// follows a colon.
constexpr LanguageRules sql_rules{
    .block_comment = c_block,
    .line_comments = sql_comments,
    .keywords = sql_keywords,
    .types = sql_types,
    .literals = sql_literals,
    .dollar_variables = true,
    .symbols = true,
    .ignore_case = true,
};

// hash_comment_needs_space keeps the "#" in "page#top" from starting a comment. dash_options
// colours "-l" and "--all" after a space, and leaves the dash in "a-b" plain.
constexpr LanguageRules shell_rules{
    .line_comments = hash_comments,
    .keywords = shell_keywords,
    .literals = shell_literals,
    .builtins = shell_builtins,
    .function_keywords = shell_function_keywords,
    .hash_comment_needs_space = true,
    .multiline_double_quotes = true,
    .dollar_variables = true,
    .dash_options = true,
};

// Also serves the "ini", "cfg" and "conf" words. ini_keys colours section headers and the key
// before "=", after which the value is scanned as ordinary strings, numbers and literals.
constexpr LanguageRules toml_rules{
    .line_comments = ini_comments,
    .literals = toml_literals,
    .triple_quotes = true,
    .ini_keys = true,
};

// Gives capitals, annotations and dollar signs no meaning of their own, since these differ between
// languages. The "#" needs a space before it to open a comment, so "a#b" stays plain.
constexpr LanguageRules generic{
    .block_comment = c_block,
    .line_comments = slash_and_hash_comments,
    .keywords = generic_keywords,
    .literals = generic_literals,
    .hash_comment_needs_space = true,
    .backtick_strings = true,
};

struct Alias {
  std::string_view word;
  Language language;
};

// Searched from top to bottom without regard to case, so the order matters only for a repeated
// word, where the first row wins. Related formats share a tokenizer: "vue" and "svelte" are
// scanned as HTML, "scss" and "less" as CSS, and the database names as SQL.
constexpr Alias aliases[] = {
    {"rust", Language::rust},
    {"rs", Language::rust},
    {"typescript", Language::typescript},
    {"ts", Language::typescript},
    {"tsx", Language::typescript},
    {"mts", Language::typescript},
    {"cts", Language::typescript},
    {"javascript", Language::javascript},
    {"js", Language::javascript},
    {"jsx", Language::javascript},
    {"mjs", Language::javascript},
    {"cjs", Language::javascript},
    {"node", Language::javascript},
    {"python", Language::python},
    {"python3", Language::python},
    {"py", Language::python},
    {"py3", Language::python},
    {"go", Language::go},
    {"golang", Language::go},
    {"java", Language::java},
    {"kotlin", Language::kotlin},
    {"kt", Language::kotlin},
    {"kts", Language::kotlin},
    {"swift", Language::swift},
    {"c", Language::c},
    {"h", Language::c},
    {"cpp", Language::cpp},
    {"c++", Language::cpp},
    {"cc", Language::cpp},
    {"cxx", Language::cpp},
    {"hh", Language::cpp},
    {"hpp", Language::cpp},
    {"hxx", Language::cpp},
    {"csharp", Language::csharp},
    {"cs", Language::csharp},
    {"c#", Language::csharp},
    {"php", Language::php},
    {"ruby", Language::ruby},
    {"rb", Language::ruby},
    {"sql", Language::sql},
    {"psql", Language::sql},
    {"pgsql", Language::sql},
    {"mysql", Language::sql},
    {"sqlite", Language::sql},
    {"postgres", Language::sql},
    {"postgresql", Language::sql},
    {"sh", Language::shell},
    {"bash", Language::shell},
    {"zsh", Language::shell},
    {"ksh", Language::shell},
    {"shell", Language::shell},
    {"console", Language::shell},
    {"shellsession", Language::shell},
    {"json", Language::json},
    {"jsonc", Language::json},
    {"json5", Language::json},
    {"geojson", Language::json},
    {"yaml", Language::yaml},
    {"yml", Language::yaml},
    {"toml", Language::toml},
    {"ini", Language::toml},
    {"cfg", Language::toml},
    {"conf", Language::toml},
    {"html", Language::html},
    {"htm", Language::html},
    {"xhtml", Language::html},
    {"vue", Language::html},
    {"svelte", Language::html},
    {"xml", Language::xml},
    {"svg", Language::xml},
    {"xsd", Language::xml},
    {"xsl", Language::xml},
    {"plist", Language::xml},
    {"css", Language::css},
    {"scss", Language::css},
    {"sass", Language::css},
    {"less", Language::css},
    {"diff", Language::diff},
    {"patch", Language::diff},
    {"dockerfile", Language::dockerfile},
    {"docker", Language::dockerfile},
    {"containerfile", Language::dockerfile},
};

// Indexed by Language.
constexpr std::array<std::string_view, language_count> labels = {
    "Rust", "TypeScript", "JavaScript", "Python", "Go",   "Java", "Kotlin",     "Swift",
    "C",    "C++",        "C#",         "PHP",    "Ruby", "SQL",  "Shell",      "JSON",
    "YAML", "TOML",       "HTML",       "XML",    "CSS",  "Diff", "Dockerfile",
};

}  // namespace

std::optional<Language> language_alias(std::string_view word) {
  // Trimmed here as well, because code_tokens passes the fence word as it was written, while
  // code_label has trimmed it already.
  word = scan::trim_word(word);
  for (const Alias& alias : aliases) {
    if (scan::equals_ignore_case(alias.word, word)) return alias.language;
  }
  return std::nullopt;
}

std::string_view language_label(Language language) {
  // Uses the enumerator's value as the index: Language::go is 4 and labels[4] is "Go". An
  // enumerator inserted in the middle therefore needs its label at the same position, and the
  // argument must be a real enumerator.
  return labels[static_cast<std::size_t>(language)];
}

// The tables are constants that live for the whole program, so the returned pointer stays valid
// and is not to be freed.
const LanguageRules* language_rules(Language language) {
  switch (language) {
    case Language::rust:
      return &rust_rules;
    case Language::typescript:
      return &typescript_rules;
    case Language::javascript:
      return &javascript_rules;
    case Language::python:
      return &python_rules;
    case Language::go:
      return &go_rules;
    case Language::java:
      return &java_rules;
    case Language::kotlin:
      return &kotlin_rules;
    case Language::swift:
      return &swift_rules;
    case Language::c:
      return &c_rules;
    case Language::cpp:
      return &cpp_rules;
    case Language::csharp:
      return &csharp_rules;
    case Language::php:
      return &php_rules;
    case Language::ruby:
      return &ruby_rules;
    case Language::sql:
      return &sql_rules;
    case Language::shell:
      return &shell_rules;
    case Language::toml:
      return &toml_rules;
    // Named one by one instead of under a default, so that a compiler warning for unhandled
    // enumerators can point to a language added without a decision here.
    case Language::json:
    case Language::yaml:
    case Language::html:
    case Language::xml:
    case Language::css:
    case Language::diff:
    case Language::dockerfile:
      return nullptr;
  }
  return nullptr;
}

const LanguageRules& generic_rules() { return generic; }

// `out` should be empty on entry, because ranges that fall before what it already covers would be
// cut off. Bytes after the last coloured token may remain uncovered, which is why code_tokens adds
// a final plain range.
void tokenize(std::optional<Language> language, std::string_view text, RangeList& out) {
  const std::size_t end = text.size();
  if (!language) {
    highlight_code(text, 0, end, generic, out);
    return;
  }
  switch (*language) {
    case Language::json:
      highlight_json(text, 0, end, out);
      return;
    case Language::yaml:
      highlight_yaml(text, 0, end, out);
      return;
    case Language::html:
    case Language::xml:
      highlight_tags(text, 0, end, out);
      return;
    case Language::css:
      highlight_css(text, 0, end, out);
      return;
    case Language::diff:
      highlight_diff(text, 0, end, out);
      return;
    case Language::dockerfile:
      highlight_dockerfile(text, 0, end, out);
      return;
    default:
      break;
  }
  const LanguageRules* rules = language_rules(*language);
  // The fallback covers a language that has neither rules nor a case above, so a null pointer is
  // not dereferenced.
  highlight_code(text, 0, end, rules ? *rules : generic, out);
}

}  // namespace tressavo::core::highlight
