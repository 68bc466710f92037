#include "tools/pdf/pdfCheck.h"

// libqpdf decodes only what this reader does not: encrypted object streams and filters other
// than FlateDecode. Its class QPDF is called QpdfDoc here (see pdfs.cpp).
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
using QpdfDoc = QPDF;

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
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

// White space of a PDF, without NUL: a run of zeros where text belongs is damage here.
bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
           || c == '%';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A character of a name, number or keyword.
bool isRegular(char c)
{
    return c != '\0' && !isSpace(c) && !isDelimiter(c);
}

// Nesting of arrays and dictionaries read at most (deeper is damage, never a deep recursion):
// qpdf reads 500 levels and drops deeper data, so nothing it writes is deeper.
constexpr int MAX_DEPTH = 500;
// Every stream this check inflates (cross-reference and object streams) decodes to at most this
// many times the file's size in all, and at least INFLATED_FLOOR: what the check holds is a
// multiple of the file, or a fixed size for a small one, whatever its streams claim. An object
// stream that qpdf writes holds dictionaries and arrays, which deflate compresses 3 to 10 times;
// only data that repeats itself (a run of one byte, the same dictionary again and again) reaches
// zlib's 1032. A cross-reference stream's entries (a few bytes an object, and an object in use
// takes at least SHORTEST_OBJECT bytes of the file) come to at most INFLATED_PER_BYTE times the
// file and XREF_FLOOR.
constexpr size_t INFLATED_PER_BYTE = 32;
constexpr size_t INFLATED_FLOOR = size_t(64) << 20;
constexpr size_t XREF_FLOOR = size_t(1) << 20;
// The shortest object, "1 0 obj()endobj": an object in use needs that much of the file at its
// own offset.
constexpr size_t SHORTEST_OBJECT = 15;
// Cross-reference sections read at most (a /Prev chain).
constexpr size_t MAX_SECTIONS = 4096;

// One PDF value; texts point into the file (or a decoded object stream).
struct Value
{
    enum Kind { Null, Bool, Int, Real, String, Name, Array, Dict, Ref };
    Kind kind = Null;
    qint64 number = 0; // Int; Ref: the object number
    int generation = 0;
    std::string_view text; // Name (without "/"); String as written
    std::vector<Value> items; // Array; Dict: key, value, key, value …

    const Value *get(std::string_view key) const
    {
        if (kind != Dict)
            return nullptr;
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].text == key)
                return &items[i + 1];
        return nullptr;
    }
    bool isName(std::string_view name) const { return kind == Name && text == name; }
};

// Tokens of PDF text.
class Lexer
{
public:
    explicit Lexer(std::string_view s, size_t pos = 0) : s(s), pos(pos) {}
    std::string_view s;
    size_t pos;
    // Arrays and dictionaries nested this deep are read but not kept (only checked).
    int keepDepth = INT_MAX;

    // Past white space and comments.
    void skipSpace()
    {
        while (pos < s.size()) {
            if (isSpace(s[pos])) {
                ++pos;
            } else if (s[pos] == '%') {
                while (pos < s.size() && s[pos] != '\n' && s[pos] != '\r')
                    ++pos;
            } else {
                break;
            }
        }
    }
    bool keywordAt(std::string_view word) const
    {
        return s.substr(pos, word.size()) == word && (pos + word.size() == s.size() || !isRegular(s[pos + word.size()]));
    }
    // Moves past `word` when it stands here.
    bool take(std::string_view word)
    {
        if (!keywordAt(word))
            return false;
        pos += word.size();
        return true;
    }
    // A whole number without sign of at most 18 digits, ending at a token's end.
    std::optional<qint64> unsignedNumber()
    {
        const size_t start = pos;
        qint64 v = 0;
        while (pos < s.size() && isDigit(s[pos]) && pos - start < 18)
            v = v * 10 + (s[pos++] - '0');
        if (pos == start || (pos < s.size() && isRegular(s[pos]))) {
            pos = start;
            return std::nullopt;
        }
        return v;
    }

