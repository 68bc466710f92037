/*
 * Provides the pages that encrypt, decrypt, merge, split and hash files and switch the Windows
 * context menu. Each page has one static ToolClass record, which loadFileTools hands to the
 * catalogue. Constructing a page creates its input widgets and then runs setUI to style them. For
 * a run, takeInput copies widget values into the run's options; doTask works from these settings
 * instead of the widgets, calls the misc function and records the output path where there is one.
 * Encryption, decryption and merging claim an output name first and get the name finally used back
 * through placed.
 */
#include "tools/files/fileTools.h"

#include "core/output.h"
#include "core/text.h"
#include "platform/platform.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"
#include "widgets/ui.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QIntValidator>
#include <QRegularExpression>
#include <QSpacerItem>

#include <cmath>

namespace {

// Every desktop this build runs on.
constexpr bool FILE_TOOLS_SUPPORT = WIN || MAC || LINUX;

// Record template of the file-utility list pages.
template <class T>
ToolClass fileToolClass(const QString &className, const QString &name, const QString &description)
{
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = {ProductList::Ultra, ProductList::Tool};
    c.support = FILE_TOOLS_SUPPORT;
    if constexpr (std::is_base_of_v<BaseViewList, T>)
        c.initItem = BaseTool::defaultItem(false, false);
    return c;
}

// A list page whose running rows draw their progress.
template <class T>
ToolClass progressToolClass(const QString &className, const QString &name, const QString &description)
{
    ToolClass c = fileToolClass<T>(className, name, description);
    // Must follow fileToolClass, which sets initItem itself with the last flag off.
    c.initItem = BaseTool::defaultItem(false, true);
    return c;
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Claims a free name for an output file at wished (released when the claim ends); throws when
// there is none.
NameClaim claimOutput(const QString &wished)
{
    NameClaim out(claimFileName(wished));
    if (out.isEmpty())
        throw misc::OSError(QStringLiteral("Cannot choose a free name for %1").arg(wished));
    return out;
}

} // namespace

// ---------------------------------------------------------------- file lists

MetaMap BaseFileList::getMeta(const RecordPtr &)
{
    return {};
}

QStringList BaseFileList::getDisplay(const RecordPtr &item)
{
    return {pathStem(item->inPath), formatBytes(item->size)};
}

// Searches the text the first column shows. A page that shows another name must override both, as
// MergeFile does.
QStringList BaseFileList::searchList(const RecordPtr &item)
{
    return {pathStem(item->inPath)};
}

// ---------------------------------------------------------------- password pages

BasePasswordPage::BasePasswordPage(ToolClass &cls, QObject *parent) : BaseFileList(cls, parent)
{
    labPwd = new QLabel(::tr("Password"));
    layArea->addWidget(labPwd);
    txtPwd = new QLineEdit();
    txtPwd->setPlaceholderText(::tr("Enter your password"));
    txtPwd->setEchoMode(QLineEdit::Password);
    txtPwd->setFixedSize(150, 25);
    layArea->addWidget(txtPwd);
    layArea->addItem(fixedSpacer(20, 10));
    labConfirmPwd = new QLabel(::tr("Confirm password"));
    layArea->addWidget(labConfirmPwd);
    txtConfirmPwd = new QLineEdit();
    txtConfirmPwd->setPlaceholderText(::tr("Re-enter your password"));
    txtConfirmPwd->setFixedSize(150, 25);
    txtConfirmPwd->setEchoMode(QLineEdit::Password);
    layArea->addWidget(txtConfirmPwd);
    layArea->addItem(fixedSpacer(20, 10));
    chboxPwd = new QCheckBox(::tr("Show Password"));
    layArea->addWidget(chboxPwd);
    connect(chboxPwd, &QCheckBox::clicked, this, [this] { showHidePwd(); });
    layArea->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    labWarning = new QLabel();
    labWarning->hide();
    layArea->addWidget(labWarning);
    layArea->addItem(fixedSpacer(20, 10));
}

void BasePasswordPage::setUI()
{
    BaseFileList::setUI();
    labPwd->setStyleSheet(StyleSheet::labelBlock());
    labConfirmPwd->setStyleSheet(StyleSheet::labelBlock());
    txtPwd->setStyleSheet(StyleSheet::edit());
    txtConfirmPwd->setStyleSheet(StyleSheet::edit());
    chboxPwd->setStyleSheet(StyleSheet::checkbox());
    labWarning->setStyleSheet(StyleSheet::labelWarning());
}

// Runs the checks in order and shows the first that fails; a pass hides an older warning. Both
// texts are trimmed exactly as in takeInput, so the password checked is the one used: "abc " and
// "abc" match.
bool BasePasswordPage::condition()
{
    const QString pwd = txtPwd->text().trimmed();
    const QString confirm = txtConfirmPwd->text().trimmed();
    QString warning;
    if (pwd.isEmpty())
        warning = ::tr("Password is required.");
    else if (confirm.isEmpty())
        warning = ::tr("Please confirm your password.");
    else if (pwd != confirm)
        warning = QStringLiteral("Passwords do not match.");
    if (warning.isEmpty()) {
        labWarning->hide();
        return true;
    }
    labWarning->setText(warning);
    labWarning->show();
    return false;
}

void BasePasswordPage::showHidePwd()
{
    const auto mode = chboxPwd->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    txtPwd->setEchoMode(mode);
    txtConfirmPwd->setEchoMode(mode);
}

void BasePasswordPage::takeInput(RunSettings &run)
{
    BaseFileList::takeInput(run);
    // The key is derived from this trimmed text. Under another rule, a password typed with outer
    // spaces would no longer open files encrypted before.
    run.option.insert(PASSWORD, txtPwd->text().trimmed());
}

// Shared run of both password pages; engine is misc::encryptFile or misc::decryptFile, which have
// the same signature. Default arguments do not apply through a function pointer, so all six are
// passed. A std::exception from the engine is logged and becomes false, while a failed claim
// happens before the try and reaches the caller.
bool BasePasswordPage::runEngine(const RecordPtr &item, const RunSettings &run, const QString &outName,
                                 const QString &infoPhrase, const QString &errorPhrase,
                                 bool (*engine)(const QString &, const QString &, const QString &,
                                               const misc::ProgressCallback &, const TaskControl &,
                                               QString *))
{
    // Held until the return, so the claim covers the whole time the engine writes.
    const NameClaim out = claimOutput(QDir(run.outputPath).filePath(outName));
    qInfo().noquote() << infoPhrase + item->inPath + QStringLiteral(" to ") + out.path();
    try {
        const TaskControl &control = run.controlFor(item);
        QString placed;
        const bool ok = engine(item->inPath, out.path(), run.option.value(PASSWORD).toString(),
                               [&control](int value) { control.setProgress(value); }, control,
                               &placed);
        // Not out.path(): the engine moves on to the next free name when another process took the
        // claimed one meanwhile.
        if (ok)
            item->setOutPath(placed);
        return ok;
    } catch (const std::exception &e) {
        qCritical().noquote() << errorPhrase + QString::fromUtf8(e.what());
        return false;
    }
}

ToolClass &DecryptFile::toolClass()
{
    // Built on the first call and kept until the program ends; the constructor and loadFileTools
    // refer to this same object.
    static ToolClass c = progressToolClass<DecryptFile>(
        "DecryptFile", "Decrypt File",
        "Decrypt files using your password, restoring original data securely and reliably.");
    return c;
}

DecryptFile::DecryptFile(QObject *parent) : BasePasswordPage(toolClass(), parent)
{
    setUI();
}

bool DecryptFile::doTask(const RecordPtr &item, const RunSettings &run)
{
    // The stem drops the last suffix, so report.pdf.enca is restored as report.pdf.
    return runEngine(item, run, pathStem(item->inPath), QStringLiteral("Decrypting file: "),
                     QStringLiteral("Error occurred while decrypting file: "), &misc::decryptFile);
}

ToolClass &EncryptFile::toolClass()
{
    static ToolClass c = progressToolClass<EncryptFile>(
        "EncryptFile", "Encrypt File",
        "Encrypt files for confidentiality and integrity, protecting sensitive data with "
        "password-based security.");
    return c;
}

EncryptFile::EncryptFile(QObject *parent) : BasePasswordPage(toolClass(), parent)
{
    setUI();
}

bool EncryptFile::doTask(const RecordPtr &item, const RunSettings &run)
{
    // Appended to the full name, not the stem: otherwise report.pdf and report.txt would both ask
    // for report.enca, and decryption could not restore the suffix.
    return runEngine(item, run, fileName(item->inPath) + QStringLiteral(".enca"),
                     QStringLiteral("Encrypting file: "),
                     QStringLiteral("Error occurred while encrypting file: "), &misc::encryptFile);
}

// ---------------------------------------------------------------- merge

ToolClass &MergeFile::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = fileToolClass<MergeFile>(
            "MergeFile", "Merge File",
            "Merge split file parts back into the original file quickly and safely.");
        // The whole list is one task with one progress value, hence the doTask that takes the run
        // instead of an item.
        c.taskType = BaseTool::TaskType::singleProgress;
        c.hasOutput = false;
        return c;
    }();
    return c;
}

