/*
 * Encrypts, splits, joins and hashes files, switches the Windows context menu, and empties trash
 * and temporary folders. The file operations share one shape: InFile reads blocks into a Buffer, a
 * cipher or hasher handles them, and TempOutput holds the result under a temporary name until
 * commit(), so an exception on the way leaves no half-written destination. Split parts are the
 * exception: they get their final names at once and are discarded on failure. The cleaners first
 * collect candidate folders, drop duplicates and refused ones, then remove entries one by one and
 * add up the bytes freed. They take a CleanEnv, the menu switch its registry and shell, and the
 * recycle-bin cleaner its bin as arguments, with short overloads that pass in the real system.
 */
#include "misc.h"

#include "modules/cleanBrowser.h"
#include "modules/functions.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

// ---- File utilities ----

namespace misc {
namespace {

// Read size for digests, 1 MiB. fileDigests allocates its whole ring in blocks of this size, so
// raising it multiplies the memory used there by eight.
constexpr qint64 HASH_CHUNK = 1048576;
// Largest message AES-GCM may encrypt under one key and nonce.
constexpr quint64 GCM_MAX_BYTES = (1ull << 36) - 32;

// Two lowercase digits for each byte with leading zeros kept, so the byte 0x0a becomes "0a" and
// the text length is twice size.
QString hexOf(const unsigned char *data, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex());
}

// QFileInfo::exists() follows links and answers false for a link whose target is gone. The second
// test makes such a link count as an entry, so its name is treated as taken.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Picks the exception type after a failed open: FileNotFoundError when the name has no entry at
// all, OSError for everything else, such as a refused permission or a dangling link. Call it
// straight after the failure, while the QFile still holds its error text.
[[noreturn]] void throwOpenError(const QFile &file)
{
    const QString message = QStringLiteral("%1: %2").arg(file.errorString(), file.fileName());
    if (!entryExists(file.fileName()))
        throw FileNotFoundError(message);
    throw OSError(message);
}

// Also serves as a plain existence test: some callers drop the result and want just the exception.
// Links are followed, so a dangling link is reported as missing.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw FileNotFoundError(QStringLiteral("No such file or directory: %1").arg(path));
    return info.size();
}

// A source file read without Qt's buffering.
class InFile
{
public:
    // An object that was constructed has an open file; failure leaves through throwOpenError, so
    // read() needs no check of its own for that.
    explicit InFile(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throwOpenError(m_file);
    }
    // Reads up to size bytes; fewer only at the end of the file.
    qint64 read(char *data, qint64 size)
    {
        // Errors become exceptions here, which lets the read loops treat 0 as the end of the file
        // and every other result as a number of valid bytes.
        const qint64 n = m_file.read(data, size);
        if (n < 0)
            throw OSError(QStringLiteral("%1: %2").arg(m_file.errorString(), m_file.fileName()));
        return n;
    }
    qint64 size() const { return m_file.size(); }

private:
    QFile m_file;
};

void writeAll(QFile &file, const char *data, qint64 size)
{
    // A short write, as on a full disk, counts as a failure and is not retried. With size 0 the
    // device is not touched.
    if (size > 0 && file.write(data, size) != size)
        throw OSError(QStringLiteral("%1: %2").arg(file.errorString(), file.fileName()));
}

// Puts the written file on the disk (not on Windows: QFile has no descriptor to sync there)
// and closes it; OSError naming `shown` when either fails.
void syncAndClose(QFile &file, const QString &shown)
{
    bool synced = true;
    int syncError = 0;
#if !defined(Q_OS_WIN)
    synced = ::fsync(file.handle()) == 0;
    // errno is saved at once because the close below may overwrite it before the message is built.
    syncError = errno;
#endif
    // The file is closed before either error is thrown, so no path leaves the handle open. A close
    // error is reported ahead of a sync error.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw OSError(QStringLiteral("%1: %2").arg(file.errorString(), shown));
    if (!synced)
        throw OSError(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(syncError)), shown));
}

// A result written under a hidden temporary name beside its destination; commit() moves it
// into place (never over an existing entry), otherwise it is removed.
class TempOutput
{
public:
    explicit TempOutput(const QString &dst) : m_dst(dst)
    {
        // Refusing an existing destination here spares the caller a long run that could only fail
        // at the end. commitFile still has the last word, since an entry can appear in the
        // meantime.
        if (entryExists(dst))
            throw OSError(QStringLiteral("File exists: %1").arg(dst));
        const QString tmp = tempPathFor(dst);
        if (tmp.isEmpty())
            throw OSError(QStringLiteral("Cannot create a temporary file beside %1").arg(dst));
        m_file.setFileName(tmp);
        // Not truncated again: ext4 flushes a truncated file on close.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            // A constructor that throws gets no destructor call, so the temporary file must be
            // discarded by hand here.
            discardTemp(tmp);
            throw OSError(QStringLiteral("%1: %2").arg(m_file.errorString(), tmp));
        }
    }
    // Two copies would share one temporary name, and the first to be destroyed would discard the
    // file under the other.
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;
    ~TempOutput()
    {
        if (!m_committed) {
            // Closing comes first because Windows does not normally delete a file that is still
            // open.
            m_file.close();
            discardTemp(m_file.fileName());
        }
    }

    void write(const char *data, qint64 size) { writeAll(m_file, data, size); }
    void write(const QByteArray &data) { write(data.constData(), data.size()); }

    // Call it once, after the last write; the file is closed from then on. Data is flushed and
    // closed before the move, so the final name does not appear ahead of the content. If either
    // step throws, m_committed stays false and the destructor discards the temporary file.
    void commit()
    {
        syncAndClose(m_file, m_dst);
        QString error;
        if (!commitFile(m_file.fileName(), m_dst, &error))
            throw OSError(QStringLiteral("%1: %2").arg(error, m_dst));
        m_committed = true;
    }

private:
    QString m_dst;
    QFile m_file;
    bool m_committed = false;
};

// Creates a folder and its missing parents; rollback() removes the ones it made, when empty.
class DirCreation
{
public:
    // Walks up from the wanted folder to the first entry that exists, then creates downwards. If
    // /a exists and /a/b/c is wanted, missing becomes /a/b, /a/b/c and m_created ends as /a/b/c,
    // /a/b. When nothing is missing, nothing is recorded and rollback() does nothing.
    explicit DirCreation(const QString &path)
    {
        // An absolute, cleaned path is needed for the upward walk: each step then drops exactly
        // one folder name and ends at the root.
        QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        QStringList missing;
        while (!entryExists(current)) {
            missing.prepend(current);
            const QString parent = QFileInfo(current).absolutePath();
            // The root is its own parent. Without this exit a root that does not exist, such as an
            // absent drive, would loop forever.
            if (parent == current)
                break;
            current = parent;
        }
        for (const QString &dir : missing) {
            if (QDir().mkdir(dir)) {
                m_created.prepend(dir);
            } else if (!QFileInfo(dir).isDir()) { // made by another task meanwhile is fine
                // Folders made so far have to go now: the class has no destructor that would do
                // it, and the caller never receives an object to roll back.
                rollback();
                throw OSError(QStringLiteral("Cannot create folder: %1").arg(dir));
            }
        }
    }
    // rmdir removes empty folders only, so one that has gained content since is left in place,
    // along with its parents. Clearing the list makes a second call harmless.
    void rollback()
    {
        for (const QString &dir : std::as_const(m_created))
            QDir().rmdir(dir);
        m_created.clear();
    }

private:
    QStringList m_created; // deepest first
};

// Reports progress at most once per interval (strictly more than it since the last report).
class Throttle
{
public:
    // The clock starts at construction, so nothing is reported during the first interval and a
    // short job may finish without any report. The steady clock keeps changes of the system time
    // from stretching or skipping intervals.
    explicit Throttle(double seconds) : m_interval(seconds), m_begin(Clock::now()) {}
    bool due()
    {
        if (std::chrono::duration<double>(Clock::now() - m_begin).count() > m_interval) {
            m_begin = Clock::now();
            return true;
        }
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    double m_interval;
    Clock::time_point m_begin;
};

// Whole percent, at most 100 (an input may grow while it is read, or report no size at all).
int percentOf(quint64 done, quint64 total)
{
    // This test also covers total == 0, since done >= 0 holds for any done, and so keeps the
    // division below from dividing by zero. Fractions are cut off: 999 of 1000 gives 99, so 100
    // appears only when everything is done.
    if (done >= total)
        return 100;
    return static_cast<int>(double(done) / double(total) * 100.0);
}

// Renders bytes in the style of a Python bytes literal for error messages, so unprintable input
// cannot garble them. The bytes 50 4b 03 04 give b'PK\x03\x04'.
QString bytesRepr(const QByteArray &bytes)
{
    // Double quotes are used only when the data has a single quote and no double quote. When both
    // occur, single quotes enclose the text and those inside are escaped.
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

// Lowest byte first, whatever the byte order of the machine. The value 0x1234 in 4 bytes is
// written as 34 12 00 00; higher bits that do not fit are dropped without notice.
void putLE(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Reverses putLE by starting at the highest byte: 34 12 00 00 builds 0, 0, 0x12, then 0x1234. The
// caller must make sure that offset + bytes lies within the array.
quint64 getLE(const QByteArray &in, int offset, int bytes)
{
    quint64 value = 0;
    // The cast to unsigned char matters: a plain char of 0x80 or more may be negative and would
    // set all the higher bits of the result.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
    return value;
}

// AES-256-GCM over one message fed in pieces, 16-byte tag, no associated data.
class Gcm
{
public:
    // One object handles one message: construct it, call update() for the data in order, then
    // finishTag() when encrypting or verify() when decrypting. The context takes in the key here,
    // so the caller may destroy its Key as soon as this returns.
    Gcm(bool encrypt, const Key &key, const QByteArray &nonce) : m_encrypt(encrypt)
    {
        m_ctx = EVP_CIPHER_CTX_new();
        const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
        // The order of the three calls is fixed: the cipher is chosen first, then the nonce length
        // is set, and only then are key and nonce given, because OpenSSL reads as many nonce bytes
        // as the length says.
        if (!m_ctx || EVP_CipherInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1
            || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
            || EVP_CipherInit_ex(m_ctx, nullptr, nullptr, key.bytes.data(), iv, encrypt) != 1) {
            // The destructor will not run after a throw here. Freeing a null context is allowed,
            // which covers a failed allocation too.
            EVP_CIPHER_CTX_free(m_ctx);
            ERR_clear_error();
            throw ValueError(QStringLiteral("Cannot set up AES-256-GCM"));
        }
    }
    Gcm(const Gcm &) = delete;
    Gcm &operator=(const Gcm &) = delete;
    ~Gcm()
    {
        EVP_CIPHER_CTX_free(m_ctx);
        // OpenSSL keeps errors in a queue for each thread. Emptying it keeps a failure here from
        // being blamed on a later, unrelated call.
        ERR_clear_error();
    }
    // Transforms data in place.
    bool update(char *data, qint64 size)
    {
        // GCM works like a stream cipher: output is as long as input, without padding, so pieces
        // may have any size that fits an int. When decrypting, the resulting bytes are unproven
        // until verify() returns true.
        int outLen = 0;
        auto *p = reinterpret_cast<unsigned char *>(data);
        return EVP_CipherUpdate(m_ctx, p, &outLen, p, int(size)) == 1 && outLen == size;
    }
    // Ends the message, so no update() may follow. GCM has no bytes left to deliver at this point;
    // rest exists because the call demands an output buffer. An object made for decryption is
    // refused.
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
    // The expected tag has to be set before the final call, which does the comparison. The
    // parameter is a copy because OpenSSL takes a non-const pointer. False covers a wrong key,
    // altered data and a tag of the wrong length alike.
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

// RAND_bytes reports success only with 1. Any other result throws, since a zero-filled array must
// not pass as a salt or nonce.
QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), size) != 1) {
        ERR_clear_error();
        throw Error(QStringLiteral("The secure random source failed"));
    }
    return out;
}

