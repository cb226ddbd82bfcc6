/*
 * Works out from C++ source text, without compiling it, which programs exchange messages over
 * topics and queues, and reads a Markdown map of the same roads into comparable structures.
 * Sources are cut into tokens, tokens into function bodies and calls, and all later steps work on
 * token indexes whose text is a view into the source strings, so those strings must stay alive and
 * unchanged. For topics, publish helpers are learnt first, then the uses of library functions
 * spread along their calls until nothing grows, and lastly programs take over what the library
 * functions they call use. Queues are read one unit at a time, helpers again before openings.
 * Roads come from joining each sender with the receivers of the same topic or queue.
 */
#include "road_extraction.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>
#include <utility>

namespace roadmap {
namespace {

namespace fs = std::filesystem;

// ---- Tokens -------------------------------------------------------------------------------------------

struct Token {
    // Keywords are Ident as well. A character literal becomes a Number whose text is a lone quote,
    // so a literal such as '{' can't upset the counting of brackets.
    enum Kind { Ident, Text, Number, Punct } kind;
    std::string_view text; // in the source, which outlives the tokens
};

bool identStart(char c)
{
    // The cast matters: the character functions of the standard library are undefined for negative
    // values, which a plain char holds for bytes above 127 on many platforms.
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool identChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Comments and preprocessor lines are dropped; a text keeps its characters
// between the quotes (escapes as written).
std::vector<Token> tokenize(const std::string &s)
{
    std::vector<Token> out;
    const size_t n = s.size();
    out.reserve(n / 4); // about one token in four characters of code
    size_t i = 0;
    // True until the line's first token or comment, so an indented "#" still starts a preprocessor
    // line while a "#" later in a line is ordinary punctuation.
    bool lineStart = true;
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
            continue;
        }
        if (lineStart && c == '#') {
            while (i < n && s[i] != '\n') {
                // A backslash before the newline continues the directive. Stepping over both
                // characters drops a macro of several lines whole; otherwise its second line would
                // be read as code.
                if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') {
                    ++i;
                }
                ++i;
            }
            // The newline itself is left for the main loop, which needs to see it to set lineStart
            // again. The "//" branch below stops in the same place for the same reason.
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            // An unclosed comment swallows the rest of the text.
            i = end == std::string::npos ? n : end + 2;
            continue;
        }
        if (identStart(c)) {
            size_t j = i;
            while (j < n && identChar(s[j])) {
                ++j;
            }
            const std::string_view word(s.data() + i, j - i);
            // A raw text: R"delim( ... )delim", with its prefixes.
            if (j < n && s[j] == '"' && !word.empty() && word.back() == 'R' &&
                (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
                const size_t open = s.find('(', j);
                if (open == std::string::npos) {
                    break;
                }
                // The delimiter between the quote and the bracket is part of the ending. For
                // R"x(a)b)x" the ending sought is )x" and the text is a)b, so the inner bracket
                // doesn't end it. Without an ending the text runs to the end of the source;
                // without any opening bracket tokenizing stops with what it has.
                const std::string close = ")" + s.substr(j + 1, open - j - 1) + "\"";
                const size_t end = s.find(close, open);
                const size_t stop = end == std::string::npos ? n : end;
                out.push_back({Token::Text, std::string_view(s.data() + open + 1, stop - open - 1)});
                i = end == std::string::npos ? n : end + close.size();
                continue;
            }
            if (j < n && (s[j] == '"' || s[j] == '\'') && (word == "u8" || word == "u" || word == "U" || word == "L")) {
                i = j; // the literal follows
                continue;
            }
            out.push_back({Token::Ident, word});
            i = j;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            size_t j = i;
            // Digit separators, hexadecimal digits, suffixes and decimal points all stay in one
            // token, as in 1'000, 0x1F or 1.5f. Without the quote in this test, the separator in
            // 1'000 would start a character literal.
            while (j < n && (identChar(s[j]) || s[j] == '.' || s[j] == '\'')) {
                ++j;
            }
            out.push_back({Token::Number, std::string_view(s.data() + i, j - i)});
            i = j;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < n && s[j] != c && s[j] != '\n') {
                // An escape counts as two characters, so \" doesn't end the text. If the source
                // ends in a backslash, j lands one past n, which is why the length below is taken
                // from min(j, n).
                j += s[j] == '\\' ? 2 : 1;
            }
            if (c == '"') {
                out.push_back({Token::Text, std::string_view(s.data() + i + 1, std::min(j, n) - i - 1)});
            } else {
                out.push_back({Token::Number, "'"});
            }
            i = j + 1;
            continue;
        }
        // These two are the only operators kept in one piece. Others come out one character at a
        // time: "==" is two "=" tokens, which the search for assignments has to rule out, and ">>"
        // is two ">" tokens, which lets nested template brackets close one by one.
        if ((c == ':' && i + 1 < n && s[i + 1] == ':') || (c == '-' && i + 1 < n && s[i + 1] == '>')) {
            out.push_back({Token::Punct, std::string_view(s.data() + i, 2)});
            i += 2;
            continue;
        }
        out.push_back({Token::Punct, std::string_view(s.data() + i, 1)});
        ++i;
    }
    return out;
}

// An index past the end gives false, so callers may look ahead without checking the size. Texts
// never match, so a string literal holding just "(" isn't taken for a bracket.
bool is(const std::vector<Token> &t, size_t i, const char *text)
{
    return i < t.size() && t[i].kind != Token::Text && t[i].text == text;
}

// The index of the bracket that closes the one at i (or the end).
size_t closing(const std::vector<Token> &t, size_t i)
{
    // t[i] must exist and be an opening bracket. Just that kind of bracket is counted, the other
    // kinds are passed over: in "( a ( b ) )" the depth goes 1, 2, 1, 0 and the result is index 5.
    // Callers that add one to the result may get an index past the end, which their loops and is()
    // allow for.
    const std::string_view open = t[i].text;
    const std::string_view close = open == "(" ? ")" : open == "{" ? "}" : "]";
    int depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
        if (t[j].kind != Token::Punct) {
            continue;
        }
        if (t[j].text == open) {
            ++depth;
        } else if (t[j].text == close && --depth == 0) {
            return j;
        }
    }
    return t.size();
}

std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    // A string of blanks alone gives an empty one. Testing a is enough, since b is found whenever
    // a is.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Whether text holds part (lower case), whatever the case of text.
bool holds(std::string_view text, std::string_view part)
{
    const auto at = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    return at != text.end();
}

// A match anywhere in the name counts, in any case of letters: mqttPublish and publish_all both
// pass. That is why wrappers with such names need no learning as helpers.
bool isPublishName(std::string_view name)
{
    return holds(name, "publish");
}

bool isSubscribeName(std::string_view name)
{
    // "unsubscribe" contains "subscribe", so it has to be excluded by name.
    return holds(name, "subscribe") && !holds(name, "unsubscribe");
}

// Words that may stand before "(" without being a call. Built once on first use; std::less<> lets
// a string_view be looked up without making a string of it.
const std::set<std::string, std::less<>> &keywords()
{
    static const std::set<std::string, std::less<>> words = {
        "if",      "for",      "while",         "switch",     "return",           "sizeof",
        "alignof", "decltype", "static_cast",   "const_cast", "reinterpret_cast", "catch",
        "new",     "delete",   "static_assert", "noexcept",   "operator",         "throw",
        "defined", "alignas",  "typeid"};
    return words;
}