MergeFile::MergeFile(QObject *parent) : BaseFileList(toolClass(), parent)
{
    setUI();
}

// Shows the full name, since parts that share a stem are told apart by their suffix.
QStringList MergeFile::getDisplay(const RecordPtr &item)
{
    return {fileName(item->inPath), formatBytes(item->size)};
}

QStringList MergeFile::searchList(const RecordPtr &item)
{
    return {fileName(item->inPath)};
}

// Orders parts by lower-cased suffix, code point by code point: .003, .001, .002 becomes .001,
// .002, .003. The comparison is textual, so numbers need equal width; .10 sorts before .2. Parts
// with equal suffixes keep their list order, because the sort is stable and compares the key
// alone.
QStringList MergeFile::mergeOrder(const QStringList &paths)
{
    QList<std::pair<QList<uint>, QString>> keyed;
    for (const QString &path : paths)
        keyed.append({fileSuffix(fileName(path)).toLower().toUcs4(), path});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    for (const auto &entry : std::as_const(keyed))
        sorted << entry.second;
    return sorted;
}

bool MergeFile::doTask(RunSettings &run)
{
    QStringList paths;
    for (const RecordPtr &item : std::as_const(run.items))
        paths << item->inPath;
    const QStringList sorted = mergeOrder(paths);
    if (sorted.isEmpty())
        return false;
    // The first part in merge order names the result, so sorting and the test for an empty list
    // must come before this.
    const NameClaim out = claimOutput(QDir(run.outputPath).filePath(misc::mergedName(sorted.first())));
    QString placed;
    if (!misc::mergeFile(sorted, out.path(), [&run](int value) { run.control.setProgress(value); },
                         run.control, &placed))
        return false;
    run.outPaths = {placed};
    return true;
}

