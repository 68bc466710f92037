#include "tools/pdf/pdfCheck.h"

// libqpdf decrypts encrypted streams, and decodes filters this reader does not (LZW, ASCII); its
// class QPDF is called QpdfDoc here (see pdfs.cpp).
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
using QpdfDoc = QPDF;

#include "platform/filehandle.h"
#include "platform/platform.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pdfs {

namespace {

struct Damaged : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &what)
{
    throw Damaged(what);
}

std::string at(size_t offset)
{
    return " at offset " + std::to_string(offset);
}

std::string objectText(qint64 number)
{
    return "object " + std::to_string(number);
}

// White space of a PDF, without NUL: a run of zeros where text belongs is damage here.
bool isSpace(int c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool isDelimiter(int c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
           || c == '%';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// A character of a name, number or keyword (-1: the end of the data).
bool isRegular(int c)
{
    return c > 0 && !isSpace(c) && !isDelimiter(c);
}

bool isHexDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Nesting of arrays and dictionaries read at most (deeper is damage): qpdf reads 500 levels and
// drops deeper data, so nothing it writes is deeper.
constexpr int MAX_DEPTH = 500;
// A cross-reference stream's entries (a few bytes an object, and an object in use takes at
// least SHORTEST_OBJECT bytes of the file, or a place in an object stream that the file lists)
// come to at most XREF_PER_BYTE times the file's size and XREF_FLOOR: a claim past that is
// refused before a byte of it is inflated.
constexpr size_t XREF_PER_BYTE = 32;
constexpr size_t XREF_FLOOR = size_t(1) << 20;
// The shortest object, "1 0 obj()endobj": an object in use needs that much of the file at its
// own offset.
constexpr size_t SHORTEST_OBJECT = 15;
// Cross-reference sections read at most (a /Prev chain).
constexpr size_t MAX_SECTIONS = 4096;
// What the reader keeps of a value: dictionaries' keys of this list, arrays' first MAX_ITEMS
// items, names' first MAX_NAME bytes, down to KEEP_DEPTH; the rest is read and checked only.
constexpr int KEEP_DEPTH = 3;
constexpr size_t MAX_ITEMS = 64;
constexpr size_t MAX_NAME = 127;
// A PNG predictor's row that the reader holds (the row above is the next one's input): qpdf
// writes predictors on cross-reference streams only, with rows of one entry.
constexpr size_t MAX_PREDICTOR_ROW = size_t(1) << 20;
// Pieces the reader works in.
constexpr size_t FILE_WINDOW = size_t(64) << 10;
constexpr size_t DATA_WINDOW = size_t(64) << 10;

bool keptKey(std::string_view key)
{
    static constexpr std::string_view keys[] = {"Type", "Length", "N", "First", "Filter", "DecodeParms", "W", "Index",
                                                "Size", "Prev", "XRefStm", "Root", "Info", "ID", "Encrypt", "Pages",
                                                "Count", "Predictor", "Columns", "Colors", "BitsPerComponent"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// What the reader keeps of one PDF value.
struct Value
{
    enum Kind { Null, Bool, Int, Real, String, Name, Array, Dict, Ref };
    Kind kind = Null;
    qint64 number = 0; // Int; Ref: the object number
    int generation = 0;
    std::string text; // Name (without "/"), its first MAX_NAME bytes
    std::vector<std::pair<std::string, Value>> keys; // Dict: the kept keys
    std::vector<Value> items; // Array: the first MAX_ITEMS items
    size_t count = 0; // Array: its items in all
    size_t start = 0; // where it begins in its data

    const Value *get(std::string_view key) const
    {
        for (const auto &[name, value] : keys)
            if (name == key)
                return &value;
        return nullptr;
    }
    bool isName(std::string_view name) const { return kind == Name && text == name; }
};

std::optional<qint64> intOf(const Value *v)
{
    return v && v->kind == Value::Int ? std::optional<qint64>(v->number) : std::nullopt;
}

// ---- bytes in pieces

// The file, read where asked (never mapped or held: what a read touches is all it costs).
class File
{
public:
    explicit File(const QString &path, QString &error)
    {
        int errnum = 0;
        handle = platform::openForReading(path, &errnum);
        platform::FileStatus status;
        if (!handle.isValid() || !platform::fileStatus(handle, &status, &errnum)) {
            error = platform::errorText(errnum);
            return;
        }
        size = size_t(std::max<qint64>(0, status.size));
    }
    size_t size = 0;

    // Up to n bytes at offset (fewer only at the end).
    size_t read(size_t offset, unsigned char *to, size_t n) const
    {
        if (offset >= size)
            return 0;
        int errnum = 0;
        const qint64 got = platform::readAt(handle, qint64(offset), reinterpret_cast<char *>(to),
                                            qint64(std::min(n, size - offset)), &errnum);
        if (got < 0)
            throw std::runtime_error(platform::errorText(errnum).toStdString());
        return size_t(got);
    }

private:
    platform::FileHandle handle;
};

// Decoded data handed on piece by piece.
class Input
{
public:
    virtual ~Input() = default;
    // Up to n bytes (at least one unless the data ends).
    virtual size_t read(unsigned char *to, size_t n) = 0;
};

// Bytes a reader looks at: a window of a file or of decoded data, refilled as it moves on.
// Positions count from the start of the file or of the data; `stop` ends the data early.
class Cursor
{
public:
    explicit Cursor(size_t window) : buffer(window) {}
    virtual ~Cursor() = default;
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    size_t pos() const { return base + size_t(cur - buffer.data()); }
    int peek() { return cur < view ? *cur : slowPeek(); }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++cur;
        return c;
    }
    // The byte n places ahead, or -1.
    int peekAt(size_t n)
    {
        if (size_t(view - cur) <= n && !ensure(n + 1))
            return -1;
        return cur[n];
    }
    // Whether n bytes stand before the end.
    bool ensure(size_t n)
    {
        while (size_t(view - cur) < n && refill()) {
        }
        return size_t(view - cur) >= n;
    }
    // Moves on n bytes; false when the data ends first.
    bool skip(size_t n)
    {
        while (n > 0) {
            if (cur == view && !refill())
                return false;
            const size_t k = std::min(n, size_t(view - cur));
            cur += k;
            n -= k;
        }
        return true;
    }
    // Moves past the bytes for which keep(c) holds; answers how many.
    template <class Keep>
    size_t skipWhile(Keep keep)
    {
        size_t n = 0;
        while (cur < view || peek() >= 0) {
            unsigned char *p = cur;
            while (p < view && keep(*p))
                ++p;
            n += size_t(p - cur);
            const bool stopped = p < view;
            cur = p;
            if (stopped)
                break;
        }
        return n;
    }
    // The bytes ahead in the window: at least n of them unless the data ends first.
    std::basic_string_view<unsigned char> ahead(size_t n)
    {
        ensure(n);
        return {cur, size_t(view - cur)};
    }
    void setStop(size_t at)
    {
        stop = at;
        clampView();
    }

protected:
    // Up to n bytes that follow those in the window; 0 at the end.
    virtual size_t more(unsigned char *to, size_t n) = 0;

    std::vector<unsigned char> buffer;
    unsigned char *cur = buffer.data(), *end = buffer.data(), *view = buffer.data();
    size_t base = 0;
    size_t stop = std::numeric_limits<size_t>::max();

    void clampView()
    {
        const size_t held = size_t(end - buffer.data());
        view = buffer.data() + (stop <= base ? 0 : std::min(held, stop - base));
        if (view < cur)
            view = cur;
    }

private:
    int slowPeek()
    {
        if (cur < view || refill())
            return *cur;
        return -1;
    }
    // More bytes into the window (those ahead of cur kept); false at the end or the stop.
    bool refill()
    {
        if (pos() >= stop)
            return false;
        const size_t before = size_t(view - cur);
        if (size_t(buffer.data() + buffer.size() - end) < buffer.size() / 16 && cur != buffer.data()) {
            const size_t kept = size_t(end - cur);
            base += size_t(cur - buffer.data());
            std::memmove(buffer.data(), cur, kept);
            cur = buffer.data();
            end = cur + kept;
            clampView();
        }
        const size_t room = size_t(buffer.data() + buffer.size() - end);
        if (room == 0)
            return false;
        end += more(end, room);
        clampView();
        return size_t(view - cur) > before;
    }
};

// A window of the file.
class FileCursor : public Cursor
{
public:
    explicit FileCursor(const File &file) : Cursor(FILE_WINDOW), file(file) {}
    void seek(size_t offset)
    {
        stop = std::numeric_limits<size_t>::max();
        if (offset >= base && offset <= base + size_t(end - buffer.data())) {
            cur = buffer.data() + (offset - base);
        } else {
            base = offset;
            cur = end = buffer.data();
        }
        clampView();
    }

private:
    const File &file;
    size_t more(unsigned char *to, size_t n) override { return file.read(base + size_t(end - buffer.data()), to, n); }
};

// A window of decoded data; every byte it decodes is taken from `budget`.
class DataCursor : public Cursor
{
public:
    DataCursor(std::unique_ptr<Input> input, size_t &budget, const std::string &name)
        : Cursor(DATA_WINDOW), input(std::move(input)), budget(budget), name(name)
    {
    }

private:
    std::unique_ptr<Input> input;
    size_t &budget;
    std::string name;
    size_t more(unsigned char *to, size_t n) override
    {
        const size_t got = input->read(to, n);
        if (got > budget)
            fail("the data of " + name + " decodes to more than this check reads");
        budget -= got;
        return got;
    }
};

// ---- tokens and values

struct Token
{
    enum Kind { End, Int, Real, String, Name, ArrayOpen, ArrayClose, DictOpen, DictClose, True, False, Null, R, Other };
    Kind kind = End;
    qint64 number = 0;
    bool plain = false; // Int: digits only, at most 18
    size_t start = 0;
    std::string text; // Name: its first MAX_NAME bytes, when asked for
};

// Tokens of PDF text, and values read from them with the bounded stack of open arrays and
// dictionaries as their only state; what a value keeps is Value's bounded part.
class Lexer
{
public:
    explicit Lexer(Cursor &in) : in(in) {}
    Cursor &in;

    // Past white space and comments.
    void skipSpace()
    {
        for (;;) {
            in.skipWhile([](unsigned char c) { return isSpace(c); });
            if (in.peek() != '%')
                break;
            in.skipWhile([](unsigned char c) { return c != '\n' && c != '\r'; });
        }
    }
    bool keywordAt(std::string_view word)
    {
        for (size_t i = 0; i < word.size(); ++i)
            if (in.peekAt(i) != static_cast<unsigned char>(word[i]))
                return false;
        return !isRegular(in.peekAt(word.size()));
    }
    // Moves past `word` when it stands here.
    bool take(std::string_view word)
    {
        if (!keywordAt(word))
            return false;
        in.skip(word.size());
        return true;
    }
    // A whole number without sign of at most 18 digits, ending at a token's end.
    std::optional<qint64> unsignedNumber()
    {
        qint64 v = 0;
        size_t n = 0;
        for (int c; n < 19 && isDigit(c = in.peekAt(n)); ++n)
            v = v * 10 + (c - '0');
        if (n == 0 || n > 18 || isRegular(in.peekAt(n)))
            return std::nullopt;
        in.skip(n);
        return v;
    }

    // The next value; kept (within Value's bounds) unless `keep` is false.
    Value value(bool keep = true)
    {
        Value top;
        // Open containers: 'a' an array, 'k' a dictionary before a key, 'v' one before a value;
        // keptAt: the Value of each, or nullptr where it is not kept.
        char open[MAX_DEPTH + 1];
        Value *keptAt[MAX_DEPTH + 1];
        int depth = 0;
        std::string key;
        bool keepValue = false; // the dictionary value that comes next
        for (;;) {
            Value *parent = depth > 0 ? keptAt[depth - 1] : nullptr;
            const char inside = depth > 0 ? open[depth - 1] : 0;
            const bool keepThis = depth == 0 ? keep
                                  : inside == 'a' ? parent && depth <= KEEP_DEPTH && parent->items.size() < MAX_ITEMS
                                  : inside == 'v' ? keepValue
                                                  : parent != nullptr;
            Token t = next(keepThis);
            if (inside == 'k') {
                if (t.kind == Token::Name) {
                    key = std::move(t.text);
                    keepValue = parent && depth <= KEEP_DEPTH && keptKey(key);
                    open[depth - 1] = 'v';
                    continue;
                }
                if (t.kind != Token::DictClose)
                    fail("a dictionary key that is no name" + at(t.start));
                --depth;
            } else if (inside == 'a' && t.kind == Token::ArrayClose) {
                --depth;
            } else {
                if (depth > MAX_DEPTH)
                    fail("objects nested too deeply" + at(t.start));
                Value *into = nullptr;
                if (keepThis) {
                    if (depth == 0) {
                        into = &top;
                    } else if (inside == 'a') {
                        into = &parent->items.emplace_back();
                    } else {
                        into = &parent->keys.emplace_back(key, Value()).second;
                    }
                    into->start = t.start;
                }
                switch (t.kind) {
                case Token::End:
                    fail("the data ends inside an object");
                case Token::ArrayOpen:
                case Token::DictOpen:
                    if (into)
                        into->kind = t.kind == Token::ArrayOpen ? Value::Array : Value::Dict;
                    open[depth] = t.kind == Token::ArrayOpen ? 'a' : 'k';
                    keptAt[depth] = into;
                    ++depth;
                    continue;
                case Token::Int:
                    if (into)
                        into->number = t.number;
                    if (int generation = 0; t.plain) {
                        // A reference "<n> <g> R".
                        if (const size_t length = referenceAhead(generation)) {
                            in.skip(length);
                            if (into) {
                                into->kind = Value::Ref;
                                into->generation = generation;
                            }
                            break;
                        }
                    }
                    if (into)
                        into->kind = Value::Int;
                    break;
                case Token::Real:
                case Token::String:
                case Token::Name:
                case Token::True:
                case Token::False:
                case Token::Null:
                    if (into) {
                        into->kind = t.kind == Token::Real     ? Value::Real
                                     : t.kind == Token::String ? Value::String
                                     : t.kind == Token::Name   ? Value::Name
                                     : t.kind == Token::Null   ? Value::Null
                                                               : Value::Bool;
                        into->text = std::move(t.text);
                    }
                    break;
                default:
                    fail("an unexpected token" + at(t.start));
                }
            }
            // A value is complete.
            if (depth == 0)
                return top;
            if (open[depth - 1] == 'v')
                open[depth - 1] = 'k';
            else if (keptAt[depth - 1])
                ++keptAt[depth - 1]->count;
        }
    }

    // The length of " <g> R" after a number that stands here, with g its generation; 0 when
    // none follows within the window.
    size_t referenceAhead(int &generation)
    {
        const std::basic_string_view<unsigned char> window = in.ahead(64);
        // Most numbers are followed by a blank and a name, a delimiter or a number and a blank.
        if (window.size() >= 2 && isSpace(window[0]) && !isDigit(window[1]) && window[1] != '%' && !isSpace(window[1]))
            return 0;
        const auto byte = [this, &window](size_t i) { return i < window.size() ? int(window[i]) : in.peekAt(i); };
        size_t i = 0;
        const auto spaces = [&] {
            for (int c; (c = byte(i)) >= 0;) {
                if (isSpace(c)) {
                    ++i;
                } else if (c == '%') {
                    while ((c = byte(i)) >= 0 && c != '\n' && c != '\r')
                        ++i;
                } else {
                    break;
                }
            }
        };
        spaces();
        size_t digits = 0;
        qint64 g = 0;
        for (int c; digits < 19 && isDigit(c = byte(i + digits)); ++digits)
            g = g * 10 + (c - '0');
        if (digits == 0 || digits > 18 || isRegular(byte(i + digits)) || g > 65535)
            return 0;
        i += digits;
        spaces();
        if (byte(i) != 'R' || isRegular(byte(i + 1)))
            return 0;
        generation = int(g);
        return i + 1;
    }

    // The next token; a name's text only when wanted.
    Token next(bool wantText)
    {
        skipSpace();
        Token t;
        t.start = in.pos();
        const int c = in.peek();
        if (c < 0)
            return t;
        if (c == '/') {
            in.get();
            t.kind = Token::Name;
            if (wantText)
                in.skipWhile([&t](unsigned char d) {
                    if (!isRegular(d))
                        return false;
                    if (t.text.size() < MAX_NAME + 1)
                        t.text += char(d);
                    return true;
                });
            else
                in.skipWhile([](unsigned char d) { return isRegular(d); });
        } else if (c == '(') {
            in.get();
            int open = 1;
            bool escaped = false;
            in.skipWhile([&open, &escaped](unsigned char d) {
                if (escaped)
                    escaped = false;
                else if (d == '\\')
                    escaped = true;
                else if (d == '(')
                    ++open;
                else if (d == ')' && --open == 0)
                    return false;
                return true;
            });
            if (in.get() != ')')
                fail("a string without its end" + at(t.start));
            t.kind = Token::String;
        } else if (c == '<' && in.peekAt(1) == '<') {
            in.skip(2);
            t.kind = Token::DictOpen;
        } else if (c == '>' && in.peekAt(1) == '>') {
            in.skip(2);
            t.kind = Token::DictClose;
        } else if (c == '<') {
            // Writers put two digits for each byte; an odd count is a digit lost.
            in.get();
            size_t digits = 0;
            in.skipWhile([&digits](unsigned char d) {
                if (isHexDigit(d))
                    ++digits;
                return d != '>' && (isHexDigit(d) || isSpace(d));
            });
            if (in.get() != '>' || digits % 2 != 0)
                fail("a broken hex string" + at(t.start));
            t.kind = Token::String;
        } else if (c == '[' || c == ']') {
            in.get();
            t.kind = c == '[' ? Token::ArrayOpen : Token::ArrayClose;
        } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            number(t);
        } else if (isRegular(c)) {
            char word[6] = {};
            size_t n = 0;
            in.skipWhile([&word, &n](unsigned char d) {
                if (!isRegular(d))
                    return false;
                if (n < 5)
                    word[n] = char(d);
                ++n;
                return true;
            });
            const std::string_view w(word, std::min<size_t>(n, 5));
            t.kind = n > 5 ? Token::Other
                     : w == "true"  ? Token::True
                     : w == "false" ? Token::False
                     : w == "null"  ? Token::Null
                     : w == "R"     ? Token::R
                                    : Token::Other;
        } else {
            t.kind = Token::Other; // a delimiter out of place
        }
        return t;
    }

private:
    // A number: an Int when whole (without sign: at most 18 digits; with one: at most 19
    // characters), else a Real.
    void number(Token &t)
    {
        size_t n = 0, digits = 0;
        bool point = false, sign = false, broken = false;
        qint64 v = 0;
        in.skipWhile([&](unsigned char d) {
            if (!isRegular(d))
                return false;
            if (isDigit(d)) {
                if (++digits <= 18)
                    v = v * 10 + (d - '0');
            } else if (d == '.' && !point) {
                point = true;
            } else if (n == 0 && (d == '+' || d == '-')) {
                sign = true;
                t.number = d == '-' ? -1 : 1;
            } else {
                broken = true;
            }
            ++n;
            return true;
        });
        if (digits == 0 || broken)
            fail("a broken number" + at(t.start));
        t.kind = Token::Real;
        if (!point && !sign && digits <= 18) {
            t.kind = Token::Int;
            t.plain = true;
            t.number = v;
        } else if (!point && sign && n <= 19) {
            t.kind = Token::Int;
            t.number *= v;
        }
    }
};

// ---- decoding, piece by piece

// The data of a stream as it stands in the file.
class RawData : public Input
{
public:
    RawData(const File &file, size_t start, size_t length) : file(file), offset(start), left(length) {}
    size_t read(unsigned char *to, size_t n) override
    {
        const size_t got = file.read(offset, to, std::min(n, left));
        offset += got;
        left -= got;
        return got;
    }

private:
    const File &file;
    size_t offset, left;
};

// FlateDecode through zlib: the data must end with the zlib stream, or white space after it.
class Inflate : public Input
{
public:
    Inflate(std::unique_ptr<Input> from, qint64 number) : from(std::move(from)), number(number)
    {
        if (inflateInit(&z) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflate() override { inflateEnd(&z); }
    size_t read(unsigned char *to, size_t n) override
    {
        if (ended)
            return 0;
        z.next_out = to;
        z.avail_out = uInt(std::min<size_t>(n, UINT_MAX));
        const uInt room = z.avail_out;
        while (z.avail_out == room) {
            if (z.avail_in == 0) {
                z.next_in = piece;
                z.avail_in = uInt(from->read(piece, sizeof piece));
                if (z.avail_in == 0)
                    broken();
            }
            const int rc = ::inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
                // Only white space may follow.
                for (;;) {
                    for (uInt i = 0; i < z.avail_in; ++i)
                        if (!isSpace(z.next_in[i]))
                            broken();
                    z.next_in = piece;
                    z.avail_in = uInt(from->read(piece, sizeof piece));
                    if (z.avail_in == 0)
                        break;
                }
                break;
            }
            if (rc != Z_OK)
                broken();
        }
        return room - z.avail_out;
    }

private:
    std::unique_ptr<Input> from;
    qint64 number;
    z_stream z{};
    bool ended = false;
    unsigned char piece[16384];
    [[noreturn]] void broken() const { fail("the data of " + objectText(number) + " does not inflate whole"); }
};

// Parameters of a predictor (/DecodeParms).
struct Predictor
{
    qint64 kind = 1, columns = 1, colors = 1, bits = 8;
    size_t row() const { return size_t((columns * colors * bits + 7) / 8); }
};

// The PNG predictors: a filter byte before each row, which may add the row above; data of whole
// rows only.
class PngPredictor : public Input
{
public:
    PngPredictor(std::unique_ptr<Input> from, const Predictor &p, qint64 number)
        : from(std::move(from)), row(p.row()), pixel(size_t(std::max<qint64>(1, p.colors * p.bits / 8))),
          above(row, 0), decoded(row), current(row + 1), number(number)
    {
    }
    size_t read(unsigned char *to, size_t n) override
    {
        if (given == row) {
            size_t got = 0;
            while (got < row + 1) {
                const size_t k = from->read(current.data() + got, row + 1 - got);
                if (k == 0)
                    break;
                got += k;
            }
            if (got == 0)
                return 0;
            if (got != row + 1)
                fail("the predicted data of " + objectText(number) + " is not whole rows");
            unpredict();
            given = 0;
        }
        const size_t k = std::min(n, row - given);
        std::memcpy(to, above.data() + given, k);
        given += k;
        return k;
    }

private:
    std::unique_ptr<Input> from;
    size_t row, pixel;
    std::vector<unsigned char> above, decoded, current; // the row decoded last; the next; as read
    size_t given = row;
    qint64 number;

    void unpredict()
    {
        const unsigned char type = current[0];
        const unsigned char *src = current.data() + 1;
        unsigned char *dst = decoded.data();
        const unsigned char *up = above.data();
        for (size_t i = 0; i < row; ++i) {
            const int a = i >= pixel ? dst[i - pixel] : 0, b = up[i], c = i >= pixel ? up[i - pixel] : 0;
            int add = 0;
            switch (type) {
            case 0: break;
            case 1: add = a; break;
            case 2: add = b; break;
            case 3: add = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: fail("a broken predictor row in " + objectText(number));
            }
            dst[i] = static_cast<unsigned char>(src[i] + add);
        }
        above.swap(decoded);
    }
};

// The TIFF predictor: each sample adds the one before it of its colour in the row. Nothing but
// the last samples of a row is held, whatever its length; a last row may be short (as qpdf
// reads it).
class TiffPredictor : public Input
{
public:
    TiffPredictor(std::unique_ptr<Input> from, const Predictor &p)
        : from(std::move(from)), rowBits(quint64(p.columns * p.colors * p.bits)), colors(int(p.colors)), bits(int(p.bits))
    {
    }
    size_t read(unsigned char *to, size_t n) override
    {
        if (bits == 16) {
            // Whole samples: a byte read alone is held until its pair comes, a decoded one
            // waits when there is room for one byte only.
            if (ready >= 0) {
                to[0] = static_cast<unsigned char>(ready);
                ready = -1;
                return 1;
            }
            unsigned char pair[2];
            unsigned char *out = n >= 2 ? to : pair;
            const size_t room = n >= 2 ? n : 2;
            size_t got = 0;
            if (held >= 0) {
                out[got++] = static_cast<unsigned char>(held);
                held = -1;
            }
            while (got < 2) {
                const size_t k = from->read(out + got, room - got);
                if (k == 0)
                    break;
                got += k;
            }
            if (got % 2 == 1 && got > 1)
                held = out[--got];
            for (size_t i = 0; i + 1 < got; i += 2) {
                const quint16 v = quint16(((out[i] << 8) | out[i + 1]) + last[sample % quint64(colors)]);
                last[sample % quint64(colors)] = v;
                out[i] = static_cast<unsigned char>(v >> 8);
                out[i + 1] = static_cast<unsigned char>(v & 0xff);
                advance(16);
            }
            if (out == pair && got == 2) {
                to[0] = pair[0];
                ready = pair[1];
                return 1;
            }
            if (out == pair && got == 1)
                to[0] = pair[0];
            return got;
        }
        const size_t got = from->read(to, n);
        for (size_t i = 0; i < got; ++i) {
            if (bits == 8) {
                to[i] = static_cast<unsigned char>(to[i] + last[sample % quint64(colors)]);
                last[sample % quint64(colors)] = to[i];
                advance(8);
                continue;
            }
            // Samples of 1, 2 or 4 bits, from the byte's high bits; padding after a row's end kept.
            unsigned char out = 0;
            for (int shift = 8 - bits; shift >= 0; shift -= bits) {
                const unsigned mask = (1u << bits) - 1;
                unsigned v = (unsigned(to[i]) >> shift) & mask;
                if (inRow < rowBits) {
                    v = (v + last[sample % quint64(colors)]) & mask;
                    last[sample % quint64(colors)] = quint16(v);
                    ++sample;
                    inRow += quint64(bits);
                }
                out = static_cast<unsigned char>(out | (v << shift));
            }
            to[i] = out;
            if (inRow >= rowBits)
                newRow();
        }
        return got;
    }

private:
    std::unique_ptr<Input> from;
    quint64 rowBits, inRow = 0;
    int colors, bits;
    quint64 sample = 0;
    quint16 last[32] = {};
    int held = -1, ready = -1;
    void advance(int width)
    {
        ++sample;
        if ((inRow += quint64(width)) >= rowBits)
            newRow();
    }
    void newRow()
    {
        inRow = 0;
        sample = 0;
        std::fill(std::begin(last), std::end(last), 0);
    }
};

// Hands each piece of a libqpdf pipeline's output on, a few input bytes at a time (the output
// of one piece is bounded: RunLengthDecode makes at most 64 times its input).
class PipelineInput : public Input
{
public:
    template <class Make>
    PipelineInput(std::unique_ptr<Input> from, Make make, qint64 number) : from(std::move(from)), sink(out), number(number)
    {
        filter = make(&sink);
    }
    size_t read(unsigned char *to, size_t n) override
    {
        while (given == out.size() && !finished) {
            out.clear();
            given = 0;
            unsigned char piece[64];
            const size_t k = from->read(piece, sizeof piece);
            try {
                if (k == 0) {
                    filter->finish();
                    finished = true;
                } else {
                    filter->write(piece, k);
                }
            } catch (const Damaged &) {
                throw;
            } catch (const std::exception &e) {
                fail("the data of " + objectText(number) + " does not decode: " + e.what());
            }
        }
        const size_t k = std::min(n, out.size() - given);
        std::memcpy(to, out.data() + given, k);
        given += k;
        return k;
    }

private:
    class Sink : public Pipeline
    {
    public:
        explicit Sink(std::string &out) : Pipeline("check", nullptr), out(out) {}
        void write(unsigned char const *data, size_t len) override { out.append(reinterpret_cast<const char *>(data), len); }
        void finish() override {}

    private:
        std::string &out;
    };
    std::unique_ptr<Input> from;
    std::string out;
    size_t given = 0;
    bool finished = false;
    Sink sink;
    std::unique_ptr<Pipeline> filter;
    qint64 number;
};

// A stream's data as libqpdf pipes it (decrypted; decoded to `level`), handed over piece by
// piece from a thread of its own: the library pushes the whole stream, this reader takes it
// as it goes, and nothing is held in between.
class LibraryInput : public Input
{
public:
    LibraryInput(QPDFObjectHandle stream, qpdf_stream_decode_level_e level, qint64 number) : number(number)
    {
        producer = std::thread([this, stream, level]() mutable {
            bool ok = false;
            std::string error;
            try {
                Sink sink(*this);
                // Data of a filter it does not know it pipes raw, and reads so itself.
                bool filtered = false;
                ok = stream.pipeStreamData(&sink, &filtered, 0, level, true);
            } catch (const Abandoned &) {
            } catch (const std::exception &e) {
                error = e.what();
            } catch (...) {
                error = "an unknown error";
            }
            const std::lock_guard lock(mutex);
            done = true;
            succeeded = ok;
            why = error;
            changed.notify_all();
        });
    }
    ~LibraryInput() override
    {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        changed.notify_all();
        producer.join();
    }
    size_t read(unsigned char *to, size_t n) override
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return left > 0 || done; });
        if (left > 0) {
            const size_t k = std::min(n, left);
            std::memcpy(to, data, k);
            data += k;
            if ((left -= k) == 0)
                changed.notify_all();
            return k;
        }
        if (!succeeded)
            fail("the library cannot decode " + objectText(number) + (why.empty() ? "" : ": " + why));
        return 0;
    }

private:
    struct Abandoned
    {
    };
    class Sink : public Pipeline
    {
    public:
        explicit Sink(LibraryInput &owner) : Pipeline("check", nullptr), owner(owner) {}
        void write(unsigned char const *bytes, size_t len) override
        {
            std::unique_lock lock(owner.mutex);
            owner.data = bytes;
            owner.left = len;
            owner.changed.notify_all();
            owner.changed.wait(lock, [this] { return owner.left == 0 || owner.abandoned; });
            if (owner.abandoned)
                throw Abandoned();
        }
        void finish() override {}

    private:
        LibraryInput &owner;
    };
    qint64 number;
    std::mutex mutex;
    std::condition_variable changed;
    const unsigned char *data = nullptr;
    size_t left = 0;
    bool done = false, succeeded = false, abandoned = false;
    std::string why;
    std::thread producer;
};