// A call: its spelled name (a::b::c) and where its arguments are.
struct Call {
    std::string_view name; // as spelled in the source, qualifiers included ("a::b::c")
    std::string_view last; // its last component
    bool member = false;   // after "." or "->"
    size_t open = 0;       // "("
    size_t close = 0;      // ")"
};

// Takes an identifier directly followed by "(" as a call. Declarations and definitions have that
// shape too and are returned as well, so callers must allow for them. Nested calls are found
// separately, since the scan moves on by one token and not past the arguments.
std::vector<Call> callsIn(const std::vector<Token> &t, size_t begin, size_t end)
{
    std::vector<Call> calls;
    for (size_t i = begin; i + 1 < end; ++i) {
        if (t[i].kind != Token::Ident || !is(t, i + 1, "(") || keywords().count(t[i].text) != 0) {
            continue;
        }
        Call call;
        call.last = t[i].text;
        size_t first = i;
        // Steps back over the qualifiers two tokens at a time: for a::b::c( with c at index 4,
        // first goes to 2 and then to 0.
        while (first >= 2 && is(t, first - 1, "::") && t[first - 2].kind == Token::Ident) {
            first -= 2;
        }
        // One stretch of the source: the formatted code writes no space around "::".
        call.name = std::string_view(t[first].text.data(),
                                     static_cast<size_t>(t[i].text.data() + t[i].text.size() - t[first].text.data()));
        // Tested before the first component, not before the last one, so x.Base::run() is a member
        // call too.
        call.member = first >= 1 && (is(t, first - 1, ".") || is(t, first - 1, "->"));
        call.open = i + 1;
        // Capped at end, so that loops over the arguments stay in the range even when the bracket
        // closes outside it or not at all.
        call.close = std::min(closing(t, i + 1), end);
        calls.push_back(call);
    }
    return calls;
}

// ---- Functions ----------------------------------------------------------------------------------------

struct Function {
    std::string key; // the full name: namespaces, classes, then the name as defined
    // False for functions in an unnamed namespace and for static ones outside a class. It decides
    // whether a call by full name from another library or from a program may reach the function.
    bool exported = true;
    // Index of the file within its unit.
    size_t file = 0;
    size_t begin = 0; // the body, "{" to "}"
    // Index of the closing "}", or the number of tokens if the body is never closed.
    size_t end = 0;
    std::vector<std::string> params; // the parameters' names
};

// The names of the parameters between "(" at open and its ")" at close.
std::vector<std::string> parameterNames(const std::vector<Token> &t, size_t open, size_t close)
{
    // A parameter's name is the last identifier outside brackets and before any "=". For "const
    // std::map<K, V> &m, int n = k", last runs through const, std, map and m, and the comma stores
    // m; then n is stored, because k comes after "=". An unnamed "int" is stored as "int", which
    // keeps the positions of the parameters after it right; learnHelpers relies on those
    // positions.
    std::vector<std::string> names;
    std::string last;
    bool defaulted = false;
    int depth = 0;
    for (size_t j = open + 1; j <= close && j < t.size(); ++j) {
        if (depth == 0 && (is(t, j, ",") || j == close)) {
            if (!last.empty()) {
                names.push_back(last);
            }
            last.clear();
            defaulted = false;
            continue;
        }
        // "<" counts as a bracket here so that the comma in std::map<K, V> doesn't split one
        // parameter into two.
        if (is(t, j, "(") || is(t, j, "<") || is(t, j, "[")) {
            ++depth;
        } else if (is(t, j, ")") || is(t, j, ">") || is(t, j, "]")) {
            --depth;
        } else if (depth == 0 && is(t, j, "=")) {
            defaulted = true;
        } else if (depth == 0 && !defaulted && t[j].kind == Token::Ident) {
            last = std::string(t[j].text);
        }
    }
    return names;
}

// A brace that encloses declarations. Unnamed namespaces and extern blocks have an empty name and
// add nothing to a function's key, but they still need an entry so that their closing brace
// removes the right one.
struct Scope {
    enum Kind { Namespace, Extern, Class } kind;
    std::string name;
    bool anonymous = false;
};

// The functions defined in a file, by the shape of a declaration: "name(...)
// ... {" at namespace or class level is a function; a brace after "=" an
// initializer (a lambda or table there is read as a function of that name).
void functionsOf(const std::vector<Token> &t, size_t file, std::vector<Function> &out)
{
    std::vector<Scope> scopes;
    // First token of the declaration being read. It moves on after a ";", a closed scope, an
    // opened scope and a function's body; the tokens from head up to a brace decide what that
    // brace opens.
    size_t head = 0;
    auto prefix = [&scopes]() {
        std::string p;
        for (const Scope &s : scopes) {
            if (!s.name.empty()) {
                p += s.name + "::";
            }
        }
        return p;
    };
    auto inAnonymous = [&scopes]() {
        return std::any_of(scopes.begin(), scopes.end(), [](const Scope &s) { return s.anonymous; });
    };
    size_t i = 0;
    while (i < t.size()) {
        if (is(t, i, ";")) {
            head = i + 1;
            ++i;
            continue;
        }
        // Bodies and initializers are jumped over whole, so a "}" met here closes a scope. The
        // test for empty guards against an unbalanced file.
        if (is(t, i, "}")) {
            if (!scopes.empty()) {
                scopes.pop_back();
            }
            head = i + 1;
            ++i;
            continue;
        }
        if (!is(t, i, "{")) {
            ++i;
            continue;
        }
        // The declaration before this brace.
        size_t firstParen = t.size();
        bool hasAssign = false;
        bool classKey = false;
        bool isNamespace = false;
        int depth = 0;
        // "(" and "=" count just at the outermost level, so the default value in "f(int a = 1) {"
        // doesn't make it an initializer. classKey may also be set by "template <class T>" or a
        // struct return type; that does no harm, since it is consulted only when the declaration
        // has neither "(" nor "=".
        for (size_t j = head; j < i; ++j) {
            if (is(t, j, "(")) {
                if (depth == 0 && firstParen == t.size()) {
                    firstParen = j;
                }
                ++depth;
            } else if (is(t, j, ")")) {
                --depth;
            } else if (depth == 0 && is(t, j, "=")) {
                hasAssign = true;
            } else if (depth == 0 && t[j].kind == Token::Ident &&
                       (t[j].text == "class" || t[j].text == "struct" || t[j].text == "union" || t[j].text == "enum")) {
                classKey = true;
            } else if (t[j].kind == Token::Ident && t[j].text == "namespace") {
                isNamespace = true;
            }
        }
        if (isNamespace) {
            Scope s{Scope::Namespace, "", false};
            // In "namespace {" the token before the brace is the keyword itself, which marks the
            // namespace as unnamed and all functions inside it as not exported.
            if (i >= 1 && t[i - 1].kind == Token::Ident && t[i - 1].text != "namespace") {
                s.name = std::string(t[i - 1].text);
            } else {
                s.anonymous = true;
            }
            scopes.push_back(s);
            head = i + 1;
            ++i;
            continue;
        }
        if (i == head + 2 && is(t, head, "extern") && t[head + 1].kind == Token::Text) {
            scopes.push_back({Scope::Extern, "", false});
            head = i + 1;
            ++i;
            continue;
        }
        if (hasAssign || firstParen == t.size()) {
            if (classKey && !hasAssign) {
                // A class: its name is the identifier after the key (before a base list).
                Scope s{Scope::Class, "", false};
                // The loop runs on after a match so that the last key wins: in "template <class T>
                // struct Box {" the name is first T, then Box. A plain enum comes through here as
                // well and opens a nameless scope.
                for (size_t j = head; j < i; ++j) {
                    if (t[j].kind == Token::Ident &&
                        (t[j].text == "class" || t[j].text == "struct" || t[j].text == "union")) {
                        if (j + 1 < i && t[j + 1].kind == Token::Ident) {
                            s.name = std::string(t[j + 1].text);
                        }
                    }
                }
                scopes.push_back(s);
                head = i + 1;
                ++i;
                continue;
            }
            // An initializer (or an enum's list): read as the body of the name before "=".
            const size_t end = closing(t, i);
            // The last identifier before "=" is the name: "const Table kRows[] = {" passes const
            // and Table and ends with kRows. "int x{3}" has no "=" and gives x in the same way.
            std::string name;
            for (size_t j = head; j < i; ++j) {
                if (is(t, j, "=")) {
                    break;
                }
                if (t[j].kind == Token::Ident) {
                    name = std::string(t[j].text);
                }
            }
            if (!name.empty()) {
                out.push_back({prefix() + name, !inAnonymous(), file, i, end, {}});
            }
            // head stays where it is, because the declaration goes on until its ";", and that
            // moves it.
            i = end + 1;
            continue;
        }
        // A function: "name(...) ... {". In a constructor's initializer list a
        // brace right after a member's name is that member's initializer.
        const size_t paramsEnd = closing(t, firstParen);
        bool initList = false;
        // "::" is a token of its own, so a lone ":" after the parameters means an initializer
        // list. In "A::A(int n) : n_{n}, m_(0) {" the first brace follows the identifier n_ and is
        // skipped; the second follows ")" and is the body. The words excluded below can stand
        // directly before a real body.
        for (size_t j = paramsEnd + 1; j < i; ++j) {
            if (is(t, j, ":")) {
                initList = true;
            }
        }
        if (initList && i >= 1 && t[i - 1].kind == Token::Ident && t[i - 1].text != "const" &&
            t[i - 1].text != "override" && t[i - 1].text != "noexcept" && t[i - 1].text != "final" &&
            t[i - 1].text != "mutable") {
            i = closing(t, i) + 1;
            continue;
        }
        std::string name;
        if (firstParen >= 1 && t[firstParen - 1].kind == Token::Ident) {
            name = std::string(t[firstParen - 1].text);
            size_t k = firstParen - 1;
            // Puts the qualifiers written at the definition back in front: for "void A::B::run()
            // {" the name grows from run to B::run to A::B::run. The enclosing scopes are added by
            // prefix().
            while (k >= 2 && is(t, k - 1, "::") && t[k - 2].kind == Token::Ident) {
                name = std::string(t[k - 2].text) + "::" + name;
                k -= 2;
            }
        }
        // "static" hides a function from other files only outside a class; a static member
        // function can still be called from elsewhere and stays exported.
        const bool isStatic = is(t, head, "static") && (scopes.empty() || scopes.back().kind != Scope::Class);
        const size_t end = closing(t, i);
        if (!name.empty()) {
            out.push_back(
                {prefix() + name, !inAnonymous() && !isStatic, file, i, end, parameterNames(t, firstParen, paramsEnd)});
        }
        head = end + 1;
        i = end + 1;
    }
}

