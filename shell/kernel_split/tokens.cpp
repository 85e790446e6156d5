// Tokenizer for preprocessed C++ (no directives left but line markers).
#include "kernel_split/tokens.hxx"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zelvan {
namespace kernel_split {

namespace {

// Bytes from 0x80 up count as letters, so a name with UTF-8 characters stays one token. The
// parameter is unsigned because std::isalpha is undefined for negative values other than EOF.
bool identifierStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool identifierPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Longest first within each length.
const char* const punctuators[] = {"<<=", ">>=", "...", "->*", "<=>", "::", "->", "++", "--", "<<", ">>", "<=",
                                   ">=", "==", "!=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=",
                                   "^=", ".*", "##"};

// The first match wins, so the three-character entries must stay ahead of the two-character ones:
// ">>=" gives 3, where an earlier ">>" would give 2. A character that starts no entry is a token
// by itself.
std::size_t punctuatorLength(const std::string& text, std::size_t at)
{
    for (const char* p : punctuators) {
        const std::size_t n = std::strlen(p);
        if (text.compare(at, n, p) == 0) return n;
    }
    return 1;
}

// End of a quoted literal starting at at (the quote); raw strings included.
std::size_t literalEnd(const std::string& text, std::size_t at, bool raw)
{
    const char quote = text[at];
    if (raw) {
        const std::size_t open = text.find('(', at);
        if (open == std::string::npos) return text.size();
        // For R"x(a)b)x" the closing text is )x" and so the first ) does not end the literal.
        // Without a closing text the literal runs to the end of the input.
        const std::string close = ")" + text.substr(at + 1, open - at - 1) + "\"";
        const std::size_t end = text.find(close, open);
        return end == std::string::npos ? text.size() : end + close.size();
    }
    // An escape is stepped over as a pair, so the inner quote of "a\"b" does not end the literal.
    // A backslash as the last character takes i past the end, which the return clamps.
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != quote && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
    return i < text.size() ? i + 1 : text.size();
}

}  // namespace

// Goes through the text once. Blanks and directive lines give no token; otherwise the first
// character picks the branch that measures the token, and i then jumps past it. Tokens hold only
// offsets and lengths, so the caller needs the same text to read them.
TokenList tokenize(const std::string& text)
{
    TokenList list;
    list.files.push_back("\"<unknown>\"");
    unsigned line = 1;
    unsigned file = 0;
    bool lineStart = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        // Blanks leave lineStart set, so an indented # still starts a directive. After a token on
        // the same line it is a punctuator.
        if (c == '#' && lineStart) {
            // # LINE "FILE" FLAGS, or another directive (#pragma): skipped.
            const std::size_t end = text.find('\n', i) == std::string::npos ? text.size() : text.find('\n', i);
            std::size_t p = i + 1;
            while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
            if (text.compare(p, 4, "line") == 0) p += 4;
            while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
            if (p < end && std::isdigit(static_cast<unsigned char>(text[p]))) {
                const unsigned marked = static_cast<unsigned>(std::strtoul(text.c_str() + p, nullptr, 10));
                while (p < end && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
                while (p < end && text[p] == ' ') ++p;
                if (p < end && text[p] == '"') {
                    const std::size_t close = literalEnd(text, p, false);
                    const std::string name = text.substr(p, close - p);
                    file = 0;
                    for (unsigned f = 0; f < list.files.size(); ++f) {
                        if (list.files[f] == name) file = f;
                    }
                    // The search leaves file at 0 both for a match there and for no match;
                    // comparing the name tells the two apart.
                    if (list.files[file] != name) {
                        file = static_cast<unsigned>(list.files.size());
                        list.files.push_back(name);
                    }
                }
                // After # 12 "a.h" line is 11, and the newline left at end raises it to 12 for the
                // text below.
                line = marked - 1;  // the newline ending the marker counts
            }
            i = end;
            continue;
        }
        lineStart = false;
        Token token{TokenKind::punctuator, i, 1, line, file};
        if (identifierStart(c)) {
            std::size_t j = i;
            while (j < text.size() && identifierPart(static_cast<unsigned char>(text[j]))) ++j;
            const std::string word = text.substr(i, j - i);
            const bool prefix = word == "L" || word == "u" || word == "U" || word == "u8" || word == "R" ||
                                word == "LR" || word == "uR" || word == "UR" || word == "u8R";
            // The R forms go with double quotes only: R'a' gives the identifier R and then a
            // literal, while u8"x" is one token.
            if (prefix && j < text.size() && (text[j] == '"' || (text[j] == '\'' && word.back() != 'R'))) {
                token.kind = TokenKind::literal;
                j = literalEnd(text, j, word.back() == 'R');
            } else {
                token.kind = TokenKind::identifier;
            }
            token.length = j - i;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            // A pp-number: digits, letters, dots, digit separators and signed exponents.
            std::size_t j = i + 1;
            // A sign belongs to the number only after e or p: 1e+5 is one token, but 1+5 stops
            // after the 1.
            while (j < text.size()) {
                const char d = text[j];
                if ((d == '+' || d == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E' || text[j - 1] == 'p' ||
                                               text[j - 1] == 'P'))
                    ++j;
                else if (std::isalnum(static_cast<unsigned char>(d)) || d == '.' || d == '_' || d == '\'')
                    ++j;
                else
                    break;
            }
            token.kind = TokenKind::number;
            token.length = j - i;
        } else if (c == '"' || c == '\'') {
            token.kind = TokenKind::literal;
            token.length = literalEnd(text, i, false) - i;
        } else {
            token.length = punctuatorLength(text, i);
        }
        // A string literal's suffix or a char literal's: part of it.
        if (token.kind == TokenKind::literal) {
            // In "ab"_s the length grows from 4 to 6.
            std::size_t j = i + token.length;
            while (j < text.size() && identifierPart(static_cast<unsigned char>(text[j]))) ++j;
            token.length = j - i;
        }
        // The token keeps the line it starts on; newlines inside it move the counter for what
        // follows.
        for (std::size_t k = i; k < i + token.length; ++k) {
            if (text[k] == '\n') ++line;  // raw strings
        }
        list.tokens.push_back(token);
        i += token.length;
    }
    return list;
}

}  // namespace kernel_split
}  // namespace zelvan
