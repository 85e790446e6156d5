#include "syntax/lexer.hxx"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "text/fill_text.hxx"

namespace zelvan {

const char* tokenName(Tok kind) {
    switch (kind) {
    case Tok::End: return gettext("end of input");
    case Tok::Newline: return gettext("end of line");
    case Tok::Semicolon: return "';'";
    case Tok::Comma: return "','";
    case Tok::Number: case Tok::Imaginary: return gettext("number");
    case Tok::String: return gettext("string");
    case Tok::Ident: return gettext("name");
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Backslash: return "'\\'";
    case Tok::DotStar: return "'.*'";
    case Tok::DotSlash: return "'./'";
    case Tok::DotBackslash: return "'.\\'";
    case Tok::Caret: return "'^'";
    case Tok::DotCaret: return "'.^'";
    case Tok::Quote: return "'''";
    case Tok::DotQuote: return "'.''";
    case Tok::Eq: return "'=='";
    case Tok::Ne: return "'~='";
    case Tok::Lt: return "'<'";
    case Tok::Le: return "'<='";
    case Tok::Gt: return "'>'";
    case Tok::Ge: return "'>='";
    case Tok::And: return "'&'";
    case Tok::Or: return "'|'";
    case Tok::Not: return "'~'";
    case Tok::Assign: return "'='";
    case Tok::Colon: return "':'";
    case Tok::Dollar: return "'$'";
    case Tok::AddAssign: return "'+='";
    case Tok::SubAssign: return "'-='";
    case Tok::MulAssign: return "'*='";
    case Tok::DivAssign: return "'/='";
    }
    return "token";
}

namespace {

bool identStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '%';
}
bool identChar(char c) {
    return identStart(c) || std::isdigit(static_cast<unsigned char>(c));
}
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool endsValue(Tok k) {
    switch (k) {
    case Tok::Number: case Tok::Imaginary: case Tok::String: case Tok::Ident:
    case Tok::RParen: case Tok::RBracket: case Tok::Quote: case Tok::DotQuote:
    case Tok::Dollar:
        return true;
    default:
        return false;
    }
}

class Lexer {
public:
    explicit Lexer(const std::string& s) : src_(s) {
        // A byte-order mark, as some editors write at the start of a UTF-8 file.
        if (src_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = lineStart_ = 3;
    }

    std::vector<Token> run() {
        while (true) {
            bool space = skipBlanks();
            if (pos_ >= src_.size()) break;
            char c = src_[pos_];
            if (c == '\n' || c == '\r') {
                ++pos_;
                if (c == '\r' && peek(0) == '\n') ++pos_;
                newline();
                continue;
            }
            lexOne(c, space);
        }
        Token end;
        end.kind = Tok::End;
        end.line = line_;
        end.col = col();
        out_.push_back(end);
        return std::move(out_);
    }

private:
    char peek(size_t ahead) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
    }
    int col() const { return static_cast<int>(pos_ - lineStart_) + 1; }
    bool inBrackets() const { return !nest_.empty() && nest_.back() == '['; }
    bool inParens() const { return !nest_.empty() && nest_.back() == '('; }

    void newline() {
        if (inParens()) {
            // a newline inside parentheses is a blank
        } else if (inBrackets()) {
            push(Tok::Semicolon, false);
        } else {
            push(Tok::Newline, false);
        }
        ++line_;
        lineStart_ = pos_;
    }

    // '%' first on a line and followed by a blank or another '%' starts a
    // comment; elsewhere it is a letter of names (%_gpuBuild).
    bool percentComment() const {
        if (src_[pos_] != '%') return false;
        const char n = peek(1);
        if (n != ' ' && n != '\t' && n != '%' && n != '\n' && n != '\r' && n != '\0') return false;
        for (size_t i = lineStart_; i < pos_; ++i)
            if (src_[i] != ' ' && src_[i] != '\t') return false;
        return true;
    }