// A name given a value between begin and end: "name = ..." (to the ";" or
// "," that ends it; "name[] = ..." too) or "name{...}" at a declaration.
struct Assignment {
    std::string_view name;
    // The value is the half-open token range from valueBegin to valueEnd.
    size_t valueBegin = 0;
    size_t valueEnd = 0;
};

std::vector<Assignment> assignments(const std::vector<Token> &t, size_t begin, size_t end)
{
    std::vector<Assignment> found;
    for (size_t i = begin; i + 1 < end; ++i) {
        if (t[i].kind != Token::Ident) {
            continue;
        }
        size_t valueBegin = 0;
        size_t valueEnd = 0;
        // An array's size stands between its name and its value ("kName[] = ...").
        const size_t after = is(t, i + 1, "[") ? closing(t, i + 1) + 1 : i + 1;
        // The second test rejects "==", which arrives as two tokens. Compound forms such as "+="
        // don't match either, as the token after the name is then "+".
        if (is(t, after, "=") && !is(t, after + 1, "=")) {
            valueBegin = after + 1;
            valueEnd = valueBegin;
            int depth = 0;
            while (valueEnd < end) {
                if (is(t, valueEnd, "(") || is(t, valueEnd, "{") || is(t, valueEnd, "[")) {
                    ++depth;
                } else if (is(t, valueEnd, ")") || is(t, valueEnd, "}") || is(t, valueEnd, "]")) {
                    // A closing bracket at depth 0 belongs to something around the assignment, as
                    // in "if ((n = next()) > 0)", and ends the value. Commas inside brackets
                    // don't: in "x = {A, B}, y = C;" the value of x is {A, B}.
                    if (depth == 0) {
                        break;
                    }
                    --depth;
                } else if (depth == 0 && (is(t, valueEnd, ";") || is(t, valueEnd, ","))) {
                    break;
                }
                ++valueEnd;
            }
        } else if (is(t, i + 1, "{") && i >= 1 && (t[i - 1].kind == Token::Ident || is(t, i - 1, ">"))) {
            // The token before the name must be an identifier or ">", as a type would be, so
            // "Config c{...}" and "std::vector<int> v{...}" are taken while "f({...})" isn't.
            valueBegin = i + 1;
            valueEnd = closing(t, i + 1);
        } else {
            continue;
        }
        // The scan continues with the next token and not after the value, so assignments inside a
        // value, for instance in a lambda's body, are found too.
        found.push_back({t[i].text, valueBegin, valueEnd});
    }
    return found;
}

// ---- What a stretch of code publishes and subscribes to ----------------------------------------------

class Reader {
  public:
    explicit Reader(const Topics &topics) : topics_(topics) {}

    // A function that hands a parameter named "...topic..." to a publish
    // (sendJsonFile(call, topic, command)) publishes what its callers give it.
    void learnPublishHelpers(const std::vector<Token> &t, const std::vector<Function> &functions)
    {
        // Results depend on the helpers already known, since isPublish() asks for them; one pass
        // may therefore not be enough, and readUses repeats it. The parameter may stand anywhere
        // in the arguments, also inside a larger expression.
        for (const Function &fn : functions) {
            for (const Call &call : callsIn(t, fn.begin, fn.end)) {
                if (!isPublish(call.last)) {
                    continue;
                }
                for (size_t j = call.open + 1; j < call.close; ++j) {
                    if (t[j].kind == Token::Ident && holds(t[j].text, "topic") &&
                        std::find(fn.params.begin(), fn.params.end(), t[j].text) != fn.params.end()) {
                        // Kept by last component alone, so from now on a call with that last name
                        // counts as a publish whatever its class or namespace.
                        const size_t colon = fn.key.rfind("::");
                        helpers_.insert(colon == std::string::npos ? fn.key : fn.key.substr(colon + 2));
                    }
                }
            }
        }
    }

    bool isPublish(std::string_view name) const { return isPublishName(name) || helpers_.count(name) != 0; }
    size_t helperCount() const { return helpers_.size(); }