// ---- the reader

// One cross-reference entry of an object in use (free entries are not kept), 16 bytes.
struct Entry
{
    qint64 field2 = 0;        // offset, or the object stream's number
    quint32 number = 0;       // the object's number
    quint32 field3 : 31 = 0;  // generation, or the index in the object stream
    quint32 inStream : 1 = 0; // type 2: in an object stream; else type 1, at an offset
};
static_assert(sizeof(Entry) == 16);

struct Section
{
    size_t offset = 0;
    bool stream = false;
    qint64 number = -1, generation = -1; // of a stream's object
    size_t end = 0; // after its trailer dictionary, or after its object's "endobj"
    Value trailer;
    std::vector<Entry> entries;
};

// An indirect object read at its offset: what the reader keeps of its value, and where its
// stream's data stands.
struct Indirect
{
    qint64 number = 0;
    int generation = 0;
    size_t offset = 0;
    Value value;
    bool stream = false;
    size_t dataStart = 0, dataLength = 0;
    size_t end = 0; // after "endobj"
};

class Reader
{
public:
    Reader(const QString &path, const File &file, size_t decodeLimit)
        : path(path), file(file), main(file), aux(file), decodeLeft(decodeLimit), entriesLeft(file.size)
    {
    }

    PdfStructure run()
    {
        const size_t startxref = readStartXref();
        readSections(startxref);
        mergeEntries();
        checkSizes();
        tile();
        checkObjectStreams();
        PdfStructure result;
        result.objects = objectsInUse;
        result.storedPages = storedCount();
        if (library && library->anyWarnings())
            fail("the library warns: " + library->getWarnings().front().getMessageDetail());
        return result;
    }

private:
    const QString &path;
    const File &file;
    // The cursor of the sections and the objects in file order; the one of objects looked up
    // meanwhile (an indirect /Length).
    FileCursor main, aux;
    std::vector<Section> sections; // newest first
    std::vector<Entry> merged; // by object number, the newest entry of each
    qint64 objectsInUse = 0;
    bool encrypted = false;
    std::map<size_t, Indirect> objectStreamObjects; // by offset, found while tiling
    std::unique_ptr<QpdfDoc> library;
    // Bytes that streams may still decode to (no bound for a result: the time a check takes
    // follows the bytes qpdf wrote), and entries in use that sections may still list: one per
    // byte of the file in all (an older section may list an object again, an object stream's
    // objects share its bytes).
    size_t decodeLeft;
    size_t entriesLeft;

