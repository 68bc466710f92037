/*
 * Computes checksums of a file as hex text and writes them into a text report. CRC32, XXH64 and
 * the OpenSSL digests share one small interface, fed block by block and finished once. A single
 * digest runs in a plain read loop on the calling thread. Several digests of the same file share
 * one pass over it: the caller reads blocks into a ring while worker threads feed the hashers,
 * coordinated by one mutex and one condition variable. The report functions then pair labels with
 * digests and store the text under a claimed name.
 */
#include "tools/files/digests.h"

#include "core/output.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace misc {

namespace {

// Also the size of each ring buffer in fileDigests, so a larger value raises its memory use
// eightfold.
constexpr qint64 HASH_CHUNK = 1048576;

// Call update any number of times, then hexdigest once, as finishing may end the state. update
// reports failure by its result and is noexcept because it runs inside worker threads, where an
// escaping exception would terminate the program.
class Hasher
{
public:
    virtual ~Hasher() = default;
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
        const char *name = nullptr;
        for (const auto &[ours, theirs] : HASH_NAMES)
            if (algo == QLatin1String(ours))
                name = theirs;
        // m_md stays null both for a name missing from the table and for a digest the library
        // cannot supply; either ends in the same ValueError.
        if (name)
            m_md = EVP_MD_fetch(nullptr, name, nullptr);
        if (!m_md) {
            ERR_clear_error();
            throw ValueError(QStringLiteral("Unsupported hash algorithm: ") + algo);
        }
        m_ctx = EVP_MD_CTX_new();
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1) {
            // The destructor does not run when a constructor throws, so both objects are released
            // here; the two free functions accept null.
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
        // The running value goes back in with each block. It starts at 0, so an empty file gives
        // 00000000.
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), z_size_t(size));
        return true;
    }
    QString hexdigest() override
    {
        // uLong can be 64 bits wide, hence the cut to 32. Leading zeros are kept: 0x1a2b becomes
        // 00001a2b.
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
        // The canonical form is big-endian, so the text does not depend on the machine's byte
        // order.
        XXH64_canonicalFromHash(&canonical, XXH64_digest(m_state));
        return hexOf(canonical.digest, sizeof(canonical.digest));
    }

private:
    XXH64_state_t *m_state = nullptr;
};

// Labels match exactly, case included, and differ from the names hashFile takes: "SHA-256" here,
// "sha256" there.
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

// The file to hash, opened and checked (a regular file, measured).
InFile openSource(const QString &filePath)
{
    return InFile(filePath, QStringLiteral("read"));
}

// Feeds the whole file to one hasher in pieces of HASH_CHUNK bytes.
QString digestOf(InFile &in, Hasher &hasher, const TaskControl &control = TaskControl::none())
{
    Buffer buf(HASH_CHUNK);
    for (;;) {
        // Checked before each read, so a cancel request waits for at most one block.
        checkCancelled(control, in.path());
        const qint64 n = in.read(buf.data.get(), buf.size);
        if (n == 0)
            break;
        if (!hasher.update(buf.data.get(), n))
            throw Error(QStringLiteral("Hash computation failed: %1").arg(in.path()));
    }
    return hasher.hexdigest();
}

} // namespace

// Takes the names in HASH_NAMES only; CRC32 and XXH64 have functions of their own.
QString hashFile(const QString &filePath, const QString &algo)
{
    // Anything but an existing regular file fails before the algorithm's name is looked at; a
    // regular file that cannot be opened fails after it.
    std::optional<InFile> in;
    std::exception_ptr openError;
    try {
        in.emplace(filePath, QStringLiteral("read"));
    } catch (const Error &) {
        if (!QFileInfo(filePath).isFile())
            throw FileNotFoundError(filePath + QStringLiteral(" not found"));
        // Kept until the hasher exists: for an unreadable regular file with an unknown algorithm
        // the caller gets the ValueError, for a missing file the FileNotFoundError.
        openError = std::current_exception();
    }
    EvpHasher hasher(algo);
    if (openError)
        std::rethrow_exception(openError);
    return digestOf(*in, hasher);
}

QString fileCRC32(const QString &filePath)
{
    InFile in = openSource(filePath);
    Crc32Hasher hasher;
    return digestOf(in, hasher);
}

// Unlike fileCRC32, which lets exceptions through, this logs a std::exception and returns a null
// string, so callers must test the result.
QString fileXXH64(const QString &filePath)
{
    try {
        InFile in = openSource(filePath);
        Xxh64Hasher hasher;
        return digestOf(in, hasher);
    } catch (const std::exception &e) {
        qCritical("%s", qUtf8Printable(QStringLiteral("ERR - calculate file hash: ") + QString::fromUtf8(e.what())));
        return QString();
    }
}