    // The topics named between begin and end.
    std::set<unsigned> topicsIn(const std::vector<Token> &t, size_t begin, size_t end) const
    {
        // Identifiers are looked up as enum names, so both TOPIC_X and ns::TOPIC_X match. A text
        // has to be a topic's whole name; a longer text that merely contains one isn't found.
        std::set<unsigned> found;
        for (size_t i = begin; i < end && i < t.size(); ++i) {
            if (t[i].kind == Token::Ident) {
                const auto it = topics_.byEnum.find(t[i].text);
                if (it != topics_.byEnum.end()) {
                    found.insert(it->second);
                }
            } else if (t[i].kind == Token::Text) {
                const auto it = topics_.byName.find(t[i].text);
                if (it != topics_.byName.end()) {
                    found.insert(it->second);
                }
            }
        }
        return found;
    }

    // The names given a value holding a topic between begin and end.
    std::map<std::string, std::set<unsigned>, std::less<>> namedTopics(const std::vector<Token> &t, size_t begin,
                                                                       size_t end) const
    {
        // Scopes aren't told apart: if a name is given values twice in the range, it stands for
        // the topics of both.
        std::map<std::string, std::set<unsigned>, std::less<>> named;
        for (const Assignment &a : assignments(t, begin, end)) {
            const std::set<unsigned> found = topicsIn(t, a.valueBegin, a.valueEnd);
            if (!found.empty()) {
                named[std::string(a.name)].insert(found.begin(), found.end());
            }
        }
        return named;
    }

    // Direct uses between begin and end (a whole file, or a function's
    // body), each found at where.
    Uses usesIn(const std::vector<Token> &t, size_t begin, size_t end, const std::string &where) const
    {
        Uses uses;
        auto add = [&where](std::map<unsigned, std::string> &into, const std::set<unsigned> &found) {
            for (unsigned topic : found) {
                // emplace keeps the first place recorded for a topic; later finds of it change
                // nothing.
                into.emplace(topic, where);
            }
        };
        const std::vector<Call> calls = callsIn(t, begin, end);
        // Covers the same range as the calls, so names given at file level are known when a whole
        // file is read, but not when the range is one function's body.
        const auto named = namedTopics(t, begin, end);
        auto addNamedArguments = [&](const Call &call, std::map<unsigned, std::string> &into) {
            for (size_t j = call.open + 1; j < call.close; ++j) {
                if (t[j].kind == Token::Ident) {
                    const auto it = named.find(t[j].text);
                    if (it != named.end()) {
                        add(into, it->second);
                    }
                }
            }
        };
        bool subscribes = false;
        for (const Call &call : calls) {
            if (isPublish(call.last)) {
                // A publish counts for topics written directly in its arguments and for those
                // behind a name given in the range: after "id = TOPIC_X;", publish(id) publishes
                // TOPIC_X.
                add(uses.publishes, topicsIn(t, call.open, call.close));
                addNamedArguments(call, uses.publishes);
            } else if (isSubscribeName(call.last)) {
                subscribes = true;
                add(uses.subscribes, topicsIn(t, call.open, call.close));
                addNamedArguments(call, uses.subscribes);
            }
        }
        // Lists of topics: given to a name ending in "topics", or looped
        // over by a range-for whose body subscribes.
        for (const auto &entry : named) {
            const std::string_view name = entry.first;
            // Looks at the last six letters in any case: for kWatchTopics, substr(6) is "Topics".
            // Such a list counts as subscribed to even when the range has no subscribe call. The
            // size test comes first because size() - 6 would wrap around for shorter names.
            if (name.size() >= 6 && holds(name.substr(name.size() - 6), "topics")) {
                add(uses.subscribes, entry.second);
            }
        }
        // Reply topics: a statement that gives a reply (or response) field a
        // topic, by assignment ("request.replyTopic = TOPIC_X;") or by copy
        // ("memcpy(request + X_REPLY_TOPIC_AT, &topic, ...);").
        auto namesReply = [&t](size_t from, size_t to) {
            for (size_t j = from; j < to; ++j) {
                if (t[j].kind == Token::Ident && (holds(t[j].text, "reply") || holds(t[j].text, "response"))) {
                    return true;
                }
            }
            return false;
        };
        // First token of the current statement. Braces reset it, so the header of a block isn't
        // mixed into the first statement inside.
        size_t statement = begin;
        for (size_t i = begin; i < end && i < t.size(); ++i) {
            if (is(t, i, "{") || is(t, i, "}")) {
                statement = i + 1;
                continue;
            }
            if (!is(t, i, ";")) {
                continue;
            }
            // Equal to statement means that no target has been found. In "request.replyTopic =
            // TOPIC_X;" the tokens 0 to 2 name the field, target becomes 3, and the topics are
            // looked for from there to the ";".
            size_t target = statement; // the end of the part that names the field
            for (size_t j = statement; j < i; ++j) {
                if (is(t, j, "=") && !is(t, j + 1, "=") && target == statement) {
                    target = j;
                }
            }
            if (target == statement && t[statement].kind == Token::Ident && t[statement].text == "memcpy") {
                // For a copy the field is the first argument, so target is the first comma. In
                // "memcpy(request + X_REPLY_TOPIC_AT, &topic, n);" the part before it names the
                // reply, and topic in the part after it is resolved through named. The branch
                // below does the same with std:: in front, two tokens longer.
                target = statement + 1;
                while (target < i && !is(t, target, ",")) {
                    ++target;
                }
            } else if (target == statement && i > statement + 3 && is(t, statement, "std") &&
                       is(t, statement + 2, "memcpy")) {
                target = statement + 4;
                while (target < i && !is(t, target, ",")) {
                    ++target;
                }
            }
            if (target != statement && namesReply(statement, target)) {
                std::set<unsigned> found = topicsIn(t, target, i);
                for (size_t j = target; j < i; ++j) {
                    const auto it = t[j].kind == Token::Ident ? named.find(t[j].text) : named.end();
                    if (it != named.end()) {
                        found.insert(it->second.begin(), it->second.end());
                    }
                }
                for (unsigned topic : found) {
                    uses.replyTopics.push_back({topic, {}, where});
                }
            }
            statement = i + 1;
        }
        // Runs after all publishes are collected. Each reply topic is tied to every topic
        // published in the range apart from the broadcast, as nothing here tells which message
        // carried the field. The count() test keeps at() from throwing when the header has no such
        // topic.
        for (ReplyTopic &reply : uses.replyTopics) {
            for (const auto &published : uses.publishes) {
                if (topics_.byName.count("Process/ALL") == 0 || published.first != topics_.byName.at("Process/ALL")) {
                    reply.requestTopics.insert(published.first); // a broadcast carries no request
                }
            }
        }
        // Handles "for (unsigned t : {TOPIC_A, TOPIC_B}) { subscribe(t); }": the call itself names
        // no topic, so the ones after the colon are added. The body must be in braces. "::" is a
        // separate token and can't be mistaken for the colon, and a classic for without a colon is
        // passed over.
        if (subscribes) {
            for (size_t i = begin; i + 1 < end; ++i) {
                if (!(t[i].kind == Token::Ident && t[i].text == "for" && is(t, i + 1, "("))) {
                    continue;
                }
                const size_t headEnd = closing(t, i + 1);
                size_t colon = headEnd;
                for (size_t j = i + 2; j < headEnd; ++j) {
                    if (is(t, j, ":")) {
                        colon = j;
                        break;
                    }
                }
                if (colon == headEnd || !is(t, headEnd + 1, "{")) {
                    continue;
                }
                const size_t bodyEnd = closing(t, headEnd + 1);
                const std::vector<Call> inner = callsIn(t, headEnd + 1, bodyEnd);
                if (std::any_of(inner.begin(), inner.end(), [](const Call &c) { return isSubscribeName(c.last); })) {
                    add(uses.subscribes, topicsIn(t, colon + 1, headEnd));
                }
            }
        }
        return uses;
    }