// ---------------------------------------------------------------- split

ToolClass &SplitFile::toolClass()
{
    static ToolClass c = progressToolClass<SplitFile>(
        "SplitFile", "Split File",
        "Effortlessly split massive files into perfect segments for easier sharing, storage, "
        "and processing.");
    return c;
}

SplitFile::SplitFile(QObject *parent) : BaseFileList(toolClass(), parent)
{
    // Both modes read their texts with a point as the decimal separator.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);

    radioSize = new QRadioButton(::tr("Split by size(MB)"));
    radioSize->setChecked(true);
    layArea->addWidget(radioSize);
    txtSize = new QLineEdit(QStringLiteral("10"));
    txtSize->setFixedSize(75, 25);
    auto *sizeValidator = new QDoubleValidator(0.0, 999999999.99, 3, txtSize);
    // Without this the validator would also take exponents such as 1e3, which the pattern in
    // partSize rejects.
    sizeValidator->setNotation(QDoubleValidator::StandardNotation);
    sizeValidator->setLocale(plain);
    txtSize->setValidator(sizeValidator);
    layArea->addWidget(txtSize);
    layArea->addItem(fixedSpacer(20, 10));
    radioNum = new QRadioButton(::tr("Split by number of parts"));
    layArea->addWidget(radioNum);
    txtNum = new QLineEdit(QStringLiteral("2"));
    txtNum->setFixedSize(75, 25);
    auto *numValidator = new QIntValidator(0, 100000, txtNum);
    numValidator->setLocale(plain);
    txtNum->setValidator(numValidator);
    layArea->addWidget(txtNum);
    uiCtls = {{radioSize, txtSize}, {radioNum, txtNum}};
    // Connected after uiCtls is filled, so that setUI finds both pairs whenever a toggle calls it.
    connect(radioSize, &QRadioButton::toggled, this, [this] { setUI(); });
    connect(radioNum, &QRadioButton::toggled, this, [this] { setUI(); });
    setUI();
}