    void keep(Section &section, const Entry &entry, size_t &atOffsets)
    {
        if (entriesLeft == 0 || (!entry.inStream && ++atOffsets > file.size / SHORTEST_OBJECT))
            fail("a cross-reference section that lists more objects than the file can hold" + at(section.offset));
        --entriesLeft;
        section.entries.push_back(entry);
    }

    // ---- the tail

    size_t readStartXref()
    {
        // Back past white space and zeros.
        size_t end = file.size;
        bool zeros = false;
        unsigned char piece[4096];
        for (bool more = true; more && end > 0;) {
            const size_t from = end > sizeof piece ? end - sizeof piece : 0;
            const size_t got = file.read(from, piece, end - from);
            if (got != end - from)
                throw std::runtime_error("the file changed while it was read");
            size_t i = got;
            while (i > 0 && (isSpace(piece[i - 1]) || piece[i - 1] == 0)) {
                zeros = zeros || piece[i - 1] == 0;
                --i;
            }
            more = i == 0;
            end = from + i;
        }
        if (zeros)
            fail("zeros at the end");
        const size_t tail = end > 1024 ? end - 1024 : 0;
        std::string text(end - tail, '\0');
        if (file.read(tail, reinterpret_cast<unsigned char *>(text.data()), text.size()) != text.size())
            throw std::runtime_error("the file changed while it was read");
        static constexpr std::string_view eof = "%%EOF";
        if (text.size() < eof.size() || std::string_view(text).substr(text.size() - eof.size()) != eof)
            fail("no %%EOF at the end");
        static constexpr std::string_view keyword = "startxref";
        const size_t found = text.rfind(keyword);
        if (found == std::string::npos)
            fail("no startxref at the end");
        main.seek(tail + found + keyword.size());
        Lexer lex(main);
        lex.skipSpace();
        const std::optional<qint64> offset = lex.unsignedNumber();
        while (isSpace(main.peek()))
            main.get();
        if (!offset || main.pos() != end - eof.size())
            fail("no cross-reference offset after startxref");
        if (*offset >= qint64(tail + found))
            fail("the cross-reference offset lies beyond the file's end");
        return size_t(*offset);
    }

