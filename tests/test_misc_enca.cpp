// The .enca format and the encryption and decryption engines.
#include "file_fixtures.h"
#include "tools/files/enca.h"

#include <QtTest>

#include <cstring>

using namespace fixtures;

namespace {

// The check mark lies outside ASCII and Latin-1, so the command-line comparisons, which pass the
// UTF-8 bytes, fail if the engine encodes the password in another way.
const QString PASSWORD = QStringLiteral("correct horse ✓");

// Takes int so that values such as 0xff can stand in braces without a narrowing error; the low
// eight bits are kept.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Counts upwards from start: seq(12, 0xa0) is a0 to ab. Since neighbouring bytes differ, a field
// read from a wrong offset shows up.
QByteArray seq(int size, int start)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char(start + i));
    return out;
}

// Passes all checks of Header::unpack, so a test can break one field and know which check
// answered.
QByteArray validHeader()
{
    return misc::Header(16384, 8, 1, seq(32, 0x10), seq(12, 0xa0), 1000, 4194304).pack();
}

// Gives the message of the misc::Error that fn throws, and an empty string when it throws none;
// costBounds and tamper use the empty string to mean success.
template <typename Fn>
QString errorOf(Fn fn)
{
    return messageOf<misc::Error>(fn);
}

// ---- GCM tag from the command line's AES plus GHASH (SP 800-38D), computed here ----
struct Block
{
    // hi holds the first eight bytes and lo the last eight, both big-endian. Bit 0 in GCM's
    // numbering is therefore the top bit of hi.
    quint64 hi = 0, lo = 0;
};

// Reads 16 bytes from p, so shorter data has to be padded by the caller. The quint8 casts stop
// sign extension from spoiling the bits already collected.
Block load(const char *p)
{
    Block b;
    for (int i = 0; i < 8; ++i) {
        b.hi = (b.hi << 8) | quint8(p[i]);
        b.lo = (b.lo << 8) | quint8(p[8 + i]);
    }
    return b;
}

// Reverses load: for i = 0 the shift is 56, which puts the most significant byte first.
QByteArray store(Block b)
{
    QByteArray out(16, '\0');
    for (int i = 0; i < 8; ++i) {
        out[i] = char(b.hi >> (56 - 8 * i));
        out[8 + i] = char(b.lo >> (56 - 8 * i));
    }
    return out;
}

// Multiplies in GF(2^128) by shift and add. At step i, v holds y times the i-th power of the
// field's variable, and it is added, by xor, to z when bit i of x is set.
Block gfMul(Block x, Block y)
{
    Block z, v = y;
    for (int i = 0; i < 128; ++i) {
        // Bits are taken from the most significant end: i = 0 is bit 63 of hi, and i = 64 is bit
        // 63 of lo, as 127 - 64 = 63.
        const quint64 bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
        if (bit) {
            z.hi ^= v.hi;
            z.lo ^= v.lo;
        }
        // Read before the shift drops it. If this bit was set, the product has overflowed the
        // field and is reduced by the constant below, which stands for x^7 + x^2 + x + 1 in this
        // bit order.
        const bool lsb = v.lo & 1;
        // lo has to be shifted first, because it takes over the lowest bit of hi, which the next
        // line discards.
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi >>= 1;
        if (lsb)
            v.hi ^= 0xe100000000000000ull;
    }
    return z;
}

// Tag of ciphertext c without associated data: GHASH_H(c, lengths) xor E_K(J0).
QByteArray gcmTag(const QByteArray &h, const QByteArray &ej0, const QByteArray &c)
{
    const Block hb = load(h.constData());
    Block y;
    for (qsizetype off = 0; off < c.size(); off += 16) {
        // Zeroed anew for each block, so a short last block is padded with zeros as GHASH
        // requires.
        char blk[16] = {};
        std::memcpy(blk, c.constData() + off, size_t(std::min<qsizetype>(16, c.size() - off)));
        const Block x = load(blk);
        y.hi ^= x.hi;
        y.lo ^= x.lo;
        y = gfMul(y, hb);
    }
    // The final block holds the two lengths in bits. hi would be the associated data's length,
    // which is 0 here, so lo alone changes: 16 bytes of ciphertext give 128.
    y.lo ^= quint64(c.size()) * 8;
    y = gfMul(y, hb);
    QByteArray tag = store(y);
    for (int i = 0; i < 16; ++i)
        tag[i] = char(tag[i] ^ ej0[i]);
    return tag;
}

// Computes expected values with the openssl program, as a check independent of the engine under
// test. Failures show up as values that do not match, not as exceptions.
class Cli
{
public:
    explicit Cli(const QString &dir) : m_dir(dir) {}