    Value value(int depth = 0)
    {
        if (depth > MAX_DEPTH)
            fail("objects nested too deeply" + at(pos));
        skipSpace();
        if (pos >= s.size())
            fail("the data ends inside an object");
        Value v;
        const char c = s[pos];
        if (c == '/') {
            const size_t start = ++pos;
            while (pos < s.size() && isRegular(s[pos]))
                ++pos;
            v.kind = Value::Name;
            v.text = s.substr(start, pos - start);
        } else if (c == '(') {
            const size_t start = pos++;
            int open = 1;
            while (open > 0) {
                if (pos >= s.size())
                    fail("a string without its end" + at(start));
                const char d = s[pos++];
                if (d == '\\')
                    ++pos;
                else if (d == '(')
                    ++open;
                else if (d == ')')
                    --open;
            }
            v.kind = Value::String;
            v.text = s.substr(start, pos - start);
        } else if (c == '<' && s.substr(pos, 2) == "<<") {
            pos += 2;
            v.kind = Value::Dict;
            for (;;) {
                skipSpace();
                if (s.substr(pos, 2) == ">>") {
                    pos += 2;
                    break;
                }
                if (pos >= s.size() || s[pos] != '/')
                    fail("a dictionary key that is no name" + at(pos));
                Value key = value(depth + 1);
                Value item = value(depth + 1);
                if (depth < keepDepth) {
                    v.items.push_back(std::move(key));
                    v.items.push_back(std::move(item));
                }
            }
        } else if (c == '<') {
            // Writers put two digits for each byte; an odd count is a digit lost.
            const size_t start = pos++;
            size_t digits = 0;
            for (; pos < s.size() && s[pos] != '>'; ++pos) {
                if (std::isxdigit(static_cast<unsigned char>(s[pos])))
                    ++digits;
                else if (!isSpace(s[pos]))
                    fail("a broken hex string" + at(start));
            }
            if (pos >= s.size() || digits % 2 != 0)
                fail("a broken hex string" + at(start));
            ++pos;
            v.kind = Value::String;
            v.text = s.substr(start, pos - start);
        } else if (c == '[') {
            ++pos;
            v.kind = Value::Array;
            for (;;) {
                skipSpace();
                if (pos < s.size() && s[pos] == ']') {
                    ++pos;
                    break;
                }
                Value item = value(depth + 1);
                if (depth < keepDepth)
                    v.items.push_back(std::move(item));
            }
        } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            number(v);
        } else if (take("true") || take("false")) {
            v.kind = Value::Bool;
        } else if (take("null")) {
            v.kind = Value::Null;
        } else {
            fail("an unexpected token" + at(pos));
        }
        return v;
    }

private:
    // A number, or a reference "<n> <g> R".
    void number(Value &v)
    {
        const size_t start = pos;
        if (const std::optional<qint64> n = unsignedNumber()) {
            const size_t after = pos;
            skipSpace();
            if (const std::optional<qint64> g = unsignedNumber(); g && *g <= 65535) {
                skipSpace();
                if (take("R")) {
                    v.kind = Value::Ref;
                    v.number = *n;
                    v.generation = int(*g);
                    return;
                }
            }
            pos = after;
            v.kind = Value::Int;
            v.number = *n;
            return;
        }
        if (s[pos] == '+' || s[pos] == '-')
            ++pos;
        bool digits = false, point = false;
        for (; pos < s.size() && isRegular(s[pos]); ++pos) {
            if (isDigit(s[pos]))
                digits = true;
            else if (s[pos] == '.' && !point)
                point = true;
            else
                fail("a broken number" + at(start));
        }
        if (!digits)
            fail("a broken number" + at(start));
        // A signed whole number is an Int when it fits; anything else counts as a real.
        const std::string_view text = s.substr(start, pos - start);
        v.kind = Value::Real;
        if (!point && text.size() <= 19 && (text[0] == '-' || text[0] == '+')) {
            v.kind = Value::Int;
            v.number = std::stoll(std::string(text));
        }
    }
};

std::optional<qint64> intOf(const Value *v)
{
    return v && v->kind == Value::Int ? std::optional<qint64>(v->number) : std::nullopt;
}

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

// An indirect object read at its offset.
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

// The objects of one object stream: its data and, per index, the object number and where it
// begins.
struct ObjectStream
{
    std::string data;
    std::vector<std::pair<qint64, size_t>> objects;
};