    // ---- cross-reference sections

    void readSections(size_t first)
    {
        std::vector<size_t> pending{first};
        std::set<size_t> seen;
        while (!pending.empty()) {
            const size_t offset = pending.back();
            pending.pop_back();
            if (!seen.insert(offset).second)
                fail("cross-reference sections that point back" + at(offset));
            if (seen.size() > MAX_SECTIONS)
                fail("too many cross-reference sections");
            Section section = readSection(offset);
            // Read next: the /Prev section, after the hybrid /XRefStm stream of this one.
            if (const Value *prev = section.trailer.get("Prev")) {
                const std::optional<qint64> p = intOf(prev);
                if (!p || *p < 0 || size_t(*p) >= file.size)
                    fail("a broken /Prev in a trailer");
                pending.push_back(size_t(*p));
            }
            if (const Value *xrefStm = section.trailer.get("XRefStm"); xrefStm && !section.stream) {
                const std::optional<qint64> p = intOf(xrefStm);
                if (!p || *p < 0 || size_t(*p) >= file.size)
                    fail("a broken /XRefStm in a trailer");
                pending.push_back(size_t(*p));
            }
            checkTrailer(section);
            if (section.trailer.get("Encrypt"))
                encrypted = true;
            sections.push_back(std::move(section));
        }
    }

