/*
 * Starts one edition of the program and holds its identity, folders and encrypted settings.
 * start() makes the QApplication, then setUpEdition() creates the edition named by the caller,
 * opens its log, loads its settings and applies the theme; after that the tools are loaded and the
 * controller runs until quit. The order matters because later steps read the globals APP and
 * PROFILE, and the settings need the edition's numbers and file path. Settings are merged over the
 * defaults at load, and each change rewrites the whole file.
 */
#include "app/products.h"
#include "app/main.h"
#include "core/leftovers.h"
#include "core/appearance.h"
#include "core/log.h"
#include "core/profilekey.h"
#include "platform/platform.h"
#include "widgets/style.h"
#include "app/toolSet.h"
#include "widgets/tools.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Both are null until setUpEdition() fills them, APP first because PROFILE is built from it.
// Nothing here deletes them.
Base *APP = nullptr;
Profile *PROFILE = nullptr;

// ---------------------------------------------------------------------------------------------
// Editions

const EditionInfo QoUltra::info{"QoUltra", ProductList::Ultra, "Ostrel qoUltra", &Icons::qoUltra, 1011, 1012, "qo-ultra/"};
// The icon is kept as a function address and called when a Base is constructed, so building these
// static objects runs no icon code.
const EditionInfo QoImage::info{"QoImage", ProductList::Image, "Ostrel qoImage", &Icons::qoImage, 1013, 1014, "qo-image/"};
const EditionInfo QoAudio::info{"QoAudio", ProductList::Audio, "Ostrel qoAudio", &Icons::qoAudio, 1015, 1016, "qo-audio/"};
const EditionInfo QoVideo::info{"QoVideo", ProductList::Video, "Ostrel qoVideo", &Icons::qoVideo, 1017, 1018, "qo-video/"};
const EditionInfo QoBook::info{"QoBook", ProductList::Book, "Ostrel qoBook", &Icons::qoBook, 1019, 1020, "qo-book/"};
const EditionInfo QoPDF::info{"QoPDF", ProductList::Pdf, "Ostrel qoPDF", &Icons::qoPDF, 1021, 1022, "qo-pdf/"};
const EditionInfo QoTool::info{"QoTool", ProductList::Tool, "Ostrel qoTool", &Icons::qoTool, 1023, 1024, "qo-tool/"};

// productName copies title, so title has to be declared before it in the class: members are
// initialised in declaration order. For QoImage the link is the website address followed by
// "qo-image/".
Base::Base(const EditionInfo &info)
    : className(QString::fromLatin1(info.className)), id(info.id), title(QString::fromLatin1(info.title)),
      productName(title), icon(info.icon()), pid(info.pid()),
      productLink(website + QString::fromLatin1(info.pagePath))
{
    // Missing folders are created in this order; the first failure stops the rest.
    for (const QString &path : {profilePath(), outputPath(), thumbnailPath(), logPath()}) {
        if (QFileInfo::exists(path))
            continue;
        std::error_code ec;
        // Creates missing parent folders too. With the error code argument a failure is reported
        // through ec instead of an exception, so the edition object is still constructed.
        std::filesystem::create_directories(QFile::encodeName(path).toStdString(), ec);
        if (ec) {
            qCritical().noquote() << QStringLiteral("Create defaut directories failed - ")
                    + QString::fromLocal8Bit(ec.message()) + QStringLiteral(": '") + path + QLatin1Char('\'');
            return;
        }
    }
}

QString Base::profilePath() const
{
    // The class name keeps editions apart: QoImage and QoAudio get separate folders, and with them
    // separate settings, thumbnails and logs.
    return QDir(PROFILEPATH()).filePath(className);
}

QString Base::outputPath() const
{
    return QDir(doc_path()).filePath(className);
}

QString Base::profile() const
{
    return QDir(profilePath()).filePath(QStringLiteral("profile"));
}

QString Base::thumbnailPath() const
{
    return QDir(profilePath()).filePath(QStringLiteral("thumbnails"));
}

