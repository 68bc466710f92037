/*
 * Turns a file into an encrypted one and back, piece by piece in one buffer. Both engines take the
 * same path: settle the header, derive a key from password and salt, load it into a Gcm object and
 * wipe it, then pass the body through in place. The header goes first and the tag last, so
 * decryption can judge the data only at its end. The output is committed as the final step, after
 * everything that can fail before it.
 */
#include "tools/files/enca.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

namespace misc {
namespace {

// Largest message AES-GCM may encrypt under one key and nonce.
constexpr quint64 GCM_MAX_BYTES = (1ull << 36) - 32;

// Writes the bytes as Python's repr does, for the bad-magic message: the zip signature gives
// b'PK\x03\x04'. Double quotes are used only when the bytes hold a single quote and no double
// quote, as in b"it's".
QString bytesRepr(const QByteArray &bytes)
{
    const QChar quote = bytes.contains('\'') && !bytes.contains('"') ? u'"' : u'\'';
    QString out = QStringLiteral("b") + quote;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == quote.unicode() || c == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(ch);
        } else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c >= 0x20 && c <= 0x7e)
            out += QLatin1Char(ch);
        else
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QChar(u'0'));
    }
    return out + quote;
}

// Appends the low bytes of value, least significant first: 16384 (0x4000) in 4 bytes becomes 00 40
// 00 00.
void putLE(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Inverse of putLE: it starts at the highest byte, so 00 40 00 00 builds up as 0, 0, 0x40, 0x4000.
// The cast keeps a byte of 0x80 or more from being sign-extended. The caller must ensure that
// offset + bytes lies within the array.
quint64 getLE(const QByteArray &in, int offset, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
    return value;
}

// AES-256-GCM over one message fed in pieces, 16-byte tag, no associated data.
class Gcm
{
public:
    Gcm(bool encrypt, const Key &key, const QByteArray &nonce) : m_encrypt(encrypt)
    {
        m_ctx = EVP_CIPHER_CTX_new();
        const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
        // The order matters: cipher first, then the nonce length, then key and nonce, because the
        // last call reads as many nonce bytes as the length says.
        if (!m_ctx || EVP_CipherInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1
            || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
            || EVP_CipherInit_ex(m_ctx, nullptr, nullptr, key.bytes.data(), iv, encrypt) != 1) {
            // No destructor runs when a constructor throws, so the context is freed by hand; null
            // is accepted.
            EVP_CIPHER_CTX_free(m_ctx);
            ERR_clear_error();
            throw ValueError(QStringLiteral("Cannot set up AES-256-GCM"));
        }
    }
    // The object owns m_ctx; a copy would free the same context twice.
    Gcm(const Gcm &) = delete;
    Gcm &operator=(const Gcm &) = delete;
    ~Gcm()
    {
        EVP_CIPHER_CTX_free(m_ctx);
        // OpenSSL queues errors per thread; a failed tag check would otherwise leave entries
        // behind for later calls.
        ERR_clear_error();
    }
    // Transforms data in place.
    bool update(char *data, qint64 size)
    {
        // GCM output is as long as its input, so it can overwrite it. size must fit an int; the
        // engines pass at most MAX_CHUNK, 64 MiB.
        int outLen = 0;
        auto *p = reinterpret_cast<unsigned char *>(data);
        return EVP_CipherUpdate(m_ctx, p, &outLen, p, int(size)) == 1 && outLen == size;
    }
    // Call once, after the last update: the tag can be read only after EVP_CipherFinal_ex, which
    // yields no further bytes in GCM.
    QByteArray finishTag()
    {
        unsigned char rest[16];
        int outLen = 0;
        QByteArray tag(TAG_SIZE, '\0');
        if (!m_encrypt || EVP_CipherFinal_ex(m_ctx, rest, &outLen) != 1
            || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) != 1)
            throw ValueError(QStringLiteral("Encryption failed"));
        return tag;
    }
    // The expected tag is set before EVP_CipherFinal_ex, since that call does the comparison and
    // fails on a mismatch.
    bool verify(QByteArray tag)
    {
        unsigned char rest[16];
        int outLen = 0;
        return !m_encrypt && tag.size() == TAG_SIZE
            && EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1
            && EVP_CipherFinal_ex(m_ctx, rest, &outLen) == 1;
    }

private:
    EVP_CIPHER_CTX *m_ctx = nullptr;
    bool m_encrypt;
};

QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    // Without the throw, the zero-filled buffer would serve as salt or nonce, and GCM breaks when
    // a nonce repeats under one key.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), size) != 1) {
        ERR_clear_error();
        throw Error(QStringLiteral("The secure random source failed"));
    }
    return out;
}

} // namespace

