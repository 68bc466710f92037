#pragma once
// The .enca file format and its encryption and decryption engines.
#include "tools/files/fileio.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>

namespace misc {

// ---- .enca format: 72-byte header, AES-256-GCM ciphertext, 16-byte tag ----
inline constexpr std::array<char, 4> MAGIC = {'E', 'N', 'C', 'A'};
inline constexpr quint8 VERSION = 1;
inline constexpr quint8 KDF_SCRYPT = 1;
inline constexpr int HEADER_SIZE = 72;
inline constexpr int TAG_SIZE = 16;
inline constexpr quint32 DEFAULT_CHUNK = 4194304;
inline constexpr quint32 kScryptN = 16384;
inline constexpr quint8 kScryptR = 8;
inline constexpr quint8 kScryptP = 1;
inline constexpr int KEY_LEN = 32;
inline constexpr int SALT_LEN = 32;
inline constexpr int NONCE_LEN = 12;

// Largest values a header may carry; anything above is refused before key derivation.
inline constexpr quint32 MAX_SCRYPT_N = 1u << 20;
inline constexpr quint8 MAX_SCRYPT_R = 32;
inline constexpr quint8 MAX_SCRYPT_P = 16;
inline constexpr quint32 MAX_CHUNK = 64u << 20;
// Largest cost of the key derivation a header may ask for: its memory (128 N r bytes) and its
// work (N r p), sixteen times what new files use.
inline constexpr quint64 MAX_SCRYPT_MEMORY = 256ull << 20;
inline constexpr quint64 MAX_SCRYPT_WORK = quint64(kScryptN) * kScryptR * kScryptP * 16;
// Memory the key derivation may use: the largest cost above and scrypt's own blocks.
inline constexpr quint64 SCRYPT_MAXMEM = MAX_SCRYPT_MEMORY + (1ull << 20);
// Smallest read of the body, whatever chunk size the header gives.
inline constexpr quint64 MIN_READ = 65536;

// Messages of the decryption engine.
inline const QString DECRYPT_FAILED =
    QStringLiteral("Decryption failed — wrong password or file has been tampered with");

struct Header
{
    quint32 scrypt_N = 0;
    quint8 scrypt_r = 0;
    quint8 scrypt_p = 0;
    QByteArray salt;
    QByteArray nonce;
    quint64 orig_size = 0;
    quint32 chunk_size = 0;

    Header() = default;
    Header(quint32 N, quint8 r, quint8 p, QByteArray salt, QByteArray nonce, quint64 origSize,
            quint32 chunkSize);

    // The 72 header bytes; AssertionError "Header size mismatch: <n>" when salt or nonce have
    // the wrong length.
    QByteArray pack() const;
    // Reads the first 72 bytes of raw; ValueError with the format's messages, then with a
    // bounds message for parameters beyond the limits above.
    static Header unpack(const QByteArray &raw);
};

// A derived key, wiped when destroyed.
struct Key
{
    std::array<unsigned char, KEY_LEN> bytes{};
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key();
};

// scrypt (RFC 7914) of the UTF-8 password; ValueError when the parameters are refused.
std::unique_ptr<Key> _derive_key(const QString &password, const QByteArray &salt,
                                 quint64 N = kScryptN, quint64 r = kScryptR, quint64 p = kScryptP);

// Every engine checks `control` once per chunk: once it is cancelled the engine throws
// Cancelled and leaves nothing behind.

// Encrypts src into the new file dst. Reports progress at most once a second (no final
// report). Throws on every failure; dst must not exist. Returns true. With `placed`, dst is a
// name the program chose: should another process take it meanwhile, the next free " - n" name
// is used, and `placed` gets the name used.
bool encryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {},
                 const TaskControl &control = TaskControl::none(), QString *placed = nullptr);
// Decrypts the .enca file src into the new file dst; the plain text reaches dst only after the
// tag was verified. Header errors, DECRYPT_FAILED or file errors are thrown. Returns true.
// `placed` as for encryptFile.
bool decryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {},
                 const TaskControl &control = TaskControl::none(), QString *placed = nullptr);

} // namespace misc