QString Base::logPath() const
{
    return QDir(profilePath()).filePath(QStringLiteral("log"));
}

const QList<const EditionInfo *> &editions()
{
    static const QList<const EditionInfo *> list = {&QoUltra::info, &QoImage::info, &QoAudio::info, &QoVideo::info,
                                                    &QoBook::info,  &QoPDF::info,   &QoTool::info};
    return list;
}

std::unique_ptr<Base> createEdition(const QString &name)
{
    // Names must match exactly, including case: "QoImage" is found, "qoimage" is not. An unknown
    // name ends in the null result below, which makes setUpEdition() answer false.
    if (name == QLatin1String(QoUltra::info.className)) return std::make_unique<QoUltra>();
    if (name == QLatin1String(QoImage::info.className)) return std::make_unique<QoImage>();
    if (name == QLatin1String(QoAudio::info.className)) return std::make_unique<QoAudio>();
    if (name == QLatin1String(QoVideo::info.className)) return std::make_unique<QoVideo>();
    if (name == QLatin1String(QoBook::info.className)) return std::make_unique<QoBook>();
    if (name == QLatin1String(QoPDF::info.className)) return std::make_unique<QoPDF>();
    if (name == QLatin1String(QoTool::info.className)) return std::make_unique<QoTool>();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings store

namespace {

// AES-256-CFB8 with the key and vector of (pid, plat); empty result on a cipher failure.
QByteArray cfb8(const QByteArray &in, int pid, int plat, bool encrypt)
{
    const auto [key, iv] = key_iv(pid, plat);
    // The context is freed on every way out, including the exception below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // CFB8 gives as many bytes as it gets, so the 16 extra bytes are only room to spare: 100 bytes
    // in use a buffer of 116, cut back to 100 at the end.
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    int len = 0, tail = 0;
    // The calls run in order and the first failure skips the rest and throws. The callers that
    // load and save settings catch this and log it.
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cfb8(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0) != 1
        || EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                            reinterpret_cast<const unsigned char *>(in.constData()), int(in.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1)
        throw std::runtime_error("AES-256-CFB8 failed");
    out.truncate(len + tail);
    return out;
}

// Moves a settings file that cannot be decoded to a name beside it
// ("profile.damaged-20240501-130203"), so that saving the defaults does not destroy what the user
// had. Answers where it went, or "" (logged) when it could not be moved and stays in place.
QString moveAside(const QString &path)
{
    // The time goes down to the second, so two moves within one second want the same name; the
    // loop below then tries the endings "-2", "-3" and so on.
    const QString base = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString error;
    for (int n = 1; n <= 100; ++n) {
        const QString aside = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        int code = 0;
        // The rename refuses to replace an existing file, so an earlier damaged profile is not
        // lost.
        if (platform::renameNoReplace(path, aside, &error, &code)) {
            qWarning().noquote() << QStringLiteral("The damaged profile was moved to ") + aside;
            return aside;
        }
        // Another name helps only when this one is taken. Any other error, such as missing rights,
        // would repeat, so the loop ends.
        if (code != EEXIST)
            break;
    }
    qCritical().noquote() << QStringLiteral("ERR - load profile: the damaged profile stays in place: ") + error;
    return {};
}

} // namespace

QByteArray Profile::encrypt(const QByteArray &plain, int pid, int plat)
{
    return cfb8(plain, pid, plat, true);
}

QByteArray Profile::decrypt(const QByteArray &cipher, int pid, int plat)
{
    // CFB8 carries no integrity check: a wrong key or altered bytes yield garbage rather than an
    // error. It is the JSON parser in the constructor that notices.
    return cfb8(cipher, pid, plat, false);
}

Profile::Profile(const Base &product, Json defaults)
    : conf_data(std::move(defaults)), pid(product.pid), plat(product.plat), profile(product.profile())
{
    bool keepFile = false;
    if (QFileInfo::exists(profile)) {
        // Starts as an empty object, so a file that can't be read passes the object check below
        // and leaves the defaults unchanged.
        Json loaded = Json::object();
        bool damaged = false;
        QFile file(profile);
        if (!file.open(QIODevice::ReadOnly)) {
            // The user's file may be fine; a passing read error must not replace it.
            qCritical().noquote() << QStringLiteral("ERR - load profile: ") + file.errorString();
            keepFile = true;
        } else {
            const QByteArray cipher = file.readAll();
            // readAll() returns whatever it got before an error, so a partial read has to be
            // caught here; otherwise it would be taken for a damaged profile and moved away.
            if (file.error() != QFileDevice::NoError) {
                qCritical().noquote() << QStringLiteral("ERR - load profile: ") + file.errorString();
                keepFile = true;
            } else {
                try {
                    const QByteArray plain = decrypt(cipher, pid, plat);
                    loaded = Json::parse(plain.constData(), plain.constData() + plain.size());
                } catch (const std::exception &e) {
                    qCritical().noquote() << QStringLiteral("ERR - load profile: ") + forLog(QString::fromUtf8(e.what()));
                    loaded = Json::object();
                    // An empty file also fails to parse, but there is nothing in it to keep, so it
                    // is simply overwritten with the defaults.
                    damaged = !cipher.isEmpty();
                }
            }
        }
        // Reached by valid JSON of another kind, for example a list. It is set aside just like
        // text that doesn't parse.
        if (!loaded.is_object()) {
            qCritical().noquote() << QStringLiteral("ERR - load profile2: the profile is not a JSON object");
            damaged = true;
        } else {
            // Only keys that have a default are taken over. A file with "theme": "dark" and an
            // unknown key changes the theme, drops the unknown key and leaves the other defaults.
            // Value types aren't checked here, so text() and textList() check them on reading.
            for (auto it = loaded.begin(); it != loaded.end(); ++it)
                if (conf_data.contains(it.key()))
                    conf_data[it.key()] = it.value();
        }
        // What cannot be decoded is kept beside the new file (an empty file holds nothing).
        if (damaged && moveAside(profile).isEmpty())
            keepFile = true;
    }
    // Writes the merged settings back, which creates the file on a first run and adds settings
    // that an existing file lacks.
    if (!keepFile)
        save();
}

const Json &Profile::operator[](const QString &key) const
{
    // A missing key throws instead of being inserted; callers that aren't sure ask contains()
    // first.
    const auto it = conf_data.find(key.toStdString());
    if (it == conf_data.end())
        throw std::out_of_range("no setting " + key.toStdString());
    return *it;
}

bool Profile::contains(const QString &key) const
{
    return conf_data.contains(key.toStdString());
}

void Profile::set(const QString &key, Json value)
{
    // The new value holds in memory even if writing fails; save() logs the failure and its answer
    // is not passed on.
    conf_data[key.toStdString()] = std::move(value);
    save();
}

QString Profile::text(const QString &key, const QString &fallback) const
{
    const auto it = conf_data.find(key.toStdString());
    if (it == conf_data.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

QStringList Profile::textList(const QString &key) const
{
    const auto it = conf_data.find(key.toStdString());
    if (it == conf_data.end() || !it->is_array())
        return {};
    QStringList out;
    for (const Json &e : *it) {
        // One entry that isn't text makes the whole answer empty, so callers never get a partial
        // list.
        if (!e.is_string())
            return {};
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

bool Profile::save()
{
    try {
        const QByteArray cipher = encrypt(QByteArray::fromStdString(pyJsonDumps(conf_data)), pid, plat);
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or
        // short write leaves the previous settings file intact.
        QSaveFile file(profile);
        if (!file.open(QIODevice::WriteOnly) || file.write(cipher) != cipher.size() || !file.commit()) {
            qCritical().noquote() << QStringLiteral("ERR - save profile: ") + file.errorString();
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("ERR - save profile: ") + QString::fromUtf8(e.what());
        return false;
    }
}

QString Profile::repr() const
{
    return QString::fromStdString(pyJsonDumps(conf_data));
}

// ---------------------------------------------------------------------------------------------
// Start-up

QString chooseTheme(const Json &stored, const QString &current, const std::function<QString()> &osAppearance)
{
    // A stored "light" or "dark" is final. A missing or unknown value keeps the current theme, and
    // the desktop is asked only for "auto".
    if (stored == "light" || stored == "dark")
        return QString::fromStdString(stored.get<std::string>());
    if (stored != "auto")
        return current;
    const QString os = osAppearance().toLower();
    qInfo().noquote() << QStringLiteral("The OS theme is: ") + os;
    // The answer was lowered first, so "Dark" counts as "dark". Anything else the desktop reports
    // keeps the current theme.
    if (os == Theme::light || os == Theme::dark)
        return os;
    return current;
}

namespace {

// A value in the plain text form a log line shows (texts without quotes).
QString plainText(const Json &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(pyJsonDumps(v));
}

} // namespace

bool setUpEdition(const QString &name)
{
    std::unique_ptr<Base> edition = createEdition(name);
    if (!edition)
        return false;
    APP = edition.release();

    // Opened right after APP is set, since the path comes from it, and before the steps below
    // write their messages.
    initLog(APP->logPath());
    Json defaults = Json::object();
    // These keys also decide what survives loading: a setting without a default here is dropped by
    // the Profile constructor.
    defaults["outputPath"] = APP->outputPath().toStdString();
    defaults["theme"] = "auto";
    defaults["favorites"] = Json::array();
    qInfo().noquote() << "The software is running...";
    // What runs of instances that were killed left behind (temporaries, work folders).
    if (const int swept = sweepLeftovers(); swept > 0)
        qInfo().noquote() << QStringLiteral("Removed the leftovers of %1 ended run(s)").arg(swept);

    PROFILE = new Profile(*APP, std::move(defaults));
    const Json stored = PROFILE->contains(QStringLiteral("theme")) ? (*PROFILE)[QStringLiteral("theme")] : Json();
    qInfo().noquote() << QStringLiteral("The saved theme in profile is: ") + plainText(stored);

    Theme::setTheme(chooseTheme(stored, Theme::theme(), desktopAppearance));
    qInfo().noquote() << QStringLiteral("The software theme is: ") + Theme::theme();

    registerIconBundle();
    // The output folder is passed as a function that reads PROFILE at each call, so a folder
    // changed in the settings applies without setting the host again.
    BaseTool::host() = ToolHost{APP->id, APP->thumbnailPath(),
                                [] { return PROFILE->text(QStringLiteral("outputPath")); }};
    return true;
}

void start(const QString &name)
{
    initProcess();
    // Qt gets the program's name alone, never the command line.
    int argc = 1;
    // QApplication keeps referring to argc and argv for its whole life. They are declared before
    // it and are therefore destroyed after it.
    char programName[] = "ostrel";
    char *argv[] = {programName, nullptr};
    std::unique_ptr<QApplication> app;
    // An application object that already exists is used as it is, because Qt allows one per
    // process.
    if (!QCoreApplication::instance())
        app = std::make_unique<QApplication>(argc, argv);

    if (!setUpEdition(name))
        return;

    loadToolModules();
    // Declared after the application, so on return the controller and its widgets are destroyed
    // first, while the QApplication they need is still there.
    auto controller = std::make_unique<Main>();
    controller->run();

    // The listener reports to thChangeTheme(), which passes each change on through the event loop,
    // so it may signal from another thread.
    auto *listener = new platform::AppearanceListener(controller.get());
    QObject::connect(listener, &platform::AppearanceListener::changed, controller.get(), &Main::thChangeTheme);

    // At quit the tools' exit step cancels every run and waits a bounded time for them.
    QApplication::exec();
}