    // The trailer's /Root is a reference, its /Info a reference or a dictionary (qpdf keeps one
    // written in the trailer so), its /ID two strings: nothing after a trailer shifts when bytes
    // inside it are lost.
    static void checkTrailer(const Section &section)
    {
        const Value &trailer = section.trailer;
        const Value *id = trailer.get("ID");
        const Value *encrypt = trailer.get("Encrypt");
        const Value *info = trailer.get("Info");
        if (const Value *root = trailer.get("Root"); root && root->kind != Value::Ref)
            fail("a trailer whose /Root is no reference" + at(section.offset));
        if ((id && (id->kind != Value::Array || id->count != 2 || id->items.size() != 2 || id->items[0].kind != Value::String
                    || id->items[1].kind != Value::String))
            || (info && info->kind != Value::Ref && info->kind != Value::Dict)
            || (encrypt && encrypt->kind != Value::Ref && encrypt->kind != Value::Dict))
            fail("a broken trailer" + at(section.offset));
    }

    Section readSection(size_t offset)
    {
        Section section;
        section.offset = offset;
        main.seek(offset);
        Lexer lex(main);
        if (lex.take("xref")) {
            readTable(lex, section);
            return section;
        }
        section.stream = true;
        Indirect object = readIndirect(main, offset, -1, -1);
        if (!object.stream || object.value.kind != Value::Dict || !object.value.get("Type")
            || !object.value.get("Type")->isName("XRef"))
            fail("no cross-reference section where startxref or /Prev points" + at(offset));
        section.end = object.end;
        section.number = object.number;
        section.generation = object.generation;
        readXrefStream(object, section);
        section.trailer = std::move(object.value);
        return section;
    }

    void readTable(Lexer &lex, Section &section)
    {
        Cursor &in = lex.in;
        size_t atOffsets = 0;
        for (;;) {
            lex.skipSpace();
            if (lex.take("trailer"))
                break;
            const std::optional<qint64> first = lex.unsignedNumber();
            lex.skipSpace();
            const std::optional<qint64> count = lex.unsignedNumber();
            // The entries begin after the end of the line.
            while (in.peek() == ' ' || in.peek() == '\t')
                in.get();
            if (in.peek() == '\r' && in.peekAt(1) == '\n')
                in.skip(2);
            else if (in.peek() == '\n' || in.peek() == '\r')
                in.get();
            else
                fail("a broken cross-reference section" + at(in.pos()));
            if (!first || !count || *first + *count > INT_MAX || *count > qint64(file.size - in.pos()) / 20)
                fail("a broken cross-reference section" + at(in.pos()));
            for (qint64 i = 0; i < *count; ++i) {
                const size_t where = in.pos();
                unsigned char e[20];
                for (unsigned char &c : e)
                    c = static_cast<unsigned char>(std::max(in.get(), 0));
                qint64 offset = 0, generation = 0;
                bool digits = true;
                for (int k = 0; k < 10; ++k)
                    digits = digits && isDigit(e[k]), offset = offset * 10 + (e[k] - '0');
                for (int k = 11; k < 16; ++k)
                    digits = digits && isDigit(e[k]), generation = generation * 10 + (e[k] - '0');
                if (!digits || e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f') || !isSpace(e[18])
                    || !isSpace(e[19]))
                    fail("a broken cross-reference entry" + at(where));
                if (e[17] == 'n' && (generation > 65535 || offset >= qint64(file.size)))
                    fail("a broken cross-reference entry" + at(where));
                if (e[17] == 'n')
                    keep(section, Entry{offset, quint32(*first + i), quint32(generation), 0}, atOffsets);
            }
        }
        section.trailer = lex.value();
        if (section.trailer.kind != Value::Dict)
            fail("a trailer that is no dictionary" + at(section.offset));
        section.end = in.pos();
    }

    // ---- decoding

    QpdfDoc &libraryDoc()
    {
        if (!library) {
            library = std::make_unique<QpdfDoc>();
            library->setSuppressWarnings(true);
            library->setAttemptRecovery(false);
            try {
                library->processFile(QFile::encodeName(path).constData());
            } catch (const std::exception &e) {
                fail(std::string("the library cannot read it: ") + e.what());
            }
        }
        return *library;
    }

    QPDFObjectHandle libraryStream(const Indirect &object)
    {
        QPDFObjectHandle stream;
        try {
            stream = libraryDoc().getObjectByID(int(object.number), object.generation);
        } catch (const std::exception &e) {
            fail(std::string("the library cannot read it: ") + e.what());
        }
        if (!stream.isStream())
            fail(objectText(object.number) + " is no stream to the library");
        return stream;
    }

