// Tokens of the shell language.
#ifndef ZELVAN_SHELL_TOKEN_HXX
#define ZELVAN_SHELL_TOKEN_HXX

#include <string>

namespace zelvan {

enum class Tok {
    End,        // end of input
    Newline,    // statement end
    Semicolon,
    Comma,
    Number,     // value in Token::number
    Imaginary,  // imaginary literal, value in Token::number
    String,     // text in Token::text (quotes removed, "" folded)
    Ident,      // identifier or keyword, text in Token::text
    LParen, RParen, LBracket, RBracket,
    Plus, Minus, Star, Slash, Backslash, DotStar, DotSlash, DotBackslash,
    Caret, DotCaret, Quote, DotQuote,
    Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not,
    Assign, Colon, Dollar,
    AddAssign, SubAssign, MulAssign, DivAssign,  // x += e ... x /= e
};

struct Token {
    Tok kind = Tok::End;
    std::string text;
    double number = 0;
    int line = 1;
    int col = 1;
    bool spaceBefore = false;
};

// Readable name of a token kind for messages.
const char* tokenName(Tok kind);

}  // namespace zelvan

#endif