struct Buffer
{
    // At least one byte is allocated, so data is a usable pointer even for size 0, which
    // decryptFile asks for when the original file was empty. The contents start uninitialised; use
    // only as many bytes as a read returned.
    explicit Buffer(qint64 size) : data(new char[size_t(std::max<qint64>(size, 1))]), size(size) {}
    std::unique_ptr<char[]> data;
    qint64 size;
};

} // namespace

// ---- .enca format ----

_Header::_Header(quint32 N, quint8 r, quint8 p, QByteArray salt_, QByteArray nonce_,
                 quint64 origSize, quint32 chunkSize)
    : scrypt_N(N), scrypt_r(r), scrypt_p(p), salt(std::move(salt_)), nonce(std::move(nonce_)),
      orig_size(origSize), chunk_size(chunkSize)
{
}

// Field offsets: magic 0, version 4, KDF 5, N 6, r 10, p 11, salt 12, nonce 44, original size 56,
// chunk size 64, four zero bytes 68, which makes 72 bytes. unpack() reads by these same numbers,
// so a field can't be moved or resized here alone.
QByteArray _Header::pack() const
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
    // Salt and nonce are appended at whatever length they have. A wrong length would shift the
    // later fields, and this check stops such a header from being written.
    if (out.size() != HEADER_SIZE)
        throw AssertionError(QStringLiteral("Header size mismatch: %1").arg(out.size()));
    return out;
}

_Header _Header::unpack(const QByteArray &raw)
{
    // Everything below indexes fixed offsets, so the length has to be settled first. Extra bytes
    // after the header are ignored.
    if (raw.size() < HEADER_SIZE)
        throw ValueError(QStringLiteral("File too short to contain a valid header"));
    const QByteArray magic = raw.left(4);
    if (magic != QByteArray(MAGIC.data(), qsizetype(MAGIC.size())))
        throw ValueError(QStringLiteral("Not an ENCA file — bad magic bytes: ") + bytesRepr(magic));
    // The cast to an unsigned byte keeps values of 0x80 and above positive, both for the
    // comparison and for the two hex digits in the message.
    const auto version = static_cast<quint8>(raw[4]);
    if (version != VERSION)
        throw ValueError(QStringLiteral("Unsupported file version: 0x%1").arg(int(version), 2, 16, QChar(u'0')));
    const auto kdf = static_cast<quint8>(raw[5]);
    if (kdf != KDF_SCRYPT)
        throw ValueError(QStringLiteral("Unsupported KDF ID: 0x%1").arg(int(kdf), 2, 16, QChar(u'0')));
    _Header hdr(quint32(getLE(raw, 6, 4)), quint8(raw[10]), quint8(raw[11]), raw.mid(12, SALT_LEN),
                raw.mid(44, NONCE_LEN), getLE(raw, 56, 8), quint32(getLE(raw, 64, 4)));
    // Values that would cost absurd memory or time are refused before key derivation.
    const bool powerOfTwo = hdr.scrypt_N >= 2 && (hdr.scrypt_N & (hdr.scrypt_N - 1)) == 0;
    // A power of two shares no bit with the number below it: 16384 & 16383 is 0, while 12 & 11 is
    // 8 and is refused. The lower limit of 2 excludes 0 and 1, which would pass the bit test
    // alone.
    if (!powerOfTwo || hdr.scrypt_N > MAX_SCRYPT_N || hdr.scrypt_r < 1 || hdr.scrypt_r > MAX_SCRYPT_R
        || hdr.scrypt_p < 1 || hdr.scrypt_p > MAX_SCRYPT_P)
        throw ValueError(QStringLiteral("Unsupported scrypt parameters in header: N=%1, r=%2, p=%3")
                             .arg(hdr.scrypt_N).arg(int(hdr.scrypt_r)).arg(int(hdr.scrypt_p)));
    // decryptFile allocates its buffer from this number, so the limit bounds what a header can
    // make it reserve.
    if (hdr.chunk_size > MAX_CHUNK)
        throw ValueError(QStringLiteral("Unsupported chunk size in header: %1").arg(hdr.chunk_size));
    return hdr;
}

Key::~Key()
{
    // OPENSSL_cleanse is used because a plain memset just before the memory is released may be
    // dropped by the optimiser.
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Turns the password into key bytes with scrypt. The same password, salt, N, r and p give the same
// key, which is why the header stores the last four in the clear. The key is returned by pointer
// so that its bytes stay in one place and are wiped once by ~Key.
std::unique_ptr<Key> _derive_key(const QString &password, const QByteArray &salt, quint64 N,
                                 quint64 r, quint64 p)
{
    QByteArray pass = password.toUtf8();
    auto key = std::make_unique<Key>();
    const int ok = EVP_PBE_scrypt(pass.constData(), size_t(pass.size()),
                                  reinterpret_cast<const unsigned char *>(salt.constData()),
                                  size_t(salt.size()), N, r, p, SCRYPT_MAXMEM, key->bytes.data(),
                                  key->bytes.size());
    // The UTF-8 copy of the password is wiped before the result is examined, so the failing path
    // does it too.
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    if (ok != 1) {
        ERR_clear_error();
        throw ValueError(QStringLiteral("Key derivation failed: scrypt refused N=%1, r=%2, p=%3")
                             .arg(N).arg(r).arg(p));
    }
    return key;
}

// Writes header, ciphertext and 16-byte tag in that order. Failures are thrown, so the result is
// true whenever the function returns. Progress is reported at most about once a second and a final
// 100 is not guaranteed.
bool encryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress)
{
    // The size goes into the header ahead of the data, so it must be known now and the bytes read
    // later must add up to it.
    const quint64 origSize = quint64(sizeOf(src));
    if (origSize > GCM_MAX_BYTES)
        throw ValueError(QStringLiteral("File is too large to encrypt: %1").arg(src));
    // Salt and nonce are drawn anew for every call. Using one nonce twice with the same key breaks
    // GCM, so neither may be cached or reused.
    const QByteArray salt = randomBytes(SALT_LEN);
    const QByteArray nonce = randomBytes(NONCE_LEN);
    const _Header hdr(_N, _r, _p, salt, nonce, origSize, DEFAULT_CHUNK);
    std::unique_ptr<Gcm> gcm;
    {
        // The inner block ends the life of the key as soon as the cipher context is set up, so it
        // is not kept in memory through the whole copy.
        const auto key = _derive_key(password, salt);
        gcm = std::make_unique<Gcm>(true, *key, nonce);
    }
    quint64 processed = 0;
    Throttle throttle(1.0);

    InFile in(src);
    TempOutput out(dst);
    out.write(hdr.pack());
    Buffer buf(DEFAULT_CHUNK);
    const QString changed = QStringLiteral("The file changed while it was being encrypted: %1").arg(src);
    for (;;) {
        const qint64 n = in.read(buf.data.get(), buf.size);
        if (n == 0)
            break;
        processed += quint64(n);
        // Checked before the block is encrypted. Since origSize has passed the GCM limit, a file
        // that grows cannot push the message beyond that limit either.
        if (processed > origSize)
            throw ValueError(changed);
        if (!gcm->update(buf.data.get(), n))
            throw ValueError(QStringLiteral("Encryption failed"));
        out.write(buf.data.get(), n);
        if (progress && throttle.due())
            progress(percentOf(processed, origSize));
    }
    // Catches a file that shrank. Without it the header would promise more bytes than the body
    // holds and the result could not be decrypted.
    if (processed != origSize)
        throw ValueError(changed);
    out.write(gcm->finishTag());
    // Last step: until here an exception discards the temporary file and dst does not appear.
    out.commit();
    return true;
}