  private:
    // A reference, so the Topics must outlive the reader.
    const Topics &topics_;
    std::set<std::string, std::less<>> helpers_;
};

// Adds what from uses, found through the call named via (if any).
void merge(Uses &into, const Uses &from, const std::string &via)
{
    // Each step puts its own name in front, so a topic's place reads as a path from the caller
    // down to the direct use. The first path found is kept. Reply topics aren't carried over;
    // readUses copies those of the programs' own files itself.
    auto add = [&via](std::map<unsigned, std::string> &to, const std::map<unsigned, std::string> &found) {
        for (const auto &entry : found) {
            to.emplace(entry.first, via.empty() ? entry.second : via + " -> " + entry.second);
        }
    };
    add(into.publishes, from.publishes);
    add(into.subscribes, from.subscribes);
}

size_t sizeOf(const Uses &uses)
{
    // Merging adds entries and removes none, so comparing this number before and after is enough
    // to see a change.
    return uses.publishes.size() + uses.subscribes.size();
}

std::string lastComponent(const std::string &name)
{
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

} // namespace

Topics readTopicIds(const std::string &headerText, const std::vector<std::string> &namesById)
{
    // Takes entries of the form "TOPIC_NAME = number"; an entry without a written number is left
    // out, and so is an id with no place in namesById. For id 3 the enum name and namesById[3]
    // both lead to 3.
    Topics topics;
    const std::vector<Token> t = tokenize(headerText);
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind == Token::Ident && t[i].text.rfind("TOPIC_", 0) == 0 && is(t, i + 1, "=") &&
            t[i + 2].kind == Token::Number) {
            const unsigned id = static_cast<unsigned>(std::stoul(std::string(t[i + 2].text)));
            if (id < namesById.size()) {
                topics.byEnum[std::string(t[i].text)] = id;
                topics.byName[namesById[id]] = id;
            }
        }
    }
    return topics;
}

std::map<std::string, Uses> readUses(const Topics &topics, const std::vector<Unit> &programs,
                                     const std::vector<Unit> &libraries)
{
    Reader reader(topics);

    // Every file's tokens and functions; first the publish helpers among them.
    struct File {
        std::vector<Token> tokens;
        std::vector<Function> functions;
    };
    // Keeps the results in the order of the units and their files, so the same two indexes find a
    // file's text and its tokens. The tokens view the texts of the caller's units, so moving these
    // vectors about leaves them valid.
    auto read = [](const std::vector<Unit> &units) {
        std::vector<std::vector<File>> files(units.size());
        for (size_t u = 0; u < units.size(); ++u) {
            for (size_t f = 0; f < units[u].files.size(); ++f) {
                files[u].push_back({tokenize(units[u].files[f].text), {}});
                functionsOf(files[u].back().tokens, f, files[u].back().functions);
            }
        }
        return files;
    };
    const std::vector<std::vector<File>> libraryFiles = read(libraries);
    const std::vector<std::vector<File>> programFiles = read(programs);
    // If forward(topic) calls send(topic) and send(topic) calls publish(topic), and forward is
    // read first, round one learns send, round two forward, and round three finds nothing new and
    // ends the loop. The test of round makes the first pass run although both counts are still 0.
    // Libraries and programs are learnt together, since either may call the other's helpers.
    for (size_t known = 0, round = 0; round == 0 || reader.helperCount() != known; ++round) {
        known = reader.helperCount(); // until no new helper: a helper may call a helper
        for (const auto *all : {&libraryFiles, &programFiles}) {
            for (const auto &unitFiles : *all) {
                for (const File &file : unitFiles) {
                    reader.learnPublishHelpers(file.tokens, file.functions);
                }
            }
        }
    }

    // The libraries' functions, each with what it uses directly and whom it calls.
    struct LibraryFunction {
        Function where;
        size_t library = 0;
        Uses uses;
        std::vector<Call> calls;
    };
    std::vector<LibraryFunction> functions;
    for (size_t l = 0; l < libraries.size(); ++l) {
        for (size_t f = 0; f < libraries[l].files.size(); ++f) {
            const std::vector<Token> &t = libraryFiles[l][f].tokens;
            for (const Function &fn : libraryFiles[l][f].functions) {
                const std::string where = libraries[l].files[f].path + " (" + fn.key + ")";
                // Has to come after the helpers are learnt, as usesIn() counts calls to them as
                // publishes.
                functions.push_back({fn, l, reader.usesIn(t, fn.begin, fn.end, where), callsIn(t, fn.begin, fn.end)});
            }
        }
    }
    // Calls inside a library reach its functions by their last name
    // component, and other libraries' by their full name.
    std::multimap<std::string, size_t, std::less<>> byLast;
    std::multimap<std::string, size_t, std::less<>> byKey;
    for (size_t k = 0; k < functions.size(); ++k) {
        byLast.emplace(lastComponent(functions[k].where.key), k);
        byKey.emplace(functions[k].where.key, k);
    }
    // Starts with the direct uses and adds those of the callees until a round changes nothing. If
    // f calls g and g calls h, which publishes 3, round one may give 3 to g alone and round two
    // gives it to f. Calls in a circle do no harm: the number of topics is limited and the sets
    // only grow, so the loop ends.
    std::vector<Uses> closure(functions.size());
    for (size_t k = 0; k < functions.size(); ++k) {
        closure[k] = functions[k].uses;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = 0; k < functions.size(); ++k) {
            const size_t before = sizeOf(closure[k]);
            for (const Call &call : functions[k].calls) {
                auto reach = [&](size_t callee) {
                    // A function that calls itself has nothing to gain from its own uses.
                    if (callee != k) {
                        merge(closure[k], closure[callee], functions[callee].where.key + "()");
                    }
                };
                const auto sameLibrary = byLast.equal_range(call.last);
                for (auto it = sameLibrary.first; it != sameLibrary.second; ++it) {
                    // Within a library the last name is enough, and functions that aren't exported
                    // count as well, since callers beside them can see them.
                    if (functions[it->second].library == functions[k].library) {
                        reach(it->second);
                    }
                }
                const auto exact = byKey.equal_range(call.name);
                for (auto it = exact.first; it != exact.second; ++it) {
                    if (functions[it->second].where.exported) {
                        reach(it->second);
                    }
                }
            }
            if (sizeOf(closure[k]) != before) {
                changed = true;
            }
        }
    }

    std::map<std::string, Uses> uses;
    for (size_t p = 0; p < programs.size(); ++p) {
        // Creates the entry even if nothing is found, so each program shows up in the result.
        // Units with the same name share one entry.
        Uses &mine = uses[programs[p].name];
        for (size_t f = 0; f < programs[p].files.size(); ++f) {
            const SourceFile &file = programs[p].files[f];
            const std::vector<Token> &t = programFiles[p][f].tokens;
            const Uses direct = reader.usesIn(t, 0, t.size(), file.path);
            merge(mine, direct, "");
            for (const ReplyTopic &reply : direct.replyTopics) {
                // Within one file all reply topics carry the same request topics, as usesIn()
                // gives them out at its end, so dropping a repeat with the same topic and place
                // loses nothing.
                const bool known = std::any_of(mine.replyTopics.begin(), mine.replyTopics.end(), [&](const auto &r) {
                    return r.topic == reply.topic && r.where == reply.where;
                });
                if (!known) {
                    mine.replyTopics.push_back(reply);
                }
            }
            for (const Call &call : callsIn(t, 0, t.size())) {
                // The type of the object isn't known here, so its method could be confused with a
                // free function of the same name.
                if (call.member) {
                    continue;
                }
                const auto exact = byKey.equal_range(call.name);
                for (auto it = exact.first; it != exact.second; ++it) {
                    if (functions[it->second].where.exported) {
                        // A place then reads like "main.cpp: net::send() -> net.cpp (net::send)".
                        // The call has to be spelled with the function's full key to be found at
                        // all.
                        merge(mine, closure[it->second], file.path + ": " + std::string(call.name) + "()");
                    }
                }
            }
        }
    }
    return uses;
}