    // Password and salt are passed as hex so that zero bytes and non-ASCII characters survive the
    // command line. The result is 32 bytes, or empty if the command fails.
    QByteArray scrypt(const QByteArray &pass, const QByteArray &salt, int n, int r, int p)
    {
        bool ok = false;
        const QByteArray out = run(QStringLiteral("openssl"),
                                   {"kdf", "-keylen", "32", "-kdfopt", "hexpass:" + pass.toHex(),
                                    "-kdfopt", "hexsalt:" + salt.toHex(), "-kdfopt", QStringLiteral("n:%1").arg(n),
                                    "-kdfopt", QStringLiteral("r:%1").arg(r), "-kdfopt",
                                    QStringLiteral("p:%1").arg(p), "SCRYPT"},
                                   &ok);
        // openssl prints the key as hex pairs joined by colons, which are removed before decoding.
        return ok ? QByteArray::fromHex(out.trimmed().replace(':', "")) : QByteArray();
    }
    // openssl enc with the given cipher; iv may be empty (ECB).
    QByteArray enc(const QString &cipher, const QByteArray &key, const QByteArray &iv, const QByteArray &data)
    {
        // The two names are fixed, so calls on the same directory must not overlap. Both files are
        // removed again before the function returns.
        const QString in = m_dir + "/cli.in", out = m_dir + "/cli.out";
        writeFile(in, data);
        // -K gives the raw key, so no passphrase derivation takes place. Without -nopad, ECB would
        // add a whole padding block to the 16-byte inputs used by gcm.
        QStringList args = {"enc", "-" + cipher, "-nopad", "-K", key.toHex(), "-in", in, "-out", out};
        if (!iv.isEmpty())
            args << "-iv" << iv.toHex();
        bool ok = false;
        run(QStringLiteral("openssl"), args, &ok);
        const QByteArray result = ok ? readFile(out) : QByteArray("failed");
        QFile::remove(in);
        QFile::remove(out);
        return result;
    }
    // GCM ciphertext and tag built from AES-ECB and AES-CTR runs of the command line.
    QPair<QByteArray, QByteArray> gcm(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain)
    {
        // GCM numbers its counter blocks from 1 and keeps block 1 for masking the tag, so the data
        // starts at counter 2.
        const QByteArray c = enc("aes-256-ctr", key, nonce + bytes({0, 0, 0, 2}), plain);
        // The hash key is the encryption of an all-zero block, and the tag mask is the encryption
        // of the nonce followed by counter 1.
        const QByteArray h = enc("aes-256-ecb", key, {}, QByteArray(16, '\0'));
        const QByteArray ej0 = enc("aes-256-ecb", key, {}, nonce + bytes({0, 0, 0, 1}));
        return {c, gcmTag(h, ej0, c)};
    }

private:
    QString m_dir;
};

} // namespace

// Offsets used throughout the tests: magic 0, version 4, KDF 5, N 6, r 10, p 11, salt 12, nonce
// 44, size 56, chunk size 64, reserved 68, body 72. The 16-byte tag follows the body.
class TestMiscEnca : public QObject
{
    Q_OBJECT

private:
    Folders m_folders;
    QString freshDir() { return m_folders.fresh(); }

private slots:
    void headerLayout()
    {
        // Each number is made of differing bytes, so a wrong byte order or two swapped fields
        // can't go unnoticed.
        const misc::Header hdr(0x01020304, 5, 6, seq(32, 0x10), seq(12, 0xa0), 0x0102030405060708ull,
                                0x0a0b0c0d);
        QByteArray expected("ENCA");
        // Version 1 and KDF 1, then N = 0x01020304 with its low byte first, then r and p as single
        // bytes.
        expected += bytes({1, 1, 0x04, 0x03, 0x02, 0x01, 5, 6});
        expected += seq(32, 0x10);
        expected += seq(12, 0xa0);
        expected += bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
        // The chunk size takes four bytes; the last four are reserved and written as zeros.
        expected += bytes({0x0d, 0x0c, 0x0b, 0x0a, 0, 0, 0, 0});
        QCOMPARE(expected.size(), 72);
        QCOMPARE(hdr.pack(), expected);
    }