// Reads the header, checks lengths, derives the key from the stored parameters, decrypts into a
// temporary output and compares the tag at the end. A wrong password shows up only at that
// comparison. Cut-off data, altered data and a wrong password give the same DECRYPT_FAILED text.
bool decryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress)
{
    InFile in(src);
    QByteArray raw(HEADER_SIZE, '\0');
    // A file shorter than the header yields fewer bytes; the array is cut to that length so that
    // unpack() can refuse it.
    raw.resize(in.read(raw.data(), HEADER_SIZE));
    const _Header hdr = _Header::unpack(raw);
    // Header, body and tag must all be there before anything is derived or written.
    const quint64 available = quint64(in.size()) - HEADER_SIZE;
    // The first test keeps the unsigned subtraction in the second from wrapping round. With a
    // 16-byte tag and orig_size 100, 116 bytes after the header pass, while 115 leave 99 and fail.
    if (available < quint64(TAG_SIZE) || available - TAG_SIZE < hdr.orig_size)
        throw ValueError(DECRYPT_FAILED);
    std::unique_ptr<Gcm> gcm;
    {
        const auto key = _derive_key(password, hdr.salt, hdr.scrypt_N, hdr.scrypt_r, hdr.scrypt_p);
        gcm = std::make_unique<Gcm>(false, *key, hdr.nonce);
    }
    Throttle throttle(1.0);

    TempOutput out(dst);
    quint64 remaining = hdr.orig_size;
    quint64 processed = 0;
    // The smaller of the two numbers is enough, so a small file does not reserve a full chunk. For
    // an empty original the size is 0 and the loop is skipped, but the tag is still verified.
    Buffer buf(qint64(std::min<quint64>(hdr.chunk_size, remaining)));
    while (remaining > 0) {
        const qint64 toRead = qint64(std::min<quint64>(hdr.chunk_size, remaining));
        const qint64 n = in.read(buf.data.get(), toRead);
        // A read of 0 bytes means that the body ended too early. It also stops a header with chunk
        // size 0, which would otherwise loop without progress.
        if (n == 0 || !gcm->update(buf.data.get(), n))
            throw ValueError(DECRYPT_FAILED);
        out.write(buf.data.get(), n);
        processed += quint64(n);
        remaining -= quint64(n);
        if (progress && throttle.due())
            progress(percentOf(processed, hdr.orig_size));
    }
    QByteArray tag(TAG_SIZE, '\0');
    tag.resize(in.read(tag.data(), TAG_SIZE));
    // Decrypted data sits in the temporary file at this point. A failed check throws before
    // commit(), so unverified content never receives the destination name.
    if (tag.size() < TAG_SIZE || !gcm->verify(tag))
        throw ValueError(DECRYPT_FAILED);
    out.commit();
    return true;
}

// ---- Split and merge ----

QString partName(const QString &fileName, qint64 n, qint64 count)
{
    const int padLen = count > 0 ? int(QString::number(count).size()) : 1;
    return fileName + QStringLiteral(".part") + QString::number(n).rightJustified(padLen, u'0');
}

// Copies the input into numbered files of partSize bytes, the last one holding the rest. Either
// the full set stays or, after an exception, the parts and the folders made here are removed. An
// empty input creates the folder but no parts and still returns true.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func)
{
    if (partSize < 1)
        throw ValueError(QStringLiteral("Part size must be at least 1 byte: %1").arg(partSize));
    const qint64 fileSize = sizeOf(inFile);
    DirCreation folder(outPath);
    // Division rounded up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3 parts of 4, 4 and 2 bytes.
    // The number is used for the width of the part names; the loop itself runs on the bytes read.
    const qint64 count = (fileSize + partSize - 1) / partSize;
    const QString fileName = QFileInfo(inFile).fileName();
    QStringList parts;
    try {
        qint64 bytesProcessed = 0;
        Throttle throttle(0.3);
        InFile in(inFile);
        // Parts smaller than the standard buffer need no more memory than one part.
        Buffer buf(std::min(SPLIT_BUF_SIZE, partSize));
        for (qint64 partNum = 1; bytesProcessed < fileSize; ++partNum) {
            QFile part(QDir(outPath).filePath(partName(fileName, partNum, count)));
            // A cut-off set of parts must not outlive the program.
            if (!openHeld(part, QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
                throw OSError(QStringLiteral("%1: %2").arg(part.error() == QFileDevice::NoError
                                                               ? QStringLiteral("The program is quitting")
                                                               : part.errorString(),
                                                           part.fileName()));
            // Recorded only after the open succeeded. With NewOnly a file that already had this
            // name makes the open fail, and it must not land in the list that the handler below
            // deletes.
            parts.append(part.fileName());
            qint64 written = 0;
            bool ended = false;
            while (written < partSize) {
                // The limit partSize - written keeps a read from running into the next part. With
                // a buffer of 4 and parts of 10, the reads are 4, 4 and 2.
                const qint64 n = in.read(buf.data.get(), std::min(buf.size, partSize - written));
                if (n == 0) {
                    ended = true;
                    break;
                }
                writeAll(part, buf.data.get(), n);
                written += n;
                bytesProcessed += n;
                if (func && throttle.due())
                    func(percentOf(quint64(bytesProcessed), quint64(fileSize)));
            }
            syncAndClose(part, part.fileName());
            if (ended)
                break;
        }
        // Parts of a file that shrank or grew meanwhile would not join into the file.
        char more;
        // The total must match, and one more byte must not be readable. The second test finds
        // growth, which the total cannot show because the outer loop stops at fileSize.
        if (bytesProcessed != fileSize || in.read(&more, 1) != 0)
            throw OSError(QStringLiteral("The file changed while it was being split: %1").arg(inFile));
    } catch (...) {
        // Unwinding has already destroyed the QFile of the current part, so it is closed. Parts
        // are discarded before the rollback, because a folder that still contains files cannot be
        // removed.
        for (const QString &part : std::as_const(parts))
            discardTemp(part);
        folder.rollback();
        throw;
    }
    if (func)
        func(100);
    // Done after the whole set has been written and checked. Releasing parts one at a time inside
    // the loop would let an incomplete set remain.
    for (const QString &part : std::as_const(parts))
        keepTemp(part);
    return true;
}

// Returns the folder really used, which may differ from the wished name because claimDirName
// chooses it. Callers must take the returned path instead of building it themselves.
QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func)
{
    // Part size and input are checked here as well as in splitFile, so that bad arguments fail
    // before a folder has been made.
    if (partSize < 1)
        throw ValueError(QStringLiteral("Part size must be at least 1 byte: %1").arg(partSize));
    sizeOf(inFile);
    DirCreation parents(outputDir);
    const QString wished = QDir(outputDir).filePath(QFileInfo(inFile).fileName());
    // The claim object has to live until the function ends, since the chosen name is in use for
    // the whole split.
    const NameClaim folder(claimDirName(wished));
    try {
        if (folder.isEmpty())
            throw OSError(QStringLiteral("Cannot create folder: %1").arg(wished));
        if (!holdTemp(folder.path()))
            throw OSError(QStringLiteral("The program is quitting: %1").arg(folder.path()));
        splitFile(inFile, folder.path(), partSize, func);
    } catch (...) {
        if (!folder.isEmpty()) {
            // splitFile has discarded its parts by the time its exception arrives, so rmdir finds
            // an empty folder. If something else was put inside, the folder stays.
            keepTemp(folder.path());
            QDir().rmdir(folder.path());
        }
        // The parents come last because the claimed folder lies inside them and would keep them
        // from being empty.
        parents.rollback();
        throw;
    }
    keepTemp(folder.path());
    return folder.path();
}

// Joins the files in list order; names and part numbers are not examined, so the caller has to
// sort them. An outFile that is also an input is refused, because TempOutput rejects an existing
// destination. An empty list produces an empty file.
bool mergeFile(const QStringList &inFiles, const QString &outFile, const ProgressCallback &func)
{
    quint64 totalSize = 0;
    // Adding up the sizes first gives the total for progress and also finds a missing part before
    // any output is created.
    for (const QString &path : inFiles)
        totalSize += quint64(sizeOf(path));
    quint64 bytesProcessed = 0;
    Throttle throttle(0.3);
    TempOutput out(outFile);
    Buffer buf(SPLIT_BUF_SIZE);
    for (const QString &path : inFiles) {
        InFile in(path);
        for (;;) {
            const qint64 n = in.read(buf.data.get(), buf.size);
            if (n == 0)
                break;
            out.write(buf.data.get(), n);
            bytesProcessed += quint64(n);
            if (func && throttle.due())
                func(percentOf(bytesProcessed, totalSize));
        }
    }
    out.commit();
    if (func)
        func(100);
    return true;
}

// ---- Digests ----
namespace {

// Common interface that lets one reading loop serve different libraries. Feed data with update()
// in file order, then call hexdigest() once.
class Hasher
{
public:
    virtual ~Hasher() = default;
    // update() runs inside the worker threads of fileDigests, where an escaping exception would
    // end the program. Failure is therefore reported by the result.
    virtual bool update(const char *data, qint64 size) noexcept = 0;
    virtual QString hexdigest() = 0;
};

// Hash names and the library's names for them.
const std::pair<const char *, const char *> HASH_NAMES[] = {
    {"md5", "MD5"},           {"sha1", "SHA1"},          {"sha224", "SHA2-224"},
    {"sha256", "SHA2-256"},   {"sha384", "SHA2-384"},    {"sha512", "SHA2-512"},
    {"sha512_224", "SHA2-512/224"}, {"sha512_256", "SHA2-512/256"},
    {"sha3_224", "SHA3-224"}, {"sha3_256", "SHA3-256"},  {"sha3_384", "SHA3-384"},
    {"sha3_512", "SHA3-512"}, {"blake2b", "BLAKE2B-512"}, {"blake2s", "BLAKE2S-256"},
};

class EvpHasher : public Hasher
{
public:
    explicit EvpHasher(const QString &algo)
    {
        // The comparison is case-sensitive. An unknown name leaves the pointer null, skips the
        // fetch and ends in the same error as a digest the installed OpenSSL does not provide.
        const char *name = nullptr;
        for (const auto &[ours, theirs] : HASH_NAMES)
            if (algo == QLatin1String(ours))
                name = theirs;
        if (name)
            m_md = EVP_MD_fetch(nullptr, name, nullptr);
        if (!m_md) {
            ERR_clear_error();
            throw ValueError(QStringLiteral("Unsupported hash algorithm: ") + algo);
        }
        m_ctx = EVP_MD_CTX_new();
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1) {
            // Both handles are released by hand, since the destructor does not run after a throw
            // in the constructor. Both calls accept null.
            EVP_MD_CTX_free(m_ctx);
            EVP_MD_free(m_md);
            ERR_clear_error();
            throw Error(QStringLiteral("Cannot start hash algorithm: ") + algo);
        }
    }
    ~EvpHasher() override
    {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    bool update(const char *data, qint64 size) noexcept override
    {
        return EVP_DigestUpdate(m_ctx, data, size_t(size)) == 1;
    }
    QString hexdigest() override
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // The final call closes the context, so neither update() nor a second hexdigest() may
        // follow. len receives the true digest length, which is at most the array size.
        if (EVP_DigestFinal_ex(m_ctx, md, &len) != 1) {
            ERR_clear_error();
            throw Error(QStringLiteral("Hash computation failed"));
        }
        return hexOf(md, len);
    }

private:
    EVP_MD *m_md = nullptr;
    EVP_MD_CTX *m_ctx = nullptr;
};

class Crc32Hasher : public Hasher
{
public:
    bool update(const char *data, qint64 size) noexcept override
    {
        // Each call continues from the previous value, and 0 is zlib's starting value. crc32_z is
        // used because it takes a size_t length.
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), z_size_t(size));
        return true;
    }
    QString hexdigest() override
    {
        // uLong can be 64 bits wide, so the value is cut to 32. Leading zeros are kept: 0x1a2b is
        // shown as 00001a2b.
        return QStringLiteral("%1").arg(quint32(m_crc & 0xffffffffu), 8, 16, QChar(u'0'));
    }