std::set<Road> roadsOf(const std::map<std::string, Uses> &uses)
{
    std::set<Road> roads;
    for (const auto &from : uses) {
        for (const auto &to : uses) {
            if (from.first == to.first) {
                continue; // a program's records to itself are no road
            }
            // Both loops run over all programs, so each pair is tried in both directions. If A
            // publishes 1 and 2 and B subscribes to 2 and 3, the one road from A to B is on topic
            // 2.
            for (const auto &published : from.second.publishes) {
                if (to.second.subscribes.count(published.first) != 0) {
                    roads.emplace(from.first, to.first, published.first);
                }
            }
        }
    }
    return roads;
}

std::string whyNoReply(const std::map<std::string, Uses> &uses, const std::string &replier, const std::string &asker,
                       unsigned topic)
{
    // An empty result means that the reply is possible. For topic 7 the asker must subscribe to 7,
    // some program must name 7 as a reply topic, and the replier must subscribe to one of the
    // topics such a request is published on.
    const auto from = uses.find(replier);
    const auto to = uses.find(asker);
    if (from == uses.end() || to == uses.end() || replier == asker) {
        return "a reply is between two different programs";
    }
    if (to->second.subscribes.count(topic) == 0) {
        return asker + " does not subscribe to it";
    }
    // Tells the two last reasons apart: topic named, but on requests the replier doesn't receive,
    // or not named by any program.
    bool named = false;
    for (const auto &uses_ : uses) {
        for (const ReplyTopic &reply : uses_.second.replyTopics) {
            if (reply.topic != topic) {
                continue;
            }
            named = true;
            for (unsigned request : reply.requestTopics) {
                if (from->second.subscribes.count(request) != 0) {
                    return "";
                }
            }
        }
    }
    return named ? replier + " subscribes to no topic a request naming it goes on"
                 : "no program names it as a reply topic";
}

// ---- Queues -------------------------------------------------------------------------------------------

namespace {

// The preprocessor lines of a text: "#define NAME "text"" into macros, the
// file names of "#include "x/y.h"" into includes.
void preprocessorLines(const std::string &text, std::map<std::string, std::string, std::less<>> &macros,
                       std::set<std::string> *includes)
{
    // Reads the text again line by line, because tokenize() drops these lines.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (line.empty() || line[0] != '#') {
            continue;
        }
        std::istringstream words(trim(line.substr(1)));
        std::string directive, name;
        words >> directive >> name;
        std::string rest;
        std::getline(words, rest);
        rest = trim(rest);
        // Takes a macro whose whole value is one pair of quotes and what lies between: for #define
        // Q "/cmd" the value stored is /cmd. The length test keeps a lone quote from passing as
        // both ends. A later definition replaces an earlier one.
        if (directive == "define" && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            macros[name] = rest.substr(1, rest.size() - 2);
        } else if (directive == "include" && includes != nullptr && name.size() > 2 && name.front() == '"') {
            const std::string file = name.substr(1, name.find('"', 1) - 1);
            // Keeps the part after the last slash. Without a slash, rfind gives npos, and npos + 1
            // wraps to 0, so the whole name is kept. Includes in angle brackets were ruled out by
            // the test for a quote.
            includes->insert(file.substr(file.rfind('/') + 1));
        }
    }
}

// The token ranges of a call's arguments (commas at its own depth).
std::vector<std::pair<size_t, size_t>> argumentsOf(const std::vector<Token> &t, const Call &call)
{
    // In f("/q", g(1, 2)) the inner comma is at depth 1, so there are two arguments. f() gives
    // none, since start already equals close.
    std::vector<std::pair<size_t, size_t>> arguments;
    int depth = 0;
    size_t start = call.open + 1;
    for (size_t j = call.open + 1; j < call.close; ++j) {
        if (is(t, j, "(") || is(t, j, "{") || is(t, j, "[")) {
            ++depth;
        } else if (is(t, j, ")") || is(t, j, "}") || is(t, j, "]")) {
            --depth;
        } else if (depth == 0 && is(t, j, ",")) {
            arguments.emplace_back(start, j);
            start = j + 1;
        }
    }
    if (start < call.close) {
        arguments.emplace_back(start, call.close);
    }
    return arguments;
}

// A call that opens a queue: which argument names it, and how.
struct QueueCall {
    // Position of the argument that holds the queue's name. SIZE_MAX marks a call that opens no
    // queue; being larger than any argument count, it also fails the range tests of the callers.
    size_t nameArgument = 0;
    QueueOpen how;
    std::string problem; // what the reading cannot tell
};

struct QueueFile {
    // Points into the unit given to the reader, which must outlive it.
    const SourceFile *source = nullptr;
    std::vector<Token> tokens;
    std::vector<Function> functions;
    std::vector<Assignment> assignments;
    std::set<std::string> includes;
};

class QueueReader {
  public:
    // The shared macros are copied, so the unit's own definitions can be added, and replace a
    // shared one of the same name, without touching other units.
    QueueReader(const Unit &unit, const std::map<std::string, std::string, std::less<>> &shared) : macros_(shared)
    {
        for (const SourceFile &source : unit.files) {
            QueueFile file;
            file.source = &source;
            file.tokens = tokenize(source.text);
            functionsOf(file.tokens, files_.size(), file.functions);
            file.assignments = assignments(file.tokens, 0, file.tokens.size());
            preprocessorLines(source.text, macros_, &file.includes);
            files_.push_back(std::move(file));
        }
    }

    // The unit's functions that hand a parameter on as a queue's name, until
    // no new one is found (a helper may call a helper).
    void learnHelpers()
    {
        // Starts at SIZE_MAX so that the first round runs although no helper is known yet.
        for (size_t known = SIZE_MAX; known != helpers_.size();) {
            known = helpers_.size();
            for (const QueueFile &file : files_) {
                for (const Function &fn : file.functions) {
                    for (const Call &call : callsIn(file.tokens, fn.begin, fn.end)) {
                        const QueueCall opening = queueCall(file.tokens, call, true);
                        const auto arguments = argumentsOf(file.tokens, call);
                        if (!opening.problem.empty() || opening.nameArgument >= arguments.size()) {
                            continue;
                        }
                        const auto [begin, end] = arguments[opening.nameArgument];
                        const auto param = std::find(fn.params.begin(), fn.params.end(), file.tokens[begin].text);
                        // The argument must be the parameter alone, one token; an expression built
                        // from it isn't followed. For "openFor(int flags, const char *name)" that
                        // calls boardenv::openQueue(name, O_RDONLY), the helper keeps the reading
                        // mode, and its nameArgument changes from 0 to 1, the position of name.
                        if (end == begin + 1 && param != fn.params.end()) {
                            QueueCall helper = opening;
                            helper.nameArgument = static_cast<size_t>(param - fn.params.begin());
                            helpers_.emplace(lastComponent(fn.key), helper);
                        }
                    }
                }
            }
        }
    }