void SplitFile::setUI()
{
    BaseFileList::setUI();
    if (!radioSize)
        return;
    radioSize->setStyleSheet(StyleSheet::radiobox());
    radioNum->setStyleSheet(StyleSheet::radiobox());
    // The field of the mode not chosen becomes read-only and looks disabled, but keeps its text
    // for a switch back.
    for (const auto &[radio, edit] : std::as_const(uiCtls)) {
        const bool on = radio->isChecked();
        edit->setStyleSheet(on ? StyleSheet::edit() : StyleSheet::editDisable());
        edit->setReadOnly(!on);
    }
}

void SplitFile::takeInput(RunSettings &run)
{
    BaseFileList::takeInput(run);
    const bool bySize = radioSize->isChecked();
    // Stored as typed and parsed for each file in partSize, because in parts mode the result
    // depends on the file's size.
    run.option.insert(QStringLiteral("mode"), bySize ? QStringLiteral("size") : QStringLiteral("parts"));
    run.option.insert(QStringLiteral("text"), bySize ? txtSize->text() : txtNum->text());
}

// Bytes per part for one file. In size mode, megabytes are multiplied by 1048576 and cut to whole
// bytes: 0.001 gives 1048.576, so 1048. Otherwise the file size is divided by the number of parts.
// Text that is no number throws ValueError.
qint64 SplitFile::partSize(const QString &mode, const QString &text, qint64 fileSize)
{
    if (mode == QLatin1String("size")) {
        static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
        bool ok = decimal.match(text).hasMatch();
        const double megabytes = ok ? QLocale::c().toDouble(text.trimmed(), &ok) : 0.0;
        const double bytes = std::trunc(megabytes * 1048576.0);
        // Keeps the value inside qint64, which ends near 9.22e18; converting a larger double is
        // undefined. The negated form would reject a NaN too.
        if (!ok || !(std::fabs(bytes) < 9.0e18))
            throw misc::ValueError(QStringLiteral("could not convert string to float: %1").arg(pyRepr(text)));
        return qint64(bytes);
    }
    const std::optional<qint64> parts = pyInt(text);
    if (!parts)
        throw misc::ValueError(QStringLiteral("invalid literal for int() with base 10: %1").arg(pyRepr(text)));
    // Must precede the division below, which would otherwise divide by zero.
    if (*parts <= 0)
        throw misc::ValueError(QStringLiteral("Number of parts must be at least 1: %1").arg(*parts));
    // Rounds up so that there are never more parts than asked for: 10 bytes in 3 parts give (10 +
    // 2) / 3 = 4, thus 4, 4 and 2, where a size of 3 would need a fourth part. Small files can
    // yield fewer: 5 bytes in 4 parts give 2, 2 and 1.
    return (fileSize + *parts - 1) / *parts;
}