private:
    uLong m_crc = 0;
};

class Xxh64Hasher : public Hasher
{
public:
    Xxh64Hasher()
    {
        m_state = XXH64_createState();
        // The seed is 0 and is part of the result; another seed would give digests that no longer
        // match earlier ones.
        if (!m_state || XXH64_reset(m_state, 0) != XXH_OK) {
            XXH64_freeState(m_state);
            throw Error(QStringLiteral("Cannot create the XXH64 state"));
        }
    }
    ~Xxh64Hasher() override { XXH64_freeState(m_state); }
    bool update(const char *data, qint64 size) noexcept override
    {
        return XXH64_update(m_state, data, size_t(size)) == XXH_OK;
    }
    QString hexdigest() override
    {
        XXH64_canonical_t canonical;
        // The canonical form puts the highest byte first, so the text is the same on machines of
        // either byte order.
        XXH64_canonicalFromHash(&canonical, XXH64_digest(m_state));
        return hexOf(canonical.digest, sizeof(canonical.digest));
    }

private:
    XXH64_state_t *m_state = nullptr;
};

// Translates display labels into hashers; EvpHasher then maps the short name to OpenSSL's. "SHA-1"
// becomes "sha1" and then "SHA1". Labels must match exactly, and a new one has to be added here
// even if EvpHasher already knows the algorithm.
std::unique_ptr<Hasher> hasherForLabel(const QString &label)
{
    if (label == QLatin1String("CRC32"))
        return std::make_unique<Crc32Hasher>();
    if (label == QLatin1String("XXH64"))
        return std::make_unique<Xxh64Hasher>();
    static const std::pair<const char *, const char *> labels[] = {
        {"MD5", "md5"}, {"SHA-1", "sha1"}, {"SHA-256", "sha256"}, {"SHA-512", "sha512"},
        {"BLAKE2b", "blake2b"}};
    for (const auto &[name, algo] : labels)
        if (label == QLatin1String(name))
            return std::make_unique<EvpHasher>(QLatin1String(algo));
    throw ValueError(QStringLiteral("Unsupported hash algorithm: ") + label);
}

// Feeds the whole file to one hasher in pieces of HASH_CHUNK bytes.
QString digestOf(const QString &filePath, Hasher &hasher)
{
    InFile in(filePath);
    Buffer buf(HASH_CHUNK);
    for (;;) {
        const qint64 n = in.read(buf.data.get(), buf.size);
        // An empty file leaves the loop at once, and hexdigest() then returns the digest of empty
        // input.
        if (n == 0)
            break;
        if (!hasher.update(buf.data.get(), n))
            throw Error(QStringLiteral("Hash computation failed: %1").arg(filePath));
    }
    return hasher.hexdigest();
}

void requireRegularFile(const QString &filePath)
{
    // isFile() follows links, so a link to a file is accepted. A folder is refused with the same
    // "not found" error as a missing path.
    if (!QFileInfo(filePath).isFile())
        throw FileNotFoundError(filePath + QStringLiteral(" not found"));
}

} // namespace

QString hashFile(const QString &filePath, const QString &algo)
{
    requireRegularFile(filePath);
    EvpHasher hasher(algo);
    return digestOf(filePath, hasher);
}

// There is no check for a regular file here; a path that cannot be opened is reported by the
// InFile constructor inside digestOf.
QString fileCRC32(const QString &filePath)
{
    Crc32Hasher hasher;
    return digestOf(filePath, hasher);
}

// Unlike hashFile and fileCRC32, this one does not let standard exceptions out: it logs them and
// returns a null string. Callers must test for an empty result.
QString fileXXH64(const QString &filePath)
{
    try {
        sizeOf(filePath);
        Xxh64Hasher hasher;
        return digestOf(filePath, hasher);
    } catch (const std::exception &e) {
        qCritical("%s", qUtf8Printable(QStringLiteral("ERR - calculate file hash: ") + QString::fromUtf8(e.what())));
        return QString();
    }
}

// Computes several digests in a single pass over the file, returned in the order of labels. A
// label given twice gets two hashers and two equal results.
QStringList fileDigests(const QString &filePath, const QStringList &labels)
{
    requireRegularFile(filePath);
    std::vector<std::unique_ptr<Hasher>> hashers;
    // Hashers are built before the file is opened, so an unknown label fails before any reading or
    // any thread.
    for (const QString &label : labels)
        hashers.push_back(hasherForLabel(label));
    QStringList digests;
    if (hashers.empty())
        return digests;
    // A single digest gains nothing from the ring, so it is computed in this thread.
    if (hashers.size() == 1) {
        digests.append(digestOf(filePath, *hashers.front()));
        return digests;
    }

    // One reader fills a ring of buffers; a few threads feed the hashers, each thread taking the
    // free hasher furthest behind, so the slowest digest is always being worked on. A buffer is
    // refilled once every hasher has passed it.
    constexpr quint64 SLOTS = 8;
    // Blocks a thread hashes before it takes the lock again. A larger batch locks less often but
    // leaves the thread longer with a hasher that may no longer be the slowest.
    constexpr quint64 BATCH = 2;
    InFile in(filePath);
    const size_t workers = hashers.size();
    // Half the processor threads, but at least 1 and at most 4 or the number of hashers. With 16
    // and five hashers this is min(8, 4) = 4. hardware_concurrency() may return 0 when it does not
    // know, and the lower bound turns that into 1.
    const size_t threadCount =
        std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, std::min<size_t>(4, workers));
    std::vector<Buffer> ring;
    for (quint64 k = 0; k < SLOTS; ++k)
        ring.emplace_back(HASH_CHUNK);
    // A length is written under the lock before its block is published, and a worker reads it only
    // after seeing the new published value under the same lock. That order makes the unlocked
    // reads of lens and ring valid.
    qint64 lens[SLOTS] = {};
    std::mutex mutex;
    std::condition_variable changed;
    quint64 published = 0; // blocks ready; an empty block ends the file
    std::vector<quint64> pos(workers, 0); // next block of each hasher
    // These hold char and not bool because vector<bool> packs flags into shared bytes, and failed
    // is written by different threads without the lock.
    std::vector<char> busy(workers, 0), finished(workers, 0), failed(workers, 0);
    // Call with the mutex held. It gives the position of the slowest unfinished hasher, or the
    // largest number when all are finished, so that finished hashers never hold the reader back.
    auto lowest = [&] {
        quint64 low = ~quint64(0);
        for (size_t h = 0; h < workers; ++h)
            if (!finished[h])
                low = std::min(low, pos[h]);
        return low;
    };
    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            size_t pick = workers;
            // Looks for a hasher that is free, unfinished and has a block waiting, and prefers the
            // smallest position. On equal positions the first one stays.
            for (size_t h = 0; h < workers; ++h)
                if (!busy[h] && !finished[h] && pos[h] < published && (pick == workers || pos[h] < pos[pick]))
                    pick = h;
            if (std::all_of(finished.begin(), finished.end(), [](char f) { return f; }))
                return;
            if (pick == workers) {
                // The conditions were tested under the same lock that wait() releases, so a change
                // made in between cannot be missed. After waking, everything is examined again.
                changed.wait(lock);
                continue;
            }
            busy[pick] = 1;
            // At pos 3 with 6 blocks published, to is min(6, 5) = 5, so blocks 3 and 4 are hashed
            // in this turn.
            const quint64 from = pos[pick], to = std::min(published, from + BATCH);
            // Hashing runs without the lock. busy keeps other threads away from this hasher, and
            // pos stays at the old value, which keeps the reader from refilling the slots in use.
            lock.unlock();
            bool ended = false;
            quint64 seq = from;
            for (; seq < to && !ended; ++seq) {
                const quint64 slot = seq % SLOTS;
                // A length of 0 marks the end of the file. A hasher that has failed still walks
                // through the remaining blocks without hashing them, because the reader would
                // otherwise wait for it forever.
                if (lens[slot] == 0)
                    ended = true;
                else if (!failed[pick] && !hashers[pick]->update(ring[slot].data.get(), lens[slot]))
                    failed[pick] = 1;
            }
            lock.lock();
            pos[pick] = seq;
            busy[pick] = 0;
            finished[pick] = ended;
            // notify_all is needed because the reader and idle workers wait on the same condition;
            // waking just one could pick a thread that has nothing to do.
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t i = 0; i < threadCount; ++i)
            threads.emplace_back(work);
    } catch (...) {
        // If some threads did start, the work continues with those, since any one of them can
        // serve every hasher. Only when none started is there nobody to empty the ring.
        if (threads.empty())
            throw Error(QStringLiteral("Cannot start the hashing threads"));
    }
    std::exception_ptr readError;
    for (quint64 seq = 0;; ++seq) {
        const quint64 slot = seq % SLOTS;
        if (seq >= SLOTS) {
            std::unique_lock lock(mutex);
            // Slot seq % 8 still holds block seq - 8, which every hasher must have passed. For seq
            // 8 the slot is 0, and the reader waits until the lowest position is above 0.
            changed.wait(lock, [&] { return lowest() > seq - SLOTS; });
        }
        qint64 n = 0;
        try {
            n = in.read(ring[slot].data.get(), HASH_CHUNK);
        } catch (...) {
            // Throwing here would destroy running threads, which ends the program. The error is
            // stored instead, and n stays 0, so the workers see the normal end mark and stop.
            readError = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            lens[slot] = n;
            // Publishing comes after the data and its length are in place; from here on workers
            // may read the slot.
            published = seq + 1;
        }
        changed.notify_all();
        if (n == 0)
            break;
    }
    // After the joins nothing else touches the hashers or failed, so the code below needs no lock.
    // This has to come before any throw.
    for (auto &t : threads)
        t.join();
    if (readError)
        std::rethrow_exception(readError);
    for (size_t i = 0; i < workers; ++i) {
        if (failed[i])
            throw Error(QStringLiteral("Hash computation failed (%1): %2").arg(labels[qsizetype(i)], filePath));
        digests.append(hashers[i]->hexdigest());
    }
    return digests;
}

