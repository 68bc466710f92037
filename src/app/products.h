#pragma once
// Editions, the settings store and start-up.
//
// Globals: APP (the running edition) and PROFILE (its settings store) are set once by start()
// and never replaced; both are null before. Read them from any code that runs after start-up;
// PROFILE is used on the main thread only.
#include "core/editions.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QString>
#include <QStringList>
#include <memory>

class Base;
class Profile;

extern Base *APP;
extern Profile *PROFILE;


// Class-level constants of one edition. Each edition class holds one as `info`
// (QoTool::info.title) and the edition object copies them (APP->title).
struct EditionInfo
{
    const char *className;
    ProductList id;
    const char *title;
    QString (*icon)(); // the edition's fixed entry of Icons
    int pidWin;
    int pidMac;
    const char *pagePath;
    int pid() const { return WIN ? pidWin : MAC ? pidMac : 0; }
};

// An edition: constants plus the user's folders, which the constructor creates when missing.
class Base
{
public:
    static inline const QString brand = QStringLiteral("Ostrel");
    static inline const QString website = QStringLiteral("https://example.invalid/");
    static inline const QString apiLink = QStringLiteral("https://api.example.invalid/");
    static inline const QString contact = QStringLiteral("support@example.invalid");
    static constexpr int plat = WIN ? 1 : MAC ? 2 : 3;
    static inline const QString ver = QStringLiteral("1.24");

    virtual ~Base() = default;
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;

    const QString className;
    const ProductList id;
    const QString title;
    const QString productName; // same as title
    const QString icon;
    const int pid;
    const QString productLink;

    // Worked out at every read; no effect on disk.
    QString profilePath() const;   // PROFILEPATH/<class name>
    QString outputPath() const;    // documents/<class name>
    QString profile() const;       // profilePath/profile
    QString thumbnailPath() const; // profilePath/thumbnails
    QString logPath() const;       // profilePath/log

protected:
    explicit Base(const EditionInfo &info);
};

class QoUltra : public Base { public: static const EditionInfo info; QoUltra() : Base(info) {} };
class QoImage : public Base { public: static const EditionInfo info; QoImage() : Base(info) {} };
class QoAudio : public Base { public: static const EditionInfo info; QoAudio() : Base(info) {} };
class QoVideo : public Base { public: static const EditionInfo info; QoVideo() : Base(info) {} };
class QoBook : public Base { public: static const EditionInfo info; QoBook() : Base(info) {} };
class QoPDF : public Base { public: static const EditionInfo info; QoPDF() : Base(info) {} };
class QoTool : public Base { public: static const EditionInfo info; QoTool() : Base(info) {} };

// The editions in definition order.
const QList<const EditionInfo *> &editions();
// Constructs the edition whose class name is exactly `name` (creating its folders); null if none.
std::unique_ptr<Base> createEdition(const QString &name);

// The settings store: an ordered mapping mirrored, encrypted (AES-256-CFB8), in the edition's
// profile file. Every assignment rewrites the file (atomically). Main thread only.
class Profile
{
public:
    // Loads the profile file: values of known keys replace the defaults, other keys are dropped;
    // then writes the file back. Never fails (errors are logged). A file that cannot be decoded
    // is first moved aside ("profile.damaged-<yyyyMMdd-HHmmss>"); one that cannot be read at all
    // is left in place and not rewritten.
    Profile(const Base &product, Json conf_data);

    // The value stored under key; throws std::out_of_range when the key is not held.
    const Json &operator[](const QString &key) const;
    bool contains(const QString &key) const;
    // Stores value (adding the key at the end when new), then save().
    void set(const QString &key, Json value);
    // Type-checked readers: a value of another type counts as the fallback / an empty list.
    QString text(const QString &key, const QString &fallback = {}) const;
    QStringList textList(const QString &key) const;

    // Encrypts and writes the whole mapping. Errors are logged; the mapping is kept.
    bool save();
    // JSON text of the mapping (for logs).
    QString repr() const;
    const Json &data() const { return conf_data; }
    QString path() const { return profile; }

    // File content <-> plaintext with the key of (pid, plat). decrypt/encrypt are the same
    // length as their input (CFB8).
    static QByteArray encrypt(const QByteArray &plain, int pid, int plat);
    static QByteArray decrypt(const QByteArray &cipher, int pid, int plat);

private:
    Json conf_data;
    int pid;
    int plat;
    QString profile;
};

// Effective theme from the stored choice: "light"/"dark" as stored; "auto" asks osAppearance()
// (lower-cased; "light"/"dark" used, anything else keeps `current`); other values keep `current`.
QString chooseTheme(const Json &stored, const QString &current, const std::function<QString()> &osAppearance);

// Steps of start() up to the icon bundle, for a running Q(Gui)Application: finds the edition,
// sets APP, logging, PROFILE, the theme and registers the icons. False when no edition matches.
bool setUpEdition(const QString &name);

// Runs the edition with the given class name until its window closes; returns at once when no
// edition has that name. The command line is not read.
void start(const QString &name);