// ---- .enca format ----

Header::Header(quint32 N, quint8 r, quint8 p, QByteArray salt_, QByteArray nonce_,
                 quint64 origSize, quint32 chunkSize)
    : scrypt_N(N), scrypt_r(r), scrypt_p(p), salt(std::move(salt_)), nonce(std::move(nonce_)),
      orig_size(origSize), chunk_size(chunkSize)
{
}

// Field offsets: magic 0, version 4, KDF 5, N 6, r 10, p 11, salt 12, nonce 44, original size 56,
// chunk size 64, four zero bytes 68. unpack reads by these fixed offsets, so both must change
// together.
QByteArray Header::pack() const
{
    QByteArray out(MAGIC.data(), qsizetype(MAGIC.size()));
    out.append(char(VERSION));
    out.append(char(KDF_SCRYPT));
    putLE(out, scrypt_N, 4);
    out.append(char(scrypt_r));
    out.append(char(scrypt_p));
    out.append(salt);
    out.append(nonce);
    putLE(out, orig_size, 8);
    putLE(out, chunk_size, 4);
    out.append(4, '\0');
    if (out.size() != HEADER_SIZE)
        throw AssertionError(QStringLiteral("Header size mismatch: %1").arg(out.size()));
    return out;
}

Header Header::unpack(const QByteArray &raw)
{
    if (raw.size() < HEADER_SIZE)
        throw ValueError(QStringLiteral("File too short to contain a valid header"));
    const QByteArray magic = raw.left(4);
    if (magic != QByteArray(MAGIC.data(), qsizetype(MAGIC.size())))
        throw ValueError(QStringLiteral("Not an ENCA file — bad magic bytes: ") + bytesRepr(magic));
    const auto version = static_cast<quint8>(raw[4]);
    if (version != VERSION)
        throw ValueError(QStringLiteral("Unsupported file version: 0x%1").arg(int(version), 2, 16, QChar(u'0')));
    const auto kdf = static_cast<quint8>(raw[5]);
    if (kdf != KDF_SCRYPT)
        throw ValueError(QStringLiteral("Unsupported KDF ID: 0x%1").arg(int(kdf), 2, 16, QChar(u'0')));
    Header hdr(quint32(getLE(raw, 6, 4)), quint8(raw[10]), quint8(raw[11]), raw.mid(12, SALT_LEN),
                raw.mid(44, NONCE_LEN), getLE(raw, 56, 8), quint32(getLE(raw, 64, 4)));
    // Values that would cost absurd memory or time are refused before key derivation: each
    // field on its own, and the memory (128 N r bytes) and work (N r p) they make together.
    const bool powerOfTwo = hdr.scrypt_N >= 2 && (hdr.scrypt_N & (hdr.scrypt_N - 1)) == 0;
    // Computed in 64 bits, so no header value can overflow it. N = 2^18, r = 8, p = 1 gives
    // 2097152, which meets both the memory and the work limit exactly; p = 2 is refused for its
    // work although each field is in range.
    const quint64 nr = quint64(hdr.scrypt_N) * hdr.scrypt_r;
    if (!powerOfTwo || hdr.scrypt_N > MAX_SCRYPT_N || hdr.scrypt_r < 1 || hdr.scrypt_r > MAX_SCRYPT_R
        || hdr.scrypt_p < 1 || hdr.scrypt_p > MAX_SCRYPT_P || 128 * nr > MAX_SCRYPT_MEMORY
        || nr * hdr.scrypt_p > MAX_SCRYPT_WORK)
        throw ValueError(QStringLiteral("Unsupported scrypt parameters in header: N=%1, r=%2, p=%3")
                             .arg(hdr.scrypt_N).arg(int(hdr.scrypt_r)).arg(int(hdr.scrypt_p)));
    if (hdr.chunk_size > MAX_CHUNK)
        throw ValueError(QStringLiteral("Unsupported chunk size in header: %1").arg(hdr.chunk_size));
    return hdr;
}

Key::~Key()
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::unique_ptr<Key> _derive_key(const QString &password, const QByteArray &salt, quint64 N,
                                 quint64 r, quint64 p)
{
    QByteArray pass = password.toUtf8();
    auto key = std::make_unique<Key>();
    const int ok = EVP_PBE_scrypt(pass.constData(), size_t(pass.size()),
                                  reinterpret_cast<const unsigned char *>(salt.constData()),
                                  size_t(salt.size()), N, r, p, SCRYPT_MAXMEM, key->bytes.data(),
                                  key->bytes.size());
    // Wiped before the result is looked at, so the failing path wipes the password copy too.
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    if (ok != 1) {
        ERR_clear_error();
        throw ValueError(QStringLiteral("Key derivation failed: scrypt refused N=%1, r=%2, p=%3")
                             .arg(N).arg(r).arg(p));
    }
    return key;
}