// The path, a blank line, then one "label: digest" line for each pair. If the lists differ in
// length, the surplus of the longer one is left out.
QString checksumReportText(const QString &inPath, const QStringList &labels,
                           const QStringList &digests)
{
    QString text = inPath + QStringLiteral("\n\n");
    for (qsizetype i = 0; i < labels.size() && i < digests.size(); ++i)
        text += labels[i] + QStringLiteral(": ") + digests[i] + QLatin1Char('\n');
    return text;
}

// The report gets a free name in outputDir, which may differ from the wished one, so the path is
// returned. The claim is held until the file has been committed under that name.
QString writeChecksumReport(const QString &outputDir, const QString &inPath, const QString &text)
{
    const QString wished = QDir(outputDir).filePath(fileStem(QFileInfo(inPath).fileName()) + QStringLiteral(".txt"));
    const NameClaim claim(claimFileName(wished));
    if (claim.isEmpty())
        throw OSError(QStringLiteral("Cannot choose a free name for %1").arg(wished));
    QString content = text;
#if defined(Q_OS_WIN)
    // TempOutput writes bytes as given, without Qt's text mode, so Windows line ends have to be
    // put in here.
    content.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    TempOutput out(claim.path());
    out.write(content.toUtf8());
    out.commit();
    return claim.path();
}

// ---- Windows context-menu switch ----
namespace {

#if defined(Q_OS_WIN)
constexpr unsigned long NO_WINDOW = CREATE_NO_WINDOW;
#else
constexpr unsigned long NO_WINDOW = 0x08000000; // CREATE_NO_WINDOW
#endif

#if defined(Q_OS_WIN)
// The system allocates the message, hence the LocalFree below; freeing null is allowed when there
// is no message and the number is used instead. Trimming removes the line break that system
// messages end with.
QString winErrorText(LONG code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString out = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return out;
}

class WinUserRegistry : public UserRegistry
{
public:
    void open() override {}
    void setEmptyDefault(const QString &key) override
    {
        HKEY handle = nullptr;
        // Creates the key with any missing parents, or opens it if it already exists, so repeated
        // calls work. Only the right to set values is asked for.
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()), 0, nullptr,
                                  0, KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
        const wchar_t empty[] = L"";
        // The null name addresses the default value of the key. The handle is closed before the
        // result is examined, so a failure does not leave it open.
        rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(empty), sizeof(empty));
        RegCloseKey(handle);
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
    }
    void deleteKey(const QString &key) override
    {
        // RegDeleteKeyW refuses a key that still has subkeys, so callers have to delete from the
        // inside out. A missing key gets its own exception type because toggleWinMenu treats it as
        // success.
        const LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()));
        if (rc == ERROR_FILE_NOT_FOUND)
            throw KeyNotFoundError(winErrorText(rc));
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
    }
};

class WinCommandShell : public CommandShell
{
public:
    // Blocks until the command interpreter has ended, without a time limit. Only a failed start
    // throws; the exit code of the command is not passed on.
    void run(const QString &command, unsigned long creationFlags) override
    {
        const QString root = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
        QProcess process;
        process.setProgram(root + QStringLiteral("\\System32\\cmd.exe"));
        // The whole command text goes to the shell.
        process.setNativeArguments(QStringLiteral("/c ") + command);
        // The flags are added to those Qt has already chosen; assigning them would lose Qt's own.
        process.setCreateProcessArgumentsModifier([creationFlags](QProcess::CreateProcessArguments *args) {
            args->flags |= creationFlags;
        });
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(-1))
            throw OSError(process.errorString());
        process.waitForFinished(-1);
    }
};
#else
// Stands in where there is no registry. toggleWinMenu calls open() first, so there it logs the
// error and returns false before any command is run.
class NoUserRegistry : public UserRegistry
{
public:
    void open() override { unavailable(); }
    void setEmptyDefault(const QString &) override { unavailable(); }
    void deleteKey(const QString &) override { unavailable(); }

private:
    [[noreturn]] static void unavailable()
    {
        throw OSError(QStringLiteral("The Windows registry is not available on this system"));
    }
};

class NoCommandShell : public CommandShell
{
public:
    void run(const QString &, unsigned long) override
    {
        throw OSError(QStringLiteral("The Windows command shell is not available on this system"));
    }
};
#endif

} // namespace

std::unique_ptr<UserRegistry> systemRegistry()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinUserRegistry>();
#else
    return std::make_unique<NoUserRegistry>();
#endif
}

std::unique_ptr<CommandShell> systemShell()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinCommandShell>();
#else
    return std::make_unique<NoCommandShell>();
#endif
}

bool toggleWinMenu(const QString &style)
{
    const auto registry = systemRegistry();
    const auto shell = systemShell();
    return toggleWinMenu(style, *registry, *shell);
}