class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : bytes(bytes), inflateLeft(std::max(INFLATED_FLOOR, bytes.size() * INFLATED_PER_BYTE)),
          entriesLeft(bytes.size())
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
    std::string_view bytes;
    std::vector<Section> sections; // newest first
    std::vector<Entry> merged; // by object number, the newest entry of each
    qint64 objectsInUse = 0;
    bool encrypted = false;
    std::map<size_t, Indirect> objectStreamObjects; // by offset, found while tiling
    std::map<size_t, ObjectStream> objectStreams;    // by offset
    std::unique_ptr<QpdfDoc> library;
    // Decoded bytes that streams may still inflate to (INFLATED_PER_BYTE), and entries in use
    // that sections may still list: one per byte of the file in all (an older section may list an
    // object again, an object stream's objects share its bytes).
    size_t inflateLeft;
    size_t entriesLeft;

    // Keeps an entry in use of `section`: more in all than the file has bytes, or more at an
    // offset than the file has room for objects, is a claim no file can hold.
    void keep(Section &section, const Entry &entry, size_t &atOffsets)
    {
        if (entriesLeft == 0 || (!entry.inStream && ++atOffsets > bytes.size() / SHORTEST_OBJECT))
            fail("a cross-reference section that lists more objects than the file can hold" + at(section.offset));
        --entriesLeft;
        section.entries.push_back(entry);
    }

    // ---- the tail

    size_t readStartXref()
    {
        size_t end = bytes.size();
        while (end > 0 && (isSpace(bytes[end - 1]) || bytes[end - 1] == '\0'))
            --end;
        if (end != bytes.size() && bytes.substr(end).find('\0') != std::string_view::npos)
            fail("zeros at the end");
        static constexpr std::string_view eof = "%%EOF";
        if (end < eof.size() || bytes.substr(end - eof.size(), eof.size()) != eof)
            fail("no %%EOF at the end");
        static constexpr std::string_view keyword = "startxref";
        const size_t tail = end > 1024 ? end - 1024 : 0;
        const size_t found = bytes.rfind(keyword, end);
        if (found == std::string_view::npos || found < tail)
            fail("no startxref at the end");
        Lexer lex(bytes, found + keyword.size());
        lex.skipSpace();
        const std::optional<qint64> offset = lex.unsignedNumber();
        while (lex.pos < end && isSpace(bytes[lex.pos]))
            ++lex.pos;
        if (!offset || lex.pos != end - eof.size())
            fail("no cross-reference offset after startxref");
        if (*offset >= qint64(found))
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
                if (!p || *p < 0 || size_t(*p) >= bytes.size())
                    fail("a broken /Prev in a trailer");
                pending.push_back(size_t(*p));
            }
            if (const Value *xrefStm = section.trailer.get("XRefStm"); xrefStm && !section.stream) {
                const std::optional<qint64> p = intOf(xrefStm);
                if (!p || *p < 0 || size_t(*p) >= bytes.size())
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
        if ((id && (id->kind != Value::Array || id->items.size() != 2 || id->items[0].kind != Value::String
                    || id->items[1].kind != Value::String))
            || (info && info->kind != Value::Ref && info->kind != Value::Dict)
            || (encrypt && encrypt->kind != Value::Ref && encrypt->kind != Value::Dict))
            fail("a broken trailer" + at(section.offset));
    }

    Section readSection(size_t offset)
    {
        Section section;
        section.offset = offset;
        Lexer lex(bytes, offset);
        if (lex.take("xref")) {
            readTable(lex, section);
            return section;
        }
        section.stream = true;
        const Indirect object = readIndirect(offset, -1, -1);
        if (!object.stream || object.value.kind != Value::Dict || !object.value.get("Type")
            || !object.value.get("Type")->isName("XRef"))
            fail("no cross-reference section where startxref or /Prev points" + at(offset));
        section.end = object.end;
        section.number = object.number;
        section.generation = object.generation;
        section.trailer = object.value;
        readXrefStream(object, section);
        return section;
    }

    void readTable(Lexer &lex, Section &section)
    {
        size_t atOffsets = 0;
        for (;;) {
            lex.skipSpace();
            if (lex.take("trailer"))
                break;
            const std::optional<qint64> first = lex.unsignedNumber();
            lex.skipSpace();
            const std::optional<qint64> count = lex.unsignedNumber();
            // The entries begin after the end of the line.
            while (lex.pos < bytes.size() && (bytes[lex.pos] == ' ' || bytes[lex.pos] == '\t'))
                ++lex.pos;
            if (lex.s.substr(lex.pos, 2) == "\r\n")
                lex.pos += 2;
            else if (lex.pos < bytes.size() && (bytes[lex.pos] == '\n' || bytes[lex.pos] == '\r'))
                ++lex.pos;
            else
                fail("a broken cross-reference section" + at(lex.pos));
            if (!first || !count || *first + *count > INT_MAX || *count > qint64(bytes.size() - lex.pos) / 20)
                fail("a broken cross-reference section" + at(lex.pos));
            for (qint64 i = 0; i < *count; ++i, lex.pos += 20) {
                const std::string_view entry = bytes.substr(lex.pos, 20);
                Lexer e(entry);
                const std::optional<qint64> offset = e.unsignedNumber();
                const size_t p = e.pos;
                e.pos = 11;
                const std::optional<qint64> generation = e.unsignedNumber();
                if (!offset || p != 10 || entry[10] != ' ' || !generation || e.pos != 16 || entry[16] != ' '
                    || (entry[17] != 'n' && entry[17] != 'f') || !isSpace(entry[18]) || !isSpace(entry[19]))
                    fail("a broken cross-reference entry" + at(lex.pos));
                if (entry[17] == 'n' && (*generation > 65535 || *offset >= qint64(bytes.size())))
                    fail("a broken cross-reference entry" + at(lex.pos));
                if (entry[17] == 'n')
                    keep(section, Entry{*offset, quint32(*first + i), quint32(*generation), 0}, atOffsets);
            }
        }
        section.trailer = lex.value();
        if (section.trailer.kind != Value::Dict)
            fail("a trailer that is no dictionary" + at(section.offset));
        section.end = lex.pos;
    }

    // The decoded data of a stream: FlateDecode (with a PNG predictor) or none here; other
    // filters, and encrypted object streams, through the library. At most `limit` bytes, and at
    // most what the file's inflation allowance leaves, which the data then uses up.
    std::string decode(const Indirect &object, size_t limit, bool encryptedData)
    {
        const Value &dict = object.value;
        const std::string_view raw = bytes.substr(object.dataStart, object.dataLength);
        const Value *filter = dict.get("Filter");
        const Value *parms = dict.get("DecodeParms");
        if (filter && filter->kind == Value::Array && filter->items.size() == 1)
            filter = &filter->items[0];
        if (parms && parms->kind == Value::Array && parms->items.size() == 1)
            parms = &parms->items[0];
        const qint64 predictor = parms ? intOf(parms->get("Predictor")).value_or(1) : 1;
        const bool flate = filter && filter->isName("FlateDecode");
        const bool allowance = limit >= inflateLeft;
        limit = std::min(limit, inflateLeft);
        std::string out;
        if (encryptedData || (filter && !flate) || (predictor != 1 && predictor < 10) || predictor > 15) {
            out = libraryDecode(object.number, object.generation, limit, allowance);
        } else if (!filter) {
            out = std::string(raw);
        } else {
            out = inflate(raw, limit, object.number, allowance);
            if (predictor >= 10)
                unpredict(out, parms, object.number);
        }
        inflateLeft -= std::min(inflateLeft, out.size());
        return out;
    }

    // Past `limit`, the data is damage, or (at the allowance) more than the file can hold.
    [[noreturn]] static void tooLong(qint64 number, size_t limit, bool allowance)
    {
        fail("the data of object " + std::to_string(number) + " inflates to more than " + std::to_string(limit)
             + " bytes" + (allowance ? ", more than a file of this size holds" : ""));
    }

    std::string inflate(std::string_view raw, size_t limit, qint64 number, bool allowance)
    {
        std::string out;
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            throw std::bad_alloc();
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
        z.avail_in = uInt(raw.size());
        int rc = Z_OK;
        char buffer[65536];
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            rc = ::inflate(&z, Z_NO_FLUSH);
            if (out.size() + (sizeof buffer - z.avail_out) > limit) {
                inflateEnd(&z);
                tooLong(number, limit, allowance);
            }
            out.append(buffer, sizeof buffer - z.avail_out);
        }
        const size_t rest = z.avail_in;
        inflateEnd(&z);
        const std::string_view left = raw.substr(raw.size() - rest);
        if (rc != Z_STREAM_END || !std::all_of(left.begin(), left.end(), isSpace))
            fail("the data of object " + std::to_string(number) + " does not inflate whole");
        return out;
    }

    // Undoes a PNG predictor (one filter byte before each row), in place.
    static void unpredict(std::string &data, const Value *parms, qint64 number)
    {
        const qint64 columns = intOf(parms->get("Columns")).value_or(1);
        const qint64 colors = intOf(parms->get("Colors")).value_or(1);
        const qint64 bits = intOf(parms->get("BitsPerComponent")).value_or(8);
        if (columns < 1 || colors < 1 || colors > 32 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            || columns > (qint64(1) << 24))
            fail("a broken predictor of object " + std::to_string(number));
        const size_t row = size_t((columns * colors * bits + 7) / 8);
        const size_t pixel = size_t(std::max<qint64>(1, colors * bits / 8));
        if (data.size() % (row + 1) != 0)
            fail("the predicted data of object " + std::to_string(number) + " is not whole rows");
        const size_t rows = data.size() / (row + 1);
        // Row r moves to r * row: before its own bytes, over bytes already read.
        unsigned char *bytesOut = reinterpret_cast<unsigned char *>(data.data());
        for (size_t r = 0; r < rows; ++r) {
            const unsigned char type = bytesOut[r * (row + 1)];
            const unsigned char *src = bytesOut + r * (row + 1) + 1;
            unsigned char *dst = bytesOut + r * row;
            const unsigned char *up = r > 0 ? dst - row : nullptr;
            for (size_t i = 0; i < row; ++i) {
                const int a = i >= pixel ? dst[i - pixel] : 0, b = up ? up[i] : 0,
                          c = up && i >= pixel ? up[i - pixel] : 0;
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
                default: fail("a broken predictor row in object " + std::to_string(number));
                }
                dst[i] = static_cast<unsigned char>(src[i] + add);
            }
        }
        data.resize(rows * row);
    }

    // The library's decoded data, refused once past `limit` (never held whole first).
    std::string libraryDecode(qint64 number, int generation, size_t limit, bool allowance)
    {
        class Collect : public Pipeline
        {
        public:
            Collect(std::string &out, size_t limit) : Pipeline("check", nullptr), out(out), limit(limit) {}
            bool over = false;
            void write(unsigned char const *data, size_t len) override
            {
                if (over || out.size() + len > limit) {
                    over = true;
                    throw std::length_error("past the limit");
                }
                out.append(reinterpret_cast<const char *>(data), len);
            }
            void finish() override {}

        private:
            std::string &out;
            size_t limit;
        };
        std::string out;
        Collect sink(out, limit);
        try {
            if (!library) {
                library = std::make_unique<QpdfDoc>();
                library->setSuppressWarnings(true);
                library->setAttemptRecovery(false);
                library->processMemoryFile("result", bytes.data(), bytes.size());
            }
            QPDFObjectHandle stream = library->getObjectByID(int(number), generation);
            if (!stream.isStream())
                fail("object " + std::to_string(number) + " is no stream to the library");
            bool filtered = false;
            // Data of a filter it does not know it pipes raw, and reads so itself.
            if (!stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_all, true) && !sink.over)
                fail("the library cannot decode object " + std::to_string(number));
        } catch (const Damaged &) {
            throw;
        } catch (const std::exception &e) {
            if (!sink.over)
                fail(std::string("the library cannot read it: ") + e.what());
        }
        if (sink.over)
            tooLong(number, limit, allowance);
        return out;
    }

    void readXrefStream(const Indirect &object, Section &section)
    {
        const Value &dict = object.value;
        const Value *w = dict.get("W");
        const std::optional<qint64> size = intOf(dict.get("Size"));
        if (!w || w->kind != Value::Array || w->items.size() != 3 || !size || *size < 0)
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
        std::vector<std::pair<qint64, qint64>> ranges;
        if (const Value *index = dict.get("Index")) {
            if (index->kind != Value::Array || index->items.size() % 2 != 0)
                fail("a broken /Index in a cross-reference stream" + at(section.offset));
            for (size_t i = 0; i < index->items.size(); i += 2) {
                const std::optional<qint64> first = intOf(&index->items[i]), count = intOf(&index->items[i + 1]);
                if (!first || !count || *first < 0 || *count < 0 || *first + *count > INT_MAX)
                    fail("a broken /Index in a cross-reference stream" + at(section.offset));
                ranges.emplace_back(*first, *count);
            }
        } else {
            if (*size > INT_MAX)
                fail("a broken /Size in a cross-reference stream" + at(section.offset));
            ranges.emplace_back(0, *size);
        }
        qint64 entries = 0;
        for (const auto &[first, count] : ranges)
            if ((entries += count) > INT_MAX)
                fail("a broken /Index in a cross-reference stream" + at(section.offset));
        // zlib inflates at most about 1032 bytes from one; and the entries' data, free ones too,
        // is inflated only within what a file of this size may inflate to.
        const qint64 expected = entries * rowWidth;
        if (expected > qint64(object.dataLength) * 1100 + 65536)
            fail("a cross-reference stream shorter than its entries" + at(section.offset));
        if (size_t(expected) > std::min(inflateLeft, std::max(XREF_FLOOR, bytes.size() * INFLATED_PER_BYTE)))
            fail("a cross-reference stream that claims " + std::to_string(entries)
                 + " entries, more than a file of this size holds" + at(section.offset));
        // Never encrypted.
        const std::string data = decode(object, size_t(expected) * 2 + 1024, false);
        if (qint64(data.size()) != expected)
            fail("a cross-reference stream of " + std::to_string(data.size()) + " bytes for "
                 + std::to_string(entries) + " entries" + at(section.offset));
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
        auto field = [&p](qint64 width, qint64 fallback) {
            if (width == 0)
                return fallback;
            quint64 v = 0;
            for (qint64 i = 0; i < width; ++i)
                v = (v << 8) | *p++;
            // Past any file's size: a broken entry (checked by the caller).
            return v > quint64(std::numeric_limits<qint64>::max()) ? qint64(-1) : qint64(v);
        };
        size_t atOffsets = 0;
        for (const auto &[first, count] : ranges) {
            for (qint64 i = 0; i < count; ++i) {
                const qint64 type = field(widths[0], 1);
                const qint64 two = field(widths[1], 0);
                const qint64 three = field(widths[2], 0);
                if (type == 0)
                    continue;
                if (type != 1 && type != 2)
                    fail("an unknown cross-reference entry type" + at(section.offset));
                if (two < 0 || three < 0 || (type == 1 && (size_t(two) >= bytes.size() || three > 65535)) || (type == 2 && three > INT_MAX))
                    fail("a broken cross-reference entry" + at(section.offset));
                keep(section, Entry{two, quint32(first + i), quint32(three), type == 2}, atOffsets);
            }
        }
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
                fail("object " + std::to_string(highest) + " beyond the trailer's /Size " + std::to_string(*size));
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
    // one follows, "endobj". Number and generation are checked unless -1.
    Indirect readIndirect(size_t offset, qint64 number, qint64 generation, int depth = 0, bool shallow = false)
    {
        // Made only on failure: no text per object.
        const auto wrongPlace = [number, generation] {
            return "object " + std::to_string(number) + " " + std::to_string(generation)
                   + " is not where the cross-reference section puts it";
        };
        Lexer lex(bytes, offset);
        const std::optional<qint64> n = lex.unsignedNumber();
        const size_t afterNumber = lex.pos;
        lex.skipSpace();
        const std::optional<qint64> g = lex.unsignedNumber();
        const size_t afterGeneration = lex.pos;
        lex.skipSpace();
        if (!n || !g || *n > INT_MAX || *g > 65535 || afterNumber == afterGeneration || afterGeneration == lex.pos
            || !lex.take("obj")
            || (number >= 0 && *n != number) || (generation >= 0 && *g != generation))
            fail(number >= 0 ? wrongPlace() : "no object" + at(offset));
        Indirect object;
        object.number = *n;
        object.generation = int(*g);
        object.offset = offset;
        try {
            if (shallow)
                lex.keepDepth = 1;
            object.value = lex.value();
        } catch (const Damaged &e) {
            fail(number >= 0 ? wrongPlace() + ": " + e.what() : e.what());
        }
        lex.skipSpace();
        if (lex.take("stream")) {
            if (object.value.kind != Value::Dict)
                fail("a stream without a dictionary in object " + std::to_string(*n));
            if (lex.s.substr(lex.pos, 2) == "\r\n")
                lex.pos += 2;
            else if (lex.pos < bytes.size() && bytes[lex.pos] == '\n')
                ++lex.pos;
            else
                fail("no line end after stream in object " + std::to_string(*n));
            const qint64 length = streamLength(object.value, *n, depth);
            if (length < 0 || qint64(bytes.size() - lex.pos) < length)
                fail("the stream of object " + std::to_string(*n) + " runs past the file's end");
            object.stream = true;
            object.dataStart = lex.pos;
            object.dataLength = size_t(length);
            lex.pos += size_t(length);
            while (lex.pos < bytes.size() && isSpace(bytes[lex.pos]))
                ++lex.pos;
            if (!lex.take("endstream"))
                fail("the stream of object " + std::to_string(*n) + " does not end at its /Length");
            lex.skipSpace();
        }
        if (!lex.take("endobj"))
            fail(number >= 0 ? wrongPlace() + ": no endobj" : "no endobj" + at(offset));
        object.end = lex.pos;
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
        fail("no /Length of the stream of object " + std::to_string(number));
    }

    // The value of an object by its number (the newest entry).
    Value object(qint64 number, int generation, int depth = 0)
    {
        const Entry *entry = entryOf(number);
        if (!entry)
            fail("object " + std::to_string(number) + " is not in the cross-reference section");
        if (!entry->inStream) {
            if (qint64(entry->field3) != generation)
                fail("object " + std::to_string(number) + " has another generation");
            return readIndirect(size_t(entry->field2), number, generation, depth).value;
        }
        if (generation != 0)
            fail("object " + std::to_string(number) + " has another generation");
        const ObjectStream &stream = objectStreamHolding(number, *entry);
        Lexer lex(stream.data, stream.objects[size_t(entry->field3)].second);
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
        if (bytes.substr(0, 5) != "%PDF-")
            fail("no PDF header");
        Lexer lex(bytes, 0);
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
            if (lex.pos != item.offset) {
                if (item.section)
                    fail("the cross-reference section is not where it should be" + at(item.offset));
                fail("object " + std::to_string(item.number) + " " + std::to_string(item.generation)
                     + " is not where the cross-reference section puts it");
            }
            if (item.section) {
                lex.pos = sections[item.section - 1].end;
                afterSection = true;
                continue;
            }
            // Only the object's own keys are kept (its /Length, /Type); an object stream is read
            // again whole.
            Indirect found = readIndirect(item.offset, item.number, item.generation, 0, true);
            lex.pos = found.end;
            afterSection = false;
            const Value *type = found.value.get("Type");
            if (found.stream && type && type->isName("ObjStm"))
                objectStreamObjects.emplace(item.offset, readIndirect(item.offset, item.number, item.generation));
        }
        skipGap(lex, afterSection);
        if (lex.pos != bytes.size())
            fail("bytes after the last object or section" + at(lex.pos));
    }

    // Past white space and comments, and "startxref <offset>" after a section.
    void skipGap(Lexer &lex, bool afterSection) const
    {
        lex.skipSpace();
        if (afterSection && lex.take("startxref")) {
            lex.skipSpace();
            if (!lex.unsignedNumber())
                fail("no offset after startxref" + at(lex.pos));
            lex.skipSpace();
        }
    }

    // ---- object streams

    // The object stream at `offset` (found while tiling), decoded and its object list read.
    const ObjectStream &objectStreamAt(size_t offset)
    {
        if (const auto it = objectStreams.find(offset); it != objectStreams.end())
            return it->second;
        const auto found = objectStreamObjects.find(offset);
        if (found == objectStreamObjects.end())
            fail("no object stream" + at(offset));
        const Indirect &object = found->second;
        const std::string name = "object stream " + std::to_string(object.number);
        const std::optional<qint64> n = intOf(object.value.get("N"));
        const std::optional<qint64> first = intOf(object.value.get("First"));
        if (!n || !first || *n < 0 || *first < 0)
            fail("a broken dictionary of " + name);
        ObjectStream stream;
        stream.data = decode(object, std::numeric_limits<size_t>::max(), encrypted);
        // Each number and offset pair takes at least "1 0 " of the list before /First.
        if (size_t(*first) > stream.data.size() || *n > (*first + 1) / 4)
            fail(name + " is shorter than its /First and /N");
        Lexer header(std::string_view(stream.data).substr(0, size_t(*first)));
        for (qint64 i = 0; i < *n; ++i) {
            header.skipSpace();
            const std::optional<qint64> objectNumber = header.unsignedNumber();
            header.skipSpace();
            const std::optional<qint64> place = header.unsignedNumber();
            if (!objectNumber || !place || size_t(*place) > stream.data.size() - size_t(*first)
                || (!stream.objects.empty() && size_t(*first + *place) <= stream.objects.back().second))
                fail("a broken object list in " + name);
            stream.objects.emplace_back(*objectNumber, size_t(*first + *place));
        }
        header.skipSpace();
        if (header.pos != header.s.size())
            fail("a broken object list in " + name);
        // Each object ends where the next begins.
        for (size_t i = 0; i < stream.objects.size(); ++i) {
            const size_t end = i + 1 < stream.objects.size() ? stream.objects[i + 1].second : stream.data.size();
            const std::string which = "object " + std::to_string(stream.objects[i].first) + " in " + name;
            Lexer lex(std::string_view(stream.data).substr(0, end), stream.objects[i].second);
            try {
                lex.value();
            } catch (const Damaged &e) {
                fail(which + ": " + e.what());
            }
            lex.skipSpace();
            if (lex.pos != end)
                fail(which + " does not end where the next begins");
        }
        return objectStreams.emplace(offset, std::move(stream)).first->second;
    }

    // The object stream that a type-2 entry names, holding that object at its index.
    const ObjectStream &objectStreamHolding(qint64 number, const Entry &entry)
    {
        const Entry *stream = entryOf(entry.field2);
        if (stream && !stream->inStream && stream->field3 == 0 && !objectStreamObjects.count(size_t(stream->field2))) {
            // Asked for before tiling reached it (an indirect /Length kept in an object stream).
            Indirect object = readIndirect(size_t(stream->field2), entry.field2, 0, 1);
            const Value *type = object.value.get("Type");
            if (object.stream && type && type->isName("ObjStm"))
                objectStreamObjects.emplace(size_t(stream->field2), std::move(object));
        }
        if (!stream || stream->inStream || stream->field3 != 0
            || !objectStreamObjects.count(size_t(stream->field2)))
            fail("object stream " + std::to_string(entry.field2) + " of object " + std::to_string(number)
                 + " is not in the file");
        const ObjectStream &found = objectStreamAt(size_t(stream->field2));
        if (entry.field3 >= found.objects.size() || found.objects[entry.field3].first != number)
            fail("object " + std::to_string(number) + " is not in object stream " + std::to_string(entry.field2));
        return found;
    }

    void checkObjectStreams()
    {
        for (const Entry &entry : merged)
            if (entry.inStream)
                objectStreamHolding(entry.number, entry);
        for (const auto &[offset, object] : objectStreamObjects)
            objectStreamAt(offset);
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

// The file's bytes, mapped where the file system allows, else read; empty with the reason in
// `error` otherwise.
struct FileBytes
{
    QFile file;
    QByteArray read;
    std::string_view bytes;

    FileBytes(const QString &path, qint64 maxBytes, QString &error) : file(path)
    {
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return;
        }
        const qint64 size = file.size();
        if (size <= 0 || size > maxBytes) {
            error = size <= 0 ? QStringLiteral("an empty file") : QStringLiteral("too large");
            return;
        }
        const char *data = reinterpret_cast<const char *>(file.map(0, size));
        if (!data) {
            read = file.readAll();
            if (read.size() != size) {
                error = file.errorString();
                return;
            }
            data = read.constData();
        }
        bytes = std::string_view(data, size_t(size));
    }
};

PdfStructure check(std::string_view bytes)
{
    try {
        return Reader(bytes).run();
    } catch (const Damaged &e) {
        return {QString::fromUtf8(e.what())};
    } catch (const std::bad_alloc &) {
        return {QStringLiteral("out of memory")};
    }
}

} // namespace

PdfStructure checkPdfStructure(const QString &path)
{
    QString error;
    const FileBytes file(path, std::numeric_limits<qint64>::max(), error);
    if (!error.isEmpty())
        return {error};
    return check(file.bytes);
}

std::optional<int> plausibleStoredPages(const QString &path, qint64 maxBytes)
{
    QString error;
    const FileBytes file(path, maxBytes, error);
    if (!error.isEmpty())
        return std::nullopt;
    const PdfStructure structure = check(file.bytes);
    if (!structure.plausible())
        return std::nullopt;
    return int(structure.storedPages);
}

} // namespace pdfs