bool encryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress, const TaskControl &control,
                 QString *placed)
{
    InFile in(src, QStringLiteral("encrypted"));
    const quint64 origSize = quint64(in.size());
    if (origSize > GCM_MAX_BYTES)
        throw ValueError(QStringLiteral("File is too large to encrypt: %1").arg(src));
    const QByteArray salt = randomBytes(SALT_LEN);
    const QByteArray nonce = randomBytes(NONCE_LEN);
    const Header hdr(kScryptN, kScryptR, kScryptP, salt, nonce, origSize, DEFAULT_CHUNK);
    std::unique_ptr<Gcm> gcm;
    {
        // The key lives only in this block: the cipher context keeps its own expanded form, and
        // ~Key wipes the bytes before the body is read.
        const auto key = _derive_key(password, salt);
        gcm = std::make_unique<Gcm>(true, *key, nonce);
    }
    quint64 processed = 0;
    Throttle throttle(1.0);

    OutputFile out(dst, namingOf(placed));
    openOutput(out);
    writeOutput(out, hdr.pack());
    Buffer buf(DEFAULT_CHUNK);
    for (;;) {
        checkCancelled(control, src);
        const qint64 n = in.read(buf.data.get(), buf.size);
        if (n == 0)
            break;
        processed += quint64(n);
        if (!gcm->update(buf.data.get(), n))
            throw ValueError(QStringLiteral("Encryption failed"));
        writeOutput(out, buf.data.get(), n);
        if (progress && throttle.due())
            progress(percentOf(processed, origSize));
    }
    // Covers all bytes passed to update; an empty file skips the loop body but still gets a tag.
    writeOutput(out, gcm->finishTag());
    commitOutput(out, placed);
    return true;
}

bool decryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress, const TaskControl &control,
                 QString *placed)
{
    InFile in(src, QStringLiteral("decrypted"));
    QByteArray raw(HEADER_SIZE, '\0');
    // Cut to what was read, so that unpack recognises a short file instead of parsing the zero
    // padding.
    raw.resize(in.read(raw.data(), HEADER_SIZE));
    const Header hdr = Header::unpack(raw);
    // Header, body and tag must all be there before anything is derived or written.
    const quint64 available = quint64(in.size()) - HEADER_SIZE;
    // The tag size is tested first because the unsigned subtraction would wrap below it. A
    // 116-byte file has 44 bytes after the header, so orig_size may be at most 28.
    if (available < quint64(TAG_SIZE) || available - TAG_SIZE < hdr.orig_size)
        throw ValueError(DECRYPT_FAILED);
    // A body read in pieces of no bytes never ends.
    if (hdr.chunk_size == 0 && hdr.orig_size > 0)
        throw ValueError(DECRYPT_FAILED);
    std::unique_ptr<Gcm> gcm;
    {
        const auto key = _derive_key(password, hdr.salt, hdr.scrypt_N, hdr.scrypt_r, hdr.scrypt_p);
        gcm = std::make_unique<Gcm>(false, *key, hdr.nonce);
    }
    Throttle throttle(1.0);

    OutputFile out(dst, namingOf(placed));
    openOutput(out);
    quint64 remaining = hdr.orig_size;
    quint64 processed = 0;
    // The plain text does not depend on the size of the reads: tiny pieces only cost time.
    const quint64 readSize = std::max<quint64>(hdr.chunk_size, MIN_READ);
    Buffer buf(qint64(std::min(readSize, remaining)));
    while (remaining > 0) {
        checkCancelled(control, src);
        // Never asks for more than remaining: the tag follows the body directly and must stay
        // unread until the loop ends.
        const qint64 n = in.read(buf.data.get(), qint64(std::min(readSize, remaining)));
        if (n == 0 || !gcm->update(buf.data.get(), n))
            throw ValueError(DECRYPT_FAILED);
        writeOutput(out, buf.data.get(), n);
        processed += quint64(n);
        remaining -= quint64(n);
        if (progress && throttle.due())
            progress(percentOf(processed, hdr.orig_size));
    }
    QByteArray tag(TAG_SIZE, '\0');
    tag.resize(in.read(tag.data(), TAG_SIZE));
    // A wrong password surfaces here: it derives another key, which still turns the body into
    // bytes, and the tag alone exposes them. The throw comes before commitOutput.
    if (tag.size() < TAG_SIZE || !gcm->verify(tag))
        throw ValueError(DECRYPT_FAILED);
    commitOutput(out, placed);
    return true;
}

} // namespace misc