    // The decoded data of a stream, piece by piece: FlateDecode (with a predictor) and
    // RunLengthDecode here, decrypted by the library; other filters through the library.
    std::unique_ptr<Input> decoder(const Indirect &object, bool encryptedData)
    {
        const Value &dict = object.value;
        std::vector<const Value *> filters, parms;
        auto list = [](const Value *v, std::vector<const Value *> &out) {
            if (v && v->kind == Value::Array) {
                if (v->count > v->items.size())
                    return false;
                for (const Value &item : v->items)
                    out.push_back(&item);
            } else if (v) {
                out.push_back(v);
            }
            return true;
        };
        if (!list(dict.get("Filter"), filters) || !list(dict.get("DecodeParms"), parms))
            fail("too many filters on " + objectText(object.number));
        std::vector<Predictor> predictors;
        bool ours = true;
        for (size_t i = 0; i < filters.size(); ++i) {
            const Value *p = i < parms.size() && parms[i]->kind == Value::Dict ? parms[i] : nullptr;
            Predictor predictor;
            if (p) {
                predictor.kind = intOf(p->get("Predictor")).value_or(1);
                predictor.columns = intOf(p->get("Columns")).value_or(1);
                predictor.colors = intOf(p->get("Colors")).value_or(1);
                predictor.bits = intOf(p->get("BitsPerComponent")).value_or(8);
            }
            const bool flate = filters[i]->isName("FlateDecode");
            if (filters[i]->kind != Value::Name)
                fail("a broken filter of " + objectText(object.number));
            ours = ours && (flate || filters[i]->isName("RunLengthDecode"));
            if (predictor.kind != 1) {
                const bool known = predictor.kind == 2 || (predictor.kind >= 10 && predictor.kind <= 15);
                const qint64 b = predictor.bits;
                if (!flate || !known || predictor.columns < 1 || predictor.columns > INT_MAX || predictor.colors < 1
                    || predictor.colors > 32 || (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)
                    || (predictor.kind >= 10 && predictor.row() > MAX_PREDICTOR_ROW))
                    fail("a broken predictor of " + objectText(object.number));
            }
            predictors.push_back(predictor);
        }
        if (!ours)
            return std::make_unique<LibraryInput>(libraryStream(object), qpdf_dl_generalized, object.number);
        std::unique_ptr<Input> in;
        if (encryptedData)
            in = std::make_unique<LibraryInput>(libraryStream(object), qpdf_dl_none, object.number);
        else
            in = std::make_unique<RawData>(file, object.dataStart, object.dataLength);
        for (size_t i = 0; i < filters.size(); ++i) {
            if (filters[i]->isName("RunLengthDecode")) {
                in = std::make_unique<PipelineInput>(
                    std::move(in), [](Pipeline *next) { return std::make_unique<Pl_RunLength>("check", next, Pl_RunLength::a_decode); },
                    object.number);
                continue;
            }
            in = std::make_unique<Inflate>(std::move(in), object.number);
            if (predictors[i].kind == 2)
                in = std::make_unique<TiffPredictor>(std::move(in), predictors[i]);
            else if (predictors[i].kind >= 10)
                in = std::make_unique<PngPredictor>(std::move(in), predictors[i], object.number);
        }
        return in;
    }

    std::unique_ptr<DataCursor> data(const Indirect &object, bool encryptedData)
    {
        return std::make_unique<DataCursor>(decoder(object, encryptedData), decodeLeft, objectText(object.number));
    }

    // Reads a range list such as /Index: pairs of numbers, each pair handed to `range`; those
    // past the kept items are read again from the file.
    void ranges(const Value &list, const Section &section, const std::function<void(qint64, qint64)> &range)
    {
        const auto broken = [&section] { fail("a broken /Index in a cross-reference stream" + at(section.offset)); };
        if (list.kind != Value::Array || list.count % 2 != 0)
            broken();
        auto pair = [&](const std::optional<qint64> &first, const std::optional<qint64> &count) {
            if (!first || !count || *first < 0 || *count < 0 || *first + *count > INT_MAX)
                broken();
            range(*first, *count);
        };
        if (list.count == list.items.size()) {
            for (size_t i = 0; i < list.items.size(); i += 2)
                pair(intOf(&list.items[i]), intOf(&list.items[i + 1]));
            return;
        }
        FileCursor again(file);
        again.seek(list.start + 1);
        Lexer lex(again);
        auto number = [&lex]() -> std::optional<qint64> {
            const Token t = lex.next(false);
            return t.kind == Token::Int ? std::optional<qint64>(t.number) : std::nullopt;
        };
        for (size_t i = 0; i < list.count; i += 2) {
            const std::optional<qint64> first = number();
            pair(first, number());
        }
    }

    void readXrefStream(const Indirect &object, Section &section)
    {
        const Value &dict = object.value;
        const Value *w = dict.get("W");
        const std::optional<qint64> size = intOf(dict.get("Size"));
        if (!w || w->kind != Value::Array || w->count != 3 || !size || *size < 0)
            fail("a broken cross-reference stream dictionary" + at(section.offset));
        qint64 widths[3];
        qint64 rowWidth = 0;
        for (int i = 0; i < 3; ++i) {
            const std::optional<qint64> v = intOf(&w->items[size_t(i)]);
            if (!v || *v < 0 || *v > 8)
                fail("a broken /W in a cross-reference stream" + at(section.offset));
            widths[i] = *v;
            rowWidth += *v;
        }
        if (rowWidth == 0)
            fail("a broken /W in a cross-reference stream" + at(section.offset));
        Value whole;
        const Value *index = dict.get("Index");
        if (!index) {
            if (*size > INT_MAX)
                fail("a broken /Size in a cross-reference stream" + at(section.offset));
            whole.kind = Value::Array;
            whole.items.resize(2);
            whole.items[0].kind = whole.items[1].kind = Value::Int;
            whole.items[1].number = *size;
            whole.count = 2;
            index = &whole;
        }
        qint64 entries = 0;
        ranges(*index, section, [&](qint64, qint64 count) {
            if ((entries += count) > INT_MAX)
                fail("a broken /Index in a cross-reference stream" + at(section.offset));
        });
        // zlib inflates at most about 1032 bytes from one; the entries' data, free ones too,
        // comes to what a file of this size can list.
        const qint64 expected = entries * rowWidth;
        if (expected > qint64(object.dataLength) * 1100 + 65536)
            fail("a cross-reference stream shorter than its entries" + at(section.offset));
        if (size_t(expected) > std::max(XREF_FLOOR, file.size * XREF_PER_BYTE))
            fail("a cross-reference stream that claims " + std::to_string(entries)
                 + " entries, more than a file of this size holds" + at(section.offset));
        // Never encrypted.
        const std::unique_ptr<DataCursor> rows = data(object, false);
        size_t atOffsets = 0;
        qint64 read = 0;
        const auto tooShort = [&] {
            while (rows->get() >= 0)
                ++read;
            fail("a cross-reference stream of " + std::to_string(read) + " bytes for " + std::to_string(entries)
                 + " entries" + at(section.offset));
        };
        ranges(*index, section, [&](qint64 first, qint64 count) {
            for (qint64 i = 0; i < count; ++i) {
                if (!rows->ensure(size_t(rowWidth)))
                    tooShort();
                read += rowWidth;
                auto field = [&rows](qint64 width, qint64 fallback) {
                    if (width == 0)
                        return fallback;
                    quint64 v = 0;
                    for (qint64 k = 0; k < width; ++k)
                        v = (v << 8) | quint64(rows->get());
                    // Past any file's size: a broken entry (checked below).
                    return v > quint64(std::numeric_limits<qint64>::max()) ? qint64(-1) : qint64(v);
                };
                const qint64 type = field(widths[0], 1);
                const qint64 two = field(widths[1], 0);
                const qint64 three = field(widths[2], 0);
                if (type == 0)
                    continue;
                if (type != 1 && type != 2)
                    fail("an unknown cross-reference entry type" + at(section.offset));
                if (two < 0 || three < 0 || (type == 1 && (size_t(two) >= file.size || three > 65535))
                    || (type == 2 && three > INT_MAX))
                    fail("a broken cross-reference entry" + at(section.offset));
                keep(section, Entry{two, quint32(first + i), quint32(three), type == 2}, atOffsets);
            }
        });
        // More data than entries: damage, told by its length up to twice the entries'.
        const qint64 limit = expected * 2 + 1024;
        while (rows->get() >= 0)
            if (++read > limit)
                fail("the data of " + objectText(object.number) + " inflates to more than " + std::to_string(limit)
                     + " bytes");
        if (read != expected)
            fail("a cross-reference stream of " + std::to_string(read) + " bytes for " + std::to_string(entries)
                 + " entries" + at(section.offset));
    }