// "classic" creates the key; any other style removes it. Returns false after logging when
// something fails, and true also when there was nothing to revert.
bool toggleWinMenu(const QString &style, UserRegistry &registry, CommandShell &shell)
{
    const unsigned long flags = WIN ? NO_WINDOW : 0;
    try {
        registry.open();
        if (style == QLatin1String("classic")) {
            registry.setEmptyDefault(WIN_MENU_KEY);
            qInfo("Switched to Classic Windows 10 Menu.");
        } else {
            // The inner key goes first, because its parent cannot be deleted while it has a
            // subkey. If the first one is missing, control jumps to the handler below: the parent
            // is not touched and Explorer is not restarted.
            registry.deleteKey(WIN_MENU_KEY);
            registry.deleteKey(WIN_MENU_PARENT_KEY);
            qInfo("Reverted to Windows 11 Menu.");
        }
        qInfo("Restarting Explorer to apply changes...");
        // run() waits for the command, so the start comes after the kill has been carried out. The
        // registry change is already in place by then.
        shell.run(QStringLiteral("taskkill /f /im explorer.exe"), flags);
        shell.run(QStringLiteral("start explorer.exe"), flags);
        return true;
    } catch (const KeyNotFoundError &) {
        // The missing key is what this branch was meant to achieve, so the call counts as
        // successful.
        qCritical("Menu is already in Windows 11 default state.");
        return true;
    } catch (const std::exception &e) {
        qCritical("%s", qUtf8Printable(QStringLiteral("Error toggling Windows menu: ") + QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace misc

// ---- Disk cleaners ----

namespace {

using cleanfs::logSafe;

void logError(const QString &text) { qCritical().noquote() << text; }

// Follows the style of the base: "C:\Users\a" gets a backslash, "C:/Users/a" or a mixed path a
// slash. A base that already ends in a separator gets no second one.
QString joinPath(const QString &base, const QString &name)
{
    if (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
        return base + name;
    const QChar sep = base.contains(QLatin1Char('\\')) && !base.contains(QLatin1Char('/'))
        ? QLatin1Char('\\') : QLatin1Char('/');
    return base + sep + name;
}

// How a cleaning root may be used.
enum class RootKind {
    System, // a fixed folder of the system
    Shared, // a shared temporary folder: only the user's own entries
    Env,    // a folder named by the environment: checked before use
    Home,   // a folder below the home folder: must be the user's
};

// The kind travels with the path because it decides the checks at opening and which entries may be
// removed later.
struct Location
{
    QString path;
    RootKind kind;
};

// Opens a location or says why not; a refused (unsafe) folder is logged here.
cleanfs::Folder openLocation(const CleanEnv &env, const Location &loc, bool *unsafe, QString *error,
                             int *err)
{
    // The third argument asks for the stricter check and is set for folders named by the
    // environment or below the home folder. Callers must start *unsafe at false and should look at
    // isOpen() before use.
    cleanfs::Folder f = cleanfs::openChecked(env, loc.path,
                                             loc.kind == RootKind::Env || loc.kind == RootKind::Home,
                                             unsafe, error, err);
    if (*unsafe)
        cleanfs::logSkipped(loc.path, *error);
    return f;
}

void logTrashLocations(const QStringList &paths)
{
    qInfo().noquote() << QStringLiteral("Found ") + QString::number(paths.size()) + " Trash locations: "
            + cleanfs::quoteList(paths);
}

// Shared temporary folders are left to their owners when running as root.
bool sharedSkipped(const CleanEnv &env, const Location &loc)
{
    // Uid 0 is the root user. Locations of the other kinds are still processed for root.
    if (loc.kind != RootKind::Shared || env.uid != 0)
        return false;
    qInfo().noquote() << QStringLiteral("Skipping shared temporary folder as root: ") + logSafe(loc.path);
    return true;
}

// True means leave the entry alone. In shared folders this holds for entries of other users and
// for those that vanished since the listing, which avoids pointless errors. Other kinds are not
// filtered.
bool foreignEntry(const CleanEnv &env, const Location &loc, const cleanfs::Folder &dir, const QString &name)
{
    if (loc.kind != RootKind::Shared)
        return false;
    const cleanfs::Entry e = dir.stat(name);
    return !e.exists() || !env.owns(dir.pathOf(name), e.uid);
}

// ---- macOS temporary files ----

const QSet<QString> _PROTECTED = {
    QStringLiteral("com.apple.systempreferences"), QStringLiteral("com.apple.Safari"),
    QStringLiteral("com.apple.iCloud"), QStringLiteral("FamilyCircle"),
    QStringLiteral("com.apple.dock.launchpad"), QStringLiteral("CloudKit")};

// Duplicates are found by resolved path, and the first one wins together with its kind. On macOS
// /tmp links to /private/tmp, so just one of them remains. Since the shared folders come first, a
// temporary folder from the environment that resolves to /tmp is still handled as shared.
QList<Location> _get_temp_paths(const CleanEnv &env, const QString &home)
{
    if (env.tempDir.isEmpty())
        throw std::runtime_error("The temporary folder cannot be determined");
    const QList<Location> candidates = {
        {env.sysPath(QStringLiteral("/private/tmp")), RootKind::Shared},
        {env.sysPath(QStringLiteral("/tmp")), RootKind::Shared},
        {env.tempDir, RootKind::Env},
        {home + QStringLiteral("/Library/Caches"), RootKind::Home},
        {env.sysPath(QStringLiteral("/Library/Caches")), RootKind::System},
        {home + QStringLiteral("/Library/Logs"), RootKind::Home},
        {env.sysPath(QStringLiteral("/Library/Logs")), RootKind::System},
        {home + QStringLiteral("/.cache"), RootKind::Home},
    };
    QSet<QString> seen;
    QList<Location> result;
    for (const Location &c : candidates) {
        const QString key = cleanfs::resolved(c.path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result << c;
    }
    return result;
}

// Compares whole path components, case-sensitively: "/x/com.apple.Safari/y" is protected,
// "/x/com.apple.Safari.old" is not. A protected name anywhere in the path is enough, parent
// folders included.
bool _is_protected(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (_PROTECTED.contains(part))
            return true;
    return false;
}

// An error is logged, but the bytes counted up to then are still returned, so the number can be
// too low.
qint64 _item_size(const cleanfs::Folder &dir, const QString &name)
{
    const cleanfs::Size s = dir.measure(name);
    if (s.err)
        logError(QStringLiteral("Error occurred while calculating size for ") + logSafe(dir.pathOf(name))
                 + ": " + s.error);
    return s.bytes;
}

// Clears the user-locked flag on the entry and everything below it, because macOS refuses to
// delete locked files. Problems are only logged: the deletion that follows is attempted anyway and
// reports its own error. The path is a separate argument and does not pass through a shell.
void _unlock(const CleanEnv &env, const QString &path)
{
    QProcess p;
    p.setProgram(env.chflags);
    p.setArguments({QStringLiteral("-R"), QStringLiteral("nouchg"), path});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (!QDir::isAbsolutePath(env.chflags)) {
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": program path is not absolute");
        return;
    }
    p.start();
    if (!p.waitForStarted()) {
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": " + logSafe(p.errorString()));
        return;
    }
    if (!p.waitForFinished(env.chflagsTimeoutMs)) {
        // After the kill a second wait lets the process end before the QProcess object is
        // destroyed.
        p.kill();
        p.waitForFinished();
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": timed out after "
                 + QString::number(env.chflagsTimeoutMs / 1000) + " seconds");
    }
}

// Returns an empty string on success and a reason otherwise.
QString _delete(const CleanEnv &env, const cleanfs::Folder &dir, const QString &name)
{
    const QString path = dir.pathOf(name);
    _unlock(env, path);
    const cleanfs::Removal r = dir.remove(name, cleanfs::StopAtFirst);
    if (r.removed)
        return {};
    logError(QStringLiteral("Error deleting ") + logSafe(path) + ": " + r.error);
    // The caller tests the result with isEmpty(), so a failure without a message still needs some
    // text, or its size would be counted as freed.
    return r.error.isEmpty() ? QStringLiteral("not removed") : r.error;
}

// ---- macOS Trash ----

QStringList get_trash_paths(const CleanEnv &env, const QString &home)
{
    QStringList paths;
    const QString own = home + QStringLiteral("/.Trash");
    if (cleanfs::exists(own))
        paths << own;
    const QString uid = QString::number(env.uid);
    const QString volumes = env.sysPath(QStringLiteral("/Volumes"));
    if (cleanfs::exists(volumes)) {
        QString error;
        bool unsafe = false;
        const cleanfs::Folder dir = cleanfs::openChecked(env, volumes, false, &unsafe, &error);
        if (!dir.isOpen())
            throw std::runtime_error(error.toStdString());
        int err = 0;
        const QStringList names = dir.list(&error, &err);
        if (err)
            throw std::runtime_error(error.toStdString());
        for (const QString &name : names) {
            if (dir.stat(name).isLink())
                continue; // a link to another volume's folder (the start-up disk) is no volume
            const QString trash = dir.pathOf(name) + QStringLiteral("/.Trashes/") + uid;
            if (cleanfs::exists(trash))
                paths << trash;
        }
    }
    return paths;
}

// Opens an existing Trash location and lists it; a failure is logged after `failure`.
cleanfs::Folder listTrash(const CleanEnv &env, const QString &path, const QString &failure, QStringList *names)
{
    if (!cleanfs::exists(path))
        return {};
    QString error;
    int err = 0;
    bool unsafe = false;
    cleanfs::Folder dir = openLocation(env, {path, RootKind::Home}, &unsafe, &error, &err);
    if (dir.isOpen())
        *names = dir.list(&error, &err);
    if (!dir.isOpen() || err) {
        logError(failure + logSafe(path) + ": " + error);
        return {};
    }
    return dir;
}

// Adds up what can be measured. Missing or forbidden entries are skipped one by one, while any
// other error ends the current folder; the sum so far is kept and the next folder follows.
qint64 get_trash_size(const CleanEnv &env, const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        QStringList names;
        const cleanfs::Folder dir = listTrash(env, path, QStringLiteral("Error calculating size of "), &names);
        if (!dir.isOpen())
            continue;
        for (const QString &name : names) {
            const cleanfs::Size s = dir.measure(name);
            if (!s.err) {
                total += s.bytes;
            } else if (s.err == EACCES || s.err == EPERM || s.err == ENOENT) {
                logError(QStringLiteral("Error accessing ") + logSafe(dir.pathOf(name)) + ": " + s.error);
            } else {
                logError(QStringLiteral("Error calculating size of ") + logSafe(path) + ": " + s.error);
                break;
            }
        }
    }
    return total;
}

} // namespace

CleanResult cleanTmpMac(bool include_logs, bool include_caches)
{
    return cleanTmpMac(CleanEnv::system(), include_logs, include_caches);
}

// Goes through the chosen folders and deletes their entries, leaving the folders themselves.
// Refused or forbidden folders are skipped, but another error while opening or listing one throws
// and ends the run with later folders untouched.
CleanResult cleanTmpMac(const CleanEnv &env, bool include_logs, bool include_caches)
{
    env.requirePlatform(QStringLiteral("Darwin"), "cleanTmpMac");
    const QString home = env.checkedHome();
    // Selects by case-sensitive text in the path, so include_caches covers both Library/Caches
    // folders but not ~/.cache, which is cleaned either way.
    auto _should_include = [&](const QString &p) {
        if (!include_logs && p.contains(QLatin1String("Logs")))
            return false;
        if (!include_caches && p.contains(QLatin1String("Caches")))
            return false;
        return true;
    };
    QList<Location> locations;
    for (const Location &loc : _get_temp_paths(env, home))
        if (_should_include(loc.path))
            locations << loc;

    qint64 freed = 0;
    for (const Location &loc : locations) {
        if (!cleanfs::exists(loc.path) || sharedSkipped(env, loc))
            continue;
        if (loc.kind == RootKind::Env && !cleanfs::usableEnvRoot(env, loc.path))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        const cleanfs::Folder dir = openLocation(env, loc, &unsafe, &error, &err);
        if (unsafe || (!dir.isOpen() && err == EACCES))
            continue;
        if (!dir.isOpen())
            throw std::runtime_error(error.toStdString());
        const QStringList names = dir.list(&error, &err);
        if (err == EACCES)
            continue;
        if (err)
            throw std::runtime_error(error.toStdString());
        for (const QString &name : names) {
            const QString child = dir.pathOf(name);
            if (_is_protected(child) || foreignEntry(env, loc, dir, name))
                continue;
            // Measured before the deletion, since there is nothing to measure afterwards. It is
            // added only if the entry was removed completely.
            const qint64 size = _item_size(dir, name);
            const cleanfs::Entry e = dir.stat(name);
            if (!e.exists())
                logError(QStringLiteral("Error occurred while checking if ") + logSafe(child)
                         + " is a directory: " + cleanfs::errorText(e.err));
            if (_delete(env, dir, name).isEmpty())
                freed += size;
        }
    }
    return {true, freed};
}

CleanResult cleanTrashMac()
{
    return cleanTrashMac(CleanEnv::system());
}

// Asks Finder to empty the Trash and deletes by hand if that fails or takes too long. The paths
// are collected and measured first, because both ways need the earlier size to tell how much was
// freed.
CleanResult cleanTrashMac(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Darwin"), "cleanTrashMac");
    const QString home = env.checkedHome();
    const QStringList paths = get_trash_paths(env, home);
    logTrashLocations(paths);
    const qint64 before_bytes = get_trash_size(env, paths);
    qInfo().noquote() << QStringLiteral("Total size of Trash before cleaning: ") + formatBytes(before_bytes);
    qInfo().noquote() << QStringLiteral("Attempting to empty Trash using AppleScript...");

    if (!QDir::isAbsolutePath(env.osascript))
        throw std::runtime_error("osascript is not given by an absolute path");
    QProcess p;
    p.setProgram(env.osascript);
    p.setArguments({QStringLiteral("-e"), QStringLiteral("tell application \"Finder\" to empty trash")});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted())
        throw std::runtime_error(("Cannot start osascript: " + p.errorString()).toStdString());
    QString stderrText;
    if (!p.waitForFinished(env.osascriptTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        stderrText = QStringLiteral("timed out after ") + QString::number(env.osascriptTimeoutMs / 1000)
            + " seconds";
    } else if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
        // Finder reported success, so the size measured before is returned without measuring
        // again.
        return {true, before_bytes};
    } else {
        stderrText = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }
    qWarning().noquote() << QStringLiteral("Empty trash on mac using osascript error: ") + logSafe(stderrText);
    qInfo().noquote() << QStringLiteral("Falling back to manual deletion of Trash contents...");

    for (const QString &path : paths) {
        QStringList names;
        const cleanfs::Folder dir = listTrash(env, path, QStringLiteral("Error accessing "), &names);
        if (!dir.isOpen())
            continue;
        for (const QString &name : names) {
            // Each entry is a separate attempt: a failure is logged and the loop goes on with the
            // next one.
            int flags = cleanfs::StopAtFirst | cleanfs::MissingIsError;
            if (dir.statFollow(name).isDir())
                flags |= cleanfs::TreeOnly; // a link to a folder is refused, not followed
            const cleanfs::Removal r = dir.remove(name, flags);
            if (!r.removed)
                logError(QStringLiteral("Error removing ") + logSafe(dir.pathOf(name)) + ": " + r.error);
        }
    }
    const qint64 after_bytes = get_trash_size(env, paths);
    // The manual way may leave entries behind, so the difference is used. Something thrown away
    // meanwhile can make it negative: 100 before and 130 after give 0.
    return {true, qMax<qint64>(0, before_bytes - after_bytes)};
}

CleanResult cleanTmpWin()
{
    return cleanTmpWin(CleanEnv::system());
}

CleanResult cleanTmpWin(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Windows"), "cleanTmpWin");
    // Windows paths ignore case, so keys are folded there and "C:\Temp" and "c:\temp" count as one
    // folder.
    const bool foldCase = env.os == QLatin1String("Windows");

    auto _get_temp_dirs = [&] {
        QList<Location> candidates;
        for (const char *name : {"TEMP", "TMP", "LOCALAPPDATA"}) {
            const QString value = env.var(QLatin1String(name));
            if (value.isEmpty())
                continue;
            // qstrcmp returns 0 for equal text, so TEMP and TMP are used as they are, and only
            // LOCALAPPDATA gets "Temp" appended. Without that the whole application data folder
            // would become a cleaning target.
            candidates << Location{qstrcmp(name, "LOCALAPPDATA") ? value : joinPath(value, QStringLiteral("Temp")),
                                   RootKind::Env};
        }
        QString systemRoot = env.var(QStringLiteral("SystemRoot"));
        if (systemRoot.isEmpty())
            systemRoot = QStringLiteral("C:\\Windows");
        candidates << Location{joinPath(systemRoot, QStringLiteral("Temp")), RootKind::Shared}
                   << Location{joinPath(systemRoot, QStringLiteral("Prefetch")), RootKind::System};
        QSet<QString> seen;
        QList<Location> result;
        for (const Location &c : candidates) {
            QString key = cleanfs::resolved(c.path);
            if (foldCase)
                key = key.toCaseFolded();
            if (seen.contains(key))
                continue;
            if (!QDir::isAbsolutePath(c.path) || !cleanfs::exists(c.path))
                continue;
            if (c.kind == RootKind::Env && !cleanfs::usableEnvRoot(env, c.path))
                continue;
            // A key is remembered only after the checks have passed. If TEMP names the Windows
            // Temp folder and is refused as an environment folder, the later shared entry for the
            // same folder can still be used.
            seen.insert(key);
            result << c;
        }
        return result;
    };

    const QList<Location> dirs = _get_temp_dirs();
    QStringList shown;
    for (const Location &d : dirs)
        shown << QDir::toNativeSeparators(d.path);
    qInfo().noquote() << QStringLiteral("Identified temp directories: ") + cleanfs::quoteList(shown);

    qint64 total_deleted = 0;
    for (const Location &loc : dirs) {
        if (sharedSkipped(env, loc))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        const cleanfs::Folder dir = openLocation(env, loc, &unsafe, &error, &err);
        if (!dir.isOpen())
            continue;
        const QStringList names = dir.list(&error, &err);
        if (err)
            continue;
        for (const QString &name : names) {
            // Measure, remove, count; every failure passed over.
            if (!dir.stat(name).exists() || foreignEntry(env, loc, dir, name))
                continue;
            // The size is taken before the removal and counted only when the removal is complete.
            // Failures are passed over without a log line.
            const qint64 size = dir.measure(name).bytes;
            if (dir.remove(name, cleanfs::StopAtFirst).removed)
                total_deleted += size;
        }
    }
    return {true, total_deleted};
}

namespace {

#ifdef Q_OS_WIN
class ShellRecycleBin : public RecycleBin
{
public:
    // The two functions are looked up at run time. If the library or either function is missing,
    // available() is false, and it must be asked first because query() and empty() call through
    // the pointers unchecked.
    ShellRecycleBin()
    {
        lib_ = LoadLibraryW(L"shell32.dll");
        if (lib_) {
            query_ = reinterpret_cast<decltype(&SHQueryRecycleBinW)>(GetProcAddress(lib_, "SHQueryRecycleBinW"));
            empty_ = reinterpret_cast<decltype(&SHEmptyRecycleBinW)>(GetProcAddress(lib_, "SHEmptyRecycleBinW"));
        }
    }
    ~ShellRecycleBin() override
    {
        // The function pointers lead into this library, so it stays loaded for the life of the
        // object.
        if (lib_)
            FreeLibrary(lib_);
    }
    bool available() const override { return lib_ && query_ && empty_; }
    long query(qint64 *bytes) override
    {
        SHQUERYRBINFO info;
        ZeroMemory(&info, sizeof info);
        // The shell uses cbSize to recognise the structure and rejects the call if it is not set.
        // The null path in the query stands for the bins on all drives.
        info.cbSize = sizeof info;
        const HRESULT hr = query_(nullptr, &info);
        *bytes = info.i64Size;
        return hr;
    }
    long empty() override
    {
        return empty_(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    }

private:
    HMODULE lib_ = nullptr;
    decltype(&SHQueryRecycleBinW) query_ = nullptr;
    decltype(&SHEmptyRecycleBinW) empty_ = nullptr;
};
#else
// No shell recycle bin on this system.
class AbsentRecycleBin : public RecycleBin
{
public:
    bool available() const override { return false; }
    long query(qint64 *bytes) override
    {
        *bytes = 0;
        return -1;
    }
    long empty() override { return -1; }
};
#endif

} // namespace

std::unique_ptr<RecycleBin> systemRecycleBin()
{
#ifdef Q_OS_WIN
    return std::make_unique<ShellRecycleBin>();
#else
    return std::make_unique<AbsentRecycleBin>();
#endif
}

CleanResult cleanRecyleWin()
{
    const std::unique_ptr<RecycleBin> bin = systemRecycleBin();
    return cleanRecyleWin(*bin);
}

// The size is asked for before emptying, since the bin cannot tell it afterwards. A failed query
// returns failure and leaves the bin as it is.
CleanResult cleanRecyleWin(RecycleBin &bin)
{
    if (!bin.available())
        throw std::runtime_error("The shell library shell32 with its recycle-bin calls is not available");
    qint64 size = 0;
    if (bin.query(&size) != 0)
        return {false, 0};
    bin.empty();
    return {true, qMax<qint64>(0, size)};
}

namespace {

// Empties one freedesktop trash folder: files/ and info/ (both kept) and the size cache. The
// record of an entry that could not be removed stays with it.
qint64 emptyTrashFolder(const cleanfs::Folder &trash)
{
    qint64 freed = 0;
    // Names in files/ that could not be removed. files/ must be handled before info/, because the
    // second pass looks here to decide which records to keep.
    QSet<QString> kept;
    for (const QString &part : {QStringLiteral("files"), QStringLiteral("info")}) {
        QString error;
        int err = 0;
        const cleanfs::Folder dir = trash.sub(part, &error, &err);
        if (!dir.isOpen()) {
            // A missing subfolder is normal for a trash that was never used, so only other errors
            // are logged.
            if (err != ENOENT)
                logError(QStringLiteral("Error accessing ") + logSafe(trash.pathOf(part)) + ": " + error);
            continue;
        }
        const QStringList names = dir.list(&error, &err);
        if (err)
            logError(QStringLiteral("Error accessing ") + logSafe(dir.path()) + ": " + error);
        for (const QString &name : names) {
            // ".trashinfo" has 10 characters, so "a.txt.trashinfo" is compared as "a.txt". If that
            // entry is still in files/, its record stays, since it holds the original place needed
            // for restoring.
            if (part == QLatin1String("info") && name.endsWith(QLatin1String(".trashinfo"))
                && kept.contains(name.chopped(10)))
                continue;
            const cleanfs::Removal r = dir.remove(name);
            // Added even if the entry was not removed completely, so what was freed from a partly
            // deleted folder counts.
            freed += r.freed;
            if (!r.removed) {
                kept.insert(name);
                logError(QStringLiteral("Error removing ") + logSafe(dir.pathOf(name)) + ": " + r.error);
            }
        }
    }
    if (trash.stat(QStringLiteral("directorysizes")).exists()) {
        const cleanfs::Removal r = trash.remove(QStringLiteral("directorysizes"));
        freed += r.freed;
        if (!r.removed)
            logError(QStringLiteral("Error removing ") + logSafe(r.errorPath) + ": " + r.error);
    }
    return freed;
}

} // namespace

CleanResult cleanTrashLinux()
{
    return cleanTrashLinux(CleanEnv::system());
}

// Works in two passes: the first opens, checks and records every trash folder, the second empties
// them. Opened folders are kept and passed on, not looked up by path again.
CleanResult cleanTrashLinux(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Linux"), "cleanTrashLinux");
    const QString home = env.checkedHome();
    const QString uid = QString::number(env.uid);

    struct Candidate
    {
        QString path;
        QString stickyParent; // the shared ".Trash" a per-user folder lies in
    };
    QList<Candidate> candidates;
    const QString data = cleanfs::xdgFolder(env, QStringLiteral("XDG_DATA_HOME"), home, QStringLiteral(".local/share"));
    if (!data.isEmpty())
        candidates << Candidate{data + QStringLiteral("/Trash"), {}};
    for (const QString &mount : env.mounts()) {
        const QString top = QDir::cleanPath(mount);
        // The root mount is turned into an empty prefix so that the path reads "/.Trash" and not
        // "//.Trash". For /media/usb and uid 1000 the candidates are /media/usb/.Trash/1000 and
        // /media/usb/.Trash-1000.
        const QString shared = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash");
        candidates << Candidate{shared + QLatin1Char('/') + uid, shared}
                   << Candidate{shared + QLatin1Char('-') + uid, {}};
    }

    std::vector<cleanfs::Folder> folders;
    QSet<QPair<quint64, quint64>> seen;
    QStringList paths;
    for (const Candidate &c : candidates) {
        if (!cleanfs::present(c.path))
            continue;
        bool unsafe = false;
        QString error;
        int err = 0;
        if (!c.stickyParent.isEmpty()) {
            const cleanfs::Folder parent = cleanfs::openChecked(env, c.stickyParent, false, &unsafe, &error, &err);
            // The freedesktop rules demand the sticky bit on a shared .Trash: without it, users
            // who may write there could rename or replace each other's folders. Such a parent is
            // skipped together with the user's folder in it.
            if (!parent.isOpen() || !parent.sticky()) {
                cleanfs::logSkipped(c.stickyParent, parent.isOpen() ? QStringLiteral("not sticky") : error);
                continue;
            }
        }
        cleanfs::Folder f = cleanfs::openChecked(env, c.path, true, &unsafe, &error, &err);
        if (!f.isOpen()) {
            if (unsafe)
                cleanfs::logSkipped(c.path, error);
            else
                logError(QStringLiteral("Error accessing ") + logSafe(c.path) + ": " + error);
            continue;
        }
        // Device and inode identify the folder itself, so one that is reachable by two paths, as
        // with a bind mount, is emptied and counted once.
        const QPair<quint64, quint64> id(f.dev(), f.ino());
        if (seen.contains(id))
            continue;
        seen.insert(id);
        paths << f.path();
        folders.push_back(std::move(f));
    }
    logTrashLocations(paths);
    qint64 freed = 0;
    for (const cleanfs::Folder &f : folders)
        freed += emptyTrashFolder(f);
    return {true, freed};
}

CleanResult cleanTmpLinux()
{
    return cleanTmpLinux(CleanEnv::system());
}

// Opens and identifies the folders first, logs the list, then cleans. The cache folder comes first
// in the list and is still cleaned when running as root, while the shared folders are skipped
// then.
CleanResult cleanTmpLinux(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Linux"), "cleanTmpLinux");
    const QString home = env.checkedHome();
    QList<Location> locations;
    const QString cache = cleanfs::xdgFolder(env, QStringLiteral("XDG_CACHE_HOME"), home, QStringLiteral(".cache"));
    if (!cache.isEmpty())
        locations << Location{cache, RootKind::Home};
    locations << Location{env.sysPath(QStringLiteral("/tmp")), RootKind::Shared}
              << Location{env.sysPath(QStringLiteral("/var/tmp")), RootKind::Shared};
    const QString tmpdir = env.var(QStringLiteral("TMPDIR"));
    // A TMPDIR folder is entered as shared, so only entries owned by the user are removed, even if
    // others write there too.
    if (!tmpdir.isEmpty() && cleanfs::usableEnvRoot(env, tmpdir))
        locations << Location{QDir::cleanPath(tmpdir), RootKind::Shared};

    std::vector<std::pair<Location, cleanfs::Folder>> opened;
    QSet<QPair<quint64, quint64>> seen;
    QStringList shown;
    for (const Location &loc : locations) {
        if (!cleanfs::exists(loc.path))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        cleanfs::Folder f = cleanfs::openChecked(env, loc.path, loc.kind == RootKind::Home, &unsafe, &error, &err);
        if (!f.isOpen()) {
            if (unsafe)
                cleanfs::logSkipped(loc.path, error);
            else if (err != EACCES)
                logError(QStringLiteral("Error accessing ") + logSafe(loc.path) + ": " + error);
            continue;
        }
        const QPair<quint64, quint64> id(f.dev(), f.ino());
        // A TMPDIR that is simply /tmp ends here, because the same folder was opened earlier in
        // the loop.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        shown << loc.path;
        opened.emplace_back(loc, std::move(f));
    }
    qInfo().noquote() << QStringLiteral("Identified temp directories: ") + cleanfs::quoteList(shown);

    qint64 freed = 0;
    for (const auto &[loc, dir] : opened) {
        if (sharedSkipped(env, loc))
            continue;
        QString error;
        int err = 0;
        const QStringList names = dir.list(&error, &err);
        if (err) {
            logError(QStringLiteral("Error accessing ") + logSafe(loc.path) + ": " + error);
            continue;
        }
        for (const QString &name : names) {
            if (foreignEntry(env, loc, dir, name))
                continue;
            const cleanfs::Removal r = dir.remove(name);
            // Counts what was really freed, including from entries that were removed only in part.
            // The macOS and Windows cleaners count whole entries only.
            freed += r.freed;
            if (!r.removed)
                logError(QStringLiteral("Error deleting ") + logSafe(dir.pathOf(name)) + ": " + r.error);
        }
    }
    return {true, freed};
}

// Decided when the program is built. A system that is neither Windows nor macOS is treated as
// Linux.
CleanPlatform cleanPlatform()
{
#if defined(Q_OS_WIN)
    return CleanPlatform::Windows;
#elif defined(Q_OS_MACOS)
    return CleanPlatform::MacOS;
#else
    return CleanPlatform::Linux;
#endif
}

// The cleaners are wrapped in lambdas because their names are overloaded and could not be stored
// as they are. Each lambda picks the overload that works on the real system. Nothing is run here.
QList<CleanTarget> cleanTargets(CleanPlatform platform)
{
    const auto browsers = [] { return cleanBrowsers(); };
    switch (platform) {
    case CleanPlatform::Windows:
        return {{QStringLiteral("Empty Recycle Bin"), [] { return cleanRecyleWin(); }, true},
                {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpWin(); }, true},
                {QStringLiteral("Web Browser Cache"), browsers, false}};
    case CleanPlatform::MacOS:
        return {{QStringLiteral("Empty Trash"), [] { return cleanTrashMac(); }, true},
                {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpMac(); }, true},
                {QStringLiteral("Web Browser Cache"), browsers, false}};
    case CleanPlatform::Linux:
        // Linux leaves the switch and uses the list below, which also gives the function a result
        // for a value outside the enumeration.
        break;
    }
    return {{QStringLiteral("Empty Trash"), [] { return cleanTrashLinux(); }, true},
            {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpLinux(); }, true},
            {QStringLiteral("Web Browser Cache"), browsers, false}};
}

QString cleanLogLine(const QString &label, const CleanResult &result)
{
    if (!result.success)
        return label + QStringLiteral(" - Failed");
    return label + QStringLiteral(" - Success, free size ") + formatBytes(result.freed);
}

// Runs the targets in order and passes one result line for each that returns. A target that
// reports failure does not stop the others, but an exception does: it is logged, gets no line, and
// the rest are not run. An empty list gives true.
bool runCleanTargets(const QList<CleanTarget> &targets, const std::function<void(const QString &)> &line)
{
    bool all = true;
    for (const CleanTarget &t : targets) {
        try {
            qInfo().noquote() << QStringLiteral("Executing clean task: ") + t.label;
            const CleanResult r = t.func();
            // The target has already run by now, so an earlier failure cannot cause a later one to
            // be skipped by the short-circuit.
            all = all && r.success;
            line(cleanLogLine(t.label, r));
        } catch (const std::exception &e) {
            logError(QStringLiteral("Error occurred while executing ") + t.label + ": "
                     + logSafe(QString::fromLocal8Bit(e.what())));
            return false;
        } catch (...) {
            logError(QStringLiteral("Error occurred while executing ") + t.label + ": unknown error");
            return false;
        }
    }
    return all;
}