    // Every queue the unit opens, and what could not be read.
    void read(std::map<std::string, QueueOpen> &queues, std::vector<std::string> &problems) const
    {
        for (const QueueFile &file : files_) {
            const std::vector<Token> &t = file.tokens;
            for (const Call &call : callsIn(t, 0, t.size())) {
                const Function *in = enclosing(file, call.open);
                if (call.last == "mq_open") {
                    problems.push_back(file.source->path + ": opens a queue with mq_open itself (the reading " +
                                       "follows boardenv::openQueue and boardenv::recreateQueue)");
                    continue;
                }
                // A declaration of a helper looks like a call. Passing whether the token is inside
                // a body keeps such a declaration from being read as an opening.
                QueueCall opening = queueCall(t, call, in != nullptr);
                if (opening.nameArgument == SIZE_MAX) {
                    continue; // no queue's opening
                }
                const std::string where = file.source->path + (in ? " (" + in->key + ")" : "");
                if (!opening.problem.empty()) {
                    problems.push_back(where + ": " + opening.problem);
                    continue;
                }
                const auto arguments = argumentsOf(t, call);
                if (opening.nameArgument >= arguments.size()) {
                    problems.push_back(where + ": " + std::string(call.name) + " without the queue's name");
                    continue;
                }
                const auto [begin, end] = arguments[opening.nameArgument];
                if (in != nullptr && end == begin + 1 &&
                    std::find(in->params.begin(), in->params.end(), t[begin].text) != in->params.end()) {
                    continue; // a helper: its callers name the queue
                }
                // One argument may give several names, for instance through a conditional
                // expression; each of them then counts as opened.
                const std::set<std::string> names = namesIn(file, begin, end, 0);
                if (names.empty()) {
                    problems.push_back(where + ": cannot tell which queue " + std::string(call.name) + " opens");
                }
                for (const std::string &name : names) {
                    QueueOpen &open = queues[name];
                    if (open.where.empty()) {
                        open.where = where;
                    }
                    // Several openings of one queue add up: opened once to read and once to write,
                    // it ends with both set. The place of the first is kept.
                    open.reads = open.reads || opening.how.reads;
                    open.writes = open.writes || opening.how.writes;
                    open.ownOnly = open.ownOnly || opening.how.ownOnly;
                }
            }
        }
    }

  private:
    // How call opens a queue; nameArgument SIZE_MAX for a call that opens none.
    QueueCall queueCall(const std::vector<Token> &t, const Call &call, bool inFunction) const
    {
        QueueCall opening;
        opening.nameArgument = SIZE_MAX;
        const auto arguments = argumentsOf(t, call);
        // Searches the whole argument for a word, so O_RDONLY | O_NONBLOCK is recognised. An
        // argument that isn't there gives false.
        auto tokensOf = [&](size_t argument, const char *word) {
            if (argument >= arguments.size()) {
                return false;
            }
            for (size_t j = arguments[argument].first; j < arguments[argument].second; ++j) {
                if (t[j].kind == Token::Ident && t[j].text == word) {
                    return true;
                }
            }
            return false;
        };
        if (call.name == "boardenv::openQueue") {
            opening.nameArgument = 0;
            opening.how.reads = tokensOf(1, "O_RDONLY") || tokensOf(1, "O_RDWR");
            opening.how.writes = tokensOf(1, "O_WRONLY") || tokensOf(1, "O_RDWR");
            if (!opening.how.reads && !opening.how.writes) {
                opening.problem = "cannot tell whether boardenv::openQueue opens its queue to read or to write";
            }
        } else if (call.name == "boardenv::recreateQueue") {
            opening.nameArgument = 0;
            opening.how.reads = opening.how.writes = true;
            // True just for a call with four arguments, the last of them the single token 0; any
            // other spelling leaves it false.
            opening.how.ownOnly = arguments.size() == 4 && arguments[3].second == arguments[3].first + 1 &&
                                  t[arguments[3].first].kind == Token::Number && t[arguments[3].first].text == "0";
        } else if (inFunction && call.name.find("::") == std::string_view::npos) {
            // Helpers are known by their last name, so a qualified call, which may mean another
            // function, isn't matched with them.
            const auto helper = helpers_.find(call.last);
            if (helper != helpers_.end()) {
                opening = helper->second;
            }
        }
        return opening;
    }

    static const Function *enclosing(const QueueFile &file, size_t token)
    {
        for (const Function &fn : file.functions) {
            // Function ranges in a file don't overlap, because functionsOf() jumps over each body,
            // so the first match is the right one.
            if (fn.begin < token && token < fn.end) {
                return &fn;
            }
        }
        return nullptr;
    }

    // The queue names the tokens [begin, end) of file give: texts that begin
    // with "/", and the names among them resolved.
    std::set<std::string> namesIn(const QueueFile &file, size_t begin, size_t end, int depth) const
    {
        std::set<std::string> names;
        for (size_t j = begin; j < end; ++j) {
            if (file.tokens[j].kind == Token::Text && file.tokens[j].text.rfind('/', 0) == 0) {
                // The depth limit stops names that refer to each other: with "a = b" and "b = a",
                // four steps are followed and then only texts count.
                names.emplace(file.tokens[j].text);
            } else if (file.tokens[j].kind == Token::Ident && depth < 4) {
                const std::set<std::string> more = resolve(file, file.tokens[j].text, depth + 1);
                names.insert(more.begin(), more.end());
            }
        }
        return names;
    }

    // A name's value: given in the same file, else in a header of the unit
    // the file includes, else a macro, else given in any file of the unit.
    std::set<std::string> resolve(const QueueFile &file, std::string_view name, int depth) const
    {
        // Joins the values of all assignments to the name in that file, in whatever function they
        // stand.
        auto givenIn = [&](const QueueFile &from) {
            std::set<std::string> names;
            for (const Assignment &a : from.assignments) {
                if (a.name == name) {
                    const std::set<std::string> more = namesIn(from, a.valueBegin, a.valueEnd, depth);
                    names.insert(more.begin(), more.end());
                }
            }
            return names;
        };
        // The order is what matters: each later source is asked only while names is empty, so a
        // constant in the same file wins over one of the same name elsewhere.
        std::set<std::string> names = givenIn(file);
        for (const QueueFile &other : files_) {
            // Compared without directories, as the includes are stored that way too.
            const std::string fileName = fs::path(other.source->path).filename().string();
            if (names.empty() && &other != &file && file.includes.count(fileName) != 0) {
                names = givenIn(other);
            }
        }
        const auto macro = macros_.find(name);
        if (names.empty() && macro != macros_.end() && macro->second.rfind('/', 0) == 0) {
            names.insert(macro->second);
        }
        for (const QueueFile &other : files_) {
            if (names.empty() && &other != &file) {
                names = givenIn(other);
            }
        }
        return names;
    }

    std::map<std::string, std::string, std::less<>> macros_;
    std::vector<QueueFile> files_;
    // Keyed by last name component; the first function found under a name is kept.
    std::map<std::string, QueueCall, std::less<>> helpers_;
};

} // namespace