// Returns one digest per label, in label order. The file is opened first, so a file that cannot be
// opened fails even with no labels or with an unsupported one.
QStringList fileDigests(const QString &filePath, const QStringList &labels, const TaskControl &control)
{
    InFile in = openSource(filePath);
    std::vector<std::unique_ptr<Hasher>> hashers;
    for (const QString &label : labels)
        hashers.push_back(hasherForLabel(label));
    QStringList digests;
    if (hashers.empty())
        return digests;
    if (hashers.size() == 1) {
        digests.append(digestOf(in, *hashers.front(), control));
        return digests;
    }

    // One reader fills a ring of buffers; a few threads feed the hashers, each thread taking the
    // free hasher furthest behind, so the slowest digest is always being worked on. A buffer is
    // refilled once every hasher has passed it.
    constexpr quint64 SLOTS = 8;
    // Blocks a thread may hash before it takes the lock again and chooses anew.
    constexpr quint64 BATCH = 2;
    const size_t workers = hashers.size();
    // Half the cores, but at least 1 and at most 4 or the number of hashers: 16 cores and 3
    // hashers give 3 threads. An unknown core count is reported as 0 and gives 1.
    const size_t threadCount =
        std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, std::min<size_t>(4, workers));
    std::vector<Buffer> ring;
    for (quint64 k = 0; k < SLOTS; ++k)
        ring.emplace_back(HASH_CHUNK);
    qint64 lens[SLOTS] = {};
    std::mutex mutex;
    std::condition_variable changed;
    quint64 published = 0; // blocks ready; an empty block ends the file
    std::vector<quint64> pos(workers, 0); // next block of each hasher
    // char rather than bool: failed is written without the lock, and the packed bits of
    // vector<bool> would make threads working on different hashers race.
    std::vector<char> busy(workers, 0), finished(workers, 0), failed(workers, 0);
    // Call with the mutex held. Finished hashers are left out; once all are finished the result is
    // the largest quint64, so the reader never waits for them.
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
            // With positions 5, 3, 4, six blocks published and the second hasher busy, the third
            // is picked. Ties go to the lower index.
            for (size_t h = 0; h < workers; ++h)
                if (!busy[h] && !finished[h] && pos[h] < published && (pick == workers || pos[h] < pos[pick]))
                    pick = h;
            if (std::all_of(finished.begin(), finished.end(), [](char f) { return f; }))
                return;
            if (pick == workers) {
                changed.wait(lock);
                continue;
            }
            // The busy mark gives this thread sole use of the hasher while the lock is released;
            // blocks must also reach a hasher in file order.
            busy[pick] = 1;
            // At position 3 with 4 blocks published only block 3 is taken; with 9 published,
            // blocks 3 and 4.
            const quint64 from = pos[pick], to = std::min(published, from + BATCH);
            lock.unlock();
            bool ended = false;
            quint64 seq = from;
            for (; seq < to && !ended; ++seq) {
                const quint64 slot = seq % SLOTS;
                // A failed hasher still steps through the blocks, since the reader would otherwise
                // wait forever for it to free a slot.
                if (lens[slot] == 0)
                    ended = true;
                else if (!failed[pick] && !hashers[pick]->update(ring[slot].data.get(), lens[slot]))
                    failed[pick] = 1;
            }
            lock.lock();
            // Moved only after hashing: until then the old position keeps the reader from
            // refilling these slots. The notification wakes the reader as well as idle workers.
            pos[pick] = seq;
            busy[pick] = 0;
            finished[pick] = ended;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t i = 0; i < threadCount; ++i)
            threads.emplace_back(work);
    } catch (...) {
        // If some threads did start, the work goes on with those; even one can serve all hashers.
        if (threads.empty())
            throw Error(QStringLiteral("Cannot start the hashing threads"));
    }
    std::exception_ptr readError;
    for (quint64 seq = 0;; ++seq) {
        const quint64 slot = seq % SLOTS;
        if (seq >= SLOTS) {
            std::unique_lock lock(mutex);
            // Block 8 reuses the slot of block 0, so every unfinished hasher must have reached
            // position 1 or beyond. The first eight blocks need no wait.
            changed.wait(lock, [&] { return lowest() > seq - SLOTS; });
        }
        qint64 n = 0;
        try {
            checkCancelled(control, filePath);
            n = in.read(ring[slot].data.get(), HASH_CHUNK);
        } catch (...) {
            // n is still 0 here, so the failure or cancellation is published as the end of the
            // file and the workers finish normally. Throwing at once would destroy running threads
            // and terminate the program.
            readError = std::current_exception();
        }
        {
            // Workers read lens without the lock; that works because the length is stored before
            // published covers the block, and the slot is not reused until they have passed it.
            std::lock_guard lock(mutex);
            lens[slot] = n;
            published = seq + 1;
        }
        changed.notify_all();
        if (n == 0)
            break;
    }
    // After the joins, failed and the hashers belong to this thread alone. A read error is
    // rethrown before any digest is taken, so no digest of a partial file is returned.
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

// Gives the path, a blank line, then one "label: digest" line per pair; if the lists differ in
// length, the surplus is dropped.
QString checksumReportText(const QString &inPath, const QStringList &labels,
                           const QStringList &digests)
{
    QString text = inPath + QStringLiteral("\n\n");
    for (qsizetype i = 0; i < labels.size() && i < digests.size(); ++i)
        text += labels[i] + QStringLiteral(": ") + digests[i] + QLatin1Char('\n');
    return text;
}

QString writeChecksumReport(const QString &outputDir, const QString &inPath, const QString &text)
{
    const QString wished = QDir(outputDir).filePath(fileStem(QFileInfo(inPath).fileName()) + QStringLiteral(".txt"));
    // Declared before the output file, so it is destroyed after it and the claim lasts until the
    // output is done with.
    const NameClaim claim(claimFileName(wished));
    if (claim.isEmpty())
        throw OSError(QStringLiteral("Cannot choose a free name for %1").arg(wished));
    QString content = text;
    if (WIN)
        content.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    OutputFile out(claim.path(), OutputFile::Naming::Chosen);
    openOutput(out);
    writeOutput(out, content.toUtf8());
    // The path returned is the one commitOutput reports, not the one first wished for.
    QString placed;
    commitOutput(out, &placed);
    return placed;
}

} // namespace misc