    void packSizeMismatch_data()
    {
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QString>("message");
        // pack checks the total length and not the single fields: one salt byte fewer gives 71,
        // one nonce byte more gives 73.
        QTest::newRow("short salt") << seq(31, 0) << seq(12, 0) << "Header size mismatch: 71";
        QTest::newRow("long nonce") << seq(32, 0) << seq(13, 0) << "Header size mismatch: 73";
    }
    void packSizeMismatch()
    {
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, nonce);
        QFETCH(QString, message);
        try {
            misc::Header(16384, 8, 1, salt, nonce, 0, 4194304).pack();
            QFAIL("no error");
        } catch (const misc::AssertionError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void unpackFields()
    {
        QByteArray raw = validHeader();
        // Bytes 68 to 71 are the reserved ones. Values other than zero there, and data after byte
        // 72, must not disturb the parsing.
        raw[68] = 'x';
        raw[71] = char(0xff);
        raw += "trailing bytes";
        const misc::Header hdr = misc::Header::unpack(raw);
        QCOMPARE(hdr.scrypt_N, 16384u);
        QCOMPARE(hdr.scrypt_r, quint8(8));
        QCOMPARE(hdr.scrypt_p, quint8(1));
        QCOMPARE(hdr.salt, seq(32, 0x10));
        QCOMPARE(hdr.nonce, seq(12, 0xa0));
        QCOMPARE(hdr.orig_size, quint64(1000));
        QCOMPARE(hdr.chunk_size, 4194304u);
    }

    void unpackErrors_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        const QByteArray good = validHeader();
        // Overwrites bytes in place and keeps the length at 72, so the length check passes and the
        // changed field is what gets judged.
        auto with = [&](int offset, QByteArray part) {
            QByteArray raw = good;
            raw.replace(offset, part.size(), part);
            return raw;
        };
        // Shifts bind tighter than &, so each term moves its byte down first and then masks it.
        // 16385 gives 01 40 00 00.
        auto le32 = [](quint32 v) { return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)}); };
        QTest::newRow("71 bytes") << good.left(71) << "File too short to contain a valid header";
        QTest::newRow("empty") << QByteArray() << "File too short to contain a valid header";
        QTest::newRow("lower case") << with(0, "enca") << "Not an ENCA file — bad magic bytes: b'enca'";
        // The message shows the bytes the way Python prints a bytes literal: printable characters
        // as they are, others as \x and two hex digits.
        QTest::newRow("zip") << with(0, bytes({0x50, 0x4b, 3, 4})) << "Not an ENCA file — bad magic bytes: b'PK\\x03\\x04'";
        // Both magic and version are wrong here; the expected message fixes that the magic is
        // checked first.
        QTest::newRow("magic before version") << with(0, bytes({'X', 'N', 'C', 'A', 2}))
                                              << "Not an ENCA file — bad magic bytes: b'XNCA'";
        // Python's quoting rule: double quotes surround the text if it contains an apostrophe but
        // no double quote. With both present, as in the next row, single quotes stay and the
        // apostrophe is escaped.
        QTest::newRow("apostrophe") << with(0, "a'bc") << "Not an ENCA file — bad magic bytes: b\"a'bc\"";
        QTest::newRow("both quotes") << with(0, "'\"ab") << "Not an ENCA file — bad magic bytes: b'\\'\"ab'";
        QTest::newRow("escapes") << with(0, bytes({'\\', '\t', '\n', '\r'}))
                                 << "Not an ENCA file — bad magic bytes: b'\\\\\\t\\n\\r'";
        QTest::newRow("high bytes") << with(0, bytes({0, 0x7f, 0x80, 0xff}))
                                    << "Not an ENCA file — bad magic bytes: b'\\x00\\x7f\\x80\\xff'";
        QTest::newRow("version 2") << with(4, bytes({2})) << "Unsupported file version: 0x02";
        // A wrong version together with a wrong KDF reports the version, so that check comes
        // first.
        QTest::newRow("version before kdf") << with(4, bytes({0xab, 0})) << "Unsupported file version: 0xab";
        QTest::newRow("kdf 0") << with(5, bytes({0})) << "Unsupported KDF ID: 0x00";
        QTest::newRow("kdf 255") << with(5, bytes({255})) << "Unsupported KDF ID: 0xff";
        const QString params = QStringLiteral("Unsupported scrypt parameters in header: N=%1, r=%2, p=%3");
        QTest::newRow("N above 2^20") << with(6, le32(1u << 21)) << params.arg(1u << 21).arg(8).arg(1);
        QTest::newRow("N not a power of two") << with(6, le32(16385)) << params.arg(16385).arg(8).arg(1);
        // 1 is a power of two, yet scrypt requires N to be greater than 1, so it needs a row of
        // its own.
        QTest::newRow("N 1") << with(6, le32(1)) << params.arg(1).arg(8).arg(1);
        QTest::newRow("N 0") << with(6, le32(0)) << params.arg(0).arg(8).arg(1);
        // One above the largest accepted value, as r may be up to 32; likewise p = 17 below is one
        // above 16.
        QTest::newRow("r 33") << with(10, bytes({33})) << params.arg(16384).arg(33).arg(1);
        QTest::newRow("r 0") << with(10, bytes({0})) << params.arg(16384).arg(0).arg(1);
        QTest::newRow("p 17") << with(11, bytes({17})) << params.arg(16384).arg(8).arg(17);
        QTest::newRow("p 0") << with(11, bytes({0})) << params.arg(16384).arg(8).arg(0);
        QTest::newRow("chunk above 64 MiB") << with(64, le32((64u << 20) + 1))
                                            << QStringLiteral("Unsupported chunk size in header: %1").arg((64u << 20) + 1);
    }
    void unpackErrors()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        try {
            misc::Header::unpack(raw);
            QFAIL("no error");
        } catch (const misc::ValueError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // The cost a header may ask of the key derivation: each field, memory 128 N r at most
    // 256 MiB and work N r p at most 2^21. Refused headers fail before anything is derived or
    // written; accepted ones are really derived (and then fail the tag, as their key differs).
    void costBounds_data()
    {
        QTest::addColumn<quint32>("n");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("p");
        QTest::addColumn<bool>("accepted");
        // The unparenthesised operators insert three values, n = 1, r = 8 and p = 1, and do not
        // shift. n = 1 is a marker that costBounds replaces with misc::kScryptN.
        QTest::newRow("new files") << 1u << 8 << 1 << true; // N of new files, see below
        // Both limits are met exactly: 128 * 65536 * 32 is 256 MiB, and 65536 * 32 * 1 is 2^21.
        QTest::newRow("largest memory") << (1u << 16) << 32 << 1 << true;
        QTest::newRow("largest N") << (1u << 20) << 2 << 1 << true;
        // 2^14 * 8 * 16 is 2^21, the full work allowance, while the memory is just 16 MiB.
        QTest::newRow("largest work") << (1u << 14) << 8 << 16 << true;
        QTest::newRow("N 2^20, r 8, p 16") << (1u << 20) << 8 << 16 << false;
        QTest::newRow("N 2^18, r 32, p 16") << (1u << 18) << 32 << 16 << false;
        // Each field is within its own range, but 128 * 2^20 * 8 is 1 GiB, so the memory product
        // refuses it.
        QTest::newRow("N 2^20, r 8, p 1") << (1u << 20) << 8 << 1 << false;
        QTest::newRow("twice the memory") << (1u << 17) << 32 << 1 << false;
        // Memory is a modest 32 MiB, but 2^15 * 8 * 16 is 2^22, so this row isolates the work
        // limit.
        QTest::newRow("twice the work") << (1u << 15) << 8 << 16 << false;
        QTest::newRow("N 2^20, r 4, p 1") << (1u << 20) << 4 << 1 << false;
    }
    void costBounds()
    {
        QFETCH(quint32, n);
        QFETCH(int, r);
        QFETCH(int, p);
        QFETCH(bool, accepted);
        const bool newFiles = n == 1;
        if (newFiles)
            n = misc::kScryptN;
        const misc::Header hdr(n, quint8(r), quint8(p), seq(32, 0), seq(12, 0), 0, 64u << 20);
        const QString refused = QStringLiteral("Unsupported scrypt parameters in header: N=%1, r=%2, p=%3").arg(n).arg(r).arg(p);
        QCOMPARE(errorOf([&] { misc::Header::unpack(hdr.pack()); }), accepted ? QString() : refused);

        // The output goes to a folder of its own, so its listing shows whether a failed decryption
        // left anything behind.
        const QString dir = freshDir(), out = freshDir();
        writeFile(dir + "/p", "plain");
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        QByteArray enc = readFile(dir + "/p.enca");
        // Replaces the six bytes of N, r and p in a real file and keeps its salt, nonce and tag.
        // For the new-files row the bytes stay the same, so that file must still decrypt.
        enc.replace(6, 6, misc::Header(n, quint8(r), quint8(p), seq(32, 0), seq(12, 0), 0, 0).pack().mid(6, 6));
        writeFile(dir + "/p.enca", enc);
        const QString error = errorOf([&] { misc::decryptFile(dir + "/p.enca", out + "/p", PASSWORD); });
        // Three outcomes: unchanged costs succeed, other accepted costs derive a different key and
        // fail the tag, and refused costs fail with the header's own message.
        QCOMPARE(error, newFiles ? QString() : accepted ? misc::DECRYPT_FAILED : refused);
        QCOMPARE(entries(out), newFiles ? QStringList{"p"} : QStringList());
    }

    void chunkSizeBounds()
    {
        const misc::Header largest(misc::kScryptN, misc::kScryptR, misc::kScryptP, seq(32, 0), seq(12, 0), 0, 64u << 20);
        QCOMPARE(misc::Header::unpack(largest.pack()).chunk_size, 64u << 20);
        // Zero passes unpack even for a file with content; it is the decryption that fails on it,
        // as the "chunk 0" row of tamper shows.
        QCOMPARE(misc::Header::unpack(misc::Header(2, 1, 1, seq(32, 0), seq(12, 0), 5, 0).pack()).chunk_size, 0u);
    }

    // The plain text does not depend on the header's chunk size; tiny ones are read in larger
    // pieces and still decrypt.
    void smallChunkSizesDecrypt_data()
    {
        QTest::addColumn<quint32>("chunk");
        QTest::newRow("1") << 1u;
        QTest::newRow("4095") << 4095u;
        QTest::newRow("65537") << 65537u;
    }
    void smallChunkSizesDecrypt()
    {
        QFETCH(quint32, chunk);
        const QString dir = freshDir();
        const QByteArray plain = patternBytes(3 << 20, chunk);
        writeFile(dir + "/p", plain);
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        QByteArray enc = readFile(dir + "/p.enca");
        // Writes the chunk size low byte first: 65537 becomes 01 00 01 00. The tag does not cover
        // this field, so the edited file still authenticates.
        for (int i = 0; i < 4; ++i)
            enc[64 + i] = char(chunk >> (8 * i));
        writeFile(dir + "/p.enca", enc);
        QVERIFY(misc::decryptFile(dir + "/p.enca", dir + "/q", PASSWORD));
        QVERIFY(readFile(dir + "/q") == plain);
    }

    // RFC 7914 section 12; the first 32 bytes of each 64-byte key.
    void scryptVectors_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<quint64>("n");
        QTest::addColumn<quint64>("r");
        QTest::addColumn<quint64>("p");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty") << "" << QByteArray() << quint64(16) << quint64(1) << quint64(1)
                               << QByteArray::fromHex("77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442");
        QTest::newRow("NaCl") << "password" << QByteArray("NaCl") << quint64(1024) << quint64(8) << quint64(16)
                              << QByteArray::fromHex("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162");
        QTest::newRow("SodiumChloride") << "pleaseletmein" << QByteArray("SodiumChloride") << quint64(16384)
                                        << quint64(8) << quint64(1)
                                        << QByteArray::fromHex("7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2");
    }
    void scryptVectors()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(quint64, n);
        QFETCH(quint64, r);
        QFETCH(quint64, p);
        QFETCH(QByteArray, key);
        const auto derived = misc::_derive_key(password, salt, n, r, p);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(derived->bytes.data()), 32), key);
        // This vector happens to use the default costs, so leaving the arguments out must derive
        // the same key.
        if (n == 16384 && r == 8 && p == 1) {
            const auto byDefault = misc::_derive_key(password, salt);
            QVERIFY(byDefault->bytes == derived->bytes);
        }
    }

    void scryptRefused()
    {
        // 15 is not a power of two, which scrypt demands of N.
        QVERIFY(errorOf([] { misc::_derive_key("x", "salt", 15, 8, 1); }).startsWith("Key derivation failed"));
        // 4 GiB of work memory is beyond the limit and refused before anything is allocated.
        QVERIFY(errorOf([] { misc::_derive_key("x", "salt", 1u << 20, 32, 1); }).startsWith("Key derivation failed"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        // An empty file still gets a header and a tag, 88 bytes in all.
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("1 byte") << qint64(1);
        // The sizes lie around the 4194304-byte chunk size that encryptFile writes into the
        // header, so the last chunk is one byte short, full, or a single byte.
        QTest::newRow("4 MiB - 1") << qint64(4194303);
        QTest::newRow("4 MiB") << qint64(4194304);
        QTest::newRow("4 MiB + 1") << qint64(4194305);
        QTest::newRow("20 MiB") << qint64(20 << 20);
    }
    void roundTrip()
    {
        QFETCH(qint64, size);
        const QString dir = freshDir();
        const QByteArray plain = patternBytes(size, quint32(size));
        writeFile(dir + "/data.bin", plain);
        QVERIFY(misc::encryptFile(dir + "/data.bin", dir + "/data.bin.enca", PASSWORD));
        const QByteArray enc = readFile(dir + "/data.bin.enca");
        // 88 is the 72-byte header plus the 16-byte tag; the ciphertext is as long as the plain
        // text.
        QCOMPARE(enc.size(), size + 88);
        QCOMPARE(enc.left(6), QByteArray("ENCA\x01\x01"));
        // N = 16384 is 0x4000, stored as 00 40 00 00, followed by r = 8 and p = 1.
        QCOMPARE(enc.mid(6, 6), bytes({0x00, 0x40, 0, 0, 8, 1}));
        QByteArray sizeField;
        for (int i = 0; i < 8; ++i)
            sizeField.append(char(quint64(size) >> (8 * i)));
        QCOMPARE(enc.mid(56, 8), sizeField);
        QCOMPARE(enc.mid(64, 8), bytes({0, 0, 0x40, 0, 0, 0, 0, 0}));
        // Shorter files are left out, since a single ciphertext byte can equal its plain byte by
        // chance.
        if (size >= 64)
            QVERIFY(enc.mid(72, 64) != plain.left(64));
        QVERIFY(misc::decryptFile(dir + "/data.bin.enca", dir + "/data.out", PASSWORD));
        QVERIFY(readFile(dir + "/data.out") == plain);
        // The listing also proves that no temporary file stays behind.
        QCOMPARE(entries(dir), QStringList({"data.bin", "data.bin.enca", "data.out"}));
    }

    void freshSaltNonceAndEmptyPassword()
    {
        const QString dir = freshDir();
        writeFile(dir + "/a", "some text");
        misc::encryptFile(dir + "/a", dir + "/a1.enca", "");
        misc::encryptFile(dir + "/a", dir + "/a2.enca", "");
        const QByteArray one = readFile(dir + "/a1.enca"), two = readFile(dir + "/a2.enca");
        // The same file and password must still give a new salt (32 bytes at 12) and a new nonce
        // (12 bytes at 44). Repeating a nonce under one key would break GCM, as both files would
        // share a key stream.
        QVERIFY(one.mid(12, 32) != two.mid(12, 32));
        QVERIFY(one.mid(44, 12) != two.mid(44, 12));
        QVERIFY(misc::decryptFile(dir + "/a1.enca", dir + "/b1", ""));
        QVERIFY(misc::decryptFile(dir + "/a2.enca", dir + "/b2", ""));
        QCOMPARE(readFile(dir + "/b1"), QByteArray("some text"));
        QCOMPARE(readFile(dir + "/b2"), QByteArray("some text"));
    }

    // One changed bit per header field, in the body and in the tag.
    void tamper_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("message"); // empty: still decrypts
        const QString failed = misc::DECRYPT_FAILED;
        // For 5000 bytes the tag starts at offset 5072. Later rows can write offset sums without
        // parentheses because + binds tighter than <<.
        const int size = 5000, tag = 72 + size;
        // 'E' is 0x45, and flipping its lowest bit gives 0x44, 'D'.
        QTest::newRow("magic") << 0 << 0x01 << "Not an ENCA file — bad magic bytes: b'DNCA'";
        QTest::newRow("version") << 4 << 0x02 << "Unsupported file version: 0x03";
        QTest::newRow("kdf id") << 5 << 0x01 << "Unsupported KDF ID: 0x00";
        QTest::newRow("N low bit") << 6 << 0x01 << "Unsupported scrypt parameters in header: N=16385, r=8, p=1";
        // Byte 8 is the third byte of N, so 0x20 there adds 2097152 to 16384, which makes 2113536.
        QTest::newRow("N high bit") << 8 << 0x20 << "Unsupported scrypt parameters in header: N=2113536, r=8, p=1";
        // 9 is within the allowed range, so the header is accepted; the key derived with it is a
        // different one and the tag check fails.
        QTest::newRow("r to 9") << 10 << 0x01 << failed;
        QTest::newRow("r to 72") << 10 << 0x40 << "Unsupported scrypt parameters in header: N=16384, r=72, p=1";
        QTest::newRow("p to 3") << 11 << 0x02 << failed;
        QTest::newRow("p to 0") << 11 << 0x01 << "Unsupported scrypt parameters in header: N=16384, r=8, p=0";
        QTest::newRow("salt first") << 12 << 0x01 << failed;
        QTest::newRow("salt last") << 43 << 0x80 << failed;
        QTest::newRow("nonce first") << 44 << 0x01 << failed;
        QTest::newRow("nonce last") << 55 << 0x80 << failed;
        QTest::newRow("size + 1") << 56 << 0x01 << failed; // 5000 = 0x1388: bit 0 set gives 5001
        // The low byte of 5000 is 0x88, and clearing bit 3 leaves 0x80, so the header claims 4992
        // bytes.
        QTest::newRow("size - 8") << 56 << 0x08 << failed;
        QTest::newRow("size top bit") << 63 << 0x80 << failed;
        // The chunk size steers reading and is not covered by the tag, so 4194305 still gives the
        // same plain text.
        QTest::newRow("chunk + 1") << 64 << 0x01 << QString();
        QTest::newRow("chunk changed") << 65 << 0x10 << QString(); // 0x401000
        // 0x40 is the one byte of the chunk size that isn't zero, so this flip makes the field 0.
        // The header is accepted, but decryption fails.
        QTest::newRow("chunk 0") << 66 << 0x40 << failed;
        // Adds 0x10000000 to the chunk size: 268435456 + 4194304 = 272629760, above the 64 MiB
        // limit.
        QTest::newRow("chunk above limit") << 67 << 0x10 << "Unsupported chunk size in header: 272629760";
        // Reserved bytes are neither checked nor authenticated, so even eight flipped bits change
        // nothing.
        QTest::newRow("reserved first") << 68 << 0xff << QString();
        QTest::newRow("reserved last") << 71 << 0x01 << QString();
        QTest::newRow("body first") << 72 << 0x01 << failed;
        QTest::newRow("body middle") << 72 + size / 2 << 0x10 << failed;
        QTest::newRow("body last") << 72 + size - 1 << 0x80 << failed;
        QTest::newRow("tag first") << tag << 0x01 << failed;
        QTest::newRow("tag last") << tag + 15 << 0x80 << failed;
    }
    void tamper()
    {
        QFETCH(int, offset);
        QFETCH(int, mask);
        QFETCH(QString, message);
        const QString dir = freshDir(), out = freshDir();
        const QByteArray plain = patternBytes(5000, 7);
        writeFile(dir + "/p", plain);
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        QByteArray enc = readFile(dir + "/p.enca");
        // 72 + 5000 + 16; the offsets in the table rely on this size.
        QCOMPARE(enc.size(), 5088);
        enc[offset] = char(enc[offset] ^ mask);
        writeFile(dir + "/p.enca", enc);
        const QString error = errorOf([&] { misc::decryptFile(dir + "/p.enca", out + "/p", PASSWORD); });
        QCOMPARE(error, message);
        // After a failure the folder has to be empty: plain text whose tag did not match must not
        // stay on disk.
        if (message.isEmpty())
            QVERIFY(readFile(out + "/p") == plain);
        else
            QCOMPARE(entries(out), QStringList());
    }

    void truncated_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << 0 << "File too short to contain a valid header";
        QTest::newRow("71 bytes") << 71 << "File too short to contain a valid header";
        // From 72 bytes on the header is complete, so the message changes from "too short" to the
        // general failure. The rows below cut inside the body, right before the tag, and inside
        // the tag.
        QTest::newRow("header only") << 72 << misc::DECRYPT_FAILED;
        QTest::newRow("half body") << 72 + 2500 << misc::DECRYPT_FAILED;
        QTest::newRow("no tag") << 72 + 5000 << misc::DECRYPT_FAILED;
        QTest::newRow("1 tag byte") << 72 + 5001 << misc::DECRYPT_FAILED;
        QTest::newRow("15 tag bytes") << 72 + 5015 << misc::DECRYPT_FAILED;
    }
    void truncated()
    {
        QFETCH(int, length);
        QFETCH(QString, message);
        const QString dir = freshDir(), out = freshDir();
        writeFile(dir + "/p", patternBytes(5000, 3));
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        writeFile(dir + "/p.enca", readFile(dir + "/p.enca").left(length));
        try {
            misc::decryptFile(dir + "/p.enca", out + "/p", PASSWORD);
            QFAIL("no error");
        } catch (const misc::ValueError &e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(entries(out), QStringList());
    }

    void appendedBytesIgnored()
    {
        const QString dir = freshDir();
        writeFile(dir + "/p", "plain");
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        // The header's size field says where the body ends, so the tag is found at 72 + 5 and not
        // at the end of the file.
        writeFile(dir + "/p.enca", readFile(dir + "/p.enca") + "appended");
        QVERIFY(misc::decryptFile(dir + "/p.enca", dir + "/q", PASSWORD));
        QCOMPARE(readFile(dir + "/q"), QByteArray("plain"));
    }

    void wrongPassword()
    {
        const QString dir = freshDir(), out = freshDir();
        writeFile(dir + "/p", patternBytes(100000));
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        try {
            // A trailing space makes a different password, so the engine must not trim what it is
            // given.
            misc::decryptFile(dir + "/p.enca", out + "/p", PASSWORD + " ");
            QFAIL("no error");
        } catch (const misc::ValueError &e) {
            // The text is spelled out here, while other tests compare with misc::DECRYPT_FAILED; a
            // changed wording would be noticed in this place.
            QCOMPARE(e.message(), QStringLiteral("Decryption failed — wrong password or file has been tampered with"));
        }
        QCOMPARE(entries(out), QStringList());
    }

    void missingSource()
    {
        const QString dir = freshDir();
        bool notFound = false;
        try {
            misc::encryptFile(dir + "/none", dir + "/none.enca", PASSWORD);
        } catch (const misc::FileNotFoundError &) {
            notFound = true;
        }
        QVERIFY(notFound);
        // Reset, as otherwise the first exception would make the second check pass by itself.
        notFound = false;
        try {
            misc::decryptFile(dir + "/none.enca", dir + "/none", PASSWORD);
        } catch (const misc::FileNotFoundError &) {
            notFound = true;
        }
        QVERIFY(notFound);
        // A missing source must not leave an empty destination behind.
        QCOMPARE(entries(dir), QStringList());
    }

    void existingDestinationKept()
    {
        const QString dir = freshDir();
        writeFile(dir + "/p", "plain");
        writeFile(dir + "/taken", "keep me");
        // An existing destination is refused, not overwritten, by both engines. The test checks
        // that some error occurs but leaves its wording open.
        QVERIFY(!errorOf([&] { misc::encryptFile(dir + "/p", dir + "/taken", PASSWORD); }).isEmpty());
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        QVERIFY(!errorOf([&] { misc::decryptFile(dir + "/p.enca", dir + "/taken", PASSWORD); }).isEmpty());
        QCOMPARE(readFile(dir + "/taken"), QByteArray("keep me"));
        QCOMPARE(entries(dir), QStringList({"p", "p.enca", "taken"}));
    }

    void sourceChangingSizeFails()
    {
        // Bytes added to the source while it is encrypted: the header's size would be wrong.
        const QString dir = freshDir(), out = freshDir();
        writeFile(dir + "/p", patternBytes(5000));
        // Called while encryptFile reads the source. The size condition holds just until the first
        // append makes the file 5004 bytes long, so later calls add nothing.
        misc::setReadHook([&](const QString &, qint64) {
            QFile f(dir + "/p");
            if (f.size() == 5000 && f.open(QIODevice::Append))
                f.write("more");
        });
        const QString error = errorOf([&] { misc::encryptFile(dir + "/p", out + "/p.enca", PASSWORD); });
        // The hook refers to the local variable dir, so it is cleared before any check can leave
        // the function and before later tests read files.
        misc::setReadHook({});
        QCOMPARE(error, "The file changed while it was being encrypted: " + dir + "/p");
        QCOMPARE(entries(out), QStringList());
    }

    void quickFilesReportNoProgress()
    {
        const QString dir = freshDir();
        writeFile(dir + "/p", "x");
        QList<int> reports;
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD, [&](int v) { reports.append(v); });
        misc::decryptFile(dir + "/p.enca", dir + "/q", PASSWORD, [&](int v) { reports.append(v); });
        // For a one-byte file neither engine calls the progress callback, not even with a final
        // value.
        QCOMPARE(reports, QList<int>());
    }

    void goldenFileFromCommandLine()
    {
        const QString dir = freshDir();
        Cli cli(dir);
        // The tag helper against published GCM vectors (AES-256 test cases 13 to 15).
        const QByteArray zeroKey(32, '\0'), zeroIv(12, '\0');
        // Without data the length block is zero and so is the hash, which makes the tag the bare
        // mask. The next two vectors are the ones that exercise gfMul with real values.
        QCOMPARE(cli.gcm(zeroKey, zeroIv, {}).second, QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b"));
        const auto tc14 = cli.gcm(zeroKey, zeroIv, QByteArray(16, '\0'));
        QCOMPARE(tc14.first, QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18"));
        QCOMPARE(tc14.second, QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919"));
        // Four full blocks, so the hash has to be chained from one block to the next.
        const auto tc15 = cli.gcm(
            QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
            QByteArray::fromHex("cafebabefacedbaddecaf888"),
            QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"));
        QCOMPARE(tc15.first, QByteArray::fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                                 "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"));
        QCOMPARE(tc15.second, QByteArray::fromHex("b094dac5d93471bdec1a502270e3cc6c"));

        // A file written from command-line pieces, read in 64 KiB pieces by the header's chunk size.
        const QByteArray plain = patternBytes(300001, 11);
        const QByteArray salt = patternBytes(32, 12), nonce = patternBytes(12, 13);
        const QByteArray key = cli.scrypt(PASSWORD.toUtf8(), salt, 16384, 8, 1);
        // scrypt returns an empty array if openssl fails, so the test stops here instead of
        // building a file with no key.
        QCOMPARE(key.size(), 32);
        const auto [body, tag] = cli.gcm(key, nonce, plain);
        QCOMPARE(body.size(), plain.size());
        QByteArray file("ENCA");
        // N = 16384, r = 8 and p = 1 have to equal the values given to scrypt above, because
        // decryptFile derives its key from the header.
        file += bytes({1, 1, 0x00, 0x40, 0, 0, 8, 1}) + salt + nonce;
        file += bytes({0xe1, 0x93, 0x04, 0, 0, 0, 0, 0}); // 300001
        file += bytes({0, 0, 1, 0, 0, 0, 0, 0});          // 65536
        file += body + tag;
        writeFile(dir + "/golden.enca", file);
        // encryptFile took no part in making this file, so an error shared by both engines, which
        // a round trip would hide, fails here.
        QVERIFY(misc::decryptFile(dir + "/golden.enca", dir + "/golden", PASSWORD));
        QVERIFY(readFile(dir + "/golden") == plain);
    }

    void encryptionMatchesCommandLine()
    {
        const QString dir = freshDir();
        Cli cli(dir);
        const QByteArray plain = patternBytes(70000, 21);
        writeFile(dir + "/p", plain);
        misc::encryptFile(dir + "/p", dir + "/p.enca", PASSWORD);
        const QByteArray enc = readFile(dir + "/p.enca");
        // Salt and nonce are new for each file, so the expected result can't be a constant; it is
        // computed from the values in the header just written.
        const QByteArray key = cli.scrypt(PASSWORD.toUtf8(), enc.mid(12, 32), 16384, 8, 1);
        const auto [body, tag] = cli.gcm(key, enc.mid(44, 12), plain);
        // Together with the golden file, this ties both directions to an independent
        // implementation. Body and tag are compared separately, which tells a cipher error from a
        // hash error.
        QVERIFY(enc.mid(72, plain.size()) == body);
        QCOMPARE(enc.right(16), tag);
    }
};

// Runs the slots without a GUI application. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestMiscEnca)
#include "test_misc_enca.moc"