Queues readQueues(const std::vector<Unit> &programs, const std::vector<Unit> &libraries,
                  const std::vector<SourceFile> &sharedHeaders)
{
    std::map<std::string, std::string, std::less<>> shared;
    for (const SourceFile &header : sharedHeaders) {
        preprocessorLines(header.text, shared, nullptr);
    }
    Queues queues;
    for (const Unit &program : programs) {
        // A new reader for each program, so helpers, macros and constants of one can't leak into
        // another. learnHelpers() has to run before read(), which passes over a helper's own
        // opening and relies on its callers being recognised.
        QueueReader reader(program, shared);
        reader.learnHelpers();
        reader.read(queues.byProgram[program.name], queues.problems);
    }
    for (const Unit &library : libraries) {
        QueueReader reader(library, shared);
        // A library's openings go into a local map and become problems, so byProgram holds the
        // programs' own openings alone.
        std::map<std::string, QueueOpen> opened;
        std::vector<std::string> problems;
        reader.read(opened, problems);
        for (const auto &queue : opened) {
            queues.problems.push_back(queue.second.where + ": a library opens \"" + queue.first +
                                      "\" (the reading follows the programs' openings only)");
        }
        queues.problems.insert(queues.problems.end(), problems.begin(), problems.end());
    }
    return queues;
}

std::set<QueueRoad> queueRoadsOf(const Queues &queues)
{
    std::set<QueueRoad> roads;
    for (const auto &writer : queues.byProgram) {
        for (const auto &reader : queues.byProgram) {
            if (writer.first == reader.first) {
                continue;
            }
            for (const auto &queue : writer.second) {
                const auto read = reader.second.find(queue.first);
                // Opening alone makes no road: one side must write and the other read. Two
                // programs that both open a queue for reading and writing get a road in each
                // direction.
                if (queue.second.writes && read != reader.second.end() && read->second.reads) {
                    roads.emplace(writer.first, reader.first, queue.first);
                }
            }
        }
    }
    return roads;
}

// ---- The map ------------------------------------------------------------------------------------------

namespace {

// The topic ids in brackets in a text ("Process/MSME (3)"); each must follow
// its topic's name or the name's last part.
std::vector<unsigned> topicIdsOf(const std::string &text, const std::vector<std::string> &namesById, int line,
                                 std::vector<std::string> &problems)
{
    std::vector<unsigned> ids;
    // Brackets that are empty or hold anything but digits are skipped as ordinary text, and the
    // search goes on with the next "(". In "Process/MSME (3)" the bracket is at 13, inside is "3",
    // and the text before it contains the name of topic 3.
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        const size_t close = text.find(')', open);
        if (close == std::string::npos || close == open + 1) {
            continue;
        }
        const std::string inside = text.substr(open + 1, close - open - 1);
        if (inside.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const unsigned id = static_cast<unsigned>(std::stoul(inside));
        if (id >= namesById.size()) {
            problems.push_back("line " + std::to_string(line) + ": no topic has the id " + inside);
            continue;
        }
        const std::string &name = namesById[id];
        const std::string before = text.substr(0, open);
        // A name without a slash stays whole, because npos + 1 is 0. The name may stand anywhere
        // before the bracket, not just next to it.
        const std::string shortName = name.substr(name.find('/') + 1);
        if (before.find(name) == std::string::npos && before.find(shortName) == std::string::npos) {
            problems.push_back("line " + std::to_string(line) + ": topic id " + inside + " is \"" + name +
                               "\", which the text before it does not name");
            continue;
        }
        ids.push_back(id);
    }
    return ids;
}

std::set<std::string> nameList(const std::string &cell)
{
    std::set<std::string> names;
    std::stringstream in(cell);
    std::string item;
    // Blank items and repeats vanish: "a, b,, a" gives a and b.
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (!item.empty()) {
            names.insert(item);
        }
    }
    return names;
}

} // namespace

MapText readMap(const std::string &markdown, const std::vector<std::string> &namesById)
{
    MapText map;
    std::stringstream in(markdown);
    std::string line;
    int number = 0;
    std::string section;
    bool inDiagram = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("## ", 0) == 0) {
            section = trim(line.substr(3));
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            // A fence opens a diagram just in the one section; the next fence closes it, because
            // inDiagram is then already true. Fences in other sections leave it false.
            inDiagram = !inDiagram && section == "Roads between the programs";
            continue;
        }
        if (inDiagram) {
            // a -- "label" --> b, or a reply: a == "label" ==> b; a queue: a -. "label" .-> b
            const std::string l = trim(line);
            const size_t dots = l.find(" -. \"");
            const size_t dotted = l.find("\" .-> ");
            if (dots != std::string::npos && dotted != std::string::npos && dotted > dots) {
                // The opening mark is 5 characters long and the closing one 6. In a -. "/q" .-> b
                // they are found at 1 and 8, so the label is the 2 characters from 6 and the
                // target starts at 14.
                MapQueueArrow q{trim(l.substr(0, dots)), trim(l.substr(dotted + 6)), {}, number};
                const std::string label = l.substr(dots + 5, dotted - dots - 5);
                // Names come before the first <br/>; what follows is free text. Without one, find
                // gives npos and the whole label is read. A wrong name is reported, but the arrow
                // is still kept with its good ones.
                std::stringstream names(label.substr(0, label.find("<br/>")));
                for (std::string name; std::getline(names, name, ',');) {
                    name = trim(name);
                    if (name.empty() || name[0] != '/' || name.find(' ') != std::string::npos) {
                        map.problems.push_back("line " + std::to_string(number) + ": \"" + name +
                                               "\" is no queue's name (a queue arrow names its queues first)");
                    } else {
                        q.queues.push_back(name);
                    }
                }
                map.queueArrows.push_back(q);
                continue;
            }
            MapArrow a;
            size_t dashes = l.find(" -- \"");
            size_t arrow = l.find("\" --> ");
            // The marks of both arrow kinds have the same lengths, so the offsets 5 and 6 below
            // fit either. If the second attempt fails too, the line is no arrow and is skipped,
            // and the reply flag set here goes with it.
            if (dashes == std::string::npos || arrow == std::string::npos || arrow < dashes) {
                dashes = l.find(" == \"");
                arrow = l.find("\" ==> ");
                a.reply = true;
            }
            if (dashes == std::string::npos || arrow == std::string::npos || arrow < dashes) {
                continue;
            }
            a.from = trim(l.substr(0, dashes));
            a.to = trim(l.substr(arrow + 6));
            a.line = number;
            const std::string label = l.substr(dashes + 5, arrow - dashes - 5);
            const size_t problemsBefore = map.problems.size();
            a.topics = topicIdsOf(label.substr(0, label.find("<br/>")), namesById, number, map.problems);
            // An arrow whose id was rejected already has its message; comparing the counts avoids
            // a second one.
            if (a.topics.empty() && map.problems.size() == problemsBefore) {
                map.problems.push_back("line " + std::to_string(number) + ": the arrow names no topic id");
            }
            map.arrows.push_back(a);
            continue;
        }
        if (section == "Every road, by topic" && line.rfind("| ", 0) == 0) {
            // | topic (n) | published by | subscribed to by |
            std::vector<std::string> cells;
            // The leading "|" is cut off first, otherwise an empty cell would come before the
            // topic.
            std::stringstream row(line.substr(1));
            std::string cell;
            while (std::getline(row, cell, '|')) {
                cells.push_back(trim(cell));
            }
            if (cells.size() < 3 || cells[0].find('(') == std::string::npos) {
                continue; // the header or its rule
            }
            for (unsigned id : topicIdsOf(cells[0], namesById, number, map.problems)) {
                auto &entry = map.byTopic[id];
                const std::set<std::string> from = nameList(cells[1]);
                const std::set<std::string> to = nameList(cells[2]);
                // Rows for the same topic add up, and a cell that names several topics gives each
                // of them the same programs.
                entry.first.insert(from.begin(), from.end());
                entry.second.insert(to.begin(), to.end());
            }
        }
    }
    return map;
}

} // namespace roadmap