// Catches nothing, unlike runEngine: errors from partSize or the split reach the caller. The
// recorded output is the folder, not a single file.
bool SplitFile::doTask(const RecordPtr &item, const RunSettings &run)
{
    const qint64 size = partSize(run.option.value(QStringLiteral("mode")).toString(),
                                 run.option.value(QStringLiteral("text")).toString(), item->size);
    const TaskControl &control = run.controlFor(item);
    const QString folder = misc::splitFileToNewFolder(item->inPath, run.outputPath, size,
                                                      [&control](int value) { control.setProgress(value); },
                                                      control);
    item->setOutPath(folder);
    return true;
}

// ---------------------------------------------------------------- checksum

ToolClass &FileChecksum::toolClass()
{
    static ToolClass c = fileToolClass<FileChecksum>(
        "FileChecksum", "Calculate File Hash",
        "Calculate and verify file hashes (MD5, SHA1, and more) quickly to ensure file "
        "integrity and authenticity.");
    return c;
}

FileChecksum::FileChecksum(QObject *parent) : BaseFileList(toolClass(), parent)
{
    // Paired with CHECKSUM_LABELS by position, so a label inserted there needs an entry at the
    // same place here.
    const QStringList names = {"md5", "sha1", "sha256", "sha512", "blake2b", "", ""};
    for (qsizetype i = 0; i < misc::CHECKSUM_LABELS.size(); ++i)
        hashAlgo.insert(misc::CHECKSUM_LABELS[i], names.value(i));

    chboxAll = new QCheckBox(::tr("Select All"));
    layArea->addWidget(chboxAll);
    layArea->addItem(fixedSpacer(20, 20));
    btnsAlgo = new QButtonGroup(this);
    btnsAlgo->setExclusive(false);
    for (const auto &[label, name] : hashAlgo) {
        auto *box = new QCheckBox(label);
        box->setChecked(label == QLatin1String("MD5"));
        layArea->addWidget(box);
        btnsAlgo->addButton(box);
        layArea->addItem(fixedSpacer(10, 10));
    }
    // Matches the boxes above, where MD5 alone is ticked; set before the connections, so no slot
    // runs for it.
    chboxAll->setCheckState(Qt::PartiallyChecked);

    connect(chboxAll, &QCheckBox::toggled, this, [this] { setUI(); });
    // Bound to clicked, which setCheckState does not emit. With toggled, the update of chboxAll in
    // btnsClick could trigger this slot, and a click on one box would change the others.
    connect(chboxAll, &QCheckBox::clicked, this, [this] { setChboxAll(); });
    connect(btnsAlgo, &QButtonGroup::buttonClicked, this, &FileChecksum::btnsClick);
    // The row of a record whose digests a worker computed is rebuilt here, on the main thread.
    connect(this, &FileChecksum::signalFileHash, this, [this](const RecordPtr &item) {
        // Counterpart of the HANDOFF_SEND in doTask; keep it ahead of the first use of item.
        HANDOFF_TAKE(this);
        setDisplay(item);
        emit signalUpdateUI();
    });
    setUI();
}

void FileChecksum::setUI()
{
    BaseFileList::setUI();
    if (!chboxAll)
        return;
    chboxAll->setStyleSheet(StyleSheet::checkbox());
    for (QAbstractButton *box : btnsAlgo->buttons())
        box->setStyleSheet(StyleSheet::checkbox());
}

QStringList FileChecksum::getDisplay(const RecordPtr &item)
{
    return {pathStem(item->inPath), formatBytes(item->size), item->meta(QStringLiteral("fileHash")).toString()};
}

void FileChecksum::setDisplay(const RecordPtr &item)
{
    item->display = getDisplay(item);
}