    // Skips blanks, comments and "..." continuations; returns true if any.
    bool skipBlanks() {
        bool any = false;
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == ' ' || c == '\t') {
                ++pos_;
                any = true;
            } else if (c == '#' || (c == '/' && peek(1) == '/') || percentComment()) {
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (c == '.' && peek(1) == '.' && peek(2) == '.') {
                pos_ += 3;
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
                if (pos_ >= src_.size())
                    throw SyntaxError(gettext("Syntax error: input ends after '...'"), line_, true);
                ++pos_;
                ++line_;
                lineStart_ = pos_;
                any = true;
            } else {
                break;
            }
        }
        return any;
    }

    void push(Tok kind, bool space, std::string text = std::string(), double num = 0) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.number = num;
        t.line = line_;
        t.col = tokCol_;
        t.spaceBefore = space;
        out_.push_back(std::move(t));
    }

    // In brackets, a blank between a value and the start of another value
    // separates elements: [1 -2] has two elements, [1 - 2] one.
    void separateIfNeeded(bool space, bool startsValue) {
        if (space && startsValue && inBrackets() && !out_.empty() && endsValue(out_.back().kind))
            push(Tok::Comma, false);
    }

    bool prevEndsValue() const { return !out_.empty() && endsValue(out_.back().kind); }

    void lexOne(char c, bool space) {
        tokCol_ = col();
        if (isDigit(c) || (c == '.' && isDigit(peek(1)))) {
            separateIfNeeded(space, true);
            lexNumber(space);
            return;
        }
        if (identStart(c)) {
            separateIfNeeded(space, true);
            size_t start = pos_;
            while (pos_ < src_.size() && identChar(src_[pos_])) ++pos_;
            push(Tok::Ident, space, src_.substr(start, pos_ - start));
            return;
        }
        if (c == '"') {
            separateIfNeeded(space, true);
            lexString(space);
            return;
        }
        char n = peek(1);
        auto two = [&](Tok k) { pos_ += 2; push(k, space); };
        auto one = [&](Tok k) { pos_ += 1; push(k, space); };
        switch (c) {
        case '(': separateIfNeeded(space, true); one(Tok::LParen); nest_.push_back('('); return;
        case '[': separateIfNeeded(space, true); one(Tok::LBracket); nest_.push_back('['); return;
        case ')': one(Tok::RParen); if (inParens()) nest_.pop_back(); return;
        case ']': one(Tok::RBracket); if (inBrackets()) nest_.pop_back(); return;
        case ';': one(Tok::Semicolon); return;
        case ',': one(Tok::Comma); return;
        case ':': one(Tok::Colon); return;
        case '$': separateIfNeeded(space, true); one(Tok::Dollar); return;
        case '+': case '-': {
            if (n == '=' && peek(2) != '=' && !inBrackets()) return two(c == '+' ? Tok::AddAssign : Tok::SubAssign);
            bool unaryLike = space && n != ' ' && n != '\t';
            separateIfNeeded(space, unaryLike);
            one(c == '+' ? Tok::Plus : Tok::Minus);
            return;
        }
        case '*':
            if (n == '=' && peek(2) != '=' && !inBrackets()) return two(Tok::MulAssign);
            one(Tok::Star);
            return;
        case '/':
            if (n == '=' && peek(2) != '=' && !inBrackets()) return two(Tok::DivAssign);
            one(Tok::Slash);
            return;
        case '\\': one(Tok::Backslash); return;
        case '^': one(Tok::Caret); return;
        case '\'':
            if (!prevEndsValue())
                throw SyntaxError(gettext("Syntax error: unexpected ''' (strings use double quotes)"), line_);
            one(Tok::Quote);
            return;
        case '.':
            if (n == '*') return two(Tok::DotStar);
            if (n == '/') return two(Tok::DotSlash);
            if (n == '\\') return two(Tok::DotBackslash);
            if (n == '^') return two(Tok::DotCaret);
            if (n == '\'') {
                if (!prevEndsValue())
                    throw SyntaxError(fillText(gettext("Syntax error: unexpected %s"), {"'.''"}), line_);
                return two(Tok::DotQuote);
            }
            break;
        case '=':
            if (n == '=') return two(Tok::Eq);
            return one(Tok::Assign);
        case '~': case '!':
            if (n == '=') return two(Tok::Ne);
            separateIfNeeded(space, true);
            return one(Tok::Not);
        case '<':
            if (n == '=') return two(Tok::Le);
            return one(Tok::Lt);
        case '>':
            if (n == '=') return two(Tok::Ge);
            return one(Tok::Gt);
        case '&':
            if (n == '&') return two(Tok::And);
            return one(Tok::And);
        case '|':
            if (n == '|') return two(Tok::Or);
            return one(Tok::Or);
        default:
            break;
        }
        throw SyntaxError(fillText(gettext("Syntax error: unexpected character '%s'"), {shownCharacter()}), line_);
    }

    // The character at pos_ as the user typed it: a whole UTF-8 sequence
    // (a typographic quote or a multiplication sign pasted in), otherwise a
    // control or stray byte in hexadecimal.
    std::string shownCharacter() const {
        const unsigned char c = static_cast<unsigned char>(src_[pos_]);
        if (std::isprint(c)) return std::string(1, static_cast<char>(c));
        const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool sequence = length > 0 && pos_ + length <= src_.size();
        for (size_t i = 1; sequence && i < length; ++i)
            sequence = (static_cast<unsigned char>(src_[pos_ + i]) & 0xC0) == 0x80;
        if (sequence) return src_.substr(pos_, length);
        static const char digits[] = "0123456789ABCDEF";
        return std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }

    // The literal's value, read the same way in every locale. A literal
    // beyond the range of doubles is Inf, one below it 0 (as strtod gives).
    static double numberValue(const char* first, const char* last) {
        double value = 0;
        const std::from_chars_result r = std::from_chars(first, last, value);
        if (r.ec != std::errc::result_out_of_range) return value;
        // decimal exponent of the leading digit decides between the two
        const char* p = first;
        long exponent = 0;
        while (p < last && *p == '0') ++p;
        if (p < last && isDigit(*p)) {
            while (p < last && isDigit(*p)) { ++p; ++exponent; }
        } else if (p < last && *p == '.') {
            ++p;
            while (p < last && *p == '0') { ++p; --exponent; }
        }
        while (p < last && *p != 'e' && *p != 'E') ++p;
        if (p < last) exponent += std::strtol(p + 1, nullptr, 10);
        return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    void lexNumber(bool space) {
        size_t start = pos_;
        while (isDigit(peek(0))) ++pos_;
        if (peek(0) == '.') {
            char n = peek(1);
            // 2.*x and 2.^x are element-wise operators after the integer 2
            if (n != '*' && n != '/' && n != '\\' && n != '^' && n != '\'') {
                ++pos_;
                while (isDigit(peek(0))) ++pos_;
            }
        }
        if ((peek(0) == 'e' || peek(0) == 'E') &&
            (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
            pos_ += 2;
            while (isDigit(peek(0))) ++pos_;
        }
        double value = numberValue(src_.data() + start, src_.data() + pos_);
        if ((peek(0) == 'i' || peek(0) == 'j') && !identChar(peek(1))) {
            ++pos_;
            push(Tok::Imaginary, space, std::string(), value);
            return;
        }
        if (identChar(peek(0)))
            throw SyntaxError(gettext("Syntax error: malformed number"), line_);
        push(Tok::Number, space, std::string(), value);
    }

    void lexString(bool space) {
        ++pos_;
        std::string text;
        while (true) {
            if (pos_ >= src_.size() || src_[pos_] == '\n')
                throw SyntaxError(gettext("Syntax error: unterminated string"), line_);
            char c = src_[pos_++];
            if (c == '"') {
                if (peek(0) == '"') {
                    text += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
            text += c;
        }
        push(Tok::String, space, std::move(text));
    }

    const std::string& src_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;
    int line_ = 1;
    int tokCol_ = 1;
    std::vector<char> nest_;
    std::vector<Token> out_;
};

}  // namespace

std::vector<Token> tokenize(const std::string& source) { return Lexer(source).run(); }

}  // namespace zelvan