    // The newest entry of every object number; every object number within its section's /Size
    // and the newest section's.
    void mergeEntries()
    {
        for (const Section &section : sections)
            merged.insert(merged.end(), section.entries.begin(), section.entries.end());
        std::stable_sort(merged.begin(), merged.end(), [](const Entry &a, const Entry &b) { return a.number < b.number; });
        merged.erase(std::unique(merged.begin(), merged.end(), [](const Entry &a, const Entry &b) { return a.number == b.number; }),
                     merged.end());
        objectsInUse = qint64(merged.size());
        if (objectsInUse == 0)
            fail("no objects");
    }

    void checkSizes()
    {
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section &section = sections[i];
            const std::optional<qint64> size = intOf(section.trailer.get("Size"));
            if (!size)
                fail("a trailer without /Size" + at(section.offset));
            qint64 highest = -1;
            for (const Entry &entry : i == 0 ? merged : section.entries)
                highest = std::max(highest, qint64(entry.number));
            if (highest >= *size)
                fail(objectText(highest) + " beyond the trailer's /Size " + std::to_string(*size));
        }
    }

    const Entry *entryOf(qint64 number) const
    {
        const auto it = std::lower_bound(merged.begin(), merged.end(), number,
                                         [](const Entry &e, qint64 n) { return e.number < n; });
        return it != merged.end() && it->number == number ? &*it : nullptr;
    }

    // ---- objects

    // The object at `offset`: "<number> <generation> obj", a value, a stream of its /Length when
    // one follows, "endobj". Number and generation are checked unless -1. Leaves `in` after it.
    Indirect readIndirect(FileCursor &in, size_t offset, qint64 number, qint64 generation, int depth = 0)
    {
        // Made only on failure: no text per object.
        const auto wrongPlace = [number, generation] {
            return objectText(number) + " " + std::to_string(generation) + " is not where the cross-reference section puts it";
        };
        in.seek(offset);
        Lexer lex(in);
        const std::optional<qint64> n = lex.unsignedNumber();
        const size_t afterNumber = in.pos();
        lex.skipSpace();
        const std::optional<qint64> g = lex.unsignedNumber();
        const size_t afterGeneration = in.pos();
        lex.skipSpace();
        if (!n || !g || *n > INT_MAX || *g > 65535 || afterNumber == afterGeneration || afterGeneration == in.pos()
            || !lex.take("obj") || (number >= 0 && *n != number) || (generation >= 0 && *g != generation))
            fail(number >= 0 ? wrongPlace() : "no object" + at(offset));
        Indirect object;
        object.number = *n;
        object.generation = int(*g);
        object.offset = offset;
        try {
            object.value = lex.value();
        } catch (const Damaged &e) {
            fail(number >= 0 ? wrongPlace() + ": " + e.what() : e.what());
        }
        lex.skipSpace();
        if (lex.take("stream")) {
            if (object.value.kind != Value::Dict)
                fail("a stream without a dictionary in " + objectText(*n));
            if (in.peek() == '\r' && in.peekAt(1) == '\n')
                in.skip(2);
            else if (in.peek() == '\n')
                in.get();
            else
                fail("no line end after stream in " + objectText(*n));
            const size_t dataStart = in.pos();
            const qint64 length = streamLength(object.value, *n, depth);
            if (length < 0 || qint64(file.size - dataStart) < length)
                fail("the stream of " + objectText(*n) + " runs past the file's end");
            object.stream = true;
            object.dataStart = dataStart;
            object.dataLength = size_t(length);
            in.seek(dataStart + size_t(length));
            while (isSpace(in.peek()))
                in.get();
            if (!lex.take("endstream"))
                fail("the stream of " + objectText(*n) + " does not end at its /Length");
            lex.skipSpace();
        }
        if (!lex.take("endobj"))
            fail(number >= 0 ? wrongPlace() + ": no endobj" : "no endobj" + at(offset));
        object.end = in.pos();
        return object;
    }

    qint64 streamLength(const Value &dict, qint64 number, int depth)
    {
        const Value *length = dict.get("Length");
        if (length && length->kind == Value::Ref && depth == 0) {
            const Value resolved = object(length->number, length->generation, depth + 1);
            if (resolved.kind == Value::Int)
                return resolved.number;
        } else if (length && length->kind == Value::Int) {
            return length->number;
        }
        fail("no /Length of the stream of " + objectText(number));
    }

    // The value of an object by its number (the newest entry).
    Value object(qint64 number, int generation, int depth = 0)
    {
        const Entry *entry = entryOf(number);
        if (!entry)
            fail(objectText(number) + " is not in the cross-reference section");
        if (!entry->inStream) {
            if (qint64(entry->field3) != generation)
                fail(objectText(number) + " has another generation");
            return readIndirect(depth == 0 ? main : aux, size_t(entry->field2), number, generation, depth).value;
        }
        if (generation != 0)
            fail(objectText(number) + " has another generation");
        // Its object stream, read up to the object.
        const Indirect &stream = objectStreamHolding(number, *entry);
        const auto [count, first] = objectStreamShape(stream);
        if (entry->field3 >= count)
            fail(objectText(number) + " is not in object stream " + std::to_string(entry->field2));
        const std::unique_ptr<DataCursor> in = data(stream, encrypted);
        in->setStop(size_t(first));
        Lexer lex(*in);
        qint64 place = 0;
        for (quint32 i = 0; i <= entry->field3; ++i) {
            lex.skipSpace();
            const std::optional<qint64> listed = lex.unsignedNumber();
            lex.skipSpace();
            const std::optional<qint64> offset = lex.unsignedNumber();
            if (!listed || !offset)
                fail("a broken object list in object stream " + std::to_string(stream.number));
            if (i == entry->field3 && *listed != number)
                fail(objectText(number) + " is not in object stream " + std::to_string(entry->field2));
            place = *offset;
        }
        in->setStop(std::numeric_limits<size_t>::max());
        if (!in->skip(size_t(first + place) - in->pos()))
            fail("a broken object list in object stream " + std::to_string(stream.number));
        return lex.value();
    }

    // ---- every byte accounted for

    void tile()
    {
        // An object at an offset, or (section > 0) the section sections[section - 1]: 16 bytes.
        struct Item
        {
            quint64 offset;
            quint32 number;
            quint16 generation;
            quint16 section;
        };
        static_assert(sizeof(Item) == 16 && MAX_SECTIONS <= 65535);
        std::vector<Item> items;
        for (size_t i = 0; i < sections.size(); ++i) {
            items.push_back({sections[i].offset, 0, 0, quint16(i + 1)});
            for (const Entry &entry : sections[i].entries)
                if (!entry.inStream)
                    items.push_back({quint64(entry.field2), entry.number, quint16(entry.field3), 0});
        }
        std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return a.offset != b.offset ? a.offset < b.offset : a.section != 0 && b.section == 0;
        });
        unsigned char header[5] = {};
        if (file.read(0, header, 5) != 5 || std::memcmp(header, "%PDF-", 5) != 0)
            fail("no PDF header");
        main.seek(0);
        Lexer lex(main);
        bool afterSection = false;
        for (size_t i = 0; i < items.size(); ++i) {
            const Item &item = items[i];
            if (i > 0 && items[i - 1].offset == item.offset) {
                // Listed again (by an older section, or a stream section listing itself).
                const Item &before = items[i - 1];
                const Section *listing = before.section ? &sections[before.section - 1] : nullptr;
                const qint64 number = listing ? listing->number : before.number;
                const qint64 generation = listing ? listing->generation : before.generation;
                if (item.section || number != item.number || generation != item.generation)
                    fail("two objects at one offset" + at(item.offset));
                continue;
            }
            skipGap(lex, afterSection);
            if (main.pos() != item.offset) {
                if (item.section)
                    fail("the cross-reference section is not where it should be" + at(item.offset));
                fail(objectText(item.number) + " " + std::to_string(item.generation)
                     + " is not where the cross-reference section puts it");
            }
            if (item.section) {
                main.seek(sections[item.section - 1].end);
                afterSection = true;
                continue;
            }
            Indirect found = readIndirect(main, item.offset, item.number, item.generation);
            afterSection = false;
            const Value *type = found.value.get("Type");
            if (found.stream && type && type->isName("ObjStm"))
                objectStreamObjects.emplace(item.offset, std::move(found));
        }
        skipGap(lex, afterSection);
        if (main.pos() != file.size || main.peek() >= 0)
            fail("bytes after the last object or section" + at(main.pos()));
    }

    // Past white space and comments, and "startxref <offset>" after a section.
    static void skipGap(Lexer &lex, bool afterSection)
    {
        lex.skipSpace();
        if (afterSection && lex.take("startxref")) {
            lex.skipSpace();
            if (!lex.unsignedNumber())
                fail("no offset after startxref" + at(lex.in.pos()));
            lex.skipSpace();
        }
    }

    // ---- object streams

    // /N and /First of an object stream; each number and offset pair takes at least "1 0 " of
    // the list before /First.
    static std::pair<qint64, qint64> objectStreamShape(const Indirect &object)
    {
        const std::optional<qint64> n = intOf(object.value.get("N"));
        const std::optional<qint64> first = intOf(object.value.get("First"));
        if (!n || !first || *n < 0 || *first < 0)
            fail("a broken dictionary of object stream " + std::to_string(object.number));
        if (*n > (*first + 1) / 4)
            fail("object stream " + std::to_string(object.number) + " is shorter than its /First and /N");
        return {*n, *first};
    }

    // Reads the object stream `object` whole: its list of objects, then each object, which
    // ends where the next begins. Answers the object numbers it lists (one per object listed in
    // the file's sections at most).
    std::vector<quint32> readObjectStream(const Indirect &object)
    {
        const std::string name = "object stream " + std::to_string(object.number);
        const auto [count, first] = objectStreamShape(object);
        if (size_t(count) > file.size)
            fail(name + " lists more objects than the file can hold");
        const std::unique_ptr<DataCursor> in = data(object, encrypted);
        in->setStop(size_t(first));
        Lexer header(*in);
        // Grown as the list is read: /N is a claim.
        std::vector<quint32> numbers;
        std::vector<size_t> starts;
        for (qint64 i = 0; i < count; ++i) {
            header.skipSpace();
            const std::optional<qint64> number = header.unsignedNumber();
            header.skipSpace();
            const std::optional<qint64> place = header.unsignedNumber();
            if (!number || !place || *number > INT_MAX || (!starts.empty() && size_t(first + *place) <= starts.back()))
                fail("a broken object list in " + name);
            numbers.push_back(quint32(*number));
            starts.push_back(size_t(first + *place));
        }
        header.skipSpace();
        if (in->pos() != size_t(first)) {
            if (in->peek() < 0 && in->pos() < size_t(first))
                fail(name + " is shorter than its /First and /N");
            fail("a broken object list in " + name);
        }
        in->setStop(std::numeric_limits<size_t>::max());
        Lexer lex(*in);
        for (size_t i = 0; i < starts.size(); ++i) {
            const std::string which = objectText(numbers[i]) + " in " + name;
            if (!in->skip(starts[i] - in->pos()))
                fail("a broken object list in " + name);
            const bool last = i + 1 == starts.size();
            in->setStop(last ? std::numeric_limits<size_t>::max() : starts[i + 1]);
            try {
                lex.value(false);
            } catch (const Damaged &e) {
                fail(which + ": " + e.what());
            }
            lex.skipSpace();
            if (in->peek() >= 0 || (!last && in->pos() != starts[i + 1]))
                fail(which + " does not end where the next begins");
            in->setStop(std::numeric_limits<size_t>::max());
        }
        // The rest read too: the data must decode whole.
        while (in->skip(DATA_WINDOW)) {
        }
        return numbers;
    }

    // The object stream that a type-2 entry names (found while tiling, or read now).
    const Indirect &objectStreamHolding(qint64 number, const Entry &entry)
    {
        const Entry *stream = entryOf(entry.field2);
        if (stream && !stream->inStream && stream->field3 == 0 && !objectStreamObjects.count(size_t(stream->field2))) {
            // Asked for before tiling reached it (an indirect /Length kept in an object stream).
            Indirect object = readIndirect(aux, size_t(stream->field2), entry.field2, 0, 1);
            const Value *type = object.value.get("Type");
            if (object.stream && type && type->isName("ObjStm"))
                objectStreamObjects.emplace(size_t(stream->field2), std::move(object));
        }
        if (!stream || stream->inStream || stream->field3 != 0 || !objectStreamObjects.count(size_t(stream->field2)))
            fail("object stream " + std::to_string(entry.field2) + " of " + objectText(number) + " is not in the file");
        return objectStreamObjects.at(size_t(stream->field2));
    }

    void checkObjectStreams()
    {
        // The entries in object streams, by stream and index.
        std::vector<Entry> inStreams;
        for (const Entry &entry : merged)
            if (entry.inStream)
                inStreams.push_back(entry);
        std::sort(inStreams.begin(), inStreams.end(), [](const Entry &a, const Entry &b) {
            return a.field2 != b.field2 ? a.field2 < b.field2 : a.field3 < b.field3;
        });
        std::set<size_t> read;
        for (size_t i = 0; i < inStreams.size();) {
            const Indirect &stream = objectStreamHolding(inStreams[i].number, inStreams[i]);
            const std::vector<quint32> numbers = readObjectStream(stream);
            read.insert(stream.offset);
            for (; i < inStreams.size() && inStreams[i].field2 == stream.number; ++i)
                if (inStreams[i].field3 >= numbers.size() || numbers[inStreams[i].field3] != inStreams[i].number)
                    fail(objectText(inStreams[i].number) + " is not in object stream " + std::to_string(stream.number));
        }
        for (const auto &[offset, object] : objectStreamObjects)
            if (!read.count(offset))
                readObjectStream(object);
    }

    // ---- the page count

    Value resolved(const Value *v)
    {
        if (!v)
            return Value();
        if (v->kind == Value::Ref)
            return object(v->number, v->generation);
        return *v;
    }

    qint64 storedCount()
    {
        const Value *root = nullptr;
        for (const Section &section : sections)
            if ((root = section.trailer.get("Root")))
                break;
        if (const Value *info = sections.front().trailer.get("Info"); info && resolved(info).kind != Value::Dict)
            fail("the trailer's /Info is no dictionary");
        const Value catalog = resolved(root);
        if (catalog.kind != Value::Dict)
            fail("no document catalog");
        const Value pages = resolved(catalog.get("Pages"));
        if (pages.kind != Value::Dict)
            fail("no page tree");
        const Value count = resolved(pages.get("Count"));
        if (count.kind != Value::Int)
            fail("the page tree has no /Count");
        return count.number;
    }
};

PdfStructure check(const QString &path, qint64 maxBytes, size_t decodeLimit)
{
    try {
        QString error;
        const File file(path, error);
        if (!error.isEmpty())
            return {error};
        if (file.size == 0 || qint64(file.size) > maxBytes)
            return {file.size == 0 ? QStringLiteral("an empty file") : QStringLiteral("too large")};
        return Reader(path, file, decodeLimit).run();
    } catch (const Damaged &e) {
        return {QString::fromUtf8(e.what())};
    } catch (const std::bad_alloc &) {
        return {QStringLiteral("out of memory")};
    } catch (const std::runtime_error &e) {
        return {QString::fromUtf8(e.what())};
    }
}

} // namespace

PdfStructure checkPdfStructure(const QString &path)
{
    return check(path, std::numeric_limits<qint64>::max(), std::numeric_limits<size_t>::max());
}

std::optional<int> plausibleStoredPages(const QString &path, qint64 maxBytes, qint64 maxDecoded)
{
    const PdfStructure structure = check(path, maxBytes, size_t(std::max<qint64>(0, maxDecoded)));
    if (!structure.plausible())
        return std::nullopt;
    return int(structure.storedPages);
}

} // namespace pdfs