void FileChecksum::takeInput(RunSettings &run)
{
    BaseFileList::takeInput(run);
    QStringList chosen;
    // The box text is the untranslated label, and must stay so: fileDigests and the report
    // identify each digest by it.
    for (QAbstractButton *box : btnsAlgo->buttons())
        if (box->isChecked())
            chosen << box->text();
    run.option.insert(QStringLiteral("algorithms"), chosen);
}

bool FileChecksum::doTask(const RecordPtr &item, const RunSettings &run)
{
    const QStringList labels = run.option.value(QStringLiteral("algorithms")).toStringList();
    if (labels.isEmpty())
        return false;
    // Every chosen digest in one read of the file.
    const QStringList digests = misc::fileDigests(item->inPath, labels, run.controlFor(item));
    // The row shows just the first chosen digest; the report holds them all. Results come in label
    // order, so value(0) belongs to labels.first().
    item->setMeta(QStringLiteral("fileHash"), labels.first() + QStringLiteral(": ") + digests.value(0));
    // The row is notified before the report is written, so the digest is handed over even if
    // writeChecksumReport throws. The send must stay ahead of the emit.
    HANDOFF_SEND(this);
    emit signalFileHash(item);
    const QString text = misc::checksumReportText(item->inPath, labels, digests);
    item->setOutPath(misc::writeChecksumReport(run.outputPath, item->inPath, text));
    return true;
}

// Here chboxAll follows the individual boxes; setChboxAll works in the other direction.
void FileChecksum::btnsClick(QAbstractButton *)
{
    chboxAll->setCheckState(selectAllState(btnsAlgo->buttons()));
    setUI();
}

void FileChecksum::setChboxAll()
{
    applySelectAll(chboxAll, btnsAlgo->buttons());
    setUI();
}

// ---------------------------------------------------------------- context menu

ToolClass &Win11Menu::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = fileToolClass<Win11Menu>(
            "Win11Menu", "Switch Windows Classic Menu",
            "Toggle between Windows modern and classic context menus instantly.");
        // Narrows the wider support value set by fileToolClass.
        c.support = WIN11;
        return c;
    }();
    return c;
}

Win11Menu::Win11Menu(QObject *parent)
    : BaseSinglePage(toolClass(), parent),
      toggle([](const QString &style) { return misc::toggleWinMenu(style); })
{
    radioClassic = new QRadioButton(::tr("Classic Menu"));
    layArea->addWidget(radioClassic);
    layArea->addItem(fixedSpacer(20, 10));
    radioModern = new QRadioButton(::tr("Modern Menu"));
    radioModern->setChecked(true);
    layArea->addWidget(radioModern);
    wSwitchWinMenu = new WSwitchWinMenu(wTaskArea);
    hlayTaskArea->addWidget(wSwitchWinMenu);
    setUI();
}

void Win11Menu::setUI()
{
    BaseSinglePage::setUI();
    // wSwitchWinMenu is created last in the constructor, so once it exists the radio buttons do
    // too.
    if (!wSwitchWinMenu)
        return;
    wSwitchWinMenu->setUI();
    radioClassic->setStyleSheet(StyleSheet::radiobox());
    radioModern->setStyleSheet(StyleSheet::radiobox());
}

void Win11Menu::takeInput(RunSettings &run)
{
    run.option.insert(QStringLiteral("style"),
                      radioClassic->isChecked() ? QStringLiteral("classic") : QStringLiteral("modern"));
}

bool Win11Menu::doTask(RunSettings &run)
{
    // An empty toggle is tested first and gives false instead of being called.
    return toggle && toggle(run.option.value(QStringLiteral("style")).toString());
}

// Passes addresses, not copies. They stay valid because the records are function-local statics,
// and no page has to be constructed to register its tool.
void loadFileTools(ToolCatalogue &catalogue)
{
    catalogue.add(&DecryptFile::toolClass());
    catalogue.add(&EncryptFile::toolClass());
    catalogue.add(&MergeFile::toolClass());
    catalogue.add(&SplitFile::toolClass());
    catalogue.add(&FileChecksum::toolClass());
    catalogue.add(&Win11Menu::toolClass());
}
